/*
 * Matches incoming attribute reports to function sids, updates the stored status and sends
 * property messages up the link. MatchSid picks a function for the report, then UpdateStatus has
 * the value mapped to status items and merged; status items announced as model events enter
 * through thing_PropertyUpOnModelEvent and are sent from there. Other entry points send a whole
 * stored status or a given key and value, and all of them pass through Send, which drops messages
 * while the link is not registered. In the other direction, statuses of peer sids are kept in a
 * fixed table under its own lock and passed to the binds that use them. Walks of the mapping table
 * rely on operate_sid_list_mutex, taken here or by the caller.
 */
#include "thing/services/property_up.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "binding/bind_feedback.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/endpoint_lookup.h"
#include "store/list_guard.h"
#include "store/standbind_table.h"
#include "thing/model/config_table.h"
#include "thing/model/mapping_table.h"
#include "thing/model/model_events.h"
#include "thing/model/status_mapping.h"
#include "thing/model/table_rules.h"
#include "thing/model/thing_ids.h"
#include "thing/model/thing_state.h"
#include "thing/link/uplink.h"
#include "thing/link/uds_link.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr const char *kSocketWithUsb = "KTL43BE-F-QX.65";
constexpr const char *kSocketSingle = "KTL49B-F-QX.65";
// MatchSid may fill this many bytes, so whoever passes a sid buffer to the public match function
// must provide at least 48. A longer sid is cut to 47 characters.
constexpr size_t kSidBuffer = 48;

// The two multi-output sockets keep every function in the nodes of endpoint 1: any endpoint of theirs matches.
bool AnyEndpoint(const char *model) {
    return std::strcmp(model, kSocketWithUsb) == 0 || std::strcmp(model, kSocketSingle) == 0;
}

// Missing text gives -1, which equals none of the kinds or zone types in ReportFits, so it never
// fits by accident.
long Hex(const char *text) { return text ? std::strtol(text, nullptr, 16) : -1; }

// Whether a value of the cluster and attribute belongs to a function of the kind.
bool ReportFits(long kind, long zoneType, int cluster, int attr, int value, const char *sid) {
    // Tests the cluster alone: for kinds that use it, any attribute of a listed cluster fits, and
    // the mapping decides later whether the attribute yields a status item.
    auto any = [cluster](std::initializer_list<int> clusters) {
        for (int c : clusters)
            if (c == cluster) return true;
        return false;
    };
    // Zone kinds share cluster 0x0500, so the node's "ias" type tells them apart. With "ias" at
    // 0x000D, a report fits kind 0x0503 and no other zone kind.
    auto zone = [&](std::initializer_list<long> types) {
        if (cluster != 0x0500) return false;
        for (long t : types)
            if (t == zoneType) return true;
        return false;
    };
    switch (kind) {
    case 0x0101: case 0x01E0: case 0x0201: return any({0x0006});
    case 0x0102: return any({0x0006, 0x0702, 0x0B04});
    case 0x0202: return any({0x0006, 0x0008});
    case 0x0203: case 0x0204: case 0x0205: return any({0x0006, 0x0008, 0x0300});
    case 0x0301: case 0x0303: case 0x0304: return any({0x0102});
    case 0x0502: return zone({0x002C, 0x0115});
    case 0x0503: return zone({0x000D});
    case 0x0504: return zone({0x002B});
    case 0x0505: return zone({0x0028});
    case 0x0506: return zone({0x002A});
    case 0x0507: return zone({0x0015});
    case 0x0508: return any({0x0402});
    case 0x0509: return any({0x0405});
    case 0x0510: return any({0x0400});
    case 0x0511: return any({0x042A});
    // This kind and the next share a cluster and are separated by attribute: 0x0001 belongs here,
    // 0x0000 to 0x0513.
    case 0x0512: return cluster == 0x042B && attr == 0x0001;
    case 0x0513: return cluster == 0x042B && attr == 0x0000;
    case 0x0514: return any({0x040D});
    case 0x0701: return any({0x0201, 0x0202});
    case 0x0801: return any({0x0201});
    case 0x1003: return any({0x0006, 0x0102, 0x0201, 0x0202});
    case 0x1301: return any({0x0202});
    case 0x1401: return any({0x0101, 0x0009, 0x0001, 0x000A});
    // Here the reported value itself chooses the function, so several nodes of one endpoint can
    // share the attribute. With a Reserve of 0x0103 the low byte is 3, and only a report with the
    // value 3 fits.
    case 0xF002:
        // One series channel per function: the channel's number is the low byte of the sid's reserve.
        return cluster == 0x0008 && attr == 0x8105 && value == (MqttServer_SidStrToSidInfo(sid).Reserve & 0xFF);
    default: return false;
    }
}

