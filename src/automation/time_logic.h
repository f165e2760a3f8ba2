// Time conditions of logic rules: the calendar check every trigger uses, the next occurrence of a clock or sun time,
// and the timer records that drive time points, periods, countdowns and counter windows. The records form one list
// with its own lock; each owns a repeating timer of the timer service whose callback (on the timer thread) finds
// its record by key, so a record deleted meanwhile is never touched. Intervals are never negative: one that comes
// out zero or less fires at once (1 s). Lock order: logic list guard, logic state lock, this list's lock, timer
// service. Operations without "Locked" take the logic state hold themselves: call them without it.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "store/logic_table.h"

// Whether the logic may run on the day of now (enabled, and the day is one of its days).
bool timeLogic_CalendarAllows(const LogicRecord_t &logic, time_t now);
// The same for today; 1 or 0.
int TimeLogic_CheckLogicTimeRepeatAttribute(const LogicRecord_t *LogicRecord);

// The next moment after now of the condition's time of day (its period end with periodEnd), at the given site;
// none when no day of the coming year has it (a sun that never rises there).
std::optional<time_t> timeLogic_NextOccurrence(const ConditionsList &c, bool periodEnd, time_t now, double longitude,
                                               double latitude);
// State lock held. Seconds from now to the next occurrence (at least 1) at the gateway's site; stores TriggerTime.
// -1 when there is none.
int TimeLogic_ComputingTimeDeltaBaseonCurrentSystime(ConditionsList *Condition, int TimePeriodEnd);

// Arms every time-driven condition of a logic (after a load or command 2000).
void TimeLogic_AddTimeLogic(LogicRecord_t *LogicRecord);
void TimeLogic_AddTimeLogicByConditions(uint16_t LogicId, ConditionsList *Condition);
void TimeLogic_DelTimeLogicByLogicId(uint16_t LogicId);
// The first record of the condition (a period keeps its other record until that one fires).
void TimeLogic_DelTimeLogicByLogicIdConditionId(uint16_t LogicId, uint16_t ConditionId);
void TimeLogic_DelTimeLogicTimePeriodByLogicIdConditionId(uint16_t LogicId, uint16_t ConditionId, uint8_t StartEnd);

// The same with the logic state lock held.
void timeLogic_ArmLogicLocked(LogicRecord_t &logic);
void timeLogic_ArmConditionLocked(uint16_t LogicId, ConditionsList &Condition);
void timeLogic_DeleteConditionLocked(uint16_t LogicId, uint16_t ConditionId);
// Every record of the condition (both of a period): what an edit does before arming it again.
void timeLogic_DeleteConditionAllLocked(uint16_t LogicId, uint16_t ConditionId);
// Arms again every time point at a sun time (a new site).
void timeLogic_RearmSunPointsLocked();

// A one-shot timer of the action's Time seconds that runs the action without a logic record (test runs).
void TimeLogic_AddTimerOnLogicAction(const std::shared_ptr<ActionsList> &Action);

struct TimeLogicRecordView {
    uint16_t LogicId;
    uint16_t ConditionsId;
    uint8_t StartEnd;  // 0 the timer of a point, countdown, window or period start; 1 a period's end
    uint32_t interval;
};
// Tests: the records, newest first, with the interval each was last armed with.
std::vector<TimeLogicRecordView> timeLogic_RecordsForTest();
// Tests: drops every record (the timers go with the timer service's own reset).
void timeLogic_ClearForTest();
