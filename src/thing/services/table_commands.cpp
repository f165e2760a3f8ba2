/*
 * Turns a property key and value into local JSON device requests by walking the "down" rules of
 * the matching attribute in a table entry. The rule's cluster picks the branch, and for 0x0201 and
 * 0x0202 the product kind picks one of three helpers. Attribute reads follow the "up" rules in the
 * same way, and both directions end in Request, which builds the JSON, and Run, which executes it.
 * The modes in floorheat_mode and g_ThermostatKeyMode outlive a call, so the result for "on_off"
 * or "set_temp" can depend on keys handled earlier.
 */
#include "thing/services/table_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "thing/model/mapping_table.h"
#include "thing/model/table_rules.h"
#include "thing/services/device_requests.h"
#include "thing/services/property_down.h"
#include "thing/services/property_down_kinds.h"
#include "thing/services/property_up.h"
#include "thing/services/zcl_builders.h"
#include "thing/services/zcl_cmd_queue.h"
#include "zcl/attr_cache.h"

// Starts at 4, one of the two values a lone "on" may write in FloorHeat, so switching on works
// before any "mode_work" has been handled.
std::atomic<int> floorheat_mode{4};

namespace {
constexpr char kLogTag[] = "Quvix_ConfigTable";
constexpr auto kReadPause = std::chrono::milliseconds(10);
constexpr auto kRulePause = std::chrono::microseconds(100);
// ZCL data type ids: modes are written as 8-bit enumerations, setpoints as signed 16-bit integers.
constexpr int kEnum8 = 0x30;
constexpr int kInt16 = 0x29;

long Decimal(const char *text) { return std::strtol(text, nullptr, 10); }

// The caller keeps ownership of request, which is printed after it has run. The gate is Always
// because the decision to print has already been made here: reads echo every time, the other
// requests only while debug_onoff is 1.
void Run(cJSON *request, bool echoAlways) {
    thing_RunDeviceRequest(request, true);
    if (echoAlways || debug_onoff.load() == 1) bus_Debug(bus_PrintJson(request, true), DebugGate::Always, 0);
}

// Builds the head shared by all requests here; callers add "Data" where the command needs it. The
// tree is freed with the returned pointer, so that must live until Run is done.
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
    // Borrowed pointers: the struct sits on the stack of one down call and must not outlive that
    // call's arguments.
    const char *sid, *key, *value, *mac;
    unsigned short kind;
    const cJSON *zb, *status;
    void write(long ep, int cluster, int attr, int type, int data) const {
        ConfigTable_ZCLWriteCmdInt(mac, static_cast<unsigned char>(ep), cluster, attr, type, data, sid, key, value);
    }
    void registerKey() const {
        QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdCheckZCLCmdQueueDfaultRsp(sid, key, value, kind, status, zb, 0);
    }
    int cachedMode(long ep) const { return ConfigTable_ZbInfoListGetAttributeValue(mac, static_cast<int>(ep), 0x0201, 0x001C); }
    // Thermostat setpoints count hundredths of a degree: "23.5" gives 2350. Text without a leading
    // number gives 0.
    int hundredths() const { return static_cast<int>(std::strtod(value, nullptr) * 100); }
};

// Picks the setpoint attribute of cluster 0x0201 that belongs to a mode, for example 0x0011 for
// cooling (3) and 0x0012 for heating (4). Modes without one, off (0) included, give -1, which must
// not reach a write.
int SetpointOf(int mode) {
    switch (mode) {
    case 3: return 0x0011;
    case 4: return 0x0012;
    case 1: return 0x1000;
    case 10: return 0x1004;
    default: return -1;
    }
}

