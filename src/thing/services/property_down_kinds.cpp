/*
 * Translates one queued request of a sid into device commands, key by key. The entry point gathers
 * the device and the values of the sid's queued requests in a Down, then passes each key to the
 * config table's rule if the model and kind have one, else to the built-in rule for the kind. A
 * rule answers kDone for a key it handled or does not know, and kStop to end the request with -1.
 * Keys that belong together look at their companions, so one key may send nothing and leave the
 * work to another. Thermostat rules share the last mode through g_ThermostatKeyMode.
 */
#include "thing/services/property_down_kinds.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <cjson/cJSON.h>

#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/endpoint_lookup.h"
#include "thing/model/config_table.h"
#include "thing/services/property_down.h"
#include "thing/services/property_read.h"
#include "thing/services/property_up.h"
#include "thing/services/table_commands.h"
#include "thing/model/thing_ids.h"
#include "thing/model/value_colour.h"
#include "thing/services/zcl_builders.h"
#include "thing/services/zcl_cmd_queue.h"
#include "thing/model/thing_state.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_foundation.h"
#include "zcl/doorlock_protocol.h"

// MarkAcKeys sets these five to 1 or 0 when a kind 0x0701 unit is switched on, one for each key
// the request carries. A g_HvacACSetTempFlag of 1 makes the thermostat read return without
// sending, as a new set point is on its way.
std::atomic<int> g_HvacACOnOffFlag{0};
std::atomic<int> g_HvacACModeFlag{0};
std::atomic<int> g_HvacACFanFlag{0};
std::atomic<int> g_HvacACSetTempFlag{0};
std::atomic<int> g_HvacACSwingFlag{0};

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr const char *kThermostatModeFile = "/home/qdu/qzkDat/thermostat_mode";
constexpr int kEnum8 = 0x30, kUint8 = 0x20, kUint16 = 0x21, kInt16 = 0x29, kBitmap16 = 0x19, kBoolean = 0x10;
constexpr uint8_t kLockEndpoint = 200;
// While set, Pause and Down::wait return at once; the commands themselves are still sent.
std::atomic<bool> sSkipPauses{false};

// The sid text the RGB reads name: the last translated sid.
char g_RGBSidStr[48] = {};

bool Is(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

void Pause(int ms) {
    if (!sSkipPauses.load()) runtime_Pause(std::chrono::milliseconds(ms));
}

int Round(double v) { return static_cast<int>(std::lround(v)); }
// Dividing by 100.0 keeps the fraction for Round: 50 percent gives 127.5 and so 128, where
// whole-number division would give 127.
int LevelOf(int percent) { return Round(percent * 255 / 100.0); }

// The keys and values of every queued request of the sid (and of this one): a key sees its companions.
class Companions {
public:
    Companions(const char *sid, const cJSON *status) {
        for (const std::string &text : QuvixDevice_ZCLCmdQueueStatusTexts(sid)) {
            // A text that does not parse gives null, and Add then loops over nothing.
            JsonPtr items(cJSON_Parse(text.c_str()));
            Add(items.get());
        }
        // Added last because a later value overwrites an earlier one: a queued brightness of 30
        // and a brightness of 80 in this request give 80.
        Add(status);
    }
    bool has(const char *key) const { return values_.count(key) != 0; }
    // The pointer leads into the map and is good as long as this object lives; null means that no
    // request carries the key.
    const char *get(const char *key) const {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : it->second.c_str();
    }
    // Gives 0 for a missing key and for a text that is no number, so callers that must tell these
    // from a real 0 ask has() first.
    int number(const char *key) const { return has(key) ? std::atoi(get(key)) : 0; }

private:
    void Add(const cJSON *items) {
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, items) {
            const char *k = bus_String(item, "key"), *v = bus_String(item, "value");
            // An entry lacking its key or value text is left out here, without affecting the
            // others.
            if (k && v) values_[k] = v;
        }
    }
    std::map<std::string, std::string> values_;
};

// One translation: the sid, its node and device, and the small steps every rule uses.
struct Down {
    // The sid, status and zb pointers are borrowed from the caller and must outlive the
    // translation.
    char *sid;
    uint16_t kind;
    const cJSON *status, *zb;
    int resend;
    std::string mac;
    int ep;
    // Empty when the lookup found no device for this MAC and endpoint; model() then gives an empty
    // text, and rules that need the device record test for it.
    ZigbeeNode node;
    Companions with;
    // Dimming progress of this translation.
    bool onDone = false, brightnessDone = false, fadeDone = false;

