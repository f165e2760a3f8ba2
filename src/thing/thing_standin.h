// Thing-model operations whose modules are not built yet.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

extern std::atomic<int> Config_Debug;                // debug prints of the product-table reader
extern std::atomic<int> GwType_GWOVAROConfigStatus;  // peer platform's configuration state (1, 5, 6, 7)
extern std::atomic<int> g_VEZAdidCloudStatus;        // 1 while the thing-model host reports its cloud up

// Directory of the executable into buf (127 bytes); returns its length.
int get_process_path(const char *argv0, char *buf);
void ConfigTable_ReadAllTable(const char *path, int len);
void QuvixDevice_UserIpcCustomGatewayTimeGet();
// Thing-model test topics of local broker clients.
int ZBDriver_PublishTopicQuvixTestHandle(int clinetFd, const char *theme, char *RevJsonData, int playload_length);
// Refreshes and uploads the gateway and coordinator upgrade table.
void QuvixDevice_DeviceOidListGwZBCoordUpgrade();
void QuvixDevice_DeviceOidListGwZBCoordUpload();
// Used by the attribute cache and the report handlers, until the thing-model mapping and control are built.
struct Zigbee_InfoList;
struct epInfo_t;
extern std::atomic<int> g_ThermostatKeyMode;        // last non-zero thermostat system mode, -1 until one came
extern std::atomic<int> g_LevelControlOutputFlag;   // 1 while the host's function list of a 0-10 V change is awaited
struct ZBDeviceSidDelete_st {
    char mac[20];
    uint8_t ep;
    char oid[20];
    char sid[20];
    char spk[20];
};
extern ZBDeviceSidDelete_st g_010VSidDeleteSt[5];    // guarded by operate_sid_list_mutex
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
int QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(Zigbee_InfoList *node);
void QuvixDevice_SessionLogout(const char *mac);
// A deleted or leaving device (MAC text): its objects and its function attributes go; -1 without a mapping table.
int QuvixDevice_DeviceOidListDeleteSend(const char *mac);
int QuvixDevice_FunctionSidAttributeDelete(const char *mac);
// Renames (MAC text): the device's object, or the functions of one endpoint; -1 without a mapping table.
int QuvixDevice_DeviceOidAddModify(const char *mac, const char *remake);
int QuvixDevice_FunctionSidAttributeEdit(const char *mac, int ep, const char *remake);
// The thing-model host is told the group-control list again (after a device-list request).
void QuvixDevice_DeviceGroupControlListUpload();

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

// Numeric forms of the thing-model identifiers: the oid is origin, manufacturer code, connect mode, time and
// product type; the sid adds the function kind, a channel and a reserve.
struct A_Oid_Info {
    uint8_t From;
    uint8_t ManuCode;
    uint8_t ConnectMode;
    int32_t time;
    uint8_t ProductType;
};
struct A_Sid_Info {
    A_Oid_Info Oid;
    char DeviceOid[32];
    uint16_t ModelOfThings;
    uint16_t Channel;
    uint16_t Reserve;
};
