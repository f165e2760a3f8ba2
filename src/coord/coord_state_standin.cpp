#include "coord/coord_state_standin.h"

std::atomic<int> CloseAllLED{0};
std::atomic<int> g_DevicePermitJoinFlag{0};
