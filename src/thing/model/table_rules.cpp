/*
 * Translates one reported attribute value into status items by walking JSON product tables, and
 * looks up command arrays for control types in the same tables. A report enters through the
 * mapping function, which finds the product's entry by model identifier and kind and tries its
 * attributes in order. The first one with a matching rule converts the value by its data type, may
 * add companion items, and ends the search with an announcement. The mapping path takes no lock
 * and relies on the caller's, while the two control-type look-ups lock operate_sid_list_mutex
 * themselves. Pointers the readers return point into the loaded tables and are not to be freed.
 */
#include "thing/model/table_rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "bus/json_fields.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "thing/model/config_table.h"
#include "thing/model/mapping_table.h"
#include "thing/model/model_events.h"
#include "thing/model/thing_ids.h"
#include "thing/model/thing_state.h"

namespace {
constexpr char kLogTag[] = "Quvix_ConfigTable";

// Base 10 only: cluster 0x0201 has to stand in a table as "513", since "0x0201" would stop at the
// x and read as 0.
long Decimal(const char *text) { return std::strtol(text, nullptr, 10); }
}  // namespace

bool tablerules_AddressOf(const cJSON *rule, tablerules_Address *out) {
    const char *c = mapping_Text(rule, "clusterId"), *a = mapping_Text(rule, "attrId"), *e = mapping_Text(rule, "ep");
    // On false, *out is left unwritten, so a caller must not use it.
    if (!c || !a || !e) return false;
    *out = {Decimal(c), Decimal(a), Decimal(e)};
    return true;
}

// The two lists are paired by index: entry i of "value1" is the raw number and entry i of "value"
// its text. Both outputs are written even when the answer is false, and may then be null.
bool tablerules_Lists(const cJSON *attribute, const cJSON **value1, const cJSON **value) {
    *value1 = cJSON_GetObjectItem(attribute, "value1");
    *value = cJSON_GetObjectItem(attribute, "value");
    return cJSON_IsArray(*value1) && cJSON_IsArray(*value);
}

// An index past the end gives a null item, which fails both type checks and ends as -1. A listed
// -1 therefore looks the same as a missing entry.
long tablerules_NumberAt(const cJSON *list, int i) {
    const cJSON *item = cJSON_GetArrayItem(list, i);
    if (cJSON_IsString(item)) return Decimal(item->valuestring);
    return cJSON_IsNumber(item) ? item->valueint : -1;
}

const char *tablerules_TextAt(const cJSON *list, int i) {
    const cJSON *item = cJSON_GetArrayItem(list, i);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

namespace {

const cJSON *AttributesOf(const Zigbee_InfoList *z, unsigned short kind) {
    if (z == nullptr || !z->ZigbeeDev) return nullptr;
    const cJSON *a = cJSON_GetObjectItem(ConfigTable_getSidItem(z->ZigbeeDev->ModelIdentifier, kind), "attributes");
    return cJSON_IsArray(a) ? a : nullptr;
}

std::string Fixed2(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2lf", v);
    return text;
}

// The value text of an integer by the rule's coefficient ("/n", "*n"; none: as the integer).
std::string Scaled(long v, const char *coefficient, bool asCount) {
    // Without a coefficient the text has no decimals: 235 gives "235", where "/1" would give
    // "235.00".
    if (coefficient == nullptr) return std::to_string(asCount ? static_cast<long>(static_cast<int32_t>(v)) : v);
    char op = 0;
    // With "/10" a value of 235 becomes "23.50", and with "*10" a value of 5 becomes "50.00". The
    // arithmetic is done in double so that a division keeps its fraction. Any other operator gives
    // an empty text.
    const int n = ConfigTable_TurnCoefficientStrToInt(coefficient, &op);
    if (op == '/') return Fixed2(static_cast<double>(v) / n);
    if (op == '*') return Fixed2(static_cast<double>(v) * n);
    return "";
}

// The first four bytes of the raw data (two hex digits each, least significant first).
long RawCount(const char *hex) {
    uint32_t v = 0;
    // A null or short text ends the loop early and the bytes not reached stay 0. "10270000" and
    // "1027" both give 0x2710, that is 10000.
    for (int i = 0; i < 4 && hex && std::strlen(hex) >= static_cast<size_t>(2 * i + 2); ++i) {
        char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
        v |= static_cast<uint32_t>(std::strtoul(byte, nullptr, 16)) << (8 * i);
    }
    return static_cast<int32_t>(v);
}

// A null value makes an item with the key alone, for callers that find the value later. The caller
// owns the item until it is added to an array.
cJSON *Item(const char *key, const char *value) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "key", key);
    if (value) cJSON_AddStringToObject(o, "value", value);
    return o;
}

// Steers the loop over the attributes: Nothing moves on to the next one, Entry announces and
// stops, Malformed throws away the items gathered so far and makes the whole mapping return null.
enum class Outcome { Nothing, Entry, Malformed };