    void wait(const char *key, const char *value) const {
        if (sSkipPauses.load()) return;
        // Nothing of the mapping is held here: the worker lets its lock go while the device answers.
        ZCLQueueMappingPause pause;
        // The result is always 1, so a missing answer never turns a sent command into a failure.
        QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdCheckZCLCmdQueueDfaultRsp(sid, key, value, kind, status, zb,
                                                                                  resend);
    }
    int cached(int cluster, int attr) const {
        return QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(cluster, attr, node.get());
    }
    int fade() const { return with.number("fade_time"); }
    // The pattern of onoff, level and write: a negative result from the command skips the wait and
    // returns false, which the rules turn into kStop.
    bool onoff(const char *key, const char *value, int v) const {
        if (QuvixDevice_ZCLOnOffCmd(sid, key, value, zb, v) < 0) return false;
        wait(key, value);
        return true;
    }
    bool level(const char *key, const char *value, int lvl, int tt) const {
        if (QuvixDevice_ZCLLevelCmd(sid, key, value, zb, lvl, tt) < 0) return false;
        wait(key, value);
        return true;
    }
    // With waitAfter false the caller sets the pace itself, as the colour loop and the series
    // switch do for their runs of writes.
    bool write(const char *key, const char *value, int cluster, int attr, int type, int data, bool waitAfter = true) const {
        if (QuvixDevice_ZCLWriteCmdInt(sid, key, value, zb, cluster, attr, type, data) < 0) return false;
        if (waitAfter) wait(key, value);
        return true;
    }
    void manualUp(const char *key, const char *value) const {
        QuvixDevice_ThingPropertyUpManual(sid, key, value, mac.c_str(), ep);
    }
    const char *model() const { return node && node->ZigbeeDev ? node->ZigbeeDev->ModelIdentifier : ""; }
};

// kDone also covers a key the rule does not know, so a foreign key is passed over and the rest of
// the request still runs.
enum Result { kDone = 0, kStop = -1 };

Result OnOffKind(const Down &d, const char *key, const char *value) {
    if (!Is(key, "on_off")) return kDone;
    int v;
    if (QuvixDevice_OnOffStrToInt(value, &v) < 0) return kStop;
    return d.onoff(key, value, v) ? kDone : kStop;
}

Result PanelSocket(const Down &d, const char *key, const char *value) {
    int v;
    // The lambda reads v by reference when it runs, so the text must be converted before the first
    // call to it.
    auto to = [&](uint8_t ep) {
        QuvixDevice_ZCLOnOffCmdByMacEp(d.sid, key, value, d.mac.c_str(), ep, v);
        d.wait(key, value);
    };
    if (!Is(key, "on_off") && !Is(key, "on_off_usb") && !Is(key, "on_off_master")) return kDone;
    if (QuvixDevice_OnOffStrToInt(value, &v) < 0) return kStop;
    // The master key is spread by model: one model gets endpoints 1 and 2, the other only endpoint
    // 1. A further model gets no command for it, and the key still counts as done.
    if (Is(key, "on_off")) to(1);
    else if (Is(key, "on_off_usb")) to(2);
    else if (Is(d.model(), "KTL43BE-F-QX.65")) to(1), to(2);
    else if (Is(d.model(), "KTL49B-F-QX.65")) to(1);
    return kDone;
}

// The combined level-then-switch of a dimming light.
Result DimmingPair(const Down &d, int tt) {
    // Callers come here only with both keys among the companions, so neither text is null.
    const char *b = d.with.get("brightness"), *on = d.with.get("on_off");
    int v;
    // Converted before the level goes out, so an unreadable on_off text sends neither command.
    if (QuvixDevice_OnOffStrToInt(on, &v) < 0) return kStop;
    if (!d.level("brightness", b, LevelOf(std::atoi(b)), tt)) return kStop;
    return d.onoff("on_off", on, v) ? kDone : kStop;
}

Result BrightnessStep(const Down &d, const char *value) {
    const int b = d.with.number("brightness");
    int current = d.cached(0x0008, 0x0000);
    // A cached level outside 0 to 255 cannot serve as the start of a step, so 150 stands in.
    if (current < 0 || current > 255) current = 150;
    const bool up = Is(value, "up"), down = Is(value, "down");
    int lvl;
    // Without a brightness companion, or with one of 0, the step is 13 on the cached level: 100 up
    // gives 113. With one, the step is 5 percent of it: 50 up becomes 55 percent, level 140.
    if (b == 0) lvl = up ? current + 13 : down ? current - 13 : current;
    else lvl = LevelOf(up ? b + 5 : down ? b - 5 : b);
    // Keeps the result within 0 to 254: a cached 250 stepped up gives 263, is cut to 254 and goes
    // out with the text "100".
    if (lvl < 1) lvl = 0;
    if (lvl > 253) lvl = 254;
    const std::string text = std::to_string(Round(lvl * 100 / 255.0));
    return d.level("brightness", text.c_str(), lvl, d.fade() * 10) ? kDone : kStop;
}

