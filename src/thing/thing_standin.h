// Thing-model operations whose modules are not built yet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The lock's normal-open and volume reports as property ups, given its private answer as it came; callers hold
// operate_sid_list_mutex.
struct Zigbee_InfoList;
void QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                              unsigned char *data);
void QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                              unsigned char *data);
