/*
 * Builds the JSON replies and events of the gateway and hands them on for publishing. Most senders
 * begin with DeviceHead or an empty object, add a "Data" object and give the tree to Publish,
 * which prints it and turns the chosen target into arguments of bus_PublishText. Others print
 * first and call bus_PublishText themselves, and a few short messages are written with snprintf.
 * Some events go to data collection as well, and upgrade progress also goes to the thingUpgrade
 * port. The root object owns its children, so the raw pointers into it last only as long as the
 * root.
 */
#include "bus/replies.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bus/fanout.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "ZmqttServer";

// All and Local both pass client 0 and differ only in the last argument, 1 against 0. Client
// passes the given descriptor with 0. A sender that needs a descriptor together with 1 has to call
// bus_PublishText itself.
enum class To { All, Client, Local };

void Publish(const cJSON *obj, const char *topic, To to, int client, bool formatted = false) {
    std::string text = bus_PrintJson(obj, formatted);
    // An empty text means that there was nothing to print or that printing failed; the message is
    // then dropped without a report to the caller.
    if (text.empty()) return;
    switch (to) {
        case To::All:
            bus_PublishText(0, text, topic, 1);
            break;
        case To::Client:
            bus_PublishText(client, text, topic, 0);
            break;
        case To::Local:
            bus_PublishText(0, text, topic, 0);
            break;
    }
}

// "Device_ID", "DeviceAddr", "Epoint", "Data_ID": the head of every device event.
JsonPtr DeviceHead(int deviceId, const uint8_t *mac, int epoint, int dataId) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Device_ID", deviceId);
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", bus_MacText(mac).c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", epoint);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", dataId);
    return obj;
}

// The new object belongs to obj and is freed with it, so the returned pointer must not be deleted
// or kept after the root is gone.
cJSON *AddData(cJSON *obj) { return cJSON_AddObjectToObject(obj, "Data"); }

// Members are added in list order, which is also their order in the printed text. An int converts
// to double exactly, so identifiers and codes lose nothing here.
void AddNumbers(cJSON *obj, std::initializer_list<std::pair<const char *, double>> items) {
    for (const auto &[key, value] : items) cJSON_AddNumberToObject(obj, key, value);
}

// The returned array has no owner yet: the caller must attach it to a tree, or it leaks. A null
// members pointer or a count of 0 gives an empty array, not a null one, so "DeviceList" is still
// an array for the receiver.
cJSON *MemberList(int deviceNum, const groupMembersRecord_t *members) {
    cJSON *list = cJSON_CreateArray();
    for (int i = 0; members && i < deviceNum; ++i) {
        cJSON *m = cJSON_CreateObject();
        cJSON_AddStringToObject(m, "MacAddr", bus_MacText(members[i].MacAddr).c_str());
        cJSON_AddNumberToObject(m, "Epoint", members[i].endpoint);
        cJSON_AddItemToArray(list, m);
    }
    return list;
}

void ReportUpgradeToThing(const char *percentage, const char *message) {
    // The port is given writable character pointers, so the constant texts are copied first. The
    // copies end with this function, and the pointers are good only for the length of the call.
    std::string p = percentage, m = message;
    fanout_Ports().thingUpgrade(p.data(), m.data());
}
}  // namespace

// Bytes are printed from mac[7] down to mac[0], so the array 01 02 03 04 05 06 07 08 becomes
// "0807060504030201". The output needs 17 bytes: 16 lower-case digits and the terminator.
void bus_FormatMac(const uint8_t mac[8], char out[17]) {
    static constexpr char kDigits[] = "0123456789abcdef";  // every reply and event formats MACs: no snprintf
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = kDigits[mac[7 - i] >> 4];
        out[2 * i + 1] = kDigits[mac[7 - i] & 0x0F];
    }
    out[16] = '\0';
}

// Folds a null item and a failed print into an empty string, which Publish takes as a sign to send
// nothing. Formatted output has line breaks and indentation; the plain form has neither.
std::string bus_PrintJson(const cJSON *item, bool formatted) {
    if (!item) return {};
    char *raw = formatted ? cJSON_Print(item) : cJSON_PrintUnformatted(item);
    if (!raw) return {};
    std::string text = raw;
    // The buffer came from cJSON's allocator and must go back through cJSON_free, which still
    // matches if other memory hooks are installed.
    cJSON_free(raw);
    return text;
}