// Keys that arrive together are sent as one pair. Each key marks itself as done, and the one that
// completes the set sends the level and then the switch, while the earlier ones return without
// sending. For on_off, brightness and a fade_time of 3, in that order, the first two only mark and
// fade_time sends both with a transition of 30.
Result Dimming(Down &d, const char *key, const char *value) {
    const bool hasOn = d.with.has("on_off"), hasB = d.with.has("brightness"), hasF = d.with.has("fade_time");
    if (Is(key, "on_off")) {
        d.onDone = true;
        if (hasOn && hasB && hasF) return d.brightnessDone && d.fadeDone ? DimmingPair(d, d.fade() * 10) : kDone;
        if (hasOn && hasB) return d.brightnessDone ? DimmingPair(d, 0) : kDone;
        int v;
        if (QuvixDevice_OnOffStrToInt(value, &v) < 0) return kStop;
        // Only a lone on_off gets here, since a brightness companion has already returned. A
        // cached level of 0 is raised to 255 first, because the switch command carries no level; a
        // fade_time companion turns this step off.
        if (v == 1 && !hasF && d.cached(0x0008, 0x0000) == 0 && !d.level("on_off", "on", 255, d.fade())) return kStop;
        return d.onoff(key, value, v) ? kDone : kStop;
    }
    if (Is(key, "brightness")) {
        d.brightnessDone = true;
        if (hasOn && hasB && hasF) return d.onDone && d.fadeDone ? DimmingPair(d, d.fade() * 10) : kDone;
        if (hasOn) return d.onDone ? DimmingPair(d, 0) : kDone;
        // Brightness with a fade time goes out once, from whichever of the two keys comes second.
        if (hasF) return d.fadeDone ? (d.level(key, value, LevelOf(std::atoi(value)), d.fade() * 10) ? kDone : kStop) : kDone;
        return d.level(key, value, LevelOf(std::atoi(value)), 0) ? kDone : kStop;
    }
    if (Is(key, "fade_time")) {
        d.fadeDone = true;
        const char *b = d.with.get("brightness");
        if (hasOn && hasB) return d.onDone && d.brightnessDone ? DimmingPair(d, d.fade() * 10) : kDone;
        if (hasB && d.brightnessDone) return d.level("brightness", b, LevelOf(std::atoi(b)), d.fade() * 10) ? kDone : kStop;
        // A fade time moves nothing alone. When it comes before its brightness, the mark is
        // enough: the brightness key then sends the level with this fade.
        return kDone;
    }
    if (Is(key, "brightness_step")) return BrightnessStep(d, value);
    return kDone;
}

Result Cct(const Down &d, const char *key, const char *value) {
    if (Is(key, "on_off")) {
        int v;
        if (QuvixDevice_OnOffStrToInt(value, &v) < 0) return kStop;
        if (!d.onoff(key, value, v)) return kStop;
        // Switching off ends here, as the level and colour temperature below are only restored for
        // a light that is on.
        if (v == 0) {
            Pause(80);
            return kDone;
        }
        const int lvl = d.cached(0x0008, 0x0000);
        if (lvl == 0 && !d.level("brightness", "100", 255, d.fade())) return kStop;
        Pause(20);
        if (lvl <= 0 && !d.level("brightness", "100", 255, d.fade())) return kStop;
        const int ct = d.cached(0x0300, 0x0007);
        // With no usable cached colour temperature the light gets 3500: 1000000 / 3500 is 285.7,
        // so 286 is sent.
        if (ct <= 0) {
            if (QuvixDevice_ZCLColorControlMoveToColorTemperatureCmd(d.sid, "cct", "3500", d.zb, Round(1000000 / 3500.0), 0) < 0)
                return kStop;
            d.wait("cct", "3500");
        }
        return kDone;
    }
    if (Is(key, "brightness")) {
        if (!d.level(key, value, LevelOf(std::atoi(value)), d.fade())) return kStop;
        Pause(20);
        return kDone;
    }
    if (Is(key, "cct")) {
        const int k = std::atoi(value);
        // The request is moved 100 away from the middle before conversion: 4500 becomes 4400 and
        // 227 mireds, 4600 becomes 4700 and 213. A value of 100 or less ends at or below zero, and
        // the next test drops it before it can reach the division.
        const int shifted = k <= 4500 ? k - 100 : k + 100;
        if (shifted <= 0) return kDone;  // no colour temperature: nothing to send
        const int mireds = Round(1000000.0 / shifted);
        // A very large value rounds to 0 mireds, for example 3000000, and is dropped like a
        // missing one.
        if (mireds <= 0) return kDone;
        if (QuvixDevice_ZCLColorControlMoveToColorTemperatureCmd(d.sid, key, value, d.zb, mireds, d.fade()) < 0) return kStop;
        d.wait(key, value);
        Pause(20);
    }
    return kDone;
}

// The zeros serve as defaults in the colour loop: without colorful_begin, the start hue passed on
// is 0.
struct Hsv {
    int h = 0, s = 0, v = 0;
};
// "r,g,b" of 0..255 each.
bool ParseRgb(const char *text, Hsv *out) {
    int r, g, b;
    char tail;
    // The extra %c catches trailing text: "1,2,3" fills three fields and passes, "1,2,3x" fills
    // four and "1,2" only two, so both are refused.
    if (text == nullptr || std::strlen(text) > 63 || std::sscanf(text, "%d,%d,%d%c", &r, &g, &b, &tail) != 3) return false;
    // Tested before the casts below, which would turn 256 into 0.
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return false;
    unsigned char h, s, v;
    QuvixDevice_RGB2HSV(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), &h, &s, &v);
    *out = {h, s, v};
    return true;
}

// Builds the same kind of request the host would send and calls the read handler directly. The
// handler's answer is of no use here and is freed at once.
void RgbRead() {
    JsonPtr read(thing_NewEnvelope());
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", g_RGBSidStr);
    cJSON_AddItemToArray(cJSON_AddArrayToObject(read.get(), "objects"), o);
    cJSON_Delete(QuvixDevice_ThingPropertyRead(read.get()));
}

