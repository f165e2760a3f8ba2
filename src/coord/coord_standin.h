// Coordinator-link operations whose modules are not built yet: the start sequence reaches them here.
#pragma once
#include <atomic>
#include <cstdint>

#include "coord/dispatch.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "coord/device_announce.h"
#include "coord/permit_join.h"
#include "coord/route.h"
#include "coord/coord_readout.h"
#include "coord/retransmission.h"
#include "coord/leave_handling.h"
#include "coord/radio_settings.h"
#include "coord/coord_time.h"
#include "coord/lqi_table.h"
#include "coord/gw_info.h"

#include "coord/gw_reboot.h"  // the one reboot request
#include "coord/gw_factory_reset.h"
#include "coord/gw_identity.h"  // Device_GwClearHttpsLoginUrl

#include "coord/coord_backup.h"  // recovery_coord_interface
#include "coord/coord_bootloader.h"  // boot-loader readers, MG21CoordUboot_Mode
#include "coord/xmodem.h"


// Handlers of received coordinator and ZDO frames (body from the frame id).
// Device registry operations the report handlers call, until the registry module is built. MACs are 8 stored bytes.
#include <cstdint>
#include "coord/online_state.h"
#include "coord/registry_messages.h"
#include "coord/interview.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_heartbeat.h"
