#include "zcl/zcl_standin.h"

#include "runtime/standin.h"

std::atomic<int> g_IfRebootGetDeviceAttrValueStatus{1};

void Device_GWRebootGetDeviceNecessaryAttributesMain() { standin_Skipped(__func__); }
void Device_GWRebootGetDeviceNecessaryAttributesThread() { standin_Skipped(__func__); }
