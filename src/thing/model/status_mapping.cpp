/*
 * Turns a device's reported attribute, or its cached attributes, into an array of "key"/"value"
 * items for the thing model. thing_StatusItems wraps the call's arguments in an Input and picks a
 * helper by oid_type; the helper appends its items through Items.
 * QuvixDevice_MappingZbInfoAndSidInfoAttributeStatus then merges the array into the node's
 * "status", checks it against the queued commands and announces it unless a command holds it back.
 * Between calls, the two socket states below are kept here; the command queue is shared with other
 * code and is touched under its own lock.
 */
#include "thing/model/status_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_types.h"
#include "thing/model/thing_ids.h"
#include "thing/model/model_events.h"
#include "thing/model/value_colour.h"
#include "zcl/zcl_control_queue.h"
#include "zcl/zcl_onoff.h"

// Endpoint 1's last reported 0 or 1, waiting to be combined into "on_off_master"; -1 means nothing
// is waiting. Socket sets it and puts it back to -1 once that item is out.
int g_SmartPlugOnOffStatus = -1;
// The same for endpoint 2, the USB half.
int g_UsbOnOffStatus = -1;

namespace {
constexpr const char *kSocketWithUsb = "KTL43BE-F-QX.65";
constexpr const char *kSocketSingle = "KTL49B-F-QX.65";

// Writes at most six characters and the terminator, so the target needs seven bytes. "medium" and
// "normal" just fit; a longer word would be cut without notice.
void Put(char *out, const char *text) { std::snprintf(out, 7, "%s", text); }

// Appends to an array it does not own, so the items outlive this object. Keys are not checked for
// duplicates: adding a key twice gives two items, and valueOf finds the first.
class Items {
public:
    explicit Items(cJSON *array) : mArray(array) {}
    void add(const char *key, const std::string &value) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "key", key);
        cJSON_AddStringToObject(o, "value", value.c_str());
        cJSON_AddItemToArray(mArray, o);
    }
    // An item without a "value" is passed over by valueOf and ConfirmQueued, while
    // QuvixDevice_FunctionSidAttrStatusUpgrade stops at it with -1.
    void keyOnly(const char *key) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "key", key);
        cJSON_AddItemToArray(mArray, o);
    }
    // The value of the first item of the key, or "".
    std::string valueOf(const char *key) const {
        const cJSON *o = nullptr;
        cJSON_ArrayForEach(o, mArray) {
            const cJSON *k = cJSON_GetObjectItem(o, "key"), *v = cJSON_GetObjectItem(o, "value");
            if (cJSON_IsString(k) && cJSON_IsString(v) && std::strcmp(k->valuestring, key) == 0) return v->valuestring;
        }
        return "";
    }

private:
    cJSON *mArray;
};

// What one call is about.
struct Input {
    unsigned short kind;
    const Zigbee_InfoList *z;
    int cluster, attr, value;
    const char *hex;
    // Three times -1 means that no single attribute was reported: the caller wants whatever the
    // cache can give. Helpers that work from reports alone add nothing then.
    bool full() const { return cluster == -1 && attr == -1 && value == -1; }
    bool is(int c, int a) const { return cluster == c && attr == a; }
    int cache(int c, int a) const { return QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(c, a, z); }
    // Without a device entry this is -1 and model() is empty, so Socket matches neither endpoint
    // and adds nothing.
    int endpoint() const { return z && z->ZigbeeDev ? z->ZigbeeDev->endpoint : -1; }
    const char *model() const { return z && z->ZigbeeDev ? z->ZigbeeDev->ModelIdentifier : ""; }
    // With no endpoint the word is 0, which Sensor turns into the resting state ("close",
    // "normal", "false") and a "middle" battery.
    uint16_t ias() const { return z ? z->IASStatus : 0; }
};

std::string Fmt(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}
std::string Int(long v) { return std::to_string(v); }

std::string OnOff(int v) { return QuvixDevice_OnOffIntToStr(v); }

