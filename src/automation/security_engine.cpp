// Design: the alarm state lives in the records of the store and in g_SecurityMode; every change happens inside an
// alarm turn. Delays are one-shot timers of the timer service, each with a record here, keyed by a number that
// is the timer's data; the callback takes a turn, takes its record out and acts only when the record belongs to
// the arming still in force (every arming counts up sArming), so a delay of an earlier arming never acts on a
// later one. Replies, reports, pushes, action runs, logic events and timer starts are queued on the turn.
#include "automation/security_engine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "automation/logic_codes.h"
#include "automation/logic_trigger.h"
#include "automation/security_actions.h"
#include "automation/security_common.h"
#include "automation/security_users.h"
#include "automation/security_zones.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/cloud_state.h"
#include "platform/clock.h"
#include "runtime/ctimer.h"
#include "runtime/gw_state.h"
#include "store/logic_table.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"

namespace {
constexpr char kLogTag[] = "Zsecurity";
// A mode id, not a zone type: a logic action that names it is dropped before a turn is taken.
constexpr uint16_t kMode24Hours = 255;
// This and the next two constants are ids of zone records. kZoneEntryExit further down has the
// same value 3 but is compared with ZoneType, so the two must not be swapped.
constexpr uint16_t kEntryExitZone = 3;
constexpr uint16_t kSilentZone = 2;
constexpr uint16_t kDuressPushZone = 253;
// Slot 5 can disarm but not arm. Disarming with it succeeds like any other slot and then runs
// Duress as well.
constexpr uint8_t kDuressUserId = 5;
constexpr uint8_t kLastArmingUserId = 4;
constexpr uint8_t kZoneEntryExit = 3;
constexpr uint8_t kZoneInterior = 4;
constexpr uint8_t kZonePerimeterDelayed = 7;

// Arming, Exit and PerimeterCheck start with an arming, Entry starts with a trigger in an
// entry/exit zone, and PerimeterAlarm is started only by the callback of PerimeterCheck. A new
// kind also needs a case in OnDelay.
enum class Delay { Arming, Exit, Entry, PerimeterCheck, PerimeterAlarm };
struct DelayRecord {
    Delay kind;
    uint32_t arming;  // the arming it belongs to
    uint16_t modeId;
    // This field and those below it are filled for Entry delays only, whose alarm must name the
    // sensor that triggered. The other kinds leave them at zero and take what they need from the
    // mode.
    uint16_t zoneId = 0;
    uint8_t mac[8] = {};
    uint8_t endpoint = 0;
    uint16_t zoneStatus = 0;
};
// Guarded by the alarm lock.
uint32_t sArming = 0;
// Counted up before use, so the first key is 1. The key is passed to the timer as its pointer
// value, so the timer owns no memory that would have to be freed.
uint32_t sNextDelayKey = 0;
std::map<uint32_t, DelayRecord> sDelays;

// Zones of these types raise their alarm whether or not a mode is armed, and their sensor bypasses
// survive a disarming.
bool Is24Hours(uint8_t zoneType) { return zoneType == 1 || zoneType == 2; }
void AddNumber(cJSON *obj, const char *key, double v) { cJSON_AddNumberToObject(obj, key, v); }

// Id 0 means "no mode" and is answered without asking the store.
SecurityModeNode ModeOf(uint16_t id) { return id == 0 ? nullptr : SecurityModeListGetRecordById(id); }
// Null has two meanings: nothing is armed, or the stored id names no mode. A caller that must tell
// them apart also reads g_SecurityMode, as the disarm paths do before they call
// security_ArmedModeRepaired.
SecurityModeNode ArmedMode() { return ModeOf(g_SecurityMode.load()); }
std::string ModeNameOf(const SecurityModeNode &m) { return m ? m->ModeName : ""; }

void StoreMode(SecurityModeRecord_t &mode) { SecurityModeDbRewriteMode(&mode); }

// ---- delays ----

void OnDelay(CTimerHandle, void *data);

// The record goes into sDelays at once, while the timer is only queued on the turn, so the record
// is there before the callback can look for it. Negative lengths become 0: -5 seconds starts a
// timer of length 0.
void StartDelay(SecurityTurn &turn, DelayRecord record, int32_t seconds) {
    const uint32_t key = ++sNextDelayKey;
    sDelays[key] = record;
    const uint32_t length = static_cast<uint32_t>(std::max<int32_t>(seconds, 0));
    // Captured by value because the lambda runs after this function has returned.
    turn.later([key, length] {
        CTimerHandle t = Init_Timer(length, OnDelay, reinterpret_cast<void *>(static_cast<uintptr_t>(key)), TIMER_ONCE);
        start_Timer(t);
    });
}

// Stamps the delay with the current sArming, so during an arming it must be called after
// BeginArming. Called before, the delay would carry the old number and OnDelay would drop it.
void StartModeDelay(SecurityTurn &turn, Delay kind, const SecurityModeRecord_t &mode, int32_t seconds) {
    DelayRecord r{kind, sArming, mode.ModeId};
    StartDelay(turn, r, seconds);
}

// ---- reports and pushes ----

// The push of a reply: "DataJsonStr" carries the given text. Logic-action pushes put "Time" before "Data_ID".
void Push(SecurityTurn &turn, int dataId, const std::string &dataJson, bool timeFirst = false) {
    // Read once, outside the builder, so a body built with the token and one built without it
    // carry the same time.
    const long now = static_cast<long>(platform_Time());
    // The builder captures this function's arguments and locals by reference, so it may be called
    // only while Push is still running.
    security_Push(turn, [&](bool withToken) {
        JsonPtr obj(cJSON_CreateObject());
        cJSON_AddStringToObject(obj.get(), "RequestVersion", RequestVersion.get().c_str());
        if (withToken) cJSON_AddStringToObject(obj.get(), "LoginAccessToken", g_Token.get().c_str());
        if (timeFirst) AddNumber(obj.get(), "Time", static_cast<double>(now));
        AddNumber(obj.get(), "Data_ID", dataId);
        if (!timeFirst) AddNumber(obj.get(), "Time", static_cast<double>(now));
        cJSON_AddStringToObject(obj.get(), "DataJsonStr", dataJson.c_str());
        return obj;
    });
}

// A missing zone gives an empty array, not null, so "PushTarget" is present in the message either
// way. The caller owns the array until it attaches it to an object.
cJSON *PushTargets(const SecurityNode &zone) {
    cJSON *list = cJSON_CreateArray();
    if (!zone) return list;
    for (const PushMember_t &p : zone->PushNumberHead) {
        cJSON *n = cJSON_CreateObject();
        cJSON_AddStringToObject(n, "PushNumber", p.PushNumber);
        cJSON_AddStringToObject(n, "PushNumberNote", p.PushNumberNote);
        cJSON_AddItemToArray(list, n);
    }
    return list;
}

// With duress set there is no sensor: mac may be null, and mac, ep and status are not read.
void ZoneTriggerReport(SecurityTurn &turn, uint16_t zoneId, bool duress, const uint8_t *mac, uint8_t ep,
                       uint16_t status) {
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4021, &data);
    AddNumber(data, "ZoneId", zoneId);
    AddNumber(data, "ForceToWithdraw", duress ? 1 : 0);
    if (!duress) {
        cJSON_AddStringToObject(data, "MacAddr", bus_MacText(mac).c_str());
        AddNumber(data, "Epoint", ep);
        AddNumber(data, "ZoneStatus", status);
    }
    turn.publish(0, reply.get(), "Security/ZoneTriggerReport", true);
}

