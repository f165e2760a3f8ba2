/*
 * Defines the shared thing-model state; the deletion slots start zeroed.
 */
#include "zcl/thing_shared.h"

std::recursive_mutex operate_sid_list_mutex;
std::atomic<int> g_ThermostatKeyMode{-1};
std::atomic<int> g_LevelControlOutputFlag{0};
ZBDeviceSidDelete_st g_010VSidDeleteSt[5] = {};
