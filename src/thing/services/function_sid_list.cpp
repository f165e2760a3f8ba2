/*
 * Keeps the host's list of functions in step with the "sid_info" objects of the mapping table.
 * Removals, renames and rebuilds become list envelopes that go to the host through Send. Renames
 * from the host take the other way: they go to the device endpoint and come back to the table
 * through QuvixDevice_FunctionSidAttributeEdit, which relies on the mutex being recursive.
 * Pointers into the table hold only until something changes it, so several loops here copy first
 * or stop after a change.
 */
#include "thing/services/function_sid_list.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "devices/device_names.h"
#include "store/device_list.h"
#include "thing/model/mapping_table.h"
#include "thing/model/model_events.h"
#include "thing/model/thing_ids.h"
#include "thing/model/thing_state.h"
#include "thing/link/uplink.h"
#include "thing/link/uds_link.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr char kTopicDelete[] = "/user/gw_id/custom/function/attribute/delete";
constexpr char kTopicEdit[] = "/user/gw_id/custom/function/attribute/edit";
constexpr char kTopicUpload[] = "/base/gw_id/thing/topo/list/upload";
constexpr char kSeries[] = "other.series";
// Counted in bytes by strlen, not in characters: 21 characters of three bytes each make 63 and are
// over the limit.
constexpr size_t kNameMax = 62;

// A missing "spk", the unknown mark and the literal text "NULL" all count as no kind. Upload and
// edit leave such functions out; deletion does not ask for the kind.
bool KnownKind(const cJSON *info) {
    const char *spk = mapping_Text(info, "spk");
    return spk && std::strcmp(spk, kSpkUnknown) != 0 && std::strcmp(spk, "NULL") != 0;
}

// The array takes ownership of the new object, and cJSON copies the sid, so the caller's text may
// go away afterwards.
void AddSid(cJSON *objects, const char *sid) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid);
    cJSON_AddItemToArray(objects, o);
}

// Sends while registered: true when sent.
bool Send(const char *topic, const cJSON *msg) { return thing_SendUplink(topic, msg) == 0; }

// v × 100 / 255 rounded, 16 bits.
double Percent(int v) { return static_cast<uint16_t>(std::lround(static_cast<uint16_t>(v) * 100 / 255.0)); }

// The kelvin of a mired bound, to the nearest hundred.
double Kelvin(int mireds) {
    // Needs a value above zero, which CctRange ensures. 153 mireds give 6536, then 65.36 rounded
    // to 65, hence 6500; 370 give 2703 and so 2700. From 16 mireds upward the result fits the 16
    // bits (62500 at 16).
    const long k = std::lround(1000000.0 / mireds);
    return static_cast<uint16_t>(std::lround(static_cast<uint16_t>(k) / 100.0) * 100);
}

// The descriptor of the key in the node's attributes, with numeric "max" and "min"; null otherwise.
cJSON *Range(cJSON *info, const char *key) {
    cJSON *d = nullptr;
    // cJSON's loop macro accepts a null array, so a node without "attributes" simply ends in the
    // null below.
    cJSON_ArrayForEach(d, cJSON_GetObjectItem(info, "attributes")) {
        const char *k = mapping_Text(d, "key");
        if (k == nullptr) return nullptr;
        if (std::strcmp(k, key) != 0) continue;
        // SetRange depends on this check: setting a cJSON number does not change the item's type,
        // so a bound stored as text would still print its old text.
        if (!cJSON_IsNumber(cJSON_GetObjectItem(d, "max")) || !cJSON_IsNumber(cJSON_GetObjectItem(d, "min"))) return nullptr;
        return d;
    }
    return nullptr;
}

// Writes into the table's own descriptor, so the new bounds are what the next upload of the list
// carries.
void SetRange(cJSON *descriptor, double max, double min) {
    cJSON_SetNumberValue(cJSON_GetObjectItem(descriptor, "max"), max);
    cJSON_SetNumberValue(cJSON_GetObjectItem(descriptor, "min"), min);
}

// A bound that is not cached says nothing about the lamp: the range keeps its old value.
void BrightnessRange(cJSON *info, const Zigbee_InfoList *z) {
    // Cluster 0x0008 is ZigBee level control, with the lowest level in attribute 0x0002 and the
    // highest in 0x0003. A negative answer marks a bound that is not cached; a minimum of 0 is a
    // real value and is accepted.
    const int min = QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0008, 0x0002, z);
    const int max = QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0008, 0x0003, z);
    cJSON *d = Range(info, "brightness");
    if (d == nullptr || min < 0 || max < 0) return;
    // Levels become percent: 254 gives 99.6 and so 100, while 1 gives 0.39 and so 0.
    SetRange(d, Percent(max), Percent(min));
}

