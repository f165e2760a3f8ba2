/*
 * Turns received frames and detected silence into endpoint states and reports the changes.
 * Device_UpdateDeviceOnlineStatus writes the states under the exclusive list guard and merely
 * collects what to report; after the release each collected change goes through
 * Device_OnlineStatusChangeRespon, which builds the 901 text, sends it to the master if flagged
 * and announces the event. A 901 message from a slave enters through
 * Device_GetDeviceOnlineInfoHandle, which stores the state without reporting it again. The
 * read-back for scene and logic tasks is separate, but likewise copies under the guard and sends
 * outside it.
 */
#include "devices/online_state.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/device_events.h"
#include "devices/devices_ports.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "zcl/zcl_foundation.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr int kOnlineDataId = 901;

std::atomic<online_ChangeObserver> sObserver{nullptr};

// The node reference keeps the endpoint alive between the walk and its report, even if it is
// removed from the list in between.
struct Change {
    ZigbeeNode node;
    bool toMaster;
};

void LogChange(int isOnline, const uint8_t nwk[2]) {
    char line[120];
    std::snprintf(line, sizeof line, "[(ZDevice_Mgr)Device_UpdateDeviceOnlineStatus]IsOnline==%d;NwkAddr=0x%02x%02x",
                  isOnline, nwk[1], nwk[0]);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
}

// One read of the cluster's attributes with frame id 0 and no answer asked, then the mandated 40 ms.
void ReadBack(const epInfo_t &rec, uint16_t cluster, std::initializer_list<uint16_t> attrs) {
    unsigned char clusterBytes[2] = {static_cast<unsigned char>(cluster & 0xFF),
                                     static_cast<unsigned char>(cluster >> 8)};
    // Room for four attribute ids of two bytes; the longest list passed in here has three. A
    // longer list needs a larger array.
    unsigned char ids[8];
    unsigned char n = 0;
    for (uint16_t a : attrs) {
        ids[n * 2] = a & 0xFF;
        ids[n * 2 + 1] = a >> 8;
        ++n;
    }
    unsigned char nwk[2] = {rec.nwkAddr[0], rec.nwkAddr[1]};
    // The send gets its own copy, so nothing it might write reaches the caller's record.
    epInfo_t copy = rec;
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, nwk, rec.endpoint, 2, clusterBytes, ids, n, &copy);
    runtime_Pause(std::chrono::milliseconds(40));
}
}  // namespace

// The node must have a record, and the caller must keep it from changing during the call. The
// device id is stored low byte first: bytes 02 01 print as 258.
void online_OnlineText(const Zigbee_InfoList *node, int isOnline, char *out, int outLen) {
    char mac[17];
    devList_MacText(node->ZigbeeDev->MacAddr, mac);
    std::snprintf(out, static_cast<size_t>(outLen),
                  "{\"Device_ID\":%d,\"DeviceAddr\":\"%s\",\"Epoint\":%d,\"Data_ID\":%d,\"Data\":{\"IsOnline\":%d}}",
                  node->ZigbeeDev->deviceID[0] | node->ZigbeeDev->deviceID[1] << 8, mac, node->ZigbeeDev->endpoint,
                  kOnlineDataId, isOnline);
}

void online_SetChangeObserverForTest(online_ChangeObserver observer) { sObserver.store(observer); }

// The node pointer is passed on after the guard is released, so the caller must hold a reference
// to the node for the whole call.
void Device_OnlineStatusChangeRespon(Zigbee_InfoList *p_Device, unsigned char IsOnline, unsigned char IsToDomainGw) {
    if (p_Device == nullptr || !p_Device->ZigbeeDev) return;
    char text[200];
    char mac[17];
    uint8_t macBytes[8];
    {
        ZigbeeListWalk walk;
        online_OnlineText(p_Device, IsOnline, text, sizeof text);
        devList_MacText(p_Device->ZigbeeDev->MacAddr, mac);
        std::memcpy(macBytes, p_Device->ZigbeeDev->MacAddr, 8);
    }
    MYPRINTF("%s\n", text);
    if (online_ChangeObserver o = sObserver.load()) o(text, IsToDomainGw);
    if (IsToDomainGw) DEVICES_UP(MultipleGWTCPClient_SendJsonData, text, static_cast<int>(std::strlen(text)));
    devices_Event e{devices_Event::Kind::OnlineChanged, p_Device, {}, mac, IsOnline};
    std::memcpy(e.mac, macBytes, 8);
    devices_Events().announce(e);
}

