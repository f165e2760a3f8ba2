/*
 * Exercises the group table and the table of endpoints behind other gateways, each as a list in
 * memory and as a text file under a temporary root. Both tests load lines from a file, look up and
 * change entries, and read the file again. A single endpoint leaves the list and the file by
 * separate calls, while the remove-all calls clear both. The gateway id and the databases are
 * process-wide, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/else_device_table.h"
#include "store/group_table.h"
#include "store/record_engine.h"

namespace {
namespace fs = std::filesystem;

std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TablesTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X's, so the template is a writable array. The
    // directory is made here because ofstream does not create one.
    void SetUp() override {
        char tmpl[] = "/tmp/store_tables_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        groupPath_ = platform_Path("/home/qdu/qzkDat/ZbGwGrouplistFile.dat");
        elsePath_ = platform_Path("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat");
    }
    // Databases are closed before their directory goes. The gateway id would otherwise decide
    // which endpoints a later test's load skips.
    void TearDown() override {
        groupList_CloseDatabase();
        ElseDevList_CloseDatabase();
        g_GWId.clear();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_, groupPath_, elsePath_;
};

const uint8_t kMac[8] = {0x4F, 0x3E, 0x2D, 0x1C, 0x00, 0x4B, 0x12, 0x00};

TEST_F(TablesTest, GroupFileAndList) {
    // Two good lines and two bad ones: group 7 announces three members but lists two, and group 8
    // announces 0x41, that is 65. The empty name of group 2 is accepted.
    std::ofstream(groupPath_) << "        0x00 , 0x0004 , \"Four\" , 0x00\n"
                                 "        0x00 , 0x0002 , \"\" , 0x01 , 00:12:4B:00:1C:2D:3E:4F , 0x01\n"
                                 "        0x00 , 0x0007 , \"Bad\" , 0x03 , 00:12:4B:00:1C:2D:3E:4F , 0x01 , "
                                 "00:12:4B:00:1C:2D:3E:40 , 0x02\n"
                                 "        0x00 , 0x0008 , \"Huge\" , 0x41\n";
    groupListInitDatabase(groupPath_.c_str());
    EXPECT_EQ(groupListToMemory(), 2);
    // The short and the oversize lines are marked and skipped.
    std::string text = readFile(groupPath_);
    EXPECT_NE(text.find("?3,"), std::string::npos);
    EXPECT_NE(text.find("?5,"), std::string::npos);
    GroupNode two = groupListGetRecordByGroupId(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->name, "");
    EXPECT_EQ(two->memberNum, 1);

    GroupListAddGroup(std::make_shared<groupRecord_t>(groupRecord_t{1, 0, "One", 0, {}, nullptr}));
    // Ids 1, 2 and 4 are taken, so the first gap is 3.
    EXPECT_EQ(groupListGetUnusedGroupId(), 3);
    groupMembersRecord_t m;
    std::memcpy(m.MacAddr, kMac, 8);
    m.endpoint = 1;
    ASSERT_TRUE(GroupListAddGroupMember(1, m));
    // A member already held still returns the group, and the count stays 1.
    GroupNode one = GroupListAddGroupMember(1, m);
    EXPECT_EQ(one->memberNum, 1);
    EXPECT_FALSE(GroupListAddGroupMember(99, m));
    EXPECT_EQ(GroupListRemoveGroupMember(one, kMac, 2), 0);
    EXPECT_EQ(GroupListRemoveGroupMember(one, kMac, 1), 1);
    EXPECT_EQ(one->memberNum, 0);

    // None of the plain numbers in g is 1, so the 0x01 in the line is counted from the member
    // list. The quote in the name becomes a space, since it would otherwise end the field.
    groupRecord_t g{9, 0, "Ha\"ll", 0, {m}, nullptr};
    std::string line;
    ASSERT_NE(groupListComposeRecord(&g, &line), nullptr);
    EXPECT_EQ(line, "        0x00 , 0x0009 , \"Ha ll\" , 0x01 , 00:12:4B:00:1C:2D:3E:4F , 0x01\n");
    ASSERT_TRUE(groupDbAddGroup(&g));
    EXPECT_TRUE(groupDbRemoveGroupByGroupId(9));
    EXPECT_FALSE(groupDbRemoveGroupByGroupId(9));

    DelAllGroupInfo();
    EXPECT_EQ(g_GroupNum.load(), 0);
    EXPECT_EQ(groupListGetUnusedGroupId(), 1);
    groupList_CloseDatabase();
    groupListInitDatabase(groupPath_.c_str());
    EXPECT_EQ(groupListToMemory(), 0);
    EXPECT_NE(readFile(groupPath_).find("@ERROR:"), std::string::npos);
}

epInfo_t elseEndpoint(const char *gwId, uint8_t ep) {
    epInfo_t e;
    e.JoinTime = 5;
    std::memcpy(e.MacAddr, kMac, 8);
    e.endpoint = ep;
    std::strcpy(e.MacName, "Lamp");
    const uint8_t hw[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::memcpy(e.GwHW, hw, 6);
    std::strcpy(e.GwId, gwId);
    e.ImgVersion = 0x01020304;
    e.ImgTypeId = 0x0A0B;
    e.HwVersion = 0x0102;
    e.InClusterList = {0x0006};
    e.NumInCluster = 1;
    return e;
}

TEST_F(TablesTest, OtherGatewayFileAndList) {
    epInfo_t e = elseEndpoint("aabbccddeeff", 1);
    std::string line;
    ASSERT_NE(ElsedevListComposeRecord(&e, &line), nullptr);
    EXPECT_EQ(line, "       0x00 , 0x00000005 , 00:12:4B:00:1C:2D:3E:4F , 0x00 , 0x00 , 0x01 , \"Lamp\" , \"\" , 0x00 , "
                    "0x00 , 0x00 , 0x00000000 , 11:22:33:44:55:66 , \"aabbccddeeff\" , 0x00000000 , 0x01020304 , "
                    "0x0a0b , 0x0102 , 0x01 , 0x00 , 0x0006 , 0x01020304 , 0x0a0b \n");
    // The trailing copies win over the earlier values.
    std::string edited = line;
    // rfind picks the trailing copy and leaves the earlier 0x01020304 alone; 10 is the length of
    // that text.
    edited.replace(edited.rfind("0x01020304"), 10, "0x00000009");
    epInfo_t back;
    EXPECT_LE(Elsedev_ParseLine(edited.c_str(), &back), 1);
    EXPECT_EQ(back.ImgVersion, 9);
    EXPECT_EQ(back.HwVersion, 0x0102);
    EXPECT_EQ(0, memcmp(back.GwHW, e.GwHW, 6));
    EXPECT_EQ(back.InClusterList, e.InClusterList);

    ElsedevListInitDatabase(elsePath_.c_str());
    g_GWId.set("001122334455");
    ASSERT_TRUE(ElsedevListAddDevice(&e));
    // The add accepts any gateway id; the filter sits in the load, where three stored endpoints
    // give two.
    epInfo_t own = elseEndpoint("001122334455", 2);
    ASSERT_TRUE(ElsedevListAddDevice(&own));
    epInfo_t second = elseEndpoint("aabbccddeeff", 3);
    ASSERT_TRUE(ElsedevListAddDevice(&second));
    EXPECT_FALSE(Elsedevice_AddRecordOfDat("       0x00\n       0x00\n"));
    EXPECT_EQ(ElseDevDatabaseToDevList(), 2);  // this gateway's own endpoint is skipped
    ZigbeeNode n = ElseGetZigbeeDevByMacCharEpoint("00124b001c2d3e4f", 3);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->ZigbeeDev->IsElseGw, 1);
    EXPECT_EQ(n->Mark, 255);
    EXPECT_EQ(ElseRemoveZigbeeDevByMacEpoint(kMac, 3), 0);  // the tail
    ElseAddZigbeeDevAtHead(std::make_shared<Zigbee_InfoList>(Zigbee_InfoList{}));
    // Two loaded, one removed, one added: the 0 returned above came with a real removal.
    EXPECT_EQ(g_ElseZigbeeNum.load(), 2);
    // The list removal left endpoint 3 in the file, so the first call still finds it and the
    // second does not.
    EXPECT_TRUE(ElsedevListRemoveDeviceByIeeeCharEpoint("00124b001c2d3e4f", 3));
    EXPECT_FALSE(ElsedevListRemoveDeviceByIeeeEpoint(kMac, 3));

    ElseDeviceListRemvoeAllDevice();
    EXPECT_EQ(g_ElseZigbeeNum.load(), 0);
    EXPECT_EQ(fs::file_size(elsePath_), 0u);
    ASSERT_TRUE(ElsedevListAddDevice(&e));
    EXPECT_EQ(readFile(elsePath_), line);
}
}  // namespace
