// One endpoint look-up for both device lists: this gateway's device list, then (by scope) the other gateways'
// list, each through its index. The fields callers use are copied under the hold of the list that holds the
// node, so nothing is read from a node outside its list's guard. No state of its own; callable from any thread
// holding no exclusive hold of the other list.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "store/device_types.h"

enum class devList_Scope {
    Own,          // this gateway's devices only
    Other,        // the other gateways' devices only
    OwnThenOther  // this gateway's first; the other gateways' when it has none
};

// A found endpoint: its node, whose list it is in, and a copy of the record fields callers use: MacAddr,
// nwkAddr, endpoint, deviceID, GwId, DriveCode, IsElseGw, ZigbeeType, DeviceType, FunctionType, deviceName and
// ModelIdentifier (cluster lists, groups and the other fields stay empty); and the node's alarm zone.
struct EndpointCopy {
    ZigbeeNode node;
    epInfo_t record;
    uint16_t securityZoneId = 0;
    bool otherGateway = false;
};

// Copies further fields of the found record under the same hold.
using devList_CopyMore = std::function<void(const epInfo_t &)>;

// The first endpoint of the MAC (stored byte order) and endpoint, or none.
std::optional<EndpointCopy> devList_FindEndpoint(const uint8_t mac[8], uint8_t endpoint, devList_Scope scope,
                                                 const devList_CopyMore &more = nullptr);
// The first endpoint of the MAC, whatever its number, or none.
std::optional<EndpointCopy> devList_FindDevice(const uint8_t mac[8], devList_Scope scope,
                                               const devList_CopyMore &more = nullptr);
// The same by MAC text: the first 16 characters, lower-case hex (any other text matches nothing).
std::optional<EndpointCopy> devList_FindEndpoint(const char *macText, uint8_t endpoint, devList_Scope scope,
                                                 const devList_CopyMore &more = nullptr);
// The same by a frame's network address and endpoint.
std::optional<EndpointCopy> devList_FindEndpointByNwk(const uint8_t nwk[2], uint8_t endpoint, devList_Scope scope,
                                                      const devList_CopyMore &more = nullptr);
// The copy of a node already in hand, under its list's hold; none for a node without a record.
std::optional<EndpointCopy> devList_CopyEndpoint(ZigbeeNode node, bool otherGateway,
                                                 const devList_CopyMore &more = nullptr);