// The correlated key's item: added when every listed attribute caches one same value.
Outcome Correlate(const cJSON *attributes, const char *key, const Zigbee_InfoList &z, cJSON *result) {
    char mac[17];
    devList_MacText(z.ZigbeeDev->MacAddr, mac);
    const cJSON *a2 = nullptr;
    cJSON_ArrayForEach(a2, attributes) {
        if (!mapping_TextIs(a2, "key", key)) continue;
        const cJSON *elements = cJSON_GetObjectItem(a2, "up_correlation_attr");
        // A missing list makes the whole report malformed, whereas an empty one, or one without a
        // readable address, leaves first set and the attribute is passed over.
        if (elements == nullptr) return Outcome::Malformed;
        bool first = true, same = true;
        long common = -1;
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, elements) {
            tablerules_Address at;
            if (!tablerules_AddressOf(e, &at)) continue;
            // The values come from the attribute cache, not from the report being mapped, so a new
            // value counts here only once it has been cached. An uncached attribute reads as -1
            // and is compared like any other value.
            const long v = ConfigTable_ZbInfoListGetAttributeValue(mac, static_cast<int>(at.ep),
                                                                   static_cast<int>(at.cluster), static_cast<int>(at.attr));
            // Comparing each value with the one before is enough, because one difference clears
            // same for good: 1, 1, 0 fails at the third, and 1, 0, 0 stays failed.
            if (!first && v != common) same = false;
            common = v;
            first = false;
        }
        if (first || !same) continue;
        cJSON *item = Item(key, nullptr);
        const cJSON *value1, *value;
        if (tablerules_Lists(a2, &value1, &value))
            for (int j = 0; j < cJSON_GetArraySize(value1); ++j)
                if (tablerules_NumberAt(value1, j) == common)
                    if (const char *t = tablerules_TextAt(value, j)) cJSON_AddItemToObject(item, "value", cJSON_CreateString(t));
        cJSON_AddItemToArray(result, item);
    }
    return Outcome::Nothing;
}

// The item one attribute gives for the report, with its companions, appended to result.
Outcome MapAttribute(const cJSON *attributes, const cJSON *a, const Zigbee_InfoList &z, int ep, int cluster, int attr,
                     int value, const char *hex, cJSON *result) {
    const cJSON *rule = nullptr;
    // The loop variable is null once the list runs out, so a non-null rule afterwards means the
    // break was taken and at was readable and equal in cluster, attribute and endpoint.
    cJSON_ArrayForEach(rule, cJSON_GetObjectItem(a, "up")) {
        tablerules_Address at;
        if (tablerules_AddressOf(rule, &at) && at.cluster == cluster && at.attr == attr && at.ep == ep) break;
    }
    if (rule == nullptr) return Outcome::Nothing;
    const char *type = mapping_Text(rule, "attr_data_type"), *key = mapping_Text(a, "key");
    if (type == nullptr || key == nullptr) return Outcome::Nothing;
    const char *coefficient = mapping_Text(rule, "coefficient");
    // Held by a smart pointer so that the early returns below free it; ownership passes to result
    // only at the release near the end.
    JsonPtr entry(Item(key, nullptr));
    if (std::strcmp(type, "BOOLEAN") == 0) {
        const cJSON *value1, *texts;
        if (!tablerules_Lists(a, &value1, &texts)) return Outcome::Malformed;
        int i = 0;
        // Finds the position of the raw value: with "value1" 0, 1 and "value" off, on, a report of
        // 1 stops at i = 1 and gives "on". A value that is not listed gives Nothing, and the
        // search goes on with the next attribute.
        for (; i < cJSON_GetArraySize(value1) && tablerules_NumberAt(value1, i) != value; ++i) {
        }
        const char *mapped = i < cJSON_GetArraySize(value1) ? tablerules_TextAt(texts, i) : nullptr;
        if (mapped == nullptr) return Outcome::Nothing;
        cJSON_AddStringToObject(entry.get(), "value", mapped);
        // For the thermostat (0x0201) and fan control (0x0202) clusters a non-zero value also says
        // that the device is on. A zero adds no on_off item. Here i is in range, because mapped
        // was found at it.
        if ((cluster == 0x0201 || cluster == 0x0202) && tablerules_NumberAt(value1, i) != 0)
            cJSON_AddItemToArray(result, Item("on_off", "on"));
    } else if (std::strcmp(type, "INT16U") == 0 || std::strcmp(type, "UINT16") == 0) {
        cJSON_AddStringToObject(entry.get(), "value", Scaled(value, coefficient, false).c_str());
    } else if (std::strcmp(type, "INT48U") == 0) {
        // A 48-bit value does not fit the int in value, so the number is taken from the raw hex
        // text instead.
        cJSON_AddStringToObject(entry.get(), "value", Scaled(RawCount(hex), coefficient, true).c_str());
    } else {
        Myprintf("[(%s)ConfigTable_MappingZbInfoAndSidInfoAttributeStatus]not device match\n", kLogTag);
    }
    // Companion items are appended before the attribute's own, so the entry comes last in result.
    // A malformed correlation returns with entry still owned here, which frees it.
    if (const char *correlation = mapping_Text(rule, "correlation"))
        if (Correlate(attributes, correlation, z, result) == Outcome::Malformed) return Outcome::Malformed;
    cJSON_AddItemToArray(result, entry.release());
    return Outcome::Entry;
}

}  // namespace

