// Thing-model state that the floors beside and above it read: the host's flags (atomics),
// the last property values the host reported (under their lock) and the 0-10 V dimmer's pending function rebuild.
// The thing-model modules write them.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "thing/link/thing_lock.h"


// A 0-10 V dimmer's output-mode change: the function to delete once the host's function list came (entry 0 is the
// one in use), and 1 while that list is awaited. The change ends with the dimmer's read answer of its mode.
struct ZBDeviceSidDelete_st {
    char mac[20];
    uint8_t ep;
    char oid[20];
    char sid[20];
    char spk[20];
};
extern ZBDeviceSidDelete_st g_010VSidDeleteSt[5];  // guarded by operate_sid_list_mutex
extern std::atomic<int> g_LevelControlOutputFlag;

extern std::atomic<int> Config_Debug;                // debug prints of the product-table reader
extern std::atomic<int> GwType_GWOVAROConfigStatus;  // peer platform's configuration state (1, 5, 6, 7)
extern std::atomic<int> g_VEZAdidCloudStatus;        // 1 while the thing-model host reports its cloud up
extern std::atomic<uint8_t> QuvixId;                 // counter of driver-level messages: 1 to 255, then 1 again

// The thing-model host's answer to the "unbind" driver event: 1 confirmed, -1 refused, other values no answer yet.
extern std::atomic<int> g_QuvixUnbindStatus;
// Set to 1 when the thing-model host confirms the "set_mac" and "set_secret" driver events.
extern std::atomic<int> g_QuvixSetMacFlag;
extern std::atomic<int> g_QuvixSetSecretFlag;

// Last property values the host reported per sid and key (the bound-switch commands read them); read and written
// under thing_SidStatusLock().
struct VEZAdidSidStatusSt {
    char sid[32];
    char key[16];
    char value[16];
    uint8_t IsUsed;
};
constexpr int kVEZAdidSidStatusEntries = 500;
extern VEZAdidSidStatusSt g_VEZAdidSidStatus[kVEZAdidSidStatusEntries];
std::mutex &thing_SidStatusLock();