void PerimeterTriggerReport(SecurityTurn &turn, const SecurityRecord_t &zone) {
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4021, &data);
    AddNumber(data, "ZoneId", zone.id);
    cJSON_AddStringToObject(data, "ZoneName", zone.name);
    AddNumber(data, "ZoneType", zone.ZoneType);
    turn.publish(0, reply.get(), "Security/ZoneTriggerReport", true);
}

// 4022 for an alarm of a sensor, then its push; a silent-zone push also names the duress push numbers.
void AlarmReport(SecurityTurn &turn, uint16_t zoneId, const uint8_t *mac, uint8_t ep, uint16_t status) {
    // Null is normal here, because a 24-hour zone can alarm while nothing is armed; the report
    // then carries ModeId 0 and an empty name.
    SecurityModeNode armed = ArmedMode();
    SecurityDevice dev;
    const bool known = security_FindDevice(mac, ep, &dev);
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4022, &data);
    AddNumber(data, "ModeId", armed ? armed->ModeId : 0);
    cJSON_AddStringToObject(data, "ModeName", ModeNameOf(armed).c_str());
    AddNumber(data, "ZoneId", zoneId);
    AddNumber(data, "ForceToWithdraw", zoneId == kSilentZone ? 1 : 0);
    cJSON_AddStringToObject(data, "MacAddr", bus_MacText(mac).c_str());
    AddNumber(data, "Epoint", ep);
    cJSON_AddStringToObject(data, "DeviceName", known ? dev.record.deviceName : "");
    AddNumber(data, "ZoneStatus", status);
    turn.publish(0, reply.get(), "Security_ModeTriggerReport", true);
    // PushTarget is attached after the publish call and before the push text is made. Duress
    // attaches it before both, so the two functions are not interchangeable.
    if (zoneId == kSilentZone)
        cJSON_AddItemToObject(data, "PushTarget", PushTargets(SecurityListGetRecordById(kDuressPushZone)));
    Push(turn, 4022, security_Text(data));
}

void PerimeterAlarmReport(SecurityTurn &turn, const SecurityModeRecord_t &mode) {
    // The zone is looked up afresh from the mode's TriggerZone, since the delay record carries no
    // zone. If the zone has been deleted meanwhile, the id is still reported, with an empty name.
    SecurityNode zone = SecurityListGetRecordById(mode.TriggerZone);
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4022, &data);
    AddNumber(data, "ModeId", mode.ModeId);
    cJSON_AddStringToObject(data, "ModeName", mode.ModeName);
    AddNumber(data, "ZoneId", mode.TriggerZone);
    cJSON_AddStringToObject(data, "ZoneName", zone ? zone->name : "");
    turn.publish(0, reply.get(), "Security_ModeTriggerReport", true);
}

// enOrWithdraw is 0 after an arming and 1 after a disarming. Only the logic-action path sends this
// report.
void LogicWayReport(SecurityTurn &turn, int enOrWithdraw, uint16_t modeId) {
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4028, &data);
    AddNumber(data, "EnOrWithdraw", enOrWithdraw);
    AddNumber(data, "ModeId", modeId);
    AddNumber(data, "OperationWay", 0);
    turn.publish(0, reply.get(), "Security/EnOrWithdrawSucceedReport", true);
}

