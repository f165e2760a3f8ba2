/*
 * Translates both ways between ZCL attributes and thing-model properties, driven by JSON
 * configuration tables whose addresses are decimal texts. Upward, a report is matched to an
 * attribute's "up" rule and becomes an array of key/value items, sometimes with companion items
 * worked out from the attribute cache. Downward, a key and value are matched to "down" rules, and
 * the resulting request JSON goes to the local dispatcher. Attribute writes mark their queue entry
 * before they are dispatched. The remembered modes, floorheat_mode and g_ThermostatKeyMode,
 * outlive a call, so what an "on" or a set_temp sends can depend on earlier requests.
 */
#include "thing/table_rules.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "thing/config_table.h"
#include "thing/mapping_table.h"
#include "thing/property_up.h"
#include "thing/thing_dispatch.h"
#include "thing/thing_ids.h"
#include "thing/thing_state.h"
#include "zcl/attr_cache.h"
#include "thing/property_down.h"
#include "thing/property_down_kinds.h"
#include "thing/zcl_builders.h"
#include "thing/zcl_cmd_queue.h"

// The mode number last sent for a "mode_work" key, one value for the whole process. A lone "on"
// writes it back, and it starts at 4 so that an "on" before any mode request still has a mode to
// write.
std::atomic<int> floorheat_mode{4};

namespace {
constexpr char kLogTag[] = "Quvix_ConfigTable";
constexpr auto kReadPause = std::chrono::milliseconds(10);
constexpr auto kRulePause = std::chrono::microseconds(100);
// ZCL data type ids: an 8-bit enumeration for modes and a signed 16-bit integer for temperatures.
constexpr int kEnum8 = 0x30;
constexpr int kInt16 = 0x29;

// Parsing stops at the first non-digit and gives 0 when there are no digits. A table must
// therefore spell cluster 0x0201 as "513"; "0x0201" would read as 0.
long Decimal(const char *text) { return std::strtol(text, nullptr, 10); }

// A rule's "clusterId", "attrId" and "ep" (decimal texts), or false when one is missing.
struct RuleAddress {
    long cluster, attr, ep;
};
// On false, out is left unset, so callers skip the rule before touching it.
bool AddressOf(const cJSON *rule, RuleAddress *out) {
    const char *c = mapping_Text(rule, "clusterId"), *a = mapping_Text(rule, "attrId"), *e = mapping_Text(rule, "ep");
    if (!c || !a || !e) return false;
    *out = {Decimal(c), Decimal(a), Decimal(e)};
    return true;
}

// The lookups are chained without checks because cJSON returns null for a lookup in null and
// IsArray(null) is false. The result points into the table's tree and is not freed here.
const cJSON *AttributesOf(const Zigbee_InfoList *z, unsigned short kind) {
    if (z == nullptr || !z->ZigbeeDev) return nullptr;
    const cJSON *a = cJSON_GetObjectItem(ConfigTable_getSidItem(z->ZigbeeDev->ModelIdentifier, kind), "attributes");
    return cJSON_IsArray(a) ? a : nullptr;
}

// An attribute's "value1" and "value" lists; false unless both are arrays.
bool Lists(const cJSON *a, const cJSON **value1, const cJSON **value) {
    *value1 = cJSON_GetObjectItem(a, "value1");
    *value = cJSON_GetObjectItem(a, "value");
    return cJSON_IsArray(*value1) && cJSON_IsArray(*value);
}

// Takes the number from either a text or a JSON number, since tables may hold both. An index past
// the end, or an item of another type, gives -1.
long NumberAt(const cJSON *list, int i) {
    const cJSON *item = cJSON_GetArrayItem(list, i);
    if (cJSON_IsString(item)) return Decimal(item->valuestring);
    return cJSON_IsNumber(item) ? item->valueint : -1;
}
// The pointer belongs to the list item and lasts as long as the table does. A JSON number gives
// null here, unlike in NumberAt.
const char *TextAt(const cJSON *list, int i) {
    const cJSON *item = cJSON_GetArrayItem(list, i);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

std::string Fixed2(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2lf", v);
    return text;
}

// The value text of an integer by the rule's coefficient ("/n", "*n"; none: as the integer).
std::string Scaled(long v, const char *coefficient, bool asCount) {
    // With no coefficient the integer goes out without decimals, and a count is first narrowed to
    // signed 32 bits.
    if (coefficient == nullptr) return std::to_string(asCount ? static_cast<long>(static_cast<int32_t>(v)) : v);
    char op = 0;
    // "/100" splits into '/' and 100, so 2350 becomes "23.50". With "*10", 5 becomes "50.00":
    // scaled values carry two decimals even when whole. Any other leading sign gives an empty
    // text.
    const int n = ConfigTable_TurnCoefficientStrToInt(coefficient, &op);
    if (op == '/') return Fixed2(static_cast<double>(v) / n);
    if (op == '*') return Fixed2(static_cast<double>(v) * n);
    return "";
}

// The first four bytes of the raw data (two hex digits each, least significant first).
long RawCount(const char *hex) {
    // Stops at the first byte that is not fully there, leaving the higher bytes 0; null gives 0.
    // "10270000" reads as 0x10 + (0x27 << 8) = 0x2710 = 10000.
    uint32_t v = 0;
    for (int i = 0; i < 4 && hex && std::strlen(hex) >= static_cast<size_t>(2 * i + 2); ++i) {
        char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
        v |= static_cast<uint32_t>(std::strtoul(byte, nullptr, 16)) << (8 * i);
    }
    return static_cast<int32_t>(v);
}

// A null value leaves the "value" field out so that the caller can add it later. The caller owns
// the object until it is put in an array.
cJSON *Item(const char *key, const char *value) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "key", key);
    if (value) cJSON_AddStringToObject(o, "value", value);
    return o;
}