// A null MAC is written as sixteen zeros, so the senders can pass one on and "DeviceAddr" still
// has its full length.
std::string bus_MacText(const uint8_t *mac) {
    static const uint8_t kNone[8] = {};
    char text[17];
    bus_FormatMac(mac ? mac : kNone, text);
    return text;
}

// Calls bus_PublishText directly because it passes both a descriptor and a last argument of 1, a
// pair that no To value gives. "Result" is a constant 0, so this reply cannot report a failure.
void SendEqRenameResult(int clintfd, unsigned short DeviceId, const uint8_t *NewDevMac, unsigned char Epoint,
                        const char *DevName) {
    JsonPtr obj = DeviceHead(DeviceId, NewDevMac, Epoint, 96);
    cJSON *data = AddData(obj.get());
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON_AddStringToObject(data, "DeviceName", DevName ? DevName : "");
    std::string text = bus_PrintJson(obj.get(), false);
    bus_PublishText(clintfd, text, "DeviceRenameRespon", 1);
}

void SendGroupRenameResult(int clintfd, unsigned short GroupId, const char *GroupName) {
    JsonPtr obj(cJSON_CreateObject());
    // For a group, "DeviceAddr" holds the group id as a number, where device events hold the MAC
    // as a string. A reader of this field has to tell the two apart by the message.
    AddNumbers(obj.get(), {{"DeviceAddr", GroupId}, {"Data_ID", 43}});
    cJSON *data = AddData(obj.get());
    cJSON_AddNumberToObject(data, "Result", 1);
    cJSON_AddStringToObject(data, "GroupName", GroupName ? GroupName : "");
    bus_PublishText(clintfd, bus_PrintJson(obj.get(), false), "Group/Rename_Respon", 1);
}

// Describes one group; GroupNum and GroupSum give its place in a series, so the caller sends one
// message per group. DeviceNum is reported as given, and DeviceList must hold at least that many
// records unless it is null, in which case the list is empty.
void SendGroupMessage(int clintfd, unsigned short GroupId, int GroupNum, int GroupSum, const char *GroupName,
                      int DeviceNum, const groupMembersRecord_t *DeviceList) {
    JsonPtr obj(cJSON_CreateObject());
    AddNumbers(obj.get(), {{"DeviceAddr", GroupId}, {"Data_ID", 202}});
    cJSON *data = AddData(obj.get());
    AddNumbers(data, {{"GroupSum", GroupSum}, {"GroupNum", GroupNum}});
    cJSON_AddStringToObject(data, "GroupName", GroupName ? GroupName : "");
    cJSON_AddNumberToObject(data, "DeviceNum", DeviceNum);
    // The array passes into the ownership of data here, and it is released together with the root
    // object.
    cJSON_AddItemToObject(data, "DeviceList", MemberList(DeviceNum, DeviceList));
    MYPRINTF("group %u message %d of %d, %d members\n", GroupId, GroupNum, GroupSum, DeviceNum);
    Publish(obj.get(), "Group/GetAllInfo_Respon", To::Client, clintfd, true);
}

void SendGroupMemberMessage(int clintfd, unsigned short GroupId, const char *GroupName, int DeviceNum,
                            const groupMembersRecord_t *DeviceList) {
    JsonPtr obj(cJSON_CreateObject());
    // A group has no device id or endpoint of its own. The keys are kept with null and 0, so the
    // message has the same head members as a device event.
    cJSON_AddNullToObject(obj.get(), "Device_ID");
    AddNumbers(obj.get(), {{"DeviceAddr", GroupId}, {"Epoint", 0}, {"Data_ID", 205}});
    cJSON *data = AddData(obj.get());
    cJSON_AddNumberToObject(data, "Result", 1);
    cJSON_AddStringToObject(data, "GroupName", GroupName ? GroupName : "");
    cJSON_AddNumberToObject(data, "DeviceNum", DeviceNum);
    cJSON_AddItemToObject(data, "DeviceList", MemberList(DeviceNum, DeviceList));
    MYPRINTF("group %u members, %d\n", GroupId, DeviceNum);
    Publish(obj.get(), "Group/GetDeviceList_Respon", To::Client, clintfd, true);
}

