/*
 * Turns attribute reports and read responses into cached values, events for the floors above and
 * JSON on the bus. The raw entry points parse the header and look up the sender; the typed
 * handlers decode the whole frame, then take each record through value conversion, the cache, the
 * Rules step and the State step. After the last record one JSON event is published, followed by
 * the Published step. Frames from other gateways' devices go through ElseFrame instead, which
 * updates the cache, the bound switches and the rules but publishes nothing. List guards cover
 * short copies and edits, and are released before files are written or events announced.
 */
#include "zcl/zcl_report.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"
#include "zcl/attr_cache.h"
#include "zcl/device_facts.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_ports.h"
#include "zcl/zcl_reboot_reads.h"
#include "zcl/ota.h"
#include "zcl/zcl_time.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr int kIdentityMax = 63;

// What the handlers need of the sender, copied under the list guard once.
struct Sender {
    ZigbeeNode node;
    uint8_t mac[8];
    char macText[17];
    uint8_t endpoint;
    uint16_t deviceId;
    char name[64];
    uint8_t oldEq;
    uint16_t cluster;
};

// Takes one consistent snapshot, so the rest of the frame's handling needs the guard only for
// fields not copied here. Endpoint and cluster come from the frame, the other values from the
// stored record.
Sender SenderOf(ZigbeeNode node, const coord_RxFrame &rx) {
    Sender s{};
    ZigbeeListWalk walk;
    const epInfo_t &e = *node->ZigbeeDev;
    std::memcpy(s.mac, e.MacAddr, 8);
    devList_MacText(e.MacAddr, s.macText);
    s.endpoint = rx.endpoint;
    s.deviceId = bytes_Le16(e.deviceID);
    std::memcpy(s.name, e.deviceName, sizeof s.name);
    s.name[sizeof s.name - 1] = '\0';
    s.oldEq = node->OldEq;
    s.cluster = rx.cluster;
    // Moved last, because the lines above still read through node.
    s.node = std::move(node);
    return s;
}

std::optional<zcl_AttrFrame> Decode(const coord_RxFrame &rx, bool readResponse) {
    return zcl_DecodeAttributeRecords(rx.data, rx.dataLen, readResponse);
}

void MarkOnline(const ZigbeeNode &node) {
    ZigbeeListEdit edit;
    node->Isonline = 1;
    ++node->Time;  // 8 bits: 255 wraps to 0
}

// Stores the endpoint's line again from the node (and the other-gateway copy on the master).
void SaveRecord(const ZigbeeNode &node) {
    // The copy lets the guard go before the record is written out.
    epInfo_t copy;
    {
        ZigbeeListWalk walk;
        copy = *node->ZigbeeDev;
    }
    dbdevice_DBZBDeviceListRewrite(&copy);
    if (g_IfMasterGw == 1) {
        ElsedevListRewriteDevice(&copy);
    }
}

// One step of a local endpoint's attribute, announced to the floors above.
void Announce(const Sender &s, zcl_Step step, zcl_Source source, uint16_t attr, int32_t value, const char *hex,
              uint8_t status, bool changed) {
    // The false marks a local endpoint; ElseFrame builds its events with true there.
    zcl_AttributeEvent e{step, source, s.node, false, {}, s.endpoint, s.cluster, attr, value, hex, status, changed};
    std::memcpy(e.mac, s.mac, 8);
    zcl_AttributeEvents().announce(e);
}

bool LoggedCluster(uint16_t c) {
    return c == 0x0006 || c == 0x0008 || c == 0x0102 || c == 0x0300 || c == 0x0201 || c == 0x0202;
}

cJSON *AttrObject(const zcl_AttrRecord &r) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "AttriButeDataType", r.dataType);
    cJSON_AddNumberToObject(o, "AttriButeDataLength", r.length);
    cJSON_AddNumberToObject(o, "AttriButeId", r.attrId);
    cJSON_AddNumberToObject(o, "AttriButeData", r.value);
    cJSON_AddStringToObject(o, "AttriButeDataHex", r.hex.c_str());
    return o;
}

