// Virtual groups of the thing-model host: a host group (its sid, a name, member function sids) becomes a ZigBee
// group whose id is the group sid's channel digits. Members are asked to Add Group one by one and tracked in the
// pending slots (g_LinkGroupSt, ticked by the bridge timer), group control goes out group-addressed, and the
// members' "groups" in the mapping table and the list of known groups follow the devices' answers.
// Locks: every operation here takes operate_sid_list_mutex (recursive: the topic handlers already hold it), except
// the progress report, whose caller holds thing_LinkGroupLock(). Order: operate_sid_list_mutex, then
// thing_LinkGroupLock(), then uds_lock.
#pragma once
#include <cstdint>

struct cJSON;

// One row of the known groups, collected by the list upload and cleared by a delete; guarded by
// operate_sid_list_mutex. Not kept across restarts.
struct LinkGroupSidListSt {
    char GroupId[64];  // decimal text
    char GroupSid[64];
    char GroupName[128];
    char GroupSidsSid[64];
    unsigned char IsUsed;
};
constexpr int kLinkGroupSidRows = 200;
extern LinkGroupSidListSt g_LinkGroupSidListSt[kLinkGroupSidRows];

// The group id a group sid names: its channel digits (21 to 24), most significant first.
uint16_t thing_GroupIdOfSid(const char *sid);

// Topic handlers of "/user/ipc/custom/device/group/control/...": "100" without an "objects" array, else "200".
cJSON *QuvixDevice_DeviceGroupControlEdit(cJSON *request);
cJSON *QuvixDevice_DeviceGroupControlDelete(cJSON *request);
cJSON *QuvixDevice_DeviceGroupControlDown(cJSON *request);
cJSON *QuvixDevice_DeviceGroupControlPropertyRead(cJSON *request);
cJSON *QuvixDevice_DeviceGroupControlListReply(cJSON *request);

// The progress of the pending slots of this group and member (success or time-out). The caller holds
// thing_LinkGroupLock() (the bridge timer, before it clears the slot).
void QuvixDevice_DeviceGroupControlConfigureProgressUp(const char *Sid, const char *SidsSid);
// A member function joined (IsDelete 0) or left (1) a group: its mapping node's "groups" follow.
void QuvixDevice_DeviceGroupControlUpgrade(const char *SidsSid, uint16_t GroupId, const char *GroupSid,
                                           const char *GroupName, uint8_t IsDelete);
// The known groups and their members to the host (after a device-list refresh).
void QuvixDevice_DeviceGroupControlListUpload();
