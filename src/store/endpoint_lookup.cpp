/*
 * Finds a device endpoint by MAC, MAC text or network address and hands back a copy of its record.
 * Each public look-up passes a pair of finder lambdas to Find, which picks the lists by scope, and
 * Copy builds the result while that list's walk is still open. devList_CopyEndpoint has its node
 * already and goes straight to Copy. Callers can read the returned record after the hold has
 * ended.
 */
#include "store/endpoint_lookup.h"

#include <cstring>

#include "store/device_list.h"
#include "store/else_device_table.h"

namespace {
void CopyFields(const epInfo_t &e, epInfo_t *out) {
    std::memcpy(out->MacAddr, e.MacAddr, sizeof out->MacAddr);
    std::memcpy(out->nwkAddr, e.nwkAddr, sizeof out->nwkAddr);
    std::memcpy(out->deviceID, e.deviceID, sizeof out->deviceID);
    std::memcpy(out->GwId, e.GwId, sizeof out->GwId);
    std::memcpy(out->deviceName, e.deviceName, sizeof out->deviceName);
    std::memcpy(out->ModelIdentifier, e.ModelIdentifier, sizeof out->ModelIdentifier);
    out->endpoint = e.endpoint;
    out->DriveCode = e.DriveCode;
    out->IsElseGw = e.IsElseGw;
    out->ZigbeeType = e.ZigbeeType;
    out->DeviceType = e.DeviceType;
    out->FunctionType = e.FunctionType;
    // The byte copies above carry over whatever the source holds, so the last byte of both texts
    // is forced to zero; a name that fills its array loses its final character.
    out->deviceName[sizeof out->deviceName - 1] = '\0';
    out->ModelIdentifier[sizeof out->ModelIdentifier - 1] = '\0';
}

// Called with the node's list held.
std::optional<EndpointCopy> Copy(ZigbeeNode node, bool otherGateway, const devList_CopyMore &more) {
    if (!node || !node->ZigbeeDev) return std::nullopt;
    EndpointCopy c;
    CopyFields(*node->ZigbeeDev, &c.record);
    c.securityZoneId = node->SecurityZoneId;
    // The callback gets the live record, not the copy, so it can reach fields CopyFields leaves
    // out. It has to run before the node is moved from.
    if (more) more(*node->ZigbeeDev);
    c.node = std::move(node);
    c.otherGateway = otherGateway;
    return c;
}

// Looks in each list the scope names, own first, under that list's hold for the look-up and the copy alike.
template <typename OwnFind, typename OtherFind>
std::optional<EndpointCopy> Find(devList_Scope scope, const devList_CopyMore &more, OwnFind own, OtherFind other) {
    if (scope != devList_Scope::Other) {
        ZigbeeListWalk walk;
        // The walk lives until this return has built its copy. A node found here ends the search
        // even if it has no record: Copy then gives none and the other list is not tried.
        if (ZigbeeNode n = own()) return Copy(std::move(n), false, more);
    }
    if (scope == devList_Scope::Own) return std::nullopt;
    // The own-list walk ended with its block, so the two holds are not nested here.
    ElseDevListWalk walk;
    return Copy(other(), true, more);
}
}  // namespace

std::optional<EndpointCopy> devList_FindEndpoint(const uint8_t mac[8], uint8_t endpoint, devList_Scope scope,
                                                 const devList_CopyMore &more) {
    if (mac == nullptr) return std::nullopt;
    return Find(scope, more, [&] { return GetZigbeeDevByMacEpoint(mac, endpoint); },
                [&] { return ElseGetZigbeeDevByMacEpoint(mac, endpoint); });
}

std::optional<EndpointCopy> devList_FindDevice(const uint8_t mac[8], devList_Scope scope,
                                               const devList_CopyMore &more) {
    if (mac == nullptr) return std::nullopt;
    return Find(scope, more, [&] { return GetZigbeeDevByMac(mac); }, [&] { return ElseGetZigbeeDevByMac(mac); });
}

std::optional<EndpointCopy> devList_FindEndpoint(const char *macText, uint8_t endpoint, devList_Scope scope,
                                                 const devList_CopyMore &more) {
    uint8_t mac[8];
    if (!devList_ParseMacText(macText, mac)) return std::nullopt;
    return devList_FindEndpoint(mac, endpoint, scope, more);
}

std::optional<EndpointCopy> devList_FindEndpointByNwk(const uint8_t nwk[2], uint8_t endpoint, devList_Scope scope,
                                                      const devList_CopyMore &more) {
    if (nwk == nullptr) return std::nullopt;
    return Find(scope, more, [&] { return GetZigbeeDevByNwkaddrEpoint(nwk, endpoint); },
                [&] { return ElseGetZigbeeDevByNwkaddrEpoint(nwk, endpoint); });
}

std::optional<EndpointCopy> devList_CopyEndpoint(ZigbeeNode node, bool otherGateway, const devList_CopyMore &more) {
    // The flag selects the guard and is not checked against the node, so it must name the list the
    // node came from.
    if (otherGateway) {
        ElseDevListWalk walk;
        return Copy(std::move(node), true, more);
    }
    ZigbeeListWalk walk;
    return Copy(std::move(node), false, more);
}