// Nothing lets the search go on to the next attribute, Entry ends it with a result, and Malformed
// discards the whole result, including items already appended.
enum class Outcome { Nothing, Entry, Malformed };

// The correlated key's item: added when every listed attribute caches one same value.
Outcome Correlate(const cJSON *attributes, const char *key, const Zigbee_InfoList &z, cJSON *result) {
    char mac[17];
    devList_MacText(z.ZigbeeDev->MacAddr, mac);
    const cJSON *a2 = nullptr;
    cJSON_ArrayForEach(a2, attributes) {
        if (!mapping_TextIs(a2, "key", key)) continue;
        const cJSON *elements = cJSON_GetObjectItem(a2, "up_correlation_attr");
        if (elements == nullptr) return Outcome::Malformed;
        // Each value is compared with the one before it, which is enough to prove them all equal:
        // 1, 1, 1 keeps same true, while 1, 0, 1 clears it at the second. The flag first is needed
        // because -1 can itself be a cached result.
        bool first = true, same = true;
        long common = -1;
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, elements) {
            RuleAddress at;
            // An element without a full address is left out of the comparison and does not block
            // the others.
            if (!AddressOf(e, &at)) continue;
            const long v = ConfigTable_ZbInfoListGetAttributeValue(mac, static_cast<int>(at.ep),
                                                                   static_cast<int>(at.cluster), static_cast<int>(at.attr));
            if (!first && v != common) same = false;
            common = v;
            first = false;
        }
        // If first is still true, no element had a usable address, so there is no common value to
        // report.
        if (first || !same) continue;
        cJSON *item = Item(key, nullptr);
        const cJSON *value1, *value;
        if (Lists(a2, &value1, &value))
            for (int j = 0; j < cJSON_GetArraySize(value1); ++j)
                if (NumberAt(value1, j) == common)
                    if (const char *t = TextAt(value, j)) cJSON_AddItemToObject(item, "value", cJSON_CreateString(t));
        cJSON_AddItemToArray(result, item);
    }
    return Outcome::Nothing;
}

