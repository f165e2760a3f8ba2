/*
 * Encodes and decodes MQTT control packets in plain byte buffers. The PUBLISH reader and the walk
 * over subscription entries both start with mqtt_ParseFixedHeader, whose length then bounds each
 * further read; the walk yields the identifier and the entry count from which the acknowledgements
 * are made. Outgoing packets are written in wire order with the length ahead of the body, so the
 * body size is worked out first. The only shared state is the caller's atomic identifier sequence.
 */
#include "bus/mqtt_codec.h"

namespace {
constexpr uint32_t kSubscribeLimit = 1024;
constexpr uint32_t kUnsubscribeLimit = 1025;

uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Writes seven bits per byte, lowest group first, with the top bit set while more bytes follow:
// 321 becomes 0xC1 0x02. The do-while makes a length of 0 still take one byte.
void AppendLength(std::vector<uint8_t> &out, uint32_t value) {
    do {
        uint8_t b = value % 128;
        value /= 128;
        if (value > 0) b |= 0x80;
        out.push_back(b);
    } while (value > 0);
}

// The body of a SUBSCRIBE or UNSUBSCRIBE: identifier, then the entries; counts the entries that fit whole.
struct EntryWalk {
    uint16_t id = 0;
    size_t entries = 0;
};
std::optional<EntryWalk> WalkEntries(const uint8_t *packet, size_t len, uint32_t limit, bool qosByte,
                                     std::vector<std::string> *topics) {
    mqtt_FixedHeader h;
    if (mqtt_ParseFixedHeader(packet, len, &h) != mqtt_HeaderResult::kOk || h.remaining > limit) return std::nullopt;
    size_t end = h.headerLen + h.remaining;
    // The whole packet must be in the buffer and hold at least the two identifier bytes, which are
    // read next.
    if (end > len || h.remaining < 2) return std::nullopt;
    EntryWalk w;
    w.id = Be16(packet + h.headerLen);
    size_t pos = h.headerLen + 2;
    while (pos + 2 <= end) {
        size_t n = Be16(packet + pos);
        // A SUBSCRIBE entry has a QoS byte after its filter and an UNSUBSCRIBE entry has none, so
        // a wrong qosByte would put each later entry out of step.
        size_t next = pos + 2 + n + (qosByte ? 1 : 0);
        // An entry that runs past the end stops the walk but does not fail the packet; the entries
        // before it still count.
        if (next > end) break;
        if (topics) topics->emplace_back(reinterpret_cast<const char *>(packet + pos + 2), n);
        ++w.entries;
        pos = next;
    }
    return w;
}
}  // namespace

// The three groups weigh 1, 128 and 16384, so the largest result is 2097151. Length bytes 0xC1
// 0x02 give 65 + 2 * 128 = 321.
int ResidueLength(const char *Data) {
    const auto *p = reinterpret_cast<const uint8_t *>(Data) + 1;
    int value = 0;
    int multiplier = 1;
    for (int i = 0; i < 3; ++i) {
        value += (p[i] & 0x7F) * multiplier;
        multiplier *= 128;
        if ((p[i] & 0x80) == 0) return value;
    }
    return -1;  // a fourth length byte would follow
}

int mqtt_LengthBytes(uint32_t value) {
    if (value < 128) return 1;
    if (value <= 0x3FFF) return 2;
    if (value < 0x200000) return 3;
    return 4;
}

mqtt_HeaderResult mqtt_ParseFixedHeader(const uint8_t *buf, size_t n, mqtt_FixedHeader *out) {
    uint32_t value = 0;
    uint32_t multiplier = 1;
    for (size_t i = 1; i <= 3; ++i) {
        // Tested before each read, so a buffer that ends inside the length field asks for more.
        // The output is written only on kOk.
        if (i >= n) return mqtt_HeaderResult::kNeedMore;
        value += (buf[i] & 0x7Fu) * multiplier;
        multiplier *= 128;
        if ((buf[i] & 0x80) == 0) {
            out->first = buf[0];
            out->remaining = value;
            out->headerLen = i + 1;
            return mqtt_HeaderResult::kOk;
        }
    }
    return mqtt_HeaderResult::kMalformed;
}

uint16_t mqtt_NextPacketId(std::atomic<uint16_t> &seq) {
    uint16_t seen = seq.load();
    for (;;) {
        const uint16_t id = seen == 0 ? 1 : seen;  // 0 is never sent
        const uint16_t next = id == 0xFFFF ? 1 : static_cast<uint16_t>(id + 1);
        // A failed exchange reloads seen, and both values are worked out again from it. A sequence
        // at 0 hands out 1 and stores 2; one at 65535 hands out 65535 and stores 1.
        if (seq.compare_exchange_weak(seen, next)) return id;
    }
}

