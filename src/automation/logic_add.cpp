/*
 * Turns the JSON of one logic rule into a LogicRecord_t and puts it in service. Logic_AddLogic
 * fills the record's own fields, then ReadMembers hands the elements of the condition, action and
 * account arrays to readers; a dropped condition or action does not stop the rest. What kept
 * members ask of devices, security modes and the weather service waits in Consequences until the
 * record is known to fit its line. Links to other logics are followed through the logic list with
 * a LogicIdSet that starts with the rule's own id.
 */
#include "automation/logic_add.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "automation/logic_check.h"
#include "automation/logic_codes.h"
#include "automation/logic_devices.h"
#include "automation/logic_json.h"
#include "automation/logic_keys.h"
#include "automation/logic_state.h"
#include "automation/sun_lunar.h"
#include "automation/time_logic.h"
#include "bus/json_fields.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "store/list_guard.h"
#include "store/logic_list.h"
#include "store/security_mode_table.h"

namespace {
constexpr char kLogTag[] = "Zlogic";

// What a logic read from its request does beyond itself once it is kept.
struct Consequences {
    std::vector<LogicDevice> linkedDevices;  // endpoints of kept device and pass-through actions
    bool disarmAction = false;               // a kept disarm: modes 1 and 2 become disarmable
    int weatherConditions = 0;               // each asks the cloud's weather service for the logic
};

void ReadTimeAttribute(const cJSON *t, LogicRecord_t &l) {
    // Without the object the time fields keep the record's initial values, and no current year is
    // filled in.
    if (t == nullptr) return;
    l.Calendar = static_cast<uint8_t>(bus_NumberOr(t, "Calendar", 0));
    l.Repeat = static_cast<uint8_t>(bus_NumberOr(t, "Repeat", 0));
    l.WeekDay = static_cast<uint8_t>(bus_NumberOr(t, "WeekDay", 0));
    l.MonthDate = bus_NumberOr(t, "MonthDate", 0);
    l.SelectMonth = static_cast<uint16_t>(bus_NumberOr(t, "SelectMonth", 0));
    if (const cJSON *days = bus_Array(t, "SelectMonDate")) {
        // Element i goes to slot i. One that is not a number leaves its slot unchanged but still
        // uses it up, so 3, "x", 7 fills slots 0 and 2. Elements past the twelfth are ignored.
        int i = 0;
        for (const cJSON *d = days->child; d != nullptr && i < 12; d = d->next, ++i)
            if (cJSON_IsNumber(d)) l.SelectMonthDate[i] = d->valueint;
    }
    if (l.Repeat == 1) {
        // A year is stored only for Repeat 1. SetYear left out or 0 means the current year, which
        // is the lunar one when Calendar is 1.
        int year = bus_NumberOr(t, "SetYear", 0);
        l.SetYears = static_cast<uint16_t>(year != 0 ? year : logic_CurrentYear(l.Calendar == 1));
    }
}

// One element of "Conditions"; none when it is skipped.
std::optional<ConditionsList> ReadCondition(const cJSON *o, uint16_t logicId) {
    // Type decides which keys are required. A missing required key drops this element alone, while
    // keys read with a fallback never do. ConditionId is not set here, because ReadMembers picks
    // it from the logic being built.
    auto type = bus_Number(o, "Type");
    if (!cJSON_IsObject(o) || !type) return std::nullopt;
    ConditionsList c;
    c.Type = static_cast<uint8_t>(*type);
    c.IsValid = static_cast<uint8_t>(bus_NumberOr(o, "IsValid", 1));
    switch (c.Type) {
    case kCondTimePoint:
        logic_ReadClockKeys(o, c);
        c.DateType = static_cast<uint8_t>(bus_NumberOr(o, "DateType", 0));
        logic_ReadPointKeys(o, c);
        return c;
    case kCondPeriod: {
        // The end of the period is required, but its start falls back to 0:00. StopHour 6 and
        // StopMin 30 without start keys are stored as 0:00 to 6:30.
        auto stopHour = bus_Number(o, "StopHour");
        auto stopMin = bus_Number(o, "StopMin");
        if (!stopHour || !stopMin) return std::nullopt;
        logic_ReadClockKeys(o, c);
        c.SetHour2 = static_cast<uint8_t>(*stopHour);
        c.SetMin2 = static_cast<uint8_t>(*stopMin);
        return c;
    }
    case kCondAttribute:
        // A missing key and an unknown device are told apart by the reader, but both drop the
        // condition here.
        if (logic_ReadDeviceKeys(o, c) != LogicDeviceKeys::Read) return std::nullopt;
        return c;
    case kCondCounter: {
        auto number = bus_Number(o, "Number");
        auto time = bus_Number(o, "Time");
        // The tests run from left to right, so the device is looked up only when both numbers are
        // given. Time is then kept in DelayTime and Cycle in Repeat, fields that a time point also
        // uses for its own keys.
        if (!number || !time || logic_ReadDeviceKeys(o, c) != LogicDeviceKeys::Read) return std::nullopt;
        c.Number = *number;
        c.DelayTime = *time;
        c.Repeat = static_cast<uint8_t>(bus_NumberOr(o, "Cycle", 0));
        return c;
    }
    case kCondLogic: {
        auto other = bus_Number(o, "Condition_LogicId");
        if (!other) return std::nullopt;
        c.LogicId = static_cast<uint16_t>(*other);
        // The look-up must stay beside the chain check, which counts an unlisted id as the sound
        // end of a chain. A condition that names its own logic is refused too, since the check
        // starts with logicId already visited.
        if (!LogicListGetRecordById(c.LogicId) || !logic_ConditionLinkIsSound(logicId, c.LogicId)) return std::nullopt;
        return c;
    }
    case kCondCountdown: {
        auto time = bus_Number(o, "Time");
        if (!time) return std::nullopt;
        c.DelayTime = *time;
        return c;
    }
    case kCondAlarmMode: {
        auto mode = bus_Number(o, "EnOrWithdrawMode");
        auto id = bus_Number(o, "ModeId");
        if (!mode || !id) return std::nullopt;
        c.EnOrWithdrawMode = static_cast<uint8_t>(*mode);
        c.ModeId = static_cast<uint16_t>(*id);
        return c;
    }
    case kCondAtHome: {
        auto atHome = bus_Number(o, "AtHome");
        if (!atHome) return std::nullopt;
        c.AtHome = static_cast<uint8_t>(*atHome);
        logic_CopyText(c.WhoSiteUId, sizeof c.WhoSiteUId, bus_String(o, "WhoSiteUId"));
        return c;
    }
    case kCondWeather:
        logic_ReadWeatherKeys(o, c);
        return c;
    default:
        return c;  // only its validity
    }
}

bool IsMacText(const char *text) {
    // Exactly 16 digits make 8 bytes, so a shorter or longer text is refused before any
    // conversion.
    if (text == nullptr || std::strlen(text) != 16) return false;
    // The cast to unsigned char is needed because isxdigit is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (const char *p = text; *p; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

void ReadTasks(const cJSON *list, ActionsList &a) {
    if (list == nullptr) return;
    int count = cJSON_GetArraySize(list);
    // TaskNum counts array elements, not accepted tasks. With three elements of which the second
    // has no TaskType, TaskNum is 3 and slot 1 keeps its initial values, so a user of the list
    // must expect such a slot. Elements beyond kLogicTasksMax are neither counted nor read.
    a.TaskNum = static_cast<uint8_t>(count > kLogicTasksMax ? kLogicTasksMax : count);
    int i = 0;
    for (const cJSON *t = list->child; t != nullptr && i < kLogicTasksMax; t = t->next, ++i) {
        auto type = bus_Number(t, "TaskType");
        if (!cJSON_IsObject(t) || !type) continue;  // the slot stays empty
        a.Task[i].TaskType = static_cast<uint8_t>(*type);
        a.Task[i].Data1 = bus_NumberOr(t, "Data1", 0);
        a.Task[i].Data2 = bus_NumberOr(t, "Data2", 0);
    }
}

void LogQueryAction(const ActionsList &a) {
    // One buffer serves all the lines; snprintf cuts a text that is too long for it and still ends
    // it with a zero.
    char line[600];
    std::snprintf(line, sizeof line, "query:%s\n", a.query_device_status_string);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
    std::snprintf(line, sizeof line, "expect:%s\n", a.expect_device_status_string);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
    std::snprintf(line, sizeof line, "push:%s\n", a.push_string);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
    // The MAC is printed from its last stored byte down to its first.
    const uint8_t *m = a.MacAddr;
    std::snprintf(line, sizeof line, "mac:%02x%02x%02x%02x%02x%02x%02x%02x\n", m[7], m[6], m[5], m[4], m[3], m[2], m[1],
                  m[0]);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
    std::snprintf(line, sizeof line, "ep:%d\n", a.Epoint);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
}

// One element of "Actions"; none when it is dropped. A kept device or pass-through action names its endpoint.
std::optional<ActionsList> ReadAction(const cJSON *o, uint16_t logicId, std::optional<LogicDevice> *device) {
    if (!cJSON_IsObject(o)) return std::nullopt;
    ActionsList a;
    a.type = static_cast<uint8_t>(bus_NumberOr(o, "LinkType", 0));
    a.Epoint = static_cast<uint8_t>(bus_NumberOr(o, "Epoint", 0));
    // DeviceAddr has two forms under one key: a MAC text for device, pass-through and query
    // actions, and a number for scene and logic actions. Both are read up front, and each kind
    // tests the form it needs.
    const char *macText = bus_String(o, "DeviceAddr");
    auto number = bus_Number(o, "DeviceAddr");
    switch (a.type) {
    case kActDevice:
    case kActPassData: {
        const char *pass = bus_String(o, "PassData");
        // PassData is required only for the pass-through kind, so pass may be null for a device
        // action and must not be used in that branch.
        if (!macText || (a.type == kActPassData && !pass)) return std::nullopt;
        *device = logic_FindDeviceByText(macText, a.Epoint);
        if (!*device) {
            if (a.type == kActPassData) MYPRINTF("Actions ZbDev not found\n");
            return std::nullopt;
        }
        // The MAC is taken from the device that was found, not converted from the request's text,
        // so the action and the later back-link name the same endpoint.
        std::memcpy(a.MacAddr, (*device)->mac, 8);
        if (a.type == kActDevice) {
            a.Time = static_cast<uint16_t>(bus_NumberOr(o, "Time", 0));
            ReadTasks(bus_Array(o, "TaskList"), a);
        } else {
            logic_CopyText(a.PassDataString, sizeof a.PassDataString, pass);
            // The text is first cut to the size of PassDataString, and the bytes are converted
            // from that kept copy. The limit given to string2hex is one below kLogicPassDataMax.
            a.PassDataLen = static_cast<uint8_t>(string2hex(a.PassDataString, a.PassData, kLogicPassDataMax - 1));
        }
        return a;
    }
    case kActScene:
        if (!number) return std::nullopt;
        a.GSId = static_cast<uint16_t>(*number);
        return a;
    case kActLogic:
        if (!number) return std::nullopt;
        a.GSId = static_cast<uint16_t>(*number);
        // As with conditions, the target must be listed and must not lead back to this logic, here
        // along run-logic actions. If logic 5 runs 7 and 7 already runs 5, the new action in 5 is
        // dropped.
        if (!LogicListGetRecordById(a.GSId) || !logic_ActionLinkIsSound(logicId, a.GSId)) return std::nullopt;
        return a;
    case kActEnableLogic: {
        auto enable = bus_Number(o, "EnableLogic");
        // This kind only switches another logic, so its target is not followed for loops as a
        // run-logic target is.
        if (!number || !enable) return std::nullopt;
        a.GSId = static_cast<uint16_t>(*number);
        a.EnLogic_Condition = static_cast<uint8_t>(*enable);
        return a;
    }
    case kActEnableCondition: {
        auto condition = bus_Number(o, "ConditionId");
        auto enable = bus_Number(o, "EnableCondition");
        if (!number || !condition || !enable) return std::nullopt;
        a.GSId = static_cast<uint16_t>(*number);
        a.ConditionId = static_cast<uint16_t>(*condition);
        a.EnLogic_Condition = static_cast<uint8_t>(*enable);
        return a;
    }
    case kActArm: {
        auto setting = bus_Number(o, "SecuritySetting");
        auto mode = bus_Number(o, "SecurityModeId");
        const char *code = bus_String(o, "Password");
        if (!setting || !mode || !code) return std::nullopt;
        // Without configured codes no arm or disarm action can be accepted. This test comes before
        // the comparison so that the log tells a missing setting from a wrong code, which is
        // dropped without a line.
        if (!logic_ActionCodesSet()) {
            MYPRINTF("arm/disarm action dropped: MESHHUBD_LOGIC_CODES is not set\n");
            return std::nullopt;
        }
        if (!logic_IsActionCode(code)) return std::nullopt;
        a.SecuritySetting = static_cast<uint8_t>(*setting);
        a.GSId = static_cast<uint16_t>(*mode);
        // These two options are not required and read 0 when left out, unlike the setting, the
        // mode and the code above.
        a.CheckIASStatus = static_cast<uint8_t>(bus_NumberOr(o, "CheckIASStatus", 0));
        a.SecurityDelayStart = static_cast<uint8_t>(bus_NumberOr(o, "IsDelayStart", 0));
        logic_CopyText(a.Password, sizeof a.Password, code);
        return a;
    }
    case kActDelay: {
        auto delay = bus_Number(o, "DelayTime");
        if (!delay) return std::nullopt;
        a.type7DelayTime = static_cast<uint16_t>(*delay);
        return a;
    }
    case kActPassQuery: {
        const char *query = bus_String(o, "QueryDeviceStatusString");
        const char *expect = bus_String(o, "ExpectDeviceStatusString");
        const char *push = bus_String(o, "PushString");
        // The MAC comes from the text itself: anything but 16 hex digits would not fit its 8 bytes.
        if (!IsMacText(macText) || !bus_Number(o, "Epoint") || !query || !expect || !push) return std::nullopt;
        // The text is converted into a scratch buffer first, because MacAddr is filled by
        // reserve_buffer from those 8 bytes. No device look-up is made for this kind, so it leaves
        // device empty and gets no back-link.
        uint8_t wire[8];
        string2hex(macText, wire, 8);
        reserve_buffer(wire, a.MacAddr, 8);
        logic_CopyText(a.query_device_status_string, sizeof a.query_device_status_string, query);
        logic_CopyText(a.expect_device_status_string, sizeof a.expect_device_status_string, expect);
        logic_CopyText(a.push_string, sizeof a.push_string, push);
        LogQueryAction(a);
        return a;
    }
    default:
        return std::nullopt;  // kind 1 and kinds above 9
    }
}

AccountsList ReadAccount(const cJSON *o) {
    AccountsList a;
    logic_CopyText(a.Account, sizeof a.Account, bus_String(o, "Account"));
    a.Type = static_cast<uint8_t>(bus_NumberOr(o, "Type", 0));
    a.Status = static_cast<uint8_t>(bus_NumberOr(o, "Status", 0));
    a.LogicId = bus_NumberOr(o, "LogicId", 0);
    logic_ReadAccountKeys(o, a);
    return a;
}

// A logic may disarm modes 1 and 2 once it holds a disarm action.
void AllowLogicDisarm() {
    // The lock covers the look-up, the flag and the rewrite of both modes, so another holder of it
    // cannot change a mode between these steps.
    std::lock_guard<std::recursive_mutex> lock(securityModeList_Lock());
    for (uint16_t id : {1, 2}) {
        SecurityModeNode mode = SecurityModeListGetRecordById(id);
        // A mode that is absent or already allows it is passed over, which saves a needless
        // rewrite. The flag is only ever raised here, never lowered.
        if (!mode || mode->IsAllowWithdraw == 1) continue;
        mode->IsAllowWithdraw = 1;
        SecurityModeDbRewriteMode(mode.get());
    }
}

// Fills the logic's member lists; what the kept members ask of others is only noted, for after the check.
Consequences ReadMembers(const cJSON *Data, LogicRecord_t &logic) {
    Consequences after;
    // The array is used without a null test: the caller must have made sure that Conditions is
    // there, as Logic_AddLogic does. An empty array is fine, as its child is null and the loop
    // does not run.
    for (const cJSON *o = bus_Array(Data, "Conditions")->child; o != nullptr; o = o->next) {
        std::optional<ConditionsList> c = ReadCondition(o, logic.LogicId);
        if (!c) continue;
        // The id is asked of the logic as filled so far, so each condition must be added before
        // the next one asks for its own.
        c->ConditionId = LogicListGetUnusedConditionId(&logic);
        LogicListAddConditionMember(&logic, &*c);
        if (c->Type == kCondWeather) ++after.weatherConditions;
    }
    if (const cJSON *actions = bus_Array(Data, "Actions")) {
        for (const cJSON *o = actions->child; o != nullptr; o = o->next) {
            std::optional<LogicDevice> device;
            std::optional<ActionsList> a = ReadAction(o, logic.LogicId, &device);
            // An action counts only once the logic has taken it. If adding fails, its device gets
            // no back-link and a disarm among the refused ones does not open the modes.
            if (!a || LogicListAddActionMember2(&logic, &*a) == nullptr) continue;
            if (device) after.linkedDevices.push_back(*device);
            // SecuritySetting 0 is the disarm; other settings leave the modes' permission alone.
            if (a->type == kActArm && a->SecuritySetting == 0) after.disarmAction = true;
        }
    }
    if (const cJSON *accounts = bus_Array(Data, "Accounts")) {
        for (const cJSON *o = accounts->child; o != nullptr; o = o->next) {
            if (!cJSON_IsObject(o)) continue;
            AccountsList a = ReadAccount(o);
            LogicListAddAccountMember(&logic, &a);
        }
    }
    return after;
}

void Apply(const Consequences &after, const LogicRecord_t &logic) {
    // One request is sent for each weather condition, so a logic with two of them sends two.
    for (int i = 0; i < after.weatherConditions; ++i) SendLogicInfoCloudWeather(0, &logic);
    for (const LogicDevice &device : after.linkedDevices) logic_AddBackLink(device, logic.LogicId);
    if (after.disarmAction) AllowLogicDisarm();
}

// Takes the old logic of the id out of the list and the timers. Its line stays until the new one is stored in its
// place (LogicDbAddLogic replaces it), so a crash in between keeps the old rule.
void RemoveOld(uint16_t id) {
    // When the list held no such logic, the timers are left alone. This is the usual case for a
    // request that names an id not yet in use.
    if (LogicListRemoveLogic(id) == 0) return;
    TimeLogic_DelTimeLogicByLogicId(id);
}
}  // namespace

int logic_CurrentYear(bool lunar) {
    // The tm fields count years from 1900 and months from 0, hence the additions here and in the
    // call below.
    const struct tm now = platform_LocalTime(platform_Time());
    const int year = now.tm_year + 1900;
    if (!lunar) return year;
    lunar_t l{};
    // A result of 0 means the conversion worked; otherwise the solar year stands in. The two
    // differ early in the year: 10 January 2025 still lies in lunar year 2024.
    return toLunar(year, now.tm_mon + 1, now.tm_mday, &l) == 0 ? l.year : year;
}

void logic_ReadClockKeys(const cJSON *o, ConditionsList &c) {
    c.SetHour = static_cast<uint8_t>(bus_NumberOr(o, "StartHour", 0));
    c.SetMin = static_cast<uint8_t>(bus_NumberOr(o, "StartMin", 0));
    c.FinishTime = static_cast<uint32_t>(bus_NumberOr(o, "FinishTime", 0));
    c.TimeZone = static_cast<uint8_t>(bus_NumberOr(o, "TimeZone", 0));
    c.DST_WT = static_cast<uint8_t>(bus_NumberOr(o, "DST_WT", 0));
}

void logic_ReadPointKeys(const cJSON *o, ConditionsList &c) {
    // AdjustTime is kept signed, so -30 stays -30, while its neighbours are stored unsigned.
    c.AdjustTime = static_cast<int8_t>(bus_NumberOr(o, "AdjustTime", 0));
    c.RemindTime = static_cast<uint16_t>(bus_NumberOr(o, "RemindTime", 0));
    c.EnDelay = static_cast<uint8_t>(bus_NumberOr(o, "EnDelay", 0));
    c.DelayTime = bus_NumberOr(o, "DelayTime", 0);
    c.DoorLockOpenDelayTime = static_cast<uint32_t>(bus_NumberOr(o, "DoorLockOpenDelayTime", 0));
}

// The device is looked up as soon as it is named, so that an unknown one is told apart from a missing key.
LogicDeviceKeys logic_ReadDeviceKeys(const cJSON *o, ConditionsList &c) {
    // The order decides the answer: without a MAC or endpoint it is Missing, and an unknown device
    // is reported even if later keys are missing too.
    const char *mac = bus_String(o, "MacAddr");
    auto ep = bus_Number(o, "Epoint");
    if (!mac || !ep) return LogicDeviceKeys::Missing;
    auto device = logic_FindDeviceByText(mac, static_cast<uint8_t>(*ep));
    if (!device) return LogicDeviceKeys::UnknownDevice;
    auto cluster = bus_Number(o, "Cluster_ID");
    auto attr = bus_Number(o, "AttriButeId");
    auto d1 = bus_Number(o, "AttriButeData1");
    auto d2 = bus_Number(o, "AttriButeData2");
    auto range = bus_Number(o, "Range");
    // All five values are tested before the first write to c, so a caller changing an existing
    // condition can refuse the request and still have the old one whole. IgnoreTime is the one
    // optional key.
    if (!cluster || !attr || !d1 || !d2 || !range) return LogicDeviceKeys::Missing;
    std::memcpy(c.Macaddr, device->mac, 8);
    c.Epoint = static_cast<uint8_t>(*ep);
    c.Cluster = static_cast<uint16_t>(*cluster);
    c.AttriButeId = static_cast<uint16_t>(*attr);
    c.AttriButeData1 = *d1;
    c.AttriButeData2 = *d2;
    c.Range = static_cast<uint8_t>(*range);
    c.Type1IgnoreTime = static_cast<uint16_t>(bus_NumberOr(o, "IgnoreTime", 0));
    return LogicDeviceKeys::Read;
}

void logic_ReadAccountKeys(const cJSON *o, AccountsList &a) {
    a.Longitude = bus_NumberOr(o, "Longitude", 0);
    a.Latitude = bus_NumberOr(o, "Latitude", 0);
    a.Radius = bus_NumberOr(o, "Radius", 0);
    a.UserId = bus_NumberOr(o, "UserId", 0);
    a.Option1 = bus_NumberOr(o, "Option1", 0);
    a.Option2 = bus_NumberOr(o, "Option2", 0);
    logic_CopyText(a.AccountName, sizeof a.AccountName, bus_String(o, "AccountName"));
    logic_CopyText(a.Option4, sizeof a.Option4, bus_String(o, "Option4"));
}

void logic_ReadWeatherKeys(const cJSON *o, ConditionsList &c) {
    c.DataType = static_cast<uint8_t>(bus_NumberOr(o, "DataType", 0));
    c.Data1 = bus_NumberOr(o, "Data1", 0);
    c.Data2 = bus_NumberOr(o, "Data2", 0);
    // Range shares its field with the device conditions, so its meaning depends on the condition's
    // Type.
    c.Range = static_cast<uint8_t>(bus_NumberOr(o, "Range", 0));
}

bool LogicIdSet::Has(uint16_t id) const {
    // Only the first count slots are compared. The rest hold 0, so id 0 is not found unless it was
    // added.
    for (int i = 0; i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

bool LogicIdSet::Add(uint16_t id) {
    // Duplicates are not looked for here; CheckChain calls Has first.
    if (count >= static_cast<int>(ids.size())) return false;
    ids[count++] = id;
    return true;
}

namespace {
// Kind picks the links to follow at compile time: other-logic conditions for kCondLogic, run-logic
// actions otherwise. A loop that mixes the two sorts is not seen by either check.
template <uint8_t Kind>
int CheckChain(uint16_t id, LogicIdSet *visited) {
    // The id is marked before its links are followed, which ends the recursion when a chain
    // returns to it. Ids are not taken out again, so two branches that meet at the same logic also
    // give 0. A full set gives 0 as well: with the starting logic in one of the 31 places, 30 more
    // ids fit.
    if (visited == nullptr || visited->Has(id) || !visited->Add(id)) return 0;
    // The hold lasts until this call returns, so it also covers the nested calls made while c or a
    // points into the logic's member list.
    ListWalkHold walk(logicList_Guard());
    LogicNode l = LogicListGetRecordById(id);
    // An id that is not listed has no links to follow and ends its branch as sound.
    if (!l) return 1;
    if constexpr (Kind == kCondLogic) {
        for (const ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get())
            if (c->Type == kCondLogic && CheckChain<Kind>(c->LogicId, visited) == 0) return 0;
    } else {
        for (const ActionsList *a = l->p_HeadAction.get(); a != nullptr; a = a->next.get())
            if (a->type == kActLogic && CheckChain<Kind>(a->GSId, visited) == 0) return 0;
    }
    return 1;
}
}  // namespace

int Logic_CheckLogicConditionReasonable(uint16_t LogicId, LogicIdSet *visited) {
    return CheckChain<kCondLogic>(LogicId, visited);
}

int Logic_CheckLogicActionsReasonable(uint16_t LogicId, LogicIdSet *visited) {
    return CheckChain<kActLogic>(LogicId, visited);
}

int logic_ConditionLinkIsSound(uint16_t self, uint16_t target) {
    LogicIdSet visited;
    // Self goes in first so that any way back to it is a loop. For self 5 and target 7, where 7
    // has a condition on 5, the walk adds 7, meets 5 again and gives 0. Self's own listed links
    // are never followed, so the old form of a logic being replaced does not affect the result.
    visited.Add(self);
    return Logic_CheckLogicConditionReasonable(target, &visited);
}

int logic_ActionLinkIsSound(uint16_t self, uint16_t target) {
    LogicIdSet visited;
    visited.Add(self);
    return Logic_CheckLogicActionsReasonable(target, &visited);
}

void Logic_AddLogic(int clientFd, cJSON *Data) {
    if (!cJSON_IsObject(Data)) return;
    // 0 stands for a new logic without an id of its own; any other id replaces the logic listed
    // under it, or is used as given when there is none.
    const uint16_t requested = static_cast<uint16_t>(bus_NumberOr(Data, "LogicId", 0));
    LogicNode old = requested ? LogicListGetRecordById(requested) : nullptr;
    if (old) {
        // A logic whose actions are running is not replaced. The flag is read under the state
        // hold, and the inner block releases that hold before the reply is sent.
        bool running;
        {
            LogicStateHold hold;
            running = old->ActionsListIsexecuting == 1;
        }
        if (running) {
            Logic_SendError(clientFd);
            return;
        }
    }
    auto isEnable = bus_Number(Data, "IsEnable");
    auto relationship = bus_Number(Data, "Relationship");
    if (!isEnable || !relationship || !bus_Array(Data, "Conditions")) return;

    // The record is built outside the list, so until it is listed below other code cannot find it
    // there half filled, and a refusal simply lets it go.
    auto logic = std::make_shared<LogicRecord_t>();
    logic->LogicType = static_cast<uint16_t>(bus_NumberOr(Data, "LogicType", 0));
    logic->LogicStatus = static_cast<uint16_t>(bus_NumberOr(Data, "LogicStatus", 0));
    logic->IsEnable = static_cast<uint8_t>(*isEnable);
    logic->Relationship = static_cast<uint8_t>(*relationship);
    logic_CopyText(logic->Name, sizeof logic->Name, bus_String(Data, "LogicName"));
    logic_CopyText(logic->customPushText, sizeof logic->customPushText, bus_String(Data, "LogicCustomPushText"));
    logic->isCustomPushText = static_cast<uint8_t>(bus_NumberOr(Data, "LogicIsCustomPushText", 0));
    ReadTimeAttribute(bus_Object(Data, "TimeAttribute"), *logic);
    logic->datVersion = Logic_datVersion;
    // The id must be settled before the members are read, since the loop checks compare every link
    // with it.
    logic->LogicId = requested != 0 ? requested : LogicListGetUnusedId();
    const Consequences after = ReadMembers(Data, *logic);

    // A logic whose line would not fit the record file would be gone at the next start: it is refused before
    // anything of a logic it replaces is touched.
    std::string line;
    if (LogicListComposeRecord(logic.get(), &line) == nullptr) {
        MYPRINTF("logic %d refused: it does not fit a record line\n", logic->LogicId);
        Logic_SendError(clientFd);
        return;
    }
    // From here on nothing refuses the request. The old logic leaves the list before the new one
    // enters, so the id is not listed twice.
    if (requested != 0) RemoveOld(requested);
    Apply(after, *logic);
    // The same record is listed, given its timers and stored, in that order, and the client's
    // reply follows after the store call.
    LogicListAddLogic(logic);
    TimeLogic_AddTimeLogic(logic.get());
    LogicDbAddLogic(logic.get());
    SendLogicInfo(clientFd, logic.get(), 2000);
    UserLogicLocationReport(logic.get(), 0);
}
