/*
 * Turns device values, lock events, mode changes, presence, weather and finished runs into logic
 * runs. An event handler takes the logic state hold, picks the matching conditions, updates them
 * and passes the logic to OnLogicByRecordLocked when its relationship allows: 1 needs one true
 * condition, 0 needs the AND evaluation, which follows other-logic conditions recursively.
 * Debounced sensors take a detour, in which a one-shot timer marks the wait as over and sends the
 * kept value through Onlogic again. The hold's mutex is not recursive, so a callback must release
 * it before entering a handler.
 */
#include "automation/logic_trigger.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "automation/logic_devices.h"
#include "automation/logic_exec.h"
#include "automation/logic_state.h"
#include "automation/time_logic.h"
#include "bus/fanout.h"
#include "platform/clock.h"
#include "runtime/ctimer.h"
#include "store/device_list.h"
#include "store/logic_list.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_events.h"

namespace {
constexpr int32_t kMotionSensor = 13;
constexpr int32_t kDoorWindowSensor1 = 21;
constexpr int32_t kDoorWindowSensor2 = 22;
constexpr uint16_t kIasCluster = 1280;
constexpr uint16_t kIasStatus = 1281;
constexpr uint16_t kDoorLockLogicCluster = 64529;  // how the rules name door-lock events
constexpr uint16_t kDoorLockAnySource = 254;
constexpr int32_t kDoorLockAnyCode = 254;
constexpr int32_t kDoorLockAnyUser = 66534;
constexpr int kTruthDepthMax = 31;  // as deep as a sound chain of other-logic conditions goes

std::mutex sWeatherLock;
WeatherInfo_t g_Weather;  // guarded by sWeatherLock

// One flag per sensor kind, shared by all sensors of that kind. DebounceFired raises it, and the
// first condition without an ignore time that meets it clears it.
std::atomic<uint8_t> MotionSensortriggerDelayFlag{0};
std::atomic<uint8_t> DoorWindowSensortriggerDelayFlag{0};

enum class Ops { Attribute, Weather };

// The tests of Range; unknown operators (and 5 and 8 for weather) never hold.
bool RangeHolds(uint8_t range, int32_t v, int32_t d1, int32_t d2, Ops ops) {
    // Ranges 3 and 4 both leave their bounds out: with 10 and 20, case 3 holds for 11 to 19 and
    // case 4 for 9 or 21, while 10 and 20 satisfy neither.
    switch (range) {
    case 0: return v > d1;
    case 1: return v == d1;
    case 2: return v < d1;
    case 3: return d1 < v && v < d2;
    case 4: return v < d1 || v > d2;
    // One shared bit is enough: v 33 with d1 1 holds here and fails case 8, and v 32 does the
    // reverse.
    case 5: return ops == Ops::Attribute && (v & d1) != 0;
    case 6: return v >= d1;
    case 7: return v <= d1;
    case 8: return ops == Ops::Attribute && (v & d1) == 0;
    default: return false;
    }
}

bool CalendarAndEnabled(const LogicRecord_t &l, time_t now) { return l.IsEnable != 0 && timeLogic_CalendarAllows(l, now); }

// The condition is true: the logic runs by its relationship.
void Fire(const LogicNode &l, ConditionsList &c, uint16_t excluded = 0) {
    // Set before the evaluation, which reads this condition along with the others; set later, an
    // AND logic would miss the very condition that triggered it.
    c.IsTure = 1;
    if (l->Relationship == 1) OnLogicByRecordLocked(l);
    else if (l->Relationship == 0 && Logic_LogicConditionAndRelationship(l.get(), 0, 0, excluded) == 1)
        OnLogicByRecordLocked(l);
}

void SetValidity(const LogicNode &l, ConditionsList &c, uint8_t value) {
    // The new validity counts in memory at once, even when logic_SaveLocked returns false and the
    // stored line stays as it was.
    c.IsValid = value;
    logic_SaveLocked(*l);
}

// The attribute and weather form of a true condition: state 3 only arms it, state 2 is its last firing.
void AttributeTrue(const LogicNode &l, ConditionsList &c) {
    // Arming leaves IsTure untouched and runs nothing, so the value that arms is used up and
    // another matching one is needed to fire.
    if (c.IsValid == 3) {
        SetValidity(l, c, 1);
        return;
    }
    Fire(l, c);
    if (c.IsValid == 2) SetValidity(l, c, 0);
}

// The alarm-mode form: state 3 arms and fires at once.
void ArmingTrue(const LogicNode &l, ConditionsList &c) {
    // Validity must become 1 before Fire, since the AND evaluation fails on a condition still in
    // state 3.
    if (c.IsValid == 3) SetValidity(l, c, 1);
    Fire(l, c);
    if (c.IsValid == 2) SetValidity(l, c, 0);
}

// Packs both ids into the timer's data pointer, the logic above the condition: logic 3 and
// condition 2 give 196610, split again by the shift and mask in DebounceFired. With ids instead of
// an address, a condition deleted during the wait is simply not found.
uintptr_t DebounceKey(uint16_t logicId, uint16_t conditionId) { return static_cast<uintptr_t>(logicId) << 16 | conditionId; }

// Timer end: moves the condition to step 2 and offers the kept value to Onlogic once more, where
// SensorBitsSet gives the final answer.
void DebounceFired(void *data, std::atomic<uint8_t> &flag) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(data);
    uint8_t mac[8];
    uint8_t endpoint;
    int32_t value;
    {
        // The block ends the hold before the device look-up and before Onlogic, which takes it
        // again and would deadlock. The fields needed later are copied out, since the condition
        // may be gone once the hold ends.
        LogicStateHold hold;
        auto c = LogicListGetConditionById(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF));
        if (!c || c->Type != kCondAttribute) return;
        c->Type1IsTrue = 2;
        // The repeat also reaches conditions without an ignore time, which already saw this value
        // when it was reported; the flag lets SensorBitsSet drop it there.
        flag.store(1);
        std::memcpy(mac, c->Macaddr, 8);
        endpoint = c->Epoint;
        value = c->Type1CurrentAttrData;
    }
    // Only this gateway's own sensors are evaluated again.
    ZigbeeNode node = GetZigbeeDevByMacEpoint(mac, endpoint);
    if (node) Onlogic(node.get(), nullptr, kIasCluster, kIasStatus, value);
}

