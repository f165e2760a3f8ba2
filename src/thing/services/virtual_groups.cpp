/*
 * Turns the host's group requests into local JSON requests for the devices, and the state kept
 * here into messages for the host. Edit takes a pending slot before it hands over an Add Group;
 * the progress report later reads that slot, and the upgrade call records the joined or left group
 * in the mapping table. Property read and list upload answer from that table without asking a
 * device. Delete works from the device list instead, then frees the known-group rows. Group ids
 * are worked out anew from the group sid, and objects lacking a needed field are skipped while the
 * answer stays "200".
 */
#include "thing/services/virtual_groups.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "store/ep_groups.h"
#include "thing/model/mapping_table.h"
#include "thing/model/thing_ids.h"
#include "thing/link/uplink.h"
#include "thing/model/value_colour.h"
#include "thing/services/device_requests.h"
#include "thing/model/thing_state.h"

// Zero-initialised, so the table starts with every row free (IsUsed 0). Rows stay from one list
// upload to the next: a group whose members have all gone is still reported, with empty "sids",
// until a delete clears its row.
LinkGroupSidListSt g_LinkGroupSidListSt[kLinkGroupSidRows] = {};

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr char kTopicProgress[] = "/user/ipc/custom/device/group/control/configure/progress/up";
constexpr char kTopicReadReply[] = "/user/ipc/custom/device/group/control/property/read_reply";
constexpr char kTopicListUpload[] = "/user/ipc/custom/device/group/control/list_upload";
// The pauses run while the handler holds operate_sid_list_mutex, so they add up for whoever waits
// on it: ten members cost about 600 ms.
constexpr auto kMemberPause = std::chrono::milliseconds(60);  // between two members' Add Group
constexpr auto kCctPause = std::chrono::milliseconds(20);
constexpr auto kRgbPause = std::chrono::milliseconds(80);     // after each of the two colour requests
// A command number has a meaning only together with its cluster: in the ZigBee Cluster Library, 0
// is Off in cluster 6 but Add Group in cluster 4.
constexpr uint16_t kClusterGroups = 4, kClusterOnOff = 6, kClusterLevel = 8, kClusterColour = 0x0300;
constexpr uint16_t kClusterThermostat = 0x0201;

using Lock = std::lock_guard<std::recursive_mutex>;

// With "QuvixDevice_DeviceGroupControlDown" the result is
// "[(Quvix_Device)QuvixDevice_DeviceGroupControlDown]".
std::string Prefix(const char *function) { return std::string("[(") + kLogTag + ")" + function + "]"; }

// The whole request, to every local client under the handler's own topic.
void Echo(const char *function, const cJSON *request) {
    bus_PublishText(0, bus_PrintJson(request, false), (Prefix(function) + ":").c_str(), 0);
}

// N is deduced from the destination array, so this works on real arrays and not on pointers. The
// text is cut to N - 1 characters and always terminated; a null source leaves an empty text.
template <size_t N>
void CopyText(char (&dst)[N], const char *src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

// The new object belongs to the array afterwards and is freed with it.
void AddSidSpk(cJSON *sids, const char *sid, const char *spk) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid);
    cJSON_AddStringToObject(o, "spk", spk);
    cJSON_AddItemToArray(sids, o);
}

// Whether a "groups" array holds an entry of this group sid.
bool HasGroupSid(const cJSON *groups, const char *groupSid) {
    // A null or missing "groups" gives false, because the cJSON loop runs zero times on a null
    // array.
    const cJSON *g = nullptr;
    cJSON_ArrayForEach(g, groups) if (mapping_TextIs(g, "group_sid", groupSid)) return true;
    return false;
}

// ---- requests of the local protocol, as the bridge's group builders write them ----

// Runs one request as requester 0 (no client); echoes it when asked.
void HandOver(cJSON *request, bool echo) {
    // Ownership stays with the caller, which is why the request can still be printed after it has
    // run.
    thing_RunDeviceRequest(request, false);
    if (echo) bus_Debug(bus_PrintJson(request, false), DebugGate::Always, 0);
}

