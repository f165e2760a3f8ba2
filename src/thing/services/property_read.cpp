/*
 * Turns a read request into attribute read commands and returns without waiting for values. A
 * requested sid is looked up in the mapping table, its node is resolved to a device, and the keys
 * listed in that table node, not in the request, run through a switch on the device kind. Reads
 * normally become a JSON command for the local dispatcher; the thermostat set point and two lock
 * keys call their ZCL senders directly with a copy of the device record. A model with a product
 * table entry is handed to the table's own read instead. The table nodes are borrowed throughout,
 * so the caller's lock must outlast the pauses.
 */
#include "thing/services/property_read.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "thing/model/config_table.h"
#include "thing/model/mapping_table.h"
#include "thing/services/table_commands.h"
#include "thing/link/thing_debug.h"
#include "thing/link/thing_dispatch.h"
#include "thing/model/thing_ids.h"
#include "zcl/doorlock_protocol.h"
#include "thing/model/thing_state.h"
#include "zcl/zcl_foundation.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr const char *kSocketWithUsb = "KTL43BE-F-QX.65";
constexpr const char *kSocketSingle = "KTL49B-F-QX.65";
constexpr auto kKeyPause = std::chrono::milliseconds(60);
constexpr auto kPairPause = std::chrono::milliseconds(50);
constexpr auto kColourPause = std::chrono::milliseconds(2);
constexpr uint8_t kLockEndpoint = 200;

// One function being read: its node's "zb_info", its device and kind.
struct Target {
    // Both pointers are borrowed: zb points into the mapping table and device into the handle that
    // ReadNode keeps on its stack. A Target must not outlive that call.
    const cJSON *zb;
    const Zigbee_InfoList *device;
    long kind;
    const char *model() const { return device->ZigbeeDev->ModelIdentifier; }
    // The result is dropped, so a node the read command refuses is skipped silently and the walk
    // goes on to the next key. Endpoint 0 means the node's own "ep".
    void read(int ep, uint16_t cluster, uint16_t attr) const {
        QuvixDevice_ThingPropertyReadToZbDevZCLReadAttributeSingle(zb, static_cast<unsigned char>(ep), cluster, attr);
    }
    void own(uint16_t cluster, uint16_t attr) const { read(0, cluster, attr); }
};

bool Is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The thermostat set point of the cached system mode, through the device manager's own read.
void ReadSetTemp(const Target &t) {
    // The attribute depends on the mode cached from earlier reports, not on a fresh read. A mode
    // the switch does not list falls back to 0x0011, the same attribute as cool, and differs just
    // in the logged branch name.
    const int mode = QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0201, 0x001C, t.device);
    uint16_t attr;
    const char *branch;
    switch (mode) {
    case 3: attr = 0x0011, branch = "cool"; break;
    case 4: attr = 0x0012, branch = "heat"; break;
    case 1: attr = 0x1000, branch = "auto"; break;
    case 7: case 8:
        debuglog_TmpZbGwDebugZbGwDebugLog("[QuvixDevice_ThingPropertyReadToZbDev]set_temp:fan or dry, no read", "", 0);
        return;
    default: attr = 0x0011, branch = "other"; break;
    }
    char line[96];
    std::snprintf(line, sizeof line, "[QuvixDevice_ThingPropertyReadToZbDev]set_temp:%s,attr=0x%04x", branch, attr);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, "", 0);
    // The sender gets the address of this stack copy, so anything it writes there does not reach
    // the listed record.
    epInfo_t record = *t.device->ZigbeeDev;
    // Both ids are laid out low byte first, as ZCL frames carry them: cluster 0x0201 is {0x01,
    // 0x02}, and attribute 0x0012 for heat becomes {0x12, 0x00}.
    uint8_t cluster[2] = {0x01, 0x02};
    uint8_t attribute[2] = {static_cast<uint8_t>(attr & 0xFF), static_cast<uint8_t>(attr >> 8)};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, record.nwkAddr, record.endpoint, 2, cluster, attribute, 1,
                                                       &record);
}

// The lock's private normal-open or volume query to its passthrough endpoint, with a fresh private frame id.
void ReadLockPrivate(const Zigbee_InfoList &lock, const char *key) {
    epInfo_t record = *lock.ZigbeeDev;
    const uint8_t frameId = doorlock_NextPassthroughFrameId();
    // ReadKey calls this for "normal_open" and "door_volume" alone, so the else branch needs no
    // test of its own. A new private key must get its own branch or it would send the volume
    // query.
    if (Is(key, "normal_open")) Device_ZCLDoorLockNormalOpenSPSend(record.nwkAddr, kLockEndpoint, frameId, 0x10, &record);
    else Device_ZCLDoorLockDoorVolumeSPSend(record.nwkAddr, kLockEndpoint, frameId, 0xAA, &record);
}