Result ColourLoop(const Down &d, const char *key, const char *value) {
    const Companions &w = d.with;
    // Up to four colour keys may come together, but one does the work for all: colorful if
    // present, then colorful_begin, colorful_end and colorful_time. The others return kDone, so
    // the loop is set up once.
    const char *acting = w.has("colorful") ? "colorful" : w.has("colorful_begin") ? "colorful_begin"
                         : w.has("colorful_end") ? "colorful_end" : "colorful_time";
    if (!Is(key, acting)) return kDone;
    Hsv begin, end;
    const bool hasB = w.has("colorful_begin"), hasE = w.has("colorful_end"), hasT = w.has("colorful_time");
    // Both colours are parsed before the first write, so a bad one stops the key with nothing
    // sent.
    if ((hasB && !ParseRgb(w.get("colorful_begin"), &begin)) || (hasE && !ParseRgb(w.get("colorful_end"), &end))) return kStop;
    // The hue moves into the high byte of a 16-bit value: 85 becomes 21760, or 0x5500.
    const int T = w.number("colorful_time"), BH = begin.h * 256;
    // The && chain ends at the first failed write, and the later values are then not sent. E below
    // works the same way.
    auto B = [&] {
        return d.write(key, value, 0x0300, 0x8001, kUint8, begin.s, false) &&
               d.write(key, value, 0x0300, 0x8002, kUint8, begin.v, false);
    };
    auto E = [&] {
        return d.write(key, value, 0x0300, 0x4006, kUint16, end.h * 256, false) &&
               d.write(key, value, 0x0300, 0x8003, kUint8, end.s, false) &&
               d.write(key, value, 0x0300, 0x8004, kUint8, end.v, false);
    };
    // Flags that go with a time include 0x04 and those with a start hue include 0x08: 0x0A is a
    // hue alone, 0x0E a hue with a time. An argument that its flags do not cover is passed as 0.
    auto loop = [&](int flags, int action, int time, int hue) {
        return QuvixDevice_ZCLColorControlColorLoopSet(d.sid, key, value, d.zb, flags, action, 1, time, hue, 0, 0) == 0;
    };
    bool ok = true, read = true;
    if (Is(acting, "colorful")) {
        int A;
        if (QuvixDevice_OnOffStrToInt(value, &A) < 0) return kStop;
        // For colorful the read-back is done for the bare key and for the complete set, but not
        // for a partial set. The other acting keys keep read at true.
        read = !hasB && !hasE && !hasT;
        if (hasB && hasE && hasT) {
            // Colours come before the loop command, so a failed write leaves the loop unset; the
            // two pauses run either way.
            ok = B() && E();
            Pause(20);
            ok = ok && loop(0xFF, A, T, BH);
            Pause(20);
            read = true;
        } else if (hasB) {
            ok = B() && (!hasE || E()) && loop(hasT ? 0xFF : 0x0B, A, hasT ? T : 0, BH);
        } else if (hasE) {
            ok = E() && loop(hasT ? 0x07 : 0x03, A, hasT ? T : 0, 0);
        } else {
            ok = loop(hasT ? 0x07 : 0x03, A, hasT ? T : 0, 0);
        }
    } else if (Is(acting, "colorful_begin")) {
        // Here the loop settings go first, with action 0, and the colours follow.
        ok = loop(hasT ? 0x0E : 0x0A, 0, hasT ? T : 0, BH) && B() && (!hasE || E());
    } else if (Is(acting, "colorful_end")) {
        ok = (!hasT || loop(0x06, 0, T, 0)) && E();
    } else {
        ok = loop(0x06, 0, T, 0);
    }
    if (!ok) return kStop;
    if (read) RgbRead();
    return kDone;
}

Result Rgb(const Down &d, const char *key, const char *value) {
    const bool hasB = d.with.has("brightness"), hasOn = d.with.has("on_off"), hasRgb = d.with.has("rgb");
    // Switches, then sends full level to a light that was turned on with a cached level of 0.
    auto switchTo = [&](const char *k, const char *v) -> bool {
        int on;
        if (QuvixDevice_OnOffStrToInt(v, &on) < 0 || !d.onoff(k, v, on)) return false;
        if (on == 1 && d.cached(0x0008, 0x0000) == 0 && !d.level("brightness", "100", 255, d.fade())) return false;
        return true;
    };
    if (Is(key, "on_off")) {
        // The brightness key takes over the switch: its branch sends the level and then on_off, so
        // sending here would repeat the command.
        if (hasB) return kDone;
        if (!switchTo(key, value)) return kStop;
        Pause(20);
        // The read-back is left to the rgb key when there is one, so that it follows the last
        // change.
        if (!hasRgb) RgbRead();
        return kDone;
    }
    if (Is(key, "brightness")) {
        if (!d.level(key, value, LevelOf(std::atoi(value)), d.fade())) return kStop;
        // The switch follows the level, and its own text is taken from the companions because the
        // current key is brightness.
        if (hasOn) {
            Pause(20);
            if (!switchTo("on_off", d.with.get("on_off"))) return kStop;
            Pause(20);
        } else if (!hasRgb) {
            Pause(20);
            RgbRead();
        }
        return kDone;
    }
    if (Is(key, "rgb")) {
        Hsv c;
        if (!ParseRgb(value, &c)) return kStop;
        // The cached capabilities come first; a negative result falls back to the device record,
        // and 0 stands for a device that was not found.
        int caps = d.cached(0x0300, 0x400A);
        if (caps < 0) caps = d.node && d.node->ZigbeeDev ? d.node->ZigbeeDev->ColorCapabilites : 0;
        // Bit 0 must be set for the colour to be sent. Without it no command goes out, but the
        // read below still reports the present state.
        if (caps > 0 && (caps & 1)) {
            // The colour is split over two commands: its v goes out as the level, then h and s
            // together.
            if (!d.level(key, value, c.v, 0)) return kStop;
            Pause(40);
            if (QuvixDevice_ZCLColorControlMoveToHueAndSaturation(d.sid, key, value, d.zb, c.h, c.s, 0) < 0) return kStop;
            d.wait(key, value);
            Pause(40);
        }
        RgbRead();
        return kDone;
    }
    if (Is(key, "colorful") || Is(key, "colorful_begin") || Is(key, "colorful_end") || Is(key, "colorful_time"))
        return ColourLoop(d, key, value);
    return kDone;
}