void OnlogicIASZoneMotionSensorTimerCB(CTimerHandle, void *data) { DebounceFired(data, MotionSensortriggerDelayFlag); }
void OnlogicIASZoneDoorWindowSensorTimerCB(CTimerHandle, void *data) {
    DebounceFired(data, DoorWindowSensortriggerDelayFlag);
}

// Steps 0 and 1 of a debounced sensor: the value is kept and the one-shot timer (re)started.
void Debounce(uint16_t logicId, ConditionsList &c, int32_t value, CTimerCallback cb) {
    // Only the low 16 bits are kept. The repeat evaluates this latest value, not the one that
    // started the wait.
    c.Type1CurrentAttrData = static_cast<uint16_t>(value);
    if (c.Type1IsTrue == 0) {
        c.Type1Timer = Init_Timer(c.Type1IgnoreTime, cb, reinterpret_cast<void *>(DebounceKey(logicId, c.ConditionId)),
                                  TIMER_ONCE);
        start_Timer(c.Type1Timer);
        c.Type1IsTrue = 1;
    } else {
        // A further match during step 1 restarts the wait, so the timer fires only after
        // Type1IgnoreTime has passed without another match.
        reset_Timer(c.Type1Timer, c.Type1IgnoreTime);
    }
}

void EndDebounce(ConditionsList &c) {
    // Back to step 0, where the next match creates a new timer; the old handle therefore has to be
    // freed here.
    c.Type1IsTrue = 0;
    free_Timer(c.Type1Timer);
    c.Type1Timer = 0;
}

