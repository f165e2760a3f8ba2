// Group memberships of an endpoint: the slot rules, the device line after a reload, the link to the virtual group
// being configured, and the Add/Remove Group Response frames that drive them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "coord/dispatch.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/ep_groups.h"
#include "store/store_ports.h"
#include "thing/model/thing_state.h"
#include "zcl_fixture.h"

namespace {
using zcltest::kMac;
using zcltest::kMacText;

// What the device table tells the thing model, recorded in place of the mapping table.
struct GroupControlUpgradeCall {
    std::string SidsSid;
    uint16_t GroupId;
    std::string GroupSid;
    std::string GroupName;
    uint8_t IsDelete;
};
std::vector<GroupControlUpgradeCall> sUpgradeCalls;

void RecordUpgrade(const char *SidsSid, uint16_t GroupId, const char *GroupSid, const char *GroupName,
                   uint8_t IsDelete) {
    sUpgradeCalls.push_back({SidsSid, GroupId, GroupSid, GroupName, IsDelete});
}

std::vector<GroupControlUpgradeCall> TakeUpgradeCalls() { return std::exchange(sUpgradeCalls, {}); }

void ClearLinks() {
    std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
    std::memset(g_LinkGroupSt, 0, sizeof g_LinkGroupSt);
}

void SetLink(int slot, const char *mac, uint8_t ep, const char *sid, const char *name, const char *member) {
    std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
    LinkGroupSt &l = g_LinkGroupSt[slot];
    std::memset(&l, 0, sizeof l);
    std::snprintf(l.MacAddr, sizeof l.MacAddr, "%s", mac);
    l.Epoint = ep;
    std::snprintf(l.Sid, sizeof l.Sid, "%s", sid);
    std::snprintf(l.GroupName, sizeof l.GroupName, "%s", name);
    std::snprintf(l.SidsSid, sizeof l.SidsSid, "%s", member);
    std::snprintf(l.SidsSidSpk, sizeof l.SidsSidSpk, "light.switch");
    std::snprintf(l.Reserve1, sizeof l.Reserve1, "Reserve1");
    l.IsUsed = 1;
}

LinkGroupSt Link(int slot) {
    std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
    return g_LinkGroupSt[slot];
}

struct EpGroupsTest : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        ClearLinks();
        saved_ = store_UpPorts();
        StoreUpPorts ports = saved_;
        ports.QuvixDevice_DeviceGroupControlUpgrade = RecordUpgrade;
        store_SetUpPorts(ports);
        sUpgradeCalls.clear();
    }
    void TearDown() override {
        store_SetUpPorts(saved_);
        ClearLinks();
        ZclFixture::TearDown();
    }

    // Group ids of the first slots in memory, free slots as 0, up to the last one in use.
    std::vector<uint16_t> MemorySlots() const {
        ZigbeeListWalk walk;
        std::vector<uint16_t> ids;
        for (const GroupInfoSt &g : static_cast<const epInfo_t &>(*node->ZigbeeDev).GroupInfo) ids.push_back(g.GroupId);
        while (!ids.empty() && ids.back() == 0) ids.pop_back();
        return ids;
    }
    // The endpoint as the device file gives it back at the next start.
    epInfo_t Reloaded() {
        devList_Clear();
        EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 1);
        ZigbeeNode back = GetZigbeeDevByMacEpoint(kMac, 1);
        epInfo_t e;
        if (back) e = *back->ZigbeeDev;
        return e;
    }
    static std::vector<uint16_t> Groups(const epInfo_t &e) {
        std::vector<uint16_t> ids;
        for (int i = 0; i < e.GroupNum; ++i) ids.push_back(e.GroupInfo[i].GroupId);
        return ids;
    }
    void Frame(uint8_t command, uint8_t status, uint16_t group, size_t dataLen = 3) {
        zcltest::Bytes data{status, static_cast<uint8_t>(group & 0xFF), static_cast<uint8_t>(group >> 8)};
        data.resize(dataLen);
        zcltest::Bytes b = Body(0x21, 1, 0x0004, command, data);
        b[5] = 1;  // cluster-specific
        mscomm_ZBCoordRxInNormalResolveMsCommData(b.data(), static_cast<unsigned short>(b.size()), 0);
    }

    StoreUpPorts saved_{};
};

struct Step {
    char op;  // 'A' confirmed add, 'D' removal
    uint16_t group;
    int status;
};
struct MembershipCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<uint16_t> memory;  // slot order
    std::vector<uint16_t> stored;  // groups of the reloaded line
};

