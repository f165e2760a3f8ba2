// Coordinator-side state the supervision loop reads, kept here until the LED and permit-join modules are built.
#pragma once
#include <atomic>

#include "devices/permit_join.h"  // g_DevicePermitJoinFlag

#include "coord/coord_readout.h"  // CloseAllLED