// Governs the debug copy on the bus alone; the log copy has its own flag in Send.
enum class Echo { Always, WhenDebugging };

// Sends one up message while the link is registered, with its debug copies.
void Send(const cJSON *msg, Echo echo, bool toLog) {
    // A message is dropped here, not queued, and leaves no debug copy either. The caller has built
    // it by then, so an id has been requested for it all the same.
    if (unixClientConnectStatus.load() != 1) return;
    const std::string text = bus_PrintJson(msg, false);
    ZBDriver_UDSWriteTopic(kTopicPropertyUp, text.c_str());
    const std::string line = std::string(kTopicPropertyUp) + ":" + text;
    if (echo == Echo::Always || debug_onoff.load() == 1) bus_Debug(line, DebugGate::Always, 0);
    if (toLog) debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), "", 0);
}

// {"id", ["tag": "timeout",] "time_stamp", "objects": [object]}; takes the object over.
JsonPtr Message(cJSON *object, bool timeout) {
    JsonPtr msg(cJSON_CreateObject());
    cJSON_AddStringToObject(msg.get(), "id", std::to_string(QuvixDevice_UdsSendSNId()).c_str());
    if (timeout) cJSON_AddStringToObject(msg.get(), "tag", "timeout");
    cJSON_AddStringToObject(msg.get(), "time_stamp", thing_TimeStamp().c_str());
    // From here the object is freed with the message, so callers must put in copies of anything
    // that belongs to the mapping table.
    cJSON_AddItemToArray(cJSON_AddArrayToObject(msg.get(), "objects"), object);
    return msg;
}

// {"sid", "spk", "name", "mac"} of a node (each only when it is text there), without the status.
cJSON *Described(const char *sid, const cJSON *node) {
    const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
    const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid);
    for (const char *key : {"spk", "name"})
        if (const char *text = mapping_Text(info, key)) cJSON_AddStringToObject(o, key, text);
    if (const char *mac = mapping_Text(zb, "mac")) cJSON_AddStringToObject(o, "mac", mac);
    return o;
}

// A null array becomes an empty one, so "status" is present in the message either way.
cJSON *CopyOrEmpty(const cJSON *array) { return array ? cJSON_Duplicate(array, 1) : cJSON_CreateArray(); }

void WholeStatus(const char *sid, bool timeout) {
    if (sid == nullptr) return;
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        // Nodes without a "zb_info" object are passed over even when their sid matches; the first
        // complete match is sent and ends the walk.
        if (!cJSON_IsObject(cJSON_GetObjectItem(node, "zb_info"))) continue;
        const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        if (!mapping_TextIs(info, "sid", sid)) continue;
        cJSON *o = Described(sid, node);
        const cJSON *status = cJSON_GetObjectItem(info, "status");
        // Copied because the message deletes its tree after sending, while the original stays in
        // the mapping table. Without a status array the message still goes out, just lacking
        // "status".
        if (cJSON_IsArray(status)) cJSON_AddItemToObject(o, "status", cJSON_Duplicate(status, 1));
        Send(Message(o, timeout).get(), Echo::Always, true);
        return;
    }
}

// The switches bound to a peer sid: true when a standard bind has a function member of that sid.
bool BoundToSid(const char *sid) {
    // Without this test, an empty sid would compare equal to a function member whose sid field is
    // blank.
    if (sid[0] == '\0') return false;
    // The hold covers the binds and their member chains, and ends on return. The bind action in
    // QuvixDevice_ThingPropertyUpByVEZAdid therefore runs without it.
    ListWalkHold hold(standBindList_Guard());
    for (StandBindNode b = standBindList_HeadRef(); b; b = b->next)
        for (StandBindMember m = b->Headmembers; m; m = m->next)
            if (m->Type == kBindQuvixFunction && std::strcmp(m->BindQuvixFunctionSPKSid, sid) == 0) return true;
    return false;
}

