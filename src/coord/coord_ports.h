// What the coordinator link asks of the floors above it: frames routed to the gateway link or a virtual driver; the
// gateway reboot; the cloud's download table and session; the thing model's upgrade table; the coordinator's
// application version read. Received frames reach their handlers through the dispatcher's rows (coord/dispatch.h).
// daemon/ fills it at start-up, before the reader threads start; tests fill what they record.
#pragma once
#include <string>

struct epInfo_t;

struct CoordUpPorts {
    // The coordinator's application version, read through the Basic cluster.
    void (*Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend)(unsigned char FrameId, unsigned char EnRsp,
                                                                unsigned char *NwkAddr, unsigned char Endpoint,
                                                                unsigned char AddrMode, unsigned char *ClusterId,
                                                                unsigned char *AttrIds, unsigned char AttrNum,
                                                                epInfo_t *ZbInfo);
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