// Common frame of the requests built here. The request takes over "address", which is a MAC text
// for one device or a number for a group. A negative endpoint leaves "Epoint" out, as a group has
// none. The pointer put into "data" is borrowed: it is valid only as long as the returned request
// lives.
JsonPtr Request(cJSON *address, int endpoint, uint16_t cluster, int sendMode, int command, cJSON **data) {
    JsonPtr r(cJSON_CreateObject());
    cJSON_AddItemToObject(r.get(), "DeviceAddr", address);
    if (endpoint >= 0) cJSON_AddNumberToObject(r.get(), "Epoint", endpoint);
    cJSON_AddNumberToObject(r.get(), "Cluster_ID", cluster);
    cJSON_AddNumberToObject(r.get(), "SendMode", sendMode);
    cJSON_AddNumberToObject(r.get(), "Command", command);
    *data = cJSON_AddObjectToObject(r.get(), "Data");
    return r;
}

// A group-addressed command (send mode 1): data holds the command's own keys in order.
void GroupCommand(uint16_t group, uint16_t cluster, uint8_t command,
                  std::initializer_list<std::pair<const char *, int>> keys) {
    // The number as address and the -1 endpoint make this a group request. For group 5 switched on
    // it holds DeviceAddr 5, Cluster_ID 6, SendMode 1, Command 1 and Data {"GroupId":5}.
    cJSON *data = nullptr;
    JsonPtr r = Request(cJSON_CreateNumber(group), -1, cluster, 1, command, &data);
    for (const auto &[key, value] : keys) cJSON_AddNumberToObject(data, key, value);
    HandOver(r.get(), true);
}

// Membership is set per endpoint, so this goes to one device (send mode 2). Command 0 of the
// Groups cluster is Add Group; the echo appears only with the debug switch at 1.
void AddGroupRequest(const char *mac, int endpoint, uint16_t group, const char *name) {
    cJSON *data = nullptr;
    JsonPtr r = Request(cJSON_CreateString(mac), endpoint, kClusterGroups, 2, 0, &data);
    cJSON_AddNumberToObject(data, "GroupId", group);
    cJSON_AddStringToObject(data, "GroupName", name);
    HandOver(r.get(), debug_onoff.load() == 1);
}

// One Remove Group to every endpoint that holds the group. The endpoints are collected first: the request function
// looks the device up again, which must not happen inside this walk.
void RemoveGroupRequests(uint16_t group) {
    // MAC and endpoint are copied out, so nothing here refers to a list node once the walk has
    // ended.
    std::vector<std::pair<std::string, int>> members;
    {
        // The enclosing braces end the walk before the first request is handed over; keep the
        // sending loop outside them.
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            if (!n->ZigbeeDev) continue;
            const epInfo_t &e = *n->ZigbeeDev;
            // Room for the 16 hex digits of an 8-byte MAC and the terminator.
            char mac[17];
            devList_MacText(e.MacAddr, mac);
            for (const GroupInfoSt &g : e.GroupInfo)
                if (g.GroupId == group) members.emplace_back(mac, e.endpoint);
        }
    }
    // Command 3 of the Groups cluster is Remove Group. The answers are not awaited here, and with
    // no member found nothing is sent.
    for (const auto &[mac, endpoint] : members) {
        cJSON *data = nullptr;
        JsonPtr r = Request(cJSON_CreateString(mac.c_str()), endpoint, kClusterGroups, 2, 3, &data);
        cJSON_AddNumberToObject(data, "GroupId", group);
        HandOver(r.get(), debug_onoff.load() == 1);
    }
}

// ---- edit ----

