// A byte stream as a client would send it: split into packets the way the broker's reader does, and every
// decoder that reads client bytes run over each packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/mqtt_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        mqtt_FixedHeader h;
        if (mqtt_ParseFixedHeader(data + pos, size - pos, &h) != mqtt_HeaderResult::kOk || h.remaining > 8192) break;
        const size_t total = h.headerLen + h.remaining;
        if (total > size - pos) break;
        // The reader hands handlers a private copy with a terminating zero; so does this.
        std::vector<uint8_t> packet(data + pos, data + pos + total);
        packet.resize(total < 5 ? 5 : total + 1, 0);
        const int len = ResidueLength(reinterpret_cast<const char *>(packet.data()));
        if (len != static_cast<int>(h.remaining)) __builtin_trap();
        (void)mqtt_ParsePublish(packet.data(), total);
        (void)mqtt_SubAckFor(packet.data(), total);
        std::vector<std::string> topics;
        (void)mqtt_UnsubAckFor(packet.data(), total, &topics);
        if (h.remaining == 2) (void)mqtt_Qos2Answer(packet.data(), 0x70);
        pos += total;
    }
    return 0;
}
