/*
 * Turns the host's door lock services into lock frames, and the locks' answers and events into
 * JSON messages for the host. A request runs through ForEachLock, which resolves each sid to its
 * locks; operations with a password wait for the lock's key answer, while delete, freeze and list
 * requests are sent directly. Answers and events arrive later in separate handlers, which find the
 * mapping node again and publish through Write. Both halves share the request ids and the user id
 * in the buffers below, and the handlers hold operate_sid_list_mutex because they work on pointers
 * into the mapping table.
 */
#include "thing/services/door_services.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "bus/replies.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "thing/model/mapping_table.h"
#include "thing/services/property_up.h"
#include "thing/model/thing_ids.h"
#include "thing/link/uplink.h"
#include "thing/link/uds_link.h"
#include "zcl/doorlock_protocol.h"
#include "thing/model/thing_state.h"

// The "user_id" of the latest remote-open request, kept because the REMOTE open-door event is
// written later from the lock's answer, which does not bring it. A newer request replaces it.
char user_id_str[64];
// The "id" of the latest delete request, and below it that of the latest verify request, so that
// the later reply goes out under the id the host used. There is one buffer per service, not one
// per lock; texts over 63 characters are cut.
char delid[64];
char verfid[64];

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr uint16_t kLockKind = 0x1401;
constexpr uint16_t kTempPasswordUser = 246;
// Request types of the user frame. SendUserFrame picks the one-user or the several-users value by
// the number of ids, so the two values of an operation belong together.
constexpr uint8_t kOneUserDelete = 0x01, kUsersDelete = 0x10, kOneUserFreeze = 0x20, kUsersFreeze = 0x30;
constexpr auto kRemoteOpenPause = std::chrono::milliseconds(1000);
// Event source this module passes in itself when it reports a remote opening. It must stay
// distinct from the sources UserKind knows, because the open-door event branches on it.
constexpr uint8_t kSourceRemote = 0x10;

constexpr char kTopicRemoteOpenReply[] = "/base/gw_id/thing/service/doorRemoteOpen/down_reply";
constexpr char kTopicPwdDelReply[] = "/base/gw_id/thing/service/doorPwdDel/down_reply";
constexpr char kTopicPwdFreezeReply[] = "/base/gw_id/thing/service/doorPwdFreeze/down_reply";
constexpr char kTopicPwdGetReply[] = "/base/gw_id/thing/service/doorPwdGet/down_reply";
constexpr char kTopicPwdVerifyReply[] = "/base/gw_id/thing/service/doorPwdVerify/down_reply";
constexpr char kTopicOpenDoor[] = "/base/gw_id/thing/event/doorOpenDoor/up";
constexpr char kTopicPwdChange[] = "/base/gw_id/thing/event/doorPwdChange/up";
constexpr char kTopicInputMaxError[] = "/base/gw_id/thing/event/doorPwdInputMaxError/up";
constexpr char kTopicNormalOpenTimeError[] = "/base/gw_id/thing/event/doorNormalOpenTimeError/up";

// The two lock models whose events and answers come from another endpoint than their mapping node's.
bool IsRelayedLockModel(const char *model) {
    return std::strcmp(model, "KTL43BE-F-QX.65") == 0 || std::strcmp(model, "KTL49B-F-QX.65") == 0;
}

// The answer of a service, a new cJSON string for the caller. Services whose result comes later in
// a reply message return null in its place when the request was well formed.
cJSON *Code(const char *code) { return cJSON_CreateString(code); }

// Null text gives an empty string, so a request without an "id" clears the id of the one before.
void CopyCut(char *out, size_t cap, const char *text) { std::snprintf(out, cap, "%s", text ? text : ""); }

// A lock a request names: its sid's node of the lock kind, with a device endpoint behind it.
struct LockTarget {
    std::string sid;
    std::string mac;  // 16 hex digits, as the node holds it
    uint8_t nwk[2];
};

