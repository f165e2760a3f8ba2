// Coordinator-side state the supervision loop reads, kept here until the LED and permit-join modules are built.
#pragma once
#include <atomic>

#include "coord/permit_join.h"  // g_DevicePermitJoinFlag

extern std::atomic<int> CloseAllLED;             // 1 when the user switched all LEDs off
