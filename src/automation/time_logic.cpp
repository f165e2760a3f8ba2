// Design: every armed time condition has one record (a period two) in sRecords, newest first, under sRecordsLock.
// A record owns a repeating timer whose data is the record's key, never a pointer: a callback looks its record up,
// and one deleted meanwhile is gone. Callbacks take the logic state hold, then this list's lock for a moment;
// nothing here calls into the timer service while holding sRecordsLock for longer than one call.
#include "automation/time_logic.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>

#include "automation/logic_exec.h"
#include "automation/logic_json.h"
#include "automation/logic_site.h"
#include "automation/logic_state.h"
#include "automation/logic_trigger.h"
#include "automation/sun_lunar.h"
#include "bus/fanout.h"
#include "platform/clock.h"
#include "runtime/ctimer.h"
#include "runtime/debuglog.h"
#include "store/logic_list.h"

namespace {
constexpr char kLogTag[] = "logic_timer";
constexpr int kSearchDays = 370;
constexpr uint32_t kPeriodStartsAtOnce = 3;

enum class Kind { Point, Period, Countdown, Counter };
constexpr long long kNoOccurrence = -1;
constexpr uint32_t kRetryNoOccurrence = 86400;  // a sun that never rises here is looked for again a day later

struct TimeLogicRecord {
    uintptr_t key = 0;
    uint16_t LogicId = 0;
    uint16_t ConditionsId = 0;
    uint8_t StartEnd = 0;
    CTimerHandle Timer = 0;
    uint32_t interval = 0;
};

std::mutex sRecordsLock;
std::list<TimeLogicRecord> sRecords;  // guarded by sRecordsLock; newest first
uintptr_t sNextKey = 1;               // guarded by sRecordsLock

std::mutex sDelayedLock;
std::map<uintptr_t, std::shared_ptr<ActionsList>> sDelayed;  // test-run actions waiting for their timer
uintptr_t sNextDelayed = 1;                                   // guarded by sDelayedLock

uint32_t Clamp(long long seconds) { return seconds <= 0 ? 1 : static_cast<uint32_t>(std::min<long long>(seconds, 0x7FFFFFFF)); }

bool Passed(uint32_t finishTime, time_t now) { return finishTime != 0 && static_cast<time_t>(finishTime) < now; }

void TimePointCallback(CTimerHandle timer, void *data);
void PeriodCallback(CTimerHandle timer, void *data);
void CountdownCallback(CTimerHandle timer, void *data);
void CounterCallback(CTimerHandle timer, void *data);

CTimerCallback CallbackOf(Kind k) {
    switch (k) {
    case Kind::Point: return TimePointCallback;
    case Kind::Period: return PeriodCallback;
    case Kind::Countdown: return CountdownCallback;
    default: return CounterCallback;
    }
}

// TimeLogic_TimeLogicListAddNode: a new record at the head with its timer armed.
void AddRecord(uint16_t logicId, uint16_t conditionId, uint8_t startEnd, Kind kind, uint32_t interval) {
    std::lock_guard<std::mutex> lock(sRecordsLock);
    TimeLogicRecord r;
    r.key = sNextKey++;
    r.LogicId = logicId;
    r.ConditionsId = conditionId;
    r.StartEnd = startEnd;
    r.interval = interval;
    r.Timer = Init_Timer(interval, CallbackOf(kind), reinterpret_cast<void *>(r.key), TIMER_CIRCLE);
    start_Timer(r.Timer);
    sRecords.push_front(r);
}

std::optional<TimeLogicRecord> FindRecord(uintptr_t key) {
    std::lock_guard<std::mutex> lock(sRecordsLock);
    for (const TimeLogicRecord &r : sRecords)
        if (r.key == key) return r;
    return std::nullopt;
}

template <typename Pred>
void DeleteRecords(Pred pred, bool firstOnly) {
    std::lock_guard<std::mutex> lock(sRecordsLock);
    for (auto it = sRecords.begin(); it != sRecords.end();) {
        if (!pred(*it)) {
            ++it;
            continue;
        }
        free_Timer(it->Timer);  // inside its own callback the service releases it after the call
        it = sRecords.erase(it);
        if (firstOnly) return;
    }
}

void DeleteKey(uintptr_t key) {
    DeleteRecords([key](const TimeLogicRecord &r) { return r.key == key; }, true);
}

void Rearm(uintptr_t key, long long seconds) {
    const uint32_t interval = seconds == kNoOccurrence ? kRetryNoOccurrence : Clamp(seconds);
    std::lock_guard<std::mutex> lock(sRecordsLock);
    for (TimeLogicRecord &r : sRecords) {
        if (r.key != key) continue;
        r.interval = interval;
        reset_Timer(r.Timer, interval);
        return;
    }
}

// The logic and condition a record belongs to, state lock held; none when either is gone or the condition is no
// longer of the type its timer was armed for.
struct Target {
    LogicNode logic;
    std::shared_ptr<ConditionsList> condition;
};
std::optional<Target> TargetOf(const TimeLogicRecord &r, uint8_t type) {
    LogicNode l = logic_FindLocked(r.LogicId);
    if (!l) return std::nullopt;
    auto c = LogicListGetConditionById2(l.get(), r.ConditionsId);
    if (!c || c->Type != type) return std::nullopt;
    return Target{l, c};
}

bool SingleOrOr(const LogicRecord_t &l) { return l.Relationship == 1 || l.ConditionNum == 1; }

long long NextDelta(ConditionsList &c, int end) {
    const int next = TimeLogic_ComputingTimeDeltaBaseonCurrentSystime(&c, end);
    return next < 0 ? kNoOccurrence : next;
}

// The wait for the reminder before the next occurrence (the point itself with IsValid 3); strict: only when the
// reminder stays ahead, else the point itself.
long long NextReminder(ConditionsList &c, bool strict) {
    const long long next = NextDelta(c, 0);
    if (next == kNoOccurrence || c.IsValid == 3) return next;
    if (strict && next - c.RemindTime <= 0) return next;
    return next - c.RemindTime;
}

void DebugText(const char *fmt, long long v) {
    char text[200];
    std::snprintf(text, sizeof text, fmt, v);
    bus_Debug(text);
}

void TimePointCallback(CTimerHandle, void *data) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(data);
    LogicStateHold hold;  // deletions take it too: a record found under it stays until the callback ends
    auto rec = FindRecord(key);
    if (!rec) return;
    auto t = TargetOf(*rec, kCondTimePoint);
    if (!t) {
        DeleteKey(key);
        return;
    }
    LogicRecord_t &l = *t->logic;
    ConditionsList &c = *t->condition;
    const time_t now = platform_Time();
    if (!timeLogic_CalendarAllows(l, now)) {
        c.ArrivalTime = 0;
        Rearm(key, NextReminder(c, true));
        return;
    }
    if (c.IsValid == 3) {
        c.IsValid = 1;
        logic_SaveLocked(l);
        c.ArrivalTime = 0;
        Rearm(key, NextReminder(c, false));
        return;
    }
    if (Passed(c.FinishTime, now)) return;  // silenced: the timer goes on repeating and finds the same
    if (c.ArrivalTime == 0) {
        const long long lead = static_cast<long long>(c.TriggerTime) - now;
        c.ArrivalTime = 1;
        Rearm(key, lead > 0 ? lead : c.RemindTime);
        SendLogicTimingWillArriveInfo(l.LogicId, &c);
        return;
    }
    if (c.EnDelay == 1 && c.IsDelay == 1) {
        // Postponed: a new reminder, which schedules the point at the moved TriggerTime.
        c.ArrivalTime = 0;
        c.IsDelay = 0;
        Rearm(key, c.RemindTime < c.DelayTime ? c.DelayTime - c.RemindTime : 0);
        return;
    }
    if (SingleOrOr(l)) {
        OnLogicByRecordLocked(t->logic);
    } else {
        c.IsTure = 1;
        if (Logic_LogicConditionAndRelationship(&l, 0, 0, 0) == 1) OnLogicByRecordLocked(t->logic);
        c.IsTure = 0;
    }
    if (c.IsValid == 2) {
        c.IsValid = 0;
        logic_SaveLocked(l);
        DeleteKey(key);
        return;
    }
    c.ArrivalTime = 0;
    const long long next = NextReminder(c, false);
    Rearm(key, next);
    DebugText("{\"TimeLogic_TimerCBTimePointOnLogicAction\":{\"TimeDelta\":%lld,"
              "\"Remark\":\"TimeLogic_TimerCBTimePointOnLogicAction\"}}",
              next);
}

