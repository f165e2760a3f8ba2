/*
 * Answers clients' requests to list, read, edit, clear or delete stored door-lock users, and
 * publishes lock events while keeping the user table in step. Requests that name a lock first
 * resolve it through LockDeviceId, then work on the in-memory list under doorlockUserInfo_Lock and
 * answer with JSON marked by a Data_ID. The listing requests build their texts under that lock and
 * publish after releasing it, whereas edits hold it through to the reply. The event functions
 * publish first and change the table afterwards. The lock is a plain std::mutex, so code holding
 * it has to use the table functions that do not take it again.
 */
#include "zcl/doorlock_users.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/doorlock_log_table.h"
#include "store/doorlock_user_table.h"
#include "store/record_chain.h"
#include "zcl/zcl_sender.h"

namespace {
constexpr char kLogTag[] = "doorlock";
// Limit in bytes for names and account texts, applied both when they are read from a record and
// when a client's text is stored.
constexpr size_t kTextMax = kDoorlockTextMax;

// Takes at most 16 characters, and null gives an empty text. Letter case stays as the client sent
// it, and the listings compare it exactly with bus_MacText.
std::string RequestMac(const char *macStr) { return macStr ? std::string(macStr, strnlen(macStr, 16)) : std::string(); }

void AddAccounts(cJSON *obj, const std::shared_ptr<AccountsList> &head) {
    // Added before the chain is looked at, so a user without accounts still gets an empty
    // "Accounts" array.
    cJSON *list = cJSON_AddArrayToObject(obj, "Accounts");
    for (const AccountsList *a = head.get(); a; a = a->next.get()) {
        cJSON *item = cJSON_CreateObject();
        // strnlen bounds the read, so an array filled to the end without a terminator is not read
        // past its text limit.
        cJSON_AddStringToObject(item, "Account", std::string(a->Account, strnlen(a->Account, kTextMax)).c_str());
        cJSON_AddNumberToObject(item, "Type", a->Type);
        cJSON_AddNumberToObject(item, "Status", a->Status);
        cJSON_AddItemToArray(list, item);
    }
}

// The user fields in their order; with accountNum, "AccountNum" goes before "Accounts".
void AddUserFields(cJSON *obj, const doorlockUserInfoRecord_t &u, bool accountNum = false) {
    // Walks the account chain, so the lock that guards the record has to be held.
    cJSON_AddNumberToObject(obj, "UserId", u.UserId);
    cJSON_AddStringToObject(obj, "UserName", std::string(u.UserName, strnlen(u.UserName, kTextMax)).c_str());
    cJSON_AddNumberToObject(obj, "UserType", u.UserType);
    cJSON_AddNumberToObject(obj, "UserStatus", u.UserStatus);
    cJSON_AddNumberToObject(obj, "ProgramEventSource", u.ProgramEventSource);
    cJSON_AddNumberToObject(obj, "ProgramEventCode", u.ProgramEventCode);
    cJSON_AddNumberToObject(obj, "PIN", u.PIN);
    cJSON_AddNumberToObject(obj, "ZigbeeLocalTime", u.ZigbeeLocalTime);
    cJSON_AddStringToObject(obj, "MAC", bus_MacText(u.MAC).c_str());
    cJSON_AddNumberToObject(obj, "EP", u.EP);
    // Counted from the chain itself, not taken from the record's AccountNum field, so it agrees
    // with the array that follows.
    if (accountNum) cJSON_AddNumberToObject(obj, "AccountNum", static_cast<double>(chain_Count(u.p_HeadAccount)));
    AddAccounts(obj, u.p_HeadAccount);
}

// The lock endpoint's device id; none (error 3 to the client) when it is not in the device list.
std::optional<uint16_t> LockDeviceId(int clientfd, const char *macStr, uint8_t ep) {
    ZigbeeNode n = macStr ? GetZigbeeDevByMacCharEpoint(macStr, ep) : nullptr;
    if (n) {
        // The walk ends with this block, so it is no longer held when the error is sent below.
        ZigbeeListWalk walk;
        if (n->ZigbeeDev) return bytes_Le16(n->ZigbeeDev->deviceID);
    }
    SendErrorResult(clientfd, kErrorUnknownDevice);
    return std::nullopt;
}

// Starts the common reply: the caller adds "Data" to it, and the returned pointer owns the whole
// tree.
JsonPtr Head(uint16_t deviceId, const std::string &mac, uint8_t ep, int dataId) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Device_ID", deviceId);
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", mac.c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", ep);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", dataId);
    return obj;
}

