/*
 * Sends Groups cluster commands to devices and keeps the gateway's own group table in step with
 * their answers. A request looks its device up, packs a payload of a few bytes and hands it
 * straight to the serial port; it leaves the table alone. Membership is recorded later, when the
 * device's Add or Remove answer arrives. The table exists in memory and in a database, and the
 * answer handlers change both while holding groupList_Lock, so the two agree. The commands that
 * report groups copy them under that lock and publish after releasing it.
 */
#include "zcl/zcl_groups.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/ep_groups.h"
#include "store/group_table.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_sender.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr uint16_t kClusterGroups = 0x0004;
constexpr uint8_t kCmdAdd = 0x00, kCmdView = 0x01, kCmdMembership = 0x02, kCmdRemove = 0x03, kCmdRemoveAll = 0x04,
                  kCmdAddIfIdentifying = 0x05;
// Two refusals that still settle the question of membership: the device already has the group, or
// does not have it. The answer handlers treat them like a success for that reason.
constexpr uint8_t kStatusDuplicate = 0x8A, kStatusNotFound = 0x8B;
// Limit in bytes for a stored group name, applied both when a group arrives in a frame and when a
// client renames it.
constexpr size_t kRenameMax = 31;
constexpr size_t kGroupListTextMax = 511;

// Takes the serial route, so no device record is needed and nullptr is passed for it. Frame id and
// response flag are fixed at 0 here, which is why builders going through this function ignore
// theirs.
void SendGroupFrame(unsigned char *nwkAddr, unsigned char endpoint, unsigned char addrmode, uint8_t command,
                    const uint8_t *data, size_t n) {
    zcl_SendFrame(zcl_ClusterFields(0, 0, nwkAddr, endpoint, addrmode, kClusterGroups, command), data, n, nullptr,
                  zcl_Via::Serial);
}

// The id goes out low byte first: group 0x1234 becomes 34 12. With emptyName a third byte 00
// follows, the length prefix of an empty ZCL string; the two add commands carry a name field,
// while View and Remove end after the id.
void SendWithId(unsigned char *nwkAddr, unsigned char endpoint, unsigned char addrmode, uint8_t command,
                uint16_t groupId, bool emptyName) {
    const uint8_t d[3] = {static_cast<uint8_t>(groupId & 0xFF), static_cast<uint8_t>(groupId >> 8), 0x00};
    SendGroupFrame(nwkAddr, endpoint, addrmode, command, d, emptyName ? 3 : 2);
}

// The addressed endpoint of this gateway's own network; unknown: error 3.
std::optional<zcl_Target> Device(int clientFd, const char *macText, uint8_t endpoint) {
    auto t = zcl_FindTarget(macText, endpoint, false);
    if (!t) SendErrorResult(clientFd, kErrorUnknownDevice);
    return t;
}

// Add Group and Remove Group to each listed endpoint that is known; a malformed entry is skipped.
void ForEachListed(cJSON *Data, void (*send)(unsigned char, unsigned char, unsigned char *, unsigned char,
                                             unsigned char, unsigned short)) {
    // Without a GroupId nothing is sent to any entry, and the client gets no error from here.
    int groupId = 0;
    if (!bus_GetNumber(Data, "GroupId", &groupId)) return;
    cJSON *list = cJSON_GetObjectItem(Data, "DeviceList");
    if (!cJSON_IsArray(list)) return;
    for (cJSON *e = list->child; e; e = e->next) {
        cJSON *mac = cJSON_GetObjectItem(e, "DeviceAddr");
        cJSON *ep = cJSON_GetObjectItem(e, "Epoint");
        if (!cJSON_IsString(mac) || mac->valuestring == nullptr || !cJSON_IsNumber(ep)) continue;
        // An unknown device is passed over silently, so one stale entry does not stop the rest of
        // the list.
        auto t = zcl_FindTarget(mac->valuestring, static_cast<uint8_t>(ep->valueint), false);
        if (!t) continue;
        send(0, 0, t->record.nwkAddr, static_cast<uint8_t>(ep->valueint), 2, static_cast<uint16_t>(groupId));
    }
}

