/*
 * Builds the JSON requests that carry one property change or one group command and hands them
 * straight to the device request function. A command for one device takes its target from
 * "zb_info", gets its own keys and then the property's sid, key and value, and is marked in the
 * command queue before it runs. Group commands carry no property and are not marked, nor are the
 * membership requests. A result of 0 means that the request was handed over, not that a device has
 * carried it out; -1 means that nothing was sent.
 */
#include "thing/services/zcl_builders.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "thing/services/device_requests.h"
#include "thing/services/rack_commands.h"
#include "thing/services/zcl_cmd_queue.h"

namespace {
constexpr char kLogTag[] = "Quvix_ZCLBuilder";
// Command number of the local protocol for an attribute write; the attribute itself is named in
// "Data".
constexpr int kWriteAttribute = 120;
// Passthrough data for a rack goes to this endpoint, whatever "ep" its "zb_info" names.
constexpr uint8_t kRackPassEndpoint = 200;
constexpr auto kRackQueryPause = std::chrono::milliseconds(10);

// Always prints each request; Switch prints it only while debug_onoff is 1.
enum class Echo { Always, Switch };

// Holds its own copy of the MAC text, so it does not depend on the "zb_info" it was read from.
struct Target {
    std::string mac;
    int ep;
};

// The endpoint a node's "zb_info" names: "s_c" a text other than "0", "mac" a text of at most 16 characters,
// "ep" a decimal text.
std::optional<Target> TargetOf(const cJSON *zb) {
    const cJSON *sc = cJSON_GetObjectItem(zb, "s_c"), *mac = cJSON_GetObjectItem(zb, "mac"),
                *ep = cJSON_GetObjectItem(zb, "ep");
    // The text "0" refuses the node just as a missing "s_c" does. Each refusal here ends in -1 for
    // the caller, with no queue mark made.
    if (!cJSON_IsString(sc) || std::strcmp(sc->valuestring, "0") == 0) return std::nullopt;
    if (!cJSON_IsString(mac) || std::strlen(mac->valuestring) > 16) return std::nullopt;
    if (!cJSON_IsString(ep)) return std::nullopt;
    // Only a missing or non-text "ep" is refused; a text without leading digits gives endpoint 0.
    return Target{mac->valuestring, static_cast<int>(std::strtol(ep->valuestring, nullptr, 10))};
}

// Frame of a request to one endpoint (send mode 2). The callers append "Data" last.
JsonPtr Envelope(const Target &t, int cluster, int command) {
    JsonPtr r(cJSON_CreateObject());
    cJSON_AddStringToObject(r.get(), "DeviceAddr", t.mac.c_str());
    cJSON_AddNumberToObject(r.get(), "Epoint", t.ep);
    cJSON_AddNumberToObject(r.get(), "Cluster_ID", cluster);
    cJSON_AddNumberToObject(r.get(), "SendMode", 2);
    cJSON_AddNumberToObject(r.get(), "Command", command);
    return r;
}

// The request goes straight to its ZCL request function; its text is printed only for the debug echo.
void Run(cJSON *request, Echo echo, bool formatted) {
    // The caller keeps the request and frees it; printing comes after the run.
    thing_RunDeviceRequest(request, formatted);
    if (echo == Echo::Always || debug_onoff.load() == 1)
        bus_Debug(bus_PrintJson(request, formatted), DebugGate::Always, 0);
}

// What sets one command apart from another. The texts are borrowed and need to live only for the
// call; they may be null and then go into the request as empty texts.
struct Unicast {
    const char *sid, *key, *value;
    int cluster, command;
    uint16_t markId;  // command id, or attribute id for a write
    bool write;
    Echo echo;
    bool formatted = true;
};

// The unicast template: own keys first, then "sid", "key", "value"; the queue's keys marked before the hand-over.
template <typename Fill>
int Send(const Unicast &u, const Target &t, Fill fill) {
    // The order of the keys matters: a lookup by name finds the first member, so a key written by
    // "fill" wins over a later one of the same name. The percentage command relies on this.
    JsonPtr r = Envelope(t, u.cluster, u.command);
    cJSON *data = cJSON_AddObjectToObject(r.get(), "Data");
    fill(data);
    cJSON_AddStringToObject(data, "sid", u.sid ? u.sid : "");
    cJSON_AddStringToObject(data, "key", u.key ? u.key : "");
    cJSON_AddStringToObject(data, "value", u.value ? u.value : "");
    // The id and the write flag belong together: a level command is marked as cluster 8, id 4, no
    // write, while the wind-dry write is cluster 0x0202, id 0, write. For a write the id is the
    // attribute and not command 120.
    QuvixDevice_ZCLCmdQueueMark(u.sid, u.key, u.value, t.mac.c_str(), t.ep, static_cast<uint16_t>(u.cluster), u.markId,
                                u.write);
    Run(r.get(), u.echo, u.formatted);
    return 0;
}

template <typename Fill>
int SendTo(const Unicast &u, const cJSON *zb, Fill fill) {
    // The target is checked before anything else happens, so a refused node leaves neither a queue
    // mark nor a request.
    auto t = TargetOf(zb);
    if (!t) {
        MYPRINTF("zb_info not usable, not sent: %s %s\n", u.key ? u.key : "", u.value ? u.value : "");
        return -1;
    }
    return Send(u, *t, fill);
}

// For commands without a payload; their "Data" still holds sid, key and value.
void NoKeys(cJSON *) {}

// Captures by value because the returned function outlives these parameters; a capture by
// reference would dangle.
auto WriteKeys(int attr, int type, int data) {
    return [=](cJSON *d) {
        cJSON_AddNumberToObject(d, "Undivided", 0);
        cJSON_AddNumberToObject(d, "AttributeId", attr);
        cJSON_AddNumberToObject(d, "AttributeDataType", type);
        cJSON_AddNumberToObject(d, "AttributeData", data);
    };
}

// Shared by the single and the group form, so both write the same keys in the same order. Captured
// by value for the same reason as in WriteKeys.
auto LoopKeys(int flags, int action, int direction, int time, int hue, int mask, int override_) {
    return [=](cJSON *d) {
        cJSON_AddNumberToObject(d, "UpdateFlags", flags);
        cJSON_AddNumberToObject(d, "Action", action);
        cJSON_AddNumberToObject(d, "Direction", direction);
        cJSON_AddNumberToObject(d, "Time", time);
        cJSON_AddNumberToObject(d, "StartHue", hue);
        cJSON_AddNumberToObject(d, "OptionsMask", mask);
        cJSON_AddNumberToObject(d, "OptionsOverride", override_);
    };
}

// A group is addressed by number with send mode 1, and there is no "Epoint".
JsonPtr GroupEnvelope(uint16_t group, int cluster, int command) {
    JsonPtr r(cJSON_CreateObject());
    cJSON_AddNumberToObject(r.get(), "DeviceAddr", group);
    cJSON_AddNumberToObject(r.get(), "Cluster_ID", cluster);
    cJSON_AddNumberToObject(r.get(), "SendMode", 1);
    cJSON_AddNumberToObject(r.get(), "Command", command);
    return r;
}

// Unlike Send it adds no property texts, and the request is echoed whatever the debug switch says.
template <typename Fill>
int SendGroup(uint16_t group, int cluster, int command, Fill fill, bool formatted = true) {
    JsonPtr r = GroupEnvelope(group, cluster, command);
    fill(cJSON_AddObjectToObject(r.get(), "Data"));
    Run(r.get(), Echo::Always, formatted);
    return 0;
}

// Cluster 4 is Groups. The request goes to a single endpoint, as each one keeps its own
// memberships; command 0 adds the group and 3 removes it. A null MAC becomes an empty text.
JsonPtr MembershipRequest(const char *mac, int ep, int command, uint16_t group) {
    JsonPtr r = Envelope(Target{mac ? mac : "", ep}, 4, command);
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(r.get(), "Data"), "GroupId", group);
    return r;
}
}  // namespace