// Here "what" is 0 for an arming, 1 for a disarming and 2 for duress, the last with mode id 0.
// Both values are copied because the call is made later, from the turn's queue.
void LogicEvent(SecurityTurn &turn, uint16_t modeId, unsigned char what) {
    turn.later([modeId, what] { OnlogicDefendingOrWithdrawModeIsLogicCondition(modeId, what); });
}

// ---- state changes ----

void ClearModeBypass(SecurityModeRecord_t &mode) {
    for (SecurityModeZoneMembersRecord_t &z : mode.ZoneListHead) z.ByPassType = 0;
}

// Disarmed without answers or actions. Every path that ends an arming resets the arming's run state, so
// nothing of it (bypasses, running entry delays) carries into the next arming.
void DisarmQuietly(SecurityModeRecord_t &mode) {
    // The record's fields are reset before StoreMode so that the stored copy holds neither
    // bypasses nor a Setting. sArming is not counted up here: a delay still pending passes the
    // number check in OnDelay until the next arming, and is stopped by the tests of Setting and
    // g_SecurityMode in the callbacks that can alarm.
    ClearModeBypass(mode);
    mode.Setting = 0;
    mode.IsDelay = 0;
    g_SecurityMode.store(0);
    StoreMode(mode);
    Security_ModeWithdrawModeUpdateZoneInputDeviceBypassStatus();
}

// A new arming of the mode: the delays of earlier armings no longer count.
void BeginArming(SecurityModeRecord_t &mode, uint8_t setting) {
    // Comes before any delay of the new arming is started, as StartDelay records take the number
    // from here. The function does not store the mode; callers set the delay flags first and then
    // call StoreMode. It leaves the zone bypasses alone, because a client's bypass list has
    // already been applied by this point.
    ++sArming;
    mode.IsOnDelay = 0;
    mode.IsOnGoOutDelay = 0;
    mode.IsDelay = 0;
    mode.TriggerZone = 0;
    mode.Setting = setting;
    g_SecurityMode.store(mode.ModeId);
}

// The sensor is held as a copy, so the answer stays usable after the search loop has ended.
struct OpenSensor {
    SecurityNode zone;
    SecurityMembersRecord_t sensor;
};
// The first open sensor the mode watches: non-bypassed zones that exist (with onlyDelayedPerimeter, only zones
// of type 7; otherwise not type 7 when the mode allows delays), sensors that are not momentary and whose last
// status meets their trigger bits.
std::optional<OpenSensor> FindOpenSensor(const SecurityModeRecord_t &mode, bool onlyDelayedPerimeter) {
    for (const SecurityModeZoneMembersRecord_t &mz : mode.ZoneListHead) {
        // Either bypass type, 1 or 2, takes the whole zone out of the search.
        if (mz.ByPassType != 0) continue;
        SecurityNode zone = SecurityListGetRecordById(mz.ZoneId);
        if (!zone) continue;
        const bool delayed = zone->ZoneType == kZonePerimeterDelayed;
        // With IsAllowDelay 1 the two searches split the zones: the normal one skips type 7 and
        // the later perimeter check looks at type 7 alone. With another IsAllowDelay value the
        // normal search covers type 7 too, so an open one refuses the arming at once.
        if (onlyDelayedPerimeter ? !delayed : (mode.IsAllowDelay == 1 && delayed)) continue;
        for (const SecurityMembersRecord_t &m : zone->Headmembers)
            if (m.MomentStatus == 0 && (m.ZoneStauts & m.TriggerZoneStatus) != 0) return OpenSensor{zone, m};
    }
    return std::nullopt;
}

// Runs the actions of the duress push zone and the silent zone if they exist, then sends the alarm
// report and the push regardless. alwaysReportZone2 sends the 4021 report even when the silent
// zone has its push messages disabled. Actions get a null device, since no sensor is involved.
void Duress(SecurityTurn &turn, bool alwaysReportZone2) {
    if (SecurityNode pushZone = SecurityListGetRecordById(kDuressPushZone))
        Security_OnZoneAction(pushZone.get(), nullptr, 0);
    if (SecurityNode silent = SecurityListGetRecordById(kSilentZone)) {
        if (alwaysReportZone2 || silent->IsDisablePushMessage != 1) ZoneTriggerReport(turn, kSilentZone, true, nullptr, 0, 0);
        Security_OnZoneAction(silent.get(), nullptr, 0);
    }
    // Both callers have already disarmed, so the report normally carries ModeId 0 and an empty
    // name.
    SecurityModeNode armed = ArmedMode();
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4022, &data);
    AddNumber(data, "ModeId", armed ? armed->ModeId : 0);
    cJSON_AddStringToObject(data, "ModeName", ModeNameOf(armed).c_str());
    AddNumber(data, "ZoneId", kSilentZone);
    AddNumber(data, "ForceToWithdraw", 1);
    cJSON_AddItemToObject(data, "PushTarget", PushTargets(SecurityListGetRecordById(kDuressPushZone)));
    turn.publish(0, reply.get(), "Security_ModeTriggerReport", true);
    Push(turn, 4022, security_Text(data));
    LogicEvent(turn, 0, 2);
}

// The alarm of a watched zone (trigger step 11, the entry alarm and the perimeter alarm share its end).
void EndArmingAfterAlarm(SecurityModeRecord_t &mode) {
    if (mode.Setting == 2) DisarmQuietly(mode);
}

