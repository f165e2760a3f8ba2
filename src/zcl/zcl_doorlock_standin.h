// Door-lock operations that the passthrough receive side calls, until the door-lock module is built.
#pragma once

struct Zigbee_InfoList;

// A private answer of a lock (a payload of at most 127 bytes); caller holds operate_sid_list_mutex.
void Device_ZCLDoorLockPassThroughDataRspHandle(Zigbee_InfoList *ZbDev, unsigned char *data, int data_len);
