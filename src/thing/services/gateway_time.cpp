/*
 * Asks the host for its time and passes the answer on to the devices. The request carries a fresh
 * message id and the gateway's own clock; the reply handler reads stamp and zone as text, shifts
 * the stamp by the zone and hands the result to Device_SyncUTCTimeToAllDevice. The two halves
 * share no state, so a reply is accepted whether or not a request came before it.
 */
#include "thing/services/gateway_time.h"

#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/clock.h"
#include "thing/link/thing_debug.h"
#include "runtime/debuglog.h"
#include "thing/model/thing_ids.h"
#include "thing/model/thing_state.h"
#include "thing/link/uplink.h"
#include "thing/link/uds_link.h"
#include "zcl/zcl_time.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr char kTimeGetTopic[] = "/user/ipc/custom/gateway/time/get";
constexpr int kHostZone = 8;  // the host's time stamps are taken as UTC+8

}  // namespace

// A failed exchange loads the current counter into id, so the next value is worked out again and
// two threads do not take the same step. 254 gives 255, 255 gives 1, and 0 is never returned.
uint8_t thing_NextQuvixId() {
    uint8_t id = QuvixId.load();
    uint8_t next;
    do {
        next = static_cast<uint8_t>(id >= 255 ? 1 : id + 1);
    } while (!QuvixId.compare_exchange_weak(id, next));
    return next;
}

// Works in seconds, and the zone may lie on either side: zone 8 changes nothing, zone 9 adds 3600
// and zone 0 takes off 28800.
int64_t thing_GatewayDeviceTime(uint64_t localtimestamp, int zone) {
    return static_cast<int64_t>(zone - kHostZone) * 3600 + static_cast<int64_t>(localtimestamp);
}

void QuvixDevice_UserIpcCustomGatewayTimeGet() {
    const uint8_t id = thing_NextQuvixId();
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "id", std::to_string(id).c_str());
    cJSON_AddStringToObject(request.get(), "time_stamp", std::to_string(static_cast<long long>(platform_Time())).c_str());
    // The id has been taken by now, so the shared counter moves on even when the link is down and
    // nothing is sent.
    if (unixClientConnectStatus.load() != 1) return;
    const std::string text = bus_PrintJson(request.get(), false);
    ZBDriver_UDSWriteTopic(kTimeGetTopic, text.c_str());
    thing_Mirror("DebugRsp", "[(Quvix_Device)QuvixDevice_UserIpcCustomGatewayTimeGet]", text);
}

cJSON *QuvixDevice_UserIpcCustomGatewayTimeGetReply(cJSON *objects_a) {
    thing_Mirror("DebugRsp", "[(Quvix_Device)QuvixDevice_UserIpcCustomGatewayTimeGetReply]",
                 thing_MaskedText(objects_a, false));
    const cJSON *objects = cJSON_GetObjectItem(objects_a, "objects");
    if (!cJSON_IsObject(objects)) return cJSON_CreateString("100");
    const char *stamp = bus_String(objects, "localtimestamp");
    const char *zoneText = bus_String(objects, "zone");
    // A missing stamp or zone counts as 0 and does not refuse the reply; only a missing "objects"
    // does that.
    const uint64_t localtimestamp = stamp ? std::strtoull(stamp, nullptr, 10) : 0;
    const int zone = zoneText ? QuvixDevice_StrtoInt(zoneText) : 0;
    const int64_t deviceTime = thing_GatewayDeviceTime(localtimestamp, zone);
    MYPRINTF("localtimestamp=%llu zone=%d device time=%lld\n", static_cast<unsigned long long>(localtimestamp), zone,
             static_cast<long long>(deviceTime));
    Device_SyncUTCTimeToAllDevice(static_cast<int>(deviceTime));
    return cJSON_CreateString("200");
}