// Stores a changed group in place of its line, in one step: a line that cannot be written leaves the old one.
void RewriteGroup(const GroupNode &g) {
    // Callers hold groupList_Lock, so the record cannot change under another holder of the lock
    // while its line is being written.
    if (!groupDbRewriteGroup(g.get())) MYPRINTF("group %u could not be written back\n", g->id);
}

// A snapshot of one group, detached from the shared list, so it can be read after the lock is
// released.
struct GroupCopy {
    uint16_t id;
    std::string name;
    std::vector<groupMembersRecord_t> members;
};
std::vector<GroupCopy> CopyGroups() {
    std::vector<GroupCopy> out;
    std::lock_guard<std::mutex> lock(groupList_Lock());
    for (GroupNode g = groupList_Head(); g; g = g->next) out.push_back({g->id, g->name, g->Headmembers});
    return out;
}
}  // namespace

// ---- requests ----

void Device_ZCLGroupAddEqtoGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char,
                                 cJSON *Data) {
    // The lookup comes first, so an unknown device is reported even when GroupId is missing too; a
    // missing GroupId alone ends the request without a reply. The address passed on points into
    // t's own copy of the record, so t must live until the send returns.
    auto t = Device(clientFd, Macaddr, Endpoint);
    int groupId = 0;
    if (!t || !bus_GetNumber(Data, "GroupId", &groupId)) return;
    Device_ZCLGroupAddEqtoGroup2_SPSend(0, 0, t->record.nwkAddr, Endpoint, 2, static_cast<uint16_t>(groupId));
}

void Device_ZCLGroupViewGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *Data) {
    auto t = Device(clientFd, Macaddr, Endpoint);
    int groupId = 0;
    if (!t || !bus_GetNumber(Data, "GroupId", &groupId)) return;
    SendWithId(t->record.nwkAddr, Endpoint, 2, kCmdView, static_cast<uint16_t>(groupId), false);
}

void Device_ZCLGroupGetGroupMembership(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char,
                                       cJSON *Data) {
    auto t = Device(clientFd, Macaddr, Endpoint);
    int count = 0;
    if (!t || !bus_GetNumber(Data, "GroupIdCount", &count)) return;
    // The count alone: no group list follows, so the device lists every group it holds.
    const uint8_t d[1] = {static_cast<uint8_t>(count)};
    SendGroupFrame(t->record.nwkAddr, Endpoint, 2, kCmdMembership, d, sizeof d);
}

void Device_ZCLGroupRemoveEqfromGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char,
                                      cJSON *Data) {
    auto t = Device(clientFd, Macaddr, Endpoint);
    int groupId = 0;
    if (!t || !bus_GetNumber(Data, "GroupId", &groupId)) return;
    Device_ZCLGroupRemoveEqfromGroup2_SPSend(0, 0, t->record.nwkAddr, Endpoint, 2, static_cast<uint16_t>(groupId));
}

void Device_ZCLGroupRemoveAllGroups(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *) {
    auto t = Device(clientFd, Macaddr, Endpoint);
    if (!t) return;
    Device_ZCLR7XGroupMsRemoveEqtoAllGroup_SPSend(0, 0, t->record.nwkAddr, Endpoint, 2);
}

void Device_ZCLGroupAddGroupIfIdentifying(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char,
                                          cJSON *Data) {
    auto t = Device(clientFd, Macaddr, Endpoint);
    int groupId = 0;
    if (!t || !bus_GetNumber(Data, "GroupId", &groupId)) return;
    // The whole 16-bit id, as Add Group sends it: the device must join the group the client named.
    SendWithId(t->record.nwkAddr, Endpoint, 2, kCmdAddIfIdentifying, static_cast<uint16_t>(groupId), true);
}

// The client descriptor is unused: nothing is reported for entries that were skipped.
void Device_ZCLGroupAddEqtoGroup2(int, cJSON *Data) { ForEachListed(Data, Device_ZCLGroupAddEqtoGroup2_SPSend); }

void Device_ZCLGroupRemoveEqfromGroup2(int, cJSON *Data) {
    ForEachListed(Data, Device_ZCLGroupRemoveEqfromGroup2_SPSend);
}

