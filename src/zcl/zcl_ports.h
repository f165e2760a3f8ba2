// What device control tells the floors above it: the logic hooks of every decoded attribute and default response, the
// thing model's property and mapping calls, the cloud's data collection, the switches bound to another gateway's
// devices, and the colour and level commands relayed to a slave's link. daemon/ fills it at start-up, before the
// reader threads start; tests fill what they record. The thing-model calls are made under operate_sid_list_mutex
// (zcl/thing_shared.h) where the caller needs a sequence of them to be one step.
#pragma once
#include <cstdint>

struct Zigbee_InfoList;
struct epInfo_t;

struct ZclUpPorts {
    // Logic: default-response marks and the rules of a changed attribute (scenes: zcl/scene_hooks.h).
    int (*Logic_ZCLDefaultRspMark)(const uint8_t *MacAddr, uint8_t Epoint, uint8_t FrameId);
    void (*Onlogic)(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
                    int32_t AttriButeData);
    void (*Onlogic_Counter)(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId,
                            uint16_t AttriButeId, int32_t AttriButeData);
    void (*Logic_EPDeviceStatusIsBreakLogic)(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev,
                                             uint8_t LogicActionsNum, const uint16_t *LogicActions, uint16_t ClusterId,
                                             uint16_t AttriButeId, int32_t AttriButeData);
    // Thing model: properties, sessions, the object and function tables.
    int (*QuvixDevice_ThingPropertyUpByZCLReport)(char *mac, int ep, int cluster, int attrid, int attr_data,
                                                  char *AttributeDataChar);
    void (*QuvixDevice_SessionLogin)(const char *mac, int online);
    void (*QuvixDevice_DeviceOidAddModifyOnOfflineStatus)(const char *mac, int online);
    void (*QuvixDevice_DeviceOidListUpgrade)(epInfo_t *ZbDevice);
    void (*QuvixDevice_DeviceOidListUploadSend)();
    void (*QuvixDevice_FunctionSidListTopoListUpgrade)(Zigbee_InfoList *node);
    void (*QuvixDevice_FunctionSidListTopoListUpload)();
    int (*QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList)(Zigbee_InfoList *node);
    int (*QuvixDevice_GetOidByMacEpSpk)(char *oid, const char *mac, int ep);
    void (*ZBDriver_QuvixTestCustomFunctionListGetVoid)();
    // Cloud: the data-collection copy of a report.
    void (*MqttClient_PublishMessageTx)(int clinetfd, char *plaintext, int Playload_length, char *Theme1, char *Theme2);
    // The master/slave link: a command relayed to a slave's socket.
    void (*MultipleGWTCPServer_SendHexData)(int clientfd, unsigned char *HexData, int DataLength);
    // Cloud: whether a login left a session key.
    bool (*HasCloudKey)();
    // Thing model: the gateway time request, and door-lock events (8 stored MAC bytes).
    void (*QuvixDevice_UserIpcCustomGatewayTimeGet)();
    void (*QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp)(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                            int AlarmCode);
    void (*QuvixDevice_ThingEventDoorPwdInputMaxErrorUp)(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                         int AlarmCode);
    void (*QuvixDevice_ThingEventDoorOpenDoorUp)(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                 int AlarmCode, int OperationEventSource, int OperationEventCode,
                                                 int UserID, int PIN);
    void (*QuvixDevice_ThingEventDoorPwdChangeUp)(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                  int AlarmCode, int ProgramEventSoure, int ProgramEventCode,
                                                  int UserID, int PIN, unsigned char UserType,
                                                  unsigned char UserStatus);
    // Thing model: the door services' replies and property ups, given the lock's private answer as it came.
    void (*QuvixDevice_ThingServiceDoorPwdDelDownRelay)(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                        unsigned char *data);
    void (*QuvixDevice_ThingServiceDoorRemoteOpenDownReply)(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                            unsigned char *data);
    void (*QuvixDevice_ThingServiceDoorPwdFreezeDownReply)(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                           unsigned char *data);
    void (*QuvixDevice_ThingServiceDoorPwdGetDownReply)(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                        unsigned char *data);
    void (*QuvixDevice_ThingServiceDoorPwdVerifyDownReply)(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                           unsigned char *data);
    void (*QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle)(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                                     unsigned char *data);
    void (*QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle)(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                                     unsigned char *data);
    // Logic: a door lock's operation event (exactly one of the two nodes given).
    void (*OnlogicDoorLock)(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t DoorLockClusterId,
                            uint8_t EventSource, uint8_t EventCode, uint16_t UserId);
    // Binding: the passthrough frame of the private messages (null ZbInfo: this gateway's coordinator).
    void (*MsSendPassthroughData)(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                                  unsigned char endpoint, unsigned char addrmode, unsigned char *Data,
                                  unsigned short Length, epInfo_t *ZbInfo);
    // Cloud: the download table's check (an empty mark only asks): 0 when the file is not being downloaded.
    int (*Curlpost_HttpsDownloadFileInfo)(const char *DistributeMark, const char *FilePath);
    // Binding: an attribute another gateway's endpoint reported, shown on the switches bound to it (the value as
    // received, at most 4 bytes).
    void (*Bind_ReportAttributeToBoundSwitches)(const char *macText, uint8_t endpoint, uint16_t cluster,
                                                uint16_t attrId, uint8_t type, int32_t value, uint16_t length);
};
void zcl_SetUpPorts(const ZclUpPorts &ports);
const ZclUpPorts &zcl_UpPorts();

// The call when its operation was given; an unset one does nothing and answers a default value.
#define ZCL_UP(fn, ...) \
    (zcl_UpPorts().fn ? zcl_UpPorts().fn(__VA_ARGS__) : decltype(zcl_UpPorts().fn(__VA_ARGS__))())