// One sid can stand on several mapping nodes, so the result may hold several locks. It is empty
// when the sid is of another kind or when no node has a MAC, an endpoint and a listed device
// behind it.
std::vector<LockTarget> LocksOfSid(const char *sid) {
    std::vector<LockTarget> out;
    if (MqttServer_SidStrToSidInfo(sid).ModelOfThings != kLockKind) {
        MYPRINTF("%s is not a door lock: skipped\n", sid);
        return out;
    }
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        if (!mapping_TextIs(cJSON_GetObjectItem(node, "sid_info"), "sid", sid)) continue;
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        const char *mac = mapping_Text(zb, "mac"), *ep = mapping_Text(zb, "ep");
        if (mac == nullptr || ep == nullptr) continue;
        ZigbeeNode dev = GetZigbeeDevByMacCharEpoint(mac, static_cast<uint8_t>(std::atoi(ep)));
        if (!dev) continue;
        LockTarget t{sid, mac, {}};
        {
            // The short address is copied while the list walk is alive, so the target stays usable
            // after the block without touching the device record again.
            ZigbeeListWalk walk;
            if (!dev->ZigbeeDev) continue;
            std::memcpy(t.nwk, dev->ZigbeeDev->nwkAddr, 2);
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Each object of the request with a text "sid" and the keys the service needs, with the locks it names.
template <typename Fn>
bool ForEachLock(cJSON *request, std::initializer_list<const char *> textKeys, const char *arrayKey, Fn fn) {
    // False means the request as a whole is malformed or there is no mapping table, which services
    // answer with "100". An object that lacks a key or names no lock is passed over and the result
    // stays true, so an empty "objects" array also counts as success.
    const cJSON *objects = cJSON_GetObjectItem(request, "objects");
    if (!cJSON_IsObject(request) || !cJSON_IsArray(objects) || mapping_Objects() == nullptr) return false;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        const char *sid = mapping_Text(o, "sid");
        if (sid == nullptr) continue;
        bool complete = true;
        for (const char *k : textKeys) complete = complete && mapping_Text(o, k) != nullptr;
        // A null arrayKey means the service needs no array. The array's entries are not checked
        // here; UserIds deals with them.
        if (arrayKey && !cJSON_IsArray(cJSON_GetObjectItem(o, arrayKey))) complete = false;
        if (!complete) continue;
        for (LockTarget &t : LocksOfSid(sid)) fn(o, t);
    }
    return true;
}

// The digits are read as hex, so the text "123456" becomes 0x123456, one digit per half byte. Text
// without digits gives 0, and values wider than 32 bits keep their low 32 bits.
uint32_t HexValue(const char *text) { return static_cast<uint32_t>(std::strtoull(text, nullptr, 16)); }
uint32_t DecimalValue(const char *text) { return static_cast<uint32_t>(std::strtoull(text, nullptr, 10)); }

// The key request of a waiting operation. False (and the host told "0" where the service has a reply) when the lock
// key is unset: the operation cannot be built.
bool KeyIsSet(uint16_t operateCode) {
    if (doorlock_LockKey()) return true;
    MYPRINTF("lock key (MESHHUBD_LOCK_KEY) unset: operation 0x%04x fails\n", operateCode);
    return false;
}

void AskKey(LockTarget &t, uint16_t operateCode, uint32_t password, int slot = -1, uint32_t start = 0,
            uint32_t end = 0) {
    // The operation is registered before the key is asked for, so that the lock's answer finds it
    // waiting. A negative result means it was not registered; the key request still goes out, but
    // its answer has nothing to complete.
    if (doorlock_WaitForKey(slot, t.sid.c_str(), t.mac.c_str(), kLockServiceEndpoint, operateCode, password, start,
                            end) < 0)
        MYPRINTF("no free door service slot: the key answer of %s will find none\n", t.mac.c_str());
    Device_ZCLDoorLockGetEncryptKeySPSend(t.nwk, kLockServiceEndpoint, 0, nullptr, nullptr);
}

// The lock's user ids of a request ("local_id", decimal texts; an entry that is not text counts as user 0), low byte
// first; none when they do not fit one lock frame.
std::optional<std::vector<uint8_t>> UserIds(const cJSON *o) {
    // Builds two bytes per id: "300" is 0x012C and becomes 2C 01. An empty "local_id" array gives
    // an empty list, not nullopt, and SendUserFrame then sends nothing.
    std::vector<uint8_t> ids;
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, cJSON_GetObjectItem(o, "local_id")) {
        const uint16_t id = cJSON_IsString(e) ? static_cast<uint16_t>(DecimalValue(e->valuestring)) : 0;
        ids.push_back(static_cast<uint8_t>(id & 0xFF));
        ids.push_back(static_cast<uint8_t>(id >> 8));
    }
    // Too many ids refuse the whole object instead of being cut, so a delete or freeze is not
    // carried out for just a part of the users.
    if (ids.size() / 2 > static_cast<size_t>(kLockMaxUserIds)) {
        MYPRINTF("%zu user ids do not fit one lock frame: nothing sent\n", ids.size() / 2);
        return std::nullopt;
    }
    return ids;
}