// The item one attribute gives for the report, with its companions, appended to result.
Outcome MapAttribute(const cJSON *attributes, const cJSON *a, const Zigbee_InfoList &z, int ep, int cluster, int attr,
                     int value, const char *hex, cJSON *result) {
    const cJSON *rule = nullptr;
    // Cluster, attribute and endpoint must all match, so two endpoints of one device can feed
    // different keys.
    cJSON_ArrayForEach(rule, cJSON_GetObjectItem(a, "up")) {
        RuleAddress at;
        if (AddressOf(rule, &at) && at.cluster == cluster && at.attr == attr && at.ep == ep) break;
    }
    // The loop macro leaves rule null when it runs to its end, and non-null after the break. This
    // test relies on that.
    if (rule == nullptr) return Outcome::Nothing;
    const char *type = mapping_Text(rule, "attr_data_type"), *key = mapping_Text(a, "key");
    if (type == nullptr || key == nullptr) return Outcome::Nothing;
    const char *coefficient = mapping_Text(rule, "coefficient");
    // Held by a JsonPtr so that the early returns below free it; ownership passes to result only
    // at the end.
    JsonPtr entry(Item(key, nullptr));
    if (std::strcmp(type, "BOOLEAN") == 0) {
        const cJSON *value1, *texts;
        if (!Lists(a, &value1, &texts)) return Outcome::Malformed;
        // The position in "value1" selects the text in "value". With value1 [0, 1] and value
        // ["off", "on"], a report of 1 stops at i = 1 and gives "on". A number not listed gives no
        // item.
        int i = 0;
        for (; i < cJSON_GetArraySize(value1) && NumberAt(value1, i) != value; ++i) {
        }
        const char *mapped = i < cJSON_GetArraySize(value1) ? TextAt(texts, i) : nullptr;
        if (mapped == nullptr) return Outcome::Nothing;
        cJSON_AddStringToObject(entry.get(), "value", mapped);
        // On the thermostat and fan clusters a non-zero mode implies the unit is running, so an
        // "on_off" item with "on" is placed ahead of the mode's own item.
        if ((cluster == 0x0201 || cluster == 0x0202) && NumberAt(value1, i) != 0)
            cJSON_AddItemToArray(result, Item("on_off", "on"));
    } else if (std::strcmp(type, "INT16U") == 0 || std::strcmp(type, "UINT16") == 0) {
        cJSON_AddStringToObject(entry.get(), "value", Scaled(value, coefficient, false).c_str());
    } else if (std::strcmp(type, "INT48U") == 0) {
        // The count is taken from the raw hex text, not from the int value, because the type is
        // wider than an int.
        cJSON_AddStringToObject(entry.get(), "value", Scaled(RawCount(hex), coefficient, true).c_str());
    } else {
        Myprintf("[(%s)ConfigTable_MappingZbInfoAndSidInfoAttributeStatus]not device match\n", kLogTag);
    }
    // The correlated attributes are read from the cache, not from this report, so the caller has
    // to cache the new value first for it to count. Their items go ahead of this attribute's own.
    if (const char *correlation = mapping_Text(rule, "correlation"))
        if (Correlate(attributes, correlation, z, result) == Outcome::Malformed) return Outcome::Malformed;
    cJSON_AddItemToArray(result, entry.release());
    return Outcome::Entry;
}

// The request is only read; the caller keeps ownership. Dispatch comes first, and the same text is
// then echoed to "DebugRsp" if asked for or if debugging is on.
void Run(const cJSON *request, bool echoAlways) {
    const std::string text = bus_PrintJson(request, true);
    thing_DispatchLocal(0, text);
    if (echoAlways || debug_onoff.load() == 1) bus_PublishText(0, text, "DebugRsp", 0);
}

// Builds the fields common to all requests here. Callers that need parameters add a "Data" object,
// which the returned root then owns and frees.
JsonPtr Request(const char *mac, unsigned char ep, int cluster, int command) {
    JsonPtr r(cJSON_CreateObject());
    cJSON_AddStringToObject(r.get(), "DeviceAddr", mac ? mac : "");
    cJSON_AddNumberToObject(r.get(), "Epoint", ep);
    cJSON_AddNumberToObject(r.get(), "Cluster_ID", cluster);
    cJSON_AddNumberToObject(r.get(), "SendMode", 2);
    cJSON_AddNumberToObject(r.get(), "Command", command);
    return r;
}



