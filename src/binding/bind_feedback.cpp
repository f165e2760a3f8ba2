// DESIGN: a scene-LED worker is one runtime thread per open or close (joined at stop). Between its waits it
// keeps only the record it stands on (a shared node) and compares the list counts before each frame: when a bind
// record or a device went meanwhile it starts over with the first record, as the switches may have changed.
#include "binding/bind_feedback.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "bus/fanout.h"
#include "coord/frame.h"
#include "coord/route.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/standbind_lookup.h"
#include "thing/model/value_colour.h"

// The id handed out last. It starts at 0, so the first id taken is 1.
std::atomic<uint8_t> PassThroughDataId{0};

namespace {
constexpr uint8_t kLedEndpoint = 200;
constexpr uint8_t kLit = 100;
constexpr uint8_t kDark = 0;
// Stands for "no state" both as an LED status and in PropertyState. Cast to signed char it becomes
// -1, which the function LED call ignores.
constexpr uint8_t kNoChange = 255;

bool Gap(int ms) { return runtime_WaitFor(std::chrono::milliseconds(ms)); }

// Looked up afresh for each record, so the frames use the address the lists hold now; switches of
// other gateways are found too.
std::optional<BindDevice> SwitchOf(const StandBindRecord_t &r) { return bind_FindByMacEp(r.MacAddr, r.Epoint); }

// The frame is addressed to kLedEndpoint, while the key's own endpoint travels as an argument.
// Each call takes a new pass-through id, so the repeats of a frame carry different ids.
void SendLed(const BindDevice &sw, uint8_t status) {
    epInfo_t route = sw.rec;
    Bind_MsOffBindButtonLed(route.nwkAddr, kLedEndpoint, bind_TakePassThroughId(), route.endpoint, status, &route);
}

// The scene worker: two frames per switch, the wait before each; false when the daemon stops.
bool SceneLeds(uint16_t id, uint8_t status) {
    // The wait comes before each of the two frames, so a switch takes about 4 s to go dark and 1 s
    // to light, before any scaling.
    const int wait = status == kDark ? 2000 : 500;
    StandBindNode record;
    for (;;) {
        // A null record asks for the first match, a record for the next one after it; null back
        // means the walk is done.
        record = Bind_GetBindRecordBySceneId(record, id);
        if (!record) return true;
        // Counts are taken before the switch is looked up, so a removal during the look-up is
        // noticed as well.
        const int bindNum = g_StandBindNum.load(), devNum = g_ZigbeeNum.load();
        std::optional<BindDevice> sw = SwitchOf(*record);
        if (!sw) continue;
        for (int i = 0; i < 2; ++i) {
            if (!bind_Wait(wait)) return false;
            // Only a falling count restarts the walk: 5 records going to 4 does, 5 going to 6 does
            // not. After a restart, switches already served get their frames again.
            if (g_StandBindNum.load() < bindNum || g_ZigbeeNum.load() < devNum) {
                record = nullptr;  // something went meanwhile: from the first record again
                break;
            }
            SendLed(*sw, status);
        }
    }
}

// Every record whose member of that kind names the sid.
template <typename Next>
void ForEachSwitch(Next next, const std::function<void(const StandBindNode &, const BindDevice &)> &each) {
    // A record whose switch is in neither list is passed over. A return inside the callback leaves
    // just that switch; the stop test below is what ends the walk.
    for (StandBindNode r = next(nullptr); r; r = next(r)) {
        if (std::optional<BindDevice> sw = SwitchOf(*r)) each(r, *sw);
        if (runtime_StopRequested()) return;
    }
}

void Report(const char *sid, uint16_t cluster, uint16_t attr, uint8_t type, const uint8_t *value, uint8_t valueLen) {
    if (sid == nullptr) return;
    // The payload is the attribute id low byte first, the type, then the value. Attribute 0x0011,
    // type 0x29, value 2350 gives 11 00 29 2E 09. The array has room for a value of two bytes at
    // most, which callers must respect.
    unsigned char data[5] = {static_cast<unsigned char>(attr & 0xFF), static_cast<unsigned char>(attr >> 8), type};
    std::memcpy(data + 3, value, valueLen);
    const unsigned char len = static_cast<unsigned char>(3 + valueLen);
    std::string key(sid);
    ForEachSwitch([&key](const StandBindNode &r) { return Bind_GetBindRecordByVEZAdidFunctionSid(r, key.c_str()); },
                  [&](const StandBindNode &, const BindDevice &sw) {
                      // Both frames to a switch share this id and payload; they differ in the 0x0A
                      // (ZCL's report attributes command) and the 0x58 passed, with 20 ms before
                      // each.
                      const uint8_t frameId = coord_TakeFrameId();
                      unsigned char nwk[2] = {sw.rec.nwkAddr[0], sw.rec.nwkAddr[1]};
                      if (!Gap(20)) return;
                      mscomm_ZBCoordReportSPSend(frameId, 1, nwk, sw.rec.endpoint, 2, 0, cluster, 0x0A, len, data,
                                                 nullptr);
                      if (!Gap(20)) return;
                      mscomm_ZBCoordReportSPSend(frameId, 1, nwk, sw.rec.endpoint, 2, 0, cluster, 0x58, len, data,
                                                 nullptr);
                  });
}

// Device class (byte 9) and model (bytes 10 and 11, big-endian) of a sid of 28 hex digits; 0 when shorter.
void SidKind(const char *sid, int *cls, int *model) {
    *cls = 0;
    *model = 0;
    // The digits read end at index 23, so 24 characters are enough and the last four are not
    // looked at.
    if (sid == nullptr || strnlen(sid, 28) < 24) return;
    auto hex = [sid](int at, int n) {
        // Zero-filled and one longer than the four digits it may hold, so strtol stops at the end
        // of the part.
        char part[5] = {};
        std::memcpy(part, sid + at, static_cast<size_t>(n));
        return static_cast<int>(std::strtol(part, nullptr, 16));
    };
    *cls = hex(18, 2);
    *model = hex(20, 4);
}

// What earlier entries of one report said, kept for later ones; the result therefore depends on
// the order of the array. set_temp, for example, needs the mode to have come before it.
struct PropertyState {
    int isOpen = kNoChange;
    int mode = kNoChange;
    int fan = kNoChange;
    bool saidOff = false;  // this report carried on_off "off" before
};

void OnOffEntry(const std::string &v, int cls, int model, PropertyState *s, std::vector<FeedbackAction> *out) {
    const bool on = v == "on", off = v == "off";
    // Stays set for the rest of the report, so that a mode or fan entry after "off" does not light
    // the LED again.
    if (off) s->saidOff = true;
    // For this class "on" and "off" both mean open and end here without any action. "stop" means
    // not open and goes on to the LED action at the end.
    if (cls == 0x0E) {
        if (on || off) {
            s->isOpen = 1;
            return;
        }
        if (v == "stop") s->isOpen = 0;
    } else if (on || off) {
        s->isOpen = on ? 1 : 0;
    }
    auto report8 = [out](uint16_t c, uint16_t a, int value) {
        out->push_back({FeedbackAction::Report8, 0, c, a, 0x30, value});
    };
    // The same rule as for class 0x0E, but chosen by model, so it holds whatever the class is.
    if (model == 0x0303 || model == 0x0304) {
        if (on || off) {
            s->isOpen = 1;
            return;
        }
        if (v == "stop") s->isOpen = 0;
    } else if (model == 0x0701) {
        // "off" is sent as system mode 0 and fan mode 0, ahead of the LED action; "on" gives the
        // LED action alone.
        if (off) {
            s->mode = 0;
            report8(0x0201, 0x001C, 0);
            report8(0x0202, 0x0000, 0);
        }
    } else if (model == 0x0801) {
        // As above but without the fan report.
        if (off) {
            s->mode = 0;
            report8(0x0201, 0x001C, 0);
        }
    } else if (model == 0x1301) {
        // Reported through the fan cluster, where mode 4 is on and 0 is off.
        if (on || off) report8(0x0202, 0x0000, on ? 4 : 0);
    } else if (model != 0x1003) {
        // The remaining models report the On/Off attribute as a boolean (type 0x10). Model 0x1003
        // is left out and gets the LED action alone.
        if (on || off) {
            s->isOpen = on ? 1 : 0;
            out->push_back({FeedbackAction::Report8, 0, 0x0006, 0x0000, 0x10, s->isOpen});
        }
    }
    // A value that is none of the known words leaves isOpen as it was; if that is still 255, the
    // action has no effect when it is carried out.
    out->push_back({FeedbackAction::Led, s->isOpen});
}
}  // namespace