void SendUserFrame(LockTarget &t, const std::vector<uint8_t> &ids, uint8_t oneType, uint8_t manyType) {
    // The vector holds two bytes per user, so 4 bytes are 2 users and select manyType, while 2
    // bytes select oneType.
    const size_t n = ids.size() / 2;
    if (n == 0) return;
    Device_ZCLDoorLockDoorPwdUserMgrSPSend(t.nwk, kLockServiceEndpoint, 0, n == 1 ? oneType : manyType,
                                           static_cast<unsigned char>(n), ids.data(), nullptr);
}

// ---- messages to the host ----

struct LockFacts {
    // 16 hex digits and the terminator.
    char mac[17];
    uint8_t endpoint;
    // 32 characters and the terminator. The "%.32s" in FactsOf matches this size and also stops
    // reading after 32 bytes if the identifier has no terminator.
    char model[33];
};

// Copies what the replies and events need out of the device record during one list walk, so
// callers can go on without it. Gives nullopt for a null entry or one without a device record.
std::optional<LockFacts> FactsOf(Zigbee_InfoList *ZbDev) {
    if (ZbDev == nullptr) return std::nullopt;
    ZigbeeListWalk walk;
    if (!ZbDev->ZigbeeDev) return std::nullopt;
    LockFacts f{};
    devList_MacText(ZbDev->ZigbeeDev->MacAddr, f.mac);
    f.endpoint = ZbDev->ZigbeeDev->endpoint;
    std::snprintf(f.model, sizeof f.model, "%.32s", ZbDev->ZigbeeDev->ModelIdentifier);
    return f;
}

// Letter case is ignored, so the node's MAC text need not be written the way devList_MacText
// writes it. A node without a MAC does not match.
bool SameMac(const cJSON *node, const char *mac) {
    const char *m = mapping_Text(cJSON_GetObjectItem(node, "zb_info"), "mac");
    return m != nullptr && strcasecmp(m, mac) == 0;
}

// The lock's node for a reply: by MAC, and by endpoint unless the model answers from another one.
const cJSON *ReplyNode(const LockFacts &f) {
    // The first fitting node wins, and nodes without a text sid are passed over because the host
    // could not tell whose reply it is. The returned pointer leads into the mapping table, so it
    // may be used only while operate_sid_list_mutex is held.
    const bool anyEndpoint = IsRelayedLockModel(f.model) || std::strcmp(f.model, "R-elm") == 0;
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        if (mapping_Text(cJSON_GetObjectItem(node, "sid_info"), "sid") == nullptr || !SameMac(node, f.mac)) continue;
        if (anyEndpoint || mapping_EpIs(cJSON_GetObjectItem(node, "zb_info"), f.endpoint)) return node;
    }
    return nullptr;
}

// The lock's node for an event: the endpoint must be in the device list.
const cJSON *EventNode(const unsigned char *Mac, unsigned char Epoint) {
    if (Mac == nullptr) return nullptr;
    // The lookup uses the endpoint that reported, so an event from an unlisted endpoint ends here,
    // even for the relayed models. For those the endpoint is then ignored when the mapping node is
    // chosen, as their node carries another one.
    ZigbeeNode dev = GetZigbeeDevByMacEpoint(Mac, Epoint);
    if (!dev) return nullptr;
    auto f = FactsOf(dev.get());
    if (!f) return nullptr;
    const bool anyEndpoint = IsRelayedLockModel(f->model);
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        if (mapping_Text(cJSON_GetObjectItem(node, "sid_info"), "sid") == nullptr || !SameMac(node, f->mac)) continue;
        if (anyEndpoint || mapping_EpIs(cJSON_GetObjectItem(node, "zb_info"), Epoint)) return node;
    }
    return nullptr;
}

