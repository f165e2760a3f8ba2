/*
 * Carries out client requests that read, add, change or delete logics with their conditions,
 * actions and accounts. An edit typically finds the logic by LogicId, is refused while the logic's
 * actions run, builds the change from the JSON, tries it on a copy with FitsWith, and only then
 * alters the live record, saves it and answers. Writes made here to a record happen under
 * LogicStateHold; device lists have their own locks. A changed condition also has its time entries
 * deleted and armed again. A request that lacks a required key can end without an answer.
 */
#include "automation/logic_edit.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automation/logic_add.h"
#include "automation/logic_devices.h"
#include "automation/logic_json.h"
#include "automation/logic_keys.h"
#include "automation/logic_site.h"
#include "automation/logic_state.h"
#include "automation/security_users.h"
#include "automation/time_logic.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "devices/device_events.h"
#include "runtime/ctimer.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/logic_list.h"
#include "store/record_chain.h"
#include "store/security_mode_table.h"

namespace {
// Used only inside this code: the caller returns silently. Positive results are sent to the client
// as they are.
constexpr int kNoAnswer = -1;
constexpr std::chrono::milliseconds kListGap{5};
constexpr std::chrono::milliseconds kTotalGap{100};

void Answer(int client, const std::string &text, const char *topic, bool success) {
    bus_PublishText(client, text, topic, success ? 1 : 0);
}

// Callers pass only numbers; client text goes through cJSON, which escapes it. Output is cut at
// 255 characters, which would leave broken JSON, so formats have to stay short. The attribute lets
// the compiler check the arguments against the format.
std::string Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Takes the hold for a single read. Edits ask this first and refuse while it is true, so that the
// chains are not changed under a running execution.
bool Running(const LogicNode &l) {
    LogicStateHold hold;
    return l->ActionsListIsexecuting == 1;
}

// Whether the logic would still fit its record line after the change (tried on a copy).
bool FitsWith(const LogicRecord_t &l, const std::function<void(LogicRecord_t &)> &change) {
    // The change runs here on the copy and again later on the live record, so it must give the
    // same result both times and touch nothing but its argument. A null from
    // LogicListComposeRecord means no fit; the composed line itself is thrown away.
    LogicStateHold hold;
    LogicNode copy = logic_DeepCopy(l);
    change(*copy);
    std::string line;
    return LogicListComposeRecord(copy.get(), &line) != nullptr;
}

void Save(const LogicRecord_t &l) {
    LogicStateHold hold;
    logic_SaveLocked(l);
}

void FreeDebounce(uint16_t logicId, uint16_t conditionId) {
    LogicStateHold hold;
    // Looks the condition up by its ids, so it has to run while the condition is still in its
    // logic. The handle is zeroed so that a freed timer is not used again.
    if (auto c = LogicListGetConditionById(logicId, conditionId)) {
        free_Timer(c->Type1Timer);
        c->Type1Timer = 0;
    }
}

void ApplyAttributes(const cJSON *D, LogicRecord_t &l) {
    // Each key is optional and a missing one keeps the stored value, so a client can send only
    // what it changes.
    if (auto v = bus_Number(D, "IsEnable")) l.IsEnable = static_cast<uint8_t>(*v);
    if (auto v = bus_Number(D, "LogicType")) l.LogicType = static_cast<uint16_t>(*v);
    if (auto v = bus_Number(D, "LogicStatus")) l.LogicStatus = static_cast<uint16_t>(*v);
    if (const char *t = bus_String(D, "LogicName")) logic_CopyText(l.Name, sizeof l.Name, t);
    if (const char *t = bus_String(D, "LogicCustomPushText")) logic_CopyText(l.customPushText, sizeof l.customPushText, t);
    if (auto v = bus_Number(D, "LogicIsCustomPushText")) l.isCustomPushText = static_cast<uint8_t>(*v);
    if (auto v = bus_Number(D, "Relationship")) l.Relationship = static_cast<uint8_t>(*v);
    const cJSON *t = bus_Object(D, "TimeAttribute");
    if (t == nullptr) return;
    if (auto v = bus_Number(t, "Calendar")) l.Calendar = static_cast<uint8_t>(*v);
    auto repeat = bus_Number(t, "Repeat");
    if (repeat) l.Repeat = static_cast<uint8_t>(*repeat);
    if (auto v = bus_Number(t, "WeekDay")) l.WeekDay = static_cast<uint8_t>(*v);
    if (auto v = bus_Number(t, "MonthDate")) l.MonthDate = *v;
    if (auto v = bus_Number(t, "SelectMonth")) l.SelectMonth = static_cast<uint16_t>(*v);
    // Only Repeat 1 in the request sets a year. A SetYear of 2030 is stored as given; 0 or a
    // missing key takes the current year, for the calendar that the request's Calendar key
    // selects.
    if (repeat && *repeat == 1) {
        const int year = bus_NumberOr(t, "SetYear", 0);
        l.SetYears = static_cast<uint16_t>(year != 0 ? year : logic_CurrentYear(bus_NumberOr(t, "Calendar", 0) == 1));
    }
    if (const cJSON *days = bus_Array(t, "SelectMonDate")) {
        int i = 0;
        // All 12 slots are written whatever the array's length: [5, "x", 31] gives 5, 0, 31 and
        // nine zeros, and entries past the twelfth are ignored. After the last entry d stays null,
        // which cJSON_IsNumber reports as no number.
        for (const cJSON *d = days->child; i < 12; ++i, d = d ? d->next : nullptr)
            l.SelectMonthDate[i] = cJSON_IsNumber(d) ? d->valueint : 0;
    }
}

// ---- 2005: one condition from the request ----

int ReadDevice(const cJSON *D, ConditionsList &c) {
    // Turns the outcome of the shared key reader into this command's results: an unknown device is
    // answered with 2, a missing key not at all.
    switch (logic_ReadDeviceKeys(D, c)) {
    case LogicDeviceKeys::Read:
        return 0;
    case LogicDeviceKeys::UnknownDevice:
        return 2;
    case LogicDeviceKeys::Missing:
        break;
    }
    return kNoAnswer;
}

// 0 built; 2 unknown device, 3 unknown logic, 4 a loop; kNoAnswer for a missing key.
int BuildCondition(const cJSON *D, uint16_t logicId, ConditionsList &c) {
    auto type = bus_Number(D, "Type");
    if (!type) return kNoAnswer;
    c.Type = static_cast<uint8_t>(*type);
    // A new condition is active unless the request says otherwise.
    c.IsValid = static_cast<uint8_t>(bus_NumberOr(D, "IsValid", 1));
    switch (c.Type) {
    case kCondTimePoint:
    case kCondPeriod:
        logic_ReadClockKeys(D, c);
        // A period ends here with its stop time, which defaults to 00:00. A point in time goes on
        // and must name its DateType.
        if (c.Type == kCondPeriod) {
            c.SetHour2 = static_cast<uint8_t>(bus_NumberOr(D, "StopHour", 0));
            c.SetMin2 = static_cast<uint8_t>(bus_NumberOr(D, "StopMin", 0));
            return 0;
        }
        if (auto dateType = bus_Number(D, "DateType")) c.DateType = static_cast<uint8_t>(*dateType);
        else return kNoAnswer;
        logic_ReadPointKeys(D, c);
        return 0;
    case kCondAttribute:
    case kCondCounter: {
        const int r = ReadDevice(D, c);
        // An attribute condition is complete once its device keys are read; a counter also needs
        // Number and Time. A device failure returns here for both.
        if (r != 0 || c.Type == kCondAttribute) return r;
        auto number = bus_Number(D, "Number");
        auto time = bus_Number(D, "Time");
        if (!number || !time) return kNoAnswer;
        c.Number = *number;
        c.DelayTime = *time;
        c.Repeat = static_cast<uint8_t>(bus_NumberOr(D, "Cycle", 0));
        return 0;
    }
    case kCondLogic: {
        auto other = bus_Number(D, "Condition_LogicId");
        if (!other) return kNoAnswer;
        c.LogicId = static_cast<uint16_t>(*other);
        // Existence is tested first, so an unknown logic gives 3 and only a known one can give 4.
        // If logic 8 already has logic 5 as a condition, making 8 a condition of 5 would close a
        // loop and is refused.
        if (!LogicListGetRecordById(c.LogicId)) return 3;
        return logic_ConditionLinkIsSound(logicId, c.LogicId) ? 0 : 4;
    }
    case kCondCountdown: {
        auto time = bus_Number(D, "Time");
        if (!time) return kNoAnswer;
        c.DelayTime = *time;
        return 0;
    }
    case kCondAlarmMode: {
        auto mode = bus_Number(D, "EnOrWithdrawMode");
        auto id = bus_Number(D, "ModeId");
        if (!mode || !id) return kNoAnswer;
        c.EnOrWithdrawMode = static_cast<uint8_t>(*mode);
        c.ModeId = static_cast<uint16_t>(*id);
        return 0;
    }
    case kCondAtHome: {
        auto atHome = bus_Number(D, "AtHome");
        if (!atHome) return kNoAnswer;
        c.AtHome = static_cast<uint8_t>(*atHome);
        logic_CopyText(c.WhoSiteUId, sizeof c.WhoSiteUId, bus_String(D, "WhoSiteUId"));
        return 0;
    }
    case kCondWeather:
        logic_ReadWeatherKeys(D, c);
        return 0;
    default:
        // Other types are built from Type and IsValid alone.
        return 0;
    }
}

// ---- 2007: one action from the request ----

struct BuiltAction {
    // 0 when built, kNoAnswer for silence, otherwise the code that the refusal text carries.
    int result = 0;
    ActionsList action;
    // Set for device and pass-data actions only; the caller needs it for the back-link once the
    // action has been added.
    std::optional<LogicDevice> device;
};

// Uses cJSON rather than Printf because the address is the client's own text and may contain
// characters that need escaping.
std::string DeviceFailure(uint16_t logicId, const ActionsList &a, const char *macText) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 2007);
    cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(d, "Result", 2);
    cJSON_AddNumberToObject(d, "LogicId", logicId);
    cJSON_AddNumberToObject(d, "LinkType", a.type);
    cJSON_AddStringToObject(d, "DeviceAddr", macText);
    cJSON_AddNumberToObject(d, "Epoint", a.Epoint);
    return bus_PrintJson(root.get(), false);
}

