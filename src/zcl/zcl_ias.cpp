/*
 * Builds the outgoing warning, squawk and enrolment frames, which all leave through Send, and
 * works through incoming zone status changes. A local notification goes through fixed steps:
 * parse, copy the device fields, report, cache, rules, alarm engine, delay table, state event.
 * List guards are held just for short copies and edits, so the listeners and the alarm engine run
 * without one. Because the device can be removed between those steps, the local path checks its
 * node again before going on. The path for another gateway's devices works on the other list and
 * ends after the alarm engine.
 */
#include "zcl/zcl_ias.h"

#include <cstring>
#include <mutex>
#include <string>

#include "bus/envelope.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "zcl/attr_cache.h"
#include "zcl/security_ports.h"
#include "zcl/sensor_delay_report.h"
#include "zcl/zcl_control_queue.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_sender.h"

namespace {
constexpr char kLogTag[] = "Device_IAS";
constexpr uint16_t kClusterIasZone = 0x0500;
constexpr uint16_t kClusterIasWd = 0x0502;
constexpr uint16_t kAttrZoneStatus = 0x0501;  // the pseudo attribute the status is cached as
constexpr uint16_t kAttrCieAddress = 0x0010;
constexpr uint8_t kTypeEui64 = 0xF0;
constexpr uint8_t kCmdWriteAttributes = 0x02;
constexpr uint8_t kCmdStartWarning = 0x00;
constexpr uint8_t kCmdSquawk = 0x01;
constexpr uint8_t kCmdEnrollResponse = 0x00;
constexpr int kStatusDataLen = 6;        // zone status (2), extended status, zone id, delay (2)
// Sensors of this type bypass the delay table, so a full table can't hold back their State event.
constexpr int32_t kDeviceTypeNoDelayReport = 22;

// A notification's fields, read within the data the frame says it carries.
struct ZoneStatusChange {
    uint8_t nwk[2];
    uint8_t endpoint;
    uint16_t status;
    uint8_t extended;
    uint8_t zoneId;
    uint16_t delay;
};
// Returns false and leaves *out untouched when the data is short; surplus bytes are ignored. Both
// 16-bit fields come low byte first, so data starting 21 00 gives status 0x0021.
bool ReadNotification(const coord_RxFrame &rx, ZoneStatusChange *out) {
    if (rx.dataLen < kStatusDataLen) return false;
    const unsigned char *d = rx.data;
    *out = {{rx.nwk[0], rx.nwk[1]}, rx.endpoint, static_cast<uint16_t>(d[0] | d[1] << 8), d[2], d[3],
            static_cast<uint16_t>(d[4] | d[5] << 8)};
    return true;
}

// Fills out in the order of keys, so out needs room for as many ints as there are keys. The first
// key that fails stops the reading and leaves the remaining ints unset, which is why callers must
// return on false.
bool Members(cJSON *Data, std::initializer_list<const char *> keys, int *out) {
    for (const char *k : keys)
        if (!bus_GetNumber(Data, k, out++)) return false;
    return true;
}

// specific is 1 for a command of the cluster itself and 0 for a general one such as Write
// Attributes. The Serial callers have no device record and pass a null ZbInfo.
void Send(uint8_t frameId, uint8_t enRsp, const uint8_t *nwk, uint8_t endpoint, uint8_t addrMode, uint8_t specific,
          uint16_t cluster, uint8_t command, const uint8_t *data, size_t n, epInfo_t *ZbInfo, zcl_Via via) {
    coord_SentFrameFields f = zcl_ClusterFields(frameId, enRsp, nwk, endpoint, addrMode, cluster, command);
    f.specific = specific;
    zcl_SendFrame(f, data, n, ZbInfo, via);
}

// Keeps the sensor's entry of the delay table current; false when the table is full and the sensor has none.
bool NoteDelayReport(const std::string &macText, uint8_t endpoint, uint16_t status) {
    // Held over search, claim and fill together, so two notifications of one sensor can't each
    // claim an entry.
    std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
    SensorDelayReportSt *entry = nullptr;
    for (SensorDelayReportSt &e : g_SensorDelayReportStVar) {
        if (e.IsUsed && e.Ep == endpoint && e.ClusterId == kClusterIasZone && e.AttrId == kAttrZoneStatus &&
            std::strncmp(e.MacStr, macText.c_str(), 16) == 0) {
            entry = &e;
            break;
        }
    }
    // A free entry is looked for only after the whole table was searched. Taking the first free
    // one during the search would duplicate a sensor: with entry 0 free and the sensor in entry 3,
    // it would end up in both.
    if (entry == nullptr) {
        for (SensorDelayReportSt &e : g_SensorDelayReportStVar) {
            if (e.IsUsed) continue;
            // Clears what an earlier user left in the entry. The copy below writes at most 16
            // characters and no terminator, which matches the 16-character limit of the comparison
            // above.
            e = SensorDelayReportSt{};
            e.IsUsed = 1;
            std::memcpy(e.MacStr, macText.c_str(), std::min<size_t>(macText.size(), 16));
            e.Ep = endpoint;
            e.ClusterId = kClusterIasZone;
            e.AttrId = kAttrZoneStatus;
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) return false;
    entry->AttrValue = status;
    // Bit 0 of the status alone: 0x0021 gives 1, 0x0020 gives 0.
    entry->Alarm1Value = status & 0x01;
    entry->TimeCheck = 0;
    return true;
}

// The alarm engine's verdict on the status; a node whose zone no longer holds it forgets that zone (unless a
// request gave it another zone meanwhile).
void FeedAlarmEngine(const ZigbeeNode &node, uint8_t mac[8], uint8_t endpoint, uint16_t zoneId, uint16_t status,
                     bool otherGateway) {
    const auto verdict = zcl_SecurityPorts().zoneStatus;
    // Without a registered port the zone stays as it is, and so it does for any result but 0. The
    // call comes before either guard below is taken.
    if (verdict == nullptr || verdict(mac, endpoint, zoneId, status) != 0) return;
    if (otherGateway) {
        ElseDevListEdit edit;
        if (node->SecurityZoneId == zoneId) node->SecurityZoneId = 0;
        return;
    }
    ZigbeeListEdit edit;
    // The comparison and the clearing share one guard. If zone 5 was judged and the node has been
    // given zone 7 since, 7 stays.
    if (node->SecurityZoneId == zoneId) node->SecurityZoneId = 0;
}

// The braces fill the event by position, so they must follow the member order of
// zcl_AttributeEvent. The MAC is copied afterwards because an array member can't be initialised
// from a pointer.
zcl_AttributeEvent StatusEvent(zcl_Step step, const ZigbeeNode &node, bool otherGateway, const uint8_t mac[8],
                               uint8_t endpoint, uint16_t status, bool changed) {
    zcl_AttributeEvent e{step, zcl_Source::ZoneStatus, node, otherGateway, {}, endpoint, kClusterIasZone,
                         kAttrZoneStatus, status, nullptr, 0, changed};
    std::memcpy(e.mac, mac, 8);
    return e;
}
}  // namespace

// Mode 1, strobe 1, level 2 gives 16 | 4 | 2 = 0x16. The parts are not masked one by one: strobe
// and level must be 0 to 3 and mode 0 to 15 to stay within their own bits.
uint8_t zcl_IasWarningByte(unsigned mode, unsigned strobe, unsigned level) {
    return static_cast<uint8_t>((mode * 16 | strobe * 4 | level) & 0xFF);
}

void Device_ZCLR7XIASWDClientCommandsSend_StartWarning(int Client, char *Macaddr, unsigned char Endpoint,
                                                       cJSON *Data) {
    auto target = zcl_FindTarget(Macaddr, Endpoint, true);
    if (!target) {
        SendErrorResult(Client, kErrorUnknownDevice);
        return;
    }
    int v[6];
    // The order of the keys fixes the meaning of v[0] to v[5] in the builder call below.
    if (!Members(Data, {"WarningMode", "Strobe", "SirenLevel", "WarningDuration", "StrobeDutyCycle", "StrobeLevel"}, v))
        return;
    const uint8_t frameId = coord_TakeFrameId();
    {
        // The queue entry is claimed before the frame leaves, so it is already there when an
        // answer with this frame id arrives. The block ends the lock before sending.
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        ZCLControl_ClaimUnownedLocked(frameId, 100);  // among the first 100 entries
    }
    Device_ZCLR7XIASWDClientCommands_StartWarning_SPSend(
        frameId, 1, target->record.nwkAddr, Endpoint, 2, zcl_IasWarningByte(v[0], v[1], v[2]),
        static_cast<uint16_t>(v[3]), static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5]), &target->record);
}