// {"sid", "spk", "name", "mac"} of the node, each only when it is text there.
cJSON *NodeHead(const cJSON *node) {
    // The new object belongs to the caller, who adds the members of its message and then hands it
    // to Write.
    cJSON *o = cJSON_CreateObject();
    const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
    for (const char *k : {"sid", "spk", "name"})
        if (const char *v = mapping_Text(info, k)) cJSON_AddStringToObject(o, k, v);
    if (const char *v = mapping_Text(cJSON_GetObjectItem(node, "zb_info"), "mac")) cJSON_AddStringToObject(o, "mac", v);
    return o;
}

// Writes {"id", "time_stamp", "objects": [object] [, "code"]} while the link is registered, echoed on "DebugRsp".
void Write(const char *topic, cJSON *object, const char *id = nullptr, const char *topCode = nullptr) {
    // Takes over object: it is attached to the message and freed with it, also when the link is
    // down, so callers must not use or free it afterwards.
    JsonPtr msg(cJSON_CreateObject());
    // Null draws a new serial number. An empty text is not null and is sent as it is, which
    // happens when the stored request id is empty.
    cJSON_AddStringToObject(msg.get(), "id", id ? id : std::to_string(QuvixDevice_UdsSendSNId()).c_str());
    cJSON_AddStringToObject(msg.get(), "time_stamp", thing_TimeStamp().c_str());
    cJSON_AddItemToArray(cJSON_AddArrayToObject(msg.get(), "objects"), object);
    if (topCode) cJSON_AddStringToObject(msg.get(), "code", topCode);
    // Checked after the message is built, so this early return still frees the object.
    if (unixClientConnectStatus.load() != 1) return;
    const std::string text = bus_PrintJson(msg.get(), false);
    ZBDriver_UDSWriteTopic(topic, text.c_str());
    bus_Debug(std::string(topic) + ":" + text, DebugGate::Always, 0);
}

// A service that cannot run answers "0" on the sid's node.
void FailNow(const char *topic, const char *sid, const char *id) {
    const cJSON *node = nullptr;
    // The loop leaves node at the match, or null when no node has the sid or there is no table.
    cJSON_ArrayForEach(node, mapping_Objects())
        if (mapping_TextIs(cJSON_GetObjectItem(node, "sid_info"), "sid", sid)) break;
    if (node == nullptr) return;
    cJSON *o = NodeHead(node);
    cJSON_AddStringToObject(o, "code", "0");
    Write(topic, o, id);
}

void LocalIdUp(const cJSON *node, int userId) {
    const char *sid = mapping_Text(cJSON_GetObjectItem(node, "sid_info"), "sid");
    // Passes [{"key": "local_id", "value": "5"}] for user 5, the number as text. The array stays
    // owned here and is freed after the call.
    JsonPtr status(cJSON_CreateArray());
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "key", "local_id");
    cJSON_AddStringToObject(item, "value", std::to_string(userId).c_str());
    cJSON_AddItemToArray(status.get(), item);
    QuvixDevice_DoorPropertyUp(sid, status.get());
}

// Acknowledgement result byte (frame byte 7), when the frame carries it.
std::optional<uint8_t> AckResult(unsigned char data_len, const unsigned char *data) {
    // Byte 7 is the eighth byte, so at least 8 are needed. A missing result stays apart from
    // result 0: the reply functions report it as "0", while result 0 means "200" for open, delete
    // and verify.
    if (data == nullptr || data_len < 8) return std::nullopt;
    return data[7];
}

// The remote-open reply: first the REMOTE open-door event of the lock's endpoint 1, then the reply.
void RemoteOpenReply(const LockFacts &f, const unsigned char mac[8], std::optional<uint8_t> result) {
    // Result 0 gives "200" and 1 gives "1"; another value or a missing result gives "0".
    const char *code = !result ? "0" : *result == 0 ? "200" : *result == 1 ? "1" : "0";
    const cJSON *node = ReplyNode(f);
    uint8_t m[8];
    std::memcpy(m, mac, 8);
    // Calls the open-door event handler, which can itself call this function for a refused unlock.
    // The source passed here is not the one that handler tests for a refusal, so the two do not go
    // on calling each other. The MAC is copied first because the handler takes a pointer to
    // non-const bytes.
    QuvixDevice_ThingEventDoorOpenDoorUp(m, 1, 0x0101, 0, kSourceRemote, 1, 0, 0);
    if (node == nullptr) return;
    cJSON *o = NodeHead(node);
    cJSON_AddStringToObject(o, "code", code);
    Write(kTopicRemoteOpenReply, o);
}

