// Device-control operations whose modules are not built yet.
#pragma once

// Handlers of received frames (body from the frame id, as the coordinator dispatcher passes it).
void Device_DoorLockLockUnlockDoorRespondCommandHandle(unsigned char *rpcBuff, unsigned char commid);
void Device_DoorLockOperatingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
void Device_DoorLockProgrammingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
void Device_DoorLockGetLogRecordResponseCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
// Used by the thing-model property read, until the private door-lock protocol is built. The next private frame id
// (1 to 255, never 0), and the lock's normal-open (Mode 0x10 queries) and volume (0xAA queries) frames.
struct epInfo_t;
unsigned char doorlock_NextPassthroughFrameId();
void Device_ZCLDoorLockNormalOpenSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Mode, epInfo_t *ZbInfo);
void Device_ZCLDoorLockDoorVolumeSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Volume, epInfo_t *ZbInfo);