void CopyCut(char *field, size_t size, const char *text) {
    // strncpy writes no terminator when the text fills the space, hence the explicit one: a size
    // of 17 keeps 16 characters. The size must be at least 1, as size - 1 would wrap at 0.
    std::strncpy(field, text, size - 1);
    field[size - 1] = '\0';
}

// What the matching needs of the reporting endpoint: its node and model, copied under the list's hold.
struct Reporter {
    // The node is kept because the mapping calls take its pointer. The model is a copy, so it can
    // be compared after the list hold has ended.
    ZigbeeNode node;
    char model[sizeof epInfo_t::ModelIdentifier];
};
std::optional<Reporter> ReporterOf(const ZigbeeNode &node) {
    if (!node) return std::nullopt;
    // The hold must begin before ZigbeeDev is tested, so that the record tested is the one copied
    // below.
    ZigbeeListWalk walk;
    if (!node->ZigbeeDev) return std::nullopt;
    Reporter r{node, {}};
    std::memcpy(r.model, node->ZigbeeDev->ModelIdentifier, sizeof r.model);
    // The bytes were copied as they stood, possibly without a terminator, and the model is later
    // compared as a C string.
    r.model[sizeof r.model - 1] = '\0';
    return r;
}
std::optional<Reporter> ReporterByMac(const char *mac, int ep) {
    const std::optional<EndpointCopy> endpoint =
        devList_FindEndpoint(mac, static_cast<uint8_t>(ep), devList_Scope::Own);
    if (!endpoint) return std::nullopt;
    Reporter r{endpoint->node, {}};
    std::memcpy(r.model, endpoint->record.ModelIdentifier, sizeof r.model);
    r.model[sizeof r.model - 1] = '\0';
    return r;
}

// The sid (kSidBuffer bytes) of the first function of the endpoint that the report fits: 0, or -1.
int MatchSid(char *sid, const char *mac, int ep, const std::optional<Reporter> &reporter, int s_c, int cluster,
             int attrId, int attr_data) {
    if (!reporter) return -1;
    const cJSON *objects = mapping_Objects();
    const bool anyEp = AnyEndpoint(reporter->model);
    char sc[12];
    // The table keeps "s_c" as text, so the number is compared as lower-case hex without padding:
    // 1 becomes "1" and 26 becomes "1a". Twelve bytes are enough for the eight digits of a 32-bit
    // value.
    std::snprintf(sc, sizeof sc, "%x", static_cast<unsigned>(s_c));
    const cJSON *node = nullptr;
    // Table order decides when several functions fit. A report of cluster 0x0006 fits both kind
    // 0x0101 and kind 0x1003, and the node that comes first gets it.
    cJSON_ArrayForEach(node, objects) {
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        // "ep" must be text even for the sockets whose endpoint is not compared.
        if (!mapping_TextIs(zb, "mac", mac) || !mapping_Text(zb, "ep")) continue;
        if (!anyEp && !mapping_EpIs(zb, ep)) continue;
        if (!mapping_TextIs(zb, "s_c", sc)) continue;
        const char *ias = mapping_Text(zb, "ias");
        // Required of every node, not just zone kinds: a node without "ias" text takes no reports.
        if (ias == nullptr) continue;
        const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        const char *kind = mapping_Text(info, "modelOfThings");
        const char *nodeSid = mapping_Text(info, "sid");
        if (kind == nullptr || nodeSid == nullptr) continue;
        if (!ReportFits(Hex(kind), Hex(ias), cluster, attrId, attr_data, nodeSid)) continue;
        CopyCut(sid, kSidBuffer, nodeSid);
        return 0;
    }
    return -1;
}