// Delete and verify replies: "200" and "1" also at top level.
void IdReply(Zigbee_InfoList *ZbDev, const char *topic, const char *id, std::optional<uint8_t> result) {
    auto f = FactsOf(ZbDev);
    if (!f) return;
    const cJSON *node = ReplyNode(*f);
    if (node == nullptr) return;
    // Result 1 puts "1" in the object and at the top level. Result 5, or a frame too short to hold
    // one, puts "0" in the object and leaves the top-level "code" out.
    const char *code = result && *result == 0 ? "200" : result && *result == 1 ? "1" : "0";
    const bool top = result && *result <= 1;
    cJSON *o = NodeHead(node);
    cJSON_AddStringToObject(o, "code", code);
    Write(topic, o, id, top ? code : nullptr);
}

const char *UserKind(int source, int userId) {
    // Source 0 covers both kinds of password, told apart by the user number: 246 is "TEMP_PWD",
    // another number "PWD". Null stands for an unknown source; the open event writes it as "NULL",
    // the change event as an empty text.
    switch (source) {
    case 0: return userId == kTempPasswordUser ? "TEMP_PWD" : "PWD";
    case 1: return "RF";
    case 2: return "KEY";
    case 3: return "CARD";
    case 15: return "TOUCH_ID";
    default: return nullptr;
    }
}

// The programming event's change: null when the source defines none.
const char *ChangeType(int source, int code) {
    // An empty text and null differ for the host: with "" the event carries an empty
    // "change_type", with null the member is left out. Code 4 from source 0 gives "CHANGE", while
    // the same code from source 3 gives "".
    switch (source) {
    case 0: case 1:
        if (code == 2 || code == 5) return "ADD";
        if (code == 3 || code == 6 || code == 0xBB) return "DEL";
        return code == 4 ? "CHANGE" : "";
    case 2: return "";
    case 3: return code == 5 ? "ADD" : code == 6 || code == 0xBB ? "DEL" : "";
    case 15: return code == 0xAA ? "ADD" : code == 0xAB || code == 0xBB ? "DEL" : "";
    default: return nullptr;
    }
}

void NodeOnlyEvent(const char *topic, unsigned char *Mac, unsigned char Epoint) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *node = EventNode(Mac, Epoint);
    if (node) Write(topic, NodeHead(node));
}
}  // namespace

// ---- services ----

cJSON *QuvixDevice_ThingServiceDoorRemoteOpenDown(cJSON *request) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    // The wait comes before the request is looked at and runs with the mutex held, so other users
    // of the mapping table wait as well.
    runtime_WaitFor(platform_ScaledWait(kRemoteOpenPause));
    const bool ok = ForEachLock(request, {"user_id", "ext_str"}, nullptr, [](const cJSON *o, LockTarget &t) {
        // Stored before the key is asked for, since the event that reads it is written when the
        // lock has answered. With several locks in one request the last "user_id" stays.
        CopyCut(user_id_str, sizeof user_id_str, mapping_Text(o, "user_id"));
        if (!KeyIsSet(kLockOpRemoteOpen)) {
            // Nothing can open the door without K: the host hears the failure now.
            FailNow(kTopicRemoteOpenReply, t.sid.c_str(), nullptr);
            return;
        }
        // "ext_str" is the password in hex digits. It waits with the operation until the lock's
        // key arrives; nothing is opened yet.
        AskKey(t, kLockOpRemoteOpen, HexValue(mapping_Text(o, "ext_str")));
    });
    // Null because the result follows on the remote-open reply topic.
    return ok ? nullptr : Code("100");
}

