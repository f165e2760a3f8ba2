/*
 * Turns a host request into queue entries and leaves the translation for later: the topic handler
 * walks the request's objects, matches their sids against the mapping nodes, queues the status
 * arrays and then posts the semaphore. The lock answers travel the other way, from raw bytes
 * through a search for the lock's mapping node to an envelope written to the uplink socket.
 * Mapping nodes are borrowed pointers throughout, so the mapping mutex must stay held while they
 * are in use.
 */
#include "thing/services/property_down.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "thing/model/mapping_table.h"
#include "thing/services/property_down_kinds.h"
#include "thing/services/property_up.h"
#include "thing/link/thing_debug.h"
#include "thing/model/thing_ids.h"
#include "thing/link/uplink.h"
#include "thing/link/uds_link.h"
#include "thing/services/zcl_cmd_queue.h"
#include "thing/model/thing_state.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_foundation.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr auto kAnswerWait = std::chrono::milliseconds(80);  // the longest a command waits for its answer
constexpr size_t kDebugCopyLimit = 8000;  // the debug log's entry limit

cJSON *Code(const char *code) { return cJSON_CreateString(code); }

// The request as the host sent it, masked, to the gateway log and the local clients.
void DebugCopy(const cJSON *request) {
    std::string line = std::string("QuvixDevice_ThingPropertyDown:") + thing_MaskedText(request, false);
    // Cut in bytes and after masking, so the log and the local clients get the same shortened
    // text.
    if (line.size() > kDebugCopyLimit) line.resize(kDebugCopyLimit);
    debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), "", 0);
    bus_Debug(line);
}

// Queues the sid on every node that carries it.
void QueueSid(const char *sid, const cJSON *status) {
    const cJSON *node = nullptr;
    // The loop does not stop at a match: a sid carried by two nodes is queued twice, each time
    // with that node's own zb_info.
    cJSON_ArrayForEach(node, mapping_Objects()) {
        if (!cJSON_IsObject(node)) continue;
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info"), *info = cJSON_GetObjectItem(node, "sid_info");
        if (!cJSON_IsObject(zb) || !cJSON_IsObject(info) || !mapping_TextIs(info, "sid", sid)) continue;
        const char *kind = mapping_Text(info, "modelOfThings");
        // The kind is read as hexadecimal, so "0202" gives 0x0202. A missing text gives 0, a kind
        // without a built-in rule.
        const auto oid = static_cast<uint16_t>(kind ? std::strtoul(kind, nullptr, 16) : 0);
        QuvixDevice_ZCLCmdQueueIn(sid, oid, status, zb);
    }
}

// The lock's function node: the first node of its MAC whose endpoint matches, or any of its MAC for the lock
// models that answer on another endpoint.
const cJSON *LockNode(const Zigbee_InfoList &lock) {
    char mac[17];
    devList_MacText(lock.ZigbeeDev->MacAddr, mac);
    const char *model = lock.ZigbeeDev->ModelIdentifier;
    const bool anyEp = std::strcmp(model, "KTL43BE-F-QX.65") == 0 || std::strcmp(model, "KTL49B-F-QX.65") == 0 ||
                       std::strcmp(model, "R-elm") == 0;
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info"), *info = cJSON_GetObjectItem(node, "sid_info");
        // A node without a sid is passed over even when its MAC matches, since the report could
        // not name it.
        if (!cJSON_IsObject(zb) || !mapping_TextIs(zb, "mac", mac) || !mapping_Text(info, "sid")) continue;
        if (anyEp || mapping_EpIs(zb, lock.ZigbeeDev->endpoint)) return node;
    }
    return nullptr;
}

// Reports one key and value for the lock. It returns silently when the lock, its device record,
// the mapping or a matching node is missing. The node, info and zb pointers lead into the shared
// mapping, so the caller's lock must last until their texts are copied into the message.
void DoorUp(Zigbee_InfoList *lock, const char *key, const std::string &value) {
    if (lock == nullptr || !lock->ZigbeeDev || mapping_Objects() == nullptr) return;
    const cJSON *node = LockNode(*lock);
    if (node == nullptr) return;
    const cJSON *info = cJSON_GetObjectItem(node, "sid_info"), *zb = cJSON_GetObjectItem(node, "zb_info");
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", mapping_Text(info, "sid"));
    for (const char *k : {"spk", "name"})
        if (const char *text = mapping_Text(info, k)) cJSON_AddStringToObject(o, k, text);
    if (const char *mac = mapping_Text(zb, "mac")) cJSON_AddStringToObject(o, "mac", mac);
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "key", key);
    cJSON_AddStringToObject(item, "value", value.c_str());
    cJSON_AddItemToArray(cJSON_AddArrayToObject(o, "status"), item);
    JsonPtr msg(thing_NewEnvelope());
    // Attaching o before the connection test hands it to msg, so the early return below frees the
    // whole tree.
    cJSON_AddItemToArray(cJSON_AddArrayToObject(msg.get(), "objects"), o);
    if (unixClientConnectStatus.load() != 1) return;
    const std::string text = bus_PrintJson(msg.get(), false);
    ZBDriver_UDSWriteTopic(kTopicPropertyUp, text.c_str());
    bus_Debug(std::string(kTopicPropertyUp) + ":" + text, DebugGate::Always, 0);
}
}  // namespace

