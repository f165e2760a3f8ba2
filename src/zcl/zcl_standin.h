// Device-control operations whose modules are not built yet.
#pragma once
#include <atomic>

extern std::atomic<int> g_IfRebootGetDeviceAttrValueStatus;  // second attribute-read pass after a restart

void Device_GWRebootGetDeviceNecessaryAttributesMain();
void Device_GWRebootGetDeviceNecessaryAttributesThread();