void CctRange(cJSON *info, const Zigbee_InfoList *z) {
    // Mireds run against kelvin, so the smallest mired value is the coldest light and becomes the
    // upper bound: 153 and 370 give a maximum of 6500 and a minimum of 2700.
    const int coldest = QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0300, 0x400B, z);
    const int warmest = QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0300, 0x400C, z);
    cJSON *d = Range(info, "cct");
    // Zero is refused here, unlike for brightness, because Kelvin divides by the bound.
    if (d == nullptr || coldest <= 0 || warmest <= 0) return;
    SetRange(d, Kelvin(coldest), Kelvin(warmest));
}

}  // namespace

// Uses neither the table nor the mutex. The result is 0 whether or not the message went out.
int QuvixDevice_FunctionSidAttributeDeleteBySid(const char *sid) {
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    AddSid(objects, sid ? sid : "");
    Send(kTopicDelete, msg.get());
    return 0;
}

// The MAC text must not point into a table node, since the loop goes on comparing with it after
// nodes have been freed.
int QuvixDevice_FunctionSidAttributeDelete(const char *mac) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *table = mapping_Objects();
    if (table == nullptr || mac == nullptr) return -1;
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    // Walks by index because nodes are deleted on the way; cJSON's loop macro would read the next
    // pointer of a freed node.
    for (int i = 0; i < cJSON_GetArraySize(table); ++i) {
        cJSON *node = cJSON_GetArrayItem(table, i);
        const char *sid = mapping_Text(cJSON_GetObjectItem(node, "sid_info"), "sid");
        // A node of this device without a sid stays in the table, as the host could not be told
        // which function went away.
        if (!mapping_TextIs(cJSON_GetObjectItem(node, "zb_info"), "mac", mac) || sid == nullptr) continue;
        AddSid(objects, sid);
        bus_Debug("[QuvixDevice_FunctionSidAttributeDelete]" + bus_PrintJson(node, false), DebugGate::Always, 0);
        // Stepping back keeps the following node from being skipped: once item 2 is deleted, the
        // old item 3 is item 2 and is looked at next. The sid points into the node, so it had to
        // be added to the message before this.
        cJSON_DeleteItemFromArray(table, i--);
    }
    Send(kTopicDelete, msg.get());
    return 0;
}

// The new name must not point at a name inside the table: the first replacement frees that text,
// and a second function on the endpoint would then read it.
int QuvixDevice_FunctionSidAttributeEdit(const char *mac, int ep, const char *remake) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *table = mapping_Objects();
    if (table == nullptr || mac == nullptr || remake == nullptr) return -1;
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, table) {
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        if (!mapping_TextIs(zb, "mac", mac) || !mapping_EpIs(zb, ep)) continue;
        // A "name" has to exist already, because cJSON_ReplaceItemInObject swaps a member and does
        // not add one.
        if (!KnownKind(info) || !mapping_Text(info, "name")) continue;
        cJSON_ReplaceItemInObject(info, "name", cJSON_CreateString(remake));
        // Copied after the rename so that the host gets the new name, and copied at all because
        // the message frees its contents while the table keeps its own.
        cJSON_AddItemToArray(objects, cJSON_Duplicate(info, 1));
    }
    if (Send(kTopicEdit, msg.get()))
        bus_Debug(std::string(kTopicEdit) + ":" + bus_PrintJson(msg.get(), false), DebugGate::Always, 0);
    return 0;
}

void QuvixDevice_FunctionSidListTopoListUpload() {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *table = mapping_Objects();
    if (table == nullptr) return;
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    cJSON *node = nullptr;
    // References, not copies: the table holds still under the lock while the message is printed and dropped.
    cJSON_ArrayForEach(node, table) {
        cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        if (KnownKind(info)) cJSON_AddItemReferenceToArray(objects, info);
    }
    if (Send(kTopicUpload, msg.get())) bus_Debug(kTopicUpload, DebugGate::Always, 0);
}

// A rebuild that leaves the devices unchanged sends nothing, and neither does an event of another
// kind.
void thing_FunctionListOnModelEvent(const ThingModelEvent &event) {
    if (event.kind == ThingModelEvent::Kind::Rebuilt && event.devicesChanged) QuvixDevice_FunctionSidListTopoListUpload();
}

// Changes the ranges in the table only; nothing is sent to the host from here.
void QuvixDevice_FunctionSidListTopoListUpgrade(Zigbee_InfoList *ZbDevice) {
    if (ZbDevice == nullptr || !ZbDevice->ZigbeeDev) return;
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    // Room for sixteen characters and the terminator.
    char mac[17];
    devList_MacText(ZbDevice->ZigbeeDev->MacAddr, mac);
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        if (!cJSON_IsObject(info) || !cJSON_IsObject(cJSON_GetObjectItem(node, "oid_info"))) continue;
        if (!mapping_TextIs(zb, "mac", mac) || !mapping_EpIs(zb, ZbDevice->ZigbeeDev->endpoint)) continue;
        const char *kind = mapping_Text(info, "modelOfThings");
        // Read as hexadecimal with or without "0x"; a missing text becomes -1 and matches neither
        // kind. 0x0203 gets both ranges, 0x0202 brightness alone.
        const long k = kind ? std::strtol(kind, nullptr, 16) : -1;
        if (k == 0x0202 || k == 0x0203) BrightnessRange(info, ZbDevice);
        if (k == 0x0203) CctRange(info, ZbDevice);
    }
}