// Takes the first free pending slot for this member (none left: the Add Group goes untracked).
void TakeSlot(const char *groupSid, const char *memberSid, const char *spk, int total, int position,
              const char *mac, int endpoint, uint16_t group, const char *name) {
    // Taken while the edit handler already holds operate_sid_list_mutex, which is the required
    // order. It is released on return, so the Add Group and the pause after it run without it.
    std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
    for (LinkGroupSt &g : g_LinkGroupSt) {
        if (g.IsUsed != 0) continue;
        // Resets the whole slot first, so that no state or message of an earlier member shows up
        // in this one's progress report.
        g = LinkGroupSt{};
        CopyText(g.Sid, groupSid);
        CopyText(g.SidsSid, memberSid);
        CopyText(g.SidsSidSpk, spk);
        g.SidsTotalNum = total;
        // The position counts from 1 and becomes the left part of the "progress" text: the third
        // of five members is reported as "3/5".
        g.SidsNumSN = position;
        CopyText(g.Reserve1, "Reserve1");
        CopyText(g.Reserve2, "Reserve2");
        CopyText(g.Reserve3, "Reserve3");
        CopyText(g.MacAddr, mac);
        g.Epoint = static_cast<unsigned char>(endpoint);
        g.GroupId = group;
        CopyText(g.GroupName, name);
        const std::string line = Prefix("QuvixDevice_DeviceGroupControlEdit") + "slot:Sid=" + g.Sid +
                                 ",SidsSid=" + g.SidsSid + ",MacAddr=" + g.MacAddr + ",Epoint=" +
                                 std::to_string(endpoint) + ",GroupId=" + std::to_string(group) + ",progress=" +
                                 std::to_string(position) + "/" + std::to_string(total);
        bus_Debug(line, DebugGate::Always, 0);
        // Set last, when all other fields are filled: the progress report looks only at slots with
        // IsUsed 1.
        g.IsUsed = 1;
        return;
    }
}

// Finds the member's device through the mapping table and asks it to join. A sid that matches no
// node, or a node without "spk", takes no slot and sends nothing. The walk goes on after a match,
// so each further node with the same sid gets its own slot, request and pause.
void EditMember(const char *groupSid, const char *name, uint16_t group, const char *memberSid, int total,
                int position) {
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        if (!cJSON_IsObject(zb) || !cJSON_IsObject(info) || !mapping_TextIs(info, "sid", memberSid)) continue;
        const char *spk = mapping_Text(info, "spk");
        if (spk == nullptr) continue;
        const char *mac = mapping_Text(zb, "mac");
        const char *ep = mapping_Text(zb, "ep");
        // The table keeps the endpoint as text: "11" gives 11, while a missing or non-numeric text
        // gives 0.
        const int endpoint = ep ? std::atoi(ep) : 0;
        // The slot is taken before the request goes out, so that an answer arriving at once still finds it.
        TakeSlot(groupSid, memberSid, spk, total, position, mac ? mac : "", endpoint, group, name);
        AddGroupRequest(mac ? mac : "", endpoint, group, name);
        runtime_Pause(kMemberPause);
    }
}

// ---- down ----

// Level 0..255 of a percentage, halves away from zero.
int LevelOfPercent(int percent) { return static_cast<int>(std::lround(percent * 255.0 / 100.0)); }