void Reply(int clientfd, const cJSON *obj, const char *topic) {
    bus_PublishText(clientfd, bus_PrintJson(obj, true), topic, 0);
}

// Sends the short form of a reply, whose "Data" holds nothing but "Result"; the meaning of the
// number belongs to the request that sends it.
void ReplyResult(int clientfd, uint16_t deviceId, const std::string &mac, uint8_t ep, int dataId, int result,
                 const char *topic) {
    JsonPtr obj = Head(deviceId, mac, ep, dataId);
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "Result", result);
    Reply(clientfd, obj.get(), topic);
}

std::optional<uint16_t> UserId(cJSON *Data) {
    // A null Data, a missing key and a non-numeric value all end up as no id, because cJSON's
    // lookup and type check accept null.
    cJSON *id = cJSON_GetObjectItem(Data, "UserId");
    if (!cJSON_IsNumber(id)) return std::nullopt;
    return static_cast<uint16_t>(id->valueint);
}

// The record's line is written anew in one step (new line first, then the old one marked), so a power cut keeps
// one of the two; it moves to the end of the file.
void RewriteLocked(const doorlockUserInfoRecord_t &u) {
    if (!dbdoorlockUserInfoRewriteRecordToDB(&u)) MYPRINTF("door-lock user %u could not be written back\n", u.UserId);
}

// With doorlockUserInfo_Lock held.
std::vector<DoorlockUserNode> UsersLocked() {
    // Copies the node pointers, not the records, in list order. The lock must therefore stay held
    // while the fields are read.
    std::vector<DoorlockUserNode> out;
    for (DoorlockUserNode n = g_doorlockUserInfoHead; n; n = n->next) out.push_back(n);
    return out;
}

// Call with the lock that guards u held, since its account chain is walked. The address in the
// message comes from the record, not from the event's arguments.
void PublishProgrammingEvent(int deviceId, const doorlockUserInfoRecord_t &u) {
    JsonPtr obj = Head(static_cast<uint16_t>(deviceId), bus_MacText(u.MAC), u.EP, 2758);
    AddUserFields(cJSON_AddObjectToObject(obj.get(), "Data"), u, true);
    bus_PublishText(0, bus_PrintJson(obj.get(), true), "DoorLock/DoorLockProgrammingEventNotificationCommand", 1);
}
}  // namespace

void doorlock_GetAlldoorlockUserInfo(int Clientfd, cJSON *) {
    // Texts are collected under the lock and published after it, so publishing does not keep other
    // threads from the user table.
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
        // The snapshot gives the total before the first message is built. Three users give three
        // messages with Sum 3 and Num 1, 2 and 3.
        const std::vector<DoorlockUserNode> users = UsersLocked();
        int i = 0;
        for (const DoorlockUserNode &u : users) {
            JsonPtr obj(cJSON_CreateObject());
            cJSON_AddNumberToObject(obj.get(), "Data_ID", 6100);
            cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
            cJSON_AddNumberToObject(data, "doorlockUserInfoRecordSum", static_cast<double>(users.size()));
            cJSON_AddNumberToObject(data, "doorlockUserInfoRecordNum", ++i);
            AddUserFields(data, *u);
            texts.push_back(bus_PrintJson(obj.get(), true));
        }
    }
    // An empty table still gets one message, with a sum of 0 and no record number, so the client
    // is not left without an answer.
    if (texts.empty())
        texts.emplace_back("{ \"Data_ID\":6100,\"Data\":{\"doorlockUserInfoRecordSum\":0 }}");
    for (const std::string &t : texts) bus_PublishText(Clientfd, t, "Doorlock/GetAlldoorlockUserInfoRsp", 0);
}

