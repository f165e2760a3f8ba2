/*
 * Passes its own name to standin_Skipped and ignores the lock's payload.
 */
#include "zcl/zcl_doorlock_standin.h"

#include "runtime/standin.h"

void Device_ZCLDoorLockPassThroughDataRspHandle(Zigbee_InfoList *, unsigned char *, int) { standin_Skipped(__func__); }
