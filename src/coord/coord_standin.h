// Coordinator-link operations whose modules are not built yet: the start sequence reaches them here.
#pragma once
#include <atomic>
#include <cstdint>

#include "coord/dispatch.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "devices/device_announce.h"
#include "devices/permit_join.h"
#include "coord/route.h"
#include "coord/coord_readout.h"
#include "coord/retransmission.h"
#include "devices/leave_handling.h"
#include "coord/radio_settings.h"
#include "coord/coord_time.h"
#include "coord/lqi_table.h"
#include "net/gw_info.h"

#include "net/gw_reboot.h"  // the one reboot request
#include "net/gw_factory_reset.h"
#include "cloud/gw_identity.h"  // Device_GwClearHttpsLoginUrl

#include "coord/coord_backup.h"  // recovery_coord_interface
#include "coord/coord_bootloader.h"  // boot-loader readers, MG21CoordUboot_Mode
#include "coord/xmodem.h"


// Handlers of received coordinator and ZDO frames (body from the frame id).
// Device registry operations the report handlers call, until the registry module is built. MACs are 8 stored bytes.
#include <cstdint>
#include "devices/online_state.h"
#include "devices/registry_messages.h"
#include "devices/interview.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_heartbeat.h"
