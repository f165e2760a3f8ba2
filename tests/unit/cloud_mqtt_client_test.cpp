/*
 * Plays the broker for the MQTT client over a socket pair: one end is stored as the client's
 * session descriptor, the tests read and write the other. A test sends raw packets, calls
 * MqttClient_Read itself, then checks the bytes sent back, the commands and errors recorded
 * through the replaced cloud ports, and whether the descriptor became -1. The client's state is
 * global, so the fixture resets it before each session test. The last two tests check plain
 * functions and need no socket.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_ports.h"
#include "cloud/crypto.h"
#include "cloud/mqtt_client.h"
#include "cloud/gw_identity.h"
#include "runtime/gw_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Dispatched {
    int fd;
    std::string text;
    Bytes seenByBroker;  // what the broker had received when the command ran
};
std::vector<Dispatched> gDispatched;
std::vector<std::pair<int, int>> gErrors;
int gBroker = -1;

// Collects bytes until the line has been quiet for 20 ms or the peer has closed. An empty result
// means nothing arrived in that time, so a check for silence costs the full wait.
Bytes Drain(int fd) {
    Bytes out;
    uint8_t buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The identifier is present only for a nonzero QoS. The QoS is shifted by one into the first byte,
// so QoS 2 gives 0x34.
Bytes Publish(const std::string &topic, const std::string &payload, uint8_t qos, uint16_t id = 0x0102) {
    Bytes body{static_cast<uint8_t>(topic.size() >> 8), static_cast<uint8_t>(topic.size())};
    body.insert(body.end(), topic.begin(), topic.end());
    if (qos) body.insert(body.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes out{static_cast<uint8_t>(0x30 | (qos << 1))};
    size_t n = body.size();
    // The remaining length goes out seven bits at a time, lowest first, with the top bit set while
    // more follows: 200 becomes 0xC8 0x01. Testing at the end lets a length of 0 still produce its
    // one byte.
    do {
        uint8_t b = n % 128;
        n /= 128;
        out.push_back(static_cast<uint8_t>(b | (n ? 0x80 : 0)));
    } while (n);
    return Cat({out, body});
}

class CloudSession : public ::testing::Test {
protected:
    int pair[2] = {-1, -1};
    FanoutPorts savedFanout{};
    CloudPorts savedCloud{};
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        G_MqttClientEMQfd = pair[0];
        gBroker = pair[1];
        gDispatched.clear();
        gErrors.clear();
        MqttClient_ResetForTest();
        savedFanout = fanout_SetPortsForTest(fanout_SilentPortsForTest());
        // Draining the broker end at the moment the command runs is what separates an
        // acknowledgement sent before the command from one sent after it. Those bytes are then
        // gone from the socket, so a later Drain does not see them.
        savedCloud = cloud_SetPorts({[](int fd, char *text, int) { gDispatched.push_back({fd, text, Drain(gBroker)}); },
                                     [](int fd, int code) { gErrors.emplace_back(fd, code); },
                                     [](const cJSON *, bool) { return std::string("{}"); }, [] { return 0; },
                                     [](const char *) {}});
        g_AESKey.clear();
        g_GwRunMode = 0;
        ServerNoResponNum = 0;
    }
    void TearDown() override {
        fanout_SetPortsForTest(savedFanout);
        cloud_SetPorts(savedCloud);
        // The client may already have closed its end and stored -1, so this end is closed here
        // only while it is still open.
        if (G_MqttClientEMQfd.load() > 0) close(G_MqttClientEMQfd.exchange(-1));
        close(pair[1]);
        MqttConnectAckFlag = 0;
    }
    void FromBroker(const Bytes &bytes) { ASSERT_EQ(send(pair[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    bool Closed() { return G_MqttClientEMQfd.load() == -1; }
};

TEST_F(CloudSession, ConnectAndSubscriptionBytesFollowTheLoginAndTheCloudKind) {
    g_MqttClientId.set("cid");
    g_MqttBrokerUserName.set("u");
    g_MqttBrokerPwd.set("pw");
    MqttClient_ConnectMqttServerData();
    // The remaining length 22 is 10 bytes of variable header plus three length-prefixed strings of
    // 2+3, 2+1 and 2+2 bytes. Flags 0xC2 announce user name, password and a clean session, and
    // 0x14 is a keep-alive of 20 seconds.
    EXPECT_EQ(Drain(pair[1]), Cat({{0x10, 22, 0, 4}, Text("MQTT"), {4, 0xC2, 0, 0x14, 0, 3}, Text("cid"), {0, 1},
                                    Text("u"), {0, 2}, Text("pw")}));

    struct {
        uint8_t kind;
        const char *mark, *cloudId, *topic, *common;
    } kinds[] = {
        {0, "mark-1", "gw-9", "/UpperToLower/mark-1/#", "/LowerToUpper/mark-1/Common/"},
        {1, "mark-1", "gw-9", "/UpperToLower/gw-9/#", "/LowerToUpper/gw-9/Common/"},
        {1, "mark-1", "", "/UpperToLower//#", "/LowerToUpper//Common/"},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.topic);
        qzkConnectMqttServerHttpsLogin_datVersion = k.kind;
        macMark.set(k.mark);
        gatewayId.set(k.cloudId);
        MqttClient_SubscribeThemeUpperToLower();
        MqttClient_PublishTheme();
        Bytes got = Drain(pair[1]);
        ASSERT_GE(got.size(), 7u);
        const std::string topic(k.topic);
        EXPECT_EQ(got[0], 0x82);
        EXPECT_EQ(got[1], topic.size() + 5);
        // The comparison steps over the packet identifier, whose value is not fixed here. It runs
        // to the end of the received bytes, so it also shows that MqttClient_PublishTheme sends
        // nothing and its effect is seen in PubThemeCommon.
        EXPECT_EQ(Bytes(got.begin() + 4, got.end()), Cat({{0, static_cast<uint8_t>(topic.size())}, Text(topic), {2}}));
        EXPECT_EQ(PubThemeCommon.get(), k.common);
    }
    qzkConnectMqttServerHttpsLogin_datVersion = 0;
}

TEST_F(CloudSession, APacketSplitAcrossReadsIsCompletedFromTheCarriedBytes) {
    ServerNoResponNum = 2;
    Bytes command = Publish("/UpperToLower/gw/Common/Device", R"({"Cluster_ID":0,"Command":95})", 2);
    // A complete ping response is followed by three bytes of the command: packet type, remaining
    // length and the first half of the topic length. One read must handle the response, which
    // resets ServerNoResponNum, and keep the rest for the next read.
    FromBroker(Cat({{0xD0, 0x00}, Bytes(command.begin(), command.begin() + 3)}));
    MqttClient_Read();
    EXPECT_EQ(ServerNoResponNum.load(), 0);
    EXPECT_TRUE(gDispatched.empty());
    FromBroker(Bytes(command.begin() + 3, command.end()));
    MqttClient_Read();
    ASSERT_EQ(gDispatched.size(), 1u);
    EXPECT_EQ(gDispatched[0].fd, pair[0]);
    EXPECT_EQ(gDispatched[0].text, R"({"Cluster_ID":0,"Command":95})");
    // QoS 2 is acknowledged before the command runs.
    EXPECT_EQ(gDispatched[0].seenByBroker, (Bytes{0x50, 0x02, 0x01, 0x02}));

    FromBroker(Publish("/UpperToLower/gw/Common/Device", R"({"Command":1})", 0));
    MqttClient_Read();
    ASSERT_EQ(gDispatched.size(), 2u);
    EXPECT_TRUE(gDispatched[1].seenByBroker.empty());
    EXPECT_FALSE(Closed());
}

// A packet with a sound remaining length can be stepped over, so the first four rows leave the
// session open. 0x81 0x40 announces 1 + 64 * 128 = 8193 bytes, and four length bytes that all
// carry the continuation bit exceed what MQTT allows, so those rows must end it.
TEST_F(CloudSession, BadPacketsAreDroppedOrCloseTheSession) {
    struct {
        const char *name;
        Bytes bytes;
        bool closes;
    } cases[] = {
        {"topic length past the packet", {0x30, 0x05, 0x00, 0x40, 'a', 'b', 'c'}, false},
        {"topic of 500 bytes", Publish(std::string(500, 't') + "Common", "{}", 0), false},
        {"non-JSON command", Publish("/UpperToLower/gw/Common/x", "not json {", 0), false},
        {"unknown topic", Publish("/UpperToLower/gw/Other", "{}", 0), false},
        {"remaining length above the buffer", {0x30, 0x81, 0x40}, true},
        {"malformed remaining length", {0x30, 0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"broker's DISCONNECT", {0xE0, 0x00}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that leave the session open share one socket pair, so leftover bytes of a dropped
        // packet would disturb the next row.
        if (Closed()) {
            TearDown();
            SetUp();
        }
        FromBroker(c.bytes);
        MqttClient_Read();
        EXPECT_EQ(Closed(), c.closes);
        EXPECT_TRUE(gDispatched.empty());
    }
}

// Return code 5 in the last CONNACK byte closes the session and leaves the flag at 0. Code 0 sets
// the flag and makes the client send its subscription first and its online notice second.
TEST_F(CloudSession, ConnackDecidesTheSessionAndAnAcceptedOneSaysHello) {
    FromBroker({0x20, 0x02, 0x00, 0x05});
    MqttClient_Read();
    EXPECT_TRUE(Closed());
    EXPECT_EQ(MqttConnectAckFlag.load(), 0);

    TearDown();
    SetUp();
    qzkConnectMqttServerHttpsLogin_datVersion = 0;
    macMark.set("m1");
    FromBroker({0x20, 0x02, 0x00, 0x00});
    MqttClient_Read();
    EXPECT_FALSE(Closed());
    EXPECT_EQ(MqttConnectAckFlag.load(), 1);
    Bytes got = Drain(pair[1]);
    const std::string sub = "/UpperToLower/m1/#", hello = "/LowerToUpper/m1/OnlineNotify";
    ASSERT_GT(got.size(), sub.size() + 7);
    EXPECT_EQ(got[0], 0x82);
    // got[1] is a one-byte remaining length, here 18 + 5 = 23, so the PUBLISH starts at offset 25.
    Bytes publish(got.begin() + 2 + got[1], got.end());
    EXPECT_EQ(publish[0], 0x34);
    EXPECT_EQ(std::string(publish.begin() + 4, publish.begin() + 4 + hello.size()), hello);
    EXPECT_EQ(std::string(publish.end() - 5, publish.end()), "hello");
}

TEST_F(CloudSession, RunModeOtherThanNormalAnswersErrorTwoAndRunsNothing) {
    g_GwRunMode = 3;
    FromBroker(Publish("/UpperToLower/gw/Common/x", "{}", 0));
    MqttClient_Read();
    g_GwRunMode = 0;
    EXPECT_TRUE(gDispatched.empty());
    EXPECT_EQ(gErrors, (std::vector<std::pair<int, int>>{{pair[0], 2}}));
}

// The first timestamp gets no reply and the second triggers an UNSUBSCRIBE. Its 21 bytes are 2 of
// fixed header, 2 of identifier, 2 of topic length and 15 of topic.
TEST_F(CloudSession, TheSecondCloudTimestampUnsubscribes) {
    FromBroker(Publish("/CloudTimestamp", "1767225600", 0));
    MqttClient_Read();
    EXPECT_TRUE(Drain(pair[1]).empty());
    FromBroker(Publish("/CloudTimestamp", "1767225601", 0));
    MqttClient_Read();
    Bytes got = Drain(pair[1]);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[0], 0xA2);
    EXPECT_EQ(got[1], 19);
    EXPECT_EQ(std::string(got.begin() + 6, got.end()), "/CloudTimestamp");
}

TEST_F(CloudSession, EventsAreEncryptedWithTheSessionKeyAndOversizeIsRefused) {
    char prefix[] = "/LowerToUpper/gw/Common/", name[] = "Event";
    std::string event(100, 'e');
    g_AESKey.set("0123456789abcdef");
    MqttClient_PublishMessageTx(pair[0], event.data(), 100, prefix, name);
    Bytes got = Drain(pair[1]);
    const std::string topic = std::string(prefix) + name;
    // Fixed header (its length takes two bytes here), topic length, topic, identifier.
    const size_t head = 3 + 2 + topic.size() + 2;
    // Padding fills the last 16-byte cipher block, so 100 bytes of event become 112.
    ASSERT_EQ(got.size(), head + 112);
    EXPECT_EQ(got[0], 0x34);
    unsigned char plain[128];
    EXPECT_EQ(curlpost_AESDecrypt(got.data() + head, 112, reinterpret_cast<const unsigned char *>("0123456789abcdef"),
                                  plain),
              100);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), 100), event);

    std::string big(0xC000, 'b');
    MqttClient_PublishMessageTx(pair[0], big.data(), static_cast<int>(big.size()), prefix, name);
    MqttClient_PublishMessageTx(-1, event.data(), 100, prefix, name);
    EXPECT_TRUE(Drain(pair[1]).empty());
    g_AESKey.clear();
    MqttClient_PublishMessageTx(pair[0], event.data(), 100, prefix, name);
    // Without a key the event keeps its own size. The remaining length is 2 + 29 + 2 + 100 = 133,
    // still above 127, so it takes two bytes and head stays valid.
    EXPECT_EQ(Drain(pair[1]).size(), head + 100);
}

TEST(CloudLength, RemainingLengthEncodings) {
    struct {
        int length;
        Bytes bytes;
    } cases[] = {{0, {0}},
                 {127, {0x7F}},
                 {128, {0x80, 0x01}},
                 {16383, {0xFF, 0x7F}},
                 {16384, {0x80, 0x80, 0x01}},
                 {2097152, {0x80, 0x80, 0x80, 0x01}}};
    for (const auto &c : cases) {
        unsigned char out[4] = {};
        const unsigned char n = LengthTransformByte(c.length, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.length;
    }
}

// Rows fill LoginPassView in the order listed above them. Without a secret, address and image type
// may be missing, but an open session blocks the connect. With a secret, a missing address or
// image type blocks it, while an open session still connects if loggedIn is false.
TEST(CloudLoginThread, EachLoginCaseHasItsOwnHomeRule) {
    constexpr char kHome[] = "5f0c8e7a-0000-4000-8000-00000000c10d";
    constexpr char kNone[] = "000000000000";
    struct Case {
        const char *name;
        LoginPassView view;
        bool connects;
    };
    // secretSet, gatewayIdKnown, homeId, sessionClosed, loggedIn, hasAddress, imageTypeKnown
    const Case cases[] = {
        {"by MAC, no home yet", {false, false, "", true, false, false, false}, true},
        {"by MAC, a home", {false, true, kHome, true, false, false, false}, true},
        {"by MAC, the placeholder home", {false, false, kNone, true, false, true, true}, false},
        {"by MAC, session up", {false, false, "", false, false, true, true}, false},
        {"by secret, no gateway id, no home", {true, false, "", true, false, true, true}, true},
        {"by secret, no gateway id, not logged in", {true, false, kHome, false, false, true, true}, true},
        {"by secret, no address", {true, false, kHome, true, false, false, true}, false},
        {"by secret, image type unknown", {true, false, kHome, true, false, true, false}, false},
        {"by secret, gateway id, no home", {true, true, "", true, false, true, true}, false},
        {"by secret, gateway id, the placeholder home", {true, true, kNone, true, false, true, true}, false},
        {"by secret, gateway id, a home", {true, true, kHome, true, false, true, true}, true},
        {"by secret, logged in and up", {true, true, kHome, false, true, true, true}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MqttClient_LoginPassConnects(c.view), c.connects);
    }
}

}  // namespace