// The event head; the caller fills "AttriBute".
JsonPtr EventHead(const Sender &s, uint8_t numAttr, bool withName, cJSON **array) {
    JsonPtr ev(cJSON_CreateObject());
    cJSON_AddNumberToObject(ev.get(), "Device_ID", s.deviceId);
    cJSON_AddStringToObject(ev.get(), "DeviceAddr", s.macText);
    cJSON_AddNumberToObject(ev.get(), "Epoint", s.endpoint);
    if (withName) cJSON_AddStringToObject(ev.get(), "EpointName", s.name);
    cJSON_AddNumberToObject(ev.get(), "Data_ID", 108);
    cJSON *data = cJSON_AddObjectToObject(ev.get(), "Data");
    cJSON_AddNumberToObject(data, "CluterID", s.cluster);
    // This is the count byte of the frame, not the length of the array. A read response with three
    // records, one of them failed, gives NumAttr 3 and two entries in AttriBute.
    cJSON_AddNumberToObject(data, "NumAttr", numAttr);
    *array = cJSON_AddArrayToObject(data, "AttriBute");
    // The array handed back belongs to the event, so the caller must keep the event alive while
    // filling it and must not free the array itself.
    return ev;
}

// The topic holds decimal numbers and names only the last attribute, however many the event
// carries: endpoint 1, cluster 0x0300 and last attribute 0x0007 end it with /1/768/7.
void PublishEvent(const Sender &s, const JsonPtr &ev, uint16_t lastAttr) {
    std::string text = bus_PrintJson(ev.get(), false);
    if (text.empty()) return;
    char topic[96];
    std::snprintf(topic, sizeof topic, "%s/%s/%d/%d/%d", "DeviceStatusReport", s.macText, s.endpoint, s.cluster,
                  lastAttr);
    MYPRINTF("%s %s\n", topic, text.c_str());
    bus_PublishText(0, text, topic, 1);
    if (LoggedCluster(s.cluster)) debuglog_TmpZbGwDebugZbGwDebugLog(text.c_str(), nullptr, 0);
}

// Steps every attribute of a local frame runs: cache, the rules' step, state hook, IAS type.
// Returns true when the record must be saved.
bool LocalAttribute(const Sender &s, const zcl_AttrRecord &r, zcl_Source source, bool *changed) {
    Zigbee_InfoList *n = s.node.get();
    auto slot = Device_EPDeviceCIdAttriIdValueIsChangeUpdate(n, s.cluster, r.attrId, r.value, r.hex.c_str());
    *changed = slot && slot->IsChange;
    // Only values of at most four bytes go to the rules, because longer ones are not decoded into
    // r.value. The step comes after the cache update, so changed is already known, and before the
    // caller's State step.
    if (r.length <= 4) Announce(s, zcl_Step::Rules, source, r.attrId, r.value, r.hex.c_str(), 0, *changed);
    bool save = false;
    {
        ZigbeeListEdit edit;
        Device_CollectDevStateNeed(n, s.cluster, r.attrId, r.value);
        // The type a sensor reports for itself replaces the stored one. Comparing first keeps a
        // repeated report from causing another rewrite of the record, and the save is asked for
        // only when OldEq was 1 at the start of the frame.
        if (s.deviceId == 0x0402 && s.cluster == 0x0500 && r.attrId == 0x0001 && n->ZigbeeDev->DeviceType != r.value) {
            n->ZigbeeDev->DeviceType = r.value;
            save = s.oldEq == 1;
        }
    }
    return save;
}

void IdentityString(const Sender &s, const zcl_AttrRecord &r) {
    if (r.length < 1 || r.bytes == nullptr) return;
    // The first byte is the string's own length. It is capped by the bytes that follow it and then
    // by 63 characters, so a record of 5 bytes yields at most 4 characters whatever its first byte
    // says.
    int n = std::min<int>(r.bytes[0], r.length - 1);
    n = std::min(n, kIdentityMax);
    std::string text(reinterpret_cast<const char *>(r.bytes + 1), static_cast<size_t>(n));
    text = text.c_str();  // stops at a NUL inside
    std::string stored;
    {
        ZigbeeListWalk walk;
        const epInfo_t &e = *s.node->ZigbeeDev;
        stored = r.attrId == 0x0004 ? e.ManufacturerName : r.attrId == 0x0005 ? e.ModelIdentifier : e.ProductCode;
    }
    if (text != stored) {
        // Only the string this record carries is passed; the other two arguments are null.
        Device_ModifyManuNameModeIdProdCode(s.mac, r.attrId == 0x0004 ? text.c_str() : nullptr,
                                            r.attrId == 0x0005 ? text.c_str() : nullptr,
                                            r.attrId == 0x000A ? text.c_str() : nullptr);
    }
    // Outside the comparison above, so this model gets the time on each such answer, not just when
    // its name changes.
    if (r.attrId == 0x0005 && text == "KWRD6P/E-QX.31" && s.endpoint == 1) Device_SyncUTCTimeToEPDevice(s.mac, 1);
}