// Result 0 means changed, 1 no such user, 2 no numeric UserId, 3 no UserName text, and 4 that
// Accounts is not an array or the changed record does not fit its line. An unknown lock gets the
// general error from LockDeviceId instead.
void doorlock_ModifydoorlockUserInfoByMACEPUserId(int Clientfd, char *macStr, unsigned char EP, cJSON *Data) {
    auto deviceId = LockDeviceId(Clientfd, macStr, EP);
    if (!deviceId) return;
    const std::string mac = RequestMac(macStr);
    const char *topic = "Doorlock/ModifydoorlockUserInfoByMACEPUserIdRsp";
    auto id = UserId(Data);
    if (!id) return ReplyResult(Clientfd, *deviceId, mac, EP, 6101, 2, topic);
    // Held to the end, because finding the record, testing the change and writing it back have to
    // be one step for other threads.
    std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
    DoorlockUserNode u = dbdoorlockUserInfoGetRecordByMACStrEPUserIdLocked(mac.c_str(), EP, *id);
    if (!u) return ReplyResult(Clientfd, *deviceId, mac, EP, 6101, 1, topic);
    cJSON *name = cJSON_GetObjectItem(Data, "UserName");
    if (!cJSON_IsString(name) || name->valuestring == nullptr)
        return ReplyResult(Clientfd, *deviceId, mac, EP, 6101, 3, topic);
    cJSON *accounts = cJSON_GetObjectItem(Data, "Accounts");
    if (!cJSON_IsArray(accounts)) return ReplyResult(Clientfd, *deviceId, mac, EP, 6101, 4, topic);
    // Built on a copy first: accounts that would not fit the record's line change nothing.
    doorlockUserInfoRecord_t changed = *u;
    // The struct copy also took the link to the following records; clearing it keeps the working
    // copy out of the list.
    changed.next = nullptr;
    // The copied head still points at the live record's accounts, so it is replaced by a separate
    // chain before any are added. The new accounts thus join the user's present ones.
    changed.p_HeadAccount = chain_Copy(u->p_HeadAccount);
    // Entries that are not objects are skipped, and a missing or wrongly typed field leaves the
    // default of AccountsList in place.
    for (cJSON *e = accounts->child; e; e = e->next) {
        if (!cJSON_IsObject(e)) continue;
        AccountsList a;
        // Longer account texts are cut to kTextMax bytes, not refused.
        if (cJSON *t = cJSON_GetObjectItem(e, "Account"); cJSON_IsString(t) && t->valuestring)
            std::snprintf(a.Account, sizeof a.Account, "%.*s", static_cast<int>(kTextMax), t->valuestring);
        if (cJSON *t = cJSON_GetObjectItem(e, "Type"); cJSON_IsNumber(t)) a.Type = static_cast<uint8_t>(t->valueint);
        if (cJSON *t = cJSON_GetObjectItem(e, "Status"); cJSON_IsNumber(t)) a.Status = static_cast<uint8_t>(t->valueint);
        dbdoorlockUserInfoAddAccountMemberLocked(&changed, &a);
    }
    std::snprintf(changed.UserName, sizeof changed.UserName, "%.*s", static_cast<int>(kTextMax), name->valuestring);
    // Composed purely as a test of whether the record fits; the text is not used. On failure the
    // live record has not been touched yet.
    std::string line;
    if (dbdoorlockUserInfoComposeRecord(&changed, &line) == nullptr)
        return ReplyResult(Clientfd, *deviceId, mac, EP, 6101, 4, topic);
    // Just the name, the accounts and their count go back into the live record, so its place in
    // the list and its other fields stay as they are.
    std::memcpy(u->UserName, changed.UserName, sizeof u->UserName);
    u->p_HeadAccount = changed.p_HeadAccount;
    u->AccountNum = changed.AccountNum;
    RewriteLocked(*u);
    ReplyResult(Clientfd, *deviceId, mac, EP, 6101, 0, topic);
}

