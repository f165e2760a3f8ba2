// Puts a new device in an old one's place in the automation tables: scenes, alarm zones, logic rules and standard
// bindings that named the old MAC name the new one, and the new device's endpoint nodes take the old ones'
// back-links. No client command dispatches here; a command handler may call it. Runs on the caller's thread and
// pauses 40 ms after each ZDO bind or unbind it sends.
#pragma once

#include "store/device_types.h"

struct cJSON;

// "Data" {"NewMacAddr", "OldMacAddr"}: MAC texts (first 16 characters, lower case). Replies Data_ID 6204 on
// "DeviceReplace_Respon": Result 0 done, 1 a device not in the device list; nothing for a malformed request.
void Device_Replace(int Clientfd, cJSON *Data);
// The device actions of one alarm zone (zone 254 when type is 3); ids 4 and 5 change nothing.
void Device_ZoneActionDeviceReplace(int Id, int type, const unsigned char *NewMac, const unsigned char *OldMac);
// Moves the standard bindings that name the old device (as target or as source) to the new one and sends the
// ZDO binds and unbinds. New members and records stay in memory, pending (IsTemp 1) until the bind answers.
void Device_StandBindListDeviceReplace(const Zigbee_InfoList *NewZdev, const Zigbee_InfoList *OldZdev);

// Command 170, "Data" {"NewMac", "OldMac"}: checks that the new device (online) matches the old one (endpoint count,
// model identifier, image type), then moves the old device's bindings (ZDO binds, 200 ms apart), scenes, logic rules,
// alarm zones and endpoint names to the new one. Replies Data_ID 171 on "DeviceReplace_Respon" with the two texts as
// received: Result 0 replaced, 1 no match, 2 bindings of an offline device not moved, 3 a bind kept failing, 4 a MAC
// missing or unknown or the new device offline. Holds the dispatch thread for the whole move.
void Device_ReplaceHandle(int Clientfd, cJSON *Data);
// The five values of the last bind request: the same again returns the next repeat count, others store and return 0.
int DeviceBindUnbindSendCount(const uint8_t *SrcMacAddr, uint8_t SrcEpoint, const uint8_t *DstMacAddr,
                              uint8_t DstEpoint, uint16_t ClusterId);