// One down step in the context of one key.
struct Down {
    // Borrowed from the arguments of one translation call, so a Down must not outlive it.
    const char *sid, *key, *value, *mac;
    unsigned short kind;
    const cJSON *zb, *status;
    void write(long ep, int cluster, int attr, int type, int data) const {
        ConfigTable_ZCLWriteCmdInt(mac, static_cast<unsigned char>(ep), cluster, attr, type, data, sid, key, value);
    }
    // Called after the command it belongs to has been sent. It passes the request's whole status
    // array and zb_info, not just this key.
    void registerKey() const {
        QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdCheckZCLCmdQueueDfaultRsp(sid, key, value, kind, status, zb, 0);
    }
    // The thermostat's system mode as last cached; nothing is asked of the device.
    int cachedMode(long ep) const { return ConfigTable_ZbInfoListGetAttributeValue(mac, static_cast<int>(ep), 0x0201, 0x001C); }
    // ZCL temperatures are in hundredths of a degree: "23.5" gives 2350. Further digits are cut
    // off, so "20.129" gives 2012, and a text with no number gives 0.
    int hundredths() const { return static_cast<int>(std::strtod(value, nullptr) * 100); }
};

// Each mode has its own setpoint attribute: 3 (cool) the cooling one, 4 (heat) the heating one, 1
// (auto) and 10 (economic) their own. -1 means the mode has none, and callers must not write it.
int SetpointOf(int mode) {
    switch (mode) {
    case 3: return 0x0011;
    case 4: return 0x0012;
    case 1: return 0x1000;
    case 10: return 0x1004;
    default: return -1;
    }
}

void FloorHeat(const Down &d, const cJSON *a, long ep, const RuleAddress &at, int keys, bool *stop) {
    const cJSON *value1, *texts;
    if (std::strcmp(d.key, "mode_work") == 0) {
        if (!Lists(a, &value1, &texts)) return;
        for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
            const char *t = TextAt(texts, i);
            if (t == nullptr || std::strcmp(t, d.value) != 0) continue;
            // Stored before the write, which reads it back, and kept for a later lone "on".
            floorheat_mode = static_cast<int>(NumberAt(value1, i));
            d.write(ep, static_cast<int>(at.cluster), static_cast<int>(at.attr), kEnum8, floorheat_mode.load());
        }
    } else if (std::strcmp(d.key, "on_off") == 0) {
        if (std::strcmp(d.value, "off") == 0) {
            // Mode 0 switches the unit off. floorheat_mode is left alone so that the next "on" can
            // return to the earlier mode.
            d.write(ep, 0x0201, 0x001C, kEnum8, 0);
        } else if (keys > 1) {
            // An "on" that comes with other keys writes nothing, and stop makes the caller return
            // at once, skipping the remaining rules for this key.
            Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]不执行后面操作\n", kLogTag);
            *stop = true;
        } else if (floorheat_mode == 4 || floorheat_mode == 10) {
            // Only heat (4) and economic (10) are restored; with another remembered mode nothing
            // is sent.
            d.write(ep, 0x0201, 0x001C, kEnum8, floorheat_mode.load());
        }
    } else if (std::strcmp(d.key, "set_temp") == 0) {
        char mode[32] = {};
        // A mode queued for the same sid decides which setpoint the temperature is for. When none
        // is queued, mode stays empty and the mode remembered from before applies.
        QuvixDevice_ZCLCmdQueueGetDownSidStatusArray(d.sid, "mode_work", mode);
        if (std::strcmp(mode, "cool") == 0) g_ThermostatKeyMode = 3;
        else if (std::strcmp(mode, "heat") == 0) g_ThermostatKeyMode = 4;
        else if (std::strcmp(mode, "auto") == 0) g_ThermostatKeyMode = 1;
        else if (std::strcmp(mode, "economic") == 0) g_ThermostatKeyMode = 10;
        const int remembered = g_ThermostatKeyMode.load();
        // Mode 7 sends no setpoint at all. Another mode without a setpoint falls back on the
        // device's cached mode: remembered 0 with cached 4 and "22.5" writes 2250 to 0x0012.
        int attr = remembered == 7 ? -1 : SetpointOf(remembered);
        if (attr < 0 && remembered != 7) attr = SetpointOf(d.cachedMode(ep));
        if (attr >= 0) d.write(ep, 0x0201, attr, kInt16, d.hundredths());
    }
}