// Sets a colour given as "r,g,b" in two steps, because brightness belongs to the Level cluster
// while hue and saturation belong to the Colour cluster.
void DownRgb(uint16_t group, const char *value) {
    int parts[3] = {0, 0, 0};
    const char *p = value;
    // Each round reads one number and moves behind the next comma. "255,128,0" gives 255, 128 and
    // 0; "255" alone leaves green and blue at 0. Only the low byte is kept, so 256 becomes 0.
    for (int i = 0; i < 3 && p; ++i) {
        parts[i] = std::atoi(p) & 0xFF;
        p = std::strchr(p, ',');
        if (p) ++p;
    }
    unsigned char h = 0, s = 0, v = 0;
    QuvixDevice_RGB2HSV(static_cast<unsigned char>(parts[0]), static_cast<unsigned char>(parts[1]),
                        static_cast<unsigned char>(parts[2]), &h, &s, &v);
    char line[160];
    std::snprintf(line, sizeof line, "%srgb=%d,%d,%d;hsv=%d,%d,%d", Prefix("QuvixDevice_DeviceGroupControlDown").c_str(),
                  parts[0], parts[1], parts[2], h, s, v);
    bus_Debug(line, DebugGate::Always, 0);
    // The V part of the colour goes out as the level, so an "rgb" value also changes the
    // brightness that an earlier "brightness" item of the same request has set.
    GroupCommand(group, kClusterLevel, 4, {{"GroupId", group}, {"Level", v}, {"TransitionTime", 0}});
    runtime_Pause(kRgbPause);
    GroupCommand(group, kClusterColour, 6, {{"Hue", h}, {"Saturation", s}, {"TransitionTime", 0}});
    // The pause after the second request separates it from the command of the next status item.
    runtime_Pause(kRgbPause);
}

// Writes the thermostat's SystemMode attribute (0x001C, an 8-bit enumeration, type 0x30) for the
// whole group. A mode name outside the table sends nothing.
void DownMode(uint16_t group, const char *value) {
    static constexpr std::pair<const char *, int> kModes[] = {
        {"cool", 3}, {"heat", 4}, {"fan", 7}, {"auto", 1}, {"dry", 8}};
    for (const auto &[name, mode] : kModes) {
        if (std::strcmp(value, name) != 0) continue;
        // 120 is the write request of the local protocol, the same number as kWriteAttribute in
        // zcl_builders.cpp, and not a command of the thermostat cluster.
        GroupCommand(group, kClusterThermostat, 120,
                     {{"Undivided", 0}, {"AttributeId", 0x001C}, {"AttributeDataType", 0x30}, {"AttributeData", mode}});
        return;
    }
}

// Maps one key and its text value to group commands. An unknown key sends nothing, and the handler
// still answers "200".
void DownKey(uint16_t group, const char *key, const char *value) {
    if (std::strcmp(key, "on_off") == 0) {
        // "on" gives command 1 and "off" command 0; any other text gives 255, and the request is
        // handed over in that case too.
        const int command = std::strcmp(value, "on") == 0 ? 1 : std::strcmp(value, "off") == 0 ? 0 : 255;
        GroupCommand(group, kClusterOnOff, static_cast<uint8_t>(command), {{"GroupId", group}});
    } else if (std::strcmp(key, "brightness") == 0) {
        // The host sends a percentage, the cluster takes 0 to 255: "50" gives 127.5, rounded to
        // 128, and "1" gives 2.55, rounded to 3.
        GroupCommand(group, kClusterLevel, 4,
                     {{"GroupId", group}, {"Level", LevelOfPercent(std::atoi(value))}, {"TransitionTime", 0}});
    } else if (std::strcmp(key, "cct") == 0) {
        // No colour temperature lies at 0 K or below: such a value sends nothing.
        const int kelvin = std::atoi(value);
        if (kelvin <= 0) return;
        // The command takes mireds, a million divided by the kelvins: 4000 K gives 250, and 2700 K
        // gives 370.37, rounded to 370.
        GroupCommand(group, kClusterColour, 10,
                     {{"ColorTemperature", static_cast<int>(std::lround(1000000.0 / kelvin))}, {"TransitionTime", 0}});
        runtime_Pause(kCctPause);
    } else if (std::strcmp(key, "rgb") == 0) {
        DownRgb(group, value);
    } else if (std::strcmp(key, "colorful") == 0) {
        // In the colour loop command, UpdateFlags 3 marks only Action and Direction as fields to
        // apply, so the zeros in Time and StartHue change nothing on the lamp. A value other than
        // "on" stops the loop.
        GroupCommand(group, kClusterColour, 68,
                     {{"UpdateFlags", 3}, {"Action", std::strcmp(value, "on") == 0 ? 1 : 0}, {"Direction", 1},
                      {"Time", 0}, {"StartHue", 0}, {"OptionsMask", 0}, {"OptionsOverride", 0}});
    } else if (std::strcmp(key, "mode") == 0) {
        DownMode(group, value);
    }
}

