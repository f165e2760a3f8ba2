// What the coordinator link hands to the floors above it: every received frame the dispatcher gives to a handler of
// membership, device control, binding or logic; frames routed to the gateway link or a virtual driver; the gateway
// reboot; the cloud's download table and session; the thing model's upgrade table; the coordinator's application
// version read. daemon/ fills it at start-up, before the reader threads start; tests fill what they record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "coord/frame.h"
#include "store/device_types.h"

struct ActionsList;
struct epInfo_t;

struct CoordUpPorts {
    // Membership: announce, interview, leave and address answers, online mark, join window, virtual drivers. The
    // announce, active-endpoint, leave, address and join-window answers take the parsed frame.
    void (*Device_ZDODeviceAnnounceHandle)(const coord_RxFrame &rx);
    void (*Device_ZDOActiveEPRspHandle)(const coord_RxFrame &rx);
    void (*Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle)(unsigned char *rpcBuff, unsigned short cmdLen);
    void (*Device_NWKLeaveHandle)(const coord_RxFrame &rx);
    void (*Device_NWKNetworkStatusAddressConflict)(const coord_RxFrame &rx, unsigned char commandid);
    void (*Device_ZDPNWKAddressResponse)(const coord_RxFrame &rx, unsigned char commandid);
    void (*Device_UpdateDeviceOnlineStatus)(unsigned char *NwkAddr, unsigned char IsOnline);
    void (*Device_GWZBCoordLEDRspHandle)(const coord_RxFrame &rx, unsigned char commandid);
    void (*Device_VirtualCloudDeviceJoinDeviceList)(unsigned char *rpcBuff, unsigned short cmdLen, int DriveCode);
    // Device control: default responses, foundation answers, reports, switch commands and cluster answers. They take
    // the parsed frame and the sending endpoint (null when unknown).
    void (*Device_ZCLDefaultResponse)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLR7XServerCommandsLocalGW_LogicHnadle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLReadRspCmdHandleGW)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLReportCmdHandleGW)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLWriteRspHandleGW)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLConfigReprotRspHandleGW)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLReadReportCFGRspHandleGW)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLDiscoverAttrsRspCmdHandleGW)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLDiscoverCmdsReceivedRspHandleGW)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCL7XGroupAddGroupResponse)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCL7XGroupViewResponse)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCL7XGroupGetGroupMembershipResponse)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCL7XGroupRemoveGroupResponse)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLAlarmsGetAlarmInformHandle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_ZCLAlarmsGetRecordHandle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Ota_QueryNextImageRequestHandle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Ota_ImageBlockRequestHandle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Ota_ClientImageBlockResponseHandle)(const coord_RxFrame &rx);  // needs no sender
    void (*Ota_UpgradeEndRequestHandle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Device_DoorLockLockUnlockDoorRespondCommandHandle)(const coord_RxFrame &rx, ZigbeeNode node,
                                                              unsigned char commid);
    void (*Device_DoorLockOperatingEventNotificationCommandHandle)(const coord_RxFrame &rx, ZigbeeNode node,
                                                                   unsigned char IsElse);
    void (*Device_DoorLockProgrammingEventNotificationCommandHandle)(const coord_RxFrame &rx, ZigbeeNode node,
                                                                     unsigned char IsElse);
    void (*Device_DoorLockGetLogRecordResponseCommandHandle)(const coord_RxFrame &rx, ZigbeeNode node,
                                                             unsigned char IsElse);
    void (*Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle)(const coord_RxFrame &rx,
                                                                                                ZigbeeNode node);
    // The coordinator's application version, read through the Basic cluster.
    void (*Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend)(unsigned char FrameId, unsigned char EnRsp,
                                                                unsigned char *NwkAddr, unsigned char Endpoint,
                                                                unsigned char AddrMode, unsigned char *ClusterId,
                                                                unsigned char *AttrIds, unsigned char AttrNum,
                                                                epInfo_t *ZbInfo);
    // Binding: bind and unbind answers, binding tables, bound-switch commands, button panels, single binds. They
    // take the parsed frame; the bound-switch commands and the panel messages also the sending endpoint (null when
    // unknown).
    void (*Bind_BindRspHandle)(const coord_RxFrame &rx);
    void (*Bind_UnbindRspHandle)(const coord_RxFrame &rx);
    void (*Bind_GetDeviceLocalBindTableHandle)(const coord_RxFrame &rx, unsigned char flag);
    void (*Bind_BindFrameIdHandle)(const coord_RxFrame &rx);
    void (*Bind_UnbindFrameIdHandle)(const coord_RxFrame &rx);
    void (*Bind_ZCLR7XServerCommandsBindHnadle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*SpecialBind_ZCLR7ServerCommandBindHandle)(const coord_RxFrame &rx, ZigbeeNode node);
    void (*Qzkbutton_DevicePassthroughDataHandle)(const coord_RxFrame &rx, ZigbeeNode node);
    int (*SingleBind_ZDORevFrameId)(int t, unsigned short nwk, unsigned char ep, unsigned char flag_id,
                                    unsigned char frame_id);
    int (*SingleBind_ZDORevResultStatus)(int t, unsigned char frame_id, unsigned char status);
    // Logic: the pass-through query action waiting for this answer (by the parsed frame).
    std::shared_ptr<ActionsList> (*is_cmp_device_status)(const coord_RxFrame &rx);
    int (*recev_device_status_cmp_handler)(const std::shared_ptr<ActionsList> &find, const coord_RxFrame &rx);
    // Routes: the master/slave link and the virtual drivers on the Unix-domain socket.
    void (*MultipleGWTCPClient_SendHexData)(unsigned char *HexData, int length);
    void (*MultipleGWTCPServer_SendHexData)(int clientfd, unsigned char *HexData, int DataLength);
    int (*MultipleGWTCPServer_SendHexDataByGwId)(char *gwid, unsigned char *HexData, int DataLength);
    int (*UnixSocketServer_SendZbCoordMscommData)(char *buf, int len, int DriveCode);
    int (*UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData)(const unsigned char *buf, int len,
                                                                                 int SocketFd);
    // The one reboot request of the gateway.
    void (*Device_GWZBCoordRebootLinux)(const char *reason);
    // Cloud: the download table.
    int (*Curlpost_HttpsDownloadFileInfo)(const char *DistributeMark, const char *FilePath);
    // Thing model: the gateway and coordinator upgrade table.
    void (*QuvixDevice_DeviceOidListGwZBCoordUpgrade)();
    void (*QuvixDevice_DeviceOidListGwZBCoordUpload)();
    // Cloud: whether a login left a session key, and the last login's state code.
    bool (*HasCloudKey)();
    std::string (*CloudStateCode)();
};
void coord_SetUpPorts(const CoordUpPorts &ports);
const CoordUpPorts &coord_UpPorts();

// The call when its operation was given; an unset one does nothing and answers a default value.
#define COORD_UP(fn, ...) \
    (coord_UpPorts().fn ? coord_UpPorts().fn(__VA_ARGS__) : decltype(coord_UpPorts().fn(__VA_ARGS__))())
