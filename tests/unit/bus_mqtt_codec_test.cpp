/*
 * Checks the MQTT packet codec on literal byte sequences: decoding the fixed header, building and
 * parsing PUBLISH packets, handing out packet identifiers, and answering SUBSCRIBE, UNSUBSCRIBE
 * and QoS 2 packets. The functions work on plain buffers, so no connection is needed, and only the
 * identifier counter is shared between threads. Refusals appear as an empty vector, an empty
 * optional or a header result other than kOk.
 */
#include "bus/mqtt_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

struct LengthCase {
    const char *name;
    Bytes bytes;
    int value;  // ResidueLength
    mqtt_HeaderResult header;
};
// Each length byte carries seven bits, lowest group first, and its top bit says that another
// follows. FF FF 7F is therefore 127 + 127 * 128 + 127 * 16384 = 2097151. A continuation bit on
// the third byte is malformed even if the fourth adds zero.
const LengthCase kLengths[] = {
    {"one byte", {0x30, 0x7F}, 127, mqtt_HeaderResult::kOk},
    {"two bytes", {0x30, 0x80, 0x01}, 128, mqtt_HeaderResult::kOk},
    {"three bytes, largest", {0x30, 0xFF, 0xFF, 0x7F}, 2097151, mqtt_HeaderResult::kOk},
    {"four bytes rejected", {0x30, 0xFF, 0xFF, 0xFF, 0x01}, -1, mqtt_HeaderResult::kMalformed},
    {"continuation on the third byte", {0x30, 0x80, 0x80, 0x80, 0x00}, -1, mqtt_HeaderResult::kMalformed},
};

TEST(BusMqttCodec, RemainingLengthDecodesUpToThreeBytes) {
    for (const LengthCase &c : kLengths) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResidueLength(reinterpret_cast<const char *>(c.bytes.data())), c.value);
        mqtt_FixedHeader h;
        EXPECT_EQ(mqtt_ParseFixedHeader(c.bytes.data(), c.bytes.size(), &h), c.header);
        // The header fields are compared only after kOk. The samples hold nothing but the header,
        // so headerLen equals the sample size.
        if (c.header == mqtt_HeaderResult::kOk) {
            EXPECT_EQ(static_cast<int>(h.remaining), c.value);
            EXPECT_EQ(h.headerLen, c.bytes.size());
        }
    }
}

TEST(BusMqttCodec, HeaderSplitAcrossReadsAsksForMore) {
    const Bytes whole{0x30, 0xFF, 0xFF, 0x7F};
    mqtt_FixedHeader h;
    // Stops before the full size, so each prefix from 0 to 3 bytes is incomplete and must be
    // reported as such, not as malformed.
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_EQ(mqtt_ParseFixedHeader(whole.data(), n, &h), mqtt_HeaderResult::kNeedMore) << n;
}

TEST(BusMqttCodec, Qos2PublishBytes) {
    const uint8_t payload[] = {'h', 'i'};
    // The first byte is 0x30 with QoS 2 shifted left by one, giving 0x34. The length 9 is 2 for
    // the topic length, 3 for the topic, 2 for the identifier and 2 for the payload.
    Bytes got = mqtt_BuildPublish("a/b", payload, 2, 0, 2, 0x1234);
    EXPECT_EQ(got, (Bytes{0x34, 0x09, 0x00, 0x03, 'a', '/', 'b', 0x12, 0x34, 'h', 'i'}));
    // QoS 0 carries no identifier; retain sets bit 0.
    EXPECT_EQ(mqtt_BuildPublish("t", payload, 1, 1, 0, 7), (Bytes{0x31, 0x04, 0x00, 0x01, 't', 'h'}));
}

TEST(BusMqttCodec, LargePayloadGetsThreeLengthBytesAndRoundTrips) {
    // The remaining length is 2 + 8 + 2 + 20000 = 20012, above the 16383 that two length bytes can
    // hold, hence a header of four bytes.
    std::vector<uint8_t> payload(20000, 0x5A);
    Bytes packet = mqtt_BuildPublish("gw/topic", payload.data(), payload.size(), 0, 1, 9);
    mqtt_FixedHeader h;
    ASSERT_EQ(mqtt_ParseFixedHeader(packet.data(), packet.size(), &h), mqtt_HeaderResult::kOk);
    EXPECT_EQ(h.headerLen, 4u);
    EXPECT_EQ(h.headerLen + h.remaining, packet.size());
    auto view = mqtt_ParsePublish(packet.data(), packet.size());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->topic, "gw/topic");
    EXPECT_EQ(view->qos, 1);
    EXPECT_EQ(view->id, 9);
    EXPECT_EQ(view->payloadLen, payload.size());
}

TEST(BusMqttCodec, TopicLongerThanTheVariableHeaderAllowsIsRefused) {
    // With QoS 2 the variable header takes 2 + 251 + 2 = 255 bytes; one more topic character makes
    // 256 and the build returns nothing.
    EXPECT_FALSE(mqtt_BuildPublish(std::string(251, 'x'), nullptr, 0, 0, 2, 1).empty());
    EXPECT_TRUE(mqtt_BuildPublish(std::string(252, 'x'), nullptr, 0, 0, 2, 1).empty());
}

