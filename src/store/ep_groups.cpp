/*
 * Keeps an endpoint's group slots in step with add and remove answers. An add answer finds or
 * claims a slot under the edit hold, marks the matching virtual group entries under their own
 * lock, then takes the edit hold again to put their texts into the slot. Debug texts, reports and
 * the line rewrite follow from copies once the holds are gone. A removal clears the slot in one
 * hold and reports from the copy it saved. Group id 0 marks a free slot throughout.
 */
#include "store/ep_groups.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "runtime/debuglog.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/store_ports.h"

LinkGroupSt g_LinkGroupSt[kLinkGroupSlots] = {};
std::mutex &thing_LinkGroupLock() {
    static std::mutex m;
    return m;
}

namespace {
constexpr char kLogTag[] = "dbdevice";
constexpr int kZclSuccess = 0;
constexpr int kZclDuplicateExists = 0x8A;

// Other statuses still update the slot and the pending entries in memory, but cause no line
// rewrite and no report.
bool StoresLine(int status) { return status == kZclSuccess || status == kZclDuplicateExists; }

// Slot of the group (0: the first free slot), or -1. Reads without giving an endpoint in no group any storage.
int Find(const epInfo_t &e, uint16_t groupId) {
    for (size_t i = 0; i < e.GroupInfo.size(); ++i)
        if (e.GroupInfo[i].GroupId == groupId) return static_cast<int>(i);
    return -1;
}

uint8_t InUse(const epInfo_t &e) {
    return static_cast<uint8_t>(
        std::count_if(e.GroupInfo.begin(), e.GroupInfo.end(), [](const GroupInfoSt &g) { return g.GroupId != 0; }));
}

// The source may fill its array to the end without a terminator.
template <size_t N, size_t M>
void CopyText(char (&dst)[N], const char (&src)[M]) {
    // Clearing first leaves the rest of the target zero, and the N - 1 limit keeps room for the
    // terminator: with both arrays 64 long, an unterminated source gives 63 characters and a zero.
    std::memset(dst, 0, N);
    std::memcpy(dst, src, std::min(strnlen(src, M), N - 1));
}

// The linked texts a virtual group entry gives a membership.
GroupInfoSt LinkTexts(const LinkGroupSt &link) {
    // GroupId and GroupName are not set here; ApplyLinkTexts takes them from the slot being
    // changed.
    GroupInfoSt g;
    CopyText(g.LinkGroupSid, link.Sid);
    CopyText(g.LinkGroupName, link.GroupName);
    CopyText(g.LinkSidsSid, link.SidsSid);
    CopyText(g.LinkSidsSidSpk, link.SidsSidSpk);
    CopyText(g.Reserve1, link.Reserve1);
    CopyText(g.Reserve2, link.Reserve2);
    CopyText(g.Reserve3, link.Reserve3);
    return g;
}

// The membership keeps its group id and its own group name.
void ApplyLinkTexts(GroupInfoSt &entry, const GroupInfoSt &texts) {
    GroupInfoSt linked = texts;
    linked.GroupId = entry.GroupId;
    std::memcpy(linked.GroupName, entry.GroupName, sizeof linked.GroupName);
    entry = linked;
}

// The virtual group entries being configured for this endpoint (only the first unless all) take the answer, and
// their texts are handed back.
std::vector<GroupInfoSt> ClaimLinks(const char *mac, uint8_t endpoint, uint16_t groupId, int status, bool all) {
    std::vector<GroupInfoSt> texts;
    std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
    for (LinkGroupSt &link : g_LinkGroupSt) {
        // The compare spans all 17 bytes, so the terminator counts too and a MAC must match in
        // full, not just as a prefix.
        if (link.IsUsed != 1 || link.Epoint != endpoint || std::strncmp(link.MacAddr, mac, sizeof link.MacAddr) != 0)
            continue;
        link.RxGroupId = groupId;
        link.Status = status;
        texts.push_back(LinkTexts(link));
        if (!all) break;
    }
    return texts;
}

void PublishDebug(const char *text) { bus_PublishText(0, text, "DebugRsp", 1); }

// A record whose line would not fit keeps its stored line rather than losing it.
void Rewrite(const epInfo_t &record) {
    if (!dbdevice_DBZBDeviceListRewrite(&record)) MYPRINTF("endpoint %d: stored line kept\n", record.endpoint);
}
}  // namespace