// The answer of a refused action; empty when there is none to give.
std::string BuildAction(const cJSON *D, uint16_t logicId, BuiltAction &out) {
    ActionsList &a = out.action;
    a.type = static_cast<uint8_t>(bus_NumberOr(D, "LinkType", 0));
    a.Epoint = static_cast<uint8_t>(bus_NumberOr(D, "Epoint", 0));
    const char *macText = bus_String(D, "DeviceAddr");
    auto number = bus_Number(D, "DeviceAddr");
    // Set before the checks, so each early return on a missing key leaves the request unanswered.
    // Branches that reach a verdict overwrite it.
    out.result = kNoAnswer;
    if (a.type == kActArm) {
        auto setting = bus_Number(D, "SecuritySetting");
        auto mode = bus_Number(D, "SecurityModeId");
        const char *password = bus_String(D, "Password");
        if (!setting || !mode || !password) return "";
        a.SecuritySetting = static_cast<uint8_t>(*setting);
        a.GSId = static_cast<uint16_t>(*mode);
        a.CheckIASStatus = static_cast<uint8_t>(bus_NumberOr(D, "CheckIASStatus", 0));
        a.SecurityDelayStart = static_cast<uint8_t>(bus_NumberOr(D, "IsDelayStart", 0));
        logic_CopyText(a.Password, sizeof a.Password, password);
        // The password is judged before the mode, so a request with both wrong gets 6. Mode id 0
        // is accepted without a look-up.
        if (Security_UserPasswordCheckIfExist(password) == nullptr) out.result = 6;
        else if (a.GSId != 0 && !SecurityModeListGetRecordById(a.GSId)) out.result = 7;
        else out.result = 0;
        if (out.result == 0) return "";
        return Printf("{\"Data_ID\":2007,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"LinkType\":%d,\"SecuritySetting\":%d,"
                      "\"SecurityModeId\":%d}}",
                      out.result, logicId, a.type, a.SecuritySetting, a.GSId);
    }
    if (a.type >= kActDeviceReserved && a.type <= kActEnableCondition) {
        if (!number) return "";
        a.GSId = static_cast<uint16_t>(*number);
        int r = 0;
        // For this range of kinds DeviceAddr is a number, the target's id. Only these three kinds
        // have their target checked; the others are accepted with the id as given.
        if (a.type == kActLogic || a.type == kActEnableLogic || a.type == kActEnableCondition) {
            LogicNode other = LogicListGetRecordById(a.GSId);
            if (!other) r = 3;
            else if (a.type == kActLogic && !logic_ActionLinkIsSound(logicId, a.GSId)) r = 4;
            else if (a.type == kActEnableLogic) {
                auto enable = bus_Number(D, "EnableLogic");
                if (!enable) return "";
                a.EnLogic_Condition = static_cast<uint8_t>(*enable);
            } else if (a.type == kActEnableCondition) {
                auto condition = bus_Number(D, "ConditionId");
                if (!condition) return "";
                a.ConditionId = static_cast<uint16_t>(*condition);
                // The condition is looked for in the target logic, not in the one being edited.
                // This refusal also names the ConditionId, so it has a text of its own.
                if (!LogicListGetConditionById2(other.get(), a.ConditionId)) {
                    out.result = 5;
                    return Printf("{\"Data_ID\":2007,\"Data\":{\"Result\":5,\"LogicId\":%d,\"LinkType\":%d,"
                                  "\"DeviceAddr\":%d,\"ConditionId\":%d}}",
                                  logicId, a.type, a.GSId, a.ConditionId);
                }
                auto enable = bus_Number(D, "EnableCondition");
                if (!enable) return "";
                a.EnLogic_Condition = static_cast<uint8_t>(*enable);
            }
        }
        out.result = r;
        if (r == 0) return "";
        return Printf("{\"Data_ID\":2007,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"LinkType\":%d,\"DeviceAddr\":%d}}", r,
                      logicId, a.type, a.GSId);
    }
    if (a.type == kActDelay) {
        auto delay = bus_Number(D, "DelayTime");
        if (!delay) return "";
        a.type7DelayTime = static_cast<uint16_t>(*delay);
        out.result = 0;
        return "";
    }
    if (a.type != kActDevice && a.type != kActPassData) return "";  // kind 9 and others: no answer
    if (!macText) return "";
    const char *pass = bus_String(D, "PassData");
    if (a.type == kActPassData && !pass) return "";
    // The device must be known when the action is added, because the action stores the MAC bytes
    // of the record found, not the text sent.
    out.device = logic_FindDeviceByText(macText, a.Epoint);
    if (!out.device) {
        out.result = 2;
        return DeviceFailure(logicId, a, macText);
    }
    std::memcpy(a.MacAddr, out.device->mac, 8);
    if (a.type == kActPassData) {
        logic_CopyText(a.PassDataString, sizeof a.PassDataString, pass);
        // Converts the copied text, so what was cut to fit PassDataString is missing from PassData
        // too. The limit passed leaves one byte of PassData unused.
        a.PassDataLen = static_cast<uint8_t>(string2hex(a.PassDataString, a.PassData, kLogicPassDataMax - 1));
        out.result = 0;
        return "";
    }
    a.Time = static_cast<uint16_t>(bus_NumberOr(D, "Time", 0));
    if (const cJSON *tasks = bus_Array(D, "TaskList")) {
        int i = 0;
        for (const cJSON *t = tasks->child; t != nullptr && i < kLogicTasksMax; t = t->next, ++i) {
            if (!cJSON_IsObject(t)) continue;
            auto type = bus_Number(t, "TaskType");
            auto d1 = bus_Number(t, "Data1");
            auto d2 = bus_Number(t, "Data2");
            // One task without its three keys drops the whole request, with no answer, since the
            // result is still kNoAnswer.
            if (!type || !d1 || !d2) return "";
            a.Task[i] = {static_cast<uint8_t>(*type), *d1, *d2, 0, 0, 0};
        }
        // At most kLogicTasksMax, since the loop stops there and ignores further tasks. Without a
        // TaskList the count keeps its default.
        a.TaskNum = static_cast<uint8_t>(i);
    }
    out.result = 0;
    return "";
}