// {"Data_ID":4012,"Data":{"Result":0,"ModeId":m,"ModeName":"...","Setting":s,"ModeIdBeUsing":"m"}}
JsonPtr ArmedPushText(const SecurityModeRecord_t &mode, cJSON **data) {
    JsonPtr whole = security_Reply(4012, data);
    AddNumber(*data, "Result", 0);
    AddNumber(*data, "ModeId", mode.ModeId);
    cJSON_AddStringToObject(*data, "ModeName", mode.ModeName);
    AddNumber(*data, "Setting", mode.Setting);
    cJSON_AddStringToObject(*data, "ModeIdBeUsing", std::to_string(mode.ModeId).c_str());
    return whole;
}

// ---- timer callbacks ----

void Security_ModeDefendingModeDelayEnableTimerCB(const DelayRecord &r) {
    SecurityModeNode mode = ModeOf(r.modeId);
    if (mode) mode->IsOnDelay = 0;
}

// From here on a trigger in an entry/exit zone starts an entry delay instead of being ignored.
void Security_ZoneEntryExitGoOutDelayTriggerTimerCB(const DelayRecord &r) {
    SecurityModeNode mode = ModeOf(r.modeId);
    if (mode) mode->IsOnGoOutDelay = 0;
}

void Security_ZoneEntryExitDelayTriggerTimerCB(SecurityTurn &turn, const DelayRecord &r) {
    SecurityModeNode mode = ModeOf(r.modeId);
    // All four tests matter, since the arming may have ended while the delay ran without a new one
    // beginning: DisarmQuietly sets Setting, IsDelay and g_SecurityMode to 0, and the mode record
    // may be gone.
    if (!mode || mode->Setting == 0 || g_SecurityMode.load() != mode->ModeId || mode->IsDelay == 0) return;
    // The alarm report names the zone that triggered, but the push setting and the actions are
    // those of zone id 3. Without that zone neither happens, yet the arming is still ended when
    // its Setting is 2.
    if (SecurityNode zone = SecurityListGetRecordById(kEntryExitZone)) {
        if (zone->IsDisablePushMessage == 0) AlarmReport(turn, r.zoneId, r.mac, r.endpoint, r.zoneStatus);
        uint8_t mac[8];
        std::memcpy(mac, r.mac, 8);
        Security_OnZoneAction(zone.get(), mac, r.endpoint);
    }
    EndArmingAfterAlarm(*mode);
    // Counts this delay as finished. With two entry delays pending, IsDelay goes from 2 to 1.
    // After a disarming just above it is already 0, and the test keeps it from being counted below
    // that.
    if (mode->IsDelay > 0) --mode->IsDelay;
}

// Second chance for delayed perimeter zones: they may be open at arming but must be closed when
// this delay ends. If one is still open it is reported and a further delay of the same setting
// starts. With g_SecurityDelayTime at 30, the check comes 30 seconds after arming and the alarm
// about 60 seconds after it.
void Security_ZonePerimeterDelayTrigger(SecurityTurn &turn, const DelayRecord &r) {
    SecurityModeNode mode = ModeOf(r.modeId);
    if (!mode || mode->Setting == 0 || g_SecurityMode.load() != mode->ModeId) return;
    std::optional<OpenSensor> open = FindOpenSensor(*mode, true);
    if (!open) return;
    mode->TriggerZone = open->zone->id;
    PerimeterTriggerReport(turn, *open->zone);
    StartModeDelay(turn, Delay::PerimeterAlarm, *mode, g_SecurityDelayTime.load());
    // The pending perimeter alarm counts like an entry delay, so interior zones are held back
    // meanwhile, and the alarm callback gives up if it finds the count at 0.
    ++mode->IsDelay;
    Security_OnModeAction(mode.get(), 5);
}

// The sensors are not looked at again: once the perimeter check has found one open, closing it
// does not stop this alarm. Only the end of the arming does.
void Security_ZonePerimeterDelayTriggerTimerCB(SecurityTurn &turn, const DelayRecord &r) {
    SecurityModeNode mode = ModeOf(r.modeId);
    if (!mode || mode->Setting == 0 || g_SecurityMode.load() != mode->ModeId || mode->IsDelay == 0) return;
    PerimeterAlarmReport(turn, *mode);
    SecurityRecord_t entryZone;  // the shared actions are asked for as zone 3's, with no device
    entryZone.id = kEntryExitZone;
    Security_OnZoneActionPerimeterDelayTrigger(&entryZone);
    EndArmingAfterAlarm(*mode);
    if (mode->IsDelay > 0) --mode->IsDelay;
}

void OnDelay(CTimerHandle, void *data) {
    const uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    // Taken before sDelays and sArming are touched, as the alarm lock guards both.
    SecurityTurn turn;
    auto it = sDelays.find(key);
    if (it == sDelays.end()) return;
    // Copied because erasing invalidates the iterator, and the callbacks below still need the
    // record.
    const DelayRecord r = it->second;
    sDelays.erase(it);  // released in every case
    // Example: a delay started under arming 7 fires after the mode was disarmed and armed again as
    // 8. 7 differs from 8, so it does nothing, even though the same mode may be armed.
    if (r.arming != sArming) return;
    switch (r.kind) {
    case Delay::Arming: Security_ModeDefendingModeDelayEnableTimerCB(r); break;
    case Delay::Exit: Security_ZoneEntryExitGoOutDelayTriggerTimerCB(r); break;
    case Delay::Entry: Security_ZoneEntryExitDelayTriggerTimerCB(turn, r); break;
    case Delay::PerimeterCheck: Security_ZonePerimeterDelayTrigger(turn, r); break;
    case Delay::PerimeterAlarm: Security_ZonePerimeterDelayTriggerTimerCB(turn, r); break;
    }
}

