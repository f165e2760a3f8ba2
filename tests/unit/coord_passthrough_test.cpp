// Raw coordinator access, the heartbeat answer and the member-info text: frames as written to the serial port
// (a pipe), events as the fan-out hands them to the broker and the cloud.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "coord/coord_heartbeat.h"
#include "coord/coord_passthrough.h"
#include "coord/legacy_senders.h"
#include "devices/device_announce.h"
#include "runtime/debuglog.h"
#include "runtime/shared_text.h"
#include "zcl_fixture.h"

namespace {
using zcltest::Bytes;
using zcltest::JsonHolder;

std::vector<std::string> gCloudTopics;
void CloudRecord(int, char *, int, char *, char *topic) { gCloudTopics.emplace_back(topic); }

// Adds a recording cloud port to the shared fixture, so a test can compare what local clients
// received with what went to the cloud. The globals changed here or by a test are put back before
// the base fixture is torn down.
struct Passthrough : zcltest::ZclFixture {
    int savedJoinTime = 0;
    void SetUp() override {
        ZclFixture::SetUp();
        // Starts from the ports in force and replaces the cloud one alone, leaving the others
        // working as they were.
        FanoutPorts p = fanout_Ports();
        p.cloud = CloudRecord;
        fanout_SetPortsForTest(p);
        gCloudTopics.clear();
        debug_onoff = 0;
        savedJoinTime = DEVICE_JOIN_INTERNAL_TIME.load();
        DEVICE_JOIN_INTERNAL_TIME = 1;
        // Reading takes the frames off the pipe, so this discards whatever was written before the
        // test and later counts start from zero.
        Frames();
    }
    void TearDown() override {
        DEVICE_JOIN_INTERNAL_TIME = savedJoinTime;
        debug_onoff = 0;
        G_MqttClientEMQfd = -1;
        MqttConnectAckFlag = 0;
        ZclFixture::TearDown();
    }
    // Calls a handler as a client request would: data is parsed from JSON text, and the address is
    // copied because handlers take a writable char pointer. Both live only for the call. Handlers
    // that take no address are given an empty one.
    static void Client(const std::function<void(char *mac, cJSON *data)> &handler, const char *mac,
                       const char *data) {
        JsonHolder d(data);
        std::string m = mac;
        handler(m.data(), d.get());
    }
};

char kLight[] = "00124b0001020304";
constexpr uint8_t kCoordNwk[2] = {0, 0};

TEST_F(Passthrough, FramesAreWrittenByteExact) {
    std::string longPayload(256, 'a');
    struct Case {
        const char *what;
        std::function<void()> act;
        Bytes frame;
    };
    // A frame is FE, the length low byte first, 12 header bytes, the data and the CRC. One data
    // byte therefore gives length 12 + 1 + 2 = 15, or 0x0F, and no data gives 0x0E. Numbers wider
    // than a byte keep their low 8 bits: Command_ID 281 is 0x119 and goes out as 0x19, StartIndex
    // 261 is 0x105 and goes out as 0x05.
    const std::vector<Case> cases = {
        {"start heartbeat 23 [01]",
         [] { unsigned char v = 1; Device_GWPassthroughDataToCoord_SPsend(0, 0, 23, &v, 1); },
         {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x17, 0x01, 0x00, 0x01, 0x2D, 0xC6}},
        {"start heartbeat period 25 [50]",
         [] { unsigned char v = 80; Device_GWPassthroughDataToCoord_SPsend(0, 0, 25, &v, 1); },
         {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x19, 0x01, 0x00, 0x50, 0xA3, 0x2E}},
        {"2600 payload 0102ff, command 25",
         [] { Client([](char *, cJSON *d) { Device_GWPassthroughDataToCoord(0, d); }, "",
                     R"({"Command_ID":25,"Payload":"0102ff"})"); },
         {0xFE, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x19, 0x03, 0x00, 0x01, 0x02, 0xFF,
          0x8F, 0xF5}},
        {"2600 upper case and 0x prefix, command low 8 bits",
         [] { Client([](char *, cJSON *d) { Device_GWPassthroughDataToCoord(0, d); }, "",
                     R"({"Command_ID":281,"Payload":"0xAB"})"); },
         {0xFE, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x19, 0x02, 0x00, 0xAB, 0xAB, 0xCA,
          0x36}},
        {"2600 payload of 256 characters sends no data",
         [&] { Client([](char *, cJSON *d) { Device_GWPassthroughDataToCoord(0, d); }, "",
                      (R"({"Command_ID":7,"Payload":")" + longPayload + "\"}").c_str()); },
         {0xFE, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x07, 0x00, 0x00, 0x55, 0xF4}},
        {"2600 without payload sends no data",
         [] { Client([](char *, cJSON *d) { Device_GWPassthroughDataToCoord(0, d); }, "", R"({"Command_ID":7})"); },
         {0xFE, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x07, 0x00, 0x00, 0x55, 0xF4}},
        {"heartbeat answer echoes 0x2A",
         [] { Bytes b = Body(7, 1, 0xFC00, 23, {0x10, 0x20, 0x2A}, kCoordNwk, 0);
              // The third data byte is the one echoed; 0x10 and 0x20 do not appear in the answer,
              // which carries a single data byte.
              Device_ZBCoordGetHeartbeatHandle(b.data()); },
         {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x17, 0x01, 0x00, 0x2A, 0x24, 0x53}},
        {"600 Mgmt_Lqi with start index 5",
         [] { Client([](char *m, cJSON *d) { Device_ZDOMgmtLqiReq(0, m, 1, d); }, kLight, R"({"StartIndex":261})"); },
         {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x33, 0x01, 0x00, 0x05, 0x0A, 0x9F}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        // Taking the frames after each case empties the pipe, so the next case is judged on its
        // own output.
        std::vector<Bytes> frames = Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.frame);
    }
}