// A snapshot of shared pointers: callers can pause, take other locks or remove items without
// holding the list's guard, and each logic stays alive even if it is unlinked meanwhile.
std::vector<LogicNode> AllLogics() {
    std::vector<LogicNode> out;
    ListWalkHold walk(logicList_Guard());
    for (LogicNode l = logicList_HeadRef(); l; l = l->next) out.push_back(l);
    return out;
}

// Fills the gap with the last entry, so the order is not kept: removing 7 from 7, 9, 12 leaves 12,
// 9 and a count of 2. An id that is not there changes nothing. The caller holds the edit lock of
// the node's list.
void RemoveBackLink(Zigbee_InfoList &n, uint16_t id) {
    for (int i = 0; i < n.LogicActionsNum && i < 32; ++i) {
        if (n.LogicActions[i] != id) continue;
        n.LogicActions[i] = n.LogicActions[n.LogicActionsNum - 1];
        --n.LogicActionsNum;
        return;
    }
}
}  // namespace

void Loigc_ModifyLogicAttribute(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (!l) {
        Answer(clientFd, Printf("{\"Data_ID\":2001,\"Data\":{\"Result\":1,\"LogicId\":%d}}", *id),
               "Logic/ReviseAttribute_Respon", false);
        return;
    }
    auto apply = [Data](LogicRecord_t &x) { ApplyAttributes(Data, x); };
    // Both tests come before the first write, so a refused request leaves the record as it was.
    if (Running(l) || !FitsWith(*l, apply)) {
        Logic_SendError(clientFd);
        return;
    }
    std::string text;
    {
        // Change, save and answer text share one hold, so the answer shows what was saved. It is
        // sent after the hold has ended.
        LogicStateHold hold;
        apply(*l);
        logic_SaveLocked(*l);
        JsonPtr head(logic_HeadJson(*l, 2001));
        text = bus_PrintJson(head.get(), false);
    }
    Answer(clientFd, text, "Logic/ReviseAttribute_Respon", true);
}

