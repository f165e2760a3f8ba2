// Command-bus and server operations whose modules are not built yet.
#pragma once
#include <atomic>

#include "bus/fanout.h"  // the fan-out, for existing callers

#include "net/broadcast.h"
#include "net/mqtt_server.h"
#include "net/multi_gw_link.h"
#include "net/multi_gw_sync.h"
#include "net/uds_server.h"
#include "net/udp_server.h"

// Closes every server socket opened above (orderly stop).
void bus_CloseServers();

#include "net/mcu_upgrade.h"  // MCU upgrade through a driver