void FloorHeat(const Down &d, const cJSON *a, long ep, const tablerules_Address &at, int keys, bool *stop) {
    const cJSON *value1, *texts;
    if (std::strcmp(d.key, "mode_work") == 0) {
        if (!tablerules_Lists(a, &value1, &texts)) return;
        // The two lists run in parallel: the position of the text equal to the value selects the
        // number. With texts "heat", "economic" and numbers 4, 10, the value "economic" stores and
        // writes 10.
        for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
            const char *t = tablerules_TextAt(texts, i);
            if (t == nullptr || std::strcmp(t, d.value) != 0) continue;
            floorheat_mode = static_cast<int>(tablerules_NumberAt(value1, i));
            d.write(ep, static_cast<int>(at.cluster), static_cast<int>(at.attr), kEnum8, floorheat_mode.load());
        }
    } else if (std::strcmp(d.key, "on_off") == 0) {
        // floorheat_mode is left alone here, so a later "on" can bring back the mode used before
        // switching off.
        if (std::strcmp(d.value, "off") == 0) {
            d.write(ep, 0x0201, 0x001C, kEnum8, 0);
        } else if (keys > 1) {
            // When on_off comes together with other keys, for example mode_work (keys is 2),
            // switching on writes nothing itself, and stop ends the walk over all remaining rules
            // and attributes.
            Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]不执行后面操作\n", kLogTag);
            *stop = true;
        } else if (floorheat_mode == 4 || floorheat_mode == 10) {
            d.write(ep, 0x0201, 0x001C, kEnum8, floorheat_mode.load());
        }
    } else if (std::strcmp(d.key, "set_temp") == 0) {
        // Zeroed, so if the queue look-up fills in nothing, no name matches and
        // g_ThermostatKeyMode keeps its earlier value.
        char mode[32] = {};
        QuvixDevice_ZCLCmdQueueGetDownSidStatusArray(d.sid, "mode_work", mode);
        if (std::strcmp(mode, "cool") == 0) g_ThermostatKeyMode = 3;
        else if (std::strcmp(mode, "heat") == 0) g_ThermostatKeyMode = 4;
        else if (std::strcmp(mode, "auto") == 0) g_ThermostatKeyMode = 1;
        else if (std::strcmp(mode, "economic") == 0) g_ThermostatKeyMode = 10;
        // Loaded once so that both tests below see the same mode. Mode 7 writes no setpoint at
        // all; other modes without a setpoint fall back on the cached one. Remembered 0, cached 4
        // and "21.5" write 2150 to 0x0012.
        const int remembered = g_ThermostatKeyMode.load();
        int attr = remembered == 7 ? -1 : SetpointOf(remembered);
        if (attr < 0 && remembered != 7) attr = SetpointOf(d.cachedMode(ep));
        if (attr >= 0) d.write(ep, 0x0201, attr, kInt16, d.hundredths());
    }
}

// Both keys use the rule's own address and lists. The first equal text is written and ends the
// search; a value missing from the list writes nothing.
void AirFresh(const Down &d, const cJSON *a, long ep, const tablerules_Address &at) {
    if (std::strcmp(d.key, "on_off") != 0 && std::strcmp(d.key, "fan") != 0) return;
    const cJSON *value1, *texts;
    if (!tablerules_Lists(a, &value1, &texts)) return;
    for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
        const char *t = tablerules_TextAt(texts, i);
        if (t == nullptr || std::strcmp(t, d.value) != 0) continue;
        d.write(ep, static_cast<int>(at.cluster), static_cast<int>(at.attr), kEnum8, static_cast<int>(tablerules_NumberAt(value1, i)));
        return;
    }
}

