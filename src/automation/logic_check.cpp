// Design: one long-lived thread (Logic_TimingCheckLogicActionsIsOKThread) runs a pass, then waits 100 s through
// runtime_Pause, which a stop ends at once; outside run mode 0 a pass only waits, in run mode 4 the thread ends.
// Each step reads what it needs under the logic state hold and then pauses, looks devices up and sends with no
// logic lock held. State enforcement runs on the thread that delivered the report, in the same way.
#include "automation/logic_check.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/logic_devices.h"
#include "automation/security_engine.h"
#include "automation/logic_json.h"
#include "automation/logic_state.h"
#include "automation/logic_trigger.h"
#include "automation/time_logic.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/cloud_events.h"
#include "coord/frame.h"
#include "devices/online_state.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/list_guard.h"
#include "store/logic_list.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_colour.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_level.h"
#include "zcl/zcl_misc_clusters.h"
#include "zcl/zcl_onoff.h"

// The starting 2 equals no condition whose AtHome is 0 or 1, so ExpireTruths holds no such
// presence truth before the first push. It is atomic because the check thread reads it while
// another thread may store it.
std::atomic<uint8_t> IsAtHome{2};

namespace {
constexpr char kLogTag[] = "Zlogic";
constexpr char kThreadName[] = "Logic_TimingCheckLogicActionsIsOKThread";
constexpr std::chrono::milliseconds kCloudGap{100};
constexpr std::chrono::milliseconds kPollGap{40};
constexpr std::chrono::seconds kAfterPolls{20};
constexpr std::chrono::seconds kBetweenPasses{100};
constexpr std::chrono::milliseconds kOnOffGap{100};
constexpr std::chrono::milliseconds kCoveringGap{500};
constexpr int32_t kEndDeviceStale = 300;  // seconds after which an end device's last value no longer holds
constexpr uint8_t kAddrMode = 2;

std::mutex sStartLock;
bool sStarted = false;  // guarded by sStartLock
// No lock guards it: logic_PeriodicPass writes it and PollAttributes reads it on the same thread,
// so two passes must not run at the same time.
uint8_t CheckNum = 0;   // the poll round, 1 to 254; the periodic thread's own

struct DeviceCondition {
    // Keeps the condition alive after the walk, even if it is unlinked meanwhile. The other fields
    // are copies that device look-ups can use with no lock; the condition's own IsTure still needs
    // the logic state lock.
    std::shared_ptr<ConditionsList> condition;
    uint8_t mac[8];
    uint8_t endpoint;
    uint16_t cluster;
    uint16_t attribute;
};

// Needs the logic state hold, as it reads the live condition.
DeviceCondition Describe(const std::shared_ptr<ConditionsList> &c) {
    DeviceCondition d{c, {}, c->Epoint, c->Cluster, c->AttriButeId};
    std::memcpy(d.mac, c->Macaddr, 8);
    return d;
}

// Step 3: attribute truths expire (routers at every pass, end devices once their value is old); presence holds
// when it matches the last push.
void ExpireTruths() {
    std::vector<DeviceCondition> watched;
    {
        LogicStateHold hold;
        // Read once, so a push that lands during the walk cannot make two conditions of one pass
        // compare with different states.
        const uint8_t atHome = IsAtHome.load();
        for (LogicNode l = logicList_HeadRef(); l; l = l->next) {
            if (l->IsEnable == 0) continue;
            for (std::shared_ptr<ConditionsList> c = l->p_HeadCondition; c; c = c->next) {
                if (c->Type == kCondAttribute && c->IsValid != 0) watched.push_back(Describe(c));
                // Presence needs no device look-up, so its truth is set during the walk. A
                // condition that does not match keeps the flag it had.
                if (c->Type == kCondAtHome && c->IsValid == 1 && c->AtHome == atHome) c->IsTure = 1;
            }
        }
    }
    const int32_t now = static_cast<int32_t>(platform_Time());
    for (const DeviceCondition &w : watched) {
        // Looked up after the hold has ended, because the device lists have locks of their own. A
        // device that is not found leaves its condition untouched.
        auto dev = logic_FindDevice(w.mac, w.endpoint, true);
        if (!dev) continue;
        bool stale = false;
        if (dev->zigbeeType == 2) {
            auto slot = Device_EPDeviceCIdAttriIdValue(dev->node.get(), w.cluster, w.attribute);
            // Without a cached value there is nothing to date, so the truth stays. A value stamped
            // 1000 still holds at 1300, a difference of exactly 300, and is stale from 1301.
            stale = slot && now - slot->Time > kEndDeviceStale;
        }
        std::lock_guard<std::mutex> lock(logic_StateLock());
        // A router loses its truth whatever the age of its value, and the poll later in the pass
        // asks for it again. Types other than 1 and 2 keep theirs.
        if (dev->zigbeeType == 1 || (dev->zigbeeType == 2 && w.condition->IsTure == 1 && stale))
            w.condition->IsTure = 0;
    }
}

// Step 4: one read of every attribute the active logics watch, each at most once a round.
bool PollAttributes() {
    std::vector<DeviceCondition> watched;
    {
        LogicStateHold hold;
        const time_t now = platform_Time();
        for (LogicNode l = logicList_HeadRef(); l; l = l->next) {
            // Unlike ExpireTruths, this walk also passes over logics that their calendar rules out
            // at present, so their attributes cause no radio traffic.
            if (l->IsEnable == 0 || !timeLogic_CalendarAllows(*l, now)) continue;
            for (std::shared_ptr<ConditionsList> c = l->p_HeadCondition; c; c = c->next)
                if (c->Type == kCondAttribute && c->IsValid != 0) watched.push_back(Describe(c));
        }
    }
    for (const DeviceCondition &w : watched) {
        auto target = zcl_FindTarget(bus_MacText(w.mac).c_str(), w.endpoint, true);
        // Two logics may watch the same attribute. The first marks it with this round's CheckNum
        // and reads it; the second finds the mark and moves on. A new number in the next pass
        // makes the attribute due again.
        if (!target || !Device_EPDeviceCIdAttriIdMarkPolled(target->node.get(), w.cluster, w.attribute, CheckNum))
            continue;
        // ZCL sends 16-bit ids low byte first: cluster 0x0201 becomes 01 02, attribute 0x0012
        // becomes 12 00.
        uint8_t cluster[2] = {static_cast<uint8_t>(w.cluster & 0xFF), static_cast<uint8_t>(w.cluster >> 8)};
        uint8_t attr[2] = {static_cast<uint8_t>(w.attribute & 0xFF), static_cast<uint8_t>(w.attribute >> 8)};
        Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, target->record.nwkAddr, w.endpoint, kAddrMode,
                                                            cluster, attr, 1, &target->record);
        // Spaces out the reads that were really sent; skipped ones do not wait. A stop during the
        // gap ends the round, and the false ends the pass with it.
        if (!runtime_Pause(kPollGap)) return false;
    }
    return true;
}