void AirFresh(const Down &d, const cJSON *a, long ep, const RuleAddress &at) {
    if (std::strcmp(d.key, "on_off") != 0 && std::strcmp(d.key, "fan") != 0) return;
    const cJSON *value1, *texts;
    if (!Lists(a, &value1, &texts)) return;
    for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
        const char *t = TextAt(texts, i);
        if (t == nullptr || std::strcmp(t, d.value) != 0) continue;
        // The first matching text ends the search, so a text listed twice is written once per
        // rule.
        d.write(ep, static_cast<int>(at.cluster), static_cast<int>(at.attr), kEnum8, static_cast<int>(NumberAt(value1, i)));
        return;
    }
}

// The keys of the sid's queued requests, marked in the five air-conditioner flags; false for a malformed item.
bool MarkQueuedKeys(const char *sid) {
    // Cleared first so that the flags describe this sid alone; they are globals and would
    // otherwise keep an earlier call's keys.
    g_HvacACOnOffFlag = g_HvacACModeFlag = g_HvacACFanFlag = g_HvacACSetTempFlag = g_HvacACSwingFlag = 0;
    for (const std::string &text : QuvixDevice_ZCLCmdQueueStatusTexts(sid)) {
        // A text that does not parse gives null, which the loop treats as an empty list.
        JsonPtr items(cJSON_Parse(text.c_str()));
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, items.get()) {
            const char *key = mapping_Text(item, "key");
            if (key == nullptr) return false;
            if (std::strcmp(key, "on_off") == 0) g_HvacACOnOffFlag = 1;
            else if (std::strcmp(key, "mode") == 0) g_HvacACModeFlag = 1;
            else if (std::strcmp(key, "fan") == 0) g_HvacACFanFlag = 1;
            else if (std::strcmp(key, "set_temp") == 0) g_HvacACSetTempFlag = 1;
            else if (std::strcmp(key, "swing") == 0) g_HvacACSwingFlag = 1;
        }
    }
    return true;
}

// false ends the key with -1.
bool AirConditioner(const Down &d, const cJSON *a, long ep, const RuleAddress &at) {
    if (std::strcmp(d.key, "mode") == 0 || std::strcmp(d.key, "fan") == 0) {
        const cJSON *value1, *texts;
        if (!Lists(a, &value1, &texts)) return true;
        for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
            const char *t = TextAt(texts, i);
            if (t == nullptr || std::strcmp(t, d.value) != 0) continue;
            // Each write is followed by its own registration, so a text listed twice sends and
            // registers twice.
            d.write(ep, static_cast<int>(at.cluster), static_cast<int>(at.attr), kEnum8, static_cast<int>(NumberAt(value1, i)));
            d.registerKey();
        }
        return true;
    }
    if (std::strcmp(d.key, "on_off") == 0) {
        int fileMode = 0;
        const bool opened = thing_ReadThermostatModeFile(&fileMode);
        if (std::strcmp(d.value, "off") == 0) {
            // Off takes two writes, system mode 0 on the thermostat cluster and fan mode 0 on the
            // fan cluster, each registered on its own.
            d.write(ep, 0x0201, 0x001C, kEnum8, 0);
            d.registerKey();
            d.write(ep, 0x0202, 0x0000, kEnum8, 0);
            d.registerKey();
            return true;
        }
        if (std::strcmp(d.value, "on") != 0) return true;
        Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]空调开！\n", kLogTag);
        if (!MarkQueuedKeys(d.sid)) return false;
        // When a mode is queued too, that key's own write starts the unit, so "on" adds nothing.
        // Writing the cached mode here could contradict the mode just requested.
        if (g_HvacACOnOffFlag != 1 || g_HvacACModeFlag == 1) return true;
        const int m = d.cachedMode(ep);
        if (m >= 1 && m <= 9) {
            // The device has no separate "on": writing its cached mode again starts it. A cached 3
            // writes 3 and is then remembered.
            d.write(ep, 0x0201, 0x001C, kEnum8, m);
            d.registerKey();
            g_ThermostatKeyMode = m;
        } else if (m == 0 && g_ThermostatKeyMode == 0) {
            if (opened) g_ThermostatKeyMode = fileMode;
        } else if (opened && fileMode >= 1 && fileMode <= 9) {
            // An empty or odd file names no mode: writing it would switch the unit off.
            g_ThermostatKeyMode = fileMode;
            d.write(ep, 0x0201, 0x001C, kEnum8, fileMode);
            d.registerKey();
        }
        return true;
    }
    if (std::strcmp(d.key, "set_temp") == 0) {
        Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]set_temp----------\n", kLogTag);
        const int mode = d.cachedMode(ep);
        // Goes by the cached mode alone, not the remembered one. Cached 3 with "26" writes 2600 to
        // 0x0011; in other modes than 1, 3 and 4 no setpoint is sent.
        if (mode == 3 || mode == 4 || mode == 1) d.write(ep, 0x0201, SetpointOf(mode), kInt16, d.hundredths());
    }
    return true;
}
}  // namespace

