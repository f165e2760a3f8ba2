/*
 * Builds the JSON messages about logic rules and publishes them. Small key writers append the
 * fields of one condition, action or account to an object, choosing them by the record's type and
 * by the form of message. Head builders create the envelope and hand back a pointer to the object
 * inside it, which the senders fill before printing and publishing the whole tree. The root owns
 * everything attached to it, so inner pointers are valid only while the root lives. Full
 * descriptions walk the linked lists under the list guard, while the senders for a single member
 * read just the node they are given.
 */
#include "automation/logic_json.h"

#include <cstdio>
#include <cstring>

#include "automation/logic_site.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/mqtt_client.h"
#include "runtime/gw_state.h"
#include "store/list_guard.h"

namespace {
// The two forms differ in two keys: Description adds FinishTime to a period condition, Report adds
// Repeat to a time point condition.
enum class CondForm { Description, Report };
// Brief leaves out the keys of a kActPassQuery action. Report leaves those out too, and also the
// Time of a device action.
enum class ActForm { Description, Brief, Report };

void Num(cJSON *o, const char *key, double v) { cJSON_AddNumberToObject(o, key, v); }
// The length is bounded because a fixed char field that is completely filled may have no
// terminator. The temporary string supplies the one cJSON needs, and cJSON copies the text before
// the temporary dies. Pass the size of the array itself, not of a pointer to it.
void Text(cJSON *o, const char *key, const char *text, size_t max) {
    cJSON_AddStringToObject(o, key, std::string(text, strnlen(text, max)).c_str());
}

void DeviceConditionKeys(cJSON *o, const ConditionsList &c) {
    cJSON_AddStringToObject(o, "MacAddr", bus_MacText(c.Macaddr).c_str());
    Num(o, "Epoint", c.Epoint);
    Num(o, "Cluster_ID", c.Cluster);
    Num(o, "AttriButeId", c.AttriButeId);
    Num(o, "AttriButeData1", c.AttriButeData1);
    Num(o, "AttriButeData2", c.AttriButeData2);
    Num(o, "Range", c.Range);
}

// One stored field can go out under different keys, so a change to a field must be checked in each
// case: DelayTime is "DelayTime" for a time point but "Time" for a counter or countdown, and
// Repeat is "Cycle" for a counter. An unknown type adds nothing and leaves the object with the
// keys its caller wrote.
void ConditionKeys(cJSON *o, const ConditionsList &c, CondForm form) {
    switch (c.Type) {
    case kCondTimePoint:
        Num(o, "DateType", c.DateType);
        Num(o, "StartHour", c.SetHour);
        Num(o, "StartMin", c.SetMin);
        Num(o, "AdjustTime", c.AdjustTime);
        Num(o, "FinishTime", c.FinishTime);
        if (form == CondForm::Report) Num(o, "Repeat", c.Repeat);
        Num(o, "RemindTime", c.RemindTime);
        Num(o, "EnDelay", c.EnDelay);
        Num(o, "DelayTime", c.DelayTime);
        Num(o, "DoorLockOpenDelayTime", c.DoorLockOpenDelayTime);
        Num(o, "TriggerTime", c.TriggerTime);
        break;
    case kCondAttribute:
        DeviceConditionKeys(o, c);
        Num(o, "IgnoreTime", c.Type1IgnoreTime);
        break;
    case kCondCounter:
        DeviceConditionKeys(o, c);
        Num(o, "IgnoreTime", c.Type1IgnoreTime);
        Num(o, "Number", c.Number);
        Num(o, "Time", c.DelayTime);
        Num(o, "Cycle", c.Repeat);
        break;
    case kCondLogic:
        Num(o, "Condition_LogicId", c.LogicId);
        break;
    case kCondCountdown:
        Num(o, "Time", c.DelayTime);
        break;
    case kCondPeriod:
        Num(o, "StartHour", c.SetHour);
        Num(o, "StartMin", c.SetMin);
        // The period's end comes from the second hour and minute pair; the first pair holds its
        // start.
        Num(o, "StopHour", c.SetHour2);
        Num(o, "StopMin", c.SetMin2);
        if (form == CondForm::Description) Num(o, "FinishTime", c.FinishTime);
        break;
    case kCondAlarmMode:
        Num(o, "EnOrWithdrawMode", c.EnOrWithdrawMode);
        Num(o, "ModeId", c.ModeId);
        break;
    case kCondAtHome:
        Num(o, "AtHome", c.AtHome);
        Text(o, "WhoSiteUId", c.WhoSiteUId, sizeof c.WhoSiteUId);
        break;
    case kCondWeather:
        Num(o, "DataType", c.DataType);
        Num(o, "Data1", c.Data1);
        Num(o, "Data2", c.Data2);
        Num(o, "Range", c.Range);
        break;
    default:
        break;
    }
}

// The arm/disarm code is never sent: clients, the cloud and the logs see every other key.
void ActionKeys(cJSON *o, const ActionsList &a, ActForm form) {
    // GSId serves several types: it goes out as DeviceAddr for scenes, logics and the enable
    // actions, and as SecurityModeId for arming. DeviceAddr is therefore a number there, but MAC
    // text for the device and pass actions, and a reader has to look at LinkType first.
    switch (a.type) {
    case kActDevice: {
        cJSON_AddStringToObject(o, "DeviceAddr", bus_MacText(a.MacAddr).c_str());
        Num(o, "Epoint", a.Epoint);
        if (form != ActForm::Report) Num(o, "Time", a.Time);
        cJSON *tasks = cJSON_AddArrayToObject(o, "TaskList");
        // Both limits matter: TaskNum comes from the record, and the second test keeps the index
        // below kLogicTasksMax whatever it says. With TaskNum 0 the TaskList is still present, as
        // an empty array.
        for (int i = 0; i < a.TaskNum && i < kLogicTasksMax; ++i) {
            cJSON *t = cJSON_CreateObject();
            Num(t, "TaskType", a.Task[i].TaskType);
            Num(t, "Data1", a.Task[i].Data1);
            Num(t, "Data2", a.Task[i].Data2);
            // The array takes ownership here, so the task object must not be freed separately.
            cJSON_AddItemToArray(tasks, t);
        }
        break;
    }
    case kActScene:
    case kActLogic:
        Num(o, "DeviceAddr", a.GSId);
        break;
    case kActEnableLogic:
        Num(o, "DeviceAddr", a.GSId);
        Num(o, "EnableLogic", a.EnLogic_Condition);
        break;
    case kActEnableCondition:
        Num(o, "DeviceAddr", a.GSId);
        Num(o, "ConditionId", a.ConditionId);
        Num(o, "EnableCondition", a.EnLogic_Condition);
        break;
    case kActArm:
        Num(o, "SecuritySetting", a.SecuritySetting);
        Num(o, "SecurityModeId", a.GSId);
        Num(o, "CheckIASStatus", a.CheckIASStatus);
        Num(o, "IsDelayStart", a.SecurityDelayStart);
        break;
    case kActDelay:
        Num(o, "DelayTime", a.type7DelayTime);
        break;
    case kActPassData:
        cJSON_AddStringToObject(o, "DeviceAddr", bus_MacText(a.MacAddr).c_str());
        Num(o, "Epoint", a.Epoint);
        Text(o, "PassData", a.PassDataString, sizeof a.PassDataString);
        break;
    case kActPassQuery:
        // This leaves the switch, not just the test, so in the other two forms the action shows
        // only the keys its caller wrote, such as LinkType.
        if (form != ActForm::Description) break;
        cJSON_AddStringToObject(o, "DeviceAddr", bus_MacText(a.MacAddr).c_str());
        Num(o, "Epoint", a.Epoint);
        Text(o, "QueryDeviceStatusString", a.query_device_status_string, sizeof a.query_device_status_string);
        Text(o, "ExpectDeviceStatusString", a.expect_device_status_string, sizeof a.expect_device_status_string);
        Text(o, "PushString", a.push_string, sizeof a.push_string);
        break;
    default:
        break;
    }
}

void AccountKeys(cJSON *o, const AccountsList &a) {
    Text(o, "Account", a.Account, sizeof a.Account);
    Num(o, "Type", a.Type);
    Num(o, "Status", a.Status);
    Num(o, "LogicId", a.LogicId);
    Num(o, "Longitude", a.Longitude);
    Num(o, "Latitude", a.Latitude);
    Num(o, "Radius", a.Radius);
    Num(o, "UserId", a.UserId);
    Num(o, "Option1", a.Option1);
    Num(o, "Option2", a.Option2);
    Text(o, "AccountName", a.AccountName, sizeof a.AccountName);
    Text(o, "Option4", a.Option4, sizeof a.Option4);
}

// Fills root with the envelope and returns its Data object, still owned by root, so that the
// caller can append the lists to it.
cJSON *HeadData(cJSON *root, const LogicRecord_t &l, int dataId, bool withResult) {
    Num(root, "Data_ID", dataId);
    cJSON *d = cJSON_AddObjectToObject(root, "Data");
    Num(d, "LogicId", l.LogicId);
    Num(d, "LogicDatVersion", l.datVersion);
    Num(d, "LogicType", l.LogicType);
    Num(d, "LogicStatus", l.LogicStatus);
    // Result is a constant 0, meant for answers; an error goes out as a separate message through
    // Logic_SendError.
    if (withResult) Num(d, "Result", 0);
    Num(d, "IsEnable", l.IsEnable);
    Text(d, "LogicName", l.Name, sizeof l.Name);
    Text(d, "LogicCustomPushText", l.customPushText, sizeof l.customPushText);
    Num(d, "LogicIsCustomPushText", l.isCustomPushText);
    Num(d, "Relationship", l.Relationship);
    cJSON *t = cJSON_AddObjectToObject(d, "TimeAttribute");
    Num(t, "Calendar", l.Calendar);
    Num(t, "Repeat", l.Repeat);
    Num(t, "SetYear", l.SetYears);
    Num(t, "WeekDay", l.WeekDay);
    Num(t, "MonthDate", l.MonthDate);
    Num(t, "SelectMonth", l.SelectMonth);
    cJSON *days = cJSON_AddArrayToObject(t, "SelectMonDate");
    for (int32_t v : l.SelectMonthDate) cJSON_AddItemToArray(days, cJSON_CreateNumber(v));
    return d;
}

// The head of the answers to a change of one condition, action or account.
cJSON *ChangeHead(cJSON *root, int dataId, uint16_t logicId) {
    Num(root, "Data_ID", dataId);
    cJSON *d = cJSON_AddObjectToObject(root, "Data");
    Num(d, "Result", 0);
    Num(d, "LogicId", logicId);
    return d;
}

void Publish(int clientfd, const cJSON *root, const char *topic, unsigned char isAll) {
    // An empty print result means there is no text to send, so nothing is published. The tree
    // stays with the caller.
    std::string text = bus_PrintJson(root, false);
    if (!text.empty()) bus_PublishText(clientfd, text, topic, isAll);
}

// The head of the execute events.
JsonPtr ExecuteHead(const LogicRecord_t &l, cJSON **actionData) {
    // The caller gets the tree as an owning pointer and, through actionData, a pointer into that
    // same tree. The returned pointer must be kept until the message is printed, or actionData
    // dangles.
    JsonPtr root(cJSON_CreateObject());
    Num(root.get(), "Data_ID", 2003);
    cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
    Num(d, "LogicId", l.LogicId);
    Text(d, "LogicName", l.Name, sizeof l.Name);
    Text(d, "LogicCustomPushText", l.customPushText, sizeof l.customPushText);
    Num(d, "isCustomPushText", l.isCustomPushText);
    *actionData = cJSON_AddObjectToObject(d, "ActionData");
    return root;
}

// Any other character counts as 0 instead of stopping the conversion, so "G1" becomes the byte
// 0x01.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}
}  // namespace