// Sends a message of ours; when it went out, a copy to local clients and the debug log.
void SendAndLog(const char *topic, const cJSON *msg, const char *function) {
    // The log is a record of what was sent: if the uplink returns anything but 0, no copy appears.
    if (thing_SendUplink(topic, msg) != 0) return;
    const std::string line = Prefix(function) + bus_PrintJson(msg, false);
    bus_Debug(line, DebugGate::Always, 0);
    debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), nullptr, 0);
}
}  // namespace

uint16_t thing_GroupIdOfSid(const char *sid) {
    // The first channel byte is the high one: bytes 0x12 and 0x34 give 0x1234, which is 4660. Two
    // group sids with the same channel digits therefore name the same ZigBee group.
    const sid_t s = QuvixDevice_SidStrToSidSt(sid);
    return static_cast<uint16_t>(s.channel[0] << 8 | s.channel[1]);
}

// Asks each listed member to join. A member left out of "sids" is not removed by this; removal
// goes through the delete handler and the devices' answers.
cJSON *QuvixDevice_DeviceGroupControlEdit(cJSON *request) {
    Lock lock(operate_sid_list_mutex);
    cJSON *objects = cJSON_GetObjectItem(request, "objects");
    if (!cJSON_IsArray(objects)) return cJSON_CreateString("100");
    Echo(__func__, request);
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        const char *groupSid = mapping_Text(o, "sid");
        const char *name = mapping_Text(o, "name");
        if (!cJSON_IsObject(o) || groupSid == nullptr || name == nullptr) continue;
        const uint16_t group = thing_GroupIdOfSid(groupSid);
        const cJSON *sids = cJSON_GetObjectItem(o, "sids");
        if (!cJSON_IsArray(sids)) continue;
        // The total counts all entries of "sids", and the position below advances for entries that
        // are skipped too, so "3/5" gives the place in the host's own list.
        const int total = cJSON_GetArraySize(sids);
        int position = 0;
        const cJSON *member = nullptr;
        cJSON_ArrayForEach(member, sids) {
            ++position;
            const char *memberSid = mapping_Text(member, "sid");
            if (cJSON_IsObject(member) && memberSid) EditMember(groupSid, name, group, memberSid, total, position);
        }
    }
    // "200" says that the request was taken, not that the members have joined; that comes later
    // through the progress report.
    return cJSON_CreateString("200");
}

// Works on the devices and the known-group rows only. The "groups" entries in the mapping table
// stay until the upgrade call is made with IsDelete 1.
cJSON *QuvixDevice_DeviceGroupControlDelete(cJSON *request) {
    Lock lock(operate_sid_list_mutex);
    cJSON *objects = cJSON_GetObjectItem(request, "objects");
    if (!cJSON_IsArray(objects)) return cJSON_CreateString("100");
    Echo(__func__, request);
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        const char *groupSid = mapping_Text(o, "sid");
        if (!cJSON_IsObject(o) || groupSid == nullptr) continue;
        const uint16_t group = thing_GroupIdOfSid(groupSid);
        bus_Debug(Prefix(__func__) + "GroupSid=" + groupSid + ",GroupId=" + std::to_string(group),
                  DebugGate::Always, 0);
        RemoveGroupRequests(group);
        // Looks through the whole table and not just up to the first match. The cleared row is
        // free for another group; a later list upload fills one again if a mapping node still
        // names this group.
        for (LinkGroupSidListSt &row : g_LinkGroupSidListSt) {
            if (row.IsUsed != 1 || std::strcmp(row.GroupSid, groupSid) != 0) continue;
            bus_Debug(Prefix(__func__) + "row cleared:GroupSid=" + row.GroupSid + ",GroupId=" + row.GroupId,
                      DebugGate::Always, 0);
            row = LinkGroupSidListSt{};
        }
    }
    return cJSON_CreateString("200");
}