void Device_ZCLR7XIASWDClientCommandsSend_Squawk(int Client, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    auto target = zcl_FindTarget(Macaddr, Endpoint, true);
    if (!target) {
        SendErrorResult(Client, kErrorUnknownDevice);
        return;
    }
    int v[3];
    if (!Members(Data, {"WarningMode", "Strobe", "SirenLevel"}, v)) return;
    // Unlike Start Warning, this takes no frame id and claims no queue entry: both the id and the
    // response flag are 0.
    Device_ZCLR7XIASWDClientCommands_Squawk_SPSend(0, 0, target->record.nwkAddr, Endpoint, 2,
                                                   zcl_IasWarningByte(v[0], v[1], v[2]), &target->record);
}

void Device_ZCLR7XIASWDClientCommands_StartWarning_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                          unsigned char *nwkaddr, unsigned char endpoint,
                                                          unsigned char addrmode, unsigned char WSS,
                                                          uint16_t WarnDura, unsigned char StrobeDuty,
                                                          unsigned char StrobeLevel, epInfo_t *ZbInfo) {
    // The duration goes low byte first: 300 seconds is 0x012C and is sent as 2C 01.
    const uint8_t d[5] = {WSS, static_cast<uint8_t>(WarnDura & 0xFF), static_cast<uint8_t>(WarnDura >> 8), StrobeDuty,
                          StrobeLevel};
    Send(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 1, kClusterIasWd, kCmdStartWarning, d, sizeof d, ZbInfo,
         zcl_Via::Routed);
}

