// Identify, the audio cluster, window covering, thermostat raise/lower and the reset frame; the attribute reads
// after a restart; the quoted-field parser.
#include "runtime/lifecycle.h"
#include "thing/model/thing_state.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_misc_clusters.h"
#include "zcl/zcl_reboot_reads.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;

// Sends JSON requests for several small clusters through the dispatcher and compares the serial
// frames byte by byte, then runs the attribute reads of a joining device and of a restart and
// compares their order. Device data is changed inside a block holding a ZigbeeListEdit, which ends
// before the code under test runs. Frames() hands over what was sent since its last call, so a
// test calls it once to discard old frames and again to see new ones. The last test covers the
// quoted-field parser and needs no device.
struct Clusters : ControlFixture {};

// Numbers go low byte first: Time 300 is 0x012C and is sent as 2C 01. The percentage commands 5
// and 8 send a single byte, so a Value of 300 leaves 44 (300 - 256), while 4 and 7 send two.
// Amount -10 goes as 0xF6. Covering and thermostat frames carry a counter id even to a group;
// Identify and the audio cluster send id 0.
TEST_F(Clusters, RequestsPutTheseFramesOnTheLine) {
    const Bytes light{0x34, 0x12};
    const int T = kTracked;
    RunCases({
        {"identify", Req(3, 0, 2, R"({"Time":300})"), Expected{0, light, 1, 2, 0x0003, 0, {0x2C, 0x01}}},
        {"identify, SendMode 3 goes to NWK 0000", Req(3, 0, 3, R"({"Time":5})"),
         Expected{0, {0, 0}, 1, 3, 0x0003, 0, {5, 0}}},
        {"identify, group 5", Req(3, 0, 1, R"({"Time":5})"), Expected{0, {5, 0}, 1, 1, 0x0003, 0, {5, 0}}},
        {"identify without Time", Req(3, 0, 2, "{}"), std::nullopt},
        {"audio 5: frame id 0 and still a response asked for", Req(49408, 5, 2, "{}"), Expected{0, light, 1, 2, 0xC100, 5, {}, 1}},
        {"audio: the mode byte carries SendMode, still one device", Req(49408, 32, 7, "{}"),
         Expected{0, light, 1, 7, 0xC100, 32, {}, 1}},
        {"audio 4 is not a command", Req(49408, 4, 2, "{}"), std::nullopt},
        {"covering up", Req(258, 0, 2, "{}"), Expected{T, light, 1, 2, 0x0102, 0, {}}},
        {"covering stop to group 5", Req(258, 2, 1, "{}"), Expected{T, {5, 0}, 1, 1, 0x0102, 2, {}}},
        {"covering lift percentage", Req(258, 5, 2, R"({"Value":40})"), Expected{T, light, 1, 2, 0x0102, 5, {0x28}}},
        {"covering tilt percentage", Req(258, 8, 15, R"({"Value":300})", "\"\""),
         Expected{T, {0xFF, 0xFF}, 1, 15, 0x0102, 8, {44}}},
        {"covering 7 sends tilt value", Req(258, 7, 2, R"({"Value":500})"),
         Expected{T, light, 1, 2, 0x0102, 7, {0xF4, 0x01}}},
        {"covering 4 sends lift value", Req(258, 4, 2, R"({"Value":500})"),
         Expected{T, light, 1, 2, 0x0102, 4, {0xF4, 0x01}}},
        {"covering value missing", Req(258, 4, 2, "{}"), std::nullopt},
        {"covering 3 sends nothing", Req(258, 3, 2, "{}"), std::nullopt},
        {"thermostat lower", Req(513, 0, 2, R"({"Mode":0,"Amount":-10})"), Expected{T, light, 1, 2, 0x0201, 0, {0, 0xF6}}},
        {"thermostat to group 5", Req(513, 0, 1, R"({"Mode":2,"Amount":5})"), Expected{T, {5, 0}, 1, 1, 0x0201, 0, {2, 5}}},
        {"thermostat command 1", Req(513, 1, 2, R"({"Mode":0,"Amount":1})"), std::nullopt},
        {"thermostat without Amount", Req(513, 0, 2, R"({"Mode":0})"), std::nullopt},
        {"identify, unknown group", Req(3, 0, 1, R"({"Time":5})", "8"), std::nullopt},
        {"covering, unknown device", Req(258, 0, 2, "{}", "\"00124b00010203ff\""), std::nullopt},
    });
}