// ---- replies of 4012 and 4013 ----

// The reply on its topic to all, then the same text to data collection, and (alsoAll) once more to all.
void AnswerAndCollect(SecurityTurn &turn, int clientfd, const cJSON *reply, const char *topic, bool alsoAll) {
    const std::string text = security_Text(reply);
    turn.publishText(clientfd, text, topic, true);
    turn.dataCollect(text, topic);
    if (alsoAll) turn.publishText(clientfd, text, topic, true);
}

// {"Data_ID":4012,"Data":{"Result":r,"ModeId":m}} to data collection and to all.
void ArmShortForm(SecurityTurn &turn, int clientfd, int result, uint16_t modeId) {
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4012, &data);
    AddNumber(data, "Result", result);
    AddNumber(data, "ModeId", modeId);
    const std::string text = security_Text(reply.get());
    turn.dataCollect(text, "Security/EnableMode_Respon");
    turn.publishText(clientfd, text, "Security/EnableMode_Respon", true);
}

// For refusals with nothing to undo. It is used only before bypasses are applied; a refusal for an
// open sensor goes through OpenSensorRefusal, which removes them again.
void ArmRefused(SecurityTurn &turn, int clientfd, int result, int modeId) {
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4012, &data);
    AddNumber(data, "Result", result);
    AddNumber(data, "ModeId", modeId);
    AnswerAndCollect(turn, clientfd, reply.get(), "Security/EnableMode_Respon", false);
}

// Writes into the live mode record. An entry counts only if the mode contains the zone, the zone
// exists, and the zone permits that kind: type 1 needs Bypass, type 2 needs ElasticBypass. Other
// entries are skipped without an answer, and a missing list changes nothing.
void ApplyBypassList(SecurityModeRecord_t &mode, const cJSON *list) {
    const cJSON *el = nullptr;
    cJSON_ArrayForEach(el, list) {
        int zoneId = 0, type = 0;
        if (!bus_GetNumber(el, "ZoneId", &zoneId) || !bus_GetNumber(el, "BypassType", &type)) continue;
        SecurityModeZoneMembersRecord_t *mz = SecurityModeListGetZoneMember(&mode, static_cast<uint16_t>(zoneId));
        SecurityNode zone = SecurityListGetRecordById(static_cast<uint16_t>(zoneId));
        if (mz == nullptr || !zone) continue;
        if (type == 1 && zone->Bypass == 1) mz->ByPassType = 1;
        else if (type == 2 && zone->ElasticBypass == 1) mz->ByPassType = 2;
    }
}

void OpenSensorRefusal(SecurityTurn &turn, int clientfd, SecurityModeRecord_t &mode, const OpenSensor &open) {
    SecurityDevice dev;
    const bool known = security_FindDevice(open.sensor.MacAddr, open.sensor.endpoint, &dev);
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4012, &data);
    AddNumber(data, "Result", 3);
    AddNumber(data, "ModeId", mode.ModeId);
    cJSON_AddStringToObject(data, "IASMac", bus_MacText(open.sensor.MacAddr).c_str());
    AddNumber(data, "IASEpoint", open.sensor.endpoint);
    cJSON_AddStringToObject(data, "IASName", known ? dev.record.deviceName : "");
    AddNumber(data, "IASStatus", open.sensor.ZoneStauts);
    AddNumber(data, "ZoneId", open.zone->id);
    cJSON_AddStringToObject(data, "ZoneName", open.zone->name);
    turn.publish(clientfd, reply.get(), "Security/EnableMode_Respon", false);
    Push(turn, 4012, security_Text(data));
    ArmShortForm(turn, clientfd, 3, mode.ModeId);
    // The mode does not become armed, so the bypasses this request has just set must go; otherwise
    // a later arming would start with zones left unwatched.
    ClearModeBypass(mode);
    Security_OnModeAction(&mode, 2);
}

// The pushes of a successful arming, by the cloud kind: 0 the whole text as the push's payload; 1 the whole text
// to all by itself and its "Data" as the push's payload; any other kind no push.
void ArmedPush(SecurityTurn &turn, const SecurityModeRecord_t &mode) {
    // data lies inside whole, so whole must live until the last push text has been made.
    cJSON *data = nullptr;
    JsonPtr whole = ArmedPushText(mode, &data);
    const uint8_t kind = qzkConnectMqttServerHttpsLogin_datVersion.load();
    if (kind == 0) {
        Push(turn, 4012, security_Text(whole.get()));
    } else if (kind == 1) {
        turn.publish(0, whole.get(), "Security/PushInfo", true);
        Push(turn, 4012, security_Text(data));
    }
}

// The armed check of a user password (slots 1 to 4 arm, 1 to 5 disarm), with the wrong-try count.
const SecurityUserInfo_t *UserPassword(int clientfd, const std::string &password, uint8_t lastUserId) {
    // While locked, the password is neither compared nor counted as a try.
    if (security_SecretLocked(clientfd, SecuritySecret::User)) return nullptr;
    const SecurityUserInfo_t *slot = Security_UserPasswordCheckIfExist(password.c_str());
    // A correct password in a slot that is too high counts as a wrong one, also for the try count:
    // slot 5 used for arming gives null and a failed try.
    if (slot != nullptr && slot->UserId > lastUserId) slot = nullptr;
    security_SecretTried(clientfd, SecuritySecret::User, slot != nullptr);
    return slot;
}
}  // namespace