TEST_F(EpGroupsTest, MembershipRulesWithoutVirtualGroup) {
    const std::vector<MembershipCase> cases = {
        {"confirmed twice is held once", {{'A', 5, 0}, {'A', 5, 0x8A}}, {5}, {5}},
        {"freed slot is taken first", {{'A', 1, 0}, {'A', 2, 0}, {'A', 3, 0}, {'D', 2, 0}, {'A', 9, 0}}, {1, 9, 3}, {1, 9, 3}},
        {"failed status is kept in memory only", {{'A', 1, 0}, {'A', 7, 0x89}}, {1, 7}, {1}},
        {"removal of a group not held changes nothing", {{'A', 1, 0}, {'D', 4, 0}}, {1}, {1}},
        {"group id 0 is no membership", {{'A', 0, 0}, {'D', 0, 0}}, {}, {}},
    };
    for (const MembershipCase &c : cases) {
        SCOPED_TRACE(c.name);
        devList_Clear();
        devList_CloseDatabase();
        std::filesystem::remove(platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat"));
        devListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat").c_str());
        node = AddDevice(0x0100, 1);
        for (const Step &s : c.steps) {
            if (s.op == 'A') {
                GroupInfoSt *entry = dbdevice_EPDeviceUpgradeGroupInfo(node.get(), s.group, s.status);
                EXPECT_EQ(entry != nullptr, s.group != 0);
                if (entry) {
                    EXPECT_EQ(entry->GroupId, s.group);
                }
            } else {
                const std::vector<uint16_t> slots = MemorySlots();
                bool held = std::find(slots.begin(), slots.end(), s.group) != slots.end();
                GroupInfoSt *entry = dbdevice_EPDeviceDeleteGroupInfo(node.get(), s.group);
                EXPECT_EQ(entry != nullptr, held && s.group != 0);
                if (entry) {
                    EXPECT_EQ(entry->GroupId, 0);
                }
            }
        }
        EXPECT_EQ(MemorySlots(), c.memory);
        EXPECT_EQ(static_cast<long>(node->ZigbeeDev->GroupNum),
                  std::count_if(c.memory.begin(), c.memory.end(), [](uint16_t g) { return g != 0; }));
        EXPECT_EQ(Groups(Reloaded()), c.stored);
        EXPECT_TRUE(Topic("DebugRsp").empty());
        // Removals tell the thing model even without a link; additions only through a link.
        for (const GroupControlUpgradeCall &call : TakeUpgradeCalls())
            EXPECT_EQ(call.IsDelete, 1);
    }
}

// A membership change and a rename of the same endpoint on two threads: the one that copied the record first may
// write last. What the file keeps is the record as it is at the write, so neither change is undone.
TEST_F(EpGroupsTest, AWriteFromAnOlderCopyUndoesNoLaterChange) {
    ASSERT_NE(dbdevice_EPDeviceUpgradeGroupInfo(node.get(), 3, 0), nullptr);
    epInfo_t older;
    {
        ZigbeeListEdit edit;  // a Remove Group answer: the membership goes, the copy is taken
        node->ZigbeeDev->GroupInfo.write(0) = GroupInfoSt{};
        node->ZigbeeDev->GroupNum = 0;
        older = *node->ZigbeeDev;
    }
    epInfo_t renamed;
    {
        ZigbeeListEdit edit;  // meanwhile the device is renamed and written
        std::strcpy(node->ZigbeeDev->MacName, "Hall");
        renamed = *node->ZigbeeDev;
    }
    ASSERT_TRUE(dbdevice_DBZBDeviceListRewrite(&renamed));
    ASSERT_TRUE(dbdevice_DBZBDeviceListRewrite(&older));  // the answer's write lands last
    epInfo_t back = Reloaded();
    EXPECT_STREQ(back.MacName, "Hall");
    EXPECT_TRUE(Groups(back).empty());
}

TEST_F(EpGroupsTest, FullSlotsRefuseANewGroupAndKeepTheOthers) {
    for (uint16_t g = 1; g <= kEpGroupSlots; ++g) ASSERT_NE(dbdevice_EPDeviceUpgradeGroupInfo(node.get(), g, 0), nullptr);
    const std::string before = DeviceFile();
    EXPECT_EQ(dbdevice_EPDeviceUpgradeGroupInfo(node.get(), 77, 0), nullptr);
    EXPECT_EQ(node->ZigbeeDev->GroupNum, kEpGroupSlots);
    EXPECT_EQ(MemorySlots().front(), 1);
    EXPECT_EQ(DeviceFile(), before);
    // An existing one is still confirmed.
    EXPECT_NE(dbdevice_EPDeviceUpgradeGroupInfo(node.get(), 50, 0x8A), nullptr);
    epInfo_t back = Reloaded();
    EXPECT_EQ(back.GroupNum, kEpGroupSlots);
    EXPECT_EQ(back.GroupInfo[0].GroupId, 1);
    EXPECT_EQ(back.GroupInfo[49].GroupId, 50);
}

TEST_F(EpGroupsTest, VirtualGroupIsLinkedToldAndUnlinked) {
    SetLink(3, kMacText, 1, "sidA", "Hall", "memberA");
    SetLink(7, kMacText, 2, "sidOtherEp", "Other", "memberB");
    SetLink(9, kMacText, 1, "sidB", "Hall2", "memberC");

    GroupInfoSt *entry = dbdevice_EPDeviceUpgradeGroupInfo(node.get(), 5, 0);
    ASSERT_NE(entry, nullptr);
    // A new membership takes every matching entry; the last one's texts stay.
    EXPECT_EQ(Link(3).RxGroupId, 5);
    EXPECT_EQ(Link(9).RxGroupId, 5);
    EXPECT_EQ(Link(7).RxGroupId, 0);
    EXPECT_STREQ(entry->LinkGroupSid, "sidB");
    EXPECT_STREQ(entry->LinkGroupName, "Hall2");
    EXPECT_STREQ(entry->LinkSidsSid, "memberC");
    EXPECT_STREQ(entry->LinkSidsSidSpk, "light.switch");
    EXPECT_STREQ(entry->Reserve1, "Reserve1");
    auto calls = TakeUpgradeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].SidsSid, "memberA");
    EXPECT_EQ(calls[0].GroupSid, "sidA");
    EXPECT_EQ(calls[0].GroupName, "Hall");
    EXPECT_EQ(calls[0].GroupId, 5);
    EXPECT_EQ(calls[0].IsDelete, 0);
    auto debug = Topic("DebugRsp");
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0].payload,
              "[(dbdevice)dbdevice_EPDeviceUpgradeGroupInfo]new;GroupId=5;Lo_MacString=00124b0001020304;Lo_Epoint=1;"
              "ZbDev->ZigbeeDev->GroupInfo[Num].LinkGroupSid=sidA;ZbDev->ZigbeeDev->GroupInfo[Num].LinkSidsSid=memberA;"
              "ZbDev->ZigbeeDev->GroupInfo[n].LinkSidsSidSpk=light.switch");
    EXPECT_STREQ(Reloaded().GroupInfo[0].LinkGroupSid, "sidB");
    node = GetZigbeeDevByMacEpoint(kMac, 1);

    // Confirmed again: only the first entry takes the answer, nobody is told.
    zcltest::gPublished.clear();
    entry = dbdevice_EPDeviceUpgradeGroupInfo(node.get(), 5, 0x8A);
    EXPECT_EQ(Link(3).Status, 0x8A);
    EXPECT_EQ(Link(9).Status, 0);
    EXPECT_STREQ(entry->LinkGroupSid, "sidA");
    EXPECT_TRUE(TakeUpgradeCalls().empty());
    debug = Topic("DebugRsp");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].payload.rfind("[(dbdevice)dbdevice_EPDeviceUpgradeGroupInfo]old;GroupId == "
                                     "ZbDev->ZigbeeDev->GroupInfo[n].GroupId;GroupId=5;Lo_MacString=00124b0001020304;",
                                     0),
              0u);

    ASSERT_NE(dbdevice_EPDeviceDeleteGroupInfo(node.get(), 5), nullptr);
    calls = TakeUpgradeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].SidsSid, "memberA");
    EXPECT_EQ(calls[0].GroupSid, "sidA");
    EXPECT_EQ(calls[0].IsDelete, 1);
    EXPECT_TRUE(Groups(Reloaded()).empty());
}

