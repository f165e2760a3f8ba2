// Thing-model operations whose modules are not built yet.
#pragma once
#include <atomic>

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
#include <cstdint>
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
