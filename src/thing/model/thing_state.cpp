/*
 * Defines the shared flags and records, which start at zero; the lock is a function-local static,
 * so whichever caller comes first gets a mutex already built.
 */
#include "thing/model/thing_state.h"

ZBDeviceSidDelete_st g_010VSidDeleteSt[5] = {};
std::atomic<int> g_LevelControlOutputFlag{0};

std::atomic<int> Config_Debug{0};
std::atomic<int> GwType_GWOVAROConfigStatus{0};
std::atomic<int> g_VEZAdidCloudStatus{0};
std::atomic<uint8_t> QuvixId{0};

std::atomic<int> g_QuvixUnbindStatus{0};
std::atomic<int> g_QuvixSetMacFlag{0};
std::atomic<int> g_QuvixSetSecretFlag{0};

VEZAdidSidStatusSt g_VEZAdidSidStatus[kVEZAdidSidStatusEntries] = {};
std::mutex &thing_SidStatusLock() {
    static std::mutex m;
    return m;
}