std::vector<uint8_t> mqtt_BuildPublish(std::string_view topic, const uint8_t *payload, size_t payloadLen, uint8_t retain,
                                       uint8_t qos, uint16_t id) {
    // With the two length bytes and the identifier, 251 topic bytes make a variable header of
    // exactly 255.
    if (topic.size() > kMqttMaxTopic) return {};
    const bool withId = qos == 1 || qos == 2;
    const size_t variable = topic.size() + 2 + (withId ? 2 : 0);
    std::vector<uint8_t> out;
    out.reserve(1 + 4 + variable + payloadLen);
    uint8_t first = 0x30;
    if (qos == 1) first |= 0x02;
    if (qos == 2) first |= 0x04;
    if (retain) first |= 0x01;
    out.push_back(first);
    AppendLength(out, static_cast<uint32_t>(variable + payloadLen));
    out.push_back(static_cast<uint8_t>(topic.size() >> 8));
    out.push_back(static_cast<uint8_t>(topic.size()));
    out.insert(out.end(), topic.begin(), topic.end());
    if (withId) {
        out.push_back(static_cast<uint8_t>(id >> 8));
        out.push_back(static_cast<uint8_t>(id));
    }
    if (payloadLen > 0) out.insert(out.end(), payload, payload + payloadLen);
    return out;
}

std::optional<mqtt_PublishView> mqtt_ParsePublish(const uint8_t *packet, size_t len) {
    mqtt_FixedHeader h;
    if (mqtt_ParseFixedHeader(packet, len, &h) != mqtt_HeaderResult::kOk) return std::nullopt;
    const size_t end = h.headerLen + h.remaining;
    if (end > len || h.remaining < 2) return std::nullopt;
    const size_t topicLen = Be16(packet + h.headerLen);
    if (topicLen > kMqttMaxInboundTopic) return std::nullopt;
    mqtt_PublishView v;
    size_t pos = h.headerLen + 2;
    // Checked before the view is made, so the topic cannot reach past the packet's declared end.
    if (pos + topicLen > end) return std::nullopt;
    v.topic = std::string_view(reinterpret_cast<const char *>(packet + pos), topicLen);
    pos += topicLen;
    v.qos = (h.first >> 1) & 3;
    if (v.qos == 1 || v.qos == 2) {
        if (pos + 2 > end) return std::nullopt;
        v.hasId = true;
        v.id = Be16(packet + pos);
        pos += 2;
    }
    v.payload = packet + pos;
    v.payloadLen = end - pos;
    if (v.payloadLen > kMqttMaxPayload) return std::nullopt;
    return v;
}

std::optional<std::vector<uint8_t>> mqtt_SubAckFor(const uint8_t *packet, size_t len) {
    auto w = WalkEntries(packet, len, kSubscribeLimit, true, nullptr);
    if (!w) return std::nullopt;
    // One code per filter; a packet without a whole filter still gets the one code it always got.
    const size_t codes = w->entries == 0 ? 1 : w->entries;
    std::vector<uint8_t> out{0x90};
    AppendLength(out, static_cast<uint32_t>(2 + codes));
    out.push_back(static_cast<uint8_t>(w->id >> 8));
    out.push_back(static_cast<uint8_t>(w->id));
    // Code 0x00 grants QoS 0, whatever QoS the filter asked for. Two filters make the remaining
    // length 4: identifier, then two zero bytes.
    out.insert(out.end(), codes, 0x00);
    return out;
}

std::optional<std::vector<uint8_t>> mqtt_UnsubAckFor(const uint8_t *packet, size_t len,
                                                     std::vector<std::string> *topics) {
    auto w = WalkEntries(packet, len, kUnsubscribeLimit, false, topics);
    if (!w) return std::nullopt;
    // The remaining length is always 2, as this answer carries the identifier and no codes.
    return std::vector<uint8_t>{0xB0, 0x02, static_cast<uint8_t>(w->id >> 8), static_cast<uint8_t>(w->id)};
}

// The identifier sits at bytes 2 and 3 because these packets have a one-byte length field. The
// caller must pass at least four readable bytes.
std::vector<uint8_t> mqtt_Qos2Answer(const uint8_t *packet, uint8_t Head_type) {
    return {Head_type, 0x02, packet[2], packet[3]};
}