Result CurtainSwitch(const Down &d, const char *key, const char *value) {
    int v;
    if (QuvixDevice_CurtainOnOffStopStrToInt(value, &v) < 0) return kStop;
    if (QuvixDevice_ZCLWindowCoveringUpDownStop(d.sid, key, value, d.zb, v) < 0) return kStop;
    d.wait(key, value);
    // Reports the switch at once for 0 as "on" and for 1 as "off"; any other converted value
    // reports nothing.
    if (v == 0) d.manualUp("on_off", "on");
    else if (v == 1) d.manualUp("on_off", "off");
    return kDone;
}

Result Curtain(const Down &d, const char *key, const char *value) {
    // A percent companion decides the position, so on_off sends nothing beside it.
    if (Is(key, "on_off")) return d.with.has("percent") ? kDone : CurtainSwitch(d, key, value);
    if (!Is(key, "percent")) return kDone;
    const int p = std::atoi(value);
    if (QuvixDevice_ZCLWindowCoveringPercent(d.sid, key, value, d.zb, p) < 0) return kStop;
    if (!d.with.has("on_off")) d.wait(key, value);
    const int lift = d.cached(0x0102, 0x0008);
    // The reported direction comes from comparing the cached position with the target: 30 to 80
    // reports "on", 80 to 30 "off", and equal values report nothing.
    if (lift < p) d.manualUp("on_off", "on");
    else if (lift > p) d.manualUp("on_off", "off");
    return kDone;
}

// These numbers are written to the device unchanged and are also the ones kept in
// g_ThermostatKeyMode. A null text gives -1, so a missing companion needs no test of its own.
int ModeNumber(const char *text) {
    if (Is(text, "cool")) return 3;
    if (Is(text, "heat")) return 4;
    if (Is(text, "fan")) return 7;
    if (Is(text, "auto")) return 1;
    if (Is(text, "dry")) return 8;
    return -1;
}
// Modes 7 and 8 have no set point and give -1, after which WriteSetpoint sends nothing. The pairs
// must match the switch in QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadThermostatTemp, or
// reads and writes would use different attributes.
int SetpointOf(int mode) { return mode == 3 ? 0x0011 : mode == 4 ? 0x0012 : mode == 1 ? 0x1000 : -1; }

void MarkAcKeys(const Down &d) {
    g_HvacACOnOffFlag = g_HvacACModeFlag = g_HvacACFanFlag = g_HvacACSetTempFlag = g_HvacACSwingFlag = 0;
    g_HvacACOnOffFlag = d.with.has("on_off");
    g_HvacACModeFlag = d.with.has("mode");
    g_HvacACFanFlag = d.with.has("fan");
    g_HvacACSetTempFlag = d.with.has("set_temp");
    g_HvacACSwingFlag = d.with.has("swing");
}

// Switching a thermostat on restores its mode: the cached one, else the mode file's.
Result ThermostatOn(const Down &d, const char *key, const char *value) {
    const bool ac = d.kind == 0x0701;
    if (ac) {
        MarkAcKeys(d);
        // The request's own mode key writes the mode, so restoring an old one here would compete
        // with it. Only the fan is set, to 4, and not even that if a fan key is present.
        if (d.with.has("mode")) {
            if (!d.with.has("fan") && !d.write(key, value, 0x0202, 0x0000, kEnum8, 4)) return kStop;
            return kDone;
        }
    }
    const int cached = d.node ? d.cached(0x0201, 0x001C) : -1;
    int mode = -1;
    // Only 1 to 9 counts as a mode worth restoring. A cached 0 means switched off and, like an
    // unknown value, leads to the mode file.
    if (cached >= 1 && cached <= 9) {
        mode = cached;
    } else {
        int file = 0;
        if (!thing_ReadThermostatModeFile(&file)) return kDone;
        // With nothing remembered yet, the file's mode is only stored for later set points; this
        // call writes nothing to the device.
        if (!ac && d.node && cached == 0 && g_ThermostatKeyMode.load() == 0) {
            g_ThermostatKeyMode = file;
            return kDone;
        }
        // An air conditioner always gets a mode: a file value below 1, as from an empty file,
        // becomes 1.
        if (ac && file < 1) file = 1;
        // A floor heating's file that names no mode would switch it off: nothing is written then.
        if (!ac && (file < 1 || file > 9)) return kDone;
        mode = file;
    }
    // Stored before the read below, which picks its set-point attribute from this variable: mode 4
    // leads to attribute 0x0012.
    g_ThermostatKeyMode = mode;
    if (!d.write(key, value, 0x0201, 0x001C, kEnum8, mode)) return kStop;
    if (ac) {
        QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadThermostatTemp(d.node.get());
        if (!d.with.has("fan") && !d.write(key, value, 0x0202, 0x0000, kEnum8, 4)) return kStop;
    }
    return kDone;
}