// StatusParse, when given, must hold at least ten values in the order of kBits; a null pointer
// reports all ten flags as 0. The raw ZoneStatus is sent next to the flags and is not compared
// with them.
void SendIASStatus(unsigned short DeviceId, const uint8_t *NewDevMac, int Epoint, int ZoneStatus, int ExtendedStatus,
                   int ZoneId, int Delay, const unsigned char *StatusParse) {
    static const char *const kBits[10] = {"Alarm1",         "Alarm2",  "Tamper",   "Battery", "SupervisionReports",
                                          "RestoreReports", "Trouble", "AC_Mains", "Test",    "BatteryDefect"};
    JsonPtr obj = DeviceHead(DeviceId, NewDevMac, Epoint, 1280);
    cJSON *data = AddData(obj.get());
    AddNumbers(data,
               {{"ZoneStatus", ZoneStatus}, {"ExtendedStatus", ExtendedStatus}, {"ZoneId", ZoneId}, {"Delay", Delay}});
    for (int i = 0; i < 10; ++i) cJSON_AddNumberToObject(data, kBits[i], StatusParse ? StatusParse[i] : 0);
    // Printed once and used twice, so clients and data collection receive the same text.
    std::string text = bus_PrintJson(obj.get(), false);
    bus_PublishText(0, text, "IASInfoReport", 1);
    bus_PublishDataCollect(text, "IASInfoReport");
}

void SendDoorLockLockUnlockDoorRespondCommand(int Command, int Status, int Device_ID, const uint8_t *NewDevMac,
                                              int Epoint) {
    // Command is used as the "Data_ID", so the caller decides which message number the receiver
    // sees under this fixed topic.
    JsonPtr obj = DeviceHead(Device_ID, NewDevMac, Epoint, Command);
    cJSON_AddNumberToObject(AddData(obj.get()), "Status", Status);
    Publish(obj.get(), "DoorLock/DoorLockLockUnlockDoorRespondCommand", To::All, 0);
}

// Sorts a lock event into 1 or 0, the value later sent as "UnlockIsSuccess", or 2 for an event
// that gets no history record. The same code can mean different things by source: code 1 gives 2
// for source 3, and so does code 0 for source 0, but code 0 gives 0 for source 15. Source 2 never
// gives 0, and a source not listed gives 2 for each code.
int OperatLockResult(int source, int code) {
    switch (source) {
        case 0:
            if (code == 2) return 1;
            return (code == 3 || code == 4 || code == 5 || code == 6 || code == 15) ? 0 : 2;
        case 2:
            return (code == 2 || code == 9 || code == 12 || code == 14) ? 1 : 2;
        case 3:
            if (code == 2) return 1;
            // This source works the other way round from the rest: only code 1 is left out, and
            // each code other than 1 and 2 counts as a failure.
            return code == 1 ? 2 : 0;
        case 15:
            if (code == 2) return 1;
            return code == 0 ? 0 : 2;
        default:
            return 2;
    }
}