void Logic_SendError(int clientfd) {
    bus_PublishText(clientfd, "{\"Data_ID\":2020,\"Data\":{\"Error\":1}}", "Logic/Error_Respon", 0);
}

// Converts pairs of hex digits and returns the number of bytes written, which maxBytes caps. A
// last unpaired digit is dropped: "1A2" has length 3, 3 / 2 gives 1, and only 0x1A is stored. Null
// pointers give 0.
int string2hex(const char *text, uint8_t *out, int maxBytes) {
    if (text == nullptr || out == nullptr) return 0;
    const int n = std::min<int>(static_cast<int>(std::strlen(text)) / 2, maxBytes);
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    return n;
}

// Copies the bytes in reverse order. The buffers must not overlap: reversing 1, 2, 3 in place
// would give 3, 2, 3, because the first byte is overwritten before it is read for the last
// position.
void reserve_buffer(const uint8_t *src, uint8_t *dest, int len) {
    for (int i = 0; i < len; ++i) dest[i] = src[len - 1 - i];
}

// Returns a raw tree that the caller must free. It reads no lists, so it takes no list guard.
cJSON *logic_HeadJson(const LogicRecord_t &logic, int dataId) {
    cJSON *root = cJSON_CreateObject();
    HeadData(root, logic, dataId, true);
    return root;
}

