#include "thing/services/device_requests.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include <cjson/cJSON.h>

#include "bus/envelope.h"
#include "bus/replies.h"
#include "coord/retransmission.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "thing/link/thing_dispatch.h"
#include "zcl/zcl_colour.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_groups.h"
#include "zcl/zcl_level.h"
#include "zcl/zcl_misc_clusters.h"
#include "zcl/zcl_onoff.h"

namespace {
// The dispatcher takes Write Attributes on the command alone, whatever the cluster, and spaces one reader's
// attribute frames by a pause after it.
constexpr uint16_t kWriteAttributes = 120;
constexpr auto kWritePause = std::chrono::milliseconds(100);

std::atomic<bool> sAsText{false};

// The request function of one cluster and command range, given the envelope's values in its parameter order, as
// the command table's row of that cluster and command gives them. Only command numbers the dispatcher does not take
// on the command alone are listed.
struct Row {
    uint16_t cluster, first, last;
    void (*run)(Envelope &e);
};

#define ROW(cluster, first, last, fn, ...) {cluster, first, last, [](Envelope &e) { fn(__VA_ARGS__); }}
const Row kRows[] = {
    ROW(0x0004, 0, 0, Device_ZCLGroupAddEqtoGroup, e.c, e.M, e.E, e.S, e.D),
    ROW(0x0004, 3, 3, Device_ZCLGroupRemoveEqfromGroup, e.c, e.M, e.E, e.S, e.D),
    ROW(0x0006, 0, 2, Device_ZCLR7XOnOffClientCommands_OnOffToggle, e.c, e.D, e.N, e.M, e.G, e.E, e.S),
    ROW(0x0008, 4, 4, Device_ZCLR7XLevelControlClientCommandsMovetoLevel, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(0x0102, 0, 2, Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage, e.c, e.N, e.M, e.G, e.E,
        e.S, e.D),
    ROW(0x0102, 5, 5, Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage, e.c, e.N, e.M, e.G, e.E,
        e.S, e.D),
    ROW(0x0300, 6, 6, Device_ZCLColorControlMovetoHueandSaturation, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(0x0300, 10, 10, Device_ZCLR7XColorControlClientCommands_MovetoColorTemperature, e.c, e.N, e.M, e.G, e.E, e.S,
        e.D),
    ROW(0x0300, 68, 68, Device_ZCLColorControlColorLoopSet, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
};
#undef ROW

const Row *RowOf(const Envelope &e) {
    for (const Row &r : kRows)
        if (r.cluster == e.K && e.command >= r.first && e.command <= r.last) return &r;
    return nullptr;
}
}  // namespace

void thing_RunDeviceRequest(cJSON *request, bool formatted) {
    Envelope e;
    const bool parsed = !sAsText.load() && bus_ParseEnvelope(0, request, &e);
    const Row *row = parsed && e.command != kWriteAttributes ? RowOf(e) : nullptr;
    if (!parsed || (row == nullptr && e.command != kWriteAttributes)) {
        thing_DispatchLocal(0, bus_PrintJson(request, formatted));
        return;
    }
    if (g_GwRunMode.load() != 0) return;  // outside run mode 0 the dispatcher takes no request
    if (debug_onoff.load() == 1) bus_MirrorRequest(request);
    if (row == nullptr) {
        Device_ZCLWriteAttributes(e.c, e.M, e.E, e.G, e.S, e.K, e.D);
        runtime_WaitFor(kWritePause);
        return;
    }
    // As for every cluster request: the frame id the request goes under names its requester (none).
    Retransmission_socketZCLFrameIdLinkedListAddSocketByFrameId(e.c, g_Framid.load());
    row->run(e);
}

void thing_SetDeviceRequestsAsTextForTest(bool asText) { sAsText = asText; }
