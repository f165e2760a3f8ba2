// What membership asks of the floors above it: the binding frames and tables of a joining or replaced device, the
// thing model's renames, its host's gateway time and its group list, and the messages to the master/slave link and
// the virtual drivers. What happened to an endpoint is announced instead (devices/device_events.h). daemon/ fills
// it at start-up, before the reader threads start; tests fill what they record.
#pragma once
#include <cstdint>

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
    // Thing model: a renamed device or endpoint, the host's gateway time, the group list after a device-list reply.
    int (*QuvixDevice_DeviceOidAddModify)(const char *mac, const char *remake);
    int (*QuvixDevice_FunctionSidAttributeEdit)(const char *mac, int ep, const char *remake);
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
