// Command-bus and server operations whose modules are not built yet.
#pragma once
#include <atomic>

#include "bus/fanout.h"  // the fan-out, for existing callers

#include "bus/broadcast.h"
#include "bus/mqtt_server.h"
#include "bus/multi_gw_link.h"
#include "bus/multi_gw_sync.h"
#include "bus/uds_server.h"
#include "bus/udp_server.h"

// Closes every server socket opened above (orderly stop).
void bus_CloseServers();

#include "bus/mcu_upgrade.h"  // MCU upgrade through a driver