void PeriodCallback(CTimerHandle, void *data) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(data);
    LogicStateHold hold;  // deletions take it too: a record found under it stays until the callback ends
    auto rec = FindRecord(key);
    if (!rec) return;
    auto t = TargetOf(*rec, kCondPeriod);
    if (!t) {
        const uint16_t logicId = rec->LogicId, conditionId = rec->ConditionsId;
        DeleteRecords([=](const TimeLogicRecord &r) { return r.LogicId == logicId && r.ConditionsId == conditionId; },
                      false);
        return;
    }
    LogicRecord_t &l = *t->logic;
    ConditionsList &c = *t->condition;
    const time_t now = platform_Time();
    if (!timeLogic_CalendarAllows(l, now)) {
        Rearm(key, NextDelta(c, 0));
        return;
    }
    if (rec->StartEnd == 0) {
        if (Passed(c.FinishTime, now)) {
            DeleteKey(key);
            return;
        }
        c.IsTure = 1;
        if (c.IsValid != 3 && (SingleOrOr(l) || Logic_LogicConditionAndRelationship(&l, 0, 0, 0) == 1))
            OnLogicByRecordLocked(t->logic);
        if (c.IsValid == 2 || c.IsValid == 0) DeleteKey(key);
        else Rearm(key, NextDelta(c, 0));
        return;
    }
    c.IsTure = 0;
    if (Passed(c.FinishTime, now)) {
        DeleteKey(key);
        return;
    }
    if (c.IsValid == 2) {
        c.IsValid = 0;
        logic_SaveLocked(l);
        DeleteKey(key);
        return;
    }
    if (c.IsValid == 3) {
        c.IsValid = 1;
        logic_SaveLocked(l);
    }
    Rearm(key, NextDelta(c, 1));
}