// Bits set on a sensor: whether the condition is true now (debounce and skip flags applied).
bool SensorBitsSet(uint16_t logicId, ConditionsList &c, const LogicDevice &dev, int32_t value,
                   const std::optional<AttriButeStatus> &cached) {
    const bool motion = dev.deviceType == kMotionSensor;
    const bool door = dev.deviceType == kDoorWindowSensor1 || dev.deviceType == kDoorWindowSensor2;
    if (!motion && !door) return c.Type1IgnoreTime == 0;
    std::atomic<uint8_t> &skip = motion ? MotionSensortriggerDelayFlag : DoorWindowSensortriggerDelayFlag;
    if (c.Type1IgnoreTime == 0) {
        if (skip.load() == 1) {
            skip.store(0);
            return false;
        }
        return true;
    }
    // Steps 0 and 1 answer false while the wait lasts; only a pass after the timer, in step 2,
    // goes further.
    if (c.Type1IsTrue != 2) {
        Debounce(logicId, c, value, motion ? OnlogicIASZoneMotionSensorTimerCB : OnlogicIASZoneDoorWindowSensorTimerCB);
        return false;
    }
    // For motion the elapsed wait is enough. Ending the debounce first makes the next report start
    // a new one.
    if (motion) {
        EndDebounce(c);
        return true;
    }
    // A door or window: still open when the timer ran out?
    if (cached && cached->IsChange == 1) {
        // Ended whatever the cached value says: a value other than 1 gives false, and the next
        // match starts a new wait.
        EndDebounce(c);
        return cached->AttriButeData == 1;
    }
    return false;
}

// Calls visit for the usable conditions of one type on a device attribute, resuming the list
// search behind each logic found. The caller must have the state hold, because visit changes
// conditions and may start runs.
template <typename Visit>
void ForEachDeviceCondition(const LogicDevice &dev, uint16_t cluster, uint16_t attr, uint8_t type, Visit visit) {
    const time_t now = platform_Time();
    for (LogicNode l = LogicListGetLogicByAttribute(logicList_Head(), dev.mac, dev.endpoint, cluster, attr); l;
         l = LogicListGetLogicByAttribute(l->next, dev.mac, dev.endpoint, cluster, attr)) {
        if (!CalendarAndEnabled(*l, now)) continue;
        for (int n = 1;; ++n) {
            // Here n is the position among the look-up's matches. Type and validity are tested
            // afterwards, so a rejected condition does not end the loop; only a missing nth match
            // does.
            auto c = LogicListGetConditionByAttribute(l.get(), dev.mac, dev.endpoint, cluster, attr, n);
            if (!c) break;
            if (c->Type == type && c->IsValid != 0) visit(l, *c);
        }
    }
}

// Declared early because this function and Truth call each other.
int AndEvaluation(const LogicRecord_t &l, uint16_t excluded, int depth);

// For relationship 1 a single stored IsTure is enough, whatever its validity, and other logics are
// not followed. Relationship 0 is evaluated afresh, and other values give 0.
int Truth(const LogicRecord_t &l, uint16_t excluded, int depth) {
    // Following an other-logic condition adds 1 to depth. When two AND logics wait on each other,
    // the calls alternate until depth 32 returns 0 at the latest, and that 0 travels back up
    // through both.
    if (depth > kTruthDepthMax) return 0;  // a chain that loops (from an old file) is never true
    if (l.Relationship == 1) {
        for (const ConditionsList *c = l.p_HeadCondition.get(); c != nullptr; c = c->next.get())
            if (c->IsTure == 1) return 1;
        return 0;
    }
    return l.Relationship == 0 ? AndEvaluation(l, excluded, depth) : 0;
}

// Validity 0 leaves a condition out, while 2 or 3 fails the whole evaluation. Validities 0, 1, 1
// with IsTure 0, 1, 1 give 1 for plain conditions; with the last validity at 3 the result is 0.
int AndEvaluation(const LogicRecord_t &l, uint16_t excluded, int depth) {
    bool counted = false;
    for (const ConditionsList *c = l.p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
        if (c->IsValid == 0) continue;
        if (c->IsValid == 2 || c->IsValid == 3) return 0;
        counted = true;
        if (c->Type == kCondLogic) {
            LogicNode other = logic_FindLocked(c->LogicId);
            // The excluded logic passes without being asked, and so does an id that is not in the
            // list. Otherwise the condition's stored IsTure is ignored and the other logic's
            // present truth decides.
            if (other && other->LogicId != excluded && Truth(*other, excluded, depth + 1) != 1) return 0;
        } else if (c->IsTure != 1) {
            return 0;
        }
    }
    // An empty list, or one holding nothing but validity 0, must not count as true.
    return counted ? 1 : 0;
}

}  // namespace