// Maps the report into the sid's status items, merges them and lets the mapping send them: 0 merged, else -1.
int UpdateStatus(const char *sid, const char *mac, int ep, const std::optional<Reporter> &reporter, int clusterId,
                 int attrId, int attrValue, const char *AttributeDataChar) {
    if (!reporter) return -1;
    cJSON *objects = mapping_Objects();
    // Zero means the model is in the product table. That choice loosens the endpoint test here and
    // selects the mapping function further down, which is given the reporting endpoint itself.
    const bool byTable = ConfigTable_MatchProductType(reporter->model) == 0;
    const bool anyEp = AnyEndpoint(reporter->model) || byTable;
    cJSON *info = nullptr;
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, objects) {
        cJSON *candidate = cJSON_GetObjectItem(node, "sid_info");
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        if (!mapping_TextIs(candidate, "sid", sid) || !mapping_TextIs(zb, "mac", mac)) continue;
        if (!anyEp && !mapping_EpIs(zb, ep)) continue;
        info = candidate;
        break;
    }
    if (info == nullptr) return -1;
    const char *kindText = mapping_Text(info, "modelOfThings");
    // The merge needs an existing status array, so a function without one is refused before any
    // mapping runs.
    if (!cJSON_IsArray(cJSON_GetObjectItem(info, "status")) || kindText == nullptr) return -1;
    const auto kind = static_cast<unsigned short>(Hex(kindText) & 0xFFFF);
    // Owns what the mapping returns and frees it on every way out. For a table model with an empty
    // configuration list it stays null, and the array test below turns that into -1.
    JsonPtr items;
    if (!byTable) {
        items.reset(QuvixDevice_MappingZbInfoAndSidInfoAttributeStatus(sid, info, kind, reporter->node.get(), clusterId,
                                                                        attrId, attrValue, AttributeDataChar));
    } else if (cJSON_GetArraySize(g_DeviceConfigList) > 0) {
        items.reset(ConfigTable_MappingZbInfoAndSidInfoAttributeStatus(sid, kind, reporter->node.get(), ep, clusterId,
                                                                        attrId, attrValue, AttributeDataChar));
    }
    if (!cJSON_IsArray(items.get())) {
        Myprintf("[(%s)QuvixDevice_ThingPropertyUpByZCLReportUpdateFunctionSidAttrStatus]status_array is NULL\n", kLogTag);
        return -1;
    }
    QuvixDevice_FunctionSidAttrStatusUpgrade(info, items.get());
    return 0;
}

// The report road behind both entry points; the caller holds operate_sid_list_mutex.
int PropertyUp(const char *mac, int ep, const std::optional<Reporter> &reporter, int cluster, int attrid,
               int attr_data, const char *AttributeDataChar) {
    char sid[kSidBuffer] = {};
    // This has to be evaluated before MatchSid, which compares mac and walks the table without
    // checking either for null.
    const bool tables = mapping_Objects() != nullptr && mac != nullptr;
    // The fixed 1 means that reports match only nodes whose "s_c" is "1"; the public match
    // function lets its caller choose the value.
    if (!tables || MatchSid(sid, mac, ep, reporter, 1, cluster, attrid, attr_data) != 0) {
        Myprintf("[(%s)QuvixDevice_ThingPropertyUpByZCLReport]sid is NULL:mac=%s,ep=%d,cluster=0x%04x,attrid=0x%04x\n",
                 kLogTag, mac ? mac : "", ep, cluster, attrid);
        return -1;
    }
    // The update's result is not passed on: 0 tells the caller that a function matched, even when
    // the attribute mapped to no status item.
    UpdateStatus(sid, mac, ep, reporter, cluster, attrid, attr_data, AttributeDataChar);
    return 0;
}
}  // namespace

int QuvixDevice_ThingPropertyUpByZCLReport(char *mac, int ep, int cluster, int attrid, int attr_data,
                                           char *AttributeDataChar) {
    // The mutex is recursive, so a thread that already holds it may call this. It stays held
    // through matching, merging and what the merge sets off, because sid nodes are used by pointer
    // all along.
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const std::optional<Reporter> reporter = mac ? ReporterByMac(mac, ep) : std::nullopt;
    return PropertyUp(mac, ep, reporter, cluster, attrid, attr_data, AttributeDataChar);
}

int thing_PropertyUpOfEndpoint(const ZigbeeNode &node, const char *mac, int ep, int cluster, int attrid,
                               int attr_data, const char *AttributeDataChar) {
    // Takes the model from the node the caller already has instead of finding the endpoint by mac
    // and ep. No lock is taken here.
    return PropertyUp(mac, ep, ReporterOf(node), cluster, attrid, attr_data, AttributeDataChar);
}