void CountdownCallback(CTimerHandle, void *data) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(data);
    LogicStateHold hold;  // deletions take it too: a record found under it stays until the callback ends
    auto rec = FindRecord(key);
    if (!rec) return;
    auto t = TargetOf(*rec, kCondCountdown);
    if (t) {
        ConditionsList &c = *t->condition;
        c.IsTure = 1;
        if (SingleOrOr(*t->logic) || Logic_LogicConditionAndRelationship(t->logic.get(), 0, 0, 0) == 1)
            OnLogicByRecordLocked(t->logic);
        // A countdown fires once; it comes back switched off after a restart too.
        c.IsValid = 0;
        c.IsTure = 0;
    }
    DeleteKey(key);
}

void CounterCallback(CTimerHandle, void *data) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(data);
    LogicStateHold hold;  // deletions take it too: a record found under it stays until the callback ends
    auto rec = FindRecord(key);
    if (!rec) return;
    auto t = TargetOf(*rec, kCondCounter);
    if (t) {
        ConditionsList &c = *t->condition;
        c.TriggerNumber = 0;
        if (c.Repeat != 1 && c.Repeat != 2) {
            Rearm(key, c.DelayTime > 0 ? c.DelayTime : 1);
            return;
        }
        c.IsValid = 0;
    }
    DeleteKey(key);
}

void DelayedActionCallback(CTimerHandle, void *data) {
    std::shared_ptr<ActionsList> action;
    {
        std::lock_guard<std::mutex> lock(sDelayedLock);
        auto it = sDelayed.find(reinterpret_cast<uintptr_t>(data));
        if (it == sDelayed.end()) return;
        action = std::move(it->second);
        sDelayed.erase(it);
    }
    OnLogicAction(nullptr, action);
}

// Arms one condition; whole is the arming of a loaded or new logic (a period in progress then begins at once).
void Arm(uint16_t logicId, ConditionsList &c, bool whole) {
    const time_t now = platform_Time();
    if (c.IsValid == 0) return;
    switch (c.Type) {
    case kCondTimePoint: {
        if (whole && Passed(c.FinishTime, now)) return;
        c.ArrivalTime = 0;
        const long long interval = NextReminder(c, false);
        if (interval == kNoOccurrence) return;
        AddRecord(logicId, c.ConditionId, 0, Kind::Point, Clamp(interval));
        return;
    }
    case kCondCountdown:
    case kCondCounter:
        c.TriggerNumber = 0;
        c.IsTure = 0;
        AddRecord(logicId, c.ConditionId, 0, c.Type == kCondCountdown ? Kind::Countdown : Kind::Counter,
                  Clamp(c.DelayTime));
        return;
    case kCondPeriod: {
        if (whole && Passed(c.FinishTime, now)) return;
        c.ArrivalTime = 0;
        long long start = NextDelta(c, 0);
        long long end = NextDelta(c, 1);
        if (start == kNoOccurrence || end == kNoOccurrence) return;
        if (end < start) {
            // Inside the period: a loaded logic begins it at once, an edited one closes it at once.
            if (whole) start = kPeriodStartsAtOnce;
            else end = kPeriodStartsAtOnce;
        }
        AddRecord(logicId, c.ConditionId, 0, Kind::Period, Clamp(start));
        AddRecord(logicId, c.ConditionId, 1, Kind::Period, Clamp(end));
        return;
    }
    default:
        return;
    }
}

