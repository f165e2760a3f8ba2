/*
 * Gives each alarm entry point one exclusive hold of the alarm state and puts off its outside
 * effects until that hold ends. A SecurityTurn takes the four locks on construction, the helpers
 * build JSON replies and pushes as text while state is stable, and the destructor unlocks before
 * it runs the queued work. Nested turns on the same thread share the outermost turn's queue
 * through a thread-local pointer. The remaining helpers fit request text into record fields, turn
 * MAC text into stored bytes and find or re-zone a device in either device list.
 */
#include "automation/security_common.h"

#include <cstring>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "cloud/cloud_state.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"
#include "store/record_engine.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"

namespace {
std::recursive_mutex sAlarmLock;
thread_local SecurityTurn *sTurnOfThread = nullptr;  // the outermost turn this thread is in
}  // namespace

std::recursive_mutex &security_Lock() { return sAlarmLock; }

// Only the outermost turn registers itself, so mOuter of a turn nested at any depth points
// straight at the outermost one.
SecurityTurn::SecurityTurn() : mOuter(sTurnOfThread) {
    sAlarmLock.lock();
    securityList_Lock().lock();
    securityModeList_Lock().lock();
    securityUser_Lock().lock();
    if (mOuter == nullptr) sTurnOfThread = this;
}

// Unlocks in reverse order. A nested turn stops after its unlocks: the outer turn still holds the
// locks, so the queue must wait for it.
SecurityTurn::~SecurityTurn() {
    securityUser_Lock().unlock();
    securityModeList_Lock().unlock();
    securityList_Lock().unlock();
    sAlarmLock.unlock();
    if (mOuter != nullptr) return;
    sTurnOfThread = nullptr;
    // Work may start turns of its own (an action list that runs a scene that arms a mode): each is outermost.
    std::vector<std::function<void()>> work = std::move(mWork);
    // The thread pointer is already cleared here; otherwise a turn started by w would queue onto
    // this dying turn and its work would never run.
    for (auto &w : work) w();
}

void SecurityTurn::later(std::function<void()> work) {
    SecurityTurn *owner = mOuter != nullptr ? mOuter : this;
    owner->mWork.push_back(std::move(work));
}

// Empty text queues nothing. The topic is copied because the caller's pointer may be gone when the
// work runs.
void SecurityTurn::publishText(int clientfd, std::string text, const char *topic, bool all) {
    if (text.empty()) return;
    std::string t = topic;
    later([clientfd, text = std::move(text), t = std::move(t), all] { bus_PublishText(clientfd, text, t.c_str(), all ? 1 : 0); });
}

// Prints obj at once, so the caller may change or free it afterwards.
void SecurityTurn::publish(int clientfd, const cJSON *obj, const char *topic, bool all) {
    publishText(clientfd, security_Text(obj), topic, all);
}

void SecurityTurn::dataCollect(std::string text, const char *name) {
    std::string n = name;
    later([text = std::move(text), n = std::move(n)] { bus_PublishDataCollect(text, n.c_str()); });
}

// Both copies are built now, under the turn's locks, so they show the same state; only the sending
// is queued.
void security_Push(SecurityTurn &turn, const std::function<JsonPtr(bool withToken)> &build) {
    std::string cloud = security_Text(build(true).get());
    std::string local = security_Text(build(false).get());
    turn.later([cloud = std::move(cloud), local = std::move(local)]() mutable {
        std::string prefix = PubThemeCommonPush.get();
        std::string name = "Security/PushInfo";
        fanout_Ports().cloud(G_MqttClientEMQfd.load(), cloud.data(), static_cast<int>(cloud.size()), prefix.data(),
                             name.data());
        bus_PublishText(0, local, "Security/PushInfo", 1);
    });
}

// The object behind *data belongs to the returned root: don't free it separately or use it after
// the root is gone.
JsonPtr security_Reply(int dataId, cJSON **data) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", dataId);
    cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
    if (data != nullptr) *data = d;
    return root;
}

std::string security_Text(const cJSON *obj) { return obj ? bus_PrintJson(obj, false) : std::string(); }

// Without bypassed zones the result is an empty array, not null. The caller owns it until it is
// attached to a parent.
cJSON *security_BypassZones(const SecurityModeRecord_t &mode) {
    cJSON *list = cJSON_CreateArray();
    for (const SecurityModeZoneMembersRecord_t &z : mode.ZoneListHead) {
        if (z.ByPassType == 0) continue;
        cJSON *e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "ZoneId", z.ZoneId);
        cJSON_AddNumberToObject(e, "BypassType", z.ByPassType);
        cJSON_AddItemToArray(list, e);
    }
    return list;
}

void security_AddModeInUse(cJSON *data, const SecurityModeRecord_t *armed) {
    cJSON_AddNumberToObject(data, "Result", armed ? 0 : 1);
    if (!armed) return;
    cJSON_AddNumberToObject(data, "ModeId", armed->ModeId);
    cJSON_AddStringToObject(data, "ModeName", armed->ModeName);
    cJSON_AddNumberToObject(data, "Setting", armed->Setting);
    cJSON_AddItemToObject(data, "BypassZoneList", security_BypassZones(*armed));
}

// Leaves *out untouched when the member yields no text.
bool security_GetText(const cJSON *Data, const char *key, size_t max, std::string *out) {
    const std::optional<std::string> text = bus_Text(Data, key, max);
    if (text) *out = sdb_CleanText(*text);
    return text.has_value();
}

// With capacity 4, "abcdef" is stored as "abc" and a NUL. Bytes behind the NUL keep their old
// content.
void security_CopyText(char *field, size_t capacity, const std::string &text) {
    if (capacity == 0) return;
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// On failure *out keeps its previous content.
bool security_FindDevice(const uint8_t mac[8], uint8_t endpoint, SecurityDevice *out) {
    if (mac == nullptr || out == nullptr) return false;
    std::optional<EndpointCopy> found = devList_FindEndpoint(mac, endpoint, devList_Scope::OwnThenOther);
    if (!found) return false;
    out->record = found->record;
    out->zoneId = found->securityZoneId;
    out->otherGateway = found->otherGateway;
    return true;
}

bool security_FindDeviceByText(const char *macText, uint8_t endpoint, SecurityDevice *out) {
    // Exact text, as every look-up by MAC text: upper-case digits name no device.
    uint8_t mac[8];
    return security_MacFromText(macText, mac) && security_FindDevice(mac, endpoint, out);
}

// A node found in the local list ends the search, so the other list is not touched. An unknown
// endpoint changes nothing.
void security_SetDeviceZone(const uint8_t mac[8], uint8_t endpoint, uint16_t zoneId) {
    if (ZigbeeNode n = GetZigbeeDevByMacEpoint(mac, endpoint)) {
        ZigbeeListEdit edit;
        n->SecurityZoneId = zoneId;
        return;
    }
    if (ZigbeeNode n = ElseGetZigbeeDevByMacEpoint(mac, endpoint)) {
        ElseDevListEdit edit;
        n->SecurityZoneId = zoneId;
    }
}

// Stores the bytes in reverse: "00124b0001020304" puts 0x04 in mac[0] and 0x00 in mac[7]. A bad
// digit can leave mac partly written, so use it only after true.
bool security_MacFromText(const char *text, uint8_t mac[8]) {
    // The limit of 17 is enough to tell a longer text from one of exactly 16 without reading
    // further.
    if (text == nullptr || strnlen(text, 17) != 16) return false;
    for (int i = 0; i < 8; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[2 * i + k];
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else return false;
            v = v * 16 + d;
        }
        mac[7 - i] = static_cast<uint8_t>(v);
    }
    return true;
}
