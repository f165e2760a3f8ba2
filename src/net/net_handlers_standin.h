// Command-bus operations of later modules (Unix-socket driver services, MCU upgrade, gateway link, TCP app server)
// that the dispatcher and the fan-out call, until those modules are built.
#pragma once

#include "net/multi_gw_link.h"
#include "net/tcp_app_server.h"

struct cJSON;


void UnixSocketServer_GetVirtualDriverList(int clientFd);
#include "net/mcu_upgrade.h"  // commands 504, 508, 509
