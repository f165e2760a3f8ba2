// Permit join: the coordinator's join window as the gateway sees it, commands 94, 171 and 180, the countdown task
// that closes the window (and re-opens it after a coordinator restart) and the coordinator's window-end report.
// The flags are plain atomics read by the announce handling, the interview and the supervision LEDs; a stale read
// costs at most one more countdown pass.
#pragma once
#include <atomic>

#include "coord/frame.h"

struct cJSON;

extern std::atomic<int> DeviceJoiningMode;       // 0 bind the coordinator after the interview, 1 per endpoint

// The 18-byte permit-join frame (0 closes) to the serial port in any run mode and to every Unix-socket client.
void Device_PermitDeviceJoin_SPSend(unsigned char time);
// Command 94: {"Time": seconds}, low 8 bits used.
void Device_PermitDeviceJoin(int clinetFd, cJSON *JsonItem_Data);
// The countdown task of one window; Parameter carries the duration by value (a uintptr_t).
void Device_PermitDeviceJoinThread(void *Parameter);
// Starts the countdown task for a window of that many seconds.
bool Device_StartPermitDeviceJoinThread(unsigned char time);
// Command 171.
void Device_PermitDeviceJoinGetStatus(int clinetFd, cJSON *JsonItem_Data);
// Command 180: {"mode": number or decimal text}.
void Device_SetJoiningMode(int clinetFd, cJSON *JsonItem_Data);
// The coordinator's permit-join-end report (0xFC00 command 81), as parsed where it was received.
void Device_GWZBCoordLEDRspHandle(const coord_RxFrame &rx, unsigned char commandid);
// Its raw-body form (body from the frame id, already bounded): parses it and calls the typed one.
void Device_GWZBCoordLEDRspHandle(unsigned char *rpcBuff, unsigned char commandid);