void Logic_GetLogicInfoById(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (!l) {
        Answer(clientFd, Printf("{\"Data_ID\":2002,\"Data\":{\"LogicId\":%d,\"Result\":1}}", *id),
               "Logic/GetLogicInfo_Respon", false);
        return;
    }
    // The live record is read while the message is made, so the hold covers the whole call.
    LogicStateHold hold;
    SendLogicInfo(clientFd, l.get(), 2002);
}

void Logic_GetLogicList(int clientFd, cJSON *Data) {
    const int type = bus_NumberOr(Data, "LogicType", 0);
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 2004);
    cJSON *list = cJSON_AddArrayToObject(cJSON_AddObjectToObject(root.get(), "Data"), "LogicList");
    {
        LogicStateHold hold;
        for (LogicNode l = logicList_HeadRef(); l; l = l->next) {
            // A request without LogicType lists the logics of type 0.
            if (l->LogicType != type) continue;
            cJSON *o = cJSON_CreateObject();
            cJSON_AddNumberToObject(o, "LogicId", l->LogicId);
            cJSON_AddNumberToObject(o, "datVersion", l->datVersion);
            cJSON_AddNumberToObject(o, "LogicType", l->LogicType);
            cJSON_AddNumberToObject(o, "LogicStatus", l->LogicStatus);
            // strnlen bounds the read in case the name fills its array without a terminator.
            cJSON_AddStringToObject(o, "LogicName", std::string(l->Name, strnlen(l->Name, sizeof l->Name)).c_str());
            cJSON_AddItemToArray(list, o);
        }
    }
    Answer(clientFd, bus_PrintJson(root.get(), false), "Logic/GetLogicList_Respon", true);
}

