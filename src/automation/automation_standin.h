// Automation and security operations whose modules are not built yet.
#pragma once

void automation_ClearWeather();
void Logic_ReadSite();
void Logic_LogicInfoUpdateToEPDeviceList();
void Logic_TimingCheckLogicActionsIsOKThread();

struct LogicTask;  // a logic action; opaque until the logic engine is built
// The pass-through query action waiting for this answer (frame id, body byte 0), or null.
LogicTask *is_cmp_device_status(unsigned char *rev);
// Hands the answer's data to the waiting query action; 0, or -1.
int recev_device_status_cmp_handler(LogicTask *find, unsigned char *recv);

// Used by the logic table until the logic engine is built.
#include <cstdint>
#include <utility>
#include <vector>
struct LogicRecord_t;
// Arms the timers of a loaded logic's time conditions.
void TimeLogic_AddTimeLogic(LogicRecord_t *LogicRecord);
// Tells the cloud weather service to add (0) or drop (1) a logic's weather subscription.
void SendLogicInfoCloudWeather(int l_Delete, LogicRecord_t *LogicRecord);
// Stand-in record of the weather notices (logic id, delete mark) since the last call, oldest first.
std::vector<std::pair<uint16_t, int>> automation_TakeWeatherNotices();
// Rule hooks of every decoded attribute (reports, read responses, other gateways' devices).
#include <cstdint>
struct Zigbee_InfoList;
void Onlogic(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
             int32_t AttriButeData);
void Onlogic_Counter(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
                     int32_t AttriButeData);
void Logic_EPDeviceStatusIsBreakLogic(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint8_t LogicActionsNum,
                                      const uint16_t *LogicActions, uint16_t ClusterId, uint16_t AttriButeId,
                                      int32_t AttriButeData);
// Default-response marks of logic actions by MAC, endpoint and frame id: how many matched.
int Logic_ZCLDefaultRspMark(const uint8_t *MacAddr, uint8_t Epoint, uint8_t FrameId);
// A deleted or leaving device leaves every logic rule (8 stored MAC bytes).
void Logic_RemoveDeviceFormAllLogic(const uint8_t *MacAddr);
// After a cloud login: re-arms the time conditions of every logic (1) and reports the geofence logics.
void TimeLogicEnableAndDisable(int IsEnable);
void UserLogicLocationReport(int LoginCloud);

// Used by the alarm engine until the logic engine is built.
// The alarm-mode event of the logic triggers: 0 armed, 1 disarmed, 2 duress alarm (reported with mode 0).
void OnlogicDefendingOrWithdrawModeIsLogicCondition(unsigned short ModeId, unsigned char IsEnOrWithdraw);
// The configured logic duress code (the second arm/disarm action code), or none.
#include <optional>
#include <string>
std::optional<std::string> logic_DuressCode();
// The cloud's presence notice: runs the at-home/away conditions of one logic for that user.
void OnlogicByIsAtHome(int LogicId, unsigned char IsAtHome, const char *WhoSiteUId);
