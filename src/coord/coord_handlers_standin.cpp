/*
 * Defines two shared atomics, both zero until something stores to them.
 */
#include "coord/coord_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"

std::atomic<uint8_t> g_Framid{0};
std::atomic<uint16_t> g_ZigbeeAppVersion{0};

