// Gateway and network-management request handlers that the command table reaches, until their modules are built,
// and the coordinator-side state the command bus reads. Each handler records that it ran; one that addresses a
// device answers error 3, the others the stand-in error reply, except those whose request is never answered.
#pragma once
#include <atomic>
#include <cstdint>

#include "devices/permit_join.h"  // commands 94, 171, 180
#include "devices/device_announce.h"  // command 102
#include "net/gw_reboot.h"  // commands 85, 166, 503
#include "net/gw_factory_reset.h"  // command 160
#include "coord/retransmission.h"  // frame-id registration of requests
#include "devices/device_list_replies.h"  // commands 80, 87, 88, 90, 93, 900
#include "devices/device_delete.h"  // command 99
#include "coord/radio_settings.h"  // cluster 0xFC00 commands 7 to 12
#include "coord/coord_time.h"  // commands 306 to 310
#include "coord/lqi_table.h"  // command 183
#include "cloud/gw_identity.h"  // commands 82, 86, 161 to 164

struct cJSON;

extern std::atomic<uint8_t> g_Framid;              // frame id under which a requester is registered
extern std::atomic<uint16_t> g_ZigbeeAppVersion;   // coordinator application version, 0 until it answered


#include "coord/coord_passthrough.h"  // commands 600, 2600, 2601
#include "devices/gateway_devices.h"  // command 81
#include "coord/coord_update.h"  // commands 500-502, 506, 507
#include "coord/coord_readout.h"  // commands 313 and 13 of 0xFC00
#include "devices/device_names.h"  // commands 91, 96, 100, 110, 311, 312