void Logic_AddModifyCondition(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    // 0 or a missing key asks for a new condition; another value replaces the condition with that
    // id.
    const int conditionId = bus_NumberOr(Data, "ConditionId", 0);
    auto fail = [&](int result) {
        Answer(clientFd,
               Printf("{\"Data_ID\":2005,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"ConditionId\":%d}}", result, *id,
                      conditionId),
               "Logic/ChangeCondition_Respon", false);
    };
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (!l) return fail(1);
    if (Running(l)) return Logic_SendError(clientFd);
    ConditionsList c;
    // Done before the hold is taken, because building a condition can look up devices.
    const int built = BuildCondition(Data, l->LogicId, c);
    if (built == kNoAnswer) return;
    if (built != 0) return fail(built);

    if (conditionId != 0) {
        if (!LogicListGetConditionById2(l.get(), static_cast<uint16_t>(conditionId))) return fail(1);
        c.ConditionId = static_cast<uint16_t>(conditionId);
        auto replace = [&c](LogicRecord_t &x) {
            if (auto old = LogicListGetConditionById2(&x, c.ConditionId)) {
                // The assignment also copies the new condition's empty next pointer, which would
                // cut off the rest of the chain, so the old link is saved and put back.
                auto next = old->next;
                *old = c;
                old->next = next;
            }
        };
        if (!FitsWith(*l, replace)) return Logic_SendError(clientFd);
        // Has to come before the replacement, which overwrites Type1Timer and would lose the only
        // handle to the running timer.
        FreeDebounce(l->LogicId, c.ConditionId);
        LogicStateHold hold;
        replace(*l);  // the condition keeps its id and place; its run-time state starts afresh
        logic_SaveLocked(*l);
        auto kept = LogicListGetConditionById2(l.get(), c.ConditionId);
        // Time entries made from the old values go first; then the condition is armed with the new
        // ones. Without the deletion the old time could still fire.
        timeLogic_DeleteConditionAllLocked(l->LogicId, c.ConditionId);
        timeLogic_ArmConditionLocked(l->LogicId, *kept);
        SendConditionInfo(clientFd, l->LogicId, kept.get());
        return;
    }
    c.ConditionId = LogicListGetUnusedConditionId(l.get());
    // Puts the new condition at the head of the trial copy, which makes the head the newest one;
    // the state enforcement relies on that order.
    auto insert = [&c](LogicRecord_t &x) { chain_Push(x.p_HeadCondition, std::make_shared<ConditionsList>(c)); };
    if (!FitsWith(*l, insert)) return Logic_SendError(clientFd);
    // FitsWith only proved that the record line has room. This call adds to the live logic and can
    // still refuse.
    std::shared_ptr<ConditionsList> added = LogicListAddConditionMember(l.get(), &c);
    if (!added) return Logic_SendError(clientFd);  // the logic holds all the conditions it can
    LogicStateHold hold;
    logic_SaveLocked(*l);
    timeLogic_ArmConditionLocked(l->LogicId, *added);
    SendConditionInfo(clientFd, l->LogicId, added.get());
}

void Logic_DelCondition(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    auto conditionId = bus_Number(Data, "ConditionId");
    auto operation = bus_Number(Data, "Operation");
    if (!id || !conditionId || !operation) return;
    auto answer = [&](int result) {
        Answer(clientFd,
               Printf("{\"Data_ID\":2006,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"ConditionId\":%d,\"Operation\":%d}}",
                      result, *id, *conditionId, *operation),
               "Logic/SetCondition_Respon", result == 0);
    };
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (!l) return answer(1);
    if (Running(l)) return Logic_SendError(clientFd);
    const uint16_t cid = static_cast<uint16_t>(*conditionId);
    // Operation 4 deletes the condition; another value is stored as its IsValid.
    if (*operation == 4) {
        // Comes before the deletion, after which the condition and its timer handle could no
        // longer be found.
        FreeDebounce(l->LogicId, cid);
        if (LogicListDelCondition(l.get(), cid) != 1) return answer(1);
        LogicStateHold hold;
        logic_SaveLocked(*l);
        timeLogic_DeleteConditionAllLocked(l->LogicId, cid);
        return answer(0);
    }
    {
        LogicStateHold hold;
        auto c = LogicListGetConditionById2(l.get(), cid);
        if (!c) return answer(1);
        c->IsValid = static_cast<uint8_t>(*operation);
        logic_SaveLocked(*l);
        // Old entries are deleted in either case, so switching a condition on twice does not arm
        // it twice.
        timeLogic_DeleteConditionAllLocked(l->LogicId, cid);
        timeLogic_ArmConditionLocked(l->LogicId, *c);  // arms nothing while it is off
    }
    answer(0);
}

