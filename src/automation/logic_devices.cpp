/*
 * Finds endpoints for the logic rules and keeps the ids of the logics acting on each endpoint.
 * Look-ups return a LogicDevice whose fields are copies, so they can be read without a list lock,
 * plus a flag for the list it came from. That flag later decides which list's edit lock
 * logic_AddBackLink takes.
 */
#include "automation/logic_devices.h"

#include <cstring>

#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"

namespace {
constexpr int kBackLinkSlots = 32;

LogicDevice Copy(const epInfo_t &r, bool other) {
    LogicDevice d;
    d.otherGateway = other;
    std::memcpy(d.mac, r.MacAddr, 8);
    d.endpoint = r.endpoint;
    d.zigbeeType = r.ZigbeeType;
    d.deviceType = r.DeviceType;
    return d;
}

std::optional<LogicDevice> Describe(std::optional<EndpointCopy> e) {
    if (!e) return std::nullopt;
    LogicDevice d = Copy(e->record, e->otherGateway);
    // The node goes along with the copies, so logic_AddBackLink can reach the endpoint again.
    d.node = std::move(e->node);
    return d;
}

// The endpoint's list lock held.
void AddLink(Zigbee_InfoList &n, uint16_t id) {
    // Adding an id that is already counted changes nothing, so links can be rebuilt repeatedly.
    for (int i = 0; i < n.LogicActionsNum && i < kBackLinkSlots; ++i)
        if (n.LogicActions[i] == id) return;
    // The count never stays above 31, which keeps this index inside the 32 slots.
    n.LogicActions[n.LogicActionsNum] = id;
    // A full list keeps its count at 31: the next id overwrites the last entry.
    if (++n.LogicActionsNum >= kBackLinkSlots) n.LogicActionsNum = kBackLinkSlots - 1;
}
}  // namespace

std::optional<LogicDevice> logic_FindDeviceByText(const char *macText, uint8_t endpoint) {
    return Describe(devList_FindEndpoint(macText, endpoint, devList_Scope::OwnThenOther));
}

std::optional<LogicDevice> logic_FindDevice(const uint8_t mac[8], uint8_t endpoint, bool alsoOther) {
    return Describe(devList_FindEndpoint(mac, endpoint, alsoOther ? devList_Scope::OwnThenOther : devList_Scope::Own));
}

std::optional<LogicDevice> logic_DescribeNode(Zigbee_InfoList *own, Zigbee_InfoList *other) {
    // The callers keep the node alive; the copy is taken under its list's hold (node stays empty).
    if (own != nullptr) {
        ZigbeeListWalk walk;
        // A node without its device record cannot be described.
        if (!own->ZigbeeDev) return std::nullopt;
        return Copy(*own->ZigbeeDev, false);
    }
    if (other == nullptr) return std::nullopt;
    ElseDevListWalk walk;
    if (!other->ZigbeeDev) return std::nullopt;
    return Copy(*other->ZigbeeDev, true);
}

void Logic_LogicActionsAddToDeviceListLocalGW(Zigbee_InfoList *ZbDev, uint16_t LogicId) {
    if (ZbDev == nullptr) return;
    ZigbeeListEdit edit;
    AddLink(*ZbDev, LogicId);
}

void Logic_LogicActionsAddToDeviceListElseGW(Zigbee_InfoList *ZbDev, uint16_t LogicId) {
    if (ZbDev == nullptr) return;
    ElseDevListEdit edit;
    AddLink(*ZbDev, LogicId);
}

void logic_AddBackLink(const LogicDevice &device, uint16_t LogicId) {
    if (device.otherGateway) Logic_LogicActionsAddToDeviceListElseGW(device.node.get(), LogicId);
    else Logic_LogicActionsAddToDeviceListLocalGW(device.node.get(), LogicId);
}