// A single frame in addressing mode 1 (the group) instead of one per member, so no device lookup
// takes place. The group id appears twice: as the address bytes, 34 12 for 0x1234, and again as
// the id in the payload.
void Device_ZCLGroupRemoveGroupId(int, unsigned short GroupId) {
    uint8_t group[2] = {static_cast<uint8_t>(GroupId & 0xFF), static_cast<uint8_t>(GroupId >> 8)};
    Device_ZCLGroupRemoveEqfromGroup2_SPSend(0, 0, group, 0, 1, GroupId);
}

// ---- builders ----

void Device_ZCLGroupAddEqtoGroup2_SPSend(unsigned char, unsigned char, unsigned char *nwkAddr,
                                         unsigned char endpoint, unsigned char addrmode, unsigned short GroupId) {
    SendWithId(nwkAddr, endpoint, addrmode, kCmdAdd, GroupId, true);
}

void Device_ZCLGroupRemoveEqfromGroup2_SPSend(unsigned char, unsigned char, unsigned char *nwkAddr,
                                              unsigned char endpoint, unsigned char addrmode,
                                              unsigned short GroupId) {
    SendWithId(nwkAddr, endpoint, addrmode, kCmdRemove, GroupId, false);
}

// Has no payload, since the command names no group. Unlike the other two builders it passes
// frameid and en_rsp on to the frame.
void Device_ZCLR7XGroupMsRemoveEqtoAllGroup_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                   unsigned char *nwkAddr, unsigned char endpoint,
                                                   unsigned char addrmode) {
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterGroups, kCmdRemoveAll),
                  nullptr, 0, nullptr, zcl_Via::Serial);
}

// Takes a group from a raw buffer: id in bytes 0 and 1, name length in bytes 16 and 17, name from
// byte 18, numbers low byte first. The new group starts without members.
void Device_ZCLGroupAddNewGroup(int, const unsigned char *frame, size_t length) {
    constexpr size_t kNameLenAt = 16, kNameAt = 18;
    // Must precede the subtraction below: length is unsigned, and a value under 18 would wrap to a
    // huge limit.
    if (frame == nullptr || length < kNameAt) return;
    const uint16_t id = bytes_Le16(frame);
    const size_t nameLen = bytes_Le16(frame + kNameLenAt);
    // The declared name must fit in what was received: with length 24 at most 6 name bytes are
    // accepted. An id already in the list is ignored, so the existing group keeps its name and
    // members.
    if (nameLen > length - kNameAt || groupListGetRecordByGroupId(id)) return;
    auto g = std::make_shared<groupRecord_t>();
    g->id = id;
    g->name.assign(reinterpret_cast<const char *>(frame + kNameAt), std::min(nameLen, kRenameMax));
    // Cuts the name at its first NUL, so padding counted in the length is not stored: "ab"
    // followed by two zero bytes becomes 2 characters long.
    g->name.resize(strnlen(g->name.c_str(), g->name.size()));
    GroupListAddGroup(g);
    groupDbAddGroup(g.get());
}

// ---- gateway commands ----

void Device_ZCLGroupGetNewGroupId(int clientFd) { sendGroupId(clientFd, groupListGetUnusedGroupId()); }

void Device_ZCLGroupGetGroupInfo(int clientFd) {
    const std::vector<GroupCopy> groups = CopyGroups();
    // With no groups the loop below would publish nothing, so the client gets an explicit GroupSum
    // of 0.
    if (groups.empty()) {
        bus_PublishText(clientFd, "{\"DeviceAddr\":0,\"Data_ID\":202,\"Data\":{\"GroupSum\":0}}",
                        "Group/GetAllInfo_Respon", 0);
        return;
    }
    // One message per group, numbered from 1 along with the total: three groups go out as 1 of 3,
    // 2 of 3 and 3 of 3.
    const int sum = static_cast<int>(groups.size());
    for (int i = 0; i < sum; ++i) {
        const GroupCopy &g = groups[static_cast<size_t>(i)];
        SendGroupMessage(clientFd, g.id, i + 1, sum, g.name.c_str(), static_cast<int>(g.members.size()),
                         g.members.data());
    }
}