// The mode a set point belongs to: the request's, the remembered one, else the device's; -1 when none is known.
int SetpointMode(const Down &d) {
    const int requested = ModeNumber(d.with.get("mode"));
    // Only modes that have a set point are remembered. A requested "fan" is returned as 7 for this
    // call but does not replace the stored mode.
    if (requested == 3 || requested == 4 || requested == 1) g_ThermostatKeyMode = requested;
    if (requested > 0) return requested;
    if (g_ThermostatKeyMode.load() > 0) return g_ThermostatKeyMode.load();
    return QuvixDevice_ZbInfoListGetAttributeValueByZbInfoJson(0x0201, 0x001C, d.zb);
}

Result WriteSetpoint(const Down &d, const char *key, const char *value, int hundredths) {
    const int mode = SetpointMode(d);
    // With no mode known there is no attribute to choose, so mode 1 is written and the temperature
    // is not sent in this call.
    if (mode < 0) return d.write(key, value, 0x0201, 0x001C, kEnum8, 1) ? kDone : kStop;
    const int attr = SetpointOf(mode);
    if (attr < 0) return kDone;
    return d.write(key, value, 0x0201, attr, kInt16, hundredths) ? kDone : kStop;
}

Result Thermostat(const Down &d, const char *key, const char *value) {
    const bool ac = d.kind == 0x0701;
    if (Is(key, "on_off")) {
        if (Is(value, "off")) {
            if (!d.write(key, value, 0x0201, 0x001C, kEnum8, 0)) return kStop;
            // An air conditioner also has its fan set to 0, after the mode write has gone out.
            if (ac && !d.write(key, value, 0x0202, 0x0000, kEnum8, 0)) return kStop;
            return kDone;
        }
        if (!Is(value, "on")) return kStop;
        return ThermostatOn(d, key, value);
    }
    if ((ac && Is(key, "mode")) || (!ac && Is(key, "mode_work"))) {
        const int mode = ModeNumber(value);
        if (mode < 0) return kStop;
        if (!d.write(key, value, 0x0201, 0x001C, kEnum8, mode)) return kStop;
        // An air conditioner keeps its last mode with a set point, so "fan" or "dry" leaves the
        // variable alone; the other kind stores whichever mode was written.
        if (!ac || mode == 3 || mode == 4 || mode == 1) g_ThermostatKeyMode = mode;
        if (ac && (mode == 3 || mode == 4 || mode == 1))
            QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadThermostatTemp(d.node.get());
        return kDone;
    }
    if (ac && Is(key, "fan")) {
        const int fan = Is(value, "high") ? 3 : Is(value, "medium") ? 2 : Is(value, "low") ? 1 : Is(value, "auto") ? 5 : -1;
        if (fan < 0) return kStop;
        return d.write(key, value, 0x0202, 0x0000, kEnum8, fan) ? kDone : kStop;
    }
    if (ac && Is(key, "swing")) {
        if (Is(value, "up_down")) return d.write(key, value, 0x0202, 0x1000, kEnum8, 4) ? kDone : kStop;
        if (Is(value, "left_right")) return d.write(key, value, 0x0202, 0x1000, kEnum8, 0) ? kDone : kStop;
        if (Is(value, "stop")) return d.write(key, value, 0x0202, 0x1001, kBitmap16, 0) ? kDone : kStop;
        return kStop;
    }
    // Set points are whole hundredths: "21.5" becomes 2150.
    if (Is(key, "set_temp")) return WriteSetpoint(d, key, value, static_cast<int>(std::strtod(value, nullptr) * 100));
    if (Is(key, "set_temp_step")) {
        int base;
        if (d.with.has("set_temp")) {
            base = static_cast<int>(std::strtod(d.with.get("set_temp"), nullptr) * 100);
        } else {
            const int attr = SetpointOf(SetpointMode(d));
            base = attr < 0 ? -1 : d.cached(0x0201, attr);
            // A cached set point outside 1 to 4000, or a mode that has none, starts the step from
            // 2600; one step up then gives 2700 and the text "27.0".
            if (base < 1 || base > 4000) base = 2600;
        }
        base += Is(value, "up") ? 100 : Is(value, "down") ? -100 : 0;
        char text[16];
        std::snprintf(text, sizeof text, "%.1lf", base / 100.0);
        // Sent under the key "set_temp" with the resulting temperature, so the wait looks for that
        // key and not for the step.
        return WriteSetpoint(d, "set_temp", text, base);
    }
    return kDone;
}

