/*
 * Finds devices that have gone quiet, asks them to speak and takes those that stay quiet offline.
 * A cycle writes 2 into the Isonline field of a silent device, sends it requests and waits; a
 * frame from the device replaces the 2 with 1 through Device_UpdateDeviceOnlineStatus, so whatever
 * still holds 2 after the wait gave no answer. That field in the shared device list is the link
 * between the probing and the marking half. List guards cover single walks and are released before
 * anything is sent, paused for or reported.
 */
#include "devices/offline_worker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "coord/coord_passthrough.h"
#include "devices/online_state.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_reboot_reads.h"

namespace {

using std::chrono::milliseconds;
using Mac = std::array<uint8_t, 8>;

constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr char kThreadName[] = "Device_TimingCheckIsOnlineThread";
constexpr milliseconds kCyclePause{300000};
constexpr milliseconds kAnswerWindow{120000};
constexpr milliseconds kPerDevicePause{2000};
constexpr milliseconds kCountDropPause{600};
constexpr milliseconds kRunModePoll{5000};
// Both limits are in the units of platform_Time and are tested with a strict greater-than: at
// exactly 1200 a device of type 1 is not yet silent.
constexpr int32_t kRouterSilence = 1200;
constexpr int32_t kEndDeviceSilence = 18000;
constexpr char kNeverProbedModel[] = "TQV27/K-QX.30";
constexpr uint8_t kProbedMark = 2;

std::atomic<bool> sStarted{false};

bool InRunMode0() { return g_GwRunMode.load() == 0; }

Mac MacOf(const Zigbee_InfoList &n) {
    Mac m{};
    std::memcpy(m.data(), n.ZigbeeDev->MacAddr, 8);
    return m;
}

// Isonline is not consulted, so a device already offline is probed again in later cycles.
// Endpoints not yet stored (OldEq other than 1), nonzero drive codes and other ZigbeeType values
// are never reported as silent.
bool Silent(const Zigbee_InfoList &n, int32_t now) {
    const epInfo_t &d = *n.ZigbeeDev;
    if (n.OldEq != 1 || d.DriveCode != 0) return false;
    const int32_t silence = now - n.OnlineTime;
    if (d.ZigbeeType == 1) return silence > kRouterSilence;
    if (d.ZigbeeType == 2)
        return silence > kEndDeviceSilence &&
               std::strncmp(d.ModelIdentifier, kNeverProbedModel, sizeof d.ModelIdentifier) != 0;
    return false;
}

// The next device to probe: a silent complete endpoint whose device was not probed in this cycle.
ZigbeeNode NextCandidate(int32_t now, const std::vector<Mac> &probed) {
    // The search starts at the head on every call because the list may change during the pauses
    // between probes; the probed MACs keep it from returning the same device again through another
    // endpoint.
    ZigbeeListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (!n->ZigbeeDev || !Silent(*n, now)) continue;
        if (std::find(probed.begin(), probed.end(), MacOf(*n)) == probed.end()) return n;
    }
    return nullptr;
}

void MarkDevice(const Mac &mac, uint8_t state) {
    ZigbeeListEdit edit;
    for (ZigbeeNode n = edit.head(); n; n = n->next)
        if (n->ZigbeeDev && n->OldEq == 1 && MacOf(*n) == mac) n->Isonline = state;
}

void Probe(const ZigbeeNode &node) {
    epInfo_t *record = node->ZigbeeDev.get();  // stays valid while the node reference is held
    unsigned char nwk[2];
    std::memcpy(nwk, record->nwkAddr, 2);
    unsigned char identify[2] = {0x03, 0x00};
    unsigned char attr[2] = {0x00, 0x00};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, nwk, record->endpoint, 2, identify, attr, 1, record);
    Device_GWRebootGetDeviceNecessaryAttributes(node.get());
    unsigned char mac[8];
    std::memcpy(mac, record->MacAddr, 8);
    Device_PassthroughDataToCoord_ZDO_SPsend(nwk, 39, mac, 8);
}

// False when the daemon stops during a pause.
bool ProbeSilentDevices() {
    // One time serves the whole pass, so a device that crosses its limit while the pass runs waits
    // for the next cycle.
    const int32_t now = static_cast<int32_t>(platform_Time());
    std::vector<Mac> probed;
    while (InRunMode0()) {
        ZigbeeNode node = NextCandidate(now, probed);
        if (!node) break;
        const Mac mac = MacOf(*node);
        // The mark must be set before the requests go out. An answer that arrived first would set
        // 1, the late mark would turn it back into 2, and the device would be declared offline
        // although it had answered.
        MarkDevice(mac, kProbedMark);
        Probe(node);
        probed.push_back(mac);
        const int before = g_ZigbeeNum.load();
        if (!runtime_Pause(kPerDevicePause)) return false;
        // A count below the one taken before the pause means that nodes left the list meanwhile;
        // the next search then waits another 600 ms.
        if (g_ZigbeeNum.load() < before && !runtime_Pause(kCountDropPause)) return false;
    }
    return true;
}

void MarkStillSilentOffline() {
    struct Device {
        Mac mac;
        unsigned char nwk[2];
    };
    std::vector<Device> silent;
    {
        // Addresses are copied out in this block because Device_UpdateDeviceOnlineStatus takes the
        // exclusive guard itself.
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            if (!n->ZigbeeDev || n->Isonline != kProbedMark) continue;
            const Mac mac = MacOf(*n);
            if (std::any_of(silent.begin(), silent.end(), [&](const Device &d) { return d.mac == mac; })) continue;
            Device d{mac, {n->ZigbeeDev->nwkAddr[0], n->ZigbeeDev->nwkAddr[1]}};
            silent.push_back(d);
        }
    }
    // The online-state update reports each endpoint itself, the first of the device flagged for the master.
    for (Device &d : silent) {
        MYPRINTF("device %02x%02x silent after the probe: offline\n", d.nwk[1], d.nwk[0]);
        Device_UpdateDeviceOnlineStatus(d.nwk, 0);
        // The update above matches by network address. Marking by MAC as well clears the 2 from
        // stored endpoints whose address has changed since the walk.
        MarkDevice(d.mac, 0);
    }
}

}  // namespace

void Device_TimingCheckIsOnlineThread() {
    debug_WriteProcessThreadPid(kThreadName, -1);
    while (!runtime_StopRequested()) {
        const int mode = g_GwRunMode.load();
        if (mode == 4) break;
        if (mode != 0) {
            if (!runtime_Pause(kRunModePoll)) break;
            continue;
        }
        if (!runtime_Pause(kCyclePause)) break;
        // The run mode can change during the long pause, so it is tested again before the first
        // probe.
        if (!InRunMode0()) continue;
        if (!ProbeSilentDevices()) break;
        if (!runtime_Pause(kAnswerWindow)) break;
        MarkStillSilentOffline();
    }
}

bool Device_TimingCheckIsOnlineStart() {
    // The exchange lets one of several simultaneous callers through. The flag drops back when the
    // body returns or the thread cannot be started.
    if (sStarted.exchange(true)) return false;
    // An ended worker (run mode 4, stop) may be started again.
    if (runtime_StartThread(kThreadName, 0, [] {
            Device_TimingCheckIsOnlineThread();
            sStarted = false;
        }))
        return true;
    sStarted = false;
    return false;
}