int QuvixDevice_ThingPropertyUpByZCLReportMatchMacEpCSCid(char *sid, const char *mac, int ep, int s_c, int cluster,
                                                          int attrId, int attr_data) {
    if (mapping_Objects() == nullptr || sid == nullptr || mac == nullptr) return -1;
    // An endpoint that is not in the list gives an empty reporter, and MatchSid answers that with
    // -1 and leaves sid as it was.
    return MatchSid(sid, mac, ep, ReporterByMac(mac, ep), s_c, cluster, attrId, attr_data);
}

int QuvixDevice_ThingPropertyUpByZCLReportUpdateFunctionSidAttrStatus(const char *sid, const char *mac, int ep,
                                                                      int clusterId, int attrId, int attrValue,
                                                                      const char *AttributeDataChar) {
    if (mapping_Objects() == nullptr || sid == nullptr || mac == nullptr) return -1;
    return UpdateStatus(sid, mac, ep, ReporterByMac(mac, ep), clusterId, attrId, attrValue, AttributeDataChar);
}

void QuvixDevice_ThingPropertyUpSingleAttrId(const char *sid, Zigbee_InfoList *ZbDev, const cJSON *status_array) {
    // A null status array counts as size 0, so it ends here like an empty one and no message
    // without items is sent.
    if (sid == nullptr || ZbDev == nullptr || !ZbDev->ZigbeeDev || cJSON_GetArraySize(status_array) == 0) return;
    char mac[17];
    devList_MacText(ZbDev->ZigbeeDev->MacAddr, mac);
    const bool anyEp = AnyEndpoint(ZbDev->ZigbeeDev->ModelIdentifier);
    const int ep = ZbDev->ZigbeeDev->endpoint;
    // Only the device's own nodes: a rebuild asks this for every function it adds.
    const cJSON *node = mapping_FirstNodeOfMac(mac, [&](const cJSON *n) {
        const cJSON *zb = cJSON_GetObjectItem(n, "zb_info");
        const cJSON *info = cJSON_GetObjectItem(n, "sid_info");
        if (!cJSON_IsObject(zb) || !cJSON_IsObject(info) || !mapping_TextIs(info, "sid", sid)) return false;
        if (!mapping_TextIs(zb, "mac", mac)) return false;
        return anyEp || mapping_EpIs(zb, ep);
    });
    if (node == nullptr) return;
    cJSON *o = Described(sid, node);
    // Carries just the items passed in, not the function's whole stored status. They are copied
    // because the caller keeps its array.
    cJSON_AddItemToObject(o, "status", cJSON_Duplicate(status_array, 1));
    Send(Message(o, false).get(), Echo::Always, true);
}

void thing_PropertyUpOnModelEvent(const ThingModelEvent &event) {
    // Items from the ordinary mapping are sent with the node's description, which needs the
    // endpoint to find the node. Items from the product table go out with the bare sid. A rebuild
    // by itself sends nothing.
    switch (event.kind) {
    case ThingModelEvent::Kind::StatusItems: QuvixDevice_ThingPropertyUpSingleAttrId(event.sid, event.endpoint, event.items); break;
    case ThingModelEvent::Kind::TableStatusItems: QuvixDevice_DoorPropertyUp(event.sid, event.items); break;
    case ThingModelEvent::Kind::Rebuilt: break;
    }
}

void QuvixDevice_ThingPropertyUp(char *sid) {
    // Held until the message is sent, since WholeStatus reads names and status straight from the
    // table's nodes.
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    WholeStatus(sid, false);
}

void QuvixDevice_ThingPropertyUpTimeout(char *sid) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    WholeStatus(sid, true);
}

// Sends the pair as given: no table lookup, no merge, so the stored status does not change. Null
// texts become empty ones, and the last two parameters are ignored.
void QuvixDevice_ThingPropertyUpManual(const char *sid, const char *key, const char *value, const char *, int) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid ? sid : "");
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "key", key ? key : "");
    cJSON_AddStringToObject(item, "value", value ? value : "");
    cJSON_AddItemToArray(cJSON_AddArrayToObject(o, "status"), item);
    Send(Message(o, false).get(), Echo::WhenDebugging, false);
}

