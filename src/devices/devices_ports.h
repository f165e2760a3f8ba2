// What membership tells the floors above it: the binding frames and tables of a joining, replaced or deleted device,
// the rules a deleted device leaves, the thing model's object and session calls, and the messages to the master/slave
// link and the virtual drivers. daemon/ fills it at start-up, before the reader threads start; tests fill what they
// record.
#pragma once
#include <cstdint>

struct Zigbee_InfoList;
struct epInfo_t;

struct DevicesUpPorts {
    // Binding.
    void (*Bind_ZDOBindUnBindRequestSPSend)(unsigned char FrameId, const unsigned char *MacAddr1,
                                            const unsigned char *nwkAddr1, unsigned char endpoint1,
                                            unsigned short clusterId, const unsigned char *MacAddr2,
                                            const unsigned char *nwkAddr2, unsigned char endpoint2,
                                            unsigned char CommandId, epInfo_t *ZbInfo);
    void (*Bind_MsSendGetLocalBindList)(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                        unsigned char StartIndex, epInfo_t *ZbInfo);
    void (*Bind_GetDeviceLocalBindTableHandle)(unsigned char *rpcBuff, unsigned char flag);
    void (*Bind_RemoveDeviceFromAllBind)(const unsigned char *MacAddr);
    // Logic: a deleted device leaves its rules (scenes and alarm: zcl/scene_hooks.h, zcl/security_ports.h).
    void (*Logic_RemoveDeviceFormAllLogic)(const uint8_t *MacAddr);
    // Thing model.
    int (*QuvixDevice_MappingAddEndpoint)(Zigbee_InfoList *p_info);
    void (*QuvixDevice_SessionLogin)(const char *mac, int online);
    void (*QuvixDevice_SessionLogout)(const char *mac);
    void (*QuvixDevice_DeviceOidAddModifyOnOfflineStatus)(const char *mac, int online);
    int (*QuvixDevice_DeviceOidAddModify)(const char *mac, const char *remake);
    int (*QuvixDevice_FunctionSidAttributeEdit)(const char *mac, int ep, const char *remake);
    int (*QuvixDevice_DeviceOidListDeleteSend)(const char *mac);
    int (*QuvixDevice_FunctionSidAttributeDelete)(const char *mac);
    void (*QuvixDevice_DeviceOidListUploadSend)();
    void (*QuvixDevice_FunctionSidListTopoListUpload)();
    void (*QuvixDevice_DeviceOidListGwZBCoordUpload)();
    void (*QuvixDevice_UserIpcCustomGatewayTimeGet)();
    void (*QuvixDevice_DeviceGroupControlListUpload)();
    // The master/slave link and the virtual drivers.
    void (*MultipleGWTCPClient_SendHexData)(unsigned char *HexData, int length);
    void (*MultipleGWTCPClient_SendJsonData)(char *JsonData, int length);
    int (*UnixSocketServer_SendZbCoordMscommDataToAllUdsClient)(char *buf, int len);
    // Binding: the Mgmt_Bind answers that follow are not relayed to a client (GetDeivceLocalBindTableFlag 0).
    void (*Bind_ClearDeviceLocalBindTableFlag)();
};
void devices_SetUpPorts(const DevicesUpPorts &ports);
const DevicesUpPorts &devices_UpPorts();

// The call when its operation was given; an unset one does nothing and answers a default value.
#define DEVICES_UP(fn, ...) \
    (devices_UpPorts().fn ? devices_UpPorts().fn(__VA_ARGS__) : decltype(devices_UpPorts().fn(__VA_ARGS__))())
