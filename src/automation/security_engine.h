// The alarm engine: arming (4012, or a logic rule's security action), disarming (4013, or a logic action), the
// armed-mode query (4011), the verdict on every IAS zone status change, the five one-shot delays (arming, exit,
// entry, perimeter check, perimeter alarm), the reports 4021, 4022 and 4028, the pushes for the owner's phone and
// the duress handling. State: the armed-mode id g_SecurityMode (store) and the run-time fields of the mode and
// zone records. Every entry point and every timer callback runs in an alarm turn (security_common.h).
#pragma once
#include <cstdint>

struct cJSON;
struct ActionsList;

void Security_ModeGetModeInUsing(int clientfd);             // 4011
void Security_ModeDefendingMode(int clientfd, cJSON *Data);  // 4012
void Security_ModeWithdrawMode(int clientfd, cJSON *Data);   // 4013

// A logic rule's security action: SecuritySetting 0 disarms (GSId 0: whichever mode is armed), 1 to 3 arm the
// mode GSId; GSId 255 does nothing.
void Security_ModeDefendingOrWithdrawModeIsLogicAction(ActionsList *p_ActionDev);

// A zone status change of a sensor (local or of another gateway) whose node names ZoneId. Returns 0 when that
// zone does not exist or does not hold the sensor (the caller then clears the node's zone), else 1. Call it
// holding no device list guard.
int Security_ZoneStatusChangeNotificationHandle(unsigned char *MacAddr, unsigned char Epoint, unsigned short ZoneId,
                                                unsigned short ZoneStatus);

// Clears the bypass of every sensor of the zones that are not 24-hour zones, storing each zone that changed.
// Call in an alarm turn.
void Security_ModeWithdrawModeUpdateZoneInputDeviceBypassStatus();
// The armed mode's id after repairing an armed-mode id that names no mode (it becomes 0, sensor bypasses
// cleared). Call in an alarm turn.
uint16_t security_ArmedModeRepaired();

// Tests only: forget pending delays (their timers then do nothing).
void security_ResetEngineForTest();