uint8_t bind_TakePassThroughId() {
    // When another thread changes the counter first, the exchange fails, reloads cur and next is
    // worked out again, so two threads cannot take the same step. After 255 comes 1, so 0 is not
    // handed out.
    uint8_t cur = PassThroughDataId.load();
    uint8_t next;
    do {
        next = cur == 255 ? 1 : static_cast<uint8_t>(cur + 1);
    } while (!PassThroughDataId.compare_exchange_weak(cur, next));
    return next;
}

void Bind_SeceneStatusControlLed(unsigned short ScenesId, unsigned char IsOpen) {
    const uint8_t status = IsOpen == 1 ? kLit : IsOpen == 0 ? kDark : kNoChange;
    // The values are captured by copy because the thread outlives this call. It starts even for an
    // IsOpen other than 0 or 1, but then it just writes the debug line.
    runtime_StartThread("Bind_SceneLed", 0, [ScenesId, IsOpen, status] {
        char line[160];
        std::snprintf(line, sizeof line,
                      "{\"Bind_SeceneStatusControlLed\":{\"ScenesId\":%d,\"IsOpen\":%d,\"Status\":%d,"
                      "\"Remark\":\"Bind_SeceneStatusControlLed\"}}",
                      ScenesId, IsOpen, status);
        bus_Debug(line);
        if (status != kNoChange) SceneLeds(ScenesId, status);
    });
}

