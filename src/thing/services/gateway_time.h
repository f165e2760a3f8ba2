// The gateway's local time taken from the thing-model host and handed to every ZigBee device and the coordinator.
// No state of its own beyond the shared driver-message counter QuvixId. Callable from any thread.
#pragma once
#include <cstdint>

struct cJSON;

// The next driver-level message id: 1 to 255, then 1 again (shared by every driver-level message).
uint8_t thing_NextQuvixId();
// Asks the host for its time; nothing is sent (or retried) while the link is down.
void QuvixDevice_UserIpcCustomGatewayTimeGet();
// The host's answer: "100" unless "objects" is an object, else the devices get the time and "200".
cJSON *QuvixDevice_UserIpcCustomGatewayTimeGetReply(cJSON *objects_a);
// The device time of a host answer: the local time stamp moved by the zone's distance from UTC+8.
int64_t thing_GatewayDeviceTime(uint64_t localtimestamp, int zone);
