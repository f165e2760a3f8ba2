#include "automation/logic_devices.h"

#include <cstring>
#include <mutex>

#include "store/device_list.h"
#include "store/else_device_table.h"

namespace {
constexpr int kBackLinkSlots = 32;

LogicDevice Copy(const Zigbee_InfoList &n, bool other) {
    LogicDevice d;
    d.otherGateway = other;
    const epInfo_t &r = *n.ZigbeeDev;
    std::memcpy(d.mac, r.MacAddr, 8);
    d.endpoint = r.endpoint;
    d.zigbeeType = r.ZigbeeType;
    d.deviceType = r.DeviceType;
    return d;
}

std::optional<LogicDevice> Own(ZigbeeNode node) {
    if (!node) return std::nullopt;
    ZigbeeListWalk walk;
    if (!node->ZigbeeDev) return std::nullopt;
    LogicDevice d = Copy(*node, false);
    d.node = std::move(node);
    return d;
}

std::optional<LogicDevice> Other(ZigbeeNode node) {
    if (!node) return std::nullopt;
    ElseDevListWalk walk;
    if (!node->ZigbeeDev) return std::nullopt;
    LogicDevice d = Copy(*node, true);
    d.node = std::move(node);
    return d;
}

// The endpoint's list lock held.
void AddLink(Zigbee_InfoList &n, uint16_t id) {
    for (int i = 0; i < n.LogicActionsNum && i < kBackLinkSlots; ++i)
        if (n.LogicActions[i] == id) return;
    n.LogicActions[n.LogicActionsNum] = id;
    // A full list keeps its count at 31: the next id overwrites the last entry.
    if (++n.LogicActionsNum >= kBackLinkSlots) n.LogicActionsNum = kBackLinkSlots - 1;
}
}  // namespace

std::optional<LogicDevice> logic_FindDeviceByText(const char *macText, uint8_t endpoint) {
    if (macText == nullptr) return std::nullopt;
    if (auto d = Own(GetZigbeeDevByMacCharEpoint(macText, endpoint))) return d;
    return Other(ElseGetZigbeeDevByMacCharEpoint(macText, endpoint));
}

std::optional<LogicDevice> logic_FindDevice(const uint8_t mac[8], uint8_t endpoint, bool alsoOther) {
    if (auto d = Own(GetZigbeeDevByMacEpoint(mac, endpoint))) return d;
    if (!alsoOther) return std::nullopt;
    return Other(ElseGetZigbeeDevByMacEpoint(mac, endpoint));
}

std::optional<LogicDevice> logic_DescribeNode(Zigbee_InfoList *own, Zigbee_InfoList *other) {
    // The callers keep the node alive; the copy is taken under its list's lock (node stays empty).
    if (own != nullptr) {
        ZigbeeListWalk walk;
        if (!own->ZigbeeDev) return std::nullopt;
        return Copy(*own, false);
    }
    if (other == nullptr) return std::nullopt;
    ElseDevListWalk walk;
    if (!other->ZigbeeDev) return std::nullopt;
    return Copy(*other, true);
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