// The caller owns the returned array. Null means no attribute table for the model or a malformed
// rule; an empty array means no rule matched. The first attribute that gives an entry ends the
// search.
cJSON *ConfigTable_MappingZbInfoAndSidInfoAttributeStatus(const char *sid, unsigned short oid_type,
                                                          Zigbee_InfoList *ZbInfo, int ep, int clusterId, int attrId,
                                                          int attrValue, const char *AttributeDataChar) {
    const cJSON *attributes = AttributesOf(ZbInfo, oid_type);
    if (attributes == nullptr) return nullptr;
    JsonPtr result(cJSON_CreateArray());
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, attributes) {
        if (!cJSON_IsArray(cJSON_GetObjectItem(a, "up"))) continue;
        switch (MapAttribute(attributes, a, *ZbInfo, ep, clusterId, attrId, attrValue, AttributeDataChar, result.get())) {
        case Outcome::Malformed: return nullptr;
        case Outcome::Entry:
            // Runs while result is still owned here; ownership passes to the caller only
            // afterwards.
            QuvixDevice_DoorPropertyUp(sid, result.get());
            return result.release();
        case Outcome::Nothing: break;
        }
    }
    // Empty at this point, since MapAttribute appends items only on paths that end in Entry or
    // Malformed.
    return result.release();
}

// Null gives -1 and leaves symbol untouched; an empty text gives 0 with a zero symbol. The sign is
// not checked here but by Scaled.
int ConfigTable_TurnCoefficientStrToInt(const char *str, char *symbol) {
    if (str == nullptr) return -1;
    if (symbol) *symbol = str[0];
    return str[0] ? static_cast<int>(Decimal(str + 1)) : 0;
}

// Sends one read per addressed "up" rule and returns the number of attributes, not of reads. An
// address used by two attributes is read twice.
int ConfigTable_ThingPropertyReadToZbDev(const cJSON *sid_obj, const char *mac) {
    if (sid_obj == nullptr) return -1;
    const cJSON *attributes = cJSON_GetObjectItem(sid_obj, "attributes");
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, attributes) {
        const cJSON *rule = nullptr;
        cJSON_ArrayForEach(rule, cJSON_GetObjectItem(a, "up")) {
            RuleAddress at;
            if (!AddressOf(rule, &at)) continue;
            ConfigTable_ThingPropertyReadToZbDevZCLReadAttributeSingle(mac, static_cast<unsigned char>(at.ep),
                                                                      static_cast<unsigned short>(at.cluster),
                                                                      static_cast<unsigned short>(at.attr));
            // Spaces the reads out on the caller's thread: eight rules hold it for at least 80 ms.
            std::this_thread::sleep_for(kReadPause);
        }
    }
    return cJSON_GetArraySize(attributes);
}

int ConfigTable_ThingPropertyReadToZbDevZCLReadAttributeSingle(const char *mac, unsigned char epoint,
                                                               unsigned short clusterId, unsigned short attrId) {
    JsonPtr r = Request(mac, epoint, clusterId, 108);
    cJSON *data = cJSON_AddObjectToObject(r.get(), "Data");
    cJSON *attr = cJSON_CreateObject();
    cJSON_AddNumberToObject(attr, "AttriButeId", attrId);
    // The array helper returns an array already owned by "Data", so freeing the root request frees
    // the attribute too.
    cJSON_AddItemToArray(cJSON_AddArrayToObject(data, "AttriBute"), attr);
    Run(r.get(), true);
    return 0;
}