TEST_F(Passthrough, DevicePassthroughSendsThenAsksForEndpointsAndAcks) {
    Client([](char *m, cJSON *d) { Device_PassthroughDataToCoord_ZDO(0, m, 1, d); }, kLight,
           R"({"Command_ID":25,"Payload":"ab"})");
    std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0xFE, 0x0F, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x19, 0x01,
                                0x00, 0xAB, 0xCB, 0x94}));
    // Active-endpoint request to the same device.
    ASSERT_GE(frames[1].size(), 13u);
    // Offsets 5 and 6 hold the network address low byte first, here 0x1234, the same as in the
    // first frame. Offset 12 is the command, which is why at least 13 bytes are required above.
    EXPECT_EQ(frames[1][5], 0x34);
    EXPECT_EQ(frames[1][6], 0x12);
    EXPECT_EQ(frames[1][12], 0x25);

    auto acks = Topic("ZDO/PassthroughData_Ack");
    ASSERT_EQ(acks.size(), 1u);
    JsonHolder a(acks[0].payload);
    // The request carries no device id, so 0x0100 has to come from the gateway's own record of the
    // light.
    EXPECT_EQ(cJSON_GetObjectItem(a.get(), "Device_ID")->valueint, 0x0100);
    EXPECT_STREQ(cJSON_GetObjectItem(a.get(), "DeviceAddr")->valuestring, kLight);
    EXPECT_EQ(cJSON_GetObjectItem(a.get(), "Epoint")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(a.get(), "Data_ID")->valueint, 2601);
    EXPECT_EQ(zcltest::Path(a.get(), {"Data", "Result"})->valueint, 0);
}

TEST_F(Passthrough, LqiRequestIsAcknowledgedWithItsStartIndex) {
    Client([](char *m, cJSON *d) { Device_ZDOMgmtLqiReq(0, m, 1, d); }, kLight, R"({"StartIndex":3})");
    // No answer from the device is fed in, so this ack confirms the request alone and says nothing
    // about a table that was read.
    auto acks = Topic("ZDO/MgmtLqiReq_Ack");
    ASSERT_EQ(acks.size(), 1u);
    JsonHolder a(acks[0].payload);
    EXPECT_EQ(cJSON_GetObjectItem(a.get(), "Data_ID")->valueint, 600);
    EXPECT_STREQ(cJSON_GetObjectItem(a.get(), "DeviceAddr")->valuestring, kLight);
    EXPECT_EQ(zcltest::Path(a.get(), {"Data", "Result"})->valueint, 0);
    EXPECT_EQ(zcltest::Path(a.get(), {"Data", "StartIndex"})->valueint, 3);
}