void Device_ZCLR7XIASWDClientCommands_Squawk_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                    unsigned char *nwkaddr, unsigned char endpoint,
                                                    unsigned char addrmode, unsigned char WSS, epInfo_t *ZbInfo) {
    Send(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 1, kClusterIasWd, kCmdSquawk, &WSS, 1, ZbInfo,
         zcl_Via::Routed);
}

// Writes one attribute record of 11 bytes: id (10 00), type, then the 8 address bytes. ZbMac must
// point to 8 bytes already in the order the frame needs, since they are copied unreversed. A null
// address or MAC sends nothing.
void Device_MsBindIASToZbGw_SPSend(unsigned char FrameId, unsigned char EnRspon, unsigned char *NwkAddr,
                                   unsigned char Epoint, unsigned char *ZbMac) {
    if (NwkAddr == nullptr || ZbMac == nullptr) return;
    uint8_t d[11] = {static_cast<uint8_t>(kAttrCieAddress & 0xFF), static_cast<uint8_t>(kAttrCieAddress >> 8),
                     kTypeEui64};
    std::memcpy(d + 3, ZbMac, 8);
    Send(FrameId, EnRspon, NwkAddr, Epoint, 2, 0, kClusterIasZone, kCmdWriteAttributes, d, sizeof d, nullptr,
         zcl_Via::Serial);
}

// The response code and zone id are sent as given, so the caller decides both. A null network
// address sends nothing.
void Device_MsSendEnrollIAS_SPSend(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                   unsigned char Epoint, unsigned char AddrMode, unsigned char ResponCode,
                                   unsigned char ZoneId) {
    if (NwkAddr == nullptr) return;
    const uint8_t d[2] = {ResponCode, ZoneId};
    Send(FrameId, EnRsp, NwkAddr, Epoint, AddrMode, 1, kClusterIasZone, kCmdEnrollResponse, d, sizeof d, nullptr,
         zcl_Via::Serial);
}

void Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(const coord_RxFrame &rx,
                                                                                         ZigbeeNode node) {
    ZoneStatusChange z;
    if (!ReadNotification(rx, &z)) {
        MYPRINTF("zone status change shorter than its fields, dropped\n");
        return;
    }
    // The baseline for the removal check below. It is never renewed, so after one removal each
    // later check looks the endpoint up again while the count stays lower.
    const int count = g_ZigbeeNum.load();
    if (!node) return;
    // A device removed meanwhile is looked up again, before every step and every listener, so a deleted endpoint
    // is not fed on.
    auto refresh = [&](ZigbeeNode &n) {
        if (g_ZigbeeNum.load() < count) n = GetZigbeeDevByNwkaddrEpoint(z.nwk, z.endpoint);
        return n != nullptr;
    };
    auto fresh = [&] { return refresh(node); };
    uint8_t mac[8];
    uint16_t deviceId;
    int32_t deviceType;
    {
        // Copies everything the later steps need from the device under one guard, so they don't
        // have to reach through node->ZigbeeDev again. An endpoint without a device is dropped.
        ZigbeeListWalk walk;
        if (!node->ZigbeeDev) return;
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
        deviceId = static_cast<uint16_t>(node->ZigbeeDev->deviceID[0] | node->ZigbeeDev->deviceID[1] << 8);
        deviceType = node->ZigbeeDev->DeviceType;
    }
    unsigned char bits[10];
    // One flag per status bit, lowest first: 0x0021 sets bits[0] and bits[5]. Bits 10 to 15 travel
    // only in z.status.
    for (int i = 0; i < 10; ++i) bits[i] = (z.status >> i) & 1;
    SendIASStatus(deviceId, mac, z.endpoint, z.status, z.extended, z.zoneId, z.delay, bits);
    if (!fresh()) return;
    auto slot =
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), kClusterIasZone, kAttrZoneStatus, z.status, nullptr);
    // No cache slot counts as unchanged.
    const bool changed = slot && slot->IsChange;
    if (!fresh()) return;
    zcl_AttributeEvent rules = StatusEvent(zcl_Step::Rules, node, false, mac, z.endpoint, z.status, changed);
    const bool kept =
        zcl_AttributeEvents().announceWhile(rules, [&](zcl_AttributeEvent &e) { return refresh(e.node); });
    // The refresh between listeners may have replaced the node inside the event, so it is taken
    // back before further use.
    node = rules.node;
    if (!kept || !fresh()) return;
    uint16_t zoneId;
    {
        // The zone id is read after the rules have run, so a zone they assigned is the one judged.
        // The guard ends with this block, before the alarm engine is called.
        ZigbeeListEdit edit;
        node->IASStatus = z.status;
        zoneId = node->SecurityZoneId;
    }
    FeedAlarmEngine(node, mac, z.endpoint, zoneId, z.status, false);
    const std::string macText = bus_MacText(mac);
    // The type is tested first, so type 22 makes no table entry. For other types a full table ends
    // the handling here, without the State event.
    if (deviceType != kDeviceTypeNoDelayReport && !NoteDelayReport(macText, z.endpoint, z.status)) return;
    zcl_AttributeEvents().announce(StatusEvent(zcl_Step::State, node, false, mac, z.endpoint, z.status, changed));
}

void Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(unsigned char *rpcBuff) {
    auto f = zcl_RawFrameOf(rpcBuff);
    if (!f) {
        MYPRINTF("zone status change shorter than its fields, dropped\n");
        return;
    }
    // f lives until the call returns, which keeps rx valid as a reference.
    Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(f->rx, std::move(f->node));
}

void Device_ZCLR7XIASZoneServerCommandsReceiveElseGW_ZoneStatusChangeNotificationHandle(unsigned char *rpcBuff) {
    ZoneStatusChange z;
    if (rpcBuff == nullptr || !ReadNotification(coord_RxHeaderOf(rpcBuff), &z)) return;
    ZigbeeNode node = ElseGetZigbeeDevByNwkaddrEpoint(z.nwk, z.endpoint);
    if (!node) return;
    uint8_t mac[8];
    uint16_t zoneId;
    {
        ElseDevListWalk walk;
        if (!node->ZigbeeDev) return;
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
        // Read before the rules run; should a listener change the zone, the comparison in
        // FeedAlarmEngine leaves the new one in place.
        zoneId = node->SecurityZoneId;
    }
    auto slot =
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), kClusterIasZone, kAttrZoneStatus, z.status, nullptr);
    // Announced without a removal check between listeners, unlike the local path.
    zcl_AttributeEvents().announce(
        StatusEvent(zcl_Step::Rules, node, true, mac, z.endpoint, z.status, slot && slot->IsChange));
    FeedAlarmEngine(node, mac, z.endpoint, zoneId, z.status, true);
}