// v * 100 / 255 rounded, kept to 16 bits unsigned.
uint16_t Percent(int v) { return static_cast<uint16_t>(std::lround(static_cast<long>(v) * 100 / 255.0)); }

// Kelvin of a mired value in steps of 100; no value for 0 mireds or none cached.
std::string Kelvin(int mireds) {
    if (mireds <= 0) return "NULL";
    // For 153 mireds, 6535.9 becomes 6536 and then 6500. For 10 mireds, 100000 is cut to 65535 and
    // then rounds to 65500.
    long k = std::clamp(std::lround(1000000.0 / mireds), 0L, 65535L);
    return Int(std::clamp(std::lround(k / 100.0) * 100, 0L, 65535L));
}

// Each part is cut to eight bits before the conversion, so -1 enters it as 255. The longest
// result, "255,255,255", fits the buffer.
std::string Triple(int hue, int saturation, int value) {
    unsigned char r, g, b;
    QuvixDevice_HSV2RGB(static_cast<unsigned char>(hue), static_cast<unsigned char>(saturation),
                        static_cast<unsigned char>(value), &r, &g, &b);
    char text[16];
    std::snprintf(text, sizeof text, "%d,%d,%d", r, g, b);
    return text;
}

// The cast to 16 bits signed brings back negative readings that arrive as unsigned numbers: 65036
// becomes -500, which "%.1lf" prints as "-5.0".
std::string Hundredths(int v, const char *format) { return Fmt(format, static_cast<int16_t>(v) / 100.0); }

// The first four bytes of the raw data (hex text, least significant byte first) as an unsigned count.
uint32_t RawCount(const char *hex) {
    uint32_t v = 0;
    // Stops at the first byte that is not there in full, so null text gives 0 and short text gives
    // the bytes it has. "10270000" and "1027" both give 0x2710, which is 10000.
    for (int i = 0; i < 4 && hex && std::strlen(hex) >= static_cast<size_t>(2 * i + 2); ++i) {
        char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
        v |= static_cast<uint32_t>(std::strtoul(byte, nullptr, 16)) << (8 * i);
    }
    return v;
}

// The whole output for kind 0x1401, which has no case in thing_StatusItems. The three tests
// exclude each other, so a report gives at most one item.
void DoorPrelude(const Input &in, Items &out) {
    if (in.full()) return;
    if (in.is(0x0101, 0x0000)) out.add("door_status", in.value == 1 ? "close" : in.value == 2 ? "open" : "NULL");
    if (in.is(0x0001, 0x0021)) out.add("battery_percentage", Int(in.value));
    if (in.is(0x0009, 0x0001) && in.value == 16) out.add("battery_state", "low");
}

// Reports only. The model with a USB half has two switches on two endpoints, and "on_off_master"
// goes out once both have reported since the last one; the other items map one attribute each.
void Socket(const Input &in, Items &out) {
    if (in.full()) return;
    const bool both = std::strcmp(in.model(), kSocketWithUsb) == 0;
    // The item takes the value of the report that completes the pair. Clearing both states makes
    // the next one wait for both endpoints again: endpoint 1 reporting 1 gives "on_off" alone,
    // then endpoint 2 reporting 0 gives "on_off_usb" "off" and "on_off_master" "off".
    auto master = [&] {
        out.add("on_off_master", OnOff(in.value));
        g_SmartPlugOnOffStatus = -1;
        g_UsbOnOffStatus = -1;
    };
    if (in.endpoint() == 1) {
        if (in.is(0x0006, 0x0000)) {
            out.add("on_off", OnOff(in.value));
            // Other values are still sent as an item but do not count as half of the pair.
            if (in.value == 0 || in.value == 1) g_SmartPlugOnOffStatus = in.value;
            if (both && g_SmartPlugOnOffStatus != -1 && g_UsbOnOffStatus != -1) {
                master();
            } else if (std::strcmp(in.model(), kSocketSingle) == 0 && g_SmartPlugOnOffStatus != -1) {
                // This model has no second switch to wait for, so the same report gives "on_off"
                // and "on_off_master" together.
                out.add("on_off_master", OnOff(in.value));
                g_SmartPlugOnOffStatus = -1;
            }
        } else if (in.is(0x0B04, 0x0505)) {
            out.add("voltage", Int(in.value));
        } else if (in.is(0x0B04, 0x0508)) {
            out.add("current", Fmt("%.2lf", in.value / 1000.0));
        } else if (in.is(0x0B04, 0x050B)) {
            out.add("active_power", Int(in.value));
        } else if (in.is(0x0702, 0x0000)) {
            // Read from the raw bytes instead of in.value, which keeps all 32 bits unsigned. A
            // count of 10000 gives "100.00".
            out.add("total_electricity", Fmt("%.2lf", RawCount(in.hex) / 100.0));
        }
    } else if (in.endpoint() == 2 && in.is(0x0006, 0x0000)) {
        out.add("on_off_usb", OnOff(in.value));
        if (in.value == 0 || in.value == 1) g_UsbOnOffStatus = in.value;
        if (both && g_SmartPlugOnOffStatus != -1 && g_UsbOnOffStatus != -1) master();
    }
}