// Maps the attribute to the kind number the update call takes: 0x0002 is 0 (image version), 0x0008
// is 1 (image type) and the remaining 0xFE00 is 2 (hardware version). The caller lets only these
// three through.
void OtaVersion(const Sender &s, const zcl_AttrRecord &r) {
    int kind = r.attrId == 0x0002 ? 0 : r.attrId == 0x0008 ? 1 : 2;
    int32_t stored;
    {
        ZigbeeListWalk walk;
        const epInfo_t &e = *s.node->ZigbeeDev;
        stored = kind == 0 ? e.ImgVersion : kind == 1 ? e.ImgTypeId : e.HwVersion;
    }
    // 0xFFFF is not stored as an image type. The device is sent an image notify instead, with the
    // address copied out first so that the guard is not held during the send.
    if (kind == 1 && r.value == 0xFFFF) {
        uint8_t nwk[2];
        {
            ZigbeeListWalk walk;
            std::memcpy(nwk, s.node->ZigbeeDev->nwkAddr, 2);
        }
        Ota_ImageNotifySPsendReadImageId(0, 0, nwk, s.endpoint, 2);
        return;
    }
    if (r.value != stored) {
        Device_RenewalDeviceVersionInfo(s.mac, kind, r.value);
        if (kind == 1) Device_WriteImageType(r.value);
    }
}

// Both sides are compared as 16 bits, the width of the stored field, and the record is updated
// only on a difference.
void ColourCaps(const Sender &s, const zcl_AttrRecord &r) {
    uint16_t stored;
    {
        ZigbeeListWalk walk;
        stored = s.node->ZigbeeDev->ColorCapabilites;
    }
    if (static_cast<uint16_t>(r.value) != stored)
        Device_UpgradeDeviceInfoColorCapabilites(s.mac, static_cast<uint16_t>(r.value));
}

// Reached when no endpoint matched the sender. Only an answer from NWK 0x0000 on the Basic cluster
// counts, and only its first record is looked at, which must be attribute 0x0001 with a success
// status.
void CoordinatorVersion(const coord_RxFrame &rx) {
    if (rx.nwk[0] != 0 || rx.nwk[1] != 0 || rx.cluster != 0x0000) return;
    auto f = Decode(rx, true);
    if (!f || f->records.empty()) return;
    const zcl_AttrRecord &r = f->records.front();
    if (r.attrId == 0x0001 && r.status == 0 && r.length >= 1) g_ZigbeeAppVersion = r.bytes[0];
}

// Devices of other gateways: cache and rule hooks only.
void ElseFrame(const unsigned char *rpcBuff, bool readResponse) {
    if (rpcBuff == nullptr) return;
    const coord_RxFrame rx = coord_RxHeaderOf(rpcBuff);
    const std::optional<EndpointCopy> sender = devList_FindEndpointByNwk(rx.nwk, rx.endpoint, devList_Scope::Other);
    if (!sender) return;
    const ZigbeeNode &node = sender->node;
    auto f = Decode(rx, readResponse);
    if (!f) {
        MYPRINTF("malformed attribute frame dropped\n");
        return;
    }
    const uint16_t cluster = rx.cluster;
    uint8_t mac[8];
    std::memcpy(mac, sender->record.MacAddr, 8);
    // Only a read answer marks the device online here; a report leaves the flag as it was.
    if (readResponse) {
        ElseDevListEdit edit;
        node->Isonline = 1;
    }
    const std::string macText = bus_MacText(mac);
    const zcl_Source source = readResponse ? zcl_Source::ReadAnswer : zcl_Source::Report;
    bool versionChanged = false;
    for (const zcl_AttrRecord &r : f->records) {
        if (r.status != 0) continue;
        if (r.length <= 4)  // the switches get the value as the device sent it
            ZCL_UP(Bind_ReportAttributeToBoundSwitches, macText.c_str(), rx.endpoint, cluster, r.attrId, r.dataType,
                   r.value, static_cast<uint16_t>(r.length));
        // Converted after the switches were served; the cache, the event and the version fields
        // below use v, not r.value.
        const int32_t v = zcl_ConvertAttributeValue(cluster, r.attrId, r.dataType, r.value);
        if (r.length <= 4) {
            auto slot = Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), cluster, r.attrId, v, nullptr);
            zcl_AttributeEvent e{zcl_Step::Rules, source, node, true, {}, rx.endpoint, cluster, r.attrId, v, nullptr,
                                 0, slot && slot->IsChange};
            std::memcpy(e.mac, mac, 8);
            zcl_AttributeEvents().announce(e);
        }
        if (readResponse && cluster == 0x0019 && (r.attrId == 0x0002 || r.attrId == 0x0008 || r.attrId == 0xFE00)) {
            ElseDevListEdit edit;
            epInfo_t &e = *node->ZigbeeDev;
            int32_t before = r.attrId == 0x0002 ? e.ImgVersion : r.attrId == 0x0008 ? e.ImgTypeId : e.HwVersion;
            if (r.attrId == 0x0002) e.ImgVersion = v;
            else if (r.attrId == 0x0008) e.ImgTypeId = static_cast<uint16_t>(v);
            else e.HwVersion = static_cast<uint16_t>(v);
            // Compares what the field held before with what it holds now, after any narrowing to
            // 16 bits. The results are gathered over all records, so the frame causes at most one
            // rewrite.
            versionChanged |= before != (r.attrId == 0x0002 ? e.ImgVersion : r.attrId == 0x0008 ? e.ImgTypeId
                                                                                                 : e.HwVersion);
        }
    }
    if (versionChanged) {
        epInfo_t copy;
        {
            ElseDevListWalk walk;
            copy = *node->ZigbeeDev;
        }
        ElsedevListRewriteDevice(&copy);
    }
}
}  // namespace