// Sends the status items in the order of the request, each finished with its pauses before the
// next: on_off "on" followed by brightness "50" gives an On command, then level 128.
cJSON *QuvixDevice_DeviceGroupControlDown(cJSON *request) {
    Lock lock(operate_sid_list_mutex);
    cJSON *objects = cJSON_GetObjectItem(request, "objects");
    if (!cJSON_IsArray(objects)) return cJSON_CreateString("100");
    Echo(__func__, request);
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        const char *groupSid = mapping_Text(o, "sid");
        const cJSON *status = cJSON_GetObjectItem(o, "status");
        if (!cJSON_IsObject(o) || groupSid == nullptr || !cJSON_IsArray(status)) continue;
        const uint16_t group = thing_GroupIdOfSid(groupSid);
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, status) {
            const char *key = mapping_Text(item, "key");
            const char *value = mapping_Text(item, "value");
            if (!cJSON_IsObject(item) || key == nullptr || value == nullptr) continue;
            bus_Debug(Prefix(__func__) + "GroupId=" + std::to_string(group) + ",key=" + key + ",value=" + value,
                      DebugGate::Always, 0);
            DownKey(group, key, value);
        }
    }
    return cJSON_CreateString("200");
}

cJSON *QuvixDevice_DeviceGroupControlPropertyRead(cJSON *request) {
    Lock lock(operate_sid_list_mutex);
    cJSON *objects = cJSON_GetObjectItem(request, "objects");
    if (!cJSON_IsArray(objects)) return cJSON_CreateString("100");
    Echo(__func__, request);
    // Points into the message, which owns the list; the elements added below are freed with it.
    cJSON *out = nullptr;
    JsonPtr msg(thing_NewListEnvelope(&out));
    const cJSON *table = mapping_Objects();
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        const char *groupSid = mapping_Text(o, "sid");
        // With an empty mapping table no element is made, yet the reply still goes out with an
        // empty list.
        if (!cJSON_IsObject(o) || groupSid == nullptr || cJSON_GetArraySize(table) == 0) continue;
        // A group counts as on when at least one member is on: off, on, off gives "on". A group
        // without members is answered "off" with empty "sids".
        bool on = false;
        cJSON *sids = cJSON_CreateArray();
        const cJSON *node = nullptr;
        cJSON_ArrayForEach(node, table) {
            const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
            const char *sid = mapping_Text(info, "sid");
            const char *spk = mapping_Text(info, "spk");
            const cJSON *groups = cJSON_GetObjectItem(info, "groups");
            if (!cJSON_IsObject(cJSON_GetObjectItem(node, "zb_info")) || !cJSON_IsObject(info) || !sid || !spk ||
                !cJSON_IsArray(groups))
                continue;
            bool member = false;
            const cJSON *g = nullptr;
            // The loop does not stop at the first match, so a function that holds two entries of
            // this group is listed twice.
            cJSON_ArrayForEach(g, groups) {
                if (!mapping_TextIs(g, "group_sid", groupSid)) continue;
                AddSidSpk(sids, sid, spk);
                member = true;
            }
            if (!member) continue;
            const cJSON *s = nullptr;
            // This is the last state stored in the table; no device is asked. A missing "status"
            // leaves the result unchanged.
            cJSON_ArrayForEach(s, cJSON_GetObjectItem(info, "status"))
                if (mapping_TextIs(s, "key", "on_off") && mapping_TextIs(s, "value", "on")) on = true;
        }
        cJSON *element = cJSON_CreateObject();
        cJSON_AddStringToObject(element, "sid", groupSid);
        cJSON *status = cJSON_AddArrayToObject(element, "status");
        cJSON *onOff = cJSON_CreateObject();
        cJSON_AddStringToObject(onOff, "key", "on_off");
        cJSON_AddStringToObject(onOff, "value", on ? "on" : "off");
        cJSON_AddItemToArray(status, onOff);
        cJSON_AddItemToObject(element, "sids", sids);
        cJSON_AddItemToArray(out, element);
    }
    // The outcome of the sending is not checked: the handler answers "200" either way.
    SendAndLog(kTopicReadReply, msg.get(), __func__);
    return cJSON_CreateString("200");
}

