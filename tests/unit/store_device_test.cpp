/*
 * Exercises the device table on three levels: the text line of one endpoint, the database file
 * made of such lines, and the in-memory lists filled from it. The first tests compose a line and
 * parse it back without touching a file. The fixture tests work in a temporary root directory with
 * an opened database and drive the file functions, the list functions or both. The lists, their
 * counters and the root are shared by the whole process, so each fixture test has to leave them
 * empty and reset for the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_engine.h"

namespace {
namespace fs = std::filesystem;

// Held lowest byte first: the text form runs from index 7 down to index 0. Index 0 is therefore
// the last pair of the text, and makeNode changes that byte to get another device.
const uint8_t kMac[8] = {0x4F, 0x3E, 0x2D, 0x1C, 0x00, 0x4B, 0x12, 0x00};  // 00:12:4B:00:1C:2D:3E:4F

epInfo_t sampleEndpoint(uint8_t ep) {
    epInfo_t e;
    e.Crc = 0xBEEF;
    // 1700000000 is 0x6553f100, the form in which the composed line carries it.
    e.JoinTime = 1700000000;
    e.ZigbeeType = 1;
    std::memcpy(e.MacAddr, kMac, 8);
    e.nwkAddr[0] = 0x34;
    e.nwkAddr[1] = 0x12;
    e.endpoint = ep;
    e.deviceID[0] = 0x02;
    // A negative value on purpose: it is written as 0xFFFFFFFF and has to come back as -1.
    e.DeviceType = -1;
    e.ProfileId[0] = 0x04;
    e.ProfileId[1] = 0x01;
    std::strcpy(e.MacName, "Kitchen");
    std::strcpy(e.deviceName, "Left");
    e.ImgVersion = 0x12345678;
    e.HwVersion = 0x0102;
    e.InClusterList = {0x0000, 0x0006};
    e.OutClusterList = {0x0019};
    e.NumInCluster = 2;
    e.NumOutCluster = 1;
    e.IsGetAllDefaultBind = 1;
    std::strcpy(e.ManufacturerName, "Acme");
    std::strcpy(e.ModelIdentifier, "SW1");
    e.FunctionType = 3;
    // Slot 1 is left unused between two filled slots, so that a reader can be seen closing the
    // gap.
    e.GroupInfo.write(0).GroupId = 1;
    std::strcpy(e.GroupInfo.write(0).GroupName, "Hall");
    e.GroupInfo.write(2).GroupId = 5;
    std::strcpy(e.GroupInfo.write(2).LinkGroupSid, "sid5");
    // Set by hand, so it has to match the number of slots filled above.
    e.GroupNum = 2;
    return e;
}

// Composes a line, compares its beginning with the exact text, then parses it into a fresh record
// and compares field by field.
TEST(DeviceLine, ComposeParseRoundTrip) {
    epInfo_t e = sampleEndpoint(1);
    std::string line;
    ASSERT_NE(devListComposeRecord(&e, &line), nullptr);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // line starts with this text. What follows the first group's name is left to the parse below.
    EXPECT_EQ(line.rfind("        0x00 , 0xbeef , 0x6553f100 , 0x00000000 , 0x01 , 00:12:4B:00:1C:2D:3E:4F , 0x34 , 0x12 , "
                         "0x01 , 0x02 , 0x00 , 0xFFFFFFFF , 0x04 , 0x01 , \"Kitchen\" , \"Left\" , 0x12345678 , 0x0000 , "
                         "0x0102 , 0x02 , 0x01, 0x0000 , 0x0006 , 0x0019  , 0x00 , 0x01  , \"Acme\" , \"SW1\" , \"\" , "
                         "0x0003 , 0x0000 , 0x02 , 0x0001 , \"Hall\"",
                         0),
              0u)
        << line;
    epInfo_t back;
    // Codes 0 and 1 are the two without a fault: 1 says that the record ended with the field last
    // read, 0 that more text followed it.
    EXPECT_LE(devList_ParseLine(line.c_str(), &back), 1);
    EXPECT_EQ(back.Crc, e.Crc);
    EXPECT_EQ(0, memcmp(back.MacAddr, kMac, 8));
    EXPECT_EQ(back.DeviceType, -1);
    EXPECT_EQ(back.HwVersion, 0x0102);
    EXPECT_EQ(back.InClusterList, e.InClusterList);
    EXPECT_EQ(back.OutClusterList, e.OutClusterList);
    EXPECT_STREQ(back.ModelIdentifier, "SW1");
    // Groups in slots 0 and 2 come back in slots 0 and 1, with the count equal to the pieces.
    EXPECT_EQ(back.GroupNum, 2);
    EXPECT_EQ(back.GroupInfo[0].GroupId, 1);
    EXPECT_STREQ(back.GroupInfo[0].GroupName, "Hall");
    EXPECT_EQ(back.GroupInfo[1].GroupId, 5);
    EXPECT_STREQ(back.GroupInfo[1].LinkGroupSid, "sid5");
}

// Shows that a parse which stops early still delivers the fields before the fault, while the
// result code tells why it stopped.
TEST(DeviceLine, OlderAndDamagedLayoutsLoadWithZeros) {
    epInfo_t e = sampleEndpoint(2);
    std::string line;
    ASSERT_NE(devListComposeRecord(&e, &line), nullptr);
    // An older line ends after the clusters.
    std::string older = line.substr(0, line.find(" , 0x00 , 0x01  ,")) + "\n";
    epInfo_t back;
    // The code reports that the line ran out before the layout did. Older files depend on this not
    // being treated as a lost record.
    EXPECT_EQ(devList_ParseLine(older.c_str(), &back), SDB_TXT_PARSER_RESULT_FIELD_MISSING);
    EXPECT_EQ(back.endpoint, 2);
    EXPECT_EQ(back.OutClusterList, e.OutClusterList);
    EXPECT_STREQ(back.ManufacturerName, "");
    EXPECT_EQ(back.FunctionType, 0);
    EXPECT_EQ(back.GroupNum, 0);
    // A damaged name: it and every later field are empty, the earlier ones kept.
    std::string damaged = line;
    // Both texts are nine characters long, so only the quotes disappear and no other field moves.
    damaged.replace(damaged.find("\"Kitchen\""), 9, "Kitchen  ");
    // The record still holds the values of the previous parse, such as the name "Kitchen" and two
    // input clusters. The empty fields expected below prove that a parse clears what it does not
    // read.
    EXPECT_EQ(devList_ParseLine(damaged.c_str(), &back), SDB_TXT_PARSER_RESULT_MISSING_STARTING_QUOTE);
    EXPECT_EQ(back.ProfileId[1], 0x01);
    EXPECT_STREQ(back.MacName, "");
    EXPECT_TRUE(back.InClusterList.empty());
    // No clusters: nothing written, empty lists read.
    e.InClusterList.clear();
    // Only the lists are emptied; NumInCluster and NumOutCluster keep 2 and 1. FunctionType stands
    // after the clusters in the line, so reading 3 there shows that writer and parser still agree
    // on the positions.
    e.OutClusterList.clear();
    ASSERT_NE(devListComposeRecord(&e, &line), nullptr);
    EXPECT_LE(devList_ParseLine(line.c_str(), &back), 1);
    EXPECT_TRUE(back.InClusterList.empty());
    EXPECT_EQ(back.FunctionType, 3);
}

// A name is free text, but a record is exactly one line with quoted fields, so the composer has to
// neutralise quotes and line breaks and to refuse a record that grows too long.
TEST(DeviceLine, TextsCannotBreakTheLineAndOversizeIsRefused) {
    epInfo_t e = sampleEndpoint(1);
    // Written unchanged, the quote would end the field early and the line break would start
    // something that looks like a second live record.
    std::strcpy(e.deviceName, "a\"b\n        0x00 , forged");
    std::string line;
    ASSERT_NE(devListComposeRecord(&e, &line), nullptr);
    // The first line break found is also the last character, so the text is still a single record.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    epInfo_t back;
    EXPECT_LE(devList_ParseLine(line.c_str(), &back), 1);
    EXPECT_EQ(back.GroupNum, 2);  // everything after the name still read
    // Long names in each group slot push the line past the permitted length. The composer answers
    // with a null pointer rather than a shortened line, which would lose groups unnoticed.
    for (size_t i = 0; i < e.GroupInfo.size(); ++i) {
        GroupInfoSt &g = e.GroupInfo.write(i);
        g.GroupId = 9;
        std::memset(g.GroupName, 'n', 127);
    }
    EXPECT_EQ(devListComposeRecord(&e, &line), nullptr);
}

// Gives each test a root directory of its own with a freshly opened, empty device database. The
// root has to be set before platform_Path is called, because path_ is derived from it.
class DeviceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/store_device_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        path_ = platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat");
        devListInitDatabase(path_.c_str());
    }
    // The lists are emptied and the database closed before the directory goes away. The root is
    // reset so that code running later does not resolve paths into a removed directory.
    void TearDown() override {
        devList_Clear();
        devList_ClearJoinList();
        devList_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_;
    std::string path_;
};

// Follows three lines, endpoints 1, 2 and 1 again, through the file. The delete marks the first,
// which leaves endpoint 2 and the second copy of endpoint 1; the rewrite and the reopening must
// end with those two.
TEST_F(DeviceStoreTest, FileChangesAndLoad) {
    epInfo_t router = sampleEndpoint(1);
    epInfo_t sleepy = sampleEndpoint(2);
    // The type decides the state after a load: type 1 starts with Isonline 0, type 2 with Isonline
    // 1.
    sleepy.ZigbeeType = 2;
    ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&router));
    ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&sleepy));
    ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&router));  // a duplicate: both load, the delete takes the first
    EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 3);
    EXPECT_EQ(g_ZigbeeNum.load(), 3);
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kMac, 1)->Isonline, 0);  // routers wait to be heard from
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kMac, 2)->Isonline, 1);
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kMac, 2)->Mark, 255);

    EXPECT_TRUE(dbdevice_DBZBDeviceListDeleteByMACEP(kMac, 1));
    EXPECT_EQ(g_ZigbeeListDelFlag.load(), 0);
    std::ifstream in(path_);
    std::string first;
    std::getline(in, first);
    // A delete changes the first character of the line and leaves the rest where it was, so no
    // other line has to move.
    EXPECT_EQ(first[0], ';');
    // The rewrite moves the device's lines to the end; the next open drops the ';' lines.
    std::strcpy(GetZigbeeDevByMacEpoint(kMac, 2)->ZigbeeDev->deviceName, "Renamed");
    // The data comes from the in-memory list: the name changed there a moment ago is what reaches
    // the file.
    dbdevice_DBdatUpdateEPDeviceInfoByMAC(kMac);
    devListInitDatabase(path_.c_str());
    EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 2);
    EXPECT_STREQ(GetZigbeeDevByMacEpoint(kMac, 2)->ZigbeeDev->deviceName, "Renamed");
}

// Checks the growth of the file between two starts, and that the next open brings it back to one
// line per endpoint.
TEST_F(DeviceStoreTest, ADayOfRewritesLeavesOnlyTheLiveLinesAfterTheNextStart) {
    // Twenty endpoints, each rewritten fifty times (reports that change a stored field, renames).
    std::vector<epInfo_t> eps;
    for (int i = 0; i < 20; ++i) {
        eps.push_back(sampleEndpoint(1));
        // Another lowest address byte for each entry makes twenty different devices that share
        // endpoint number 1.
        eps.back().MacAddr[0] = static_cast<uint8_t>(i);
        ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&eps.back()));
    }
    for (int round = 0; round < 50; ++round) {
        for (epInfo_t &e : eps) {
            std::snprintf(e.deviceName, sizeof e.deviceName, "name %d", round);
            ASSERT_TRUE(dbdevice_DBZBDeviceListRewrite(&e));
        }
    }
    // A rewrite appends one line and keeps the old one marked, so 20 + 20 * 50 = 1020 lines remain
    // until the reopening. The temporary stream lives to the end of the full expression, long
    // enough for the iterator, and {} is the end iterator.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(std::ifstream(path_).rdbuf()), {}, '\n'), 20 + 20 * 50);
    devList_CloseDatabase();
    devListInitDatabase(path_.c_str());
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 20u);
    // The rounds run from 0 to 49, so this name identifies the last rewrite of an endpoint.
    for (const std::string &line : lines) EXPECT_NE(line.find("\"name 49\""), std::string::npos) << line;
    EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 20);
}

TEST_F(DeviceStoreTest, TwoLiveLinesForOneEndpointLoadAsTheLaterOne) {
    // What a rewrite cut short between its append and its delete leaves behind.
    epInfo_t before = sampleEndpoint(1);
    epInfo_t after = sampleEndpoint(1);
    std::strcpy(after.deviceName, "Renamed");
    epInfo_t other = sampleEndpoint(2);
    // The other endpoint is stored between the two copies, so the older copy has to be found by
    // its key and not as a neighbour.
    ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&before));
    ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&other));
    ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&after));
    // The reopening is what settles the duplicate. A load without it, as in FileChangesAndLoad,
    // takes both copies.
    devListInitDatabase(path_.c_str());
    EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 2);
    EXPECT_STREQ(GetZigbeeDevByMacEpoint(kMac, 1)->ZigbeeDev->deviceName, "Renamed");
    std::ifstream in(path_);
    std::vector<char> states;
    for (std::string line; std::getline(in, line);) states.push_back(line[0]);
    EXPECT_EQ(states, (std::vector<char>{' ', ' '}));  // the earlier copy marked deleted, then dropped
    // A later rewrite leaves exactly one live line again.
    std::strcpy(GetZigbeeDevByMacEpoint(kMac, 1)->ZigbeeDev->deviceName, "Again");
    ASSERT_TRUE(dbdevice_DBZBDeviceListRewrite(GetZigbeeDevByMacEpoint(kMac, 1)->ZigbeeDev.get()));
    devListInitDatabase(path_.c_str());
    EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 2);
    EXPECT_STREQ(GetZigbeeDevByMacEpoint(kMac, 1)->ZigbeeDev->deviceName, "Again");
}

// Builds a list node that is not in any list yet. macLow replaces the lowest address byte, so 0x4F
// yields kMac itself and another value yields another device. The network address is split low
// byte first: 0x1234 becomes 0x34, 0x12.
ZigbeeNode makeNode(uint8_t macLow, uint8_t ep, uint16_t nwk, std::vector<uint16_t> out = {}) {
    auto n = std::make_shared<Zigbee_InfoList>();
    n->ZigbeeDev = std::make_unique<epInfo_t>();
    std::memcpy(n->ZigbeeDev->MacAddr, kMac, 8);
    n->ZigbeeDev->MacAddr[0] = macLow;
    n->ZigbeeDev->endpoint = ep;
    n->ZigbeeDev->nwkAddr[0] = nwk & 0xFF;
    n->ZigbeeDev->nwkAddr[1] = nwk >> 8;
    n->ZigbeeDev->OutClusterList = std::move(out);
    return n;
}

// The endpoint exists in memory but has no line in the file, so the rewrite has nothing to replace
// and must still store it.
TEST_F(DeviceStoreTest, RewriteOfAnEndpointNotYetStoredKeepsItsNewLine) {
    ZigbeeNode n = makeNode(kMac[0], 3, 0x0303);
    AddZigbeeDevAtHead(n);
    dbdevice_DBdatUpdateEPDeviceInfoByMAC(kMac);
    // With memory emptied, the count and the lookup below can only come from the file.
    devList_Clear();
    devListInitDatabase(path_.c_str());
    EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 1);
    ASSERT_TRUE(GetZigbeeDevByMacEpoint(kMac, 3));
    // A second rewrite replaces that line instead of adding one.
    dbdevice_DBdatUpdateEPDeviceInfoByMAC(kMac);
    devList_Clear();
    devListInitDatabase(path_.c_str());
    EXPECT_EQ(dbdevice_LoadDBToMemDeviceList(), 1);
}

// Runs the lookups over one small list, then deletes at the tail, in the middle and finally from
// the head, checking that the links and the tail stay right.
TEST_F(DeviceStoreTest, LookupsAndDeletes) {
    // Added at the head: list order is ep2(out 0x0019), ep1, other device.
    AddZigbeeDevAtHead(makeNode(0x01, 1, 0x0101));
    AddZigbeeDevAtHead(makeNode(0x4F, 1, 0x1234));
    AddZigbeeDevAtHead(makeNode(0x4F, 2, 0x1234, {0x0019}));
    EXPECT_EQ(g_ZigbeeNum.load(), 3);
    const char *text = "00124b001c2d3e4f";
    uint8_t eps[4] = {};
    // Endpoints are delivered in list order, so endpoint 2, added last, comes first. The 4 is the
    // room in eps.
    EXPECT_EQ(GetEPDevNumByMac(text, eps, 4), 2);
    EXPECT_EQ(eps[0], 2);
    EXPECT_EQ(eps[1], 1);
    EXPECT_EQ(GetEPDevNumByMac("00124B001C2D3E4F"), 0);  // upper case matches nothing
    EXPECT_EQ(GetEpointByMacClusterId(kMac, 0x0019), 2);
    // 0 is the answer when no endpoint of the device has the cluster.
    EXPECT_EQ(GetEpointByMacClusterId(kMac, 0x0006), 0);
    ZigbeeNode first = GetZigbeeDevByMacCharEpoint(text, 2);
    ASSERT_TRUE(first);
    // Continuing from the node after a match is how a caller steps through the endpoints of one
    // device.
    ZigbeeNode second = GetZigbeeDevByMacChar2(first->next, text);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ZigbeeDev->endpoint, 1);
    const uint8_t nwk[2] = {0x34, 0x12};
    EXPECT_EQ(GetZigbeeDevByNwkaddrEpoint(nwk, 1), second);
    EXPECT_EQ(GetZigbeeDevByNwkaddr2(first->next, nwk), second);

    const uint8_t newNwk[2] = {0x78, 0x56};
    dbdevice_LinkedListUpdateEPDeviceInfo(kMac, newNwk);
    // Both endpoints of the device are candidates for the new address; endpoint 2 is found because
    // it is nearer to the head.
    EXPECT_EQ(GetZigbeeDevByNwkaddr(newNwk)->ZigbeeDev->endpoint, 2);
    EXPECT_EQ(second->Isonline, 1);

    // Deleting the tail makes the previous node the tail; a held node stays usable.
    uint8_t other[8];
    std::memcpy(other, kMac, 8);
    other[0] = 0x01;
    // 0 reports a removed node and -1 that nothing matched, which the repeated call shows.
    EXPECT_EQ(dbdevice_MemZBDeviceListDeleteByMACEP(other, 1), 0);
    EXPECT_EQ(dbdevice_MemZBDeviceListDeleteByMACEP(other, 1), -1);
    AddZigbeeDevAtHead(makeNode(0x02, 9, 0));  // head now; tail must be ep1 of kMac
    // This append tests the tail: if the list still took the deleted node for its end, endpoint 7
    // would be missing from the walk below.
    devList_AppendAtTail(makeNode(0x03, 7, 0));
    {
        // The block ends the walk before the deletes that follow, because a delete during a walk
        // is put off until the walk is over.
        ZigbeeListWalk walk;
        ZigbeeNode n = walk.head();
        std::vector<int> order;
        for (; n; n = n->next) order.push_back(n->ZigbeeDev->endpoint);
        EXPECT_EQ(order, (std::vector<int>{9, 2, 1, 7}));
    }
    EXPECT_EQ(dbdevice_MemZBDeviceListDeleteByMACEP(kMac, 1), 0);
    // The shared pointer keeps the unlinked node and its device record alive.
    EXPECT_EQ(second->ZigbeeDev->endpoint, 1);
    // Its successor was deleted meanwhile: a walk from a node no longer linked starts at the head.
    EXPECT_EQ(GetZigbeeDevByMacChar2(second, text), first);
    while (g_ZigbeeNum.load() > 0) RemoveZigbeeDevHead();
    EXPECT_FALSE(GetZigbeeDevByMac(kMac));
    ZigbeeListWalk walk;
    EXPECT_FALSE(walk.head());
}

// Runs one table of texts through each lookup that takes an address as text, on the device list as
// well as the join list, so they cannot drift apart in what they accept.
TEST_F(DeviceStoreTest, MacTextLookupsMatchOnlyTheFirstSixteenLowerCaseDigits) {
    AddZigbeeDevAtHead(makeNode(0x4F, 1, 0x1234));
    auto join = std::make_shared<ZigbeeInfoTemp>();
    std::memcpy(join->MacAddr, kMac, 8);
    AddZigbeeInfoTempAtHead(join);
    // Sixteen digits and the terminator.
    char text[17];
    devList_MacText(kMac, text);
    EXPECT_STREQ(text, "00124b001c2d3e4f");
    struct Case {
        const char *text;
        bool matches;
    } cases[] = {
        {"00124b001c2d3e4f", true},
        {"00124b001c2d3e4f7", true},   // 17 digits: only the first 16 count
        {"00124b001c2d3e4fxyz", true},
        {"00124B001C2D3E4F", false},   // upper case
        {"00124b001C2d3e4f", false},   // one upper-case digit
        {"00124b001c2d3e4", false},    // 15 digits
        {"00124b001c2d3e4g", false},   // not hex
        {"00124b001c2d 3e4f", false},
        {"10124b001c2d3e4f", false},   // another device
        {"", false},
        {nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        EXPECT_EQ(GetZigbeeDevByMacCharEpoint(c.text, 1) != nullptr, c.matches);
        EXPECT_EQ(GetEPDevNumByMac(c.text), c.matches ? 1 : 0);
        ZigbeeListWalk walk;
        EXPECT_EQ(GetZigbeeDevByMacChar2(walk.head(), c.text) != nullptr, c.matches);
        EXPECT_EQ(GetZigbeeInfoTempByMacChar(c.text) != nullptr, c.matches);
        EXPECT_EQ(devList_MacTextEquals(kMac, c.text), c.matches);
    }
    EXPECT_FALSE(GetZigbeeDevByMacCharEpoint("00124b001c2d3e4f", 2)) << "the endpoint still counts";
}

// A delete requested during a walk returns 0 at once, but the node stays linked. The loop can
// therefore go on following next, and the count falls from 2 to 0 when the walk object is
// destroyed.
TEST_F(DeviceStoreTest, DeleteInsideOwnWalkRunsWhenTheWalkEnds) {
    AddZigbeeDevAtHead(makeNode(0x4F, 1, 1));
    AddZigbeeDevAtHead(makeNode(0x4F, 2, 2));
    {
        ZigbeeListWalk walk;
        EXPECT_EQ(g_ZigbeeListForeachFlag.load(), 1);
        for (ZigbeeNode n = walk.head(); n; n = n->next)
            EXPECT_EQ(dbdevice_MemZBDeviceListDeleteByMACEP(kMac, n->ZigbeeDev->endpoint), 0);
        EXPECT_EQ(g_ZigbeeNum.load(), 2);
    }
    EXPECT_EQ(g_ZigbeeListForeachFlag.load(), 0);
    EXPECT_EQ(g_ZigbeeNum.load(), 0);
}

TEST_F(DeviceStoreTest, JoinList) {
    auto rec = std::make_shared<ZigbeeInfoTemp>();
    std::memcpy(rec->MacAddr, kMac, 8);
    rec->NwkAddr[0] = 0x34;
    AddZigbeeInfoTempAtHead(rec);
    // Only the first address byte was set in the record, so the match relies on the second one
    // starting as zero.
    const uint8_t nwk[2] = {0x34, 0};
    EXPECT_EQ(GetZigbeeInfoTemp(nwk), rec);
    EXPECT_EQ(GetZigbeeInfoTempByMacChar("00124b001c2d3e4f"), rec);
    // Here the result is 1 for a removed record and 0 for none, unlike the 0 and -1 of the device
    // list.
    EXPECT_EQ(DelZigbeeInfoTempByNwkAddr(nwk), 1);
    EXPECT_EQ(DelZigbeeInfoTempByMac(kMac), 0);
    EXPECT_FALSE(GetZigbeeInfoTempByMac(kMac));
}

// Walkers and deleters on several threads: a walker never touches a freed node (run under ASan).
TEST_F(DeviceStoreTest, WalkersNeverSeeFreedNodes) {
    // Three threads look up and walk while this one adds and deletes eight endpoints, a hundred
    // times over.
    constexpr int kRounds = 100;
    std::atomic<bool> done{false};
    std::vector<std::thread> walkers;
    for (int t = 0; t < 3; ++t) {
        walkers.emplace_back([&done] {
            const uint8_t nwk[2] = {0x05, 0x00};
            while (!done.load()) {
                // The result may be unlinked by the other thread right away; holding the shared
                // pointer is what makes reading it below valid. Address 5 belongs to endpoint 5
                // alone.
                ZigbeeNode n = GetZigbeeDevByNwkaddr(nwk);
                if (n) {
                    EXPECT_EQ(n->ZigbeeDev->nwkAddr[0], 0x05);
                }
                std::this_thread::yield();
                ZigbeeListWalk walk;
                for (ZigbeeNode m = walk.head(); m; m = m->next) EXPECT_TRUE(m->ZigbeeDev);
            }
        });
    }
    for (int i = 0; i < kRounds; ++i) {
        for (uint8_t ep = 1; ep <= 8; ++ep) AddZigbeeDevAtHead(makeNode(0x4F, ep, ep));
        // The result is 0 whether the node goes at once or a walker on another thread delays its
        // removal.
        for (uint8_t ep = 1; ep <= 8; ++ep) EXPECT_EQ(dbdevice_MemZBDeviceListDeleteByMACEP(kMac, ep), 0);
    }
    done.store(true);
    // Join before reading the counters: a walk still open could be holding back deletes and
    // keeping the flag raised.
    for (auto &w : walkers) w.join();
    EXPECT_EQ(g_ZigbeeNum.load(), 0);
    EXPECT_EQ(g_ZigbeeListForeachFlag.load(), 0);
}
}  // namespace