// Layout: a count byte, then per record a 2-byte id, a status byte in read responses only, a type
// byte and the value. The report 01 00 00 21 34 12 is one record: attribute 0x0000, type 0x21,
// value 0x1234. Any record that runs past the data rejects the whole frame, so callers never act
// on half of one. A count of 0 is valid and gives no records; bytes after the last record are
// ignored.
std::optional<zcl_AttrFrame> zcl_DecodeAttributeRecords(const uint8_t *data, size_t dataLen, bool readResponse) {
    if (data == nullptr || dataLen < 1) return std::nullopt;
    zcl_AttrFrame f;
    f.numAttr = data[0];
    size_t at = 1;
    for (int i = 0; i < f.numAttr; ++i) {
        zcl_AttrRecord r;
        if (at + 2 > dataLen) return std::nullopt;
        r.attrId = bytes_Le16(data + at);
        at += 2;
        if (readResponse) {
            if (at + 1 > dataLen) return std::nullopt;
            r.status = data[at++];
            // A failed record ends after its status, with no type or value, so the next id follows
            // at once. It is kept so that the caller can announce the failure.
            if (r.status != 0) {
                f.records.push_back(std::move(r));
                continue;
            }
        }
        if (at + 1 > dataLen) return std::nullopt;
        r.dataType = data[at++];
        // The string length bytes themselves must be there before they are read.
        const int lengthBytes = (r.dataType == 0x41 || r.dataType == 0x42) ? 1
                                : (r.dataType == 0x43 || r.dataType == 0x44) ? 2 : 0;
        if (at + static_cast<size_t>(lengthBytes) > dataLen) return std::nullopt;
        r.length = zclGetAttrDataLength(r.dataType, data + at);
        // A negative length rejects the frame too: without a length the start of the next record
        // cannot be found.
        if (r.length < 0 || at + static_cast<size_t>(r.length) > dataLen) return std::nullopt;
        // Points into the caller's buffer, so the record's bytes may be used only while that
        // buffer lives. The hex text below is a copy.
        r.bytes = data + at;
        if (r.length >= 1 && r.length <= 4) {
            uint32_t v = 0;
            // Starts at the highest byte, since the value arrives low byte first: 34 12 gives
            // 0x12, then 0x1234. Nothing is sign-extended, so FF in one byte is 255, while four
            // bytes of FF become -1.
            for (int b = r.length - 1; b >= 0; --b) v = v << 8 | r.bytes[b];
            r.value = static_cast<int32_t>(v);
        }
        r.hex = bytes_Hex(r.bytes, static_cast<size_t>(r.length));
        at += static_cast<size_t>(r.length);
        f.records.push_back(std::move(r));
    }
    return f;
}

