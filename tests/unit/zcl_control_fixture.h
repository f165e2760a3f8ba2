// Fixture of the cluster-command tests: requests go through the JSON dispatcher as a client sends them, and the
// frames on the serial line are compared whole. A group 5 exists in the group list.
#pragma once
#include <string>

#include "commands/command_dispatch.h"
#include "coord/frame.h"
#include "store/group_table.h"
#include "zcl_fixture.h"

namespace zcltest {

// CRC-16/CCITT-FALSE written again here, so a wrong routine in the daemon cannot agree with itself.
inline uint16_t TestCrc(const Bytes &b, size_t from, size_t to) {
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < to; ++i) {
        crc ^= static_cast<uint16_t>(b[i] << 8);
        for (int k = 0; k < 8; ++k) crc = crc & 0x8000 ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : crc << 1;
    }
    return crc;
}

constexpr int kTracked = -1;  // the frame id is the one the counter gave (never 0), with EnRsp 1

// head: frame id (or kTracked), address (2), endpoint, mode, cluster (2), command; specific is 1.
struct Expected {
    int frameId;
    Bytes address;
    uint8_t endpoint, mode;
    uint16_t cluster;
    uint8_t command;
    Bytes data;
    int enRsp = -1;  // -1: 1 exactly when tracked
};
inline Bytes ExpectedFrame(const Expected &e, uint8_t trackedId) {
    const uint8_t id = e.frameId == kTracked ? trackedId : static_cast<uint8_t>(e.frameId);
    const uint8_t en = static_cast<uint8_t>(e.enRsp >= 0 ? e.enRsp : e.frameId == kTracked);
    Bytes b{0xFE, static_cast<uint8_t>(e.data.size() + 14), 0, id, en,
            e.address[0], e.address[1], e.endpoint, e.mode, 1, static_cast<uint8_t>(e.cluster & 0xFF),
            static_cast<uint8_t>(e.cluster >> 8), e.command, static_cast<uint8_t>(e.data.size()), 0};
    for (uint8_t x : e.data) b.push_back(x);  // (insert trips a false array-bounds warning of g++ 12)
    const uint16_t crc = TestCrc(b, 3, b.size());
    b.push_back(crc & 0xFF);
    b.push_back(crc >> 8);
    return b;
}

// One request and the frame it must put on the line (none: nothing sent).
struct RequestCase {
    const char *name;
    std::string request;
    std::optional<Expected> frame;
};

struct ControlFixture : ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        groupListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwGrouplistFile.dat").c_str());
        GroupListAddGroup(std::make_shared<groupRecord_t>(groupRecord_t{5, 0, "Five", 0, {}, nullptr}));
        g_IfMasterGw = 1;
    }
    void TearDown() override {
        groupList_CloseDatabase();
        ZclFixture::TearDown();
    }
    static void Request(std::string text, int client = 7) {
        MqttServer_PublishTopicNormalHandle(client, text.data(), static_cast<int>(text.size()));
    }
    // A request to the light: cluster, command, SendMode, "Data" text; DeviceAddr by SendMode (group 5 when 1).
    static std::string Req(int cluster, int command, int sendMode, const std::string &data,
                           const std::string &addr = "") {
        std::string a = !addr.empty() ? addr : sendMode == 1 ? "5" : std::string("\"") + kMacText + "\"";
        return "{\"DeviceAddr\":" + a + ",\"Epoint\":1,\"Cluster_ID\":" + std::to_string(cluster) +
               ",\"Command\":" + std::to_string(command) + ",\"SendMode\":" + std::to_string(sendMode) +
               ",\"Data\":" + data + "}";
    }
    void RunCases(const std::vector<RequestCase> &cases) {
        for (const RequestCase &c : cases) {
            SCOPED_TRACE(c.name);
            gPublished.clear();
            const uint8_t before = DataFrameId.load();
            Request(c.request);
            auto frames = Frames();
            if (!c.frame) {
                EXPECT_TRUE(frames.empty());
                continue;
            }
            ASSERT_EQ(frames.size(), 1u);
            if (c.frame->frameId == kTracked) EXPECT_NE(frames[0][3], 0);
            else EXPECT_EQ(DataFrameId.load(), before) << "an untracked frame must not take a frame id";
            EXPECT_EQ(frames[0], ExpectedFrame(*c.frame, frames[0][3]));
        }
    }
    int ErrorReplies() const {
        int n = 0;
        for (const Published &p : Topic("Error_Respon")) {
            JsonHolder e(p.payload);
            if (cJSON *err = Path(e.get(), {"Data", "Error"}); err && err->valueint == 3) ++n;
        }
        return n;
    }
    static std::vector<const ZCLControlSt *> UsedEntries() {
        std::vector<const ZCLControlSt *> out;
        for (const ZCLControlSt &e : ZCLControl)
            if (e.IsUsed) out.push_back(&e);
        return out;
    }
};

}  // namespace zcltest