void doorlock_GetdoorlockUserInfoByMACEPUserId(int Clientfd, char *macStr, unsigned char Epoint, cJSON *Data) {
    auto deviceId = LockDeviceId(Clientfd, macStr, Epoint);
    if (!deviceId) return;
    auto id = UserId(Data);
    if (!id) return;
    const std::string mac = RequestMac(macStr);
    JsonPtr obj = Head(*deviceId, mac, Epoint, 6102);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    {
        std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
        int matches = 0;
        // One object for the whole table: its keys repeat per record, as clients read them.
        for (const DoorlockUserNode &u : UsersLocked()) {
            // MAC, endpoint and user id must all agree, as the same user id can exist on several
            // locks.
            const bool match = u->UserId == *id && u->EP == Epoint && bus_MacText(u->MAC) == mac;
            // cJSON appends without looking for an existing key, which this reply depends on. With
            // three users and a match on the second, "Data" holds Result 1, Result 0, UserNum 1,
            // the user's fields, then Result 1. An empty table leaves "Data" empty.
            cJSON_AddNumberToObject(data, "Result", match ? 0 : 1);
            if (!match) continue;
            cJSON_AddNumberToObject(data, "UserNum", ++matches);
            AddUserFields(data, *u);
        }
    }
    Reply(Clientfd, obj.get(), "Doorlock/GetdoorlockUserInfoByMACEPUserIdRsp");
}

// Sends one message for each record of the whole table, not just for this lock's users. With four
// records of which two match, four messages go out: two with Result 1, and two with Result 0 and
// UserNum 1 and 2. An empty table sends none.
void doorlock_GetdoorlockUserInfoByMACEP(int Clientfd, char *macStr, unsigned char Epoint, cJSON *) {
    auto deviceId = LockDeviceId(Clientfd, macStr, Epoint);
    if (!deviceId) return;
    const std::string mac = RequestMac(macStr);
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
        int matches = 0;
        for (const DoorlockUserNode &u : UsersLocked()) {
            // The head repeats the address the client asked for, even in messages about another
            // lock's record.
            JsonPtr obj = Head(*deviceId, mac, Epoint, 6103);
            cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
            const bool match = u->EP == Epoint && bus_MacText(u->MAC) == mac;
            cJSON_AddNumberToObject(data, "Result", match ? 0 : 1);
            if (match) {
                cJSON_AddNumberToObject(data, "UserNum", ++matches);
                AddUserFields(data, *u);
            }
            texts.push_back(bus_PrintJson(obj.get(), true));
        }
    }
    for (const std::string &t : texts) bus_PublishText(Clientfd, t, "Doorlock/GetdoorlockUserInfoByMACEPRsp", 0);
}

void doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId(int, char *, unsigned char, cJSON *) {}