// Sends up to three messages in a fixed order: the full event to clients, a shorter one to data
// collection, and a history record only when OperatLockResult gives 0 or 1. For source 0, code 2
// leads to all three with success 1, code 3 to all three with success 0, and code 7 only to the
// first two.
void SendDoorLockOperatingEventNotificationCommand(int Device_ID, const uint8_t *NewDevMac, int Epoint,
                                                   int OperationEventSoure, int OperationEventCode, int UserId,
                                                   unsigned char pin, int ZigbeeLocalTime) {
    const std::string mac = bus_MacText(NewDevMac);
    JsonPtr obj = DeviceHead(Device_ID, NewDevMac, Epoint, 2757);
    AddNumbers(AddData(obj.get()), {{"OperationEventSoure", OperationEventSoure},
                                    {"OperationEventCode", OperationEventCode},
                                    {"UserID", UserId},
                                    {"PIN", pin},
                                    {"ZigbeeLocalTime", ZigbeeLocalTime}});
    Publish(obj.get(), "DoorLock/DoorLockOperatingEventNotificationCommand", To::All, 0);

    // The clock is read once, so the collected event and the history record carry the same time,
    // as a number in the first and as a string in the second. The lock's own ZigbeeLocalTime goes
    // only to clients.
    const long now = static_cast<long>(platform_Time());
    JsonPtr collect(cJSON_CreateObject());
    cJSON_AddStringToObject(collect.get(), "DeviceAddr", mac.c_str());
    AddNumbers(collect.get(), {{"Epoint", Epoint}, {"Data_ID", 2757}});
    // This copy leaves out the "PIN" and "Device_ID" members of the client message and identifies
    // the lock by MAC and endpoint.
    AddNumbers(AddData(collect.get()), {{"OperationEventSoure", OperationEventSoure},
                                        {"OperationEventCode", OperationEventCode},
                                        {"UserID", UserId},
                                        {"OperatLockTime", static_cast<double>(now)}});
    bus_PublishDataCollect(bus_PrintJson(collect.get(), false), "DoorLock/DoorLockOperatingEventNotificationCommand");

    const int result = OperatLockResult(OperationEventSoure, OperationEventCode);
    if (result == 2) return;
    JsonPtr history(cJSON_CreateObject());
    // The id joins MAC and endpoint, for example "0807060504030201_1", so two endpoints of one
    // device have separate histories.
    cJSON_AddStringToObject(history.get(), "DoorLockId", (mac + "_" + std::to_string(Epoint)).c_str());
    AddNumbers(history.get(), {{"DoorLockLocalUserId", UserId}, {"OpenLockMode", OperationEventSoure}});
    cJSON_AddStringToObject(history.get(), "UnlockTime", std::to_string(now).c_str());
    cJSON_AddNumberToObject(history.get(), "UnlockIsSuccess", result);
    bus_PublishDataCollect(bus_PrintJson(history.get(), false), "DoorLock/AddDoorLockHistory");
}

// Unlike an operating event, a programming event goes to clients only: nothing is sent to data
// collection and no history is written. The values are passed on as received, without a check of
// their range.
void SendDoorLockProgrammingEventNotificationCommand(int Device_ID, const uint8_t *NewDevMac, int Epoint,
                                                     unsigned char ProgramEventSoure, unsigned char ProgramEventCode,
                                                     unsigned short UserId, unsigned char pin, unsigned char UserType,
                                                     unsigned char UserStatus, int ZigbeeLocalTime) {
    JsonPtr obj = DeviceHead(Device_ID, NewDevMac, Epoint, 2758);
    AddNumbers(AddData(obj.get()), {{"ProgramEventSoure", ProgramEventSoure},
                                    {"ProgramEventCode", ProgramEventCode},
                                    {"UserID", UserId},
                                    {"PIN", pin},
                                    {"UserType", UserType},
                                    {"UserStatus", UserStatus},
                                    {"ZigbeeLocalTime", ZigbeeLocalTime}});
    Publish(obj.get(), "DoorLock/DoorLockProgrammingEventNotificationCommand", To::All, 0);
}

void SendDoorLockGetLogRecordResponseCommand(int Device_ID, const uint8_t *NewDevMac, int Epoint, int LogEntryID,
                                             int Timestamp, int EventType, int Source, int EventIDAlarmCode, int UserID,
                                             int PINRFIDLen) {
    JsonPtr obj = DeviceHead(Device_ID, NewDevMac, Epoint, 2759);
    // Timestamp is the value given by the caller and is not converted. Only the length of the PIN
    // or RFID code is part of the message, not the code.
    AddNumbers(AddData(obj.get()), {{"LogEntryID", LogEntryID},
                                    {"Timestamp", Timestamp},
                                    {"EventType", EventType},
                                    {"Source", Source},
                                    {"EventIDAlarmCode", EventIDAlarmCode},
                                    {"UserID", UserID},
                                    {"PINRFIDLen", PINRFIDLen}});
    Publish(obj.get(), "DoorLock/DoorLockGetLogRecordResponseCommand", To::All, 0);
}

void SendJoinGroupResult(int Status, int Data_ID, int GroupId, int Device_ID, const uint8_t *NewDevMac, int Epoint) {
    JsonPtr obj = DeviceHead(Device_ID, NewDevMac, Epoint, Data_ID);
    AddNumbers(AddData(obj.get()), {{"GroupId", GroupId}, {"Status", Status}});
    // Only Data_ID 40 selects the join topic; any other value is published as a removal, so a new
    // message number needs its own case here.
    Publish(obj.get(), Data_ID == 40 ? "Group/Join_Respon" : "Group/Remove", To::Local, 0);
}