// Hands out a copy, so a caller works on one consistent record while a push replaces the original.
WeatherInfo_t automation_Weather() {
    std::lock_guard<std::mutex> lock(sWeatherLock);
    return g_Weather;
}

void automation_SetWeather(const WeatherInfo_t &weather) {
    std::lock_guard<std::mutex> lock(sWeatherLock);
    g_Weather = weather;
}

// The change function runs with the weather lock held, so it must not call the other weather
// functions here: the mutex is not recursive.
WeatherInfo_t automation_UpdateWeather(const std::function<void(WeatherInfo_t &)> &change) {
    std::lock_guard<std::mutex> lock(sWeatherLock);
    change(g_Weather);
    return g_Weather;
}

void automation_ClearWeather() { automation_SetWeather(WeatherInfo_t{}); }

int Logic_LogicConditionAndRelationship(const LogicRecord_t *LogicRecord, int, int, uint16_t Condition_LogicId) {
    return LogicRecord == nullptr ? 0 : AndEvaluation(*LogicRecord, Condition_LogicId, 0);
}

// Unlike the AND form above, this honours Relationship, so one true condition is enough for a
// logic of relationship 1.
int Logic_LogicConditionAndRelationshipCheckLogicIsTure(const LogicRecord_t *LogicRecord, uint16_t Condition_LogicId) {
    return LogicRecord == nullptr ? 0 : Truth(*LogicRecord, Condition_LogicId, 0);
}

int LogicConditionsRelationshipIsAnd(const LogicRecord_t *LogicRecord) {
    if (LogicRecord == nullptr || !LogicRecord->p_HeadCondition) return 0;
    int nodes = 0;
    for (const ConditionsList *c = LogicRecord->p_HeadCondition.get(); c != nullptr; c = c->next.get()) ++nodes;
    // A list whose length differs from ConditionNum is not evaluated and gives 0.
    if (nodes != LogicRecord->ConditionNum) return 0;
    int counter = 0;
    for (const ConditionsList *c = LogicRecord->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
        if (c->IsValid == 0) continue;
        if (c->IsValid == 2 || c->IsValid == 3) counter = 0;
        counter = c->IsTure == 1 ? counter + 1 : 0;
    }
    return counter != 0 ? 1 : 0;
}

void Onlogic(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
             int32_t AttriButeData) {
    // Done before the hold, which must not span a device look-up. Without a description the value
    // is dropped.
    std::optional<LogicDevice> dev = logic_DescribeNode(ZbDev, ElseZbDev);
    if (!dev) return;
    // A door or window sensor's debounce looks at the cached value once its timer ran out.
    std::optional<AttriButeStatus> cached;
    if (dev->deviceType == kDoorWindowSensor1 || dev->deviceType == kDoorWindowSensor2)
        cached = Device_EPDeviceCIdAttriIdValue(ZbDev ? ZbDev : ElseZbDev, ClusterId, AttriButeId);
    LogicStateHold hold;
    ForEachDeviceCondition(*dev, ClusterId, AttriButeId, kCondAttribute, [&](const LogicNode &l, ConditionsList &c) {
        const int32_t v = AttriButeData;
        // Range 5 goes by way of the debounce. With AttriButeData1 at 1, value 33 asks
        // SensorBitsSet, and a false answer leaves IsTure as it was; value 32 shares no bit and
        // falls through to clear IsTure.
        if (c.Range == 5 && (v & c.AttriButeData1) != 0) {
            if (SensorBitsSet(l->LogicId, c, *dev, v, cached)) AttributeTrue(l, c);
            return;
        }
        if (c.Range != 5 && RangeHolds(c.Range, v, c.AttriButeData1, c.AttriButeData2, Ops::Attribute))
            AttributeTrue(l, c);
        else
            c.IsTure = 0;
    });
}