Result AirFresh(const Down &d, const char *key, const char *value) {
    int mode = -1;
    if (Is(key, "on_off")) mode = Is(value, "on") ? 4 : Is(value, "off") ? 0 : -1;
    else if (Is(key, "fan"))
        mode = Is(value, "high") ? 3 : Is(value, "medium") ? 2 : Is(value, "low") ? 1 : Is(value, "auto") ? 5 : -1;
    else return kDone;
    // A known key with an unreadable value stops the request; a foreign key has already returned
    // kDone above.
    if (mode < 0) return kStop;
    return d.write(key, value, 0x0202, 0x0000, kEnum8, mode) ? kDone : kStop;
}

Result Door(const Down &d, const char *key, const char *value) {
    const bool lock = d.node && d.node->ZigbeeDev;
    // Any other value for normal_open sends nothing, pauses briefly and counts as done.
    if (Is(key, "normal_open") && (Is(value, "true") || Is(value, "false"))) {
        if (lock) {
            epInfo_t record = *d.node->ZigbeeDev;
            Device_ZCLDoorLockNormalOpenSPSend(record.nwkAddr, kLockEndpoint, 0, Is(value, "true") ? 0x12 : 0x13, &record);
        }
        Pause(20);
    } else if (Is(key, "door_volume") && lock) {
        // The send works on a copy, as for normal_open, so the stored record stays out of the
        // call.
        epInfo_t record = *d.node->ZigbeeDev;
        Device_ZCLDoorLockDoorVolumeSPSend(record.nwkAddr, kLockEndpoint, 0, static_cast<unsigned char>(std::atoi(value)),
                                           &record);
        Pause(20);
    }
    Pause(10);
    // The on_off key does not need the device record, so it is tried even when no lock was found.
    return Is(key, "on_off") ? OnOffKind(d, key, value) : kDone;
}

Result Rack(const Down &d, const char *key, const char *value) {
    int v;
    // Turns a builder's result into a rule result and waits only after a command that went out.
    auto sent = [&](int r) {
        if (r < 0) return kStop;
        d.wait(key, value);
        return kDone;
    };
    if (Is(key, "on_off")) return OnOffKind(d, key, value);
    // The condition converts the text first, so v is set before the builder reads it, and an
    // unreadable text sends nothing. The next three keys follow the same order.
    if (Is(key, "hot_dry"))
        return QuvixDevice_XelbHotDryOnOffToInt(value, &v) < 0 ? kStop
                                                                : sent(QuvixDevice_ZCLThermostatXelbHotDry(d.sid, key, value, d.zb, v));
    if (Is(key, "wind_dry"))
        return QuvixDevice_XelbWindDryOnOffStrToInt(value, &v) < 0 ? kStop
                                                                    : sent(QuvixDevice_ZCLFanXelbWindDry(d.sid, key, value, d.zb, v));
    if (Is(key, "disinfect"))
        return QuvixDevice_XelbDisinfectOnOffStrToInt(value, &v) < 0
                   ? kStop
                   : sent(QuvixDevice_ZCLOnOffCmdXelbDisinfect(d.sid, key, value, d.zb, v));
    if (Is(key, "position"))
        return QuvixDevice_XelbUpDownStopStrToInt(value, &v) < 0
                   ? kStop
                   : sent(QuvixDevice_ZCLWindowCoveringUpDownStop(d.sid, key, value, d.zb, v));
    const char *type = Is(key, "hot_dry_time") ? "0100" : Is(key, "wind_dry_time") ? "0000"
                       : Is(key, "disinfect_time") ? "0200" : nullptr;
    if (type == nullptr) return kDone;
    char hex[16];
    // Exactly two hex digits are produced, from the low byte of the number: 90 gives "5a".
    std::snprintf(hex, sizeof hex, "%02x", std::atoi(value) & 0xFF);
    return sent(QuvixDevice_ZCLCustomCidXelbCmd(d.sid, key, value, d.zb, type, hex));
}