// The value is itself the command id of the On/Off cluster, 0 for off and 1 for on, and the same
// number marks the queue entry.
int QuvixDevice_ZCLOnOffCmd(const char *sid, const char *key, const char *value, const cJSON *zb, int onoff) {
    return SendTo({sid, key, value, 6, onoff, static_cast<uint16_t>(onoff), false, Echo::Switch}, zb, NoKeys);
}

// Builds the same request as QuvixDevice_ZCLOnOffCmd; the endpoint in "zb_info" decides what is
// switched.
int QuvixDevice_ZCLOnOffCmdXelbDisinfect(const char *sid, const char *key, const char *value, const cJSON *zb,
                                         int onoff) {
    return SendTo({sid, key, value, 6, onoff, static_cast<uint16_t>(onoff), false, Echo::Switch}, zb, NoKeys);
}

// For callers that have the address but no "zb_info": the "s_c" condition does not apply, while
// the limit of 16 characters for the MAC does.
int QuvixDevice_ZCLOnOffCmdByMacEp(const char *sid, const char *key, const char *value, const char *Mac, uint8_t Ep,
                                   int onoff) {
    if (Mac == nullptr || std::strlen(Mac) > 16) return -1;
    return Send({sid, key, value, 6, onoff, static_cast<uint16_t>(onoff), false, Echo::Switch}, Target{Mac, Ep},
                NoKeys);
}