TEST_F(Passthrough, BadRequestsSendNothingAndGetNoAnswer) {
    struct Case {
        const char *what;
        std::function<void()> act;
    };
    // Refused requests stay silent: no frame, no ack and no error reply. The unknown-endpoint case
    // names the known light but endpoint 2, where accepted requests use 1. The short heartbeat has
    // two data bytes, while the value to echo is expected in the third.
    const std::vector<Case> cases = {
        {"2600 without Command_ID",
         [] { Client([](char *, cJSON *d) { Device_GWPassthroughDataToCoord(0, d); }, "", R"({"Payload":"01"})"); }},
        {"2600 with a text Command_ID",
         [] { Client([](char *, cJSON *d) { Device_GWPassthroughDataToCoord(0, d); }, "",
                     R"({"Command_ID":"25","Payload":"01"})"); }},
        {"2600 without Data", [] { Device_GWPassthroughDataToCoord(0, nullptr); }},
        {"2601 unknown endpoint",
         [] { Client([](char *m, cJSON *d) { Device_PassthroughDataToCoord_ZDO(0, m, 2, d); }, kLight,
                     R"({"Command_ID":25})"); }},
        {"2601 without Command_ID",
         [] { Client([](char *m, cJSON *d) { Device_PassthroughDataToCoord_ZDO(0, m, 1, d); }, kLight,
                     R"({"Payload":"01"})"); }},
        {"600 unknown device",
         [] { Client([](char *m, cJSON *d) { Device_ZDOMgmtLqiReq(0, m, 1, d); }, "00124b00ffffffff",
                     R"({"StartIndex":0})"); }},
        {"600 without StartIndex",
         [] { Client([](char *m, cJSON *d) { Device_ZDOMgmtLqiReq(0, m, 1, d); }, kLight, R"({})"); }},
        {"heartbeat without its value byte",
         [] { Bytes b = Body(7, 1, 0xFC00, 23, {0x10, 0x20}); Device_ZBCoordGetHeartbeatHandle(b.data()); }},
        {"absent heartbeat", [] { Device_ZBCoordGetHeartbeatHandle(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zcltest::gPublished.clear();
        c.act();
        EXPECT_TRUE(Frames().empty());
        EXPECT_TRUE(zcltest::gPublished.empty());
    }
}

TEST_F(Passthrough, ReportsArePublishedByNameAndDebugSwitch) {
    struct Case {
        uint8_t command;
        int debug;
        size_t events;
        const char *name;
    };
    // Commands 75 and 81 are published even with the debug switch off, and for 75 the switch adds
    // a second, identical event. Commands 73 and 99 are published only with it on, and 99, having
    // no name of its own, appears as UNKNOWN. A null name goes with zero events, so the loop below
    // does not use it.
    const Case cases[] = {
        {75, 0, 1, "COMMAND_APP_ZBCOORDREBOOT"}, {75, 1, 2, "COMMAND_APP_ZBCOORDREBOOT"},
        {81, 0, 1, "ZBCoord PermitJoin End"},    {73, 0, 0, nullptr},
        {73, 1, 1, "COMMAND_ZDO_MGMT_LQI_RSP"},  {99, 0, 0, nullptr},
        {99, 1, 1, "UNKNOWN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " debug " << c.debug);
        zcltest::gPublished.clear();
        debug_onoff = c.debug;
        Bytes b = Body(0, 1, 0xFC00, c.command, {0x0A, 0xFF});
        Device_ZBCoordPassthroughHandle(b.data(), c.command);
        auto events = Topic("ZbCoord/Passthrough_Respon");
        ASSERT_EQ(events.size(), c.events);
        // The text is compared character by character, including the spaces around the Command_ID
        // value and the lower-case hex, so any change in formatting fails here.
        for (const auto &e : events)
            EXPECT_EQ(e.payload, std::string("{\"Data_ID\":2600,\"Data\":{\"Command\":\"") + c.name +
                                     "\",\"Command_ID\": " + std::to_string(c.command) + " , \"Payload\":\"0aff\"}}");
    }
}

TEST_F(Passthrough, ReportPayloadIsTheLowLengthByteCappedAt128) {
    struct Case {
        size_t dataLen;
        size_t hexChars;
    };
    // 200 bytes are cut to 128 and give 256 hex characters. 261 is 0x0105, whose low byte 5 gives
    // 10 characters, although far more data is present. Zero length still publishes an event, with
    // an empty payload.
    for (const Case c : {Case{200, 256}, Case{261, 10}, Case{0, 0}}) {
        SCOPED_TRACE(c.dataLen);
        zcltest::gPublished.clear();
        Bytes b = Body(0, 1, 0xFC00, 75, Bytes(c.dataLen, 0x5C));
        Device_ZBCoordPassthroughHandle(b.data(), 75);
        auto events = Topic("ZbCoord/Passthrough_Respon");
        ASSERT_EQ(events.size(), 1u);
        JsonHolder j(events[0].payload);
        ASSERT_NE(j.get(), nullptr);
        std::string expected;
        for (size_t i = 0; i < c.hexChars / 2; ++i) expected += "5c";
        EXPECT_EQ(zcltest::Path(j.get(), {"Data", "Payload"})->valuestring, expected);
    }
}

TEST_F(Passthrough, NetworkKeyReportStaysWithLocalClients) {
    // Both globals are set so that the cloud path is open. The ordinary report goes first to prove
    // that it works; without this, an empty cloud list after command 22 could simply mean that
    // nothing was connected.
    G_MqttClientEMQfd = 42;
    MqttConnectAckFlag = 1;
    Bytes reboot = Body(0, 1, 0xFC00, 75, {0x01});
    Device_ZBCoordPassthroughHandle(reboot.data(), 75);
    EXPECT_EQ(gCloudTopics.size(), 1u);  // an ordinary always-report reaches the cloud

    gCloudTopics.clear();
    zcltest::gPublished.clear();
    Bytes key = Body(0, 1, 0xFC00, 22, Bytes(16, 0x11));
    Device_ZBCoordPassthroughHandle(key.data(), 22);
    EXPECT_EQ(Topic("ZbCoord/Passthrough_Respon").size(), 1u);
    EXPECT_TRUE(gCloudTopics.empty());
}

TEST_F(Passthrough, MemberInfoBecomesText) {
    // The 85 bytes are the total at offset 0, forty two-byte counters low byte first at offsets 2
    // to 81, and three single bytes at 82 to 84. Row r, column i shows 256 + 10r + i, so proCnt[0]
    // is 256 and proTot[9] is 295.
    Bytes d(85, 0);
    d[0] = 0x05;
    for (int i = 0; i < 40; ++i) {  // counter i of the four rows holds 0x0100 + i
        d[2 + 2 * i] = static_cast<uint8_t>(i);
        d[3 + 2 * i] = 0x01;
    }
    d[82] = 200;
    d[83] = 17;
    d[84] = 3;
    Bytes b = Body(0, 1, 0xFC00, 35, d, kCoordNwk, 0);
    Device_ZBCoordGetMemberInfoHandle(b.data());
    auto events = Topic("ZbCoord/Passthrough_Respon");
    ASSERT_EQ(events.size(), 1u);
    std::string expected = "MemberToal= 5\r\n";
    const char *rows[] = {"proCnt", "proCur", "proMax", "proTot"};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 10; ++i)
            expected += std::string(rows[r]) + "[" + std::to_string(i) + "]= " + std::to_string(0x100 + r * 10 + i) +
                        "\r\n";
    expected += "maxusedmemory = 200\r\nusedmemory = 17\r\nSmallBlkMiss = 3\r\n";
    EXPECT_EQ(events[0].payload, expected);

    zcltest::gPublished.clear();
    // One byte short, so the last value at offset 84 is missing. The whole report is then dropped
    // instead of being published in part.
    Bytes shortFrame = Body(0, 1, 0xFC00, 35, Bytes(84, 0));
    Device_ZBCoordGetMemberInfoHandle(shortFrame.data());
    EXPECT_TRUE(zcltest::gPublished.empty());
}

TEST(PassthroughHex, PairsConvertAsTheClientsExpect) {
    struct Case {
        const char *text;
        int value;
    };
    // A 0x or 0X prefix is skipped and empty text gives 0. A dash ends the number, so "1-" is 1,
    // but the letter g counts as 16, which makes "7g" 7 * 16 + 16 = 128.
    const Case cases[] = {{"ff", 255}, {"0A", 10}, {"0x1f", 31}, {"0XA", 10}, {"1-", 1},
                          {"7g", 7 * 16 + 16}, {"", 0}, {"9", 9}};
    for (const Case &c : cases) {
        std::string s = c.text;
        EXPECT_EQ(Device_Htoi(s.data()), c.value) << c.text;
    }
    EXPECT_EQ(Device_tolower2('Q'), 'q');
    // '@' sits directly before 'A' in ASCII, so it checks the lower edge of the range that is
    // converted.
    EXPECT_EQ(Device_tolower2('@'), '@');
}

}  // namespace
