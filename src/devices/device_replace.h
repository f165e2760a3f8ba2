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
