// Group memberships of an endpoint, kept from the devices' Add Group and Remove Group answers and linked to the
// virtual group the thing-model services are configuring for that endpoint. Run on the serial reader thread; the
// node is one the caller holds from a look-up. Record fields change under the device list's edit hold, the virtual
// group entries under their own lock (never both at once), and the endpoint's line is rewritten afterwards.
#pragma once
#include <cstdint>

#include "store/device_types.h"

// Records or refreshes a confirmed membership (status: ZCL status of the answer; 0 and 0x8A store the line).
// Returns the entry; none for group id 0 or when all slots are in use by other groups.
GroupInfoSt *dbdevice_EPDeviceUpgradeGroupInfo(Zigbee_InfoList *ZbDev, uint16_t GroupId, int Status);
// Removes the membership; returns the cleared entry, or none when the endpoint was not in the group.
GroupInfoSt *dbdevice_EPDeviceDeleteGroupInfo(Zigbee_InfoList *ZbDev, uint16_t GroupId);
