// The thing-model state that device control and membership touch on the bridge's behalf: the mapping tables' lock,
// which callers below the thing model hold around a sequence of its operations, the 0-10 V output change waiting
// for the host's function list, and the last thermostat mode. The thing model reads them.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

extern std::recursive_mutex operate_sid_list_mutex;  // guards the thing-model mapping tables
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
