/*
 * Defines the shared flags, locks and tables with their start values.
 */
#include "thing/thing_state.h"

std::atomic<int> Config_Debug{0};
std::atomic<int> GwType_GWOVAROConfigStatus{0};
std::atomic<int> g_VEZAdidCloudStatus{0};
std::atomic<uint8_t> QuvixId{0};

std::atomic<uint8_t> g_UdsOnOffFlag{0};
std::recursive_mutex operate_sid_list_mutex;

std::atomic<int> g_QuvixUnbindStatus{0};
std::atomic<int> g_QuvixSetMacFlag{0};
std::atomic<int> g_QuvixSetSecretFlag{0};

std::atomic<int> g_ThermostatKeyMode{-1};
std::atomic<int> g_LevelControlOutputFlag{0};
ZBDeviceSidDelete_st g_010VSidDeleteSt[5] = {};

LinkGroupSt g_LinkGroupSt[kLinkGroupSlots] = {};
// The function-local static is built on the first call, so the mutex is ready even during static
// initialisation.
std::mutex &thing_LinkGroupLock() {
    static std::mutex m;
    return m;
}