// Writes FanMode (attribute 0, type 48, which is the 8-bit enumeration 0x30) of the Fan Control
// cluster: 0 is off and 4 is on. Other values are refused before the target is looked at.
int QuvixDevice_ZCLFanXelbWindDry(const char *sid, const char *key, const char *value, const cJSON *zb, int v) {
    if (v != 0 && v != 4) return -1;
    return SendTo({sid, key, value, 0x0202, kWriteAttribute, 0x0000, true, Echo::Switch}, zb, WriteKeys(0, 48, v));
}

// Writes the thermostat's SystemMode: 28 is 0x001C, the id used for the mark. 0 is off and 8 is
// the dry mode; other values are refused.
int QuvixDevice_ZCLThermostatXelbHotDry(const char *sid, const char *key, const char *value, const cJSON *zb, int v) {
    if (v != 0 && v != 8) return -1;
    return SendTo({sid, key, value, 0x0201, kWriteAttribute, 0x001C, true, Echo::Switch}, zb, WriteKeys(28, 48, v));
}

// Writes whatever attribute the caller names, with no check of type or value. The request carries
// the ids as full ints, the queue mark only the low 16 bits of the attribute id.
int QuvixDevice_ZCLWriteCmdInt(const char *sid, const char *key, const char *value, const cJSON *zb, int ClusterId,
                               int AttributeId, int AttributeDataType, int AttributeData) {
    Unicast u{sid, key, value, ClusterId, kWriteAttribute, static_cast<uint16_t>(AttributeId), true, Echo::Always, false};
    return SendTo(u, zb, WriteKeys(AttributeId, AttributeDataType, AttributeData));
}

int QuvixDevice_ZCLLevelCmd(const char *sid, const char *key, const char *value, const cJSON *zb, int Level,
                            int TransitionTime) {
    // Level goes out as given, so a percentage must already be converted. The capture by reference
    // is fine here because "fill" runs before the call returns.
    return SendTo({sid, key, value, 8, 4, 4, false, Echo::Always}, zb, [&](cJSON *d) {
        cJSON_AddNumberToObject(d, "Level", Level);
        cJSON_AddNumberToObject(d, "TransitionTime", TransitionTime);
    });
}

// Expects mireds and not kelvins: 4000 K must arrive as 250.
int QuvixDevice_ZCLColorControlMoveToColorTemperatureCmd(const char *sid, const char *key, const char *value,
                                                         const cJSON *zb, int ColorTemperature, int TransitionTime) {
    return SendTo({sid, key, value, 0x0300, 10, 10, false, Echo::Switch}, zb, [&](cJSON *d) {
        cJSON_AddNumberToObject(d, "ColorTemperature", ColorTemperature);
        cJSON_AddNumberToObject(d, "TransitionTime", TransitionTime);
    });
}

