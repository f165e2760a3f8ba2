// Command 2000: a whole logic rule from its JSON, with the chain checks of other-logic conditions and run-logic
// actions, the device look-ups and back-links, and the arm/disarm code check. Runs on the dispatcher's thread;
// builds the logic apart and checks that its record line fits; only then does it take out the logic it replaces
// and list, arm and store the new one with its back-links, mode permission and weather subscriptions.
#pragma once
#include <array>
#include <cstdint>

struct cJSON;
struct AccountsList;
struct ConditionsList;

void Logic_AddLogic(int clientFd, cJSON *Data);

// The logic ids met along a chain; it holds 31, and a chain that would need more counts as a loop.
struct LogicIdSet {
    std::array<uint16_t, 31> ids{};
    int count = 0;
    bool Has(uint16_t id) const;
    bool Add(uint16_t id);  // false when full
};
// 1 when following other-logic conditions (run-logic actions) from LogicId never meets an id of visited; the ids
// met are added. 0 for a loop.
int Logic_CheckLogicConditionReasonable(uint16_t LogicId, LogicIdSet *visited);
int Logic_CheckLogicActionsReasonable(uint16_t LogicId, LogicIdSet *visited);
// The same from a logic about to point at target: 1 sound, 0 a loop.
int logic_ConditionLinkIsSound(uint16_t self, uint16_t target);
int logic_ActionLinkIsSound(uint16_t self, uint16_t target);

// Readers of a condition's and an account's keys that the one-item changes (2005, 2017) share; a key left out
// reads 0.

// This year, or the lunar year where the calendar is lunar.
int logic_CurrentYear(bool lunar);
// "StartHour", "StartMin", "FinishTime", "TimeZone", "DST_WT".
void logic_ReadClockKeys(const cJSON *o, ConditionsList &c);
// A time point's "AdjustTime", "RemindTime", "EnDelay", "DelayTime", "DoorLockOpenDelayTime".
void logic_ReadPointKeys(const cJSON *o, ConditionsList &c);
// A device condition's keys (types 1 and 3); nothing is written unless all are given and the device is known.
enum class LogicDeviceKeys { Read, Missing, UnknownDevice };
LogicDeviceKeys logic_ReadDeviceKeys(const cJSON *o, ConditionsList &c);
// An account's place and options: "Longitude", "Latitude", "Radius", "UserId", "Option1", "Option2",
// "AccountName", "Option4".
void logic_ReadAccountKeys(const cJSON *o, AccountsList &a);
// A weather condition's "DataType", "Data1", "Data2", "Range".
void logic_ReadWeatherKeys(const cJSON *o, ConditionsList &c);
