// What device control asks of the floors above it: whether a logic action waited for a Default Response, the
// passthrough frame of the private messages, the download table's check, the frames that show another gateway's
// device state on the switches bound to it, the colour and level commands relayed to a slave's link, and the thing
// model's preparation of a 0-10 V dimmer's output-mode change. What happened to a device is announced instead
// (zcl/zcl_events.h). daemon/ fills the port at start-up, before the reader threads start; tests fill what they
// record. The thing model's side takes its own lock.
#pragma once
#include <cstdint>

struct epInfo_t;

struct ZclUpPorts {
    // Logic: marks the actions that sent the frame id as answered; how many (scenes: zcl/scene_hooks.h).
    int (*Logic_ZCLDefaultRspMark)(const uint8_t *MacAddr, uint8_t Epoint, uint8_t FrameId);
    // The master/slave link: a command relayed to a slave's socket.
    void (*MultipleGWTCPServer_SendHexData)(int clientfd, unsigned char *HexData, int DataLength);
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
    // Thing model: a 0-10 V dimmer (MAC text) wrote its output mode, or its mode is about to be read at start;
    // the model notes the functions the change leaves and asks its host for the function list.
    void (*noteOutputModeWrite)(const char *macText, int mode);
    void (*noteOutputModeRead)(const char *macText);
};
void zcl_SetUpPorts(const ZclUpPorts &ports);
const ZclUpPorts &zcl_UpPorts();

// The call when its operation was given; an unset one does nothing and answers a default value.
#define ZCL_UP(fn, ...) \
    (zcl_UpPorts().fn ? zcl_UpPorts().fn(__VA_ARGS__) : decltype(zcl_UpPorts().fn(__VA_ARGS__))())