cJSON *QuvixDevice_FunctionSidEdit(cJSON *objects) {
    const cJSON *entries = cJSON_GetObjectItem(objects, "objects");
    if (!cJSON_IsObject(objects) || !cJSON_IsArray(entries)) return cJSON_CreateString("100");
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, entries) {
        const char *sid = mapping_Text(e, "sid"), *name = mapping_Text(e, "name");
        if (sid == nullptr || name == nullptr || std::strlen(name) > kNameMax) continue;
        // Looked up again for each entry, because the rename made for the entry before may have
        // changed the table.
        cJSON *table = mapping_Objects();
        if (table == nullptr) return cJSON_CreateString("100");
        const cJSON *node = nullptr;
        cJSON_ArrayForEach(node, table) {
            const cJSON *info = cJSON_GetObjectItem(node, "sid_info"), *zb = cJSON_GetObjectItem(node, "zb_info");
            const char *spk = mapping_Text(info, "spk"), *mac = mapping_Text(zb, "mac"), *ep = mapping_Text(zb, "ep");
            if (!mapping_TextIs(info, "sid", sid) || spk == nullptr || mac == nullptr || ep == nullptr) continue;
            // A function of this series is found but not renamed, and its entry counts as handled.
            if (std::strcmp(spk, kSeries) != 0) {
                // The rename may free the node that holds the MAC, and the call needs writable
                // text, so it works on a copy of at most 16 characters.
                std::string macText(mac, strnlen(mac, 16));
                const auto endpoint = static_cast<unsigned char>(std::strtol(ep, nullptr, 10));
                JsonPtr data(cJSON_CreateObject());
                cJSON_AddStringToObject(data.get(), "DeviceName", name);
                // The rename reaches this table again through the function edit, which may change it.
                Device_ModifyEpDeviceName(0, macText.data(), endpoint, 2, data.get());
            }
            // Needed after a rename because the node may no longer exist, so the loop must not ask
            // it for its successor. Only the first usable node with the sid is taken.
            break;
        }
    }
    // Entries that were skipped or not found do not show in this answer.
    return cJSON_CreateString("200");
}

// Each object of the reply goes out as a message of its own; elements of another type are passed
// over.
cJSON *QuvixDevice_FunctionSidGetReply(cJSON *objects) {
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItem(objects, "objects")) {
        if (cJSON_IsObject(o)) bus_PublishText(0, bus_PrintJson(o, false), "QuvixDevice_FunctionSidGetReply", 1);
    }
    return nullptr;
}

cJSON *QuvixDevice_FunctionSidListGetReply(cJSON *objects) {
    const cJSON *list = cJSON_GetObjectItem(objects, "objects");
    if (!cJSON_IsArray(list)) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    // The length is bounded by the field's size, so an oid that fills it without a terminator is
    // still read correctly.
    const std::string staleOid(g_010VSidDeleteSt[0].oid, strnlen(g_010VSidDeleteSt[0].oid, sizeof g_010VSidDeleteSt[0].oid));
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, list) {
        const char *oid = mapping_Text(o, "oid"), *sid = mapping_Text(o, "sid"), *spk = mapping_Text(o, "spk");
        if (oid == nullptr || sid == nullptr || spk == nullptr) continue;
        // A left-behind function is deleted from the host instead of being shown to the local
        // clients; all other complete entries are relayed.
        if (staleOid == oid && std::strcmp(spk, kSeries) != 0) QuvixDevice_FunctionSidAttributeDeleteBySid(sid);
        else bus_PublishText(0, bus_PrintJson(o, false), "QuvixDevice_FunctionSidListGetReply", 1);
    }
    // Cleared only once the whole list has been gone through; a reply without a list returns
    // earlier and leaves the flag as it was.
    g_LevelControlOutputFlag = 0;
    return mapping_Objects() ? nullptr : cJSON_CreateString("200");
}

// Does not touch the table: QuvixDevice_FunctionSidAttributeDelete removes its nodes before it
// sends and does not wait for this confirmation.
cJSON *QuvixDevice_FunctionSidDeleteReply(cJSON *objects) {
    bus_PublishText(0, bus_PrintJson(objects, true), "QuvixDevice_FunctionSidDeleteReply", 1);
    return cJSON_CreateString("200");
}
