// How the logic rules see devices: look-ups among this gateway's devices, then those of the other gateways, and
// the per-endpoint back-links to the logics acting on it. Copies of the record fields are taken under the device
// lists' own locks; call these without the logic state lock held.
#pragma once
#include <cstdint>
#include <optional>

#include "store/device_types.h"

struct LogicDevice {
    ZigbeeNode node;
    bool otherGateway = false;
    uint8_t mac[8] = {};
    uint8_t endpoint = 0;
    uint8_t zigbeeType = 0;  // 1 router, 2 end device
    int32_t deviceType = 0;
};

// The endpoint by MAC text and endpoint, own devices first; none when unknown.
std::optional<LogicDevice> logic_FindDeviceByText(const char *macText, uint8_t endpoint);
// The same by stored MAC; alsoOther false looks among this gateway's devices only.
std::optional<LogicDevice> logic_FindDevice(const uint8_t mac[8], uint8_t endpoint, bool alsoOther);
// The fields of the node that reported (exactly one of own and other is given).
std::optional<LogicDevice> logic_DescribeNode(Zigbee_InfoList *own, Zigbee_InfoList *other);

// Back-links: the logic id joins the endpoint's list unless there (32 slots; once full, further ids overwrite
// the last one).
void Logic_LogicActionsAddToDeviceListLocalGW(Zigbee_InfoList *ZbDev, uint16_t LogicId);
void Logic_LogicActionsAddToDeviceListElseGW(Zigbee_InfoList *ZbDev, uint16_t LogicId);
void logic_AddBackLink(const LogicDevice &device, uint16_t LogicId);