// Step 6: the devices that true logics control are asked for their state.
void ReadBackTrueLogics() {
    struct ReadBack {
        uint8_t mac[8];
        uint8_t endpoint;
        std::vector<uint8_t> taskTypes;
    };
    std::vector<ReadBack> reads;
    {
        LogicStateHold hold;
        for (LogicNode l = logicList_HeadRef(); l; l = l->next) {
            // The truth is worked out again here, after the polls and their 20 s wait, so answers
            // that came in by then can count.
            if (l->IsEnable == 0 || Logic_LogicConditionAndRelationshipCheckLogicIsTure(l.get(), 0) != 1) continue;
            for (const ActionsList *a = l->p_HeadAction.get(); a != nullptr; a = a->next.get()) {
                if (a->type != kActDevice) continue;
                ReadBack r{{}, a->Epoint, {}};
                std::memcpy(r.mac, a->MacAddr, 8);
                // The stored count is checked against the array size as well, so a count that is
                // too large cannot read past Task.
                for (int i = 0; i < a->TaskNum && i < kLogicTasksMax; ++i) r.taskTypes.push_back(a->Task[i].TaskType);
                reads.push_back(r);
            }
        }
    }
    for (const ReadBack &r : reads) {
        // This loop has no pause that would notice a stop, so it asks before each device.
        if (runtime_StopRequested()) return;
        auto dev = logic_FindDevice(r.mac, r.endpoint, true);
        if (!dev) continue;
        for (uint8_t type : r.taskTypes) Device_LogicActionOrSceneActionGetDevcieStatus(type, dev->node.get());
    }
}