std::string BrightnessWithOvaro(uint16_t percent, const Items &out) {
    // A small level can round to 0 percent while the light is on: level 1 is 0.39 percent. With
    // this gateway flag set such a light is shown at 100. The test reads the "on_off" item already
    // in the array, so that item has to be added first.
    if (percent == 0 && GwType_GWOVARO.load() == 1 && out.valueOf("on_off") == "on") percent = 100;
    return Int(percent);
}

// Works from the cache alone. "on_off" must stay ahead of "brightness", because
// BrightnessWithOvaro looks it up in the items added so far.
void LightFull(const Input &in, Items &out) {
    out.add("on_off", OnOff(in.cache(0x0006, 0x0000)));
    out.add("brightness", BrightnessWithOvaro(Percent(in.cache(0x0008, 0x0000)), out));
    if (in.kind == 0x0203) out.add("cct", Kelvin(in.cache(0x0300, 0x0007)));
    else out.add("rgb", Triple(in.cache(0x0300, 0x0000), in.cache(0x0300, 0x0001), in.cache(0x0008, 0x0000)));
    out.add("ColorCapabilities", Int(static_cast<uint16_t>(in.cache(0x0300, 0x400A))));
}

// A level report: the percent, or "0" alone above 100; an off item after level 0. True when more may follow.
bool LevelReport(const Input &in, Items &out) {
    // Level 255 gives 100, but 257 gives 101, and -2 wraps round to 65535; both of these end in
    // the "0" branch.
    const uint16_t percent = Percent(in.value);
    if (percent > 100) {
        out.add("brightness", "0");
        return false;
    }
    out.add("brightness", Int(percent));
    // Tests the raw level, not the percent: level 1 also shows as "0" but does not say the light
    // is off.
    if (in.value == 0) out.add("on_off", "off");
    return true;
}

void RgbReport(const Input &in, Items &out) {
    if (in.is(0x0006, 0x0000)) {
        out.add("on_off", OnOff(in.value));
    } else if (in.is(0x0008, 0x0000)) {
        // The level is the value part of the colour, so a new level changes "rgb" too. All three
        // parts come from the cache, so the new level shows only if it was cached before this
        // call.
        if (LevelReport(in, out))
            out.add("rgb", Triple(in.cache(0x0300, 0x0000), in.cache(0x0300, 0x0001), in.cache(0x0008, 0x0000)));
    } else if (in.is(0x0300, 0x400A)) {
        out.add("ColorCapabilities", Int(in.value));
    } else if (in.is(0x0300, 0x4004)) {
        out.add("colorful_time", Int(in.value));
    } else if (in.is(0x0300, 0x4002)) {
        out.add("colorful", OnOff(in.value));
    } else if (in.is(0x0300, 0x8002)) {
        // Sent on the report of 0x8002, with all three parts read from the cache; 0x8001 or 0x4005
        // reported alone gives no item. The division brings the wider hue down to the eight-bit
        // range: 25000 gives 100.
        out.add("colorful_begin", Triple(in.cache(0x0300, 0x4005) / 250, in.cache(0x0300, 0x8001), in.cache(0x0300, 0x8002)));
    } else if (in.is(0x0300, 0x8004)) {
        out.add("colorful_end", Triple(in.cache(0x0300, 0x4006) / 250, in.cache(0x0300, 0x8003), in.cache(0x0300, 0x8004)));
    }
}