cJSON *QuvixDevice_ThingServiceDoorPwdAddDown(cJSON *request) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    bool keyless = false;
    const bool ok = ForEachLock(request, {"type", "pwd", "begin_time", "end_time"}, nullptr,
                                [&keyless](const cJSON *o, LockTarget &t) {
        // Objects of another "type" are passed over and do not change the answer.
        if (!mapping_TextIs(o, "type", "TEMP_PWD")) return;
        if (!KeyIsSet(kLockOpTempPassword)) {
            keyless = true;
            return;
        }
        // Registered before the delete frame below goes out, because that frame's acknowledgement
        // is what sets the waiting operation going. If it cannot be registered, the lock's present
        // temporary password is left alone. The times are decimal texts, the password is hex.
        if (doorlock_WaitForKey(0, t.sid.c_str(), t.mac.c_str(), kLockServiceEndpoint, kLockOpTempPassword,
                                HexValue(mapping_Text(o, "pwd")), DecimalValue(mapping_Text(o, "begin_time")),
                                DecimalValue(mapping_Text(o, "end_time"))) < 0)
            return;
        // The lock's temporary-password user is cleared first; its acknowledgement asks for the key.
        const uint8_t user[2] = {kTempPasswordUser, 0};
        // User 246 goes out low byte first as F6 00. The high byte is fixed at 0, so a user number
        // above 255 would need both bytes built.
        Device_ZCLDoorLockDoorPwdUserMgrSPSend(t.nwk, kLockServiceEndpoint, 0, kOneUserDelete, 1, user, nullptr);
    });
    // A malformed request outranks a missing key. One object that failed for want of the key turns
    // the answer for the whole request into "0".
    return Code(!ok ? "100" : keyless ? "0" : "200");
}

cJSON *QuvixDevice_ThingServiceDoorPwdDelDown(cJSON *request) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    // The same conditions as in ForEachLock, tested beforehand so that a malformed request does
    // not replace the id of a delete still waiting for its reply.
    if (cJSON_IsObject(request) && cJSON_IsArray(cJSON_GetObjectItem(request, "objects")) && mapping_Objects()) {
        CopyCut(delid, sizeof delid, mapping_Text(request, "id"));
        // del_mark is guarded by the service lock, which is taken here inside
        // operate_sid_list_mutex; keep that order. The lock ends with this block, so it is not
        // held while frames are sent, and the mark is set before the first of them.
        std::lock_guard<std::mutex> service(doorlock_ServiceLock());
        del_mark = 1;
    }
    const bool ok = ForEachLock(request, {}, "local_id", [](const cJSON *o, LockTarget &t) {
        if (auto ids = UserIds(o)) SendUserFrame(t, *ids, kOneUserDelete, kUsersDelete);
    });
    return ok ? nullptr : Code("100");
}

cJSON *QuvixDevice_ThingServiceDoorPwdFreezeDown(cJSON *request) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const bool ok = ForEachLock(request, {}, "local_id", [](const cJSON *o, LockTarget &t) {
        if (auto ids = UserIds(o)) SendUserFrame(t, *ids, kOneUserFreeze, kUsersFreeze);
    });
    // "200" says that the request was well formed, not that the lock has frozen the users; that
    // result follows in the freeze reply.
    return Code(ok ? "200" : "100");
}

cJSON *QuvixDevice_ThingServiceDoorPwdGetDown(cJSON *request) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const bool ok = ForEachLock(request, {}, nullptr, [](const cJSON *, LockTarget &t) {
        Device_ZCLDoorLockDoorDoorPwdGetSPSend(t.nwk, kLockServiceEndpoint, 0, nullptr);
    });
    // As with freezing, this confirms the request alone. The user list itself comes with the get
    // reply.
    return Code(ok ? "200" : "100");
}

cJSON *QuvixDevice_ThingServiceDoorPwdVerifyDown(cJSON *request) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    // Copied before the locks are handled, because both the immediate failures below and the later
    // reply use it.
    if (cJSON_IsObject(request)) CopyCut(verfid, sizeof verfid, mapping_Text(request, "id"));
    std::vector<LockTarget> keyless;
    const bool ok = ForEachLock(request, {"pwd"}, nullptr, [&keyless](const cJSON *o, LockTarget &t) {
        if (!KeyIsSet(kLockOpVerify)) {
            // The target is copied, as ForEachLock's own list is gone by the time the failures are
            // written.
            keyless.push_back(t);
            return;
        }
        AskKey(t, kLockOpVerify, HexValue(mapping_Text(o, "pwd")));
    });
    // Without K no password can be checked: answered as a failed verification.
    for (const LockTarget &t : keyless) FailNow(kTopicPwdVerifyReply, t.sid.c_str(), verfid);
    return ok ? nullptr : Code("100");
}

