// Devices of a gateway: command 81 and message 160 remove that gateway's endpoints from the other-gateway list and
// file; the binding-table relay frame.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "devices/gateway_devices.h"
#include "platform/paths.h"
#include "scratch_dir.h"
#include "store/else_device_table.h"

namespace {

struct Published {
    std::string topic, payload;
};
std::vector<Published> gPublished;
void BrokerAll(char *p, int n, char *t, unsigned short tl) { gPublished.push_back({std::string(t, tl), std::string(p, n)}); }

struct GatewayDevices : testing::Test {
    ScratchDir root{"gwdevices"};
    FanoutPorts saved{};
    std::string file;

    void SetUp() override {
        // The scratch root must be set before the first platform_Path call, and the directory must
        // exist before the table is opened in it; only then can Add store its endpoints.
        platform_SetRootForTest(root.path());
        std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
        file = platform_Path("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat");
        ElsedevListInitDatabase(file.c_str());
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        saved = fanout_SetPortsForTest(ports);
        gPublished.clear();
        // Two endpoints of one gateway and one of another give the starting count of 3 that the
        // tests subtract from.
        Add(0x01, 1, "a0b1c2d3e4f5");
        Add(0x01, 2, "a0b1c2d3e4f5");
        Add(0x02, 1, "0f1e2d3c4b5a");
    }
    void TearDown() override {
        fanout_SetPortsForTest(saved);
        ElseDevList_CloseDatabase();
        platform_SetRootForTest("");
    }
    static void Add(uint8_t macLow, uint8_t endpoint, const char *gwId) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        uint8_t mac[8] = {macLow, 0, 0, 0, 0, 0x4b, 0x12, 0};
        std::memcpy(n->ZigbeeDev->MacAddr, mac, 8);
        n->ZigbeeDev->endpoint = endpoint;
        n->ZigbeeDev->IsElseGw = 1;
        std::strncpy(n->ZigbeeDev->GwId, gwId, 16);
        // The endpoint goes into the table file as well as the list in memory, because a removal
        // is checked against both.
        ASSERT_TRUE(ElsedevListAddDevice(n->ZigbeeDev.get()));
        ElseAddZigbeeDevAtHead(n);
    }
    static void Request81(const char *data) {
        JsonPtr d(cJSON_Parse(data));
        Device_DeleAllEPDeviceByGWId(7, d.get());
    }
    // The live lines of the file (deleted ones start with ';').
    std::string File() const {
        std::ifstream in(file);
        std::string line, live;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != ';') live += line + "\n";
        return live;
    }
};

// The cases share one state and run in order: the fourth takes away two of the three endpoints, so
// the last starts from 1. A GwId that is absent or not a string gets no reply, while an unknown id
// is answered with a RemoveNum of 0.
TEST_F(GatewayDevices, Command81RemovesTheGatewaysEndpointsAndCountsThem) {
    struct Case {
        const char *data;
        const char *reply;  // null: no reply
        int left;
    } cases[] = {
        {R"({"GwId":12})", nullptr, 3},
        {R"({})", nullptr, 3},
        {R"({"GwId":"ffffffffffff"})", R"({"Data_ID":81,"Data":{"GwId":"ffffffffffff","RemoveNum":0}})", 3},
        {R"({"GwId":"a0b1c2d3e4f5"})", R"({"Data_ID":81,"Data":{"GwId":"a0b1c2d3e4f5","RemoveNum":2}})", 1},
        {R"({"GwId":""})", R"({"Data_ID":81,"Data":{"GwId":"","RemoveNum":0}})", 1},
    };
    for (const Case &c : cases) {
        gPublished.clear();
        Request81(c.data);
        if (c.reply == nullptr) {
            EXPECT_TRUE(gPublished.empty()) << c.data;
        } else {
            ASSERT_EQ(gPublished.size(), 1u) << c.data;
            EXPECT_EQ(gPublished[0].topic, "RemoveEqOfGw_Respon");
            EXPECT_EQ(gPublished[0].payload, c.reply);
        }
        EXPECT_EQ(g_ElseZigbeeNum.load(), c.left) << c.data;
    }
    // The file lost both lines of the departed gateway's endpoints.
    EXPECT_EQ(File().find("a0b1c2d3e4f5"), std::string::npos);
    // Without this check, a file emptied by mistake would pass the one above.
    EXPECT_NE(File().find("0f1e2d3c4b5a"), std::string::npos);
}

// Of the values tried, only the number 1 removes anything; 0, the string "1" and a missing key
// leave all 3 endpoints. This gateway owns one of them, so 3 becomes 2, and unlike command 81
// nothing is published.
TEST_F(GatewayDevices, DepartingSlaveRemovesOnlyWhenAskedForAll) {
    char gw[] = "0f1e2d3c4b5a";
    for (const char *data : {R"({"DelAllInfo":0})", R"({"DelAllInfo":"1"})", R"({})"}) {
        JsonPtr d(cJSON_Parse(data));
        Device_DelGwAllDevice(gw, d.get());
        EXPECT_EQ(g_ElseZigbeeNum.load(), 3) << data;
    }
    JsonPtr d(cJSON_Parse(R"({"DelAllInfo":1})"));
    Device_DelGwAllDevice(gw, d.get());
    EXPECT_EQ(g_ElseZigbeeNum.load(), 2);
    EXPECT_TRUE(gPublished.empty());
}

TEST(BindListRelay, FrameLayout) {
    const unsigned char nwk[2] = {0x34, 0x12};
    const unsigned char entries[3] = {0xAA, 0xBB, 0xCC};
    unsigned char out[300];
    ASSERT_EQ(gwdevices_BuildBindListRelay(nwk, entries, 1, 3, out, sizeof out), 21u);
    // Three entry bytes make a frame of 18 + 3 = 21. The length field holds 20, everything after
    // the leading 0xFE, and the later 7 is the 3 entry bytes plus the four bytes before them.
    const std::vector<unsigned char> expected = {0xFE, 20, 0, 0, 1, 0x34, 0x12, 0, 1, 0x00, 0xFC, 4, 7, 0,
                                                 0,    1,  0, 1, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(std::vector<unsigned char>(out, out + 21), expected);

    // 252 entry bytes push both lengths past one byte: 252 + 17 = 269 is stored as 13 and 1, and
    // 252 + 4 = 256 as 0 and 1.
    std::vector<unsigned char> big(252, 0x11);
    ASSERT_EQ(gwdevices_BuildBindListRelay(nwk, big.data(), 12, 252, out, sizeof out), 270u);
    EXPECT_EQ(out[1], (252 + 17) & 0xFF);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[12], 0);  // 256 & 0xFF
    EXPECT_EQ(out[13], 1);  // the data length's high byte
    // The frame needs 270 bytes, so a capacity of 100 yields 0 rather than a shortened frame.
    EXPECT_EQ(gwdevices_BuildBindListRelay(nwk, big.data(), 12, 252, out, 100), 0u);
}

}  // namespace