// Counts matching values in TriggerNumber until Number is reached, within a window that the time
// logic keeps. A full count then either arms the condition or fires it.
void Onlogic_Counter(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
                     int32_t AttriButeData) {
    std::optional<LogicDevice> dev = logic_DescribeNode(ZbDev, ElseZbDev);
    if (!dev) return;
    LogicStateHold hold;
    ForEachDeviceCondition(*dev, ClusterId, AttriButeId, kCondCounter, [&](const LogicNode &l, ConditionsList &c) {
        const int32_t v = AttriButeData;
        bool counts;
        if (c.Range <= 5) {
            counts = RangeHolds(c.Range, v, c.AttriButeData1, c.AttriButeData2, Ops::Attribute);
        } else if (c.Range == 6) {
            // Counts changes only: AttriButeData3 is the last counted value, reset to -1 for none.
            // With Number 3, the values 1, 1, 0, 1 bring the count to 1, 1, 2, 3, so the fourth
            // completes it.
            counts = v != c.AttriButeData3;
            if (counts) c.AttriButeData3 = v;
        } else {
            counts = false;
        }
        if (!counts) return;
        ++c.TriggerNumber;
        if (c.TriggerNumber < c.Number) return;
        if (c.IsValid == 3) {
            SetValidity(l, c, 1);
            timeLogic_DeleteConditionLocked(l->LogicId, c.ConditionId);
            // The full count survives the new window: with Number 3 it stays 3, and the next
            // counted value makes it 4 and goes straight on to fire.
            const int32_t kept = c.TriggerNumber;
            timeLogic_ArmConditionLocked(l->LogicId, c);
            c.TriggerNumber = kept;  // re-arming the window starts no new count here
            c.AttriButeData3 = -1;
            return;
        }
        Fire(l, c);
        // Count and window are cleared before the choice below, so a condition that ends leaves no
        // window behind and a repeating one starts from 0 in a new window.
        c.TriggerNumber = 0;
        c.AttriButeData3 = -1;
        timeLogic_DeleteConditionLocked(l->LogicId, c.ConditionId);
        if (c.IsValid == 2 || c.Repeat == 2) SetValidity(l, c, 0);
        else timeLogic_ArmConditionLocked(l->LogicId, c);
    });
}

// In lock rules AttriButeId holds the event source, AttriButeData1 the event code and
// AttriButeData2 the user. The walk therefore matches device and cluster first and compares these
// three afterwards.
void OnlogicDoorLock(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t DoorLockClusterId,
                     uint8_t EventSource, uint8_t EventCode, uint16_t UserId) {
    std::optional<LogicDevice> dev = logic_DescribeNode(ZbDev, ElseZbDev);
    if (!dev) return;
    const time_t now = platform_Time();
    LogicStateHold hold;
    for (LogicNode l = logicList_Head(); l; l = l->next) {
        if (!CalendarAndEnabled(*l, now)) continue;
        for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
            if ((c->Type != kCondAttribute && c->Type != kCondCounter) || std::memcmp(c->Macaddr, dev->mac, 8) != 0 ||
                c->Epoint != dev->endpoint || c->Cluster != DoorLockClusterId || c->IsValid == 0)
                continue;
            const bool wildcard = c->AttriButeId == kDoorLockAnySource || c->AttriButeData1 == kDoorLockAnyCode ||
                                  c->AttriButeData2 == kDoorLockAnyUser;
            const bool exact = c->AttriButeId == EventSource && c->AttriButeData1 == EventCode &&
                               c->AttriButeData2 == UserId;
            // Written for each usable condition on this lock, so an event that does not match also
            // withdraws an earlier truth.
            c->IsTure = wildcard || exact ? 1 : 0;
            if (c->IsTure != 1) continue;
            if (l->Relationship == 1 || (l->Relationship == 0 && LogicConditionsRelationshipIsAnd(l.get()) == 1))
                OnLogicByRecordLocked(l);
            // State 3 moves to 1 only after the logic had its chance to run, so here, unlike in
            // AttributeTrue, the arming match may itself start a run.
            if (c->IsValid == 3) SetValidity(l, *c, 1);
            else if (c->IsValid == 2) SetValidity(l, *c, 0);
        }
    }
}