TEST(BusMqttCodec, PacketIdentifiersWrapPast65535AndSkipZero) {
    // The call returns the current value and then advances; zero is skipped because MQTT does not
    // allow it as an identifier.
    std::atomic<uint16_t> seq{65534};
    EXPECT_EQ(mqtt_NextPacketId(seq), 65534);
    EXPECT_EQ(mqtt_NextPacketId(seq), 65535);
    EXPECT_EQ(mqtt_NextPacketId(seq), 1);
    std::atomic<uint16_t> zeroed{0};
    EXPECT_EQ(mqtt_NextPacketId(zeroed), 1);
}

TEST(BusMqttCodec, PacketIdentifiersAreUniqueAcrossThreads) {
    std::atomic<uint16_t> seq{1};
    constexpr int kThreads = 4, kEach = 10000;  // 40000 < 65535: no wrap, so every id must differ
    std::vector<std::vector<uint16_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes only to its own vector, so the counter is the only thing they
            // contend for.
            for (int i = 0; i < kEach; ++i) got[t].push_back(mqtt_NextPacketId(seq));
        });
    for (auto &th : threads) th.join();
    std::vector<bool> seen(65536, false);
    for (auto &v : got)
        for (uint16_t id : v) {
            EXPECT_FALSE(seen[id]) << id;
            seen[id] = true;
        }
}

struct AckCase {
    const char *name;
    Bytes packet;
    std::optional<Bytes> ack;
};

TEST(BusMqttCodec, SubscribeIsAnsweredWithOneCodePerFilter) {
    // The answer's length is 2 plus one code per filter, so two filters give 4. The granted code
    // is 0 even where QoS 1 or 2 was asked for.
    const AckCase cases[] = {
        {"one filter", {0x82, 0x06, 0x00, 0x05, 0x00, 0x01, '#', 0x00}, Bytes{0x90, 0x03, 0x00, 0x05, 0x00}},
        {"two filters",
         {0x82, 0x0A, 0x00, 0x07, 0x00, 0x01, '#', 0x01, 0x00, 0x01, 'a', 0x02},
         Bytes{0x90, 0x04, 0x00, 0x07, 0x00, 0x00}},
        {"a trailing byte is no filter",
         {0x82, 0x07, 0x00, 0x08, 0x00, 0x01, '#', 0x00, 0x00},
         Bytes{0x90, 0x03, 0x00, 0x08, 0x00}},
    };
    for (const AckCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mqtt_SubAckFor(c.packet.data(), c.packet.size()), c.ack);
    }
}

TEST(BusMqttCodec, SubscribeAndUnsubscribeAboveTheirLimitsAreNotAnswered) {
    // Always writes two length bytes, which suits sizes from 128 to 16383: 1024 becomes 0x80,
    // 0x08. The body is all zeros.
    auto big = [](uint8_t first, uint32_t remaining) {
        Bytes p{first, static_cast<uint8_t>(0x80 | (remaining & 0x7F)), static_cast<uint8_t>(remaining >> 7)};
        p.resize(3 + remaining, 0);
        return p;
    };
    Bytes sub1024 = big(0x82, 1024), sub1025 = big(0x82, 1025);
    EXPECT_TRUE(mqtt_SubAckFor(sub1024.data(), sub1024.size()));
    EXPECT_FALSE(mqtt_SubAckFor(sub1025.data(), sub1025.size()));
    Bytes un1025 = big(0xA2, 1025), un1026 = big(0xA2, 1026);
    // The topic list is optional; null asks for the answer alone.
    EXPECT_TRUE(mqtt_UnsubAckFor(un1025.data(), un1025.size(), nullptr));
    EXPECT_FALSE(mqtt_UnsubAckFor(un1026.data(), un1026.size(), nullptr));
}

TEST(BusMqttCodec, UnsubscribeAnswerAndTopics) {
    const Bytes packet{0xA2, 0x08, 0x01, 0x02, 0x00, 0x01, 'a', 0x00, 0x01, 'b'};
    std::vector<std::string> topics;
    EXPECT_EQ(mqtt_UnsubAckFor(packet.data(), packet.size(), &topics), (Bytes{0xB0, 0x02, 0x01, 0x02}));
    EXPECT_EQ(topics, (std::vector<std::string>{"a", "b"}));
    const Bytes pubrec{0x50, 0x02, 0xAB, 0xCD};
    // The caller supplies the answer's first byte, and the identifier is copied from the received
    // packet.
    EXPECT_EQ(mqtt_Qos2Answer(pubrec.data(), 0x62), (Bytes{0x62, 0x02, 0xAB, 0xCD}));
}

TEST(BusMqttCodec, PublishFieldsThatDoNotFitAreRefused) {
    // QoS 1 needs two more bytes after the topic, which the third row lacks. The fourth has the
    // same body but QoS bits 3, for which no identifier is expected.
    const struct {
        const char *name;
        Bytes packet;
        bool ok;
    } cases[] = {
        {"qos 0 whole", {0x30, 0x05, 0x00, 0x01, 't', '{', '}'}, true},
        {"topic past the end", {0x30, 0x03, 0x00, 0x05, 't'}, false},
        {"qos 1 without identifier", {0x32, 0x03, 0x00, 0x01, 't'}, false},
        {"qos 3 reads no identifier", {0x36, 0x03, 0x00, 0x01, 't'}, true},
        {"packet shorter than its length", {0x30, 0x09, 0x00, 0x01, 't'}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mqtt_ParsePublish(c.packet.data(), c.packet.size()).has_value(), c.ok);
    }
}
}  // namespace
