// Thing-model operations whose modules are not built yet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

void QuvixDevice_UserIpcCustomGatewayTimeGet();
// Thing-model test topics of local broker clients.
int ZBDriver_PublishTopicQuvixTestHandle(int clinetFd, const char *theme, char *RevJsonData, int playload_length);
// Refreshes and uploads the gateway and coordinator upgrade table.
void QuvixDevice_DeviceOidListGwZBCoordUpgrade();
void QuvixDevice_DeviceOidListGwZBCoordUpload();
// Used by the attribute cache and the report handlers, until the thing-model mapping and control are built.
struct Zigbee_InfoList;
struct epInfo_t;
int QuvixDevice_ThingPropertyUpByZCLReport(char *mac, int ep, int cluster, int attrid, int attr_data,
                                           char *AttributeDataChar);
void QuvixDevice_SessionLogin(const char *mac, int online);
void QuvixDevice_DeviceOidAddModifyOnOfflineStatus(const char *mac, int online);
void QuvixDevice_FunctionSidListTopoListUpgrade(Zigbee_InfoList *node);
void QuvixDevice_FunctionSidListTopoListUpload();
void QuvixDevice_DeviceOidListUpgrade(epInfo_t *ZbDevice);
void QuvixDevice_DeviceOidListUploadSend();
int QuvixDevice_GetOidByMacEpSpk(char *oid, const char *mac, int ep);
void ZBDriver_QuvixTestCustomFunctionListGetVoid();
void QuvixDevice_SessionLogout(const char *mac);
// A deleted or leaving device (MAC text): its objects and its function attributes go; -1 without a mapping table.
int QuvixDevice_DeviceOidListDeleteSend(const char *mac);
int QuvixDevice_FunctionSidAttributeDelete(const char *mac);
// Renames (MAC text): the device's object, or the functions of one endpoint; -1 without a mapping table.
int QuvixDevice_DeviceOidAddModify(const char *mac, const char *remake);
int QuvixDevice_FunctionSidAttributeEdit(const char *mac, int ep, const char *remake);
// The thing-model host is told the group-control list again (after a device-list request).
void QuvixDevice_DeviceGroupControlListUpload();
// Tells the mapping table that a member function joined (IsDelete 0) or left (1) a virtual group.
void QuvixDevice_DeviceGroupControlUpgrade(const char *SidsSid, uint16_t GroupId, const char *GroupSid,
                                           const char *GroupName, uint8_t IsDelete);
// Tests, until the mapping table is built: recording of the calls (off by default) and the calls since the last take.
struct GroupControlUpgradeCall {
    std::string SidsSid;
    uint16_t GroupId;
    std::string GroupSid;
    std::string GroupName;
    uint8_t IsDelete;
};
void QuvixDevice_RecordGroupControlUpgradeForTest(bool on);
std::vector<GroupControlUpgradeCall> QuvixDevice_TakeGroupControlUpgradeCallsForTest();

// Scenes of the thing-model host: a scene run by its sid, and the request for the host's scene list (0 sent or
// not; -1 without data).
struct cJSON;
void ZBDriver_BindCustomSceneExecute(const char *sid);
int ZBDriver_QuvixTestCustomSceneListGet(cJSON *Data);