void Bind_SeceneStatusControlLedVEZAdidSid(const char *VEZAdidSid, unsigned char IsOpen) {
    if (VEZAdidSid == nullptr) return;
    // Any value but 0 lights the LED here, whereas the calls by scene number ignore values above
    // 1.
    const uint8_t status = IsOpen == 0 ? kDark : kLit;
    std::string sid(VEZAdidSid);
    ForEachSwitch([&sid](const StandBindNode &r) { return Bind_GetBindRecordByVEZAdidSceneSid(r, sid.c_str()); },
                  [status](const StandBindNode &, const BindDevice &sw) {
                      // Two frames per switch with 60 ms after each, sent in the caller's thread.
                      for (int i = 0; i < 2; ++i) {
                          SendLed(sw, status);
                          if (!Gap(60)) return;
                      }
                  });
}

// Does its work in the caller's thread with one frame per switch, and marks each record whose
// switch is found. The mark is set even when IsOpen is neither 0 nor 1 and no frame goes out.
void Bind_SeceneStatusControlLedQuvix(unsigned short ScenesId, unsigned char IsOpen) {
    const uint8_t status = IsOpen == 1 ? kLit : IsOpen == 0 ? kDark : kNoChange;
    StandBindNode record;
    int bindNum = g_StandBindNum.load();
    while ((record = Bind_GetBindRecordBySceneId(record, ScenesId))) {
        if (runtime_StopRequested()) return;
        // A record went since the count was last taken, so the match just fetched is dropped and
        // the walk begins again with the new count as its measure.
        if (g_StandBindNum.load() < bindNum) {
            bindNum = g_StandBindNum.load();
            record = nullptr;
            continue;
        }
        const int devNum = g_ZigbeeNum.load();
        std::optional<BindDevice> sw = SwitchOf(*record);
        if (!sw) continue;
        if (status != kNoChange) {
            if (!Gap(20)) return;
            // Repeated after the wait, now with the device count too, because the copied switch
            // may have left during those 20 ms.
            if (g_StandBindNum.load() < bindNum || g_ZigbeeNum.load() < devNum) {
                bindNum = g_StandBindNum.load();
                record = nullptr;
                continue;
            }
            SendLed(*sw, status);
        }
        // Taken after the wait and the frame, so the list is not blocked while they last.
        ListEditHold hold(standBindList_Guard());
        record->IfSceneExecSyncStatusToCotlSrc = 1;
    }
}

void Bind_FunctionControlLedVEZAdidSidUpgradeLedStatus(const char *VEZAdidSid, signed char IsOpen) {
    // Negative means no known state; this is where an LED action with isOpen 255 ends.
    if (VEZAdidSid == nullptr || IsOpen < 0) return;
    const uint8_t status = IsOpen > 0 ? kLit : kDark;
    std::string sid(VEZAdidSid);
    ForEachSwitch([&sid](const StandBindNode &r) { return Bind_GetBindRecordByVEZAdidFunctionSid(r, sid.c_str()); },
                  [status](const StandBindNode &, const BindDevice &sw) {
                      SendLed(sw, status);
                      // The result can be ignored, as ForEachSwitch tests for a stop right after
                      // this callback.
                      Gap(20);
                  });
}

