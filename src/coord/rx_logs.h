// The log lines and debug texts the link writes for received frames: the debug mirror of every body, and the lines
// of a device announce, a leave, an address conflict, a coordinator restart or error code and a device's client
// command. Each runs on the thread that dispatched the frame and keeps no state.
#pragma once
#include "coord/frame.h"

// With debug on, the body as hex on "DebugRsp" (network keys left out); nothing for a body of 512 bytes or more.
void coord_MirrorRxBody(const unsigned char *body, unsigned short length);
// The announce line, to the coordinator debug log and on "DebugRsp" whatever the debug switch says.
void coord_LogAnnounce(const coord_RxFrame &rx);
// The leave and address-conflict lines, with the known device's MAC (zeros when unknown), to the coordinator debug
// log.
void coord_LogLeave(const coord_RxFrame &rx);
void coord_LogAddressConflict(const coord_RxFrame &rx);
// "ZBCoordReboot" to the coordinator debug log.
void coord_LogCoordinatorRestart();
// The coordinator's error code with the body's hex (empty from 512 bytes on) to the coordinator debug log.
void coord_LogErrorCode(const unsigned char *body, unsigned short length);
// A known device's client command (a switch press) as "KeyPressStatus": published on the boards that show it or
// with debug on, and written to both debug logs. Nothing for an unknown sender.
void coord_LogKeyPress(const coord_RxFrame &rx);
