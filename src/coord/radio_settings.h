// Coordinator radio settings: channel, transmit power and PAN id read-outs and changes, install codes, the UART
// transmit mode. Each is one 0xFC00 command written with mscomm_Write; the coordinator's answers (serial reader
// thread) update the cached values and publish the set results. The caches are single atomics, no lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "coord/frame.h"

struct cJSON;

extern std::atomic<uint16_t> ZbGwChannel;  // last reported channel, 0 until the coordinator answered
extern std::atomic<uint16_t> ZbGwPower;    // last reported or confirmed power
extern std::atomic<uint16_t> ZbGwPanId;    // last reported PAN id
extern std::atomic<uint16_t> ZbGwPower2;   // power last requested, adopted on a confirmation
extern uint16_t ZbGwPowerDefault;          // applied at start: 10

// Frame builders; frame id and response flag go out as given.
void Device_ZbGwGetChannel_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode);
void Device_ZbGwSetChannel_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode,
                                  unsigned char channel);
void Device_ZbGwGetPower_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode);
void Device_ZbGwSetPower_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode,
                                unsigned char power);
void Device_ZbGwGetPanId_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode);
// InstallCode 18 bytes and MacAddr 8 bytes in frame order; one 256-byte write (the frame, then zeros).
void Device_AddInstallCodes_SPSend(unsigned char frame_Id, unsigned char enable_rsp, const unsigned char *InstallCode,
                                   const unsigned char *MacAddr);
// 0 before a boot-loader transfer stops the coordinator's unsolicited frames, 1 resumes them.
void Device_SetZBCoordUartTx(unsigned char Mode);

// Client commands of cluster 0xFC00. The gets wait 500 ms on the caller's thread and answer the cached value.
void Device_ZbGwGetChannel(int clientFd);
void Device_ZbGwSetChannel(cJSON *Data);
void Device_ZbGwGetPower(int clientFd);
void Device_ZbGwSetPower(cJSON *Data);
void Device_ZbGwGetPanId(int clientFd);
// "InstallCode" (36 hex digits) and "InstallCodeAddr" (16 hex digits) as texts; anything else sends nothing.
void Device_AddInstallCodes(cJSON *Data);

// Coordinator answers, as parsed where they were received.
void Device_MsGetAddInstallCodesHandle(const coord_RxFrame &rx);
void Device_MsGetZbGwChannelHandle(const coord_RxFrame &rx);
void Device_MsGetZbGwSetChannelResultHandle(const coord_RxFrame &rx);
void Device_MsGetZbGwPowerHandle(const coord_RxFrame &rx);
void Device_MsGetZbGwSetPowerResultHandle(const coord_RxFrame &rx);
void Device_MsGetZbGwPanIdHandle(const coord_RxFrame &rx);
// Their raw-body forms (body from the frame id, already bounded): parse it and call the typed ones.
void Device_MsGetAddInstallCodesHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwChannelHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwSetChannelResultHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwPowerHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwSetPowerResultHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwPanIdHandle(unsigned char *rpcBuff);