// Returns -1 for a null argument, an unsupported cluster or a malformed queued item, and 0 when
// the key has no "down" rules or an on/off rule lacks its lists. Otherwise it returns the
// attribute count, even if no attribute had the key, so a positive result does not prove that
// something was sent.
int ConfigTable_ThingPropertyDownFunctionSidToZCLCmd(const char *sid, unsigned short modelOfThingsHex,
                                                     const cJSON *m_objects_item, const char *value_str,
                                                     const char *m_key, const char *mac, const cJSON *zbinfo_object,
                                                     const cJSON *status_array) {
    if (m_objects_item == nullptr || m_key == nullptr || value_str == nullptr) return -1;
    const cJSON *attributes = cJSON_GetObjectItem(m_objects_item, "attributes");
    const Down d{sid, m_key, value_str, mac, modelOfThingsHex, zbinfo_object, status_array};
    const int keys = cJSON_GetArraySize(status_array);
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, attributes) {
        // Comes before the key test, so skipped attributes cost the pause as well.
        std::this_thread::sleep_for(kRulePause);
        if (!mapping_TextIs(a, "key", m_key)) continue;
        const cJSON *rules = cJSON_GetObjectItem(a, "down");
        if (rules == nullptr) return 0;
        const cJSON *rule = nullptr;
        cJSON_ArrayForEach(rule, rules) {
            RuleAddress at;
            if (!AddressOf(rule, &at)) continue;
            const cJSON *value1, *texts;
            const auto ep = static_cast<unsigned char>(at.ep);
            if (at.cluster == 0x0006) {
                if (!Lists(a, &value1, &texts)) return 0;
                for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
                    const char *t = TextAt(texts, i);
                    if (t == nullptr || std::strcmp(t, value_str) != 0) continue;
                    // The matched position gives the command: value1 [0, 1] with value ["off",
                    // "on"] turns "on" into command 1.
                    QuvixDevice_ZCLOnOffCmdByMacEp(sid, m_key, value_str, mac, ep, static_cast<int>(NumberAt(value1, i)));
                    d.registerKey();
                }
                std::this_thread::sleep_for(kRulePause);
            } else if (at.cluster == 0x0102) {
                if (std::strcmp(m_key, "on_off") == 0) {
                    if (!Lists(a, &value1, &texts)) return 0;
                    for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
                        const char *t = TextAt(texts, i);
                        if (t == nullptr || std::strcmp(t, value_str) != 0) continue;
                        const long command = NumberAt(value1, i);
                        ConfigTable_ZCLWindowCoveringUpDownStopCmdByMacEp(mac, ep, static_cast<int>(command));
                        // These commands do not mark a queue entry; the new state is sent up
                        // straight away. Command 0 (up) reports "on" and 1 (down) reports "off",
                        // while a stop reports nothing because the end position is unknown.
                        if (command == 0 || command == 1)
                            QuvixDevice_ThingPropertyUpManual(sid, "on_off", command == 0 ? "on" : "off", mac, ep);
                    }
                    std::this_thread::sleep_for(kRulePause);
                } else if (std::strcmp(m_key, "percent") == 0) {
                    ConfigTable_ZCLWindowCoveringPercentCmdByMacEp(mac, ep, static_cast<int>(Decimal(value_str)));
                }
            } else if (at.cluster == 0x0201 || at.cluster == 0x0202) {
                Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]空调新风地暖控制\n", kLogTag);
                bool stop = false;
                // The model picks the handler, and another model sends nothing for these clusters.
                // Only the floor heating can set stop, and only the air conditioner can fail the
                // key.
                if (modelOfThingsHex == 0x0801) FloorHeat(d, a, at.ep, at, keys, &stop);
                else if (modelOfThingsHex == 0x1301) AirFresh(d, a, at.ep, at);
                else if (modelOfThingsHex == 0x0701 && !AirConditioner(d, a, at.ep, at)) return -1;
                if (stop) return cJSON_GetArraySize(attributes);
            } else {
                Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]不支持的簇Id\n", kLogTag);
                // Ends the key at once; commands from rules earlier in the list have already gone
                // out.
                return -1;
            }
        }
    }
    return cJSON_GetArraySize(attributes);
}