void Device_ZCLGroupSetGroupName(int clientFd, unsigned short GroupId, cJSON *Data) {
    GroupNode g = groupListGetRecordByGroupId(GroupId);
    if (!g) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    cJSON *name = cJSON_GetObjectItem(Data, "GroupName");
    if (!cJSON_IsString(name) || name->valuestring == nullptr) return;
    // A longer name is shortened to 31 bytes, and the reply carries this shortened text, so the
    // client sees what was stored.
    std::string text(name->valuestring, strnlen(name->valuestring, kRenameMax));
    {
        // Held across both the change and the write, so the stored line matches the name in
        // memory. The reply is sent after the block, with the lock released.
        std::lock_guard<std::mutex> lock(groupList_Lock());
        g->name = text;
        RewriteGroup(g);
    }
    SendGroupRenameResult(clientFd, GroupId, text.c_str());
}

// Puts the ids and names of all groups into one message, without members; an empty table gives
// GroupSum 0 and an empty list.
void Device_ZCLGroupGetGroupInfoNoMember(int clientFd) {
    const std::vector<GroupCopy> groups = CopyGroups();
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 204);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "GroupSum", static_cast<double>(groups.size()));
    cJSON *list = cJSON_AddArrayToObject(data, "GroupList");
    for (const GroupCopy &g : groups) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "GroupId", g.id);
        cJSON_AddStringToObject(item, "GroupName", g.name.c_str());
        // From here the item belongs to the list and so to the tree under obj; it must not be
        // deleted separately.
        cJSON_AddItemToArray(list, item);
    }
    bus_PublishText(clientFd, bus_PrintJson(obj.get(), true), "Group/GetInfoNotMemberr_Respon", 0);
}

void Device_ZCLGroupGetGroupMemberById(int clientFd, unsigned short GroupId) {
    std::string name;
    std::vector<groupMembersRecord_t> members;
    // A separate flag is needed because an existing group may have neither a name nor members,
    // which would look the same as a missing one.
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(groupList_Lock());
        if (GroupNode g = groupListGetRecordByGroupIdLocked(GroupId)) {
            name = g->name;
            members = g->Headmembers;
            found = true;
        }
    }
    if (!found) {
        char text[80];
        // DeviceAddr carries the group id here. With a five-digit id the text is 54 characters
        // long, within the buffer.
        std::snprintf(text, sizeof text, "{\"DeviceAddr\":%u,\"Data_ID\":205,\"Data\":{\"Result\":0}}", GroupId);
        bus_PublishText(clientFd, text, "Group/GetDeviceList_Respon", 0);
        return;
    }
    SendGroupMemberMessage(clientFd, GroupId, name.c_str(), static_cast<int>(members.size()), members.data());
}

// ---- answers of devices ----

void Device_ZCL7XGroupAddGroupResponse(const coord_RxFrame &rx, ZigbeeNode node) {
    auto s = zcl_FindSender(rx, std::move(node));
    // Status byte plus two id bytes are the minimum: 00 34 12 reads as success for group 0x1234.
    // Shorter answers and unknown senders are dropped.
    if (!s || s->dataLen < 3) return;
    const uint8_t status = s->data[0];
    const uint16_t groupId = bytes_Le16(s->data + 1);
    dbdevice_EPDeviceUpgradeGroupInfo(s->node.get(), groupId, status);
    // A duplicate means the device was already in the group, so the gateway records the membership
    // just as for a fresh join.
    if (status == 0 || status == kStatusDuplicate) {
        groupMembersRecord_t member;
        std::memcpy(member.MacAddr, s->mac, 8);
        member.endpoint = s->endpoint;
        // Stays held through lookup, change and database write, so two answers for one new group
        // cannot both create it. std::mutex must not be locked twice by the same thread, hence the
        // Locked variants inside.
        std::lock_guard<std::mutex> lock(groupList_Lock());
        if (GroupNode g = groupListGetRecordByGroupIdLocked(groupId)) {
            // A member beyond what one record line holds is not taken: writing the group back would fail and lose
            // the line.
            if (g->Headmembers.size() < static_cast<size_t>(kGroupMembersMax)) {
                GroupListAddGroupMemberLocked(groupId, member);
                RewriteGroup(g);
            } else {
                MYPRINTF("group %u is full, %s not added\n", groupId, bus_MacText(s->mac).c_str());
            }
        } else {
            // The device joined a group the gateway has no record of, so one is created without a
            // name and with this device as first member. memberNum is set by hand because the
            // member is pushed directly into the vector.
            auto created = std::make_shared<groupRecord_t>();
            created->id = groupId;
            created->Headmembers.push_back(member);
            created->memberNum = 1;
            GroupListAddGroupLocked(created);
            groupDbAddGroup(created.get());
        }
    }
    // Sent for every status, so the client also learns of refusals, and outside the lock's scope.
    SendJoinGroupResult(status, 40, groupId, s->deviceId, s->mac, s->endpoint);
}

