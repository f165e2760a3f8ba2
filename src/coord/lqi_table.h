// Neighbour (link-quality) table of one device, command 183: the request goes to the device through its owner,
// the answer pages (0xFC00 command 0x56) are collected in one buffer shared by all devices, and the whole table is
// published once its last page arrived. Pages are handled on the dispatcher's thread under the buffer's lock.
#pragma once
#include <atomic>

#include "coord/frame.h"

struct cJSON;
struct epInfo_t;

// Command 183: "StartIndex" (number, default 0). An unknown MAC sends nothing and answers nothing.
void Device_GetDeviceLqiCmdHandle1(int clientFd, char *MacAddr, cJSON *Data);
// The neighbour-table request (NwkAddr as stored, low byte first); frame id and response flag go out as 0.
void Device_ZDOMsSendGetLqiCommand(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                   unsigned char StartIndex, epInfo_t *ZbInfo);
// One answer page, as parsed where it was received.
void Device_GetTableRspHandle(const coord_RxFrame &rx);
// Its raw-body form (body from the frame id, already bounded): parses it and calls the typed one.
void Device_GetTableRspHandle(unsigned char *rpcBuff);

// The same read-out under the neighbour-table names, which nothing calls: its finished tables are published only
// once a client asked through it.
extern std::atomic<int> g_GetLqiHandleThreadFlag;
void NeighborTable_GetDeviceLqiCmdHandle1(int clientFd, char *MacAddr, cJSON *Data);
void NeighborTable_MsSendGetLqiCommand(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                       unsigned char StartIndex, epInfo_t *ZbInfo);
void NeighborTable_GetTableRspHandle(unsigned char *rpcBuff);