void Lights(const Input &in, Items &out) {
    switch (in.kind) {
    case 0x0201:
        if (!in.full() && in.is(0x0006, 0x0000)) out.add("on_off", OnOff(in.value));
        return;
    case 0x0202:
        if (in.full()) return;
        if (in.is(0x0006, 0x0000)) out.add("on_off", OnOff(in.value));
        else if (in.is(0x0008, 0x0000)) LevelReport(in, out);
        return;
    // This kind does not look at what was reported: every call sends the full set from the cache.
    // 0x0201 and 0x0202 do the opposite and answer reports alone, and 0x0204 does either.
    case 0x0203: LightFull(in, out); return;
    default:
        if (in.full()) LightFull(in, out);
        else RgbReport(in, out);
        return;
    }
}

// Reads the endpoint's IASStatus and the cache, not the reported value, so any report, or a full
// call, gives the same two items. Bit 0 is the sensor's state and bit 9 the low battery: 0x0201 on
// kind 0x0501 gives "open" and "low".
void Sensor(const Input &in, Items &out) {
    const int ias = in.ias() & 0x0001;
    switch (in.kind) {
    case 0x0501: case 0x0507: out.add("contact_status", ias ? "open" : "close"); break;
    case 0x0502: case 0x0504: case 0x0505: case 0x0506: out.add("alarm_status", ias ? "alarm" : "normal"); break;
    case 0x0503: out.add("people_status", ias ? "true" : "false"); break;
    case 0x0508: out.add("temperature", Hundredths(in.cache(0x0402, 0x0000), "%.1lf")); break;
    case 0x0509: out.add("humidity", Fmt("%.2lf", in.cache(0x0405, 0x0000) / 100.0)); break;
    case 0x0510:
        // Undoes the logarithmic scale of the illuminance cluster: 20001 gives 10 to the power 2,
        // so "100". The cast drops the fraction, so 0 gives 0.9998 and then "0".
        out.add("illuminance", Int(static_cast<long>(std::pow(10.0, (in.cache(0x0400, 0x0000) - 1) / 10000.0))));
        break;
    case 0x0511: out.add("pm25", Int(in.cache(0x042A, 0x0000))); break;
    case 0x0512: out.add("tvoc", Fmt("%.2lf", in.cache(0x042B, 0x0001) / 100.0 * 250)); break;
    case 0x0513: out.add("hcho", Fmt("%.2lf", in.cache(0x042B, 0x0000) / 100.0)); break;
    case 0x0514: out.add("co2", Int(in.cache(0x040D, 0x0000))); break;
    // The kinds are hexadecimal, so 0x050A to 0x050F lie inside the range that the caller tests.
    // They leave here without even a battery item.
    default: return;
    }
    out.add("battery_state", in.ias() & 0x0200 ? "low" : "middle");
}

void Curtains(const Input &in, Items &out) {
    // This kind answers single reports of cluster 0x0102. The other two ignore the report and send
    // position and type from the cache, with a fixed "stop".
    if (in.kind == 0x0301) {
        if (in.full() || in.cluster != 0x0102) return;
        if (in.attr == 0x8002)
            out.add("on_off", in.value == 0 ? "stop" : in.value == 1 ? "on" : in.value == 2 ? "off" : "NULL");
        else if (in.attr == 0x0000)
            out.add("WindowCoveringType", Int(in.value));
        return;
    }
    out.add("percent", Int(static_cast<int16_t>(in.cache(0x0102, 0x0008))));
    out.add("on_off", "stop");
    out.add("WindowCoveringType", Int(in.cache(0x0102, 0x0000)));
}