// Sets hue and saturation only; the brightness of a colour needs a level command of its own.
int QuvixDevice_ZCLColorControlMoveToHueAndSaturation(const char *sid, const char *key, const char *value,
                                                      const cJSON *zb, int Hue, int Saturation, int TransitionTime) {
    return SendTo({sid, key, value, 0x0300, 6, 6, false, Echo::Always}, zb, [&](cJSON *d) {
        cJSON_AddNumberToObject(d, "Hue", Hue);
        cJSON_AddNumberToObject(d, "Saturation", Saturation);
        cJSON_AddNumberToObject(d, "TransitionTime", TransitionTime);
    });
}

int QuvixDevice_ZCLColorControlColorLoopSet(const char *sid, const char *key, const char *value, const cJSON *zb,
                                            int UpdateFlags, int Action, int Direction, int Time, int StartHue,
                                            int OptionsMask, int OptionsOverride) {
    // 68 and 0x44 are the same number, once as the command and once as the id for the queue mark.
    return SendTo({sid, key, value, 0x0300, 68, 0x44, false, Echo::Always}, zb,
                  LoopKeys(UpdateFlags, Action, Direction, Time, StartHue, OptionsMask, OptionsOverride));
}

// The value is the Window Covering command itself: 0 up, 1 down, 2 stop.
int QuvixDevice_ZCLWindowCoveringUpDownStop(const char *sid, const char *key, const char *value, const cJSON *zb,
                                            int v) {
    return SendTo({sid, key, value, 0x0102, v, static_cast<uint16_t>(v), false, Echo::Switch}, zb, NoKeys);
}

// "Data" holds "value" twice: the number first, which the window-covering sender finds (first member of the name),
// then the property's value text.
int QuvixDevice_ZCLWindowCoveringPercent(const char *sid, const char *key, const char *value, const cJSON *zb,
                                         int v) {
    if (v < 0 || v > 100) return -1;
    // Command 5 moves to a lift percentage. For 30 with the value text "30", "Data" reads
    // {"value":30,"sid":...,"key":...,"value":"30"}; with the order reversed a lookup of "value"
    // would find the text.
    return SendTo({sid, key, value, 0x0102, 5, 5, false, Echo::Switch}, zb,
                  [&](cJSON *d) { cJSON_AddNumberToObject(d, "value", v); });
}

// Sends a passthrough text to the rack, then follows it up for the same type. Only the MAC is
// taken from "zb_info", but its "ep" must still be a text, or the whole call is refused.
int QuvixDevice_ZCLCustomCidXelbCmd(const char *sid, const char *key, const char *value, const cJSON *zb,
                                    const char *type, const char *data) {
    auto t = TargetOf(zb);
    if (!t || type == nullptr || data == nullptr) return -1;
    const std::string pass = std::string("0700201103") + type + data;
    // The fixed start takes 10 of the 63 characters, so "type" and "data" together may have at
    // most 53; a longer text is refused, not cut.
    if (pass.size() > 63) return -1;
    Target rack{t->mac, kRackPassEndpoint};
    Send({sid, key, value, 0xFC01, 0, 0, false, Echo::Switch}, rack,
         [&](cJSON *d) { cJSON_AddStringToObject(d, "PassData", pass.c_str()); });
    // Separates the follow-up call from the command just handed over.
    runtime_Pause(kRackQueryPause);
    QuvixDevice_XelbSetTimePassThoughDataByMac(t->mac.c_str(), type);
    return 0;
}

// Cluster and command come from the caller, while the keys are fixed by the function, so the two
// must fit together. The group id appears both as the address and in "Data".
int QuvixDevice_ZCLGroupOnOff(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId) {
    return SendGroup(GroupId, ClusterId, CmdId, [&](cJSON *d) { cJSON_AddNumberToObject(d, "GroupId", GroupId); });
}