void Logic_OnAttributeCondition(const zcl_AttributeEvent &e) {
    if (e.step != zcl_Step::Rules) return;
    Zigbee_InfoList *n = e.node.get();
    // The node fills one parameter and null the other, which keeps this gateway's devices apart
    // from those of other gateways.
    Onlogic(e.otherGateway ? nullptr : n, e.otherGateway ? n : nullptr, e.cluster, e.attr, e.value);
}

void Logic_OnAttributeCounter(const zcl_AttributeEvent &e) {
    if (e.step != zcl_Step::Rules) return;
    // Read answers and alarms state a value; they count nothing.
    if (e.source == zcl_Source::ReadAnswer || e.source == zcl_Source::Alarm) return;
    Zigbee_InfoList *n = e.node.get();
    Onlogic_Counter(e.otherGateway ? nullptr : n, e.otherGateway ? n : nullptr, e.cluster, e.attr, e.value);
}

void Logic_OnDoorEvent(const zcl_DoorEvent &e) {
    if (e.kind != zcl_DoorEvent::Kind::Operation) return;
    // Lock events enter under the fixed cluster number the rules store for them, not under one
    // taken from the event.
    OnlogicDoorLock(e.otherGateway ? nullptr : e.node, e.otherGateway ? e.node : nullptr, kDoorLockLogicCluster,
                    e.source, e.code, e.userId);
}

void OnlogicDefendingOrWithdrawModeIsLogicCondition(uint16_t ModeId, uint8_t IsEnOrWithdraw) {
    LogicStateHold hold;
    for (LogicNode l = logicList_Head(); l; l = l->next) {
        for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
            if (c->Type != kCondAlarmMode || c->IsValid == 0) continue;
            // ModeId 0 in the condition accepts every mode, but the kind of change must be equal.
            if ((c->ModeId != 0 && c->ModeId != ModeId) || c->EnOrWithdrawMode != IsEnOrWithdraw) continue;
            ArmingTrue(l, *c);
        }
    }
}

void OnlogicByIsAtHome(int LogicId, unsigned char IsAtHome, const char *WhoSiteUId) {
    // A null user becomes empty text, which matches only conditions without a user id. By the
    // prefix test below, a condition holding "ab" accepts "abc", while one holding "abc" refuses
    // "ab".
    const char *user = WhoSiteUId ? WhoSiteUId : "";
    LogicStateHold hold;
    LogicNode l = logic_FindLocked(static_cast<uint16_t>(LogicId));
    if (!l || !CalendarAndEnabled(*l, platform_Time())) return;
    for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
        if (c->Type != kCondAtHome || c->IsValid == 0 || c->AtHome != IsAtHome) continue;
        // The condition's own user id is a prefix of the pushed one (an empty one matches every user).
        if (std::strncmp(c->WhoSiteUId, user, strnlen(c->WhoSiteUId, sizeof c->WhoSiteUId)) != 0) continue;
        if (c->IsValid == 2) {
            SetValidity(l, *c, 0);
            continue;
        }
        // Done ahead of Fire as in ArmingTrue: left in state 3, the condition would fail an AND
        // logic.
        if (c->IsValid == 3) SetValidity(l, *c, 1);
        Fire(l, *c);
    }
}

// Works on its own copy of the weather, so the weather lock is not needed and a push arriving
// meanwhile cannot change the values midway.
void OnlogicByWeather(WeatherInfo_t WeatInfo) {
    if (WeatInfo.IsVaile == 0) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "{\"OnlogicByWeather\":{\"G_MqttClientEMQfd\":%d,\"WeatInfo.IsVaile\":%d,\"Remark\":\"\"}}",
                  G_MqttClientEMQfd.load(), WeatInfo.IsVaile);
    bus_Debug(text);
    const time_t now = platform_Time();
    LogicStateHold hold;
    for (LogicNode l = LogicListGetLogicByWeather(logicList_Head()); l; l = LogicListGetLogicByWeather(l->next)) {
        if (!CalendarAndEnabled(*l, now)) continue;
        for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
            if (c->Type != kCondWeather || c->IsValid == 0) continue;
            std::snprintf(text, sizeof text,
                          "{\"OnlogicByWeather\":{\"DataType\":%d,"
                          "\"Remark\":\"0-Weather;1-AirQuality;2-Temperature;3-Humidity;4-pm2.5\"}}",
                          c->DataType);
            bus_Debug(text);
            int32_t value;
            switch (c->DataType) {
            case 0: value = WeatInfo.Weather; break;
            case 1: value = WeatInfo.AirQuality; break;
            case 2: value = WeatInfo.Temperature; break;
            case 3: value = WeatInfo.Humidity; break;
            case 4: value = WeatInfo.PM25; break;
            // Goes on with the next condition of the loop: other data types have no value to
            // compare.
            default: continue;
            }
            if (RangeHolds(c->Range, value, c->Data1, c->Data2, Ops::Weather)) AttributeTrue(l, *c);
        }
    }
}