// An IsOnline value other than 1 counts as offline.
void Device_UpdateDeviceOnlineStatus(unsigned char *NwkAddr, unsigned char IsOnline) {
    if (NwkAddr == nullptr) return;
    const int32_t now = static_cast<int32_t>(platform_Time());
    std::vector<Change> changes;
    {
        // The address's endpoints come from the list's index, in list order: no walk per received frame.
        ZigbeeListEdit edit;
        bool first = true;
        devList_EachOfNwk(NwkAddr, [&](const ZigbeeNode &n) {
            if (std::memcmp(n->ZigbeeDev->nwkAddr, NwkAddr, 2) != 0) return;
            if (IsOnline == 1) {
                // Coming online is reported only on a change, since this runs for received frames.
                // The offline worker's mark 2 also differs from 1, so an answered probe is
                // reported as online.
                if (n->Isonline != 1) changes.push_back({n, first});
                n->Isonline = 1;
                n->OnlineTime = now;
            } else {
                // Offline is reported whatever the state was before. OnlineTime stays as it is, so
                // silence is still measured from the last frame.
                changes.push_back({n, first});
                n->Isonline = 0;
            }
            // The master flag belongs to the first matching endpoint in list order, whether or not
            // that one changed.
            first = false;
        });
    }
    // Reported outside the guard: the master link and the thing-model bridge take locks of their own.
    for (const Change &c : changes) {
        LogChange(IsOnline == 1 ? 1 : 0, NwkAddr);
        Device_OnlineStatusChangeRespon(c.node.get(), IsOnline == 1 ? 1 : 0, c.toMaster ? 1 : 0);
    }
}

void Device_GetDeviceOnlineInfoHandle(char *MacAddr, cJSON *Data) {
    if (MacAddr == nullptr || Data == nullptr) return;
    const cJSON *value = cJSON_GetObjectItemCaseSensitive(Data, "IsOnline");
    if (!cJSON_IsNumber(value)) return;
    // The number is cut to 8 bits, so 257 is stored as 1.
    const auto state = static_cast<uint8_t>(value->valueint);
    uint8_t mac[8];
    if (!devList_ParseMacText(MacAddr, mac)) return;  // no endpoint's text equals it
    // A master looks the device up in its other-gateway table, any other gateway in its own list.
    // OnlineTime is left alone in both.
    if (g_IfMasterGw == 1) {
        ElseDevListEdit edit;
        if (const DeviceIndex::Bucket *b = ElseDevList_MacBucket(mac))
            for (const DeviceIndex::Slot &s : *b) s.node->Isonline = state;
        return;
    }
    ZigbeeListEdit edit;
    devList_EachOfMac(mac, [state](const ZigbeeNode &n) { n->Isonline = state; });
}

void Device_LogicActionOrSceneActionGetDevcieStatus(unsigned char TaskType, Zigbee_InfoList *ZbDev) {
    if (ZbDev == nullptr || !ZbDev->ZigbeeDev) return;
    auto rec = std::make_unique<epInfo_t>();
    {
        // The record is copied under the guard so that the sends and their 40 ms pauses do not
        // hold up other users of the list.
        ZigbeeListWalk walk;
        *rec = *ZbDev->ZigbeeDev;
    }
    switch (TaskType) {
    case 1: ReadBack(*rec, 0x0006, {0x0000}); break;
    case 3: ReadBack(*rec, 0x0008, {0x0000}); break;
    case 4: ReadBack(*rec, 0x0300, {0x0000, 0x0001, 0x0007}); break;
    case 5:
        // The thermostat task spans two clusters and a read covers one, so it takes two sends and
        // at least 80 ms of pauses.
        ReadBack(*rec, 0x0201, {0x001C, 0x0012, 0x0011});
        ReadBack(*rec, 0x0202, {0x0000});
        break;
    case 6: ReadBack(*rec, 0x0102, {0x0004, 0x0008}); break;
    default: break;
    }
}