// The value text of the function-list table for a cached value.
std::string Mapped(const Input &in, const char *key, int cluster, int attr) {
    // The preset matters: the table function leaves the buffer alone for pairs it does not know,
    // and "NULL" then goes out.
    char text[16] = "NULL";
    QuvixDevice_FunctionSidInfoGetAttrValueByCidAttrIdAttrData(in.kind, key, text, cluster, attr, in.cache(cluster, attr));
    return text;
}

// Sends all its items on every call, whatever was reported. Where the cache gives -1, the position
// and the remaining times go out as 0.
void Rack(const Input &in, Items &out) {
    auto orZero = [](int v) { return v == -1 ? 0 : v; };
    out.add("on_off", OnOff(in.cache(0x0006, 0x0000)));
    out.add("hot_dry", Mapped(in, "hot_dry", 0x0201, 0x001C));
    out.add("wind_dry", Mapped(in, "wind_dry", 0x0202, 0x0000));
    out.add("disinfect", Mapped(in, "disinfect", 0x0006, 0x0001));
    out.add("position_percent", Int(orZero(in.cache(0x0102, 0x0009))));
    out.add("hot_dry_time_surplus", Int(orZero(in.cache(0x0006, 0x8002))));
    out.add("wind_dry_time_surplus", Int(orZero(in.cache(0x0006, 0x8001))));
    out.add("disinfect_time_surplus", Int(orZero(in.cache(0x0006, 0x8003))));
    const unsigned char *mac = in.z && in.z->ZigbeeDev ? in.z->ZigbeeDev->MacAddr : nullptr;
    for (auto [key, type] : {std::pair{"hot_dry_time", 1}, {"wind_dry_time", 0}, {"disinfect_time", 2}}) {
        // Set anew for each key, so 180 goes out when the look-up leaves it untouched, and one
        // key's time cannot carry over to the next.
        unsigned short minutes = 180;
        QuvixDevice_XelbGetLocalSetTime(static_cast<unsigned char>(type), &minutes, mac,
                                        static_cast<unsigned char>(in.endpoint()));
        out.add(key, Int(minutes));
    }
}

const char *ModeText(int n) {
    switch (n) {
    case 3: return "cool";
    case 4: return "heat";
    case 7: return "fan";
    case 1: return "auto";
    case 8: return "dry";
    // Null lets each caller choose its own fallback. 0 ends here too, since off is not a mode.
    default: return nullptr;
    }
}

// Serves two kinds that share the thermostat branches but name the mode key differently; the fan
// and swing branches are for 0x0701. A full call adds nothing, as each item here needs a report.
void Climate(const Input &in, Items &out) {
    if (in.full()) return;
    const char *modeKey = in.kind == 0x0701 ? "mode" : "mode_work";
    if (in.kind == 0x0701) {
        char line[96];
        std::snprintf(line, sizeof line, "clusterId=%d,attrId=%d,attrValue=%d", in.cluster, in.attr, in.value);
        debuglog_TmpZbGwDebugZbGwDebugLog(line, "", 0);
    }
    auto onOff = [&](int n) { out.add("on_off", n == 0 ? "off" : n > 0 ? "on" : "NULL"); };
    if (in.is(0x0201, 0x001C)) {
        const int n = in.value;
        onOff(n);
        // Off sends no mode item, so the mode already in the node's "status" stays. A running mode
        // without a text, such as 5, goes out as "auto".
        if (n > 0) out.add(modeKey, ModeText(n) ? ModeText(n) : "auto");
    } else if (in.is(0x0201, 0x0011) || in.is(0x0201, 0x0012) || in.is(0x0201, 0x1000)) {
        if (in.kind == 0x0801) {
            char line[96];
            std::snprintf(line, sizeof line, "clusterId=%d,attrId=%d,attrValue=%d", in.cluster, in.attr, in.value);
            debuglog_TmpZbGwDebugZbGwDebugLog(line, "", 0);
            if (g_IfControlCmdLogToFile.load() == 1) debuglog_EtcQzkdatZbCoordinatorDebugLog(line, 0);
        }
        // A set-point report does not carry the mode, so it is taken from the cache. If that has
        // no text, the attribute decides: with mode 5 cached, 0x0011 gives "cool" and 0x0012 gives
        // "heat".
        const int n = in.cache(0x0201, 0x001C);
        onOff(n);
        const char *byAttr = in.attr == 0x0011 ? "cool" : in.attr == 0x0012 ? "heat" : "auto";
        out.add(modeKey, ModeText(n) ? ModeText(n) : n == 0 ? "off" : byAttr);
        // A set point of 0 is replaced by 2600, shown as "26.0".
        out.add("set_temp", Hundredths(in.value == 0 ? 2600 : in.value, "%.1lf"));
    } else if (in.is(0x0201, 0x0000)) {
        out.add("room_temp", Hundredths(in.value, "%.1lf"));
    } else if (in.kind == 0x0701 && in.is(0x0202, 0x0000)) {
        const int v = in.value;
        out.add("fan", v == 3 ? "high" : v == 2 ? "medium" : v == 1 ? "low" : v == 0 ? "off" : "auto");
    } else if (in.kind == 0x0701 && in.is(0x0202, 0x1000)) {
        if (in.value == 0) out.add("swing", "left_right");
        else if (in.value == 4) out.add("swing", "up_down");
        else out.keyOnly("swing");
    } else if (in.kind == 0x0701 && in.is(0x0202, 0x1001)) {
        out.add("swing", in.value == 0 ? "stop" : "NULL");
    }
}