TEST_F(Clusters, CoveringRecordsOnlyFramesThatCanBeAnswered) {
    const uint8_t before = DataFrameId.load();
    Request(Req(258, 3, 2, "{}"), 9);                 // unsupported: no frame, no entry
    Request(Req(258, 5, 2, "{}"), 9);                 // no Value
    Request(Req(258, 1, 1, "{}"), 9);                 // group: no default response to wait for
    Request(Req(258, 1, 2, "{}", "\"00124b00010203ff\""), 9);
    EXPECT_NE(DataFrameId.load(), before);            // every request still takes its frame id
    EXPECT_TRUE(UsedEntries().empty());
    // The unknown device is what earns the error reply. The unsupported command and the missing
    // Value are dropped without one.
    EXPECT_EQ(ErrorReplies(), 1);
    // Discards the group frame sent above, so that the next call returns the covering frame alone.
    Frames();
    Request(Req(258, 1, 2, "{}"), 9);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    auto used = UsedEntries();
    ASSERT_EQ(used.size(), 1u);
    // Byte 3 of the frame is its id. The entry must hold the same one, since a default response is
    // matched to its request by that id.
    EXPECT_EQ(used[0]->ZCLFrameId, frames[0][3]);
    EXPECT_EQ(used[0]->TcpClientId, 9);
}

TEST_F(Clusters, ResetGoesStraightToTheSerialPort) {
    char mac[] = "00124b0001020304";
    Device_ZCLR7XBasicClientCommands_ResettoFactoryDefaults(7, mac, 1);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The frame carries id 0 with no response asked for, so the second argument of ExpectedFrame
    // plays no part here.
    EXPECT_EQ(frames[0], ExpectedFrame(Expected{0, {0x34, 0x12}, 1, 2, 0x0000, 0, {}}, 0));
    char unknown[] = "00124b00010203ff";
    Device_ZCLR7XBasicClientCommands_ResettoFactoryDefaults(7, unknown, 1);
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(ErrorReplies(), 1);
}

// Read frames as (cluster, attribute ids) in the order sent.
std::vector<std::pair<uint16_t, std::vector<uint16_t>>> Reads(const std::vector<Bytes> &frames) {
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> out;
    for (const Bytes &f : frames) {
        EXPECT_EQ(f[9], 0);   // profile-wide
        EXPECT_EQ(f[12], 0);  // Read Attributes
        EXPECT_EQ(f[3], 0);   // untracked
        std::vector<uint16_t> ids;
        // Attribute ids start after the 15 header bytes and end before the two CRC bytes. A frame
        // with one id has 19 bytes: i = 15 passes (16 < 17), i = 17 does not (18 < 17).
        for (size_t i = 15; i + 1 < f.size() - 2; i += 2) ids.push_back(static_cast<uint16_t>(f[i] | f[i + 1] << 8));
        out.emplace_back(static_cast<uint16_t>(f[10] | f[11] << 8), ids);
    }
    return out;
}
using ReadList = std::vector<std::pair<uint16_t, std::vector<uint16_t>>>;

TEST_F(Clusters, JoinReadSkipsClustersWhoseKeyIsCached) {
    {
        ZigbeeListEdit edit;
        node->ZigbeeDev->InClusterList = {0x0006, 0x0008, 0x0300};
        node->ZigbeeDev->OutClusterList = {0x0019, 0x0006};
    }
    // One cached attribute, 0x400A, stands for the whole of cluster 0x0300, so none of its
    // attributes is read below.
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), 0x0300, 0x400A, 1, nullptr);
    EXPECT_EQ(Device_GetCIdAttrIdValue(node.get()), 0);
    // Input clusters are read before output clusters, and 0x0006, which is in both lists, is read
    // once.
    EXPECT_EQ(Reads(Frames()), (ReadList{{0x0006, {0x0000, 0x0001, 0x8001, 0x8002, 0x8003}},
                                         {0x0008, {0x0000, 0x0002, 0x0003, 0x8100, 0x8101, 0x8102, 0x8105}},
                                         {0x0019, {0x0002, 0x0008, 0xFE00}}}));
    EXPECT_EQ(Device_GetCIdAttrIdValue(nullptr), -1);
    // A device that starts leaving ends its read before the next cluster.
    auto leaving = std::make_shared<ZigbeeInfoTemp>();
    // The leaving entry is tied to the node by its network address; with JoinStaus 2 the read
    // returns -2 before it sends a frame.
    std::memcpy(leaving->NwkAddr, kNwk, 2);
    leaving->JoinStaus = 2;
    AddZigbeeInfoTempAtHead(leaving);
    EXPECT_EQ(Device_GetCIdAttrIdValue(node.get()), -2);
    EXPECT_TRUE(Frames().empty());
    // The join list outlives the test, so the entry must go or later reads for this address would
    // end early too.
    devList_ClearJoinList();
}