GroupInfoSt *dbdevice_EPDeviceUpgradeGroupInfo(Zigbee_InfoList *ZbDev, uint16_t GroupId, int Status) {
    if (ZbDev == nullptr || !ZbDev->ZigbeeDev || GroupId == 0) return nullptr;
    char mac[17];
    uint8_t endpoint = 0;
    GroupInfoSt *entry = nullptr;
    bool isNew = false;
    {
        ZigbeeListEdit edit;
        epInfo_t &e = *ZbDev->ZigbeeDev;
        devList_MacText(e.MacAddr, mac);
        endpoint = e.endpoint;
        int slot = Find(e, GroupId);
        if (slot < 0) {
            isNew = true;
            // With no free slot left, slot stays -1 and the existing memberships are untouched.
            slot = Find(e, 0);
            if (slot >= 0) e.GroupInfo.write(slot).GroupId = GroupId;
            e.GroupNum = InUse(e);
        }
        if (slot >= 0) entry = &e.GroupInfo.write(slot);
    }
    if (entry == nullptr) {
        // Replacing a membership the device confirmed earlier would lose it; the new one is not kept.
        MYPRINTF("%s ep %d: all %d group slots in use, group %d not recorded\n", mac, endpoint, kEpGroupSlots,
                 GroupId);
        return nullptr;
    }

    // A new membership answers every pending entry for this MAC and endpoint, a refresh just the
    // first. The edit hold has ended by now, since the two locks are not to be held together.
    std::vector<GroupInfoSt> links = ClaimLinks(mac, endpoint, GroupId, Status, isNew);
    epInfo_t record;
    {
        ZigbeeListEdit edit;
        // The hold was released in between, so the slot may have been cleared or reused; its id is
        // tested again before texts go in. Of several claimed entries, the last one's texts win.
        if (!links.empty() && entry->GroupId == GroupId) ApplyLinkTexts(*entry, links.back());
        // Copied under the hold so that the file work below needs none.
        if (StoresLine(Status)) record = *ZbDev->ZigbeeDev;
    }

    char text[1024];
    for (const GroupInfoSt &g : links) {
        if (isNew) {
            std::snprintf(text, sizeof text,
                          "[(dbdevice)dbdevice_EPDeviceUpgradeGroupInfo]new;GroupId=%d;Lo_MacString=%s;Lo_Epoint=%d;"
                          "ZbDev->ZigbeeDev->GroupInfo[Num].LinkGroupSid=%s;"
                          "ZbDev->ZigbeeDev->GroupInfo[Num].LinkSidsSid=%s;"
                          "ZbDev->ZigbeeDev->GroupInfo[n].LinkSidsSidSpk=%s",
                          GroupId, mac, endpoint, g.LinkGroupSid, g.LinkSidsSid, g.LinkSidsSidSpk);
        } else {
            std::snprintf(text, sizeof text,
                          "[(dbdevice)dbdevice_EPDeviceUpgradeGroupInfo]old;"
                          "GroupId == ZbDev->ZigbeeDev->GroupInfo[n].GroupId;GroupId=%d;Lo_MacString=%s;Lo_Epoint=%d;"
                          "ZbDev->ZigbeeDev->GroupInfo[n].LinkGroupSid=%s;"
                          "ZbDev->ZigbeeDev->GroupInfo[n].LinkSidsSid=%s;"
                          "ZbDev->ZigbeeDev->GroupInfo[n].LinkSidsSidSpk=%s",
                          GroupId, mac, endpoint, g.LinkGroupSid, g.LinkSidsSid, g.LinkSidsSidSpk);
        }
        PublishDebug(text);
        // A newly taken slot is reported, a refresh of a known group is not. The final argument is
        // 0 here, where dbdevice_EPDeviceDeleteGroupInfo passes 1.
        if (isNew && StoresLine(Status))
            STORE_UP(QuvixDevice_DeviceGroupControlUpgrade, g.LinkSidsSid, GroupId, g.LinkGroupSid, g.LinkGroupName, 0);
    }
    if (StoresLine(Status)) Rewrite(record);
    return entry;
}

GroupInfoSt *dbdevice_EPDeviceDeleteGroupInfo(Zigbee_InfoList *ZbDev, uint16_t GroupId) {
    if (ZbDev == nullptr || !ZbDev->ZigbeeDev || GroupId == 0) return nullptr;
    GroupInfoSt *entry = nullptr;
    GroupInfoSt removed;
    epInfo_t record;
    {
        ZigbeeListEdit edit;
        epInfo_t &e = *ZbDev->ZigbeeDev;
        int slot = Find(e, GroupId);
        if (slot < 0) return nullptr;
        entry = &e.GroupInfo.write(slot);
        // The report below needs the link texts after the slot has been cleared, so they are saved
        // first.
        removed = *entry;
        *entry = GroupInfoSt{};
        // Counted afresh rather than lowered by one, so GroupNum follows the slots even when they
        // have gaps.
        e.GroupNum = InUse(e);
        record = e;
    }
    STORE_UP(QuvixDevice_DeviceGroupControlUpgrade, removed.LinkSidsSid, GroupId, removed.LinkGroupSid,
             removed.LinkGroupName, 1);
    Rewrite(record);
    return entry;
}