void AirFresh(const Input &in, Items &out) {
    // The cached value is used whatever was reported. Speeds give two items, since a fan with a
    // speed is also on: 2 gives "fan" "medium" and then "on_off" "on".
    const int f = in.cache(0x0202, 0x0000);
    switch (f) {
    case 0: out.add("on_off", "off"); break;
    case 4: out.add("on_off", "on"); break;
    case 1: out.add("fan", "low"); break;
    case 2: out.add("fan", "medium"); break;
    case 3: out.add("fan", "high"); break;
    case 5: out.add("fan", "auto"); break;
    default: out.add("fan", "NULL"); break;
    }
    if (f != 0) out.add("on_off", "on");
}

void Series(const Input &in, Items &out) {
    // 0x8105 is just the trigger; the state itself is read from the cached 0x8102.
    if (!in.is(0x0008, 0x8105)) return;
    const int start = in.cache(0x0008, 0x8102);
    out.add("on_off", start == 0 ? "off" : start == 1 ? "on" : "NULL");
}

// Marks the keys of queued thing-model commands of the sid answered; true when the items may go up now.
bool ConfirmQueued(const char *sid, const cJSON *array) {
    if (sid == nullptr) return true;
    bool matched = false, inUse = false;
    // The last lock in the table's order, so nothing that takes one of the earlier locks may be
    // called while it is held. It is released on return, before the caller announces.
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        const cJSON *key = cJSON_GetObjectItem(item, "key"), *value = cJSON_GetObjectItem(item, "value");
        if (!cJSON_IsString(key) || !cJSON_IsString(value)) continue;
        for (ZCLControlSt &e : ZCLControl) {
            // Considers entries in use that came from a thing-model command for this very sid.
            if (e.IsUsed != 1 || e.ZCLFrameIdTxByVEZAdid != 1 || std::strcmp(e.ZCLFrameIdTxByVEZAdidSid, sid) != 0) continue;
            for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) {
                if (k.IsUsed != 1 || std::strcmp(k.Sid, sid) != 0 || std::strcmp(k.Key, key->valuestring) != 0) continue;
                k.ZCLReportMappingKeyValueIfSuccess = 1;
                matched = true;
            }
            // Set even when no key matched: while a command of this sid is queued, a report about
            // another key is held back too.
            inUse = true;
            // A curtain reports its travel as it goes: those reports go up even while its command runs.
            if (e.oid_type_spk == 0x0301 || e.oid_type_spk == 0x0303 || e.oid_type_spk == 0x0304) matched = inUse = false;
        }
    }
    // An empty array, or one whose items lack values, leaves both flags false and so goes up.
    return !matched && !inUse;
}
}  // namespace

