// A datagram as any host on the network could broadcast it to UDP 7624: scanned frame by frame, and the
// information body of every frame parsed, as the receiver does.
#include <cstddef>
#include <cstdint>

#include "net/multi_gw_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    discovery_Scan({data, size}, 0x01020364u, [](const DiscoverHead &head, std::span<const uint8_t> frame) {
        if (head.homeId.size() > kDiscoverHomeIdSize || frame.size() < kDiscoverHeadSize) __builtin_trap();
        if (auto info = discovery_ParseInfo(frame)) {
            if (info->name.size() > 32 || info->gwId.size() > 16 || info->pubPem.size() > 1024) __builtin_trap();
        }
        return true;
    });
    return 0;
}