void Bind_FunctionControlSrcVEZAdidSidUpgradeUint8AttrIdValue(const char *VEZAdidSid, int16_t ClusterId,
                                                              int16_t AttrId, unsigned char DataType,
                                                              unsigned char uint8AttrValue) {
    Report(VEZAdidSid, static_cast<uint16_t>(ClusterId), static_cast<uint16_t>(AttrId), DataType, &uint8AttrValue, 1);
}

void Bind_FunctionControlSrcVEZAdidSidUpgradeInt16AttrIdValue(const char *VEZAdidSid, int16_t ClusterId,
                                                              int16_t AttrId, unsigned char DataType,
                                                              int16_t Int16AttrValue) {
    // Through the unsigned type the split into bytes also works for negative values: -500 is
    // 0xFE0C and goes out as 0C FE.
    const uint16_t v = static_cast<uint16_t>(Int16AttrValue);
    const uint8_t value[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    Report(VEZAdidSid, static_cast<uint16_t>(ClusterId), static_cast<uint16_t>(AttrId), DataType, value, 2);
}

void Bind_ReportAttributeToBoundSwitches(const char *macText, uint8_t endpoint, uint16_t cluster, uint16_t attrId,
                                         uint8_t type, int32_t value, uint16_t length) {
    if (macText == nullptr) return;
    // Holds shared nodes, so a record unlinked after the guard is released can still be read in
    // the send loop.
    std::vector<StandBindNode> records;
    {
        ListWalkHold hold(standBindList_Guard());
        for (StandBindNode r = standBindList_HeadRef(); r; r = r->next)
            if (StandBindListGetActionMember2(r.get(), macText, endpoint, cluster)) records.push_back(r);
    }
    // Sent outside the list's hold: each frame waits its turn on the serial line.
    for (const StandBindNode &r : records) {
        std::optional<BindDevice> sw = SwitchOf(*r);
        if (!sw) continue;
        epInfo_t route = sw->rec;
        Bind_MsReportAttributeToControlDevice(0, 0, route.nwkAddr, r->Epoint, cluster, attrId, type, value, length,
                                              &route);
    }
}

// Turns a property report into an ordered list of actions and sends nothing itself. For "mode"
// "cool" followed by "set_temp" "24" it gives LED 1, system mode 3 and attribute 0x0011 with 2400.
// Anything but an array gives an empty list.
std::vector<FeedbackAction> bind_FunctionPropertyActions(const char *sid, const cJSON *statusArray) {
    std::vector<FeedbackAction> out;
    if (!cJSON_IsArray(statusArray)) return out;
    int cls, model;
    SidKind(sid, &cls, &model);
    PropertyState s;
    auto led = [&out, &s] { out.push_back({FeedbackAction::Led, s.isOpen}); };
    auto report8 = [&out](uint16_t c, uint16_t a, uint8_t t, int v) {
        out.push_back({FeedbackAction::Report8, 0, c, a, t, v});
    };
    auto report16 = [&out](uint16_t c, uint16_t a, uint8_t t, int v) {
        out.push_back({FeedbackAction::Report16, 0, c, a, t, v});
    };
    for (const cJSON *e = statusArray->child; e != nullptr; e = e->next) {
        const cJSON *k = cJSON_GetObjectItem(e, "key");
        const cJSON *v = cJSON_GetObjectItem(e, "value");
        // The first entry whose key or value is not a string ends the reading; actions gathered up
        // to there are kept.
        if (!cJSON_IsString(k) || !cJSON_IsString(v)) break;
        const std::string key = k->valuestring, value = v->valuestring;
        const double number = std::atof(value.c_str());
        if (key == "on_off") {
            OnOffEntry(value, cls, model, &s, &out);
        } else if (key == "percent") {
            // A position report turns the LED dark, whatever the percentage is.
            s.isOpen = 0;
            led();
            report8(0x0102, 0x0008, 0x20, std::atoi(value.c_str()));
        } else if (key == "brightness") {
            s.isOpen = 0;
            // Scales 0 to 100 onto 0 to 255, rounded to nearest: 50 gives 127.5 and so 128. No LED
            // action is made here, but isOpen is kept for later entries.
            report8(0x0008, 0x0000, 0x20, static_cast<int>(std::lround(std::atoi(value.c_str()) * 255.0 / 100.0)));
        } else if (key == "rgb") {
            s.isOpen = 0;
            // Parts missing from the text stay 0, so "255,10" counts as 255,10,0.
            int c[3] = {0, 0, 0};
            std::sscanf(value.c_str(), "%d,%d,%d", &c[0], &c[1], &c[2]);
            unsigned char h, sat, val;
            QuvixDevice_RGB2HSV(static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                                static_cast<unsigned char>(c[2]), &h, &sat, &val);
            // Hue and saturation go to the colour cluster, the brightness part to the level
            // cluster.
            report8(0x0300, 0x0000, 0x20, h);
            report8(0x0300, 0x0001, 0x20, sat);
            report8(0x0008, 0x0000, 0x20, val);
        } else if (key == "mode") {
            static const std::pair<const char *, int> kModes[] = {
                {"cool", 3}, {"heat", 4}, {"fan", 7}, {"auto", 1}, {"dry", 8}};
            // Reset first, so an unknown word does not keep an earlier mode; set_temp then finds
            // no attribute to match.
            s.mode = kNoChange;
            for (const auto &[text, code] : kModes) {
                if (value == text) {
                    s.mode = code;
                    s.isOpen = 1;
                }
            }
            // After "off" the mode is remembered for set_temp but not sent.
            if (!s.saidOff) {
                led();
                report8(0x0201, 0x001C, 0x30, s.mode);
            }
        } else if (key == "fan") {
            static const std::pair<const char *, int> kFans[] = {
                {"high", 3}, {"medium", 2}, {"low", 1}, {"auto", 5}, {"stop", 0}};
            s.fan = kNoChange;
            for (const auto &[text, code] : kFans) {
                if (value == text) {
                    s.fan = code;
                    // "stop" is the one word that darkens the LED; the speeds and "auto" light it.
                    s.isOpen = code == 0 ? 0 : 1;
                }
            }
            if (!s.saidOff) {
                led();
                report8(0x0202, 0x0000, 0x30, s.fan);
            }
        } else if (key == "temperature") {
            // Hundredths of a degree in a signed 16-bit value (type 0x29): "23.5" becomes 2350.
            report16(0x0402, 0x0000, 0x29, static_cast<int>(number * 100));
        } else if (key == "room_temp") {
            report16(0x0201, 0x0000, 0x29, static_cast<int>(number * 100));
        } else if (key == "set_temp") {
            // The mode picks the setpoint: cool and dry 0x0011, heat 0x0012, auto 0x1000. In fan
            // mode, or with no mode earlier in this report, nothing is sent.
            const uint16_t attr = s.mode == 3 || s.mode == 8 ? 0x0011 : s.mode == 4 ? 0x0012 : s.mode == 1 ? 0x1000 : 0;
            if (attr != 0) report16(0x0201, attr, 0x29, static_cast<int>(number * 100));
        } else if (key == "WindowCoveringType") {
            report8(0x0102, 0x0000, 0x30, std::atoi(value.c_str()));
        } else if (key == "ColorCapabilities") {
            report16(0x0300, 0x400A, 0x19, std::atoi(value.c_str()));
        }
    }
    return out;
}

// Carries the actions out in order. Each walks the bind records anew, so all switches get one
// action before the next begins.
void Bind_FunctionControlLedVEZAdidSid(const char *VEZAdidSid, cJSON *thing_property_up_status_array_a) {
    for (const FeedbackAction &a : bind_FunctionPropertyActions(VEZAdidSid, thing_property_up_status_array_a)) {
        switch (a.kind) {
        case FeedbackAction::Led:
            // The cast turns 255 into -1, which the called function drops.
            Bind_FunctionControlLedVEZAdidSidUpgradeLedStatus(VEZAdidSid, static_cast<signed char>(a.isOpen));
            break;
        case FeedbackAction::Report8:
            Bind_FunctionControlSrcVEZAdidSidUpgradeUint8AttrIdValue(VEZAdidSid, static_cast<int16_t>(a.cluster),
                                                                     static_cast<int16_t>(a.attr), a.type,
                                                                     static_cast<unsigned char>(a.value));
            break;
        case FeedbackAction::Report16:
            Bind_FunctionControlSrcVEZAdidSidUpgradeInt16AttrIdValue(VEZAdidSid, static_cast<int16_t>(a.cluster),
                                                                     static_cast<int16_t>(a.attr), a.type,
                                                                     static_cast<int16_t>(a.value));
            break;
        }
        // Tested between actions, because a stopped walk returns without telling its caller.
        if (runtime_StopRequested()) return;
    }
}