// The caller owns the returned array and must delete it. A kind without a case gives an empty
// array, not null.
cJSON *thing_StatusItems(unsigned short oid_type, const Zigbee_InfoList *ZbInfo, int clusterId, int attrId,
                         int attrValue, const char *AttributeDataChar) {
    cJSON *array = cJSON_CreateArray();
    Items out(array);
    const Input in{oid_type, ZbInfo, clusterId, attrId, attrValue, AttributeDataChar};
    if (oid_type == 0x1401) DoorPrelude(in, out);
    switch (oid_type) {
    case 0x0101: case 0x0102: Socket(in, out); break;
    case 0x0201: case 0x0202: case 0x0203: case 0x0204: Lights(in, out); break;
    case 0x0303: case 0x0304: case 0x0301: Curtains(in, out); break;
    case 0x01E0: out.add("on_off", OnOff(in.cache(0x0006, 0x0000))); break;
    case 0x1003: Rack(in, out); break;
    case 0x0701: case 0x0801: Climate(in, out); break;
    case 0x1301: AirFresh(in, out); break;
    case 0xF002: Series(in, out); break;
    default:
        // Both ends are hexadecimal, and Sensor itself sorts out the numbers between them that it
        // does not serve.
        if (oid_type >= 0x0501 && oid_type <= 0x0514) Sensor(in, out);
        break;
    }
    return array;
}

cJSON *QuvixDevice_MappingZbInfoAndSidInfoAttributeStatus(const char *sid, cJSON *sid_info, unsigned short oid_type,
                                                          Zigbee_InfoList *ZbInfo, int clusterId, int attrId,
                                                          int attrValue, const char *AttributeDataChar) {
    cJSON *array = thing_StatusItems(oid_type, ZbInfo, clusterId, attrId, attrValue, AttributeDataChar);
    // Merged before the queue check, so the node has the new values even when a queued command
    // keeps them from being announced. A null sid_info skips the merge alone.
    if (sid_info) QuvixDevice_FunctionSidAttrStatusUpgrade(sid_info, array);
    if (ConfirmQueued(sid, array)) {
        ThingModelEvent up{ThingModelEvent::Kind::StatusItems};
        up.sid = sid;
        up.endpoint = ZbInfo;
        // Listeners borrow the array while announce runs. It then goes back to the caller, so a
        // listener that needs the items later has to copy them.
        up.items = array;
        thing_ModelEvents().announce(up);
    }
    return array;
}

// Works in two passes: the first overwrites the values of known keys, the second appends the keys
// that are new. With "on_off" "off" stored, the items "on_off" "on" and "cct" "4000" change the
// first and add the second. An item without two texts ends it with -1, and the changes made so far
// stay.
int QuvixDevice_FunctionSidAttrStatusUpgrade(cJSON *sid_info, const cJSON *new_status_array) {
    cJSON *status = cJSON_GetObjectItem(sid_info, "status");
    if (!cJSON_IsArray(status)) return -1;
    auto texts = [](const cJSON *item, const char **key, const char **value) {
        const cJSON *k = cJSON_GetObjectItem(item, "key"), *v = cJSON_GetObjectItem(item, "value");
        if (!cJSON_IsString(k) || !cJSON_IsString(v)) return false;
        *key = k->valuestring;
        *value = v->valuestring;
        return true;
    };
    // Counted before anything is appended, so the second pass compares with the keys that were
    // there at the start.
    const int cached = cJSON_GetArraySize(status);
    const char *nk, *nv, *ok, *ov;
    for (int i = 0; i < cached; ++i) {
        cJSON *old = cJSON_GetArrayItem(status, i);
        if (!texts(old, &ok, &ov)) return -1;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, new_status_array) {
            if (!texts(item, &nk, &nv)) return -1;
            if (std::strcmp(nk, ok) == 0) {
                cJSON_ReplaceItemInObject(old, "value", cJSON_CreateString(nv));
                // The replacement frees the old value, which ov still points to, so both texts are
                // read again.
                texts(old, &ok, &ov);
            }
        }
    }
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, new_status_array) {
        if (!texts(item, &nk, &nv)) return -1;
        bool known = false;
        for (int i = 0; i < cached && !known; ++i) {
            if (!texts(cJSON_GetArrayItem(status, i), &ok, &ov)) return -1;
            known = std::strcmp(nk, ok) == 0;
        }
        if (known) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "key", nk);
        cJSON_AddStringToObject(o, "value", nv);
        cJSON_AddItemToArray(status, o);
    }
    return 0;
}

