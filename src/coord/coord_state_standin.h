// Coordinator-side state the supervision loop reads, kept here until the LED and permit-join modules are built.
#pragma once
#include <atomic>

extern std::atomic<int> CloseAllLED;             // 1 when the user switched all LEDs off
extern std::atomic<int> g_DevicePermitJoinFlag;  // 1 while permit-join is open