int QuvixDevice_ZCLGroupLevelControl(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId, int Level,
                                     int TransitionTime) {
    // Level is sent as given, as in the command for one device; here "GroupId" is part of "Data".
    return SendGroup(GroupId, ClusterId, CmdId, [&](cJSON *d) {
        cJSON_AddNumberToObject(d, "GroupId", GroupId);
        cJSON_AddNumberToObject(d, "Level", Level);
        cJSON_AddNumberToObject(d, "TransitionTime", TransitionTime);
    });
}

// "Data" holds no "GroupId" here, as in the colour commands of virtual_groups.cpp; the group is
// named by the address alone.
int QuvixDevice_ZCLGroupColorControlMoveToColorTemperatureCmd(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId,
                                                              int ColorTemperature, int TransitionTime) {
    return SendGroup(GroupId, ClusterId, CmdId, [&](cJSON *d) {
        cJSON_AddNumberToObject(d, "ColorTemperature", ColorTemperature);
        cJSON_AddNumberToObject(d, "TransitionTime", TransitionTime);
    });
}

int QuvixDevice_ZCLGroupColorControlMoveToHueAndSaturation(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId,
                                                           int Hue, int Saturation, int TransitionTime) {
    return SendGroup(GroupId, ClusterId, CmdId, [&](cJSON *d) {
        cJSON_AddNumberToObject(d, "Hue", Hue);
        cJSON_AddNumberToObject(d, "Saturation", Saturation);
        cJSON_AddNumberToObject(d, "TransitionTime", TransitionTime);
    });
}

int QuvixDevice_ZCLGroupColorControlColorLoopSet(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId,
                                                 int UpdateFlags, int Action, int Direction, int Time, int StartHue,
                                                 int OptionsMask, int OptionsOverride) {
    return SendGroup(GroupId, ClusterId, CmdId,
                     LoopKeys(UpdateFlags, Action, Direction, Time, StartHue, OptionsMask, OptionsOverride));
}

int QuvixDevice_ZCLGroupWriteCmdInt(uint16_t GroupId, int ClusterId, int AttributeId, int AttributeDataType,
                                    int AttributeData) {
    // Passes false for the formatting, like the write to one device; the other group commands keep
    // the default of true.
    return SendGroup(GroupId, ClusterId, kWriteAttribute, WriteKeys(AttributeId, AttributeDataType, AttributeData),
                     false);
}

// Only hands the request over: it takes no pending slot and makes no pause, as the edit handler in
// virtual_groups.cpp does for its members.
int QuvixDevice_ZCLGroupAddGroup(const char *Mac, uint8_t Ep, uint16_t GroupId, const char *GroupName) {
    JsonPtr r = MembershipRequest(Mac, Ep, 0, GroupId);
    cJSON_AddStringToObject(cJSON_GetObjectItem(r.get(), "Data"), "GroupName", GroupName ? GroupName : "");
    Run(r.get(), Echo::Switch, true);
    return 0;
}

int QuvixDevice_ZCLGroupRemoveGroup(uint16_t GroupId) {
    // The members are collected under the list's shared hold and sent after it: the sender looks devices up itself.
    std::vector<std::pair<std::string, int>> members;
    // Tells an empty device list, which gives -1, from a list in which no endpoint holds the
    // group, which gives 0 with nothing sent.
    bool empty;
    {
        ZigbeeListWalk walk;
        empty = walk.head() == nullptr;
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            if (!n->ZigbeeDev) continue;
            const epInfo_t &e = *n->ZigbeeDev;
            // Each matching entry adds a member, so an endpoint with the group in two entries is
            // asked twice.
            for (const GroupInfoSt &g : e.GroupInfo) {
                if (g.GroupId != GroupId) continue;
                char mac[17];
                devList_MacText(e.MacAddr, mac);
                members.emplace_back(mac, e.endpoint);
            }
        }
    }
    if (empty) return -1;
    // The temporary request lives until the end of the whole statement, so the pointer from get()
    // stays valid while Run uses it.
    for (const auto &[mac, ep] : members) Run(MembershipRequest(mac.c_str(), ep, 3, GroupId).get(), Echo::Switch, true);
    return 0;
}