// The keys of the sid's queued requests, marked in the five air-conditioner flags; false for a malformed item.
bool MarkQueuedKeys(const char *sid) {
    // Cleared first, so the flags describe this sid's queue at this moment and nothing from an
    // earlier key. A queued text that does not parse is passed over, because cJSON_ArrayForEach
    // accepts null; an item without a "key" text ends the scan.
    g_HvacACOnOffFlag = g_HvacACModeFlag = g_HvacACFanFlag = g_HvacACSetTempFlag = g_HvacACSwingFlag = 0;
    for (const std::string &text : QuvixDevice_ZCLCmdQueueStatusTexts(sid)) {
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
bool AirConditioner(const Down &d, const cJSON *a, long ep, const tablerules_Address &at) {
    if (std::strcmp(d.key, "mode") == 0 || std::strcmp(d.key, "fan") == 0) {
        const cJSON *value1, *texts;
        if (!tablerules_Lists(a, &value1, &texts)) return true;
        for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
            const char *t = tablerules_TextAt(texts, i);
            if (t == nullptr || std::strcmp(t, d.value) != 0) continue;
            d.write(ep, static_cast<int>(at.cluster), static_cast<int>(at.attr), kEnum8, static_cast<int>(tablerules_NumberAt(value1, i)));
            d.registerKey();
        }
        return true;
    }
    if (std::strcmp(d.key, "on_off") == 0) {
        int fileMode = 0;
        const bool opened = thing_ReadThermostatModeFile(&fileMode);
        if (std::strcmp(d.value, "off") == 0) {
            // Off goes to the system mode and to the fan mode (cluster 0x0202, attribute 0x0000),
            // whichever of the two clusters the rule names. Each write is followed by its own
            // registration.
            d.write(ep, 0x0201, 0x001C, kEnum8, 0);
            d.registerKey();
            d.write(ep, 0x0202, 0x0000, kEnum8, 0);
            d.registerKey();
            return true;
        }
        if (std::strcmp(d.value, "on") != 0) return true;
        Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]空调开！\n", kLogTag);
        // The flags must be fresh before the test below. With on_off and fan queued the work goes
        // on; with a mode queued as well nothing is written here, since the "mode" key writes its
        // own value.
        if (!MarkQueuedKeys(d.sid)) return false;
        if (g_HvacACOnOffFlag != 1 || g_HvacACModeFlag == 1) return true;
        // The cached mode has priority: 1 to 9 is written again and remembered. Otherwise the mode
        // file may supply the value.
        const int m = d.cachedMode(ep);
        if (m >= 1 && m <= 9) {
            d.write(ep, 0x0201, 0x001C, kEnum8, m);
            d.registerKey();
            g_ThermostatKeyMode = m;
        } else if (m == 0 && g_ThermostatKeyMode == 0) {
            // Remembered but not written: with cached mode 0, nothing remembered and 4 in the
            // file, this "on" only stores 4. A later "on" under the same conditions takes the next
            // branch and writes it.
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
        // Unlike floor heating, the cached mode alone decides. Cached 3 and "26" write 2600 to
        // 0x0011; in off (0) or a mode other than 1, 3 and 4 nothing is written.
        const int mode = d.cachedMode(ep);
        if (mode == 3 || mode == 4 || mode == 1) d.write(ep, 0x0201, SetpointOf(mode), kInt16, d.hundredths());
    }
    return true;
}
}  // namespace