// ---- replies ----

void QuvixDevice_ThingServiceDoorRemoteOpenDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                     unsigned char *data) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    auto f = FactsOf(ZbDev);
    if (!f) return;
    uint8_t mac[8];
    // Turns the MAC text back into its 8 bytes, the form in which the open-door event looks the
    // device up.
    devList_ParseMacText(f->mac, mac);
    RemoteOpenReply(*f, mac, AckResult(data_len, data));
}

void QuvixDevice_ThingServiceDoorPwdDelDownRelay(Zigbee_InfoList *ZbDev, unsigned char data_len, unsigned char *data) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    IdReply(ZbDev, kTopicPwdDelReply, delid, AckResult(data_len, data));
}

void QuvixDevice_ThingServiceDoorPwdFreezeDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                    unsigned char *data) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    auto f = FactsOf(ZbDev);
    if (!f) return;
    const cJSON *node = ReplyNode(*f);
    if (node == nullptr) return;
    const auto result = AckResult(data_len, data);
    const char *code = "0";
    // Freezing has its own result values: 0x20 is success here, not 0. 0x22 is reported as its
    // decimal value "34", five known values send the reply without a "code", and other values or a
    // missing result give "0".
    if (result) {
        switch (*result) {
        case 0x20: code = "200"; break;
        case 0x22: code = "34"; break;
        case 0: case 1: case 2: case 0x21: case 0x23: code = nullptr; break;
        default: break;
        }
    }
    cJSON *o = NodeHead(node);
    if (code) cJSON_AddStringToObject(o, "code", code);
    Write(kTopicPwdFreezeReply, o);
}

void QuvixDevice_ThingServiceDoorPwdGetDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len, unsigned char *data) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    auto f = FactsOf(ZbDev);
    if (!f) return;
    const cJSON *node = ReplyNode(*f);
    if (node == nullptr) return;
    JsonPtr entries(cJSON_CreateArray());
    // The length test comes first so that byte 4 may be read. Byte 4 counts the bytes from byte 5
    // on, and needs to be at least 1 so that taking 1 off for byte 5 does not wrap around.
    if (data != nullptr && data_len > 5 && data[4] >= 1) {
        // Entries: 16 bits each from byte 6, the top 4 bits the user type; only what the frame carries is read.
        const size_t end = std::min<size_t>(6 + (data[4] - 1u), data_len);
        // With byte 4 at 5, the entries take bytes 6 to 9 and end is 10, giving two entries. If
        // the frame has just 9 bytes, end is 9 and the half entry at byte 8 is left out.
        for (size_t at = 6; at + 1 < end; at += 2) {
            // The low byte comes first: 05 20 is 0x2005, so type 2 ("TEMP_PWD") and user 5.
            const uint16_t e = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
            const char *type = nullptr;
            switch (e >> 12) {
            case 0: type = "PWD"; break;
            case 2: type = "TEMP_PWD"; break;
            case 3: type = "CARD"; break;
            case 15: type = "TOUCH_ID"; break;
            default: break;
            }
            // An unknown type drops this entry alone; the ones after it are still read.
            if (type == nullptr) continue;
            cJSON *entry = cJSON_CreateObject();
            cJSON_AddStringToObject(entry, "type", type);
            cJSON_AddStringToObject(entry, "local_id", std::to_string(e & 0x0FFF).c_str());
            cJSON_AddItemToArray(entries.get(), entry);
        }
    }
    cJSON *o = NodeHead(node);
    // The list is needed again for the property below and a cJSON item can have just one parent,
    // so the reply gets a deep copy.
    cJSON_AddItemToObject(o, "data", cJSON_Duplicate(entries.get(), 1));
    Write(kTopicPwdGetReply, o);
    // Without a frame the host still gets the reply with an empty "data", but no property is
    // reported.
    if (data == nullptr || data_len == 0) return;
    JsonPtr inner(cJSON_CreateObject());
    cJSON_AddStringToObject(inner.get(), "key", "PwdGetReply");
    // release() hands the list to inner, which frees it from here on.
    cJSON_AddItemToObject(inner.get(), "value", entries.release());
    JsonPtr status(cJSON_CreateArray());
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "key", "through_data1");
    // The value is the inner object printed as text, so the receiver has to parse it a second
    // time.
    cJSON_AddStringToObject(item, "value", bus_PrintJson(inner.get(), false).c_str());
    cJSON_AddItemToArray(status.get(), item);
    QuvixDevice_DoorPropertyUp(mapping_Text(cJSON_GetObjectItem(node, "sid_info"), "sid"), status.get());
}

