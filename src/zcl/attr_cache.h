// The attribute cache of each device endpoint: 30 AttriButeStatus slots in its Zigbee_InfoList node, refilled by
// reports and read responses. One lock guards every cache, so a slot is never seen half written; look-ups and
// updates hand out copies, never pointers into a node.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "store/device_types.h"

// The thermostat mode memory: the last non-zero system mode (0x0201/0x001C) an update changed, -1 until one came.
// The cache writes it with "/home/qdu/qzkDat/thermostat_mode"; the thing model's setpoint requests read and set it.
extern std::atomic<int> g_ThermostatKeyMode;

// The slot of the pair, or none (also for a null node).
std::optional<AttriButeStatus> Device_EPDeviceCIdAttriIdValue(const Zigbee_InfoList *node, uint16_t ClusterId,
                                                              uint16_t AttriButeId);
// Stores the value (and the hex text when given) and returns the slot as it now is; none for a null node.
// With text, IsChange follows the text; without, the value.
std::optional<AttriButeStatus> Device_EPDeviceCIdAttriIdValueIsChangeUpdate(Zigbee_InfoList *node,
                                                                            uint16_t ClusterId,
                                                                            uint16_t AttriButeId, int32_t value,
                                                                            const char *hex);
// The periodic logic check's poll round: marks the pair's slot with the round and answers true, or false when the
// slot was polled in this round already. A pair without a slot gets one, marked not available.
bool Device_EPDeviceCIdAttriIdMarkPolled(Zigbee_InfoList *node, uint16_t ClusterId, uint16_t AttriButeId,
                                         uint8_t round);
// Copies the colour capabilities and the covering type and state into the endpoint's record and light state.
void Device_CollectDevStateNeed(Zigbee_InfoList *node, uint16_t ClusterId, uint16_t AttriButeId, int32_t value);
// A copy of the whole cache of the node (the first min(count, 30) slots).
int zcl_CacheSnapshot(const Zigbee_InfoList *node, AttriButeStatus out[kAttriStatusSlots]);