void CheckThread() {
    debug_WriteProcessThreadPid(kThreadName, -1);
    // The mode is read once per turn, so a change to 0 or 4 is acted on only after the current
    // pass and its wait.
    while (g_GwRunMode.load() != 4 && !runtime_StopRequested()) {
        if (g_GwRunMode.load() == 0 && !logic_PeriodicPass()) return;
        if (!runtime_Pause(kBetweenPasses)) return;
    }
}

// One enforcing command, decided under the hold and sent after it.
struct Enforce {
    // Decides how sub and value are read: the on/off state for 1, the level for 3, hue and
    // saturation for 4, and for 5 and 6 a selector with its target value.
    uint8_t taskType;
    int32_t sub;  // Data1
    int32_t value;  // Data2
};

// The first task of the action that the report contradicts.
std::optional<Enforce> Contradicted(const ActionsList &a, uint16_t cluster, uint16_t attr, int32_t v) {
    // Tasks are tried in order and the first contradiction wins, so an action yields at most one
    // command per report. With tasks {1, 1, 0} and {3, 128, 0}, an on/off report of 0 returns the
    // first, while a level report of 128 agrees with the second and returns none.
    for (int i = 0; i < a.TaskNum && i < kLogicTasksMax; ++i) {
        const LogicTaskList &t = a.Task[i];
        const Enforce e{t.TaskType, t.Data1, t.Data2};
        switch (t.TaskType) {
        case 1:
            // Command 2 of On/Off is a toggle, which names no state that a report could
            // contradict.
            if (cluster == 0x0006 && attr == 0 && v != t.Data1 && t.Data1 != 2) return e;
            break;
        case 3:
            if (cluster == 0x0008 && attr == 0 && v != t.Data1) return e;
            break;
        case 4:
            // Hue (attribute 0) and saturation (attribute 1) are compared one report at a time.
            // One of them differing is enough, and SendEnforce then sends both.
            if (cluster == 0x0300 && ((attr == 0 && v != t.Data1) || (attr == 1 && v != t.Data2))) return e;
            break;
        case 5: {
            // Data1 selects the setting: 6 the fan mode, 3 the thermostat's system mode, 4 its
            // heating set point and 5 its cooling set point. SendEnforce maps the same numbers
            // back to cluster and attribute, so the two must change together.
            const bool differs = v != t.Data2;
            if ((t.Data1 == 6 && cluster == 0x0202 && attr == 0 && differs) ||
                (t.Data1 == 3 && cluster == 0x0201 && attr == 0x001C && differs) ||
                (t.Data1 == 4 && cluster == 0x0201 && attr == 0x0012 && differs) ||
                (t.Data1 == 5 && cluster == 0x0201 && attr == 0x0011 && differs))
                return e;
            break;
        }
        case 6:
            // In Window Covering, attributes 3 and 4 are the lift and tilt positions, 8 and 9
            // their percentages; Data1 4, 7, 5 and 8 are the commands that set them, in that
            // order. Data1 5 with Data2 60 is contradicted by a reported lift percentage of 40.
            if (cluster != 0x0102) break;
            if ((t.Data1 == 0 && attr == 8) || (t.Data1 == 1 && attr == 8 && v != 0) ||
                (t.Data1 == 4 && attr == 3 && v != t.Data2) || (t.Data1 == 7 && attr == 4 && v != t.Data2) ||
                (t.Data1 == 5 && attr == 8 && v != t.Data2) || (t.Data1 == 8 && attr == 9 && v != t.Data2))
                return e;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// Call it with no logic lock held, since the on/off and covering branches pause first. A stop
// during such a pause drops the command before a frame id is taken.
void SendEnforce(const Enforce &e, epInfo_t &rec) {
    uint8_t *nwk = rec.nwkAddr;
    const uint8_t ep = rec.endpoint;
    switch (e.taskType) {
    case 1:
        if (!runtime_Pause(kOnOffGap)) return;
        Device_ZCLR7XOnOffClientCommandsOnOffToggle_SPSend(coord_TakeFrameId(), 1, nwk, ep, kAddrMode,
                                                           static_cast<uint8_t>(e.sub), &rec);
        break;
    case 3: {
        uint8_t transition[2] = {0, 0};
        Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(coord_TakeFrameId(), 1, nwk, ep, kAddrMode, 4,
                                                                   static_cast<uint8_t>(e.sub), transition, &rec);
        break;
    }
    case 4:
        Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend(coord_TakeFrameId(), 1, nwk, ep, kAddrMode,
                                                                           static_cast<uint8_t>(e.sub),
                                                                           static_cast<uint8_t>(e.value), 0, &rec);
        break;
    case 5: {
        // The reverse of the choice in Contradicted. Types 0x30 and 0x29 are ZCL's 8-bit
        // enumeration, used by the two modes, and its signed 16-bit integer, used by the set
        // points in hundredths of a degree: sub 4 with value 2100 writes 21.00 °C to attribute
        // 0x0012.
        const uint16_t cluster = e.sub == 6 ? 0x0202 : 0x0201;
        const uint16_t attr = e.sub == 6 ? 0x0000 : e.sub == 3 ? 0x001C : e.sub == 4 ? 0x0012 : 0x0011;
        const uint8_t type = e.sub == 6 || e.sub == 3 ? 0x30 : 0x29;
        Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(coord_TakeFrameId(), 1, nwk, ep, cluster, attr, type,
                                                                    static_cast<uint16_t>(e.value), kAddrMode, &rec);
        break;
    }
    case 6: {
        if (!runtime_Pause(kCoveringGap)) return;
        const uint8_t cmd = static_cast<uint8_t>(e.sub);
        // Contradicted lets through only 0, 1, 4, 5, 7 and 8, so the last branch serves 5 and 8.
        // Their percentage fits one byte, while 4 and 7 carry a 16-bit position.
        if (e.sub <= 1)
            Device_ZCLR7XWindowCoveringClientCommands_UpDownStop_SPSend(coord_TakeFrameId(), 1, kAddrMode, nwk, ep, cmd,
                                                                         &rec);
        else if (e.sub == 4 || e.sub == 7)
            Device_ZCLR7XWindowCoveringClientCommands_Value_SPSend(coord_TakeFrameId(), 1, kAddrMode, nwk, ep, cmd,
                                                                   static_cast<uint16_t>(e.value), &rec);
        else
            Device_ZCLR7XWindowCoveringClientCommands_Percentage_SPSend(coord_TakeFrameId(), 1, kAddrMode, nwk, ep, cmd,
                                                                        static_cast<uint8_t>(e.value), &rec);
        break;
    }
    default:
        break;
    }
}

struct Geofence {
    int logicId;
    int atHome;
    int radius;
    double lon, lat;
    std::string user;
};

// Coordinates travel as text with six decimals, which keeps the full precision of the stored
// millionths: 12345678 is divided by 1e6 in Collect and sent as "12.345678".
std::string AddText(const Geofence &g) {
    char number[64];
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "LogicID", g.logicId);
    cJSON_AddNumberToObject(root.get(), "TriggerType", g.atHome);
    cJSON_AddNumberToObject(root.get(), "RangeMeter", g.radius);
    std::snprintf(number, sizeof number, "%lf", g.lon);
    cJSON_AddStringToObject(root.get(), "Lon", number);
    std::snprintf(number, sizeof number, "%lf", g.lat);
    cJSON_AddStringToObject(root.get(), "Lat", number);
    cJSON *users = cJSON_AddArrayToObject(root.get(), "UserGuid");
    cJSON_AddItemToArray(users, cJSON_CreateString(g.user.c_str()));
    return bus_PrintJson(root.get(), false);
}

// The geofences to report, read under the list's guard; the cloud is told after it is released.
std::vector<Geofence> Collect(const LogicRecord_t *from, int LoginCloud) {
    std::vector<Geofence> out;
    // The given pointer is only compared with the nodes of the list and never followed, so a logic
    // that has left the list simply yields nothing.
    ListWalkHold walk(logicList_Guard());
    LogicNode l;
    for (LogicNode n = logicList_HeadRef(); n; n = n->next)
        if (n.get() == from) l = n;
    for (; l; l = l->next) {
        for (const ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
            if (c->Type != kCondAtHome) continue;
            // Fences gathered from earlier logics are still returned.
            if (!l->p_HeadAccount) return out;
            const AccountsList &a = *l->p_HeadAccount;
            // The place and radius come from the first account alone, the user from the condition.
            // strnlen keeps the read inside WhoSiteUId if it has no terminator.
            out.push_back({l->LogicId, c->AtHome, a.Radius, a.Longitude / 1e6, a.Latitude / 1e6,
                           std::string(c->WhoSiteUId, strnlen(c->WhoSiteUId, sizeof c->WhoSiteUId))});
        }
        if (LoginCloud != 1) break;
    }
    return out;
}
}  // namespace

void UserLogicLocationReport(const LogicRecord_t *LogicRecord, int LoginCloud) {
    if (LogicRecord == nullptr) return;
    for (const Geofence &g : Collect(LogicRecord, LoginCloud)) {
        // Each fence goes out as a delete and, 100 ms later, an add, so the add does not meet an
        // older fence stored under the same LogicID.
        bus_PublishDataCollect("{\"LogicID\":" + std::to_string(g.logicId) + "}", "Logic/DelLogic");
        if (!runtime_WaitFor(kCloudGap)) return;
        bus_PublishDataCollect(AddText(g), "Logic/AddLogic");
    }
}

void TimeLogicEnableAndDisable(int) {}  // the walk changes nothing

void Logic_TimingCheckLogicActionsIsOKThread() {
    std::lock_guard<std::mutex> lock(sStartLock);
    if (sStarted) return;
    // Runs under the lock, so two callers cannot start two threads. A failed start leaves sStarted
    // false and the next call tries again.
    sStarted = runtime_StartThread(kThreadName, 0, CheckThread);
    if (!sStarted) MYPRINTF("the periodic logic check did not start\n");
}

bool logic_PeriodicPass() {
    // 253 is followed by 254 and 254 by 1, so a round never has the number 0 or 255.
    CheckNum = CheckNum >= 254 ? 1 : CheckNum + 1;
    OnlogicByWeather(automation_Weather());
    // Truths expire before the polls go out. In the reverse order a router's truth that a fresh
    // answer had just set could be wiped again.
    ExpireTruths();
    if (!PollAttributes()) return false;
    // Gives the polled devices 20 s to answer before the logics are judged for the read-back.
    if (!runtime_Pause(kAfterPolls)) return false;
    ReadBackTrueLogics();
    return !runtime_StopRequested();
}

void Logic_EPDeviceStatusIsBreakLogic(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint8_t LogicActionsNum,
                                      const uint16_t *LogicActions, uint16_t ClusterId, uint16_t AttriButeId,
                                      int32_t AttriButeData) {
    if (LogicActions == nullptr || LogicActionsNum == 0) return;
    std::optional<LogicDevice> dev = logic_DescribeNode(ZbDev, ElseZbDev);
    if (!dev) return;
    // Takes at most 32 ids, the number of back-link slots an endpoint has.
    std::vector<uint16_t> ids(LogicActions, LogicActions + std::min<int>(LogicActionsNum, 32));
    std::vector<Enforce> commands;
    {
        LogicStateHold hold;
        const time_t now = platform_Time();
        for (uint16_t id : ids) {
            // A back-link can outlive its logic, so an id that is not found is passed over.
            LogicNode l = logic_FindLocked(id);
            if (!l || !timeLogic_CalendarAllows(*l, now) ||
                Logic_LogicConditionAndRelationshipCheckLogicIsTure(l.get(), 0) != 1)
                continue;
            // A logic whose newest condition is the device itself or a period leaves the device alone.
            const ConditionsList *head = l->p_HeadCondition.get();
            if (head != nullptr && (head->Type == kCondAttribute || head->Type == kCondPeriod)) continue;
            auto action = LogicListGetLogicAction(l.get(), dev->mac, dev->endpoint);
            if (!action) continue;
            // Each logic can add one command, so logics that disagree about the device all get
            // theirs sent, in the order of the ids.
            if (auto e = Contradicted(*action, ClusterId, AttriButeId, AttriButeData)) commands.push_back(*e);
        }
    }
    if (commands.empty()) return;
    // The radio target is looked up only when there is something to send, and after the hold has
    // ended.
    auto target = zcl_FindTarget(bus_MacText(dev->mac).c_str(), dev->endpoint, true);
    if (!target) return;
    for (const Enforce &e : commands) SendEnforce(e, target->record);
}

void CheckSecurityStatusReverse() {
    // Shared pointers keep the actions alive between the end of the hold and the call to the alarm
    // engine.
    std::vector<std::shared_ptr<ActionsList>> arming;
    {
        LogicStateHold hold;
        const time_t now = platform_Time();
        for (LogicNode l = logicList_HeadRef(); l; l = l->next) {
            if (l->IsEnable != 1 || !timeLogic_CalendarAllows(*l, now) ||
                Logic_LogicConditionAndRelationshipCheckLogicIsTure(l.get(), 0) != 1)
                continue;
            for (std::shared_ptr<ActionsList> a = l->p_HeadAction; a; a = a->next)
                if (a->type == kActArm) arming.push_back(a);
        }
    }
    for (const auto &a : arming) Security_ModeDefendingOrWithdrawModeIsLogicAction(a.get());
}

void Logic_OnAttributeResend(const zcl_AttributeEvent &e) {
    // Other steps and other sources stop here, so the resend check sees an event once, at the
    // rules' step.
    if (e.step != zcl_Step::Rules || (e.source != zcl_Source::Report && e.source != zcl_Source::ReadAnswer)) return;
    Zigbee_InfoList *n = e.node.get();
    // Exactly one of the first two arguments is set, and it tells logic_DescribeNode which list's
    // lock to take.
    Logic_EPDeviceStatusIsBreakLogic(e.otherGateway ? nullptr : n, e.otherGateway ? n : nullptr, n->LogicActionsNum,
                                     n->LogicActions, e.cluster, e.attr, e.value);
}

void Logic_OnCloudEvent(const CloudEvent &event) {
    switch (event.kind) {
    case CloudEvent::Kind::SessionUp: TimeLogicEnableAndDisable(1); break;
    // An empty list gives a null head, for which UserLogicLocationReport returns at once.
    case CloudEvent::Kind::SessionSettled: UserLogicLocationReport(logicList_Head().get(), 1); break;
    case CloudEvent::Kind::LoginStarting: TimeLogicEnableAndDisable(0); break;
    case CloudEvent::Kind::Weather: {
        // One step: the login answer and the weather push may each give only some fields.
        const WeatherReport &report = *event.weather;
        // Fields missing from the report keep their earlier values. The returned copy is what the
        // rules run on, so they see one consistent record.
        const WeatherInfo_t weather = automation_UpdateWeather([&report](WeatherInfo_t &w) {
            if (report.weather) w.Weather = static_cast<uint8_t>(*report.weather);
            if (report.temperature) w.Temperature = *report.temperature;
            if (report.pm25) w.PM25 = *report.pm25;
            if (report.humidity) w.Humidity = *report.humidity;
            if (report.airQuality) w.AirQuality = *report.airQuality;
            if (report.windDir) w.WindDir = *report.windDir;
            if (report.windLevel) w.WindLevel = *report.windLevel;
            w.IsVaile = 1;
        });
        if (event.runLogics) OnlogicByWeather(weather);
        break;
    }
    case CloudEvent::Kind::Presence: {
        // A missing user becomes empty text and a longer one is cut to 63 characters.
        char user[64] = {};
        std::snprintf(user, sizeof user, "%s", event.user ? event.user : "");
        OnlogicByIsAtHome(event.logicId, event.atHome ? 1 : 0, user);
        break;
    }
    }
}