// Only appends: an action already in the logic is never replaced, and new ones go to the end, so
// they keep the order in which they were added.
void Logic_AddModifyAction(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (!l) {
        Answer(clientFd, Printf("{\"Data_ID\":2007,\"Data\":{\"Result\":1,\"LogicId\":%d}}", *id),
               "Logic/ChangeAction_Respon", false);
        return;
    }
    if (Running(l)) return Logic_SendError(clientFd);
    BuiltAction b;
    std::string refusal = BuildAction(Data, l->LogicId, b);
    // Tested first, because -1 would also pass the next test and send an empty answer.
    if (b.result == kNoAnswer) return;
    if (b.result != 0) {
        Answer(clientFd, refusal, "Logic/ChangeAction_Respon", false);
        return;
    }
    auto append = [&b](LogicRecord_t &x) { chain_Append(x.p_HeadAction, std::make_shared<ActionsList>(b.action)); };
    // The trial runs first and, if it fails, the live logic is not touched, as || then skips the
    // second call.
    if (!FitsWith(*l, append) || LogicListAddActionMember2(l.get(), &b.action) == nullptr) {
        Logic_SendError(clientFd);  // no room for it in the logic or its record line
        return;
    }
    // Lets a later report from the device find this logic. It is done with no logic hold, since it
    // takes the device list's edit lock.
    if (b.device) logic_AddBackLink(*b.device, l->LogicId);
    Save(*l);
    SendLogicAction(l->LogicId, &b.action);
}

void Logic_DelAction(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    const int type = bus_NumberOr(Data, "Type", 0);
    const uint16_t logicId = static_cast<uint16_t>(*id);
    LogicNode l = LogicListGetRecordById(logicId);
    // An unknown logic is not refused here: the removal below finds nothing and the answer carries
    // Result 1.
    if (l && Running(l)) return Logic_SendError(clientFd);
    const char *macText = bus_String(Data, "DeviceAddr");
    auto number = bus_Number(Data, "DeviceAddr");
    auto ep = bus_Number(Data, "Epoint");
    std::string text;
    int removed = 0;
    if (type == 0 || type == kActPassData) {
        // Kind 8 goes through the same removal, which matches only device tasks.
        if (!macText || !ep) return;
        removed = LogicListDelActionMember(logicId, macText, static_cast<uint8_t>(*ep));
        JsonPtr root(cJSON_CreateObject());
        cJSON_AddNumberToObject(root.get(), "Data_ID", 2008);
        cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
        cJSON_AddNumberToObject(d, "Result", removed ? 0 : 1);
        cJSON_AddNumberToObject(d, "LogicId", logicId);
        cJSON_AddNumberToObject(d, "Type", 0);
        cJSON_AddStringToObject(d, "DeviceAddr", macText);
        cJSON_AddNumberToObject(d, "Epoint", *ep);
        text = bus_PrintJson(root.get(), false);
    } else if (type >= kActScene && type <= kActEnableCondition) {
        // These kinds are named by a number, so a DeviceAddr sent as text ends the request without
        // an answer.
        if (!number) return;
        const int condition = bus_NumberOr(Data, "ConditionId", 0);
        removed = LogicListDelActionNumber_Group(logicId, static_cast<uint8_t>(type), static_cast<uint16_t>(*number),
                                                 static_cast<uint16_t>(condition & 0xFF));
        text = Printf("{\"Data_ID\":2008,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"Type\":%d,\"DeviceAddr\":%d,"
                      "\"ConditionId\":%d}}",
                      removed ? 0 : 1, logicId, type, *number, condition);
    } else if (type == kActArm) {
        auto mode = bus_Number(Data, "SecurityModeId");
        if (!mode) return;
        // An arm action is identified by its mode id, which is compared in the same place as a
        // target's id for the other kinds.
        removed = LogicListDelActionNumber_Group(logicId, kActArm, static_cast<uint16_t>(*mode), 0);
        text = Printf("{\"Data_ID\":2008,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"Type\":%d,\"SecurityModeId\":%d}}",
                      removed ? 0 : 1, logicId, type, *mode);
    } else if (type == kActDelay) {
        auto delay = bus_Number(Data, "DelayTime");
        if (!delay) return;
        // A delay has no target, so its duration is what identifies it.
        removed = LogicListDelActionType7(logicId, kActDelay, static_cast<uint16_t>(*delay));
        text = Printf("{\"Data_ID\":2008,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"Type\":%d,\"DelayTime\":%d}}",
                      removed ? 0 : 1, logicId, type, *delay);
    } else {
        return;
    }
    Answer(clientFd, text, "Logic/DelAction_Respon", removed != 0);
}

void Logic_DelLogic(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    const uint16_t logicId = static_cast<uint16_t>(*id);
    if (LogicNode l = LogicListGetRecordById(logicId)) {
        if (Running(l)) return Logic_SendError(clientFd);
        // Debounce timers are freed while the logic is still in the list, since FreeDebounce finds
        // conditions through it.
        for (const ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get())
            FreeDebounce(logicId, c->ConditionId);
    }
    const int removed = LogicListRemoveLogic(logicId);
    if (removed) {
        // The stored record and the time entries go only when the list really held the logic;
        // otherwise the client gets Result 1.
        LogicDbRemoveLogicById(logicId);
        TimeLogic_DelTimeLogicByLogicId(logicId);
    }
    Answer(clientFd, Printf("{\"Data_ID\":2009,\"Data\":{\"Result\":%d,\"LogicId\":%d}}", removed ? 0 : 1, *id),
           "Logic/DelLogic_Respon", removed != 0);
    // The cloud drops the logic's geofence, whether or not it was here.
    bus_PublishDataCollect(Printf("{\"LogicID\":%d}", *id), "Logic/DelLogic");
}