// The user itself stays in the table; its name is blanked and its accounts are handed to the
// clearing function. Result 0 means done, 1 no such user and 2 no numeric UserId.
void doorlock_CleardoorlockUserInfoUserNameAndAccountsByMACEPUserId(int Clientfd, char *macStr, unsigned char EP,
                                                                    cJSON *Data) {
    auto deviceId = LockDeviceId(Clientfd, macStr, EP);
    if (!deviceId) return;
    const std::string mac = RequestMac(macStr);
    const char *topic = "Doorlock/CleardoorlockUserInfoUserNameAndAccountsByMACEPUserIdRsp";
    auto id = UserId(Data);
    if (!id) return ReplyResult(Clientfd, *deviceId, mac, EP, 6105, 2, topic);
    // Held through the reply, so the record cannot change between the lookup and the rewrite.
    std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
    DoorlockUserNode u = dbdoorlockUserInfoGetRecordByMACStrEPUserIdLocked(mac.c_str(), EP, *id);
    if (!u) return ReplyResult(Clientfd, *deviceId, mac, EP, 6105, 1, topic);
    // Zeroes the full array, so nothing of the former name remains behind the terminator.
    std::memset(u->UserName, 0, sizeof u->UserName);
    dbdoorlockUserInfoClearAccountMemberToMemListByMACEPUserIdLocked(u.get());
    RewriteLocked(*u);
    ReplyResult(Clientfd, *deviceId, mac, EP, 6105, 0, topic);
}

void doorlock_DelAlldoorlockUserInfo(int Clientfd, cJSON *) {
    // Called without the lock, unlike the variant ending in Locked that the delete-all event uses
    // while holding it.
    const int removed = dbdoorlockUserInfoRemoveAllRecordToMemListAndDBByHead();
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 6106);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    // Removing nothing counts as Result 1, so a request on an already empty table answers Result 1
    // with a sum of 0.
    cJSON_AddNumberToObject(data, "Result", removed > 0 ? 0 : 1);
    cJSON_AddNumberToObject(data, "doorlockUserInfoRecordSum", removed);
    Reply(Clientfd, obj.get(), "Doorlock/DelAlldoorlockUserInfoRsp");
}

// ---- nothing of the system calls these yet ----

void doorlock_SendDoorLockProgrammingEventNotificationCommand(int Device_ID, const doorlockUserInfoRecord_t *record) {
    if (record == nullptr) return;
    // The record may be a node of the live table, so its fields and account chain are read under
    // the table's lock.
    std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
    PublishProgrammingEvent(Device_ID, *record);
}

void doorlock_SendDoorLockOperatingEventNotificationCommand(int device_id, const doorlockLogInfoRecord_t *record) {
    if (record == nullptr) return;
    // Both texts are filled under the log table's lock and published after it is released, so the
    // record is not read during publishing.
    std::string text, cloudText;
    {
        // Log records have a lock of their own; doorlockUserInfo_Lock does not cover them.
        std::lock_guard<std::mutex> lock(doorlockLogInfo_Lock());
        const doorlockLogInfoRecord_t &r = *record;
        const std::string mac = bus_MacText(r.MAC);
        JsonPtr obj = Head(static_cast<uint16_t>(device_id), mac, r.EP, 2757);
        cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
        cJSON_AddNumberToObject(data, "UserId", r.UserId);
        cJSON_AddStringToObject(data, "UserName", std::string(r.UserName, strnlen(r.UserName, kTextMax)).c_str());
        cJSON_AddNumberToObject(data, "OperationEventSource", r.OperationEventSource);
        cJSON_AddNumberToObject(data, "OperationEventCode", r.OperationEventCode);
        cJSON_AddNumberToObject(data, "PIN", r.PIN);
        cJSON_AddNumberToObject(data, "ZigbeeLocalTime", r.ZigbeeLocalTime);
        cJSON_AddStringToObject(data, "MAC", mac.c_str());
        cJSON_AddNumberToObject(data, "EP", r.EP);
        cJSON_AddNumberToObject(data, "AccountNum", static_cast<double>(chain_Count(r.p_HeadAccount)));
        AddAccounts(data, r.p_HeadAccount);
        text = bus_PrintJson(obj.get(), true);
        // The second text is a reduced one: it leaves out the user name, PIN, local time and
        // accounts that the first one carries.
        JsonPtr cloud(cJSON_CreateObject());
        cJSON_AddNumberToObject(cloud.get(), "Data_ID", 2757);
        cJSON_AddStringToObject(cloud.get(), "DeviceAddr", mac.c_str());
        cJSON_AddNumberToObject(cloud.get(), "Epoint", r.EP);
        cJSON *c = cJSON_AddObjectToObject(cloud.get(), "Data");
        cJSON_AddNumberToObject(c, "UserID", r.UserId);
        cJSON_AddNumberToObject(c, "OperationEventSource", r.OperationEventSource);
        cJSON_AddNumberToObject(c, "OperationEventCode", r.OperationEventCode);
        cloudText = bus_PrintJson(cloud.get(), false);
    }
    bus_PublishText(0, text, "DoorLock/DoorLockOperatingEventNotificationCommand", 1);
    bus_PublishDataCollect(cloudText, "DoorLock/DoorLockOperatingEventNotificationCommand");
}

