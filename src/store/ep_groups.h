// Group memberships of an endpoint, kept from the devices' Add Group and Remove Group answers and linked to the
// virtual group the thing-model services are configuring for that endpoint. Run on the serial reader thread; the
// node is one the caller holds from a look-up. Record fields change under the device list's edit hold, the virtual
// group entries under their own lock (never both at once), and the endpoint's line is rewritten afterwards.
#pragma once
#include <cstdint>
#include <mutex>

#include "store/device_types.h"

// Records or refreshes a confirmed membership (status: ZCL status of the answer; 0 and 0x8A store the line).
// Returns the entry; none for group id 0 or when all slots are in use by other groups.
GroupInfoSt *dbdevice_EPDeviceUpgradeGroupInfo(Zigbee_InfoList *ZbDev, uint16_t GroupId, int Status);
// Removes the membership; returns the cleared entry, or none when the endpoint was not in the group.
GroupInfoSt *dbdevice_EPDeviceDeleteGroupInfo(Zigbee_InfoList *ZbDev, uint16_t GroupId);

// Virtual group configuration: one pending member of a group being set up by the thing-model services, which own
// g_LinkGroupSt and fill it; the add-group answer path of the device table updates it. Read and change the entries
// only while holding thing_LinkGroupLock().
struct LinkGroupSt {
    char Sid[64];         // group sid
    char SidsSid[64];     // member function sid
    char SidsSidSpk[64];  // member's device-kind name
    int SidsTotalNum;
    int SidsNumSN;
    char Reserve1[64];
    char Reserve2[64];
    char Reserve3[64];
    char MacAddr[17];  // member MAC, 16 lower-case hex digits
    unsigned char NwkAddr[2];
    unsigned char Epoint;
    uint16_t GroupId;
    uint16_t RxGroupId;  // group id of the last Add Group Response of this MAC and endpoint
    int32_t Status;      // ZCL status of that response
    char GroupName[128];
    int TimeoutCheck;
    int ConfigState;
    char ConfigStateMsg[256];
    uint8_t IsUsed;  // 1 while pending
};
constexpr int kLinkGroupSlots = 100;
extern LinkGroupSt g_LinkGroupSt[kLinkGroupSlots];
std::mutex &thing_LinkGroupLock();