void SendRemoveGroupIdResult(unsigned short GroupId) {
    JsonPtr obj(cJSON_CreateObject());
    // This reply has no "Data" object: the removed group's id is in "DeviceAddr", and no status is
    // sent.
    AddNumbers(obj.get(), {{"DeviceAddr", GroupId}, {"Data_ID", 430}});
    Publish(obj.get(), "Group/RemoveGroupId_Respon", To::Local, 0);
}

void sendGroupId(int Clientfd, int GroupId) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 201);
    // The data pointer is used within the one expression, while obj still holds the tree.
    cJSON_AddNumberToObject(AddData(obj.get()), "NewGroupId", GroupId);
    Publish(obj.get(), "Group/GetNewId_Respon", To::Client, Clientfd);
}

void SendRepConf(int DeviceID, const uint8_t *NewDevMac, int Endpoint, int CluterId, int Status, int AttriId,
                 int MiniInter, int MaxInterval, int ReportableChange) {
    JsonPtr obj = DeviceHead(DeviceID, NewDevMac, Endpoint, 128);
    cJSON *data = AddData(obj.get());
    AddNumbers(data, {{"Cluster", CluterId}, {"Status", Status}});
    // The attribute and its reporting limits are sent only for Status 0. With another status the
    // receiver gets just the cluster and the status, so it must not expect the other members.
    if (Status == 0)
        AddNumbers(data, {{"AttributeId", AttriId},
                          {"MiniInterval", MiniInter},
                          {"MaxInterval", MaxInterval},
                          {"ReportableChange", ReportableChange}});
    Publish(obj.get(), "ReadReportConfig_Respon", To::All, 0);
}

void SendRepConfResult(int DeviceID, const uint8_t *NewDevMac, int Endpoint, int ClusterId, int Status, int AttriId,
                       unsigned char DataId) {
    JsonPtr obj = DeviceHead(DeviceID, NewDevMac, Endpoint, DataId);
    cJSON *data = AddData(obj.get());
    AddNumbers(data, {{"Cluster", ClusterId}, {"Status", Status}});
    // The condition is the reverse of the one in SendRepConf: the attribute is named only when
    // Status is not 0, and a reply with Status 0 covers the cluster without naming one.
    if (Status != 0) cJSON_AddNumberToObject(data, "AttributeId", AttriId);
    // DataId 126 selects the reporting topic, and each other value goes out as a writable-value
    // reply.
    Publish(obj.get(), DataId == 126 ? "SetReportParameter_Respon" : "SetWritableValue_Respon", To::All, 0);
}

// Data_Id passes through unchanged and the topic is the same for each value, so a receiver has to
// look at "Data_ID" to tell the operations apart.
void SendBindDeviceResult(int DeviceID, const uint8_t *NewDevMac, int Endpoint, int Data_Id, int Status) {
    JsonPtr obj = DeviceHead(DeviceID, NewDevMac, Endpoint, Data_Id);
    cJSON_AddNumberToObject(AddData(obj.get()), "Status", Status);
    Publish(obj.get(), "DeviceBind_AddBind_Ack", To::All, 0);
}

// Reports the outcome twice: to bus clients under a topic chosen by DataId, then to the
// thingUpgrade port by Result alone. IsAll other than 0 ignores clientfd and publishes with client
// 0.
void SendUpDateResult(int clientfd, int DataId, int Result, int IsAll) {
    char text[64];
    // Even two ints of 11 characters make a text of 51, which fits the 64 bytes with its
    // terminator.
    std::snprintf(text, sizeof text, "{\"Data_ID\":%d,\"Data\":{\"Flag\":%d}}", DataId, Result);
    const char *topic = DataId == 500   ? "ZbGwOperation/SaveNVFile_Respon"
                        : DataId == 501 ? "ZbGwOperation/RestoreNV_Respon"
                        : DataId == 502 ? "ZbGwOperation/Upgrade_Respon"
                                        : nullptr;
    // A DataId outside 500 to 502 has no topic and skips the publish, but the report below still
    // goes out.
    if (topic) {
        if (IsAll != 0)
            bus_PublishText(0, text, topic, 1);
        else
            bus_PublishText(clientfd, text, topic, 0);
    }
    // Result 0 is reported as "100", and each other value as "-1" with a text that singles out
    // only Result 1. These strings are read by the receiver, so a change of spelling changes the
    // message.
    if (Result == 0)
        ReportUpgradeToThing("100", "success");
    else if (Result == 1)
        ReportUpgradeToThing("-1", "failsure:can not find file");
    else
        ReportUpgradeToThing("-1", "failsure:other");
}