void Device_ZCL7XGroupRemoveGroupResponse(const coord_RxFrame &rx, ZigbeeNode node) {
    auto s = zcl_FindSender(rx, std::move(node));
    if (!s || s->dataLen < 3) return;
    const uint8_t status = s->data[0];
    const uint16_t groupId = bytes_Le16(s->data + 1);
    SendJoinGroupResult(status, 43, groupId, s->deviceId, s->mac, s->endpoint);
    // Only a removal the device did (success) or a group it does not hold ends the endpoint's membership.
    if (status == 0 || status == kStatusNotFound) dbdevice_EPDeviceDeleteGroupInfo(s->node.get(), groupId);
    std::lock_guard<std::mutex> lock(groupList_Lock());
    GroupNode g = groupListGetRecordByGroupIdLocked(groupId);
    if (!g) return;
    GroupListRemoveGroupMemberLocked(g, s->mac, s->endpoint);
    // A group lasts as long as it has members: of two members, the first removal rewrites the
    // line, and the second deletes the group from the database and then from the list.
    if (!g->Headmembers.empty()) return RewriteGroup(g);
    groupDbRemoveGroupByGroupId(groupId);
    GroupListRemoveGroupLocked(groupId);
}

// Writes the status and group id to the debug output only; the group table is not touched.
void Device_ZCL7XGroupViewResponse(const coord_RxFrame &rx, ZigbeeNode node) {
    auto s = zcl_FindSender(rx, std::move(node));
    if (!s || s->dataLen < 3) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "[(ZDevice_Mgr)Device_ZCL7XGroupViewResponse]Lo_Status=%02x,Lo_GroupId=%04x,Lo_GroupNameStr=",
                  s->data[0], bytes_Le16(s->data + 1));
    bus_Debug(text);
}

void Device_ZCL7XGroupGetGroupMembershipResponse(const coord_RxFrame &rx, ZigbeeNode node) {
    auto s = zcl_FindSender(rx, std::move(node));
    if (!s || s->dataLen < 2) return;
    const uint8_t capacity = s->data[0], count = s->data[1];
    std::string list;
    // Only the ids the frame really carries, whatever its count says.
    for (size_t i = 0; i < count && 2 + 2 * i + 2 <= s->dataLen; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "%04x ", bytes_Le16(s->data + 2 + 2 * i));
        // Each id takes five characters, four digits and a space, so at most 102 ids (510
        // characters) are listed.
        if (list.size() + 5 > kGroupListTextMax) break;
        list += id;
    }
    char head[128];
    std::snprintf(head, sizeof head,
                  "[(ZDevice_Mgr)Device_ZCL7XGroupGetGroupMembershipResponse]Lo_Capacity=%02x,Lo_Groupcount=%02x,"
                  "Lo_GroupListStr=",
                  capacity, count);
    bus_Debug(head + list);
}

// Entry for a raw buffer: it is unpacked and passed to the overload above, or dropped if it yields
// no frame. Moving the node out leaves f->rx intact, and f outlives the call that refers to it.
// The three functions below work the same way.
void Device_ZCL7XGroupAddGroupResponse(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Device_ZCL7XGroupAddGroupResponse(f->rx, std::move(f->node));
}
void Device_ZCL7XGroupViewResponse(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Device_ZCL7XGroupViewResponse(f->rx, std::move(f->node));
}
void Device_ZCL7XGroupGetGroupMembershipResponse(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Device_ZCL7XGroupGetGroupMembershipResponse(f->rx, std::move(f->node));
}
void Device_ZCL7XGroupRemoveGroupResponse(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Device_ZCL7XGroupRemoveGroupResponse(f->rx, std::move(f->node));
}