void DelayTimeTrigger(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    auto conditionId = bus_Number(Data, "ConditionId");
    if (!id || !conditionId) return;
    // Stays 1, with a trigger time of 0, when the logic or the condition is unknown.
    int result = 1;
    int32_t triggerTime = 0;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (l && Running(l)) return Logic_SendError(clientFd);
    if (l) {
        LogicStateHold hold;
        if (auto c = LogicListGetConditionById2(l.get(), static_cast<uint16_t>(*conditionId))) {
            triggerTime = c->TriggerTime;
            if (c->Type != kCondTimePoint) result = 2;
            else if (c->EnDelay != 1) result = 3;
            else if (c->ArrivalTime != 1) result = 4;  // the reminder of the coming point has not been sent
            else {
                // Moves the coming trigger back by the condition's own delay: a TriggerTime of
                // 36000 with a DelayTime of 600 becomes 36600, which is also what the client is
                // told. The refusals 2 to 4 report the time unchanged.
                result = 0;
                c->IsDelay = 1;
                c->TriggerTime += c->DelayTime;
                triggerTime = c->TriggerTime;
            }
        }
    }
    Answer(clientFd,
           Printf("{\"Data_ID\":2011,\"Data\":{\"Result\":%d,\"LogicId\":%d,\"ConditionId\":%d,\"TriggerTime\":%d}}",
                  result, *id, *conditionId, triggerTime),
           "Logic/TimeDelayTrigger_Respon", false);
}

void Logic_SetSite(int clientFd, cJSON *Data) {
    auto lon = bus_Number(Data, "Longitude");
    auto lat = bus_Number(Data, "Latitude");
    if (!lon || !lat) return;
    // Degrees times 100: a site off the globe would give the sun times nothing to mean.
    if (*lon < -18000 || *lon > 18000 || *lat < -9000 || *lat > 9000) {
        if (clientFd != 0)
            Answer(clientFd, Printf("{\"Data_ID\":2013,\"Data\":{\"Result\":1,\"Longitude\":%d,\"Latitude\":%d}}", *lon, *lat),
                   "Logic/SetSite_Respon", false);
        return;
    }
    // The site is written before the sun points are armed again, as their times are worked out
    // from it.
    Logic_WriteSite(*lon, *lat);
    // A client of 0 means that nobody waits for an answer; the site is stored all the same.
    if (clientFd != 0)
        Answer(clientFd, Printf("{\"Data_ID\":2013,\"Data\":{\"Result\":0,\"Longitude\":%d,\"Latitude\":%d}}", *lon, *lat),
               "Logic/SetSite_Respon", false);
    LogicStateHold hold;
    timeLogic_RearmSunPointsLocked();
}

void Logic_GetSite(int clientFd) {
    const LogicSite site = logic_Site();
    // Rounds instead of cutting off: in double arithmetic 0.29 * 100 is just under 29 and a plain
    // cast would give 28.
    Answer(clientFd,
           Printf("{\"Data_ID\":2014,\"Data\":{\"Longitude\":%ld,\"Latitude\":%ld}}", std::lround(site.longitude * 100),
                  std::lround(site.latitude * 100)),
           "Logic/ReadSite_Respon", false);
}

void Logic_GetAllLogicListInfo(int clientFd, cJSON *Data) {
    const int type = bus_NumberOr(Data, "LogicType", 0);
    std::vector<LogicNode> all = AllLogics();
    for (const LogicNode &l : all) {
        if (l->LogicType != type) continue;
        // The wait comes before the hold, so other threads can use the logics between two
        // messages. A stop ends the listing without the closing total.
        if (!runtime_WaitFor(kListGap)) return;
        LogicStateHold hold;
        SendLogicListInfo(clientFd, l.get());
    }
    if (!runtime_WaitFor(kTotalGap)) return;
    Answer(clientFd, Printf("{\"Data_ID\":2015,\"Data\":{\"TotalNum\":%d,\"result\":0}}", static_cast<int>(all.size())),
           "Logic/AllLogicNum_Respon", false);
}

void LogicDelAccountsMember(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    const char *account = bus_String(Data, "Account");
    if (!id || !account) return;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (l && Running(l)) return Logic_SendError(clientFd);
    // An unknown logic and an unknown account both end as Result 1.
    const int removed = l ? LogicListDelAccountsMember(l->LogicId, account) : 0;
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 2016);
    cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(d, "Result", removed ? 0 : 1);
    cJSON_AddNumberToObject(d, "LogicId", *id);
    cJSON_AddStringToObject(d, "Account", account);
    Answer(clientFd, bus_PrintJson(root.get(), false), "Logic/DelAccountsMember_Respon", removed != 0);
}