void Device_DoorLockZbProgrammingEventNotificationCommand_AddPINHandle(int IsElse, int Device_ID, const uint8_t *Mac,
                                                                      uint8_t Ep, uint16_t UserId,
                                                                      const doorlockUserInfoRecord_t *record) {
    // An event with IsElse set is neither published nor stored here, so the table does not take in
    // users relayed by another gateway.
    if (IsElse || Mac == nullptr || record == nullptr) return;
    // Covers both the lookup and the insertion, so two events for the same new user cannot both
    // find it missing and add it twice.
    std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
    PublishProgrammingEvent(Device_ID, *record);
    // The event has been published by now even for a known user; this return just prevents a
    // second record. The lookup uses Mac, Ep and UserId, so they have to agree with the fields in
    // record for the next lookup to find it.
    if (dbdoorlockUserInfoGetRecordByMACEPUserIdLocked(Mac, Ep, UserId)) return;
    // The list gets a record of its own, so the caller's may go away afterwards. The account chain
    // is copied separately because the struct copy would share it.
    auto copy = std::make_shared<doorlockUserInfoRecord_t>(*record);
    copy->p_HeadAccount = chain_Copy(record->p_HeadAccount);
    // Drops any list link that came along from the caller's record before the copy is put at the
    // head.
    copy->next = nullptr;
    dbdoorlockUserInfoAddRecordToMemListHeadLocked(copy);
    dbdoorlockUserInfoAddRecordToDB(copy.get());
}

void Device_DoorLockProgrammingEventNotificationCommand_DelPINHandle(int IsElse, int Device_ID, const uint8_t *Mac,
                                                                     uint8_t Ep, uint16_t UserId,
                                                                     const doorlockUserInfoRecord_t *record) {
    if (IsElse || Mac == nullptr || record == nullptr) return;
    std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
    // Published before the removal, so the event is built from a complete record even if record is
    // the very node about to be removed.
    PublishProgrammingEvent(Device_ID, *record);
    // Memory and file are changed under the same lock, so another thread holding it cannot see the
    // user gone from one and present in the other.
    dbdoorlockUserInfoRemoveRecordToMemListByMACEPUserIdLocked(Mac, Ep, UserId);
    dbdoorlockUserInfoRemoveRecordToDBByMACEPUserId(Mac, Ep, UserId);
}

void Device_DoorLockProgrammingEventNotificationCommand_DelAllPINHandle(int IsElse, int Device_ID, const uint8_t *Mac,
                                                                        uint8_t, uint16_t,
                                                                        const doorlockUserInfoRecord_t *record) {
    if (IsElse || Mac == nullptr || record == nullptr) return;
    std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
    // The event needs the record's contents, so it goes out before the table is emptied.
    PublishProgrammingEvent(Device_ID, *record);
    dbdoorlockUserInfoRemoveAllRecordToMemListAndDBByHeadLocked();
}

void doorlock_DeldoorlockUserInfoByMACEPUserId(int, char *, unsigned char, cJSON *) {}
void doorlock_FreezedoorlockUserInfoByMACEPUserId(int, char *, unsigned char, cJSON *) {}