// Works only on the request itself and changes no table: each object is echoed as a text of its
// own under the handler's topic.
cJSON *QuvixDevice_DeviceGroupControlListReply(cJSON *request) {
    cJSON *objects = cJSON_GetObjectItem(request, "objects");
    if (!cJSON_IsArray(objects)) return cJSON_CreateString("100");
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) if (cJSON_IsObject(o)) Echo(__func__, o);
    return cJSON_CreateString("200");
}

// Takes no lock itself: thing_LinkGroupLock() is a plain mutex which the caller already holds, and
// locking it again here would block. ConfigState and its message are reported as they stand, so
// they must be set before the call and the slot cleared after it.
void QuvixDevice_DeviceGroupControlConfigureProgressUp(const char *Sid, const char *SidsSid) {
    if (Sid == nullptr || SidsSid == nullptr) return;
    cJSON *objects = nullptr;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    for (const LinkGroupSt &g : g_LinkGroupSt) {
        // Several slots can match if the same member was asked more than once; each gives its own
        // element. With no match the message goes out with an empty list.
        if (g.IsUsed != 1 || std::strcmp(g.Sid, Sid) != 0 || std::strcmp(g.SidsSid, SidsSid) != 0) continue;
        cJSON *element = cJSON_CreateObject();
        cJSON_AddStringToObject(element, "sid", g.Sid);
        cJSON *member = cJSON_CreateObject();
        cJSON_AddStringToObject(member, "sid", g.SidsSid);
        cJSON_AddNumberToObject(member, "config_state", g.ConfigState);
        cJSON_AddStringToObject(member, "msg", g.ConfigStateMsg);
        cJSON_AddItemToArray(cJSON_AddArrayToObject(element, "sids"), member);
        char progress[32];
        // Two ints and the slash need at most 24 bytes with the terminator, so 32 suffice.
        std::snprintf(progress, sizeof progress, "%d/%d", g.SidsNumSN, g.SidsTotalNum);
        cJSON_AddStringToObject(element, "progress", progress);
        cJSON_AddItemToArray(objects, element);
    }
    SendAndLog(kTopicProgress, msg.get(), __func__);
}

// Brings the mapping table in line with a device's answer; property read and list upload see the
// change from then on. It takes operate_sid_list_mutex, so by the lock order it must not be called
// with thing_LinkGroupLock() held.
void QuvixDevice_DeviceGroupControlUpgrade(const char *SidsSid, uint16_t GroupId, const char *GroupSid,
                                           const char *GroupName, uint8_t IsDelete) {
    if (SidsSid == nullptr || GroupSid == nullptr) return;
    // The answer comes on the serial reader: the table is changed under its lock like every other change.
    Lock lock(operate_sid_list_mutex);
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        cJSON *groups = cJSON_GetObjectItem(info, "groups");
        // Only a node that already has a "groups" array is changed; none is created here.
        if (!mapping_TextIs(info, "sid", SidsSid) || !cJSON_IsArray(groups)) continue;
        if (IsDelete == 1) {
            // Runs from the end because a deletion moves the later entries down: removing index 1
            // of three puts the old index 2 in its place, and that one has been looked at already.
            for (int i = cJSON_GetArraySize(groups) - 1; i >= 0; --i) {
                const cJSON *g = cJSON_GetArrayItem(groups, i);
                if (!mapping_Text(g, "group_id") || !mapping_TextIs(g, "group_sid", GroupSid)) continue;
                bus_Debug(Prefix(__func__) + "removed:sid=" + SidsSid + ",group_sid=" + GroupSid, DebugGate::Always, 0);
                cJSON_DeleteItemFromArray(groups, i);
            }
            continue;
        }
        cJSON *g = cJSON_CreateObject();
        // Stored as decimal text, since the removal above and the list upload both read "group_id"
        // as text.
        cJSON_AddStringToObject(g, "group_id", std::to_string(GroupId).c_str());
        cJSON_AddStringToObject(g, "group_sid", GroupSid);
        // An empty name keeps the entry complete; the list upload passes over entries that have no
        // "group_name".
        cJSON_AddStringToObject(g, "group_name", GroupName ? GroupName : "");
        cJSON_AddItemToArray(groups, g);
        const std::string line = Prefix(__func__) + "added:sid=" + SidsSid + ",group_id=" + std::to_string(GroupId) +
                                 ",group_sid=" + GroupSid;
        bus_Debug(line, DebugGate::Always, 0);
    }
}