// ---- shared with the zone commands ----

void Security_ModeWithdrawModeUpdateZoneInputDeviceBypassStatus() {
    // Takes a turn although callers such as DisarmQuietly already run inside one, so this code
    // relies on turns being able to nest.
    SecurityTurn turn;
    for (SecurityNode z = g_p_SecurityListHead; z; z = z->next) {
        if (Is24Hours(z->ZoneType)) continue;
        bool changed = false;
        // The changes are made on a copy with its list link cut, and security_CommitZone puts them
        // in place. Zones without a bypassed sensor are not written at all.
        SecurityRecord_t next = *z;
        next.next = nullptr;
        for (SecurityMembersRecord_t &m : next.Headmembers) {
            if (m.IsByPass != 1) continue;
            m.IsByPass = 0;
            changed = true;
        }
        if (changed) security_CommitZone(*z, std::move(next));
    }
}

uint16_t security_ArmedModeRepaired() {
    SecurityTurn turn;
    const uint16_t id = g_SecurityMode.load();
    // Returned unchanged when nothing is armed or the mode exists, so calling this repeatedly does
    // no harm.
    if (id == 0 || ModeOf(id)) return id;
    g_SecurityMode.store(0);
    Security_ModeWithdrawModeUpdateZoneInputDeviceBypassStatus();
    return 0;
}

void security_ResetEngineForTest() {
    SecurityTurn turn;
    sDelays.clear();
    // Counting up as well means that no delay record made before the reset can match the current
    // arming.
    ++sArming;
}

// ---- requests ----

void Security_ModeGetModeInUsing(int clientfd) {
    SecurityTurn turn;
    SecurityModeNode armed = ModeOf(security_ArmedModeRepaired());
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4011, &data);
    security_AddModeInUse(data, armed.get());
    turn.publish(clientfd, reply.get(), "Security/GetModeUsing_Respon", true);
}

// The refusals are tested in a fixed order: already armed (4), password (2), unknown mode (1),
// setting not allowed (5), open sensor (3). The first that applies is answered. An armed system
// therefore answers 4 without using up a password try, and the record is not changed until the
// password, mode and setting have passed.
void Security_ModeDefendingMode(int clientfd, cJSON *Data) {
    int modeId = 0;
    if (!bus_GetNumber(Data, "ModeId", &modeId)) return;
    SecurityTurn turn;
    if (const uint16_t using_ = g_SecurityMode.load(); using_ != 0) {
        cJSON *data = nullptr;
        JsonPtr reply = security_Reply(4012, &data);
        AddNumber(data, "Result", 4);
        AddNumber(data, "ModeId", modeId);
        AddNumber(data, "ModeIdBeUsing", using_);
        cJSON_AddStringToObject(data, "ModeNameBeUsing", ModeNameOf(ModeOf(using_)).c_str());
        turn.publish(clientfd, reply.get(), "Security/EnableMode_Respon", true);
        ArmShortForm(turn, clientfd, 4, static_cast<uint16_t>(modeId));
        return;
    }
    std::string password;
    if (!security_GetText(Data, "UserPassword", kSecurityPasswordMax + 1, &password)) return;
    if (UserPassword(clientfd, password, kLastArmingUserId) == nullptr) {
        ArmRefused(turn, clientfd, 2, modeId);
        return;
    }
    SecurityModeNode mode = ModeOf(static_cast<uint16_t>(modeId));
    if (!mode) {
        ArmRefused(turn, clientfd, 1, modeId);
        return;
    }
    int setting = 0, delayStart = 0, check = 0;
    // A missing setting or one outside 1 to 3 ends the request without a reply.
    if (!bus_GetNumber(Data, "Setting", &setting) || setting < 1 || setting > 3) return;
    if ((setting == 2 || setting == 3) && mode->IsAllowDisable == 0) {
        ArmRefused(turn, clientfd, 5, modeId);
        return;
    }
    bus_GetNumber(Data, "IsDelayStart", &delayStart);
    bus_GetNumber(Data, "CheckIASStatus", &check);
    // Must come before the sensor search, which skips bypassed zones. That is what lets a user arm
    // with an open window whose zone is on the list.
    ApplyBypassList(*mode, cJSON_GetObjectItem(Data, "BypassZoneList"));
    // Any check value but 0 checks: arming must never leave a mode half armed.
    if (check != 0) {
        if (std::optional<OpenSensor> open = FindOpenSensor(*mode, false)) {
            OpenSensorRefusal(turn, clientfd, *mode, *open);
            return;
        }
    }
    // The last refusal is behind us. From here on the request always ends in an armed mode.
    BeginArming(*mode, static_cast<uint8_t>(setting));
    if (delayStart == 1) {
        mode->IsOnDelay = 1;
        StartModeDelay(turn, Delay::Arming, *mode, g_SecurityDelayTime.load());
    }
    // The same IsAllowDelay test made FindOpenSensor skip type 7 above, so this delay catches up
    // on the zones that were left out.
    if (check != 0 && mode->IsAllowDelay == 1)
        StartModeDelay(turn, Delay::PerimeterCheck, *mode, g_SecurityDelayTime.load());
    // Set on every arming by a client. An arming by a logic action leaves it 0, so there an
    // entry/exit trigger starts its entry delay without a grace period for leaving.
    mode->IsOnGoOutDelay = 1;
    StartModeDelay(turn, Delay::Exit, *mode, g_SecurityGoOutDelayTime.load());
    // Stored only now, so that the saved record includes the setting, the bypasses and the delay
    // flags.
    StoreMode(*mode);

    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4012, &data);
    AddNumber(data, "Result", 0);
    AddNumber(data, "ModeId", mode->ModeId);
    cJSON_AddStringToObject(data, "ModeName", mode->ModeName);
    AddNumber(data, "Setting", mode->Setting);
    cJSON_AddItemToObject(data, "BypassZoneList", security_BypassZones(*mode));
    turn.publish(clientfd, reply.get(), "Security/EnableMode_Respon", true);
    // Mode action numbers as used in this engine: 1 armed, 2 arming refused, 3 disarmed, 4
    // disarming refused, 5 delayed perimeter zone found open.
    Security_OnModeAction(mode.get(), 1);
    LogicEvent(turn, mode->ModeId, 0);
    ArmedPush(turn, *mode);
    ArmShortForm(turn, clientfd, 0, mode->ModeId);
}

