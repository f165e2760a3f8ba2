// The periodic logic check (one thread: weather re-feed, truth expiry, presence, attribute polls, read-back of the
// devices of true logics, then a 100 s wait), the state enforcement of reports that contradict a true logic, and
// the geofence report to the cloud. The thread holds no lock while it pauses or sends; it ends at the daemon's stop
// or in run mode 4. Its waits are mandated ones, shortened by the time scale in tests.
#pragma once
#include <atomic>
#include <cstdint>

#include "store/device_types.h"
#include "store/logic_table.h"

// The last presence state the cloud pushed (2: none yet); the cloud writes it.
extern std::atomic<uint8_t> IsAtHome;

// Starts the periodic thread (once); it registers as "Logic_TimingCheckLogicActionsIsOKThread".
void Logic_TimingCheckLogicActionsIsOKThread();
// One pass of the periodic thread (tests drive it); false when a stop came during it.
bool logic_PeriodicPass();
// A report of the device (one of the two given) against the logics that act on it: a true logic whose state the
// report contradicts sends the device back to it.
void Logic_EPDeviceStatusIsBreakLogic(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint8_t LogicActionsNum,
                                      const uint16_t *LogicActions, uint16_t ClusterId, uint16_t AttriButeId,
                                      int32_t AttriButeData);

// Publishes the presence logics' geofences to the cloud: with LoginCloud 1 the given logic and all after it in
// the list, otherwise only the given one. A presence logic without accounts ends the walk.
void UserLogicLocationReport(const LogicRecord_t *LogicRecord, int LoginCloud);
// Called by the cloud client around its connects; walks the conditions and changes nothing.
void TimeLogicEnableAndDisable(int IsEnable);
struct zcl_AttributeEvent;
// The resend check of a reported or read value (the rules' step of reports and read answers, either list).
void Logic_OnAttributeResend(const zcl_AttributeEvent &event);
struct CloudEvent;
// The rules' side of the cloud link's events: time rules on when a session is up and off before a login, the
// location report once the session settled, the weather record and its rules, a phone's presence.
void Logic_OnCloudEvent(const CloudEvent &event);
// Hands the arm/disarm actions of every enabled, true logic to the alarm engine; nothing of the system calls it.
void CheckSecurityStatusReverse();