// Takes the bits of an IEEE 754 single and cuts it to a whole number: 0x420E0000 is 35.5 and gives
// 35. The sign is tested first, so negative infinity gives 65535 while positive infinity gives 0.
// The range tests must stay ahead of the cast, because converting a float that does not fit the
// integer type is undefined.
uint16_t Device_ZCLReportCmdHandleGW_PM25Handle(uint32_t floatBits) {
    if (floatBits & 0x80000000u) return 65535;
    if ((floatBits & 0x7F800000u) == 0x7F800000u) return 0;  // infinity and not-a-number
    float f;
    std::memcpy(&f, &floatBits, sizeof f);
    if (!(f >= 1.0f)) return 0;
    if (f >= 65535.0f) return 65535;
    return static_cast<uint16_t>(f);
}

// Changes only attribute 0x0000 of four measurement clusters, and only when the type matches. A
// temperature of -2.00 degrees arrives as 0xFF38, is decoded as 65336 and becomes -200 here.
int32_t zcl_ConvertAttributeValue(uint16_t cluster, uint16_t attr, uint8_t dataType, int32_t value) {
    if (attr != 0x0000) return value;
    if ((cluster == 0x0402 || cluster == 0x0405) && dataType == 0x29) return static_cast<int16_t>(value & 0xFFFF);
    if ((cluster == 0x042A || cluster == 0x040D) && dataType == 0x39)
        return Device_ZCLReportCmdHandleGW_PM25Handle(static_cast<uint32_t>(value));
    return value;
}

// A null node or a malformed frame changes nothing. After the move below node is empty, so later
// code must use s.node.
void Device_ZCLReportCmdHandleGW(const coord_RxFrame &rx, ZigbeeNode node) {
    if (!node || !node->ZigbeeDev) return;
    auto f = Decode(rx, false);
    if (!f) {
        MYPRINTF("malformed report from 0x%02x%02x ep %d dropped\n", rx.nwk[1], rx.nwk[0], rx.endpoint);
        return;
    }
    Sender s = SenderOf(std::move(node), rx);
    MarkOnline(s.node);
    cJSON *array = nullptr;
    JsonPtr ev = EventHead(s, f->numAttr, true, &array);
    bool save = false;
    int processed = 0;
    int32_t lastValue = -1;
    uint16_t lastAttr = 0;
    for (zcl_AttrRecord &r : f->records) {
        // Replaced in place, so the cache, the JSON and the events see the converted number, while
        // r.hex keeps the bytes as received.
        r.value = zcl_ConvertAttributeValue(s.cluster, r.attrId, r.dataType, r.value);
        // On a mini gateway, a report from NWK 0x0000 is the gateway's own on/off state. Values
        // other than 0 and 1 leave the night-light status as it is.
        if (GwType_MiniGW == 1 && rx.nwk[0] == 0 && rx.nwk[1] == 0 && s.cluster == 0x0006 && r.attrId == 0) {
            if (r.value == 1) MiniGwNightLightOnOffStatus = 1;
            else if (r.value == 0) MiniGwNightLightOnOffStatus = 0;
        }
        bool changed = false;
        save |= LocalAttribute(s, r, zcl_Source::Report, &changed);
        cJSON_AddItemToArray(array, AttrObject(r));
        Announce(s, zcl_Step::State, zcl_Source::Report, r.attrId, r.value, r.hex.c_str(), 0, changed);
        ++processed;
        lastValue = r.value;
        lastAttr = r.attrId;
    }
    // With OldEq other than 1 the cache and the per-attribute steps have already run; saving,
    // publishing and the Published step are left out.
    if (s.oldEq != 1) return;
    if (save) SaveRecord(s.node);
    if (processed == 0) return;
    PublishEvent(s, ev, lastAttr);
    Announce(s, zcl_Step::Published, zcl_Source::Report, lastAttr, lastValue, nullptr, 0, false);
}