cJSON *logic_DescriptionJson(const LogicRecord_t &l, int dataId, bool withResult, bool brief) {
    // Taken before the first list pointer is read and held until the return, so it covers the
    // walks over conditions, actions and accounts.
    ListWalkHold walk(logicList_Guard());
    cJSON *root = cJSON_CreateObject();
    cJSON *d = HeadData(root, l, dataId, withResult);
    cJSON *conditions = cJSON_AddArrayToObject(d, "Conditions");
    for (const ConditionsList *c = l.p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
        cJSON *o = cJSON_CreateObject();
        Num(o, "ConditionId", c->ConditionId);
        Num(o, "IsValid", c->IsValid);
        Num(o, "Type", c->Type);
        ConditionKeys(o, *c, CondForm::Description);
        cJSON_AddItemToArray(conditions, o);
    }
    cJSON *actions = cJSON_AddArrayToObject(d, "Actions");
    for (const ActionsList *a = l.p_HeadAction.get(); a != nullptr; a = a->next.get()) {
        cJSON *o = cJSON_CreateObject();
        Num(o, "LinkType", a->type);
        // The brief flag affects the actions alone; conditions and accounts are written in full
        // either way.
        ActionKeys(o, *a, brief ? ActForm::Brief : ActForm::Description);
        cJSON_AddItemToArray(actions, o);
    }
    cJSON *accounts = cJSON_AddArrayToObject(d, "Accounts");
    // The count decides, not the list head: with AccountNum 0 the Accounts array stays empty even
    // if nodes are linked.
    if (l.AccountNum != 0) {
        for (const AccountsList *a = l.p_HeadAccount.get(); a != nullptr; a = a->next.get()) {
            cJSON *o = cJSON_CreateObject();
            AccountKeys(o, *a);
            cJSON_AddItemToArray(accounts, o);
        }
    }
    return root;
}