// Works in two passes: first the groups named in the mapping table that have no row yet get one,
// then each used row is sent with its present members. Without a table nothing is collected or
// sent.
void QuvixDevice_DeviceGroupControlListUpload() {
    Lock lock(operate_sid_list_mutex);
    const cJSON *table = mapping_Objects();
    if (!cJSON_IsArray(table)) return;
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, table) {
        const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        const cJSON *groups = cJSON_GetObjectItem(info, "groups");
        if (!cJSON_IsObject(info) || !mapping_Text(info, "sid") || !mapping_Text(info, "spk") || !cJSON_IsArray(groups))
            continue;
        const cJSON *g = nullptr;
        cJSON_ArrayForEach(g, groups) {
            const char *id = mapping_Text(g, "group_id"), *sid = mapping_Text(g, "group_sid"),
                       *name = mapping_Text(g, "group_name");
            if (!id || !sid || !name) continue;
            bool known = false;
            // One row per group sid: the first entry met decides the id and name, and later
            // members of the same group add nothing here.
            for (const LinkGroupSidListSt &row : g_LinkGroupSidListSt)
                if (row.IsUsed == 1 && std::strcmp(row.GroupSid, sid) == 0) known = true;
            if (known) continue;
            // With all 200 rows in use the loop ends without a copy, and the new group is left out
            // of the message.
            for (LinkGroupSidListSt &row : g_LinkGroupSidListSt) {
                if (row.IsUsed == 1) continue;
                CopyText(row.GroupId, id);
                CopyText(row.GroupSid, sid);
                CopyText(row.GroupName, name);
                row.IsUsed = 1;
                break;
            }
        }
    }
    cJSON *objects = nullptr;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    for (const LinkGroupSidListSt &row : g_LinkGroupSidListSt) {
        if (row.IsUsed != 1) continue;
        cJSON *element = cJSON_CreateObject();
        cJSON_AddStringToObject(element, "sid", row.GroupSid);
        cJSON_AddStringToObject(element, "name", row.GroupName);
        cJSON_AddStringToObject(element, "type", "");
        cJSON *sids = cJSON_AddArrayToObject(element, "sids");
        cJSON_ArrayForEach(node, table) {
            const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
            const char *sid = mapping_Text(info, "sid"), *spk = mapping_Text(info, "spk");
            // A function appears once per group here even if its "groups" holds the sid twice,
            // unlike in the property read.
            if (sid && spk && HasGroupSid(cJSON_GetObjectItem(info, "groups"), row.GroupSid)) AddSidSpk(sids, sid, spk);
        }
        cJSON_AddItemToArray(objects, element);
    }
    if (thing_SendUplink(kTopicListUpload, msg.get()) == 0 && debug_onoff.load() == 1)
        bus_Debug(Prefix(__func__) + bus_PrintJson(msg.get(), false), DebugGate::Always, 0);
}