void LogicChangeAccountsMember(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    // An unknown logic is answered even if the account keys are missing; for a known one a missing
    // key ends the request silently.
    if (!l) {
        Answer(clientFd, Printf("{\"Data_ID\":2017,\"Data\":{\"Result\":1,\"LogicId\":%d}}", *id),
               "Logic/ChangeAccountsMember_Respon", false);
        return;
    }
    if (Running(l)) return Logic_SendError(clientFd);
    const char *account = bus_String(Data, "Account");
    auto type = bus_Number(Data, "Type");
    auto status = bus_Number(Data, "Status");
    if (!account || !type || !status) return;
    AccountsList a;
    logic_CopyText(a.Account, sizeof a.Account, account);
    a.Type = static_cast<uint8_t>(*type);
    a.Status = static_cast<uint8_t>(*status);
    a.LogicId = l->LogicId;
    logic_ReadAccountKeys(Data, a);
    auto append = [&a](LogicRecord_t &x) {
        chain_Append(x.p_HeadAccount, std::make_shared<AccountsList>(a));
        // The copy's count is brought up to date as well, so the trial line is composed with the
        // number it would really have.
        x.AccountNum = static_cast<uint16_t>(chain_Count(x.p_HeadAccount));
    };
    // As with actions, the live list is touched only after the trial fits; a failure of either
    // gives the same error.
    if (!FitsWith(*l, append) || LogicListAddAccountMember(l.get(), &a) == nullptr) {
        Logic_SendError(clientFd);
        return;
    }
    Save(*l);
    SendLogicAccountInfo(l->LogicId, &a);
}

void LogicClearAccountsMember(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    if (!id) return;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (l && Running(l)) return Logic_SendError(clientFd);
    // Anything but 1 from the clearing is told to the client as Result 1, although the message
    // itself is published as a success.
    const int result = LogicListClearAccountsMember(static_cast<uint16_t>(*id)) == 1 ? 0 : 1;
    Answer(clientFd, Printf("{\"Data_ID\":2018,\"Data\":{\"Result\":%d,\"LogicId\":%d}}", result, *id),
           "Logic/ClearAccountsMember_Respon", true);
}

void Logic_DelRecordOfDat(cJSON *Data) {
    // Removes only the stored record; the logic in memory is left as it is.
    if (auto id = bus_Number(Data, "LogicId")) LogicDbRemoveLogicById(static_cast<uint16_t>(*id));
}

void Logic_RemoveDeviceFormAllLogic(const uint8_t *MacAddr) {
    if (MacAddr == nullptr) return;
    // Works on a snapshot, so the chains can be edited while the loop goes on.
    for (const LogicNode &l : AllLogics()) {
        bool changed = false;
        while (LogicListDelActionMemberByMac(l.get(), MacAddr) == 1) changed = true;
        // Each turn removes one condition, after freeing its timer, until none of the device is
        // left.
        while (auto c = LogicListGetConditionByMacEpoint(l.get(), MacAddr, 1)) {
            FreeDebounce(l->LogicId, c->ConditionId);
            // Without this break a condition that cannot be deleted would be found again for ever.
            if (LogicListDelCondition(l.get(), c->ConditionId) != 1) break;
            changed = true;
        }
        // One save covers all removals from a logic, and logics that did not use the device are
        // not written.
        if (changed) Save(*l);
    }
}

void Logic_OnMembershipEvent(const devices_Event &event) {
    if (event.kind == devices_Event::Kind::Removed) Logic_RemoveDeviceFormAllLogic(event.mac);
}

void Logic_LogicInfoUpdateToEPDeviceList() {
    struct Link {
        uint16_t logicId;
        uint8_t mac[8];
        uint8_t endpoint;
    };
    // Links are gathered under the list's guard and applied after it is released, because each one
    // needs a device list's lock.
    std::vector<Link> links;
    {
        ListWalkHold walk(logicList_Guard());
        for (LogicNode l = logicList_HeadRef(); l; l = l->next)
            for (const ActionsList *a = l->p_HeadAction.get(); a != nullptr; a = a->next.get()) {
                if (a->type != kActDevice) continue;
                Link k{l->LogicId, {}, a->Epoint};
                std::memcpy(k.mac, a->MacAddr, 8);
                links.push_back(k);
            }
    }
    // Repeating this is harmless, as ids already linked are not added again. Actions whose device
    // is unknown are passed over.
    for (const Link &k : links)
        if (auto device = logic_FindDevice(k.mac, k.endpoint, true)) logic_AddBackLink(*device, k.logicId);
}

// For nodes of this gateway's own list. The variant for other gateways differs only in the lock it
// takes, so a node passed to the wrong one would be edited under the wrong lock.
void Logic_LogicActionsDeleteToDeviceListLocalGW(Zigbee_InfoList *ZbDev, uint16_t LogicId) {
    if (ZbDev == nullptr) return;
    ZigbeeListEdit edit;
    RemoveBackLink(*ZbDev, LogicId);
}

void Logic_LogicActionsDeleteToDeviceListElseGW(Zigbee_InfoList *ZbDev, uint16_t LogicId) {
    if (ZbDev == nullptr) return;
    ElseDevListEdit edit;
    RemoveBackLink(*ZbDev, LogicId);
}