// Gives the text for one attribute value. In the clusters listed, an unknown attribute, kind or
// value may leave the buffer untouched, so the caller must fill it first, as Mapped does. The
// buffer needs seven bytes because of Put.
void QuvixDevice_FunctionSidInfoGetAttrValueByCidAttrIdAttrData(unsigned short oid_type_spk, const char *sid_attr,
                                                                char *sid_attr_value, int cluster_id, int attr_id,
                                                                int attr_data) {
    if (sid_attr_value == nullptr) return;
    const char *key = sid_attr ? sid_attr : "";
    const bool bit0 = attr_data & 0x0001;
    switch (cluster_id) {
    case 0x0102:
        // Not the numbering that Curtains uses for 0x8002: here 0 is "on" and 2 is "stop", there 0
        // is "stop" and 2 is "off".
        if (attr_id == 0x0000) Put(sid_attr_value, attr_data == 0 ? "on" : attr_data == 1 ? "off" : attr_data == 2 ? "stop" : "NULL");
        return;
    case 0x0006:
        if (attr_id == 0x0000) Put(sid_attr_value, attr_data == 0 ? "off" : attr_data == 1 ? "on" : "NULL");
        else if (attr_id == 0x0001 && oid_type_spk == 0x1003) Put(sid_attr_value, attr_data == 1 ? "true" : "false");
        return;
    // Returns without writing, unlike an unlisted cluster, which gets "NULL".
    case 0x0008: return;
    case 0x0202:
        if (attr_id != 0x0000) return;
        if (oid_type_spk == 0x1003) {
            Put(sid_attr_value, attr_data == 4 ? "true" : "false");
        } else if (oid_type_spk == 0x0701) {
            const char *t = attr_data == 1 ? "low" : attr_data == 2 ? "medium" : attr_data == 3 ? "high" : attr_data == 5 ? "auto" : nullptr;
            // 0 and 4 have no speed text here, so the caller's preset remains.
            if (t) Put(sid_attr_value, t);
        }
        return;
    case 0x0201:
        if (attr_id != 0x001C) return;
        if (oid_type_spk == 0x1003) {
            Put(sid_attr_value, attr_data == 8 ? "true" : "false");
        } else if (oid_type_spk == 0x0701 && std::strcmp(key, "on_off") == 0) {
            // A negative number, such as -1, is not taken for "on"; the buffer stays as it was.
            if (attr_data >= 0) Put(sid_attr_value, attr_data == 0 ? "off" : "on");
        } else if (oid_type_spk == 0x0701 && std::strcmp(key, "mode") == 0) {
            const char *t = attr_data == 1 ? "auto" : attr_data == 3 ? "cool" : attr_data == 4 ? "heat"
                          : attr_data == 7 ? "fan" : attr_data == 8 ? "dry" : nullptr;
            if (t) Put(sid_attr_value, t);
        }
        return;
    case 0x0500:
        // Just the lowest bit counts, so 0x0021 with 0x0505 gives "alarm" and 0x0020 gives
        // "normal".
        if (attr_id == 0x0504 || attr_id == 0x0505 || attr_id == 0x0506) Put(sid_attr_value, bit0 ? "alarm" : "normal");
        else if (attr_id == 0x0507) Put(sid_attr_value, bit0 ? "open" : "close");
        else if (attr_id == 0x0501) Put(sid_attr_value, bit0 ? "on" : "off");
        else Put(sid_attr_value, bit0 ? "true" : "false");
        return;
    default: Put(sid_attr_value, "NULL"); return;
    }
}