// Makes no lookup, so the sid need not be in the mapping table, and the message has no "spk",
// "name" or "mac".
void QuvixDevice_DoorPropertyUp(const char *sid, const cJSON *status_array) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid ? sid : "");
    cJSON_AddItemToObject(o, "status", CopyOrEmpty(status_array));
    Send(Message(o, false).get(), Echo::Always, false);
}

cJSON *QuvixDevice_ThingPropertyUpByVEZAdid(cJSON *objects_a) {
    if (!cJSON_IsObject(objects_a) || mapping_TextIs(objects_a, "tag", "virtual")) return nullptr;
    // Every object is stored, and each bound sid fed, whatever its place in the message.
    std::vector<std::pair<std::string, const cJSON *>> bound;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItem(objects_a, "objects")) {
        const char *sid = mapping_Text(o, "sid");
        const cJSON *status = cJSON_GetObjectItem(o, "status");
        if (sid == nullptr || !cJSON_IsArray(status)) continue;
        QuvixDevice_ThingPropertyUpByVEZAdidUpgradeSidStatus(sid, status);
        if (BoundToSid(sid)) bound.emplace_back(sid, status);
    }
    // Runs after the loop, so the statuses of all usable objects have been offered to the store
    // before the first bind acts. The sids are copies, but the status pointers reach into
    // objects_a and are valid only while the caller keeps it.
    for (auto &[sid, status] : bound) Bind_FunctionControlLedVEZAdidSid(sid.c_str(), const_cast<cJSON *>(status));
    return nullptr;
}

int QuvixDevice_ThingPropertyUpByVEZAdidUpgradeSidStatus(const char *VEZAdidSid, const cJSON *status_array) {
    if (VEZAdidSid == nullptr || !cJSON_IsArray(status_array)) return -1;
    // A plain mutex, unlike operate_sid_list_mutex: a caller that already holds it must not call
    // this.
    std::lock_guard<std::mutex> lock(thing_SidStatusLock());
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, status_array) {
        const char *key = mapping_Text(item, "key"), *value = mapping_Text(item, "value");
        // Stops at the first item that is not text. Items before it stay stored, so -1 does not
        // mean that nothing changed.
        if (key == nullptr || value == nullptr) return -1;
        VEZAdidSidStatusSt probe{};
        // Sid and key are cut to the field sizes before comparing. An overlong sid thus equals its
        // own stored, shortened form and updates that entry instead of taking a new one each time.
        CopyCut(probe.sid, sizeof probe.sid, VEZAdidSid);
        CopyCut(probe.key, sizeof probe.key, key);
        bool known = false;
        VEZAdidSidStatusSt *free = nullptr;
        // One pass both updates a matching entry and remembers the first unused one, which is
        // needed only when no match turns up.
        for (VEZAdidSidStatusSt &e : g_VEZAdidSidStatus) {
            if (e.IsUsed != 1) {
                if (free == nullptr) free = &e;
                continue;
            }
            if (std::strcmp(e.sid, probe.sid) != 0 || std::strcmp(e.key, probe.key) != 0) continue;
            CopyCut(e.value, sizeof e.value, value);
            known = true;
        }
        if (known || free == nullptr) continue;  // a full table drops new keys
        *free = probe;
        CopyCut(free->value, sizeof free->value, value);
        // The probe was zero-initialised, so copying it left the slot marked unused; this line is
        // what makes the entry count in later searches.
        free->IsUsed = 1;
    }
    return 0;
}

int QuvixDevice_GetOidByMacEpSpk(char *Oid, const char *Mac, int) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *objects = mapping_Objects();
    if (objects == nullptr) return -1;
    const char *found = nullptr;
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, objects) {
        if (!mapping_TextIs(cJSON_GetObjectItem(node, "zb_info"), "mac", Mac)) continue;
        // The walk does not stop at a hit, so the last node of the mac with an "oid" text wins.
        if (const char *oid = mapping_Text(cJSON_GetObjectItem(node, "oid_info"), "oid")) found = oid;
    }
    // The pointer reaches into the table, so it is copied while the lock is held. Oid needs room
    // for 17 bytes. When nothing was found it is left untouched and the result is still 0, so a
    // caller should preset it to tell the two apart.
    if (found && Oid) CopyCut(Oid, 17, found);
    return 0;
}
