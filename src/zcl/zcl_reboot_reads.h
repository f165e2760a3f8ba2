// Attribute reads that fill the attribute cache: the join read of a new endpoint, the start-up pass and the
// second pass after the gateway starts, the output-mode read of the maker's 0-10 V dimmer and a bounded
// quoted-field parser. Reads go to the serial port with frame id 0.
// The passes pace themselves with runtime_WaitFor and end early at the daemon's stop.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "store/device_types.h"

extern std::atomic<int> g_IfRebootGetDeviceAttrValueStatus;  // 1: the second pass runs

// The start-up read in progress. The read-response handler sets done when (mac, ep, cluster) answers.
struct ReadDeviceStatusRetry_t {
    uint8_t retrys;
    std::atomic<uint8_t> done;  // 1 once the read's response came
    uint8_t mac[8];
    uint8_t ep;
    uint16_t cluster;
};
extern ReadDeviceStatusRetry_t gReadDeviceStatusRetrys;

// 0 done, -1 null node, -2 the endpoint started leaving (or the daemon stops).
int Device_GetCIdAttrIdValue(Zigbee_InfoList *node);
int Device_GWRebootGetDeviceNecessaryAttributes(Zigbee_InfoList *node);
int Device_GetClusterIdAttrIdValue(Zigbee_InfoList *node, uint16_t cluster);
// The start-up pass, inline on the caller's thread.
void Device_GWRebootGetDeviceNecessaryAttributesMain();
// Starts the second pass on its own thread; it ends when done or at the stop.
void Device_GWRebootGetDeviceNecessaryAttributesThread();
// The second pass itself (the thread's body; tests run it inline).
void Device_GWRebootSecondPass();
void Device_GWRebootGetDeviceNecessaryAttributesLevelcontrolOutputMode();

// The text between the first two double quotes of str (a quote in its first character is skipped) into data,
// cut to capacity - 1 characters and terminated. The offset of the closing quote, or -1.
int Device_GetDataStrByLineBuffer(char *data, size_t capacity, const char *str);