// Local date fields of a day offset from now, at noon (so that a DST change never moves it to another day).
struct tm DayAt(time_t now, int offset) {
    struct tm d = platform_LocalTime(now);
    d.tm_mday += offset;
    d.tm_hour = 12;
    d.tm_min = d.tm_sec = 0;
    d.tm_isdst = -1;
    mktime(&d);
    return d;
}

std::optional<time_t> MomentOf(struct tm day, int hour, int minute, int second) {
    day.tm_hour = hour;
    day.tm_min = minute;
    day.tm_sec = second;
    day.tm_isdst = -1;
    const time_t t = mktime(&day);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return t;
}
}  // namespace

bool timeLogic_CalendarAllows(const LogicRecord_t &l, time_t now) {
    if (l.IsEnable == 0) return false;
    const struct tm d = platform_LocalTime(now);
    int year = d.tm_year + 1900, month = d.tm_mon + 1, day = d.tm_mday;
    auto bit = [](uint32_t bits, int n) { return n >= 0 && n < 32 && ((bits >> n) & 1u) != 0; };
    if (l.Calendar == 1 && (l.Repeat == 1 || l.Repeat == 3 || l.Repeat == 4)) {
        lunar_t lunar{};
        if (toLunar(year, month, day, &lunar) != 0) return false;  // no lunar date: not one of its days
        year = lunar.year;
        month = lunar.month;
        day = lunar.day;
    }
    switch (l.Repeat) {
    case 0:
    case 2:
        return true;
    case 3:
        return bit(static_cast<uint32_t>(l.MonthDate), day - 1);
    case 5:
        return bit(l.WeekDay, (d.tm_wday + 6) % 7);
    case 1:
    case 4:
        if (l.Repeat == 1 && year != l.SetYears) return false;
        return bit(l.SelectMonth, month - 1) && bit(static_cast<uint32_t>(l.SelectMonthDate[month - 1]), day - 1);
    default:
        return false;
    }
}

int TimeLogic_CheckLogicTimeRepeatAttribute(const LogicRecord_t *LogicRecord) {
    return LogicRecord != nullptr && timeLogic_CalendarAllows(*LogicRecord, platform_Time()) ? 1 : 0;
}

std::optional<time_t> timeLogic_NextOccurrence(const ConditionsList &c, bool periodEnd, time_t now, double longitude,
                                               double latitude) {
    const bool sun = c.Type == kCondTimePoint && c.DateType != 0;
    for (int offset = 0; offset < kSearchDays; ++offset) {
        const struct tm day = DayAt(now, offset);
        std::optional<time_t> moment;
        if (sun) {
            bool crosses = true;
            const double t = sun_Compute(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, c.DateType, longitude,
                                         latitude, &crosses);
            if (!crosses) continue;  // no such sun event that day
            const SunTime_t st = DoubleTimeToInt(t);
            moment = MomentOf(day, st.hour, st.min, st.sec);
            if (!moment) continue;
            // Sun times are standard time of the site's zone: an hour later while daylight saving time is on.
            const struct tm local = platform_LocalTime(*moment);
            if (local.tm_isdst > 0) *moment += 3600;
            *moment += static_cast<time_t>(c.AdjustTime) * 60;
        } else {
            moment = MomentOf(day, periodEnd ? c.SetHour2 : c.SetHour, periodEnd ? c.SetMin2 : c.SetMin, 0);
            if (!moment) continue;
        }
        *moment += c.DoorLockOpenDelayTime;
        if (*moment > now) return moment;
    }
    return std::nullopt;
}

int TimeLogic_ComputingTimeDeltaBaseonCurrentSystime(ConditionsList *Condition, int TimePeriodEnd) {
    if (Condition == nullptr) return -1;
    const LogicSite site = logic_Site();
    const time_t now = platform_Time();
    std::optional<time_t> next =
        timeLogic_NextOccurrence(*Condition, TimePeriodEnd == 1, now, site.longitude, site.latitude);
    if (!next) {
        MYPRINTF("condition %d has no occurrence in the coming year\n", Condition->ConditionId);
        return -1;
    }
    const long long delta = static_cast<long long>(*next) - now;
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"TimeLogic_ComputingTimeDeltaBaseonCurrentSystime\":{\"LogicConditionSetTimeUnixTime\":%lld,"
                  "\"TimeCondition->DoorLockOpenDelayTime\":%u,\"CurrentSytemtime\":%lld,\"TimeDelta\":%lld,"
                  "\"Remark\":\"TimeDelta=(LogicConditionSetTimeUnixTime+TimeCondition->DoorLockOpenDelayTime)-"
                  "CurrentSytemtime\"}}",
                  static_cast<long long>(*next) - Condition->DoorLockOpenDelayTime, Condition->DoorLockOpenDelayTime,
                  static_cast<long long>(now), delta);
    bus_Debug(text);
    Condition->TriggerTime = static_cast<int32_t>(*next);
    return static_cast<int>(delta);
}

