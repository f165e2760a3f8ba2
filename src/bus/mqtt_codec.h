// The small MQTT 3.1.1 codec of the local broker and the cloud client: bytes in, bytes out, no descriptors.
// Only the packets the gateway speaks are built or read; nothing is kept per client but the identifier sequence,
// which the caller owns (one atomic per client, one for the cloud link).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Remaining length starting at Data[1]; -1 for a malformed field (four or more bytes). Reads at most Data[1..3].
int ResidueLength(const char *Data);

// Number of bytes the shortest encoding of a remaining length takes (1 to 4).
int mqtt_LengthBytes(uint32_t value);

// Longest topic a PUBLISH can carry: its variable header must fit in 8 bits.
constexpr size_t kMqttMaxTopic = 251;

// The fixed header of a packet at the start of a byte stream.
struct mqtt_FixedHeader {
    uint8_t first = 0;      // type in the upper four bits, flags in the lower
    uint32_t remaining = 0; // remaining length
    size_t headerLen = 0;   // first byte plus length bytes
};
enum class mqtt_HeaderResult { kNeedMore, kOk, kMalformed };
// Parses the fixed header from the first n bytes of buf; kNeedMore while the length field is still incomplete.
mqtt_HeaderResult mqtt_ParseFixedHeader(const uint8_t *buf, size_t n, mqtt_FixedHeader *out);

// Takes the next outbound packet identifier from a sequence: 1, 2, ..., 65535, 1, ...; never 0. Safe from any
// thread, so two publishers to one client never share an identifier.
uint16_t mqtt_NextPacketId(std::atomic<uint16_t> &seq);

// One PUBLISH packet; empty when the topic is longer than kMqttMaxTopic. id is used for QoS 1 and 2 only.
std::vector<uint8_t> mqtt_BuildPublish(std::string_view topic, const uint8_t *payload, size_t payloadLen, uint8_t retain,
                                       uint8_t qos, uint16_t id);

// A received PUBLISH, pointing into the packet.
struct mqtt_PublishView {
    std::string_view topic;
    uint8_t qos = 0;     // 3 is treated as 0: no identifier is read
    bool hasId = false;
    uint16_t id = 0;
    const uint8_t *payload = nullptr;
    size_t payloadLen = 0;
};
// Largest payload of a received PUBLISH that is handled.
constexpr size_t kMqttMaxPayload = 0xC000;
// Largest topic of a received PUBLISH that is handled.
constexpr size_t kMqttMaxInboundTopic = 1024;
// Reads a whole PUBLISH packet (fixed header included); none when its fields do not fit or exceed the limits.
std::optional<mqtt_PublishView> mqtt_ParsePublish(const uint8_t *packet, size_t len);

// SUBACK for a whole SUBSCRIBE packet: one return code 0x00 per filter; none above 1024 bytes of remaining length.
std::optional<std::vector<uint8_t>> mqtt_SubAckFor(const uint8_t *packet, size_t len);
// UNSUBACK for a whole UNSUBSCRIBE packet (none above 1025); the topics are returned for the trace.
std::optional<std::vector<uint8_t>> mqtt_UnsubAckFor(const uint8_t *packet, size_t len,
                                                     std::vector<std::string> *topics);
// The 4-byte answer Head_type 0x02 id to a PUBREC or PUBREL packet (Head_type 0x62 PUBREL, 0x70 PUBCOMP).
std::vector<uint8_t> mqtt_Qos2Answer(const uint8_t *packet, uint8_t Head_type);