void Security_ModeWithdrawMode(int clientfd, cJSON *Data) {
    std::string password;
    if (!security_GetText(Data, "UserPassword", kSecurityPasswordMax + 1, &password)) return;
    SecurityTurn turn;
    auto answerResult = [&](int result) {
        cJSON *data = nullptr;
        JsonPtr reply = security_Reply(4013, &data);
        AddNumber(data, "Result", result);
        AnswerAndCollect(turn, clientfd, reply.get(), "Security/WithdrawMode_Respon", true);
    };
    // Answered before the password is looked at, so a request while disarmed costs no try.
    if (g_SecurityMode.load() == 0) {
        answerResult(1);
        return;
    }
    const SecurityUserInfo_t *slot = UserPassword(clientfd, password, kDuressUserId);
    if (slot == nullptr) {
        answerResult(2);
        // A wrong password leaves the mode armed, but its action 4 still runs.
        if (SecurityModeNode armed = ArmedMode()) Security_OnModeAction(armed.get(), 4);
        return;
    }
    const int passwordType = slot->UserId == kDuressUserId ? 1 : 0;
    SecurityModeNode mode = ArmedMode();
    // The armed id names no mode. The state is repaired to disarmed and the request ends without a
    // reply.
    if (!mode) {
        security_ArmedModeRepaired();
        return;
    }
    // The state changes first, the answers follow. The mode node is still held, so its id and name
    // can be read below.
    DisarmQuietly(*mode);
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4013, &data);
    AddNumber(data, "Result", 0);
    AddNumber(data, "ModeId", mode->ModeId);
    cJSON_AddStringToObject(data, "ModeName", mode->ModeName);
    AddNumber(data, "PasswordType", passwordType);
    turn.publish(clientfd, reply.get(), "Security/WithdrawMode_Respon", true);
    Push(turn, 4013, security_Text(data));
    cJSON *shortData = nullptr;
    JsonPtr shortForm = security_Reply(4013, &shortData);
    AddNumber(shortData, "Result", 0);
    AddNumber(shortData, "ModeId", mode->ModeId);
    AddNumber(shortData, "PasswordType", passwordType);
    const std::string shortText = security_Text(shortForm.get());
    turn.dataCollect(shortText, "Security/WithdrawMode_Respon");
    turn.publishText(clientfd, shortText, "Security/WithdrawMode_Respon", true);
    Security_OnModeAction(mode.get(), 3);
    LogicEvent(turn, mode->ModeId, 1);
    // Comes last, after the ordinary disarming has been carried out and answered.
    if (passwordType == 1) Duress(turn, false);
}

void Security_ModeDefendingOrWithdrawModeIsLogicAction(ActionsList *p_ActionDev) {
    if (p_ActionDev == nullptr) return;
    const uint16_t modeId = p_ActionDev->GSId;
    const uint8_t setting = p_ActionDev->SecuritySetting;
    if (modeId == kMode24Hours || setting > 3) return;
    // Bounded by the array's size, so a password that fills the whole field needs no terminating
    // zero.
    const std::string code(p_ActionDev->Password, strnlen(p_ActionDev->Password, sizeof p_ActionDev->Password));
    SecurityTurn turn;
    if (setting == 0) {
        const uint16_t armedId = g_SecurityMode.load();
        // Example with mode 4 armed: GSId 0 or 4 disarms it, GSId 3 does nothing.
        if (armedId == 0 || (modeId != 0 && modeId != armedId)) return;
        SecurityModeNode mode = ArmedMode();
        if (!mode) {
            security_ArmedModeRepaired();
            return;
        }
        if (mode->IsAllowWithdraw == 0) {
            Security_OnModeAction(mode.get(), 4);
            return;
        }
        DisarmQuietly(*mode);
        Security_OnModeAction(mode.get(), 3);
        LogicWayReport(turn, 1, mode->ModeId);
        LogicEvent(turn, mode->ModeId, 1);
        cJSON *data = nullptr;
        JsonPtr whole = security_Reply(4013, &data);
        AddNumber(data, "Result", 0);
        AddNumber(data, "ModeId", mode->ModeId);
        cJSON_AddStringToObject(data, "ModeName", mode->ModeName);
        AddNumber(data, "PasswordType", 0);
        Push(turn, 4013, security_Text(data), true);
        // The code does not decide whether the mode is disarmed; that has already happened. It
        // only adds the duress handling when a duress code is set and equals the action's
        // password.
        if (const std::optional<std::string> duress = logic_DuressCode(); duress && *duress == code) Duress(turn, true);
        return;
    }
    // Arming the mode that is already armed changes nothing, so its delays are not restarted and
    // its bypasses stay.
    if (modeId == g_SecurityMode.load()) return;
    // Only one mode can be armed. The one being replaced runs its disarm action, but no 4028
    // report, logic event or push is sent for it.
    if (SecurityModeNode before = ArmedMode()) {
        DisarmQuietly(*before);
        Security_OnModeAction(before.get(), 3);
    } else if (g_SecurityMode.load() != 0) {
        security_ArmedModeRepaired();
    }
    SecurityModeNode mode = ModeOf(modeId);
    if (!mode) return;
    const bool open = p_ActionDev->CheckIASStatus != 0 && FindOpenSensor(*mode, false).has_value();
    if (open || ((setting == 2 || setting == 3) && mode->IsAllowDisable == 0)) {
        Security_OnModeAction(mode.get(), 2);
        return;
    }
    BeginArming(*mode, setting);
    if (p_ActionDev->SecurityDelayStart == 1) {
        mode->IsOnDelay = 1;
        StartModeDelay(turn, Delay::Arming, *mode, g_SecurityDelayTime.load());
    }
    StoreMode(*mode);
    Security_OnModeAction(mode.get(), 1);
    LogicWayReport(turn, 0, mode->ModeId);
    LogicEvent(turn, mode->ModeId, 0);
    cJSON *data = nullptr;
    JsonPtr whole = ArmedPushText(*mode, &data);
    Push(turn, 4012, security_Text(whole.get()), true);
}

