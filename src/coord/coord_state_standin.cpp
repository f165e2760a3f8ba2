#include "coord/coord_state_standin.h"

std::atomic<int> CloseAllLED{0};
