// Interview of a joining device: one task per joining device, one task at a time (the interview slot, taken
// atomically). It watches the descriptor answers that the dispatcher hands to the descriptor handler (each answer
// builds one node and asks for the next endpoint), inserts the nodes, reads the device's own binding table,
// applies the device-kind steps, asks for the basic attributes, binds the coordinator, stores and announces every
// endpoint. A leave (JoinStaus 2) aborts at the next check. The task runs on a thread of runtime_StartThread and
// ends early at the daemon's stop; all record marks are read and written under the device list's guard.
#pragma once
#include "store/device_types.h"

// The interview task; Parameter points at the device's 2-byte network address, copied at start.
void Device_ZDOActiveEPRspHandleThread(void *Parameter);
// A simple-descriptor answer (0xFC00 command 0x26), body from the frame id, cmdLen with the two CRC bytes.
void Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle(unsigned char *rpcBuff, unsigned short cmdLen);
// Reads the device's binding table: 0 done, -1 failed, -2 aborted (leave or stop).
int Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(ZigbeeInfoTemp *ZigbeeInfo);
// Colour capabilities (0x0102), IAS enrolment (0x0402), covering type (0x0202): 0, or -2 aborted.
int Device_ZDOActiveEPRspHandleThreadSpecialDeviceIdHandle(Zigbee_InfoList *ZbDev);
// The basic attribute reads of the endpoint: 0, or -1 for a null node.
int Device_ZDOActiveEPRspHandleThreadGetCIdAttrIdValue(Zigbee_InfoList *ZbDev);
// Re-reads the binding table of a stored device on a task of its own (no command reaches it).
void Device_DeviceRetryJoinStepGetDeviceDefaultBindTable(char *MacAddr, int ClientFd);