void OnlogicByElseLogic(const LogicNode &LogicRecord, uint16_t ConditionLogicId) {
    if (!LogicRecord) return;
    LogicStateHold hold;
    // The finished logic is passed as the excluded one, so the condition on it passes without its
    // own conditions being checked again. The remaining ones must still hold.
    if (LogicRecord->Relationship == 1 ||
        (LogicRecord->Relationship == 0 && AndEvaluation(*LogicRecord, ConditionLogicId, 0) == 1))
        OnLogicByRecordLocked(LogicRecord);
}

// The search includes start itself; to find further logics, go on from the one after the result.
// It only reads the list, so the list hold is enough.
LogicNode Logic_GetLogicByElseLogicId(const LogicNode &start, uint16_t LogicId) {
    ListWalkHold walk(logicList_Guard());
    for (LogicNode l = start; l; l = l->next)
        for (const ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get())
            if (c->Type == kCondLogic && c->LogicId == LogicId) return l;
    return nullptr;
}

// The returned shared pointer keeps the action alive after the hold ends, so it can go to
// recev_device_status_cmp_handler even if the list changes in between.
std::shared_ptr<ActionsList> is_cmp_device_status(const coord_RxFrame &rx) {
    // Frame id 0 is never a query's: such frames go on to the panel handler.
    if (rx.frameId == 0) return nullptr;
    LogicStateHold hold;
    for (LogicNode l = logicList_Head(); l; l = l->next)
        for (std::shared_ptr<ActionsList> a = l->p_HeadAction; a; a = a->next)
            if (a->type == kActPassQuery && a->ZCLFrameId == rx.frameId) return a;
    return nullptr;
}

std::shared_ptr<ActionsList> is_cmp_device_status(unsigned char *rev) {
    if (rev == nullptr) return nullptr;
    return is_cmp_device_status(coord_RxHeaderOf(rev));
}

// Takes the state lock alone, since the action is already at hand and no list is walked. A caller
// must not hold that lock itself.
int recev_device_status_cmp_handler(const std::shared_ptr<ActionsList> &find, const coord_RxFrame &rx) {
    if (!find || find->type != kActPassQuery) return -1;
    const char *text = reinterpret_cast<const char *>(rx.data);
    // The text ends at the first zero byte, at the end of the data or one short of the buffer,
    // which leaves room for the terminator. Data bytes a, b, 0, c store "ab".
    const size_t n = strnlen(text, std::min<size_t>(rx.dataLen, sizeof find->recev_string - 1));
    std::lock_guard<std::mutex> lock(logic_StateLock());
    std::memcpy(find->recev_string, text, n);
    find->recev_string[n] = '\0';
    return 0;
}

int recev_device_status_cmp_handler(const std::shared_ptr<ActionsList> &find, unsigned char *recv) {
    if (recv == nullptr) return -1;
    return recev_device_status_cmp_handler(find, coord_RxHeaderOf(recv));
}

uint8_t logic_MotionSkipFlagForTest() { return MotionSensortriggerDelayFlag.load(); }

// Resets the skip flags and the weather only; debounce steps and timers live in the conditions and
// stay as they are.
void logic_ResetTriggersForTest() {
    MotionSensortriggerDelayFlag.store(0);
    DoorWindowSensortriggerDelayFlag.store(0);
    automation_ClearWeather();
}