void SendLogicInfo(int clientfd, const LogicRecord_t *LogicRecord, int Data_ID) {
    if (LogicRecord == nullptr) return;
    // Id 2002 is the answer to a query: it carries Result and goes out with the last publish
    // argument 0. Any other id is sent as the add message, without Result and with that argument
    // 1.
    const bool answer = Data_ID == 2002;
    JsonPtr root(logic_DescriptionJson(*LogicRecord, Data_ID, answer, false));
    Publish(clientfd, root.get(), answer ? "Logic/GetLogicInfo_Respon" : "Logic/AddLogic_Respon", answer ? 0 : 1);
}

void SendLogicListInfo(int clientfd, const LogicRecord_t *LogicRecord) {
    if (LogicRecord == nullptr) return;
    JsonPtr root(logic_DescriptionJson(*LogicRecord, 2015, true, true));
    Publish(clientfd, root.get(), "Logic/GetAllLogicListInfo_Respon", 0);
}

// The condition is read here without the list guard, so the caller must keep the node alive and
// unchanged for the whole call. The same holds for the action and account senders below.
void SendConditionInfo(int clientfd, uint16_t LogicId, const ConditionsList *Condition) {
    if (Condition == nullptr) return;
    JsonPtr root(cJSON_CreateObject());
    cJSON *d = ChangeHead(root.get(), 2005, LogicId);
    Num(d, "ConditionId", Condition->ConditionId);
    Num(d, "IsValid", Condition->IsValid);
    Num(d, "Type", Condition->Type);
    ConditionKeys(d, *Condition, CondForm::Report);
    Publish(clientfd, root.get(), "Logic/ChangeCondition_Respon", 1);
}

void SendLogicAction(uint16_t LogicId, const ActionsList *Action) {
    if (Action == nullptr) return;
    JsonPtr root(cJSON_CreateObject());
    cJSON *d = ChangeHead(root.get(), 2007, LogicId);
    Num(d, "LinkType", Action->type);
    ActionKeys(d, *Action, ActForm::Report);
    Publish(0, root.get(), "Logic/ChangeAction_Respon", 1);
}

// Only the account's name, type and status are reported; the position, radius and option fields
// appear in the full description alone.
void SendLogicAccountInfo(uint16_t LogicId, const AccountsList *Account) {
    if (Account == nullptr) return;
    JsonPtr root(cJSON_CreateObject());
    cJSON *d = ChangeHead(root.get(), 2017, LogicId);
    Text(d, "Account", Account->Account, sizeof Account->Account);
    Num(d, "Type", Account->Type);
    Num(d, "Status", Account->Status);
    Publish(0, root.get(), "Logic/ChangeAccountsMember_Respon", 1);
}

