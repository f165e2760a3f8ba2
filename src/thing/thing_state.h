// Thing-model state that other floors read or fill: the host's flags, the mapping tables' lock, the 0-10 V sid
// deletions and the virtual-group configuration. The thing-model modules own them; flags are atomics, the tables
// are reached only under their locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

extern std::atomic<int> Config_Debug;                // debug prints of the product-table reader
extern std::atomic<int> GwType_GWOVAROConfigStatus;  // peer platform's configuration state (1, 5, 6, 7)
extern std::atomic<int> g_VEZAdidCloudStatus;        // 1 while the thing-model host reports its cloud up
extern std::atomic<uint8_t> QuvixId;                 // counter of driver-level messages: 1 to 255, then 1 again

extern std::atomic<uint8_t> g_UdsOnOffFlag;      // 1 while the thing-model host asked for a copy of local traffic
extern std::recursive_mutex operate_sid_list_mutex;  // guards the thing-model mapping tables

// The thing-model host's answer to the "unbind" driver event: 1 confirmed, -1 refused, other values no answer yet.
extern std::atomic<int> g_QuvixUnbindStatus;
// Set to 1 when the thing-model host confirms the "set_mac" and "set_secret" driver events.
extern std::atomic<int> g_QuvixSetMacFlag;
extern std::atomic<int> g_QuvixSetSecretFlag;

// Used by the attribute cache and the report handlers.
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