// The result counts attributes, not reads: three attributes with five usable "up" rules send five
// reads and return 3. Rules without a usable address are skipped, and an entry without
// "attributes" returns 0.
int ConfigTable_ThingPropertyReadToZbDev(const cJSON *sid_obj, const char *mac) {
    if (sid_obj == nullptr) return -1;
    const cJSON *attributes = cJSON_GetObjectItem(sid_obj, "attributes");
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, attributes) {
        const cJSON *rule = nullptr;
        cJSON_ArrayForEach(rule, cJSON_GetObjectItem(a, "up")) {
            tablerules_Address at;
            if (!tablerules_AddressOf(rule, &at)) continue;
            ConfigTable_ThingPropertyReadToZbDevZCLReadAttributeSingle(mac, static_cast<unsigned char>(at.ep),
                                                                      static_cast<unsigned short>(at.cluster),
                                                                      static_cast<unsigned short>(at.attr));
            // This time passes while the caller holds its mutex: 20 rules keep it for at least
            // about 200 ms.
            runtime_Pause(kReadPause);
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
    cJSON_AddItemToArray(cJSON_AddArrayToObject(data, "AttriBute"), attr);
    Run(r.get(), true);
    return 0;
}

// Handles one key per call but applies every attribute carrying that key. A key that matches none
// still returns the attribute count, so the result does not tell whether a command went out.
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
        runtime_WaitFor(kRulePause);
        if (!mapping_TextIs(a, "key", m_key)) continue;
        const cJSON *rules = cJSON_GetObjectItem(a, "down");
        if (rules == nullptr) return 0;
        const cJSON *rule = nullptr;
        cJSON_ArrayForEach(rule, rules) {
            tablerules_Address at;
            if (!tablerules_AddressOf(rule, &at)) continue;
            const cJSON *value1, *texts;
            const auto ep = static_cast<unsigned char>(at.ep);
            if (at.cluster == 0x0006) {
                if (!tablerules_Lists(a, &value1, &texts)) return 0;
                for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
                    const char *t = tablerules_TextAt(texts, i);
                    if (t == nullptr || std::strcmp(t, value_str) != 0) continue;
                    QuvixDevice_ZCLOnOffCmdByMacEp(sid, m_key, value_str, mac, ep, static_cast<int>(tablerules_NumberAt(value1, i)));
                    d.registerKey();
                }
                runtime_WaitFor(kRulePause);
            } else if (at.cluster == 0x0102) {
                if (std::strcmp(m_key, "on_off") == 0) {
                    if (!tablerules_Lists(a, &value1, &texts)) return 0;
                    for (int i = 0; i < cJSON_GetArraySize(texts); ++i) {
                        const char *t = tablerules_TextAt(texts, i);
                        if (t == nullptr || std::strcmp(t, value_str) != 0) continue;
                        const long command = tablerules_NumberAt(value1, i);
                        ConfigTable_ZCLWindowCoveringUpDownStopCmdByMacEp(mac, ep, static_cast<int>(command));
                        // Reported without waiting for the covering to move: up (0) as "on", down
                        // (1) as "off". Stop (2) leaves it at an unknown position, so nothing is
                        // reported.
                        if (command == 0 || command == 1)
                            QuvixDevice_ThingPropertyUpManual(sid, "on_off", command == 0 ? "on" : "off", mac, ep);
                    }
                    runtime_WaitFor(kRulePause);
                } else if (std::strcmp(m_key, "percent") == 0) {
                    ConfigTable_ZCLWindowCoveringPercentCmdByMacEp(mac, ep, static_cast<int>(Decimal(value_str)));
                }
            } else if (at.cluster == 0x0201 || at.cluster == 0x0202) {
                Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]空调新风地暖控制\n", kLogTag);
                bool stop = false;
                // Other product kinds on these clusters send nothing, and this is not an error:
                // the walk goes on to the next rule.
                if (modelOfThingsHex == 0x0801) FloorHeat(d, a, at.ep, at, keys, &stop);
                else if (modelOfThingsHex == 0x1301) AirFresh(d, a, at.ep, at);
                else if (modelOfThingsHex == 0x0701 && !AirConditioner(d, a, at.ep, at)) return -1;
                if (stop) return cJSON_GetArraySize(attributes);
            } else {
                Myprintf("[(%s)ConfigTable_ThingPropertyDownFunctionSidToZCLCmd]不支持的簇Id\n", kLogTag);
                // Ends the key at once; commands from rules before this one have already been run.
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
    // Must come before Run, so that the marks are in place by the time the request goes out and an
    // answer can arrive.
    QuvixDevice_ZCLCmdQueueMarkWrite(sid, key, value, Mac, Ep, static_cast<uint16_t>(ClusterId),
                                     static_cast<uint16_t>(AttributeId));
    Run(r.get(), false);
    return 0;
}

int ConfigTable_ZCLWindowCoveringUpDownStopCmdByMacEp(const char *Mac, unsigned char Ep, int value) {
    // The temporary pointer lives until the end of the full expression, so the request stays valid
    // throughout Run. The value is itself the command id of cluster 258 (0x0102).
    Run(Request(Mac, Ep, 258, value).get(), false);
    return 0;
}

int ConfigTable_ZCLWindowCoveringPercentCmdByMacEp(const char *Mac, unsigned char Ep, int value) {
    // Command 5 is Go to Lift Percentage; the percentage travels in "Data", unlike the up, down
    // and stop commands, which carry none.
    JsonPtr r = Request(Mac, Ep, 258, 5);
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(r.get(), "Data"), "value", value);
    Run(r.get(), false);
    return 0;
}
