#include "automation/automation_standin.h"

#include "runtime/standin.h"

void automation_ClearWeather() { standin_Skipped("g_Weather"); }
void Logic_ReadSite() { standin_Skipped(__func__); }
void Logic_LogicInfoUpdateToEPDeviceList() { standin_Skipped(__func__); }
void Logic_TimingCheckLogicActionsIsOKThread() { standin_Skipped(__func__); }

LogicTask *is_cmp_device_status(unsigned char *) { return nullptr; }  // no logic waits while there is none
int recev_device_status_cmp_handler(LogicTask *, unsigned char *) {
    standin_Skipped(__func__);
    return -1;
}

#include <mutex>

#include "store/logic_table.h"

namespace {
std::mutex sWeatherLock;
std::vector<std::pair<uint16_t, int>> sWeatherNotices;  // guarded by sWeatherLock
}  // namespace

void TimeLogic_AddTimeLogic(LogicRecord_t *) {}  // no logic engine yet: no timers to arm

void SendLogicInfoCloudWeather(int l_Delete, LogicRecord_t *LogicRecord) {
    if (LogicRecord == nullptr) return;
    std::lock_guard<std::mutex> lock(sWeatherLock);
    sWeatherNotices.emplace_back(LogicRecord->LogicId, l_Delete);
}

std::vector<std::pair<uint16_t, int>> automation_TakeWeatherNotices() {
    std::lock_guard<std::mutex> lock(sWeatherLock);
    std::vector<std::pair<uint16_t, int>> out;
    out.swap(sWeatherNotices);
    return out;
}

// No rules run yet: nothing reacts to attribute values.
void Onlogic(Zigbee_InfoList *, Zigbee_InfoList *, uint16_t, uint16_t, int32_t) { standin_Skipped(__func__); }
void Onlogic_Counter(Zigbee_InfoList *, Zigbee_InfoList *, uint16_t, uint16_t, int32_t) {
    standin_Skipped(__func__);
}
void Logic_EPDeviceStatusIsBreakLogic(Zigbee_InfoList *, Zigbee_InfoList *, uint8_t, const uint16_t *, uint16_t,
                                      uint16_t, int32_t) {
    standin_Skipped(__func__);
}
int Logic_ZCLDefaultRspMark(const uint8_t *, uint8_t, uint8_t) { return 0; }  // no logic list yet: no action
void Logic_RemoveDeviceFormAllLogic(const uint8_t *) { standin_Skipped(__func__); }
void TimeLogicEnableAndDisable(int) { standin_Skipped(__func__); }
void UserLogicLocationReport(int) { standin_Skipped(__func__); }

void OnlogicDefendingOrWithdrawModeIsLogicCondition(unsigned short, unsigned char) { standin_Skipped(__func__); }
std::optional<std::string> logic_DuressCode() { return std::nullopt; }  // no action codes are configured yet
void OnlogicByIsAtHome(int, unsigned char, const char *) { standin_Skipped(__func__); }