void ReadSocket(const Target &t, const char *key) {
    const bool usb = Is(t.model(), kSocketWithUsb);
    // Another model of this kind reads nothing here, but ReadKey still returns true, so its
    // remaining keys and the other sids are walked as usual.
    if (!usb && !Is(t.model(), kSocketSingle)) return;
    // "on_off_master" depends on the model: the single socket treats it as "on_off" and reads
    // endpoint 1, while the USB model reads endpoints 1 and 2. The USB branches are therefore
    // tested with the model flag, and the metering keys below use endpoint 1 on both.
    if (Is(key, "on_off") || (!usb && Is(key, "on_off_master"))) t.read(1, 0x0006, 0x0000);
    else if (usb && Is(key, "on_off_usb")) t.read(2, 0x0006, 0x0000);
    else if (usb && Is(key, "on_off_master")) t.read(1, 0x0006, 0x0000), t.read(2, 0x0006, 0x0000);
    else if (Is(key, "active_power")) t.read(1, 0x0B04, 0x050B);
    else if (Is(key, "voltage")) t.read(1, 0x0B04, 0x0505);
    else if (Is(key, "current")) t.read(1, 0x0B04, 0x0508);
    else if (Is(key, "total_electricity")) t.read(1, 0x0702, 0x0000);
}

void ReadRgb(const Target &t) {
    // The colour state is spread over 13 reads: seven here, one of cluster 0x0008 and five more
    // below. With 2 ms after each, one "rgb" key holds the caller for at least 26 ms on top of the
    // key pause.
    for (uint16_t attr : {0x4003, 0x400A, 0x4002, 0x4004, 0x4005, 0x0000, 0x0001}) {
        t.own(0x0300, attr);
        runtime_Pause(kColourPause);
    }
    t.own(0x0008, 0x0000);
    runtime_Pause(kColourPause);
    for (uint16_t attr : {0x8001, 0x8002, 0x4006, 0x8003, 0x8004}) {
        t.own(0x0300, attr);
        runtime_Pause(kColourPause);
    }
}

// The reads of one key; false when the kind has no reads at all (the whole read ends).
bool ReadKey(const Target &t, const char *key) {
    // A key that a listed kind does not know sends nothing and still returns true. False is kept
    // for unlisted kinds, because ReadNode passes it on and the whole request stops there.
    switch (t.kind) {
    case 0x0101: case 0x01E0: case 0x0201: case 0x0205: case 0x1003:
        if (Is(key, "on_off")) t.own(0x0006, 0x0000);
        return true;
    case 0x0102: ReadSocket(t, key); return true;
    case 0x0202:
        if (Is(key, "on_off")) t.own(0x0006, 0x0000);
        else if (Is(key, "brightness")) t.own(0x0008, 0x0000);
        return true;
    case 0x0203:
        if (Is(key, "on_off")) {
            t.own(0x0006, 0x0000);
        } else if (Is(key, "cct")) {
            // One key needs two attributes here, so the pair is spaced by 50 ms. With the 60 ms
            // before the key, "cct" takes at least 110 ms.
            t.own(0x0300, 0x0007);
            runtime_Pause(kPairPause);
            t.own(0x0300, 0x400A);
        }
        return true;
    case 0x0204:
        if (Is(key, "on_off")) t.own(0x0006, 0x0000);
        else if (Is(key, "rgb")) ReadRgb(t);
        return true;
    case 0x0301: case 0x0303: case 0x0304:
        if (Is(key, "on_off")) {
            t.own(0x0102, 0x0008);
            runtime_Pause(kPairPause);
            t.own(0x0102, 0x0000);
        }
        return true;
    case 0x0701:
        if (Is(key, "on_off") || Is(key, "mode")) t.own(0x0201, 0x001C);
        else if (Is(key, "fan")) t.own(0x0202, 0x0000);
        else if (Is(key, "set_temp")) ReadSetTemp(t);
        else if (Is(key, "room_temp")) t.own(0x0201, 0x0000);
        else if (Is(key, "swing")) t.own(0x0202, 0x1000);
        return true;
    // Listed without reads so that it returns true; falling to the default would end the request
    // for the sids after it.
    case 0x1301: return true;
    case 0x1401:
        if (Is(key, "door_status")) t.own(0x0101, 0x0000);
        else if (Is(key, "battery_percentage")) t.own(0x0001, 0x0021);
        else if (Is(key, "on_off")) t.own(0x0006, 0x0000);
        else if (Is(key, "normal_open") || Is(key, "door_volume")) ReadLockPrivate(*t.device, key);
        return true;
    default: return false;
    }
}