TEST_F(EpGroupsTest, LineThatWouldNotFitKeepsTheStoredLine) {
    const std::string longText(63, 'x');
    SetLink(0, kMacText, 1, longText.c_str(), std::string(127, 'n').c_str(), longText.c_str());
    uint16_t g = 1;
    for (; g <= 20; ++g) dbdevice_EPDeviceUpgradeGroupInfo(node.get(), g, 0);
    EXPECT_EQ(node->ZigbeeDev->GroupNum, 20);
    // The endpoint is still stored, with the memberships that fit.
    std::vector<uint16_t> stored = Groups(Reloaded());
    ASSERT_FALSE(stored.empty());
    EXPECT_LT(stored.size(), 20u);
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], i + 1);
}

TEST_F(EpGroupsTest, GroupResponseFrames) {
    Frame(0, 0, 0x0102);
    Frame(0, 0, 0x0203, 2);  // too short: ignored
    EXPECT_EQ(MemorySlots(), std::vector<uint16_t>{0x0102});
    Frame(3, 0x85, 0x0102);  // a failed removal keeps the membership
    EXPECT_EQ(MemorySlots(), std::vector<uint16_t>{0x0102});
    Frame(3, 0x8B, 0x0102);  // the device does not hold it
    EXPECT_TRUE(MemorySlots().empty());
    Frame(0, 0x8A, 0x0304);
    Frame(3, 0, 0x0304);
    EXPECT_TRUE(MemorySlots().empty());
    EXPECT_TRUE(Groups(Reloaded()).empty());
}
}  // namespace