void SendUpdatePercent(int Percent) {
    char text[64];
    // Shares topic and "Data_ID" 502 with the final upgrade result; the "Percent" member sets a
    // progress message apart. The longest text is 55 characters.
    std::snprintf(text, sizeof text, "{\"Data_ID\":502,\"Data\":{\"Flag\":2,\"Percent\":%d}}", Percent);
    bus_PublishText(0, text, "ZbGwOperation/Upgrade_Respon", 1);
    // The temporary string lives until the call ends, and ReportUpgradeToThing copies it before
    // use.
    ReportUpgradeToThing(std::to_string(Percent).c_str(), "upgrading");
}

void SendCloseAllLedResult(int clientfd, int LedControl) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"Data_ID\":313,\"Data\":{\"LedControl\":%d}}", LedControl);
    bus_PublishText(clientfd, text, "GWZBCoord/CloseAllLed", 0);
}

// MacAddr is ready-made text here, not the eight raw bytes that other senders format, so byte
// order is the caller's matter. Null is sent as an empty string.
void SendGwMacResult(int clientfd, const char *MacAddr) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 3013);
    cJSON_AddStringToObject(AddData(obj.get()), "MacAddr", MacAddr ? MacAddr : "");
    Publish(obj.get(), "ZbGw/GetMac_Respon", To::Client, clientfd);
}

// The device is known only by its MAC text, so the head is built by hand without "Device_ID" and
// "Epoint" instead of through DeviceHead.
void SendMacRenameResult(const char *MacText, const char *MacName) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", MacText ? MacText : "");
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 100);
    cJSON *data = AddData(obj.get());
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON_AddStringToObject(data, "MacName", MacName ? MacName : "");
    Publish(obj.get(), "MacRename_Respon", To::All, 0);
}

// A negative FunctionType marks failure: "Result" is 1 and the type is left out. Zero is a valid
// type and gives "Result" 0 with "FunctionType" 0, so the test must stay at less than zero.
void SendFunctionTypeResult(int DeviceId, const uint8_t *Mac, int Epoint, int FunctionType) {
    JsonPtr obj = DeviceHead(DeviceId, Mac, Epoint, 110);
    cJSON *data = AddData(obj.get());
    cJSON_AddNumberToObject(data, "Result", FunctionType < 0 ? 1 : 0);
    if (FunctionType >= 0) cJSON_AddNumberToObject(data, "FunctionType", FunctionType);
    Publish(obj.get(), "Device/SetEPDeviceFunctionTypeRespon", To::All, 0);
}

void SendGwRenameResult(const char *GwName) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 91);
    cJSON_AddStringToObject(AddData(obj.get()), "GwName", GwName ? GwName : "");
    Publish(obj.get(), "GwReName_Respon", To::All, 0);
}

// Result comes from the caller and is not derived from the zone. The zone text is sent back
// whatever the result, with null as an empty string, and only to the client named by clientfd.
void SendSetTimeZoneResult(int clientfd, int Result, const char *TimeZone) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 311);
    cJSON *data = AddData(obj.get());
    cJSON_AddNumberToObject(data, "Result", Result);
    cJSON_AddStringToObject(data, "TimeZone", TimeZone ? TimeZone : "");
    Publish(obj.get(), "SetTimeZone_Respon", To::Client, clientfd);
}

void SendGetTimeZoneResult(int clientfd, const char *TimeZone) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 312);
    cJSON_AddStringToObject(AddData(obj.get()), "TimeZone", TimeZone ? TimeZone : "");
    Publish(obj.get(), "GetTimeZone_Respon", To::Client, clientfd);
}

// Makes the file-local helper available to other modules, so their upgrade reports take the same
// copying path.
void bus_ReportUpgradeToThing(const char *percentage, const char *message) { ReportUpgradeToThing(percentage, message); }
