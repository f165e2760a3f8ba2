// The maker's private messages inside cluster 0xFC10 command 0: the passthrough sender (to this gateway's
// coordinator, a driver or another gateway, or a slave gateway's TCP link), the receive side of every such message
// from a device, the client request Cluster_ID 64513 Command 0 and the private message ids. The receive side runs
// on the serial reader; requests on the dispatcher's thread. The message id counter is atomic.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "coord/frame.h"
#include "store/device_types.h"

struct cJSON;
struct epInfo_t;

extern std::atomic<uint8_t> g_DataId;
// The next private message id: 1 to 254, then 1 again.
uint8_t GetDataId();

// The passthrough frame to the routed sender (null ZbInfo: this gateway's coordinator). A payload above 234 bytes
// is refused: nothing is sent.
void MsSendPassthroughData(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                           unsigned char endpoint, unsigned char addrmode, unsigned char *Data, unsigned short Length,
                           epInfo_t *ZbInfo);
// The same frame to a slave gateway's link.
void MsSendPassthroughDataToTcp(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                                unsigned char endpoint, unsigned char addrmode, unsigned char *Data,
                                unsigned short Length, int sockfd);

// rx as parsed where the frame was received, node the sending endpoint in the device list (null when unknown,
// which drops the message).
void Qzkbutton_DevicePassthroughDataHandle(const coord_RxFrame &rx, ZigbeeNode node);
// Its raw-body form (the received body from the frame id on, already bounded): parses it, looks the endpoint up and
// calls the typed one.
void Qzkbutton_DevicePassthroughDataHandle(unsigned char *rpcBuff);
// "Data": {"PassData": hex text}; every frame goes out with frame id 0 and no response asked.
void QzkButton_DevicePassthroughData(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                     unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
// The payload of a "PassData" text: pairs of hex digits (an odd last digit ignored); none for a text with another
// character or more than 234 bytes.
std::optional<std::vector<uint8_t>> bind_PassDataBytes(const char *text);