void QuvixDevice_ThingServiceDoorPwdVerifyDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                    unsigned char *data) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    // The verify answer's result is its payload's first byte.
    std::optional<uint8_t> result;
    // Reads byte 5, not byte 7 as the acknowledgements do. Byte 4 must count at least one byte for
    // it to be there; otherwise the result is missing and the host gets "0".
    if (data != nullptr && data_len > 5 && data[4] >= 1) result = data[5];
    IdReply(ZbDev, kTopicPwdVerifyReply, verfid, result);
}

// ---- events ----

void QuvixDevice_ThingEventDoorOpenDoorUp(unsigned char *Mac, unsigned char Epoint, int, int,
                                          int OperationEventSource, int OperationEventCode, int UserID, int) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *node = EventNode(Mac, Epoint);
    if (node == nullptr) return;
    // The refusal answers the waiting remote open with "1", and RemoteOpenReply writes a REMOTE
    // event of its own. The lock's event is then still reported below, with type "RF".
    if (OperationEventSource == 1 && OperationEventCode == 5) {
        // The lock refused a remote unlock: the host's remote open failed.
        ZigbeeNode dev = GetZigbeeDevByMacEpoint(Mac, Epoint);
        if (auto f = FactsOf(dev.get())) RemoteOpenReply(*f, Mac, 1);
    }
    // A remote opening comes with user 0 in place of a user of the lock, so it is not reported as
    // the "local_id" property.
    if (OperationEventSource != kSourceRemote) LocalIdUp(node, UserID);
    cJSON *o = NodeHead(node);
    const char *type = UserKind(OperationEventSource, UserID);
    if (OperationEventSource == kSourceRemote) {
        cJSON_AddStringToObject(o, "type", "REMOTE");
        // The host's user from the latest remote-open request, as the lock's event names none.
        cJSON_AddStringToObject(o, "user_id", user_id_str);
    } else {
        cJSON_AddStringToObject(o, "type", type ? type : "NULL");
    }
    cJSON_AddStringToObject(o, "local_id", std::to_string(UserID).c_str());
    cJSON_AddNumberToObject(o, "OperationEventCode", OperationEventCode);
    Write(kTopicOpenDoor, o);
}

void QuvixDevice_ThingEventDoorPwdChangeUp(unsigned char *Mac, unsigned char Epoint, int, int, int ProgramEventSoure,
                                           int ProgramEventCode, int UserID, int, unsigned char, unsigned char) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *node = EventNode(Mac, Epoint);
    if (node == nullptr) return;
    cJSON *o = NodeHead(node);
    cJSON_AddStringToObject(o, "local_id", std::to_string(UserID).c_str());
    const char *type = UserKind(ProgramEventSoure, UserID);
    cJSON_AddStringToObject(o, "type", type ? type : "");
    // The member is left out for sources that define no change, but written when the change is an
    // empty text.
    if (const char *change = ChangeType(ProgramEventSoure, ProgramEventCode))
        cJSON_AddStringToObject(o, "change_type", change);
    Write(kTopicPwdChange, o);
}

void QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(unsigned char *Mac, unsigned char Epoint, int, int) {
    // The message holds the node's head and nothing else; an event whose node is not found is
    // dropped.
    NodeOnlyEvent(kTopicInputMaxError, Mac, Epoint);
}

void QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp(unsigned char *Mac, unsigned char Epoint, int, int) {
    NodeOnlyEvent(kTopicNormalOpenTimeError, Mac, Epoint);
}