// ---- zone status ----

int Security_ZoneStatusChangeNotificationHandle(unsigned char *MacAddr, unsigned char Epoint, unsigned short ZoneId,
                                                unsigned short ZoneStatus) {
    if (MacAddr == nullptr) return 0;
    SecurityTurn turn;
    SecurityNode zone = ZoneId == 0 ? nullptr : SecurityListGetRecordById(ZoneId);
    SecurityMembersRecord_t *sensor = zone ? SecurityListGetIASMember(zone.get(), MacAddr, Epoint) : nullptr;
    if (sensor == nullptr) return 0;
    // Recorded before any of the exits below, also for bypassed sensors and while disarmed,
    // because FindOpenSensor judges by this stored status at the next arming.
    sensor->ZoneStauts = ZoneStatus;
    // A bypassed sensor, or a status that clears the trigger bits, is no event.
    if (sensor->IsByPass == 1 || (ZoneStatus & sensor->TriggerZoneStatus) == 0) return 1;
    const bool pushes = zone->IsDisablePushMessage == 0;
    // Handled before the armed mode is looked up, so neither a disarmed system nor a running
    // arming delay holds these zones back.
    if (Is24Hours(zone->ZoneType)) {
        if (pushes) {
            ZoneTriggerReport(turn, zone->id, false, MacAddr, Epoint, ZoneStatus);
            AlarmReport(turn, zone->id, MacAddr, Epoint, ZoneStatus);
        }
        Security_OnZoneAction(zone.get(), MacAddr, Epoint);
        return 1;
    }
    SecurityModeNode mode = ArmedMode();
    // No event when nothing is armed, the arming delay still runs, or the mode does not contain
    // the zone. The result is still 1, as 0 would make the caller clear the node's zone.
    if (!mode || mode->IsOnDelay != 0 || SecurityModeListGetZoneMember(mode.get(), zone->id) == nullptr) return 1;
    mode->TriggerZone = zone->id;
    if (pushes) ZoneTriggerReport(turn, zone->id, false, MacAddr, Epoint, ZoneStatus);
    if (mode->Setting == 3) {
        // Example: armed with 3, the first trigger sends at most the 4021 report and turns the
        // setting into 1; the second is treated as in any mode armed with 1. Storing it keeps the
        // noted trigger in the saved record.
        mode->Setting = 1;  // the first trigger of this setting is only noted
        StoreMode(*mode);
        return 1;
    }
    if (zone->ZoneType == kZoneEntryExit) {
        // While the exit delay runs, people may still leave through this zone.
        if (mode->IsOnGoOutDelay == 1) return 1;
        DelayRecord r{Delay::Entry, sArming, mode->ModeId, zone->id};
        std::memcpy(r.mac, MacAddr, 8);
        r.endpoint = Epoint;
        r.zoneStatus = ZoneStatus;
        StartDelay(turn, r, g_SecurityDelayTime.load());
        // A count, not a flag: each trigger starts a delay of its own, so two triggers give 2, and
        // every callback takes one off.
        ++mode->IsDelay;
        return 1;
    }
    // While an entry or perimeter alarm delay is pending, someone walking on from the entrance to
    // disarm does not set off the interior zones. With no delay pending, an interior trigger
    // alarms at once.
    if (zone->ZoneType == kZoneInterior && mode->IsDelay != 0) return 1;
    // Reached by zones that allow no delay, including type 7 once a sensor triggers during the
    // arming; its delay applies only to sensors already open when the mode was armed.
    if (pushes) AlarmReport(turn, zone->id, MacAddr, Epoint, ZoneStatus);
    Security_OnZoneAction(zone.get(), MacAddr, Epoint);
    EndArmingAfterAlarm(*mode);
    return 1;
}