void timeLogic_ArmLogicLocked(LogicRecord_t &logic) {
    for (ConditionsList *c = logic.p_HeadCondition.get(); c != nullptr; c = c->next.get()) Arm(logic.LogicId, *c, true);
}

void timeLogic_ArmConditionLocked(uint16_t LogicId, ConditionsList &Condition) { Arm(LogicId, Condition, false); }

void timeLogic_DeleteConditionLocked(uint16_t LogicId, uint16_t ConditionId) {
    DeleteRecords([=](const TimeLogicRecord &r) { return r.LogicId == LogicId && r.ConditionsId == ConditionId; },
                  true);
}

void timeLogic_DeleteConditionAllLocked(uint16_t LogicId, uint16_t ConditionId) {
    DeleteRecords([=](const TimeLogicRecord &r) { return r.LogicId == LogicId && r.ConditionsId == ConditionId; },
                  false);
}

void timeLogic_RearmSunPointsLocked() {
    std::vector<std::pair<uint16_t, uint16_t>> sunPoints;
    {
        std::lock_guard<std::mutex> lock(sRecordsLock);
        for (const TimeLogicRecord &r : sRecords) sunPoints.emplace_back(r.LogicId, r.ConditionsId);
    }
    for (auto [logicId, conditionId] : sunPoints) {
        LogicNode l = logic_FindLocked(logicId);
        auto c = l ? LogicListGetConditionById2(l.get(), conditionId) : nullptr;
        if (!c || c->Type != kCondTimePoint || c->DateType == 0) continue;
        timeLogic_DeleteConditionAllLocked(logicId, conditionId);
        Arm(logicId, *c, false);
    }
}

void TimeLogic_AddTimeLogic(LogicRecord_t *LogicRecord) {
    if (LogicRecord == nullptr) return;
    LogicStateHold hold;
    timeLogic_ArmLogicLocked(*LogicRecord);
}

void TimeLogic_AddTimeLogicByConditions(uint16_t LogicId, ConditionsList *Condition) {
    if (Condition == nullptr) return;
    LogicStateHold hold;
    timeLogic_ArmConditionLocked(LogicId, *Condition);
}

void TimeLogic_DelTimeLogicByLogicId(uint16_t LogicId) {
    LogicStateHold hold;
    DeleteRecords([=](const TimeLogicRecord &r) { return r.LogicId == LogicId; }, false);
}

void TimeLogic_DelTimeLogicByLogicIdConditionId(uint16_t LogicId, uint16_t ConditionId) {
    LogicStateHold hold;
    timeLogic_DeleteConditionLocked(LogicId, ConditionId);
}

void TimeLogic_DelTimeLogicTimePeriodByLogicIdConditionId(uint16_t LogicId, uint16_t ConditionId, uint8_t StartEnd) {
    LogicStateHold hold;
    DeleteRecords(
        [=](const TimeLogicRecord &r) {
            return r.LogicId == LogicId && r.ConditionsId == ConditionId && r.StartEnd == StartEnd;
        },
        true);
}

void TimeLogic_AddTimerOnLogicAction(const std::shared_ptr<ActionsList> &Action) {
    if (!Action) return;
    uintptr_t key;
    {
        std::lock_guard<std::mutex> lock(sDelayedLock);
        key = sNextDelayed++;
        sDelayed[key] = Action;
    }
    CTimerHandle t = Init_Timer(Action->Time, DelayedActionCallback, reinterpret_cast<void *>(key), TIMER_ONCE);
    start_Timer(t);
}

std::vector<TimeLogicRecordView> timeLogic_RecordsForTest() {
    std::lock_guard<std::mutex> lock(sRecordsLock);
    std::vector<TimeLogicRecordView> out;
    for (const TimeLogicRecord &r : sRecords) out.push_back({r.LogicId, r.ConditionsId, r.StartEnd, r.interval});
    return out;
}

void timeLogic_ClearForTest() {
    {
        std::lock_guard<std::mutex> lock(sRecordsLock);
        for (const TimeLogicRecord &r : sRecords) free_Timer(r.Timer);
        sRecords.clear();
    }
    std::lock_guard<std::mutex> lock(sDelayedLock);
    sDelayed.clear();
}