TEST_F(Clusters, StartUpPassAsksEveryStoredEndpoint) {
    {
        ZigbeeListEdit edit;
        // Of these three clusters only 0x0008 is read in this pass; 0x0000 and 0x0402 yield no
        // frame.
        node->ZigbeeDev->InClusterList = {0x0000, 0x0008, 0x0402};
    }
    ZigbeeNode second = AddDevice(0x0202, 1, 2);
    {
        ZigbeeListEdit edit;
        second->ZigbeeDev->InClusterList = {0x0202, 0x0201};
    }
    Device_GWRebootGetDeviceNecessaryAttributesMain();
    const auto reads = Reads(Frames());
    // Endpoint 2 (list head): three attempts for 0x0202, each sending the thermostat's start-up list, then
    // three for 0x0201; endpoint 1: three for 0x0008 (nobody answers here).
    ReadList expected;
    for (int i = 0; i < 6; ++i) expected.push_back({0x0201, {0x001C}});
    for (int i = 0; i < 3; ++i) expected.push_back({0x0008, {0x0000, 0x0002, 0x0003, 0x8100, 0x8101, 0x8102, 0x8105}});
    EXPECT_EQ(reads, expected);
}

TEST_F(Clusters, SecondPassReadsTheThermostatSetpointOfItsMode) {
    {
        ZigbeeListEdit edit;
        node->ZigbeeDev->InClusterList = {0x0003, 0x0201};
    }
    Device_GWRebootSecondPass();  // mode not cached: the thermostat is not read; Identify is skipped
    EXPECT_TRUE(Frames().empty());
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), 0x0201, 0x001C, 4, nullptr);
    Device_GWRebootSecondPass();
    // Cached mode 4 selects attribute 0x0012. The read goes out twice, against three times per
    // cluster in the start-up pass.
    EXPECT_EQ(Reads(Frames()), (ReadList{{0x0201, {0x0012}}, {0x0201, {0x0012}}}));
}

TEST_F(Clusters, OutputModeReadOnlyForTheMakersDimmer) {
    {
        ZigbeeListEdit edit;
        node->ZigbeeDev->InClusterList = {0x0008};
        // Differs from the accepted model only in its last digit, so a comparison of the prefix
        // alone would fail here.
        std::strcpy(node->ZigbeeDev->ModelIdentifier, "TX40B27-QX.61");
    }
    Device_GWRebootGetDeviceNecessaryAttributesLevelcontrolOutputMode();
    EXPECT_TRUE(Frames().empty());
    {
        ZigbeeListEdit edit;
        std::strcpy(node->ZigbeeDev->ModelIdentifier, "TX40B27-QX.60");
    }
    Device_GWRebootGetDeviceNecessaryAttributesLevelcontrolOutputMode();
    // A shorter list than the join read of the same cluster: 0x0002 and 0x0003 are left out, and
    // it is sent once.
    EXPECT_EQ(Reads(Frames()), (ReadList{{0x0008, {0x0000, 0x8100, 0x8101, 0x8102, 0x8105}}}));
    EXPECT_EQ(g_LevelControlOutputFlag.load(), 1);
    EXPECT_STREQ(g_010VSidDeleteSt[0].mac, kMacText);
    // The flag is a global; without this the 1 set by the pass would reach later tests.
    g_LevelControlOutputFlag = -1;
}

TEST(QuotedField, ParsesWithinItsCapacity) {
    char out[8];
    // The result is the index of the closing quote in the source, not the length of the field: in
    // {"sid" the quotes are at 1 and 5.
    EXPECT_EQ(Device_GetDataStrByLineBuffer(out, sizeof out, R"({"sid":"abc"})"), 5);
    EXPECT_STREQ(out, "sid");
    EXPECT_EQ(Device_GetDataStrByLineBuffer(out, sizeof out, R"("x"y"z")"), 4);  // a leading quote is skipped
    EXPECT_STREQ(out, "y");
    // The name has 22 characters, at 2 to 23, so the result is 24 although only 7 characters and
    // the terminator fit in the buffer.
    EXPECT_EQ(Device_GetDataStrByLineBuffer(out, sizeof out, R"({"a_very_long_field_name":1})"), 24);
    EXPECT_STREQ(out, "a_very_");  // cut, terminated, nothing written past the buffer
    EXPECT_EQ(Device_GetDataStrByLineBuffer(out, sizeof out, R"({"open)"), -1);
    EXPECT_EQ(Device_GetDataStrByLineBuffer(out, sizeof out, nullptr), -1);
}

}  // namespace