void SendLogicExecute(const LogicRecord_t *LogicRecord, const ActionsList *Action) {
    if (LogicRecord == nullptr || Action == nullptr) return;
    cJSON *ad = nullptr;
    JsonPtr root = ExecuteHead(*LogicRecord, &ad);
    Num(ad, "Actiontype", Action->type);
    if (Action->type == kActPassData || Action->type == kActDevice) {
        cJSON_AddStringToObject(ad, "MacStr", bus_MacText(Action->MacAddr).c_str());
        Num(ad, "Epoint", Action->Epoint);
    }
    if (Action->type == kActPassData) Text(ad, "PassDataString", Action->PassDataString, sizeof Action->PassDataString);
    if (Action->type == kActDevice) {
        // One object carries every task: the four keys repeat for each.
        for (int i = 0; i < Action->TaskNum && i < kLogicTasksMax; ++i) {
            // The key holds the task's index, not a count. cJSON appends duplicates instead of
            // replacing them, so two tasks give TaskNum 0 with its three values, then TaskNum 1
            // with its own. A lookup by name in such an object finds the first task only.
            Num(ad, "TaskNum", i);
            Num(ad, "TaskType", Action->Task[i].TaskType);
            Num(ad, "Data1", Action->Task[i].Data1);
            Num(ad, "Data2", Action->Task[i].Data2);
        }
    }
    std::string text = bus_PrintJson(root.get(), false);
    if (text.empty()) return;
    bus_PublishText(0, text, "Logic/Execute_Respon", 1);
    // Pass-through data is also handed to the data collection path, using the same printed text.
    if (Action->type == kActPassData) bus_PublishDataCollect(text, "Logic/Execute_Respon");
}

void Logic_SendLogicExecuteResult(const LogicRecord_t *LogicRecord) {
    if (LogicRecord == nullptr) return;
    cJSON *ad = nullptr;
    JsonPtr root = ExecuteHead(*LogicRecord, &ad);
    // This event describes the run as a whole, so 255 stands where the other execute event puts an
    // action's type, and no further action keys follow.
    Num(ad, "Actiontype", 255);
    std::string text = bus_PrintJson(root.get(), false);
    if (text.empty()) return;
    bus_PublishText(0, text, "Logic/Execute_Respon", 1);
    // Read once, so both comparisons below use the same value even if another thread changes it.
    // Kind 0 always forwards the event, kind 1 only when the logic has its custom push text
    // switched on, and any other kind, such as 2, leaves it at the normal publish.
    const uint8_t kind = qzkConnectMqttServerHttpsLogin_datVersion.load();
    if (kind == 0 || (kind == 1 && LogicRecord->isCustomPushText == 1)) bus_PublishDataCollect(text, "Logic/Execute_Respon");
}

void SendLogicTimingWillArriveInfo(uint16_t LogicId, const ConditionsList *c) {
    if (c == nullptr) return;
    char text[512];
    // All values are integers, so no escaping is needed and the length is bounded: about 160 fixed
    // characters plus eleven numbers of at most 11 characters stay below 300, well within the
    // buffer. Adding a text field would break both points.
    std::snprintf(text, sizeof text,
                  "{\"Data_ID\":2010,\"Data\":{\"LogicId\":%d,\"ConditionId\":%d,\"Calendar\":%d,\"DateType\":%d,"
                  "\"Datetime\":%d,\"Repeat\":%d,\"WeekDay\":%d,\"RemindTime\":%d,\"EnDelay\":%d,\"DelayTime\":%d,"
                  "\"TriggerTime\":%d}}",
                  LogicId, c->ConditionId, c->Calendar, c->DateType, static_cast<int>(c->Datatime), c->Repeat,
                  c->WeekDay, c->RemindTime, c->EnDelay, c->DelayTime, c->TriggerTime);
    bus_PublishText(0, text, "Logic/TimingWillArrive", 1);
}

// Unlike the other messages, this one has no Data_ID or Data envelope: the keys sit at the root,
// and it goes straight to the cloud port instead of through the bus publish calls. The delete flag
// is passed on as given.
void SendLogicInfoCloudWeather(int l_Delete, const LogicRecord_t *LogicRecord) {
    if (LogicRecord == nullptr) return;
    const LogicSite site = logic_Site();
    JsonPtr root(cJSON_CreateObject());
    Num(root.get(), "LogicId", LogicRecord->LogicId);
    Text(root.get(), "LogicName", LogicRecord->Name, sizeof LogicRecord->Name);
    Num(root.get(), "delete", l_Delete);
    cJSON_AddStringToObject(root.get(), "lon", site.longitudeText.c_str());
    cJSON_AddStringToObject(root.get(), "lat", site.latitudeText.c_str());
    std::string text = bus_PrintJson(root.get(), false);
    if (text.empty()) return;
    // A local copy of the topic, so its buffer stays valid through the cloud call and the debug
    // line after it.
    std::string topic = PubThemeWeatherCondition.get();
    char empty[] = "";
    fanout_Ports().cloud(G_MqttClientEMQfd.load(), text.data(), static_cast<int>(text.size()), topic.data(), empty);
    bus_Debug(topic + ":" + text);
}