// Reads one function node; false when the whole read ends here.
bool ReadNode(const cJSON *node) {
    const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
    const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
    const char *kindText = mapping_Text(info, "modelOfThings"), *mac = mapping_Text(zb, "mac");
    const char *epText = mapping_Text(zb, "ep");
    // The kind is hexadecimal text: "0102" gives 0x0102. Missing text gives -1, which matches no
    // case in ReadKey and so ends the read at the first key.
    const long kind = kindText ? std::strtol(kindText, nullptr, 16) : -1;
    ZigbeeNode device = mac ? GetZigbeeDevByMacCharEpoint(mac, static_cast<uint8_t>(epText ? std::atoi(epText) : 0))
                            : ZigbeeNode{};
    // A node without a known device returns true, so one absent device does not keep the others
    // from being read.
    if (!device || !device->ZigbeeDev) return true;
    // The table entry takes over the read of this device, and false then ends the request: nodes
    // and sids after this one are not visited.
    if (const cJSON *entry = ConfigTable_getSidItem(device->ZigbeeDev->ModelIdentifier, static_cast<unsigned short>(kind))) {
        ConfigTable_ThingPropertyReadToZbDev(entry, mac);
        return false;
    }
    const Target t{zb, device.get(), kind};
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, cJSON_GetObjectItem(info, "attributes")) {
        const char *key = mapping_Text(a, "key");
        if (key == nullptr) continue;
        // The pause comes before the key is looked at, so keys that send nothing cost 60 ms too:
        // ten keys take at least 600 ms.
        runtime_Pause(kKeyPause);
        if (!ReadKey(t, key)) return false;
    }
    return true;
}
}  // namespace

cJSON *QuvixDevice_ThingPropertyRead(cJSON *objects) {
    if (!cJSON_IsObject(objects)) return cJSON_CreateString("100");
    // The result is not looked at, so "200" also answers an object that has no "objects" array.
    QuvixDevice_ThingPropertyReadToZbDev(objects);
    return cJSON_CreateString("200");
}

int QuvixDevice_ThingPropertyReadToZbDev(const cJSON *objects_a) {
    bus_Debug("[QuvixDevice_ThingPropertyReadToZbDev]" + thing_MaskedText(objects_a, false), DebugGate::Always, 0);
    cJSON *table = mapping_Objects();
    const cJSON *requested = cJSON_GetObjectItem(objects_a, "objects");
    if (!cJSON_IsObject(objects_a) || table == nullptr || !cJSON_IsArray(requested)) return -1;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, requested) {
        const char *sid = mapping_Text(o, "sid");
        if (sid == nullptr) continue;
        const cJSON *node = nullptr;
        // The walk goes on after a match, so a sid held by several nodes is read through each of
        // them until ReadNode returns false.
        cJSON_ArrayForEach(node, table) {
            if (!mapping_TextIs(cJSON_GetObjectItem(node, "sid_info"), "sid", sid)) continue;
            if (!ReadNode(node)) return 0;
        }
    }
    return 0;
}

int QuvixDevice_ThingPropertyReadToZbDevZCLReadAttributeSingle(const cJSON *zbinfo_object, unsigned char epoint,
                                                               unsigned short clusterId, unsigned short attrId) {
    const char *sc = mapping_Text(zbinfo_object, "s_c"), *mac = mapping_Text(zbinfo_object, "mac");
    const char *ep = mapping_Text(zbinfo_object, "ep");
    if (sc == nullptr || Is(sc, "0") || mac == nullptr || (epoint == 0 && ep == nullptr)) return -1;
    const int endpoint = epoint != 0 ? epoint : std::atoi(ep);
    JsonPtr r(cJSON_CreateObject());
    cJSON_AddStringToObject(r.get(), "DeviceAddr", std::string(mac).substr(0, 16).c_str());
    cJSON_AddNumberToObject(r.get(), "Epoint", endpoint);
    cJSON_AddNumberToObject(r.get(), "Cluster_ID", clusterId);
    cJSON_AddNumberToObject(r.get(), "SendMode", 2);
    cJSON_AddNumberToObject(r.get(), "Command", 108);
    cJSON *attr = cJSON_CreateObject();
    cJSON_AddNumberToObject(attr, "AttriButeId", attrId);
    // Builds "Data": {"AttriBute": [{"AttriButeId": n}]}. The new object belongs to r's tree from
    // here on and is freed with it. Ids are written as plain numbers, so cluster 0x0300 appears as
    // 768.
    cJSON_AddItemToArray(cJSON_AddArrayToObject(cJSON_AddObjectToObject(r.get(), "Data"), "AttriBute"), attr);
    const std::string text = bus_PrintJson(r.get(), true);
    thing_DispatchLocal(0, text);
    bus_Debug(text, DebugGate::Always, 0);
    return 0;
}

cJSON *QuvixDevice_ThingPropertyReadReply(cJSON *objects) {
    if (debug_onoff.load() == 1)
        bus_Debug("[QuvixDevice_ThingPropertyReadReply]" + thing_MaskedText(objects, false), DebugGate::Always, 0);
    return cJSON_CreateString("200");
}

cJSON *QuvixDevice_NativeDriverDown(cJSON *NativePayload) {
    bus_PublishText(0, bus_PrintJson(NativePayload, false), "QuvixDevice_NativeDriverDown", 1);
    Myprintf("[(%s)QuvixDevice_NativeDriverDown]\n", kLogTag);
    return cJSON_CreateString("200");
}