cJSON *ConfigTable_MappingZbInfoAndSidInfoAttributeStatus(const char *sid, unsigned short oid_type,
                                                          Zigbee_InfoList *ZbInfo, int ep, int clusterId, int attrId,
                                                          int attrValue, const char *AttributeDataChar) {
    const cJSON *attributes = AttributesOf(ZbInfo, oid_type);
    if (attributes == nullptr) return nullptr;
    JsonPtr result(cJSON_CreateArray());
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, attributes) {
        if (!cJSON_IsArray(cJSON_GetObjectItem(a, "up"))) continue;
        // The first attribute that yields an entry ends the walk, so a later attribute naming the
        // same report gives nothing.
        switch (MapAttribute(attributes, a, *ZbInfo, ep, clusterId, attrId, attrValue, AttributeDataChar, result.get())) {
        case Outcome::Malformed: return nullptr;
        case Outcome::Entry: {
            ThingModelEvent up{ThingModelEvent::Kind::TableStatusItems};
            up.sid = sid;
            // Listeners get a borrowed pointer: result still owns the array during the
            // announcement, and it then passes to the caller. A listener that deleted it would
            // leave the caller with a dangling array.
            up.items = result.get();
            thing_ModelEvents().announce(up);
            return result.release();
        }
        case Outcome::Nothing: break;
        }
    }
    return result.release();
}

int ConfigTable_TurnCoefficientStrToInt(const char *str, char *symbol) {
    if (str == nullptr) return -1;
    if (symbol) *symbol = str[0];
    // The first character is taken as the operator whatever it is, so "10" gives '1' and 0. The
    // test for an empty text keeps the read from going past its terminator.
    return str[0] ? static_cast<int>(Decimal(str + 1)) : 0;
}

int ConfigTable_ZbInfoListGetAttributeValue(const char *mac_str, int ep, int cluster, int attr) {
    if (mac_str == nullptr) return -1;
    // The endpoint is narrowed to 8 bits, and node stays in a local so that the pointer taken from
    // it is usable during the read.
    ZigbeeNode node = GetZigbeeDevByMacCharEpoint(mac_str, static_cast<uint8_t>(ep));
    return QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(cluster, attr, node.get());
}

namespace {
// The "command_array" of the first table of the control type, or null.
cJSON *CommandArray(const char *controlType) {
    if (controlType == nullptr) return nullptr;
    cJSON *table = nullptr;
    cJSON_ArrayForEach(table, g_DeviceConfigList) {
        cJSON *items = cJSON_GetObjectItem(table, "command_array");
        // A table of the right type without a "command_array" is passed over and the search goes
        // on. The result belongs to the table.
        if (mapping_TextIs(table, "controlType", controlType) && cJSON_IsArray(items)) return items;
    }
    return nullptr;
}

bool NumberIs(const cJSON *o, const char *key, int value) { return bus_Number(o, key) == value; }
}  // namespace

cJSON *ConfigTable_GetClientCommandArrayByClusterCommandControlType(unsigned short ClusterId, unsigned short AttrId,
                                                                    unsigned char Command, const char *controlType) {
    // The mutex is recursive, so a caller that already holds it can call in. This lock ends with
    // the return and does not cover later use of the array.
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *item = nullptr;
    cJSON_ArrayForEach(item, CommandArray(controlType)) {
        cJSON *control = cJSON_GetObjectItem(item, "control");
        if (!NumberIs(item, "cluster", ClusterId) || !NumberIs(item, "command", Command) || !cJSON_IsArray(control))
            continue;
        // With 0x00FF the element's "attrid" is not looked at, so the first element with the
        // cluster, command and a "control" array wins.
        if (AttrId != 0x00FF && !NumberIs(item, "attrid", AttrId)) continue;
        return control;
    }
    return nullptr;
}

// Searches just the table CommandArray picks: a cluster listed in a second table of the same
// control type still gives -1.
int ConfigTable_MatchControlTypeBycontrolTypeAndCluster(const char *controlType, unsigned short ClusterId) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, CommandArray(controlType)) {
        if (NumberIs(item, "cluster", ClusterId)) return 0;
    }
    return -1;
}