void Device_ZCLReadRspCmdHandleGW(const coord_RxFrame &rx, ZigbeeNode node) {
    // Without a known sender the frame may still be the coordinator's answer about its own
    // version.
    if (!node || !node->ZigbeeDev) {
        CoordinatorVersion(rx);
        return;
    }
    Sender s = SenderOf(std::move(node), rx);
    // Done before decoding, so even a malformed or failed answer stops the start-up pass from
    // asking this cluster again.
    if (std::memcmp(gReadDeviceStatusRetrys.mac, s.mac, 8) == 0 && gReadDeviceStatusRetrys.ep == s.endpoint &&
        gReadDeviceStatusRetrys.cluster == s.cluster)
        gReadDeviceStatusRetrys.done = 1;
    auto f = Decode(rx, true);
    if (!f) {
        MYPRINTF("malformed read response from %s ep %d dropped\n", s.macText, s.endpoint);
        return;
    }
    MarkOnline(s.node);
    cJSON *array = nullptr;
    JsonPtr ev = EventHead(s, f->numAttr, false, &array);
    bool save = false;
    uint16_t lastAttr = 0;
    int32_t lastValue = -1;
    for (zcl_AttrRecord &r : f->records) {
        lastAttr = r.attrId;
        // Reset for each record, so the Published step carries -1 when the last record failed,
        // even if earlier ones succeeded.
        lastValue = -1;
        if (r.status != 0) {
            Announce(s, zcl_Step::State, zcl_Source::ReadAnswer, r.attrId, -1, "", r.status, false);
            continue;
        }
        r.value = zcl_ConvertAttributeValue(s.cluster, r.attrId, r.dataType, r.value);
        if (s.cluster == 0x0102 && r.attrId == 0x0000 && r.dataType == 0x30 &&
            (r.value == 0 || r.value == 4 || r.value == 5 || r.value == 0xD0)) {
            ZigbeeListEdit edit;
            // The reported type goes into the low byte under a fixed 0xA0000000: 4 becomes
            // 0xA0000004. The sum is formed unsigned, since the marker does not fit a positive
            // int32_t, and the stored number is negative.
            s.node->ZigbeeDev->DeviceType = static_cast<int32_t>(0xA0000000u + static_cast<uint32_t>(r.value));
        }
        bool changed = false;
        save |= LocalAttribute(s, r, zcl_Source::ReadAnswer, &changed);
        cJSON_AddItemToArray(array, AttrObject(r));
        // These updates come after the cache step and compare with the stored record themselves,
        // so an unchanged answer does not rewrite it.
        if (s.cluster == 0x0019 && (r.attrId == 0x0002 || r.attrId == 0x0008 || r.attrId == 0xFE00)) OtaVersion(s, r);
        if (s.cluster == 0x0000 && (r.attrId == 0x0004 || r.attrId == 0x0005 || r.attrId == 0x000A))
            IdentityString(s, r);
        if (s.cluster == 0x0300 && r.attrId == 0x400A) ColourCaps(s, r);
        Announce(s, zcl_Step::State, zcl_Source::ReadAnswer, r.attrId, r.value, r.hex.c_str(), 0, changed);
        lastValue = r.value;
    }
    if (s.oldEq != 1) return;
    // Published even when every record failed; the event then has an empty AttriBute array.
    PublishEvent(s, ev, lastAttr);
    Announce(s, zcl_Step::Published, zcl_Source::ReadAnswer, lastAttr, lastValue, nullptr, 0, false);
    if (save) SaveRecord(s.node);
}

// The raw-body entry points: the header parsed, the sending endpoint looked up, then the typed handler.
void Device_ZCLReportCmdHandleGW(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return;
    const coord_RxFrame rx = coord_RxHeaderOf(rpcBuff);
    Device_ZCLReportCmdHandleGW(rx, GetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint));
}
void Device_ZCLReadRspCmdHandleGW(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return;
    const coord_RxFrame rx = coord_RxHeaderOf(rpcBuff);
    Device_ZCLReadRspCmdHandleGW(rx, GetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint));
}

void Device_ZCLReportCmdHandleElseGW(unsigned char *rpcBuff) { ElseFrame(rpcBuff, false); }
void Device_ZCLReadRspCmdHandleElseGW(unsigned char *rpcBuff) { ElseFrame(rpcBuff, true); }

// Publishes a report as JSON and does nothing else: no cache update, no online mark, no announced
// step and no save. OldEq is not consulted either.
void Device_ZCLReportCmdHandleGWSpecial(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return;
    const coord_RxFrame rx = coord_RxHeaderOf(rpcBuff);
    ZigbeeNode node = GetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint);
    if (!node || !node->ZigbeeDev) return;
    auto f = Decode(rx, false);
    if (!f || f->records.empty()) return;
    Sender s = SenderOf(std::move(node), rx);
    cJSON *array = nullptr;
    JsonPtr ev = EventHead(s, f->numAttr, true, &array);
    for (zcl_AttrRecord &r : f->records) {
        r.value = zcl_ConvertAttributeValue(s.cluster, r.attrId, r.dataType, r.value);
        cJSON_AddItemToArray(array, AttrObject(r));
    }
    // back() needs at least one record, which the check after decoding guarantees.
    PublishEvent(s, ev, f->records.back().attrId);
}