// A series switch: every other channel off, then this channel to the value; each step read back.
Result Series(const Down &d, const char *key, const char *value) {
    if (!Is(key, "on_off")) return kDone;
    int v;
    if (QuvixDevice_OnOffStrToInt(value, &v) < 0) return kStop;
    // The channel comes from the sid, not from the endpoint. For channel 3 the loop switches off
    // 1, 2, 4 and 5, and the steps after it set 3.
    const int n = QuvixDevice_SidStrToSidSt(d.sid).small;
    auto read = [&] {
        if (!d.node || !d.node->ZigbeeDev) return;
        epInfo_t record = *d.node->ZigbeeDev;
        uint8_t cluster[2] = {0x08, 0x00};
        // Five attribute ids, low byte first: 0x0000, 0x8100, 0x8101, 0x8102 and 0x8105. Without a
        // device record the read is skipped, while the writes still go out.
        uint8_t attrs[10] = {0x00, 0x00, 0x00, 0x81, 0x01, 0x81, 0x02, 0x81, 0x05, 0x81};
        Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, record.nwkAddr, 1, 2, cluster, attrs, 5, &record);
    };
    for (int c = 1; c <= 5; ++c) {
        if (c == n) continue;
        // The channel number goes first and the state second, because the second write names no
        // channel itself. The two must stay in this order, with nothing for another channel
        // between them.
        if (!d.write(key, value, 0x0008, 0x8105, kUint8, c, false)) return kStop;
        Pause(50);
        if (!d.write(key, value, 0x0008, 0x8102, kBoolean, 0, false)) return kStop;
        Pause(50);
        read();
    }
    Pause(50);
    if (!d.write(key, value, 0x0008, 0x8105, kUint8, n, false)) return kStop;
    Pause(50);
    if (!d.write(key, value, 0x0008, 0x8102, kBoolean, v, false)) return kStop;
    Pause(100);
    read();
    return kDone;
}

// Picks the built-in rule. Kind 0x0205 is accepted without sending anything, while a kind not
// listed stops the request at its first key.
Result ByKind(Down &d, const char *key, const char *value) {
    switch (d.kind) {
    case 0x0101: case 0x01E0: case 0x0201: return OnOffKind(d, key, value);
    case 0x0102: return PanelSocket(d, key, value);
    case 0x0202: return Dimming(d, key, value);
    case 0x0203: return Cct(d, key, value);
    case 0x0204: return Rgb(d, key, value);
    case 0x0205: return kDone;
    case 0x0301: return Is(key, "on_off") ? CurtainSwitch(d, key, value) : kDone;
    case 0x0303: case 0x0304: return Curtain(d, key, value);
    case 0x0701: case 0x0801: return Thermostat(d, key, value);
    case 0x1301: return AirFresh(d, key, value);
    case 0x1401: return Door(d, key, value);
    case 0x1003: return Rack(d, key, value);
    case 0xF002: return Series(d, key, value);
    default: return kStop;
    }
}

// With an empty or absent config list no rule is looked up, and all keys go to the built-in rules.
bool TablesLoaded() { return cJSON_GetArraySize(g_DeviceConfigList) > 0; }
}  // namespace

bool thing_ReadThermostatModeFile(int *mode) {
    // Mode "a+" creates a missing file, so a first call reads an empty file and gives 0. The
    // result is false only when the file cannot be opened, and *mode is then left alone.
    std::FILE *f = std::fopen(platform_Path(kThermostatModeFile).c_str(), "a+");
    if (f == nullptr) return false;
    // The read position after opening for append is not the same everywhere, so it is set to the
    // start.
    std::rewind(f);
    char line[32] = {};
    *mode = std::fgets(line, sizeof line, f) ? std::atoi(line) : 0;
    std::fclose(f);
    return true;
}

int QuvixDevice_ThingPropertyDownFunctionSidToZCLCmd(char *sid, uint16_t kind, cJSON *status_array,
                                                     cJSON *zbinfo_object, int resendflag) {
    if (sid == nullptr || status_array == nullptr || zbinfo_object == nullptr) return -1;
    const char *mac = bus_String(zbinfo_object, "mac"), *ep = bus_String(zbinfo_object, "ep");
    Down d{sid, kind, status_array, zbinfo_object, resendflag, mac ? mac : "", ep ? std::atoi(ep) : 0, nullptr,
           Companions(sid, status_array)};
    std::optional<EndpointCopy> target =
        devList_FindEndpoint(d.mac.c_str(), static_cast<uint8_t>(d.ep), devList_Scope::Own);
    if (target) d.node = target->node;
    // An empty sid keeps the previous text, so later reads still name a sid.
    if (sid[0]) std::snprintf(g_RGBSidStr, sizeof g_RGBSidStr, "%s", sid);
    // A rule needs both loaded tables and a found device, as the lookup goes by the device's
    // model.
    const cJSON *rule = TablesLoaded() && target ? ConfigTable_getSidItem(target->record.ModelIdentifier, kind) : nullptr;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, status_array) {
        const char *key = bus_String(item, "key"), *value = bus_String(item, "value");
        // Ends the request here, but the commands of earlier keys have already been sent.
        if (key == nullptr || value == nullptr) return -1;
        if (rule) {
            ConfigTable_ThingPropertyDownFunctionSidToZCLCmd(sid, kind, rule, value, key, d.mac.c_str(), zbinfo_object,
                                                             status_array);
            // Switching off ends a climate request: keys after it are dropped, so a set point or
            // fan speed does not follow the off command.
            if ((kind == 0x0701 || kind == 0x0801 || kind == 0x1301) && Is(key, "on_off") && Is(value, "off")) return 0;
            continue;
        }
        if (ByKind(d, key, value) == kStop) {
            MYPRINTF("kind 0x%04x: key %s not sent\n", kind, key);
            return -1;
        }
    }
    // Reached only when no key stopped the request; a failed one leaves without this trace.
    QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadAttrStatus(kind, d.node.get());
    return 0;
}

void thing_SkipDownPausesForTest(bool skip) { sSkipPauses = skip; }