int ConfigTable_ZCLWriteCmdInt(const char *Mac, unsigned char Ep, int ClusterId, int AttributeId, int AttributeDataType,
                               int AttributeData, const char *sid, const char *key, const char *value) {
    JsonPtr r = Request(Mac, Ep, ClusterId, 120);
    cJSON *data = cJSON_AddObjectToObject(r.get(), "Data");
    cJSON_AddNumberToObject(data, "Undivided", 0);
    cJSON_AddNumberToObject(data, "AttributeId", AttributeId);
    cJSON_AddNumberToObject(data, "AttributeDataType", AttributeDataType);
    cJSON_AddNumberToObject(data, "AttributeData", AttributeData);
    cJSON_AddStringToObject(data, "sid", sid ? sid : "");
    cJSON_AddStringToObject(data, "key", key ? key : "");
    cJSON_AddStringToObject(data, "value", value ? value : "");
    // Must come before Run: dispatching sends the request, and the sender needs the marked entry
    // to record its frame id. The mark takes the queue lock, so callers must not hold it.
    QuvixDevice_ZCLCmdQueueMarkWrite(sid, key, value, Mac, Ep, static_cast<uint16_t>(ClusterId),
                                     static_cast<uint16_t>(AttributeId));
    Run(r.get(), false);
    return 0;
}

int ConfigTable_ZCLWindowCoveringUpDownStopCmdByMacEp(const char *Mac, unsigned char Ep, int value) {
    // Cluster 258 is 0x0102, window covering, and value is the ZCL command itself. The temporary
    // request lives until Run returns.
    Run(Request(Mac, Ep, 258, value).get(), false);
    return 0;
}

int ConfigTable_ZCLWindowCoveringPercentCmdByMacEp(const char *Mac, unsigned char Ep, int value) {
    // Command 5 is the window covering's go-to-lift-percentage; the percentage is passed on as
    // given, without a range check.
    JsonPtr r = Request(Mac, Ep, 258, 5);
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(r.get(), "Data"), "value", value);
    Run(r.get(), false);
    return 0;
}

// Answers from the cache without asking the device. The local node is held until the value has
// been read.
int ConfigTable_ZbInfoListGetAttributeValue(const char *mac_str, int ep, int cluster, int attr) {
    if (mac_str == nullptr) return -1;
    ZigbeeNode node = GetZigbeeDevByMacCharEpoint(mac_str, static_cast<uint8_t>(ep));
    return QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(cluster, attr, node.get());
}

namespace {
// The "command_array" of the first table of the control type, or null.
cJSON *CommandArray(const char *controlType) {
    // Both callers hold operate_sid_list_mutex, which the walk over the shared list needs. They
    // can loop over a null result directly, as it counts as an empty list.
    if (controlType == nullptr) return nullptr;
    cJSON *table = nullptr;
    cJSON_ArrayForEach(table, g_DeviceConfigList) {
        cJSON *items = cJSON_GetObjectItem(table, "command_array");
        if (mapping_TextIs(table, "controlType", controlType) && cJSON_IsArray(items)) return items;
    }
    return nullptr;
}

// Matches JSON numbers only: a text such as "6" is no match here, unlike in NumberAt.
bool NumberIs(const cJSON *o, const char *key, int value) {
    const cJSON *n = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(n) && n->valueint == value;
}
}  // namespace

// The returned array points into the shared table and the lock here ends on return. A caller
// should hold the same lock for as long as it uses the array, which works because the mutex is
// recursive.
cJSON *ConfigTable_GetClientCommandArrayByClusterCommandControlType(unsigned short ClusterId, unsigned short AttrId,
                                                                    unsigned char Command, const char *controlType) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *item = nullptr;
    cJSON_ArrayForEach(item, CommandArray(controlType)) {
        cJSON *control = cJSON_GetObjectItem(item, "control");
        if (!NumberIs(item, "cluster", ClusterId) || !NumberIs(item, "command", Command) || !cJSON_IsArray(control))
            continue;
        // An AttrId of 0x00FF stands for any attribute, so the first item with the right cluster,
        // command and control array is taken.
        if (AttrId != 0x00FF && !NumberIs(item, "attrid", AttrId)) continue;
        return control;
    }
    return nullptr;
}

// Returns 0 for a match and -1 for none, so it must not be used as a truth value. One item with
// the cluster is enough, whatever its command.
int ConfigTable_MatchControlTypeBycontrolTypeAndCluster(const char *controlType, unsigned short ClusterId) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, CommandArray(controlType)) {
        if (NumberIs(item, "cluster", ClusterId)) return 0;
    }
    return -1;
}