cJSON *QuvixDevice_ThingPropertyDown(cJSON *objects_a) {
    if (objects_a == nullptr) return Code("100");
    // Held from the table test to the end of the loop, because QueueSid walks that same table.
    std::lock_guard<std::recursive_mutex> mapping(operate_sid_list_mutex);
    if (g_MappingTableZbInfoAndSidInfoJsonList == nullptr) return Code("100");
    // Logged before the shape is checked, so a request without an "objects" array still leaves a
    // trace.
    DebugCopy(objects_a);
    const cJSON *objects = cJSON_GetObjectItem(objects_a, "objects");
    if (!cJSON_IsObject(objects_a) || !cJSON_IsArray(objects)) return Code("100");
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, objects) {
        const char *sid = cJSON_IsObject(item) ? mapping_Text(item, "sid") : nullptr;
        const cJSON *status = cJSON_GetObjectItem(item, "status");
        // A malformed object is skipped alone: its neighbours are still queued and the answer
        // stays "200".
        if (sid == nullptr || !cJSON_IsArray(status)) continue;
        QueueSid(sid, status);
    }
    // Posted after the last entry is queued, so one post covers the whole request; it is also made
    // when no sid matched.
    sem.post();
    return Code("200");
}

int QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdCheckZCLCmdQueueDfaultRsp(const char *sid, const char *key,
                                                                              const char *value, uint16_t,
                                                                              const cJSON *, const cJSON *,
                                                                              int resendflag) {
    // A resend does not wait: an earlier answer of the key would end the wait at once anyway.
    if (sid == nullptr || key == nullptr || value == nullptr || resendflag == 1) return 1;
    // The outcome is dropped on purpose of the return value: answered and timed out both give 1,
    // so a silent device does not stop the translation.
    QuvixDevice_ZCLCmdQueueWaitKeyAnswered(sid, key, value, kAnswerWait);
    return 1;
}

void QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadThermostatTemp(const Zigbee_InfoList *device) {
    if (g_HvacACSetTempFlag.load() == 1 || device == nullptr || !device->ZigbeeDev) return;
    uint16_t setpoint;
    // Modes 3, 4 and 1 each have a set-point attribute. In any other mode nothing is read, not
    // even the local temperature.
    switch (g_ThermostatKeyMode.load()) {
    case 3: setpoint = 0x0011; break;
    case 4: setpoint = 0x0012; break;
    case 1: setpoint = 0x1000; break;
    default: return;
    }
    epInfo_t record = *device->ZigbeeDev;
    uint8_t cluster[2] = {0x01, 0x02};
    // Ids go low byte first: in mode 4 the bytes are 00 00 12 00, two attributes for one request.
    uint8_t attrs[4] = {0x00, 0x00, static_cast<uint8_t>(setpoint & 0xFF), static_cast<uint8_t>(setpoint >> 8)};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, record.nwkAddr, record.endpoint, 2, cluster, attrs, 2,
                                                       &record);
}

int QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadAttrStatus(uint16_t modelOfThingsHex, const Zigbee_InfoList *) {
    char line[128];
    std::snprintf(line, sizeof line, "QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadAttrStatus:modelOfThingsHex-%x",
                  modelOfThingsHex);
    Myprintf("[(%s)%s]\n", kLogTag, line);
    bus_Debug(line, DebugGate::WhenOn, 0);
    return 1;
}

void QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                                unsigned char *data) {
    // "NULL" stays in place for an empty answer and for bytes that name no known state. With
    // data[4] at 1, a data[5] of 0x10 gives "true" and 0x11 gives "false".
    std::string value = "NULL";
    // An empty answer reports no state; one too short to hold bytes 4 and 5 is ignored.
    if (data_len != 0 && (data == nullptr || data_len < 6)) return;
    if (data_len != 0 && data[4] == 1) {
        if (data[5] == 0x10) value = "true";
        else if (data[5] == 0x11) value = "false";
    }
    DoorUp(ZbDev, "normal_open", value);
}

void QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                                unsigned char *data) {
    // Index 6 must exist, so seven bytes are the minimum; a byte of 30 is reported as the text
    // "30".
    if (data == nullptr || data_len <= 6) return;  // too short to hold the volume
    DoorUp(ZbDev, "door_volume", std::to_string(data[6]));
}
