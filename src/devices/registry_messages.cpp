/*
 * Describes devices to clients as JSON and takes new virtual devices into the registry.
 * Device_VirtualCloudDeviceJoinDeviceList checks a binary description, puts a node with OldEq 0 at
 * the head of the device list and raises g_NewDeviceNum. The storing task sees the count, collects
 * the nodes whose OldEq is not 1, claims each by setting it to 1, writes it to the file and
 * announces it. The counter only wakes the task; which nodes are due is read from the list. Texts
 * are built under the exclusive guard and published after its release.
 */
#include "devices/registry_messages.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "devices/devices_ports.h"
#include "platform/clock.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"

// Number of nodes waiting to be stored. At 0 the storing pass returns at once without walking the
// list.
std::atomic<int> g_NewDeviceNum{0};

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
// The fields named add up to 8 + 2 + 2 + 1 + 2 + 1 = 16 bytes; the output count makes 17, the size
// of a description without clusters.
constexpr int kDescriptionFixedLen = 17;  // MAC, device id, device type, ZigBee type, profile, input count

// The first byte becomes the highest, and the result is signed: FF FF FF FE gives -2. Widening to
// unsigned before the shift keeps a first byte of 80 or more from overflowing an int.
int32_t PackMac(const uint8_t *b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                static_cast<uint32_t>(b[2]) << 8 | b[3]);
}
// Counts the used group slots and writes the count back into the record; call under the exclusive guard.
int RecountGroups(epInfo_t &rec) {
    int n = 0;
    for (const GroupInfoSt &g : rec.GroupInfo) n += g.GroupId != 0;
    rec.GroupNum = static_cast<uint8_t>(n);
    return n;
}

// Gives an array of one-key objects such as [{"InCluster":6}]; an empty list still yields an empty
// array.
void AddClusters(cJSON *data, const std::vector<uint16_t> &list, const char *listKey, const char *itemKey) {
    cJSON *arr = cJSON_AddArrayToObject(data, listKey);
    for (uint16_t c : list) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, itemKey, c);
        cJSON_AddItemToArray(arr, o);
    }
}

void AddAttributes(cJSON *data, const Zigbee_InfoList &node, bool withHex) {
    cJSON *arr = cJSON_AddArrayToObject(data, "AttributeStatus");
    // The stored count may exceed the slots, so it is capped at the array size before indexing.
    const int n = node.AttriButeStatusNum < kAttriStatusSlots ? node.AttriButeStatusNum : kAttriStatusSlots;
    for (int i = 0; i < n; ++i) {
        const AttriButeStatus &a = node.AttriStatus[i];
        // Unavailable slots are left out, so the array can be shorter than the AttriButeStatusNum
        // sent beside it.
        if (!a.IsAvailable) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "ClusterId", a.ClusterId);
        cJSON_AddNumberToObject(o, "AttributeId", a.AttriButeId);
        cJSON_AddNumberToObject(o, "AttributeData", a.AttriButeData);
        if (withHex) {
            // One byte more than the field, zero-filled, guarantees a terminator when the field is
            // completely full.
            char hex[sizeof a.AttriButeDataHex + 1] = {};
            std::memcpy(hex, a.AttriButeDataHex, sizeof a.AttriButeDataHex);
            cJSON_AddStringToObject(o, "AttriButeDataHex", hex);
        }
        cJSON_AddNumberToObject(o, "ReportTime", a.Time);
        cJSON_AddItemToArray(arr, o);
    }
}

// Fixed-size record texts may lack their terminator after a bad line: never read past the field.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

void AddGroups(cJSON *data, const epInfo_t &rec) {
    cJSON *arr = cJSON_AddArrayToObject(data, "GroupInfo");
    for (const GroupInfoSt &g : rec.GroupInfo) {
        // The same test as in RecountGroups, and both run under one guard, so GroupNum equals the
        // length of this array.
        if (g.GroupId == 0) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "GroupId", g.GroupId);
        cJSON_AddStringToObject(o, "GroupName", Text(g.GroupName).c_str());
        cJSON_AddStringToObject(o, "LinkGroupSid", Text(g.LinkGroupSid).c_str());
        cJSON_AddStringToObject(o, "LinkGroupName", Text(g.LinkGroupName).c_str());
        cJSON_AddStringToObject(o, "LinkSidsSid", Text(g.LinkSidsSid).c_str());
        cJSON_AddStringToObject(o, "LinkSidsSidSpk", Text(g.LinkSidsSidSpk).c_str());
        cJSON_AddStringToObject(o, "Reserve1", Text(g.Reserve1).c_str());
        cJSON_AddStringToObject(o, "Reserve2", Text(g.Reserve2).c_str());
        cJSON_AddStringToObject(o, "Reserve3", Text(g.Reserve3).c_str());
        cJSON_AddItemToArray(arr, o);
    }
}

// Builds the description under the guard (the recount writes the record). kind 94 new device, 93 information,
// anything else the list entry.
std::string Build(int kind, int DeviceNum, int TotalNum, Zigbee_InfoList &node) {
    epInfo_t &r = *node.ZigbeeDev;
    char mac[17];
    devList_MacText(r.MacAddr, mac);
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Device_ID", bytes_Le16(r.deviceID));
    cJSON_AddStringToObject(root.get(), "DeviceAddr", mac);
    cJSON_AddNumberToObject(root.get(), "Epoint", r.endpoint);
    cJSON_AddNumberToObject(root.get(), "Data_ID", kind);
    cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
    // Each kind leaves something out: the new-device text has no groups or counts of clusters and
    // attributes, the list entry no profile, bind state or colour capabilities. The information
    // text has all of these.
    const bool isNew = kind == 94, isInfo = kind == 93, isList = !isNew && !isInfo;
    // A new-device text leaves the record's stored group count untouched.
    const int groups = isNew ? 0 : RecountGroups(r);
    cJSON_AddNumberToObject(d, "TotalNum", isNew ? 1 : TotalNum);
    cJSON_AddNumberToObject(d, "DeviceNum", isNew ? 1 : DeviceNum);
    cJSON_AddNumberToObject(d, "JoinTime", r.JoinTime);
    cJSON_AddNumberToObject(d, "ZigbeeType", r.ZigbeeType);
    cJSON_AddNumberToObject(d, "NwkAddr", bytes_Le16(r.nwkAddr));
    cJSON_AddNumberToObject(d, "DeviceType", r.DeviceType);
    if (!isList) cJSON_AddNumberToObject(d, "Profile", bytes_Le16(r.ProfileId));
    cJSON_AddStringToObject(d, "MacName", Text(r.MacName).c_str());
    cJSON_AddStringToObject(d, "DeviceName", Text(r.deviceName).c_str());
    cJSON_AddNumberToObject(d, "IsOnline", isNew ? 1 : node.Isonline);
    if (isNew) {
        cJSON_AddNumberToObject(d, "MacAddr_H", PackMac(r.MacAddr));
        cJSON_AddNumberToObject(d, "MacAddr_L", PackMac(r.MacAddr + 4));
    }
    // The number comes from the list itself rather than from the record's stored count, so it
    // agrees with the array that follows.
    if (!isNew) cJSON_AddNumberToObject(d, "NumInCluster", static_cast<double>(r.InClusterList.size()));
    AddClusters(d, r.InClusterList, "InClusterList", "InCluster");
    if (!isNew) cJSON_AddNumberToObject(d, "NumOutCluster", static_cast<double>(r.OutClusterList.size()));
    AddClusters(d, r.OutClusterList, "OutClusterList", "OutCluster");
    if (!isNew) cJSON_AddNumberToObject(d, "AttriButeStatusNum", node.AttriButeStatusNum);
    AddAttributes(d, node, !isNew);
    if (!isNew) {
        cJSON_AddNumberToObject(d, "GroupNum", groups);
        AddGroups(d, r);
    }
    cJSON_AddNumberToObject(d, "ImgVersion", r.ImgVersion);
    cJSON_AddNumberToObject(d, "ImgTypeId", r.ImgTypeId);
    cJSON_AddNumberToObject(d, "HwVersion", r.HwVersion);
    cJSON_AddNumberToObject(d, "DriveCode", r.DriveCode);
    cJSON_AddStringToObject(d, "GwId", Text(r.GwId).c_str());
    if (!isList) {
        // The stored flag is inverted for the client: 0 is sent as 1, and 1 as 0.
        cJSON_AddNumberToObject(d, "ClusterBindZbSuccess", 1 - r.InOutClusterIdAutoBindZBCoordFlag);
        cJSON_AddNumberToObject(d, "IsGetAllDefaultBind", r.IsGetAllDefaultBind);
    }
    cJSON_AddStringToObject(d, "ManufacturerName", Text(r.ManufacturerName).c_str());
    cJSON_AddStringToObject(d, "ModelIdentifier", Text(r.ModelIdentifier).c_str());
    cJSON_AddStringToObject(d, "ProductCode", Text(r.ProductCode).c_str());
    cJSON_AddNumberToObject(d, "FunctionType", r.FunctionType);
    if (!isList) cJSON_AddNumberToObject(d, "ColorCapabilites", r.ColorCapabilites);
    return bus_PrintJson(root.get(), true);
}

// Compares node identity, not MAC: a device that was removed and has joined again is a different
// node and does not match.
bool InList(const ZigbeeNode &node) {
    ZigbeeListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next)
        if (n == node) return true;
    return false;
}

void DecrementNewDevices() {
    // The exchange succeeds only if the counter still holds v; otherwise v is reloaded and tested
    // again. Concurrent changes are therefore not lost and the count does not fall below 0.
    int v = g_NewDeviceNum.load();
    while (v > 0 && !g_NewDeviceNum.compare_exchange_weak(v, v - 1)) {
    }
}

// Stores one virtually joined node as the storing task does: window coverings take their device type from the
// light state, then file, other-gateway table and the new-device event.
void StoreWaiting(const ZigbeeNode &node) {
    // Claiming comes first, so a node that somebody else has already taken is not stored or
    // announced a second time.
    if (!registry_ClaimForStoring(node)) return;
    auto copy = std::make_unique<epInfo_t>();
    {
        ZigbeeListEdit edit;
        epInfo_t &r = *node->ZigbeeDev;
        // The low four bits of HSB_H stay in place and bits 3 to 6 of HSB_S move up to bits 4 to
        // 7: 0x03 and 0x08 give 0x03 + 0x10 = 0x13.
        if (bytes_Le16(r.deviceID) == 0x0202)
            r.DeviceType = (node->State.HSB_H & 0x0F) + ((node->State.HSB_S << 1) & 0xF0);
        *copy = r;
    }
    // The file is written from the copy with no guard held. The announcement comes last, after the
    // record has been handed to the file and the table.
    dbdevice_DBZBDeviceListAdd(copy.get());
    registry_AddToOtherGatewayTable(copy.get());
    Device_SendNewDevMessage(1, node.get());
}
}  // namespace

ZigbeeNode Device_GetZigbeeDevByMacChar(const char *ZigbeeMac) {
    if (ZigbeeMac == nullptr) return nullptr;
    ZigbeeListWalk walk;
    char mac[17];
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (!n->ZigbeeDev) continue;
        devList_MacText(n->ZigbeeDev->MacAddr, mac);
        // Only 16 characters count: longer text with a matching start is accepted, shorter text is
        // not. Case must be that of devList_MacText. With several endpoints, the first in list
        // order is returned.
        if (std::strncmp(mac, ZigbeeMac, 16) == 0) return n;
    }
    return nullptr;
}

ZigbeeNode Device_GetZigbeeDevByMac(const unsigned char *ZbMac) {
    if (ZbMac == nullptr) return nullptr;
    return GetZigbeeDevByMac(ZbMac);
}

void Device_MactoMacStr(const unsigned char *ZbMac, char *MacStr, int MacStrLen) {
    // 16 hex characters and the terminator need 17 bytes; a smaller buffer is left untouched.
    if (ZbMac == nullptr || MacStr == nullptr || MacStrLen < 17) return;
    devList_MacText(ZbMac, MacStr);
}

void Device_DelDeviceByMac(const unsigned char *ZbMac) {
    if (ZbMac == nullptr) return;
    // Each round looks up one endpoint of the device and deletes it from file and memory, until
    // the lookup finds none.
    while (ZigbeeNode n = GetZigbeeDevByMac(ZbMac)) {
        uint8_t ep;
        {
            ZigbeeListWalk walk;
            ep = n->ZigbeeDev->endpoint;
        }
        dbdevice_DBZBDeviceListDeleteByMACEP(ZbMac, ep);
        // Without this exit, a node that could not be removed would be found again in the next
        // round and the loop would not end.
        if (dbdevice_MemZBDeviceListDeleteByMACEP(ZbMac, ep) != 0) break;
    }
}

std::string registry_DeviceText(int kind, int DeviceNum, int TotalNum, Zigbee_InfoList *ZbDev) {
    if (ZbDev == nullptr || !ZbDev->ZigbeeDev) return {};
    // The exclusive guard is needed although this looks like a read, because Build may write the
    // group count back. A null node or one without a record gives an empty text, which callers
    // take as nothing to send.
    ZigbeeListEdit edit;
    return Build(kind, DeviceNum, TotalNum, *ZbDev);
}

void Device_SendNewDevMessage(int IsNewDev, Zigbee_InfoList *ZbDev) {
    std::string text = registry_DeviceText(94, 1, 1, ZbDev);
    if (text.empty()) return;
    bus_PublishText(0, text, "DeviceInComingRespon", 1);
    // Local clients get the text in either case; the master gets it only when IsNewDev is 1.
    if (IsNewDev == 1) DEVICES_UP(MultipleGWTCPClient_SendJsonData, text.data(), static_cast<int>(text.size()));
}

void Device_SendOldDevMessage(int, int DeviceNum, int TotalNum, Zigbee_InfoList *ZbDev, unsigned char IsToApp) {
    if (ZbDev == nullptr || !ZbDev->ZigbeeDev) return;
    // Without a client to inform, the call still refreshes the stored group count.
    if (IsToApp != 1) {
        ZigbeeListEdit edit;
        RecountGroups(*ZbDev->ZigbeeDev);
        return;
    }
    std::string text = registry_DeviceText(93, DeviceNum, TotalNum, ZbDev);
    bus_PublishText(0, text, "DeviceInfoRespon", 1);
}

void Device_SendAllDevMessage(int clintfd, int DeviceNum, int TotalNum, Zigbee_InfoList *ZbDev, int DataId) {
    // 93 and 94 are the other two descriptions: a list entry never takes their layout.
    const int kind = (DataId == 93 || DataId == 94) ? 90 : DataId;
    std::string text = registry_DeviceText(kind, DeviceNum, TotalNum, ZbDev);
    if (text.empty()) return;
    // The topic follows the DataId as passed in, not the adjusted kind: 93 carries Data_ID 90 in
    // its text but goes out as GetStatusRecord_Respon.
    bus_PublishText(clintfd, text, DataId == 90 ? "AllDeviceInfoRespon" : "GetStatusRecord_Respon", 0);
}

bool registry_ClaimForStoring(const ZigbeeNode &node) {
    if (!node) return false;
    // Test and set happen under one exclusive guard, so of two callers racing for a node just one
    // gets true.
    ZigbeeListEdit edit;
    if (node->OldEq == 1) return false;
    node->OldEq = 1;
    return true;
}

void registry_AddToOtherGatewayTable(const epInfo_t *record) {
    if (record == nullptr) return;
    // A gateway that is not the master adds the record only while its home id is empty.
    if (g_IfMasterGw == 1 || g_HomeIdChar.get().empty()) ElsedevListAddDevice(record);
}

void Device_VirtualCloudDeviceJoinDeviceList(unsigned char *rpcBuff, unsigned short cmdLen, int DriveCode) {
    // 11 bytes before the data and 2 after it make 13, the shortest frame whose length field and
    // trailer can be read.
    if (rpcBuff == nullptr || cmdLen < 13) return;
    const unsigned dataLen = rpcBuff[9] | rpcBuff[10] << 8;
    const unsigned char *d = rpcBuff + 11;
    // Counts that run past the data would read beyond the frame: such a description is refused whole.
    if (11u + dataLen + 2u > cmdLen || dataLen < kDescriptionFixedLen) {
        MYPRINTF("virtual description of %u data bytes refused\n", dataLen);
        return;
    }
    const unsigned n = d[15];
    // The output count follows the input clusters, so its position depends on n and has to be
    // inside the data before it is read. With n = 2 it sits at offset 20 and the data needs at
    // least 21 bytes; one output cluster raises that to 23.
    if (16u + 2u * n + 1u > dataLen) {
        MYPRINTF("virtual description with %u input clusters in %u bytes refused\n", n, dataLen);
        return;
    }
    const unsigned m = d[16 + 2 * n];
    if (17u + 2u * n + 2u * m > dataLen) {
        MYPRINTF("virtual description with %u output clusters in %u bytes refused\n", m, dataLen);
        return;
    }
    const uint8_t nwk[2] = {rpcBuff[2], rpcBuff[3]};
    const uint8_t ep = rpcBuff[4];
    // The trailer is not recomputed here. It is kept in the record and serves to recognise a
    // repeated description.
    const uint16_t crc = static_cast<uint16_t>(rpcBuff[cmdLen - 2] | rpcBuff[cmdLen - 1] << 8);
    uint8_t mac[8];
    std::memcpy(mac, d, 8);

    if (ZigbeeNode old = GetZigbeeDevByMacEpoint(mac, ep)) {
        {
            ZigbeeListEdit edit;
            // Same address and same trailer mean an unchanged device, which is just set online.
            // Any difference removes the old entry below and lets the device join again as a new
            // one.
            if (std::memcmp(old->ZigbeeDev->nwkAddr, nwk, 2) == 0 && old->ZigbeeDev->Crc == crc) {
                old->Isonline = 1;
                return;
            }
        }
        dbdevice_MemZBDeviceListDeleteByMACEP(mac, ep);
        dbdevice_DBZBDeviceListDeleteByMACEP(mac, ep);
        ElseRemoveZigbeeDevByMacEpoint(mac, ep);
        ElsedevListRemoveDeviceByIeeeEpoint(mac, ep);
    }

    // The node is filled without a guard, which is possible because no other thread can reach it
    // until AddZigbeeDevAtHead.
    auto node = std::make_shared<Zigbee_InfoList>();
    node->ZigbeeDev = std::make_unique<epInfo_t>();
    epInfo_t &r = *node->ZigbeeDev;
    r.DriveCode = DriveCode;
    std::memcpy(r.MacAddr, mac, 8);
    std::memcpy(r.nwkAddr, nwk, 2);
    r.endpoint = ep;
    r.deviceID[0] = d[8];
    r.deviceID[1] = d[9];
    r.DeviceType = bytes_Le16(d + 10);
    r.ZigbeeType = d[12];
    r.ProfileId[0] = d[13];
    r.ProfileId[1] = d[14];
    for (unsigned i = 0; i < n; ++i) r.InClusterList.push_back(bytes_Le16(d + 16 + 2 * i));
    for (unsigned i = 0; i < m; ++i) r.OutClusterList.push_back(bytes_Le16(d + 17 + 2 * n + 2 * i));
    r.NumInCluster = static_cast<uint8_t>(n);
    r.NumOutCluster = static_cast<uint8_t>(m);
    r.Crc = crc;
    r.JoinTime = static_cast<int32_t>(platform_Time());
    main_GetHwAddr(r.GwHW);
    std::snprintf(r.GwId, sizeof r.GwId, "%.16s", g_GWId.get().c_str());
    node->Time = 0;
    // Marks the node as not yet stored, which is what the storing pass looks for.
    node->OldEq = 0;
    node->Isonline = 1;
    AddZigbeeDevAtHead(node);
    // Counted only after the node is in the list. In the other order a storing pass could find
    // nothing waiting and reset the counter, leaving this node without a wake-up.
    ++g_NewDeviceNum;
}

// Returns false only when a wait was cut short by the daemon stopping; the task then ends.
bool registry_StoreNewDevices() {
    if (g_NewDeviceNum.load() <= 0) return true;
    for (;;) {
        // A snapshot of references: the nodes stay valid through the pauses, though they may leave
        // the list.
        std::vector<ZigbeeNode> waiting;
        {
            ZigbeeListWalk walk;
            for (ZigbeeNode n = walk.head(); n; n = n->next)
                if (n->ZigbeeDev && n->OldEq != 1) waiting.push_back(n);
        }
        // A counted node that left the list before it was stored would keep the task walking for ever.
        if (waiting.empty()) {
            g_NewDeviceNum = 0;
            return true;
        }
        bool restart = false;
        for (const ZigbeeNode &n : waiting) {
            const int before = g_ZigbeeNum.load();
            if (!runtime_Pause(std::chrono::milliseconds(3000))) return false;
            if (g_ZigbeeNum.load() < before) {
                if (!runtime_Pause(std::chrono::milliseconds(600))) return false;
                // Nodes disappeared during the pause, so the snapshot is dropped and a new one
                // taken. Nodes already stored are not collected again because their OldEq is 1.
                restart = true;
                break;
            }
            // A node that has left the list is not stored but is still counted down, since it no
            // longer waits.
            if (InList(n)) StoreWaiting(n);
            DecrementNewDevices();
        }
        if (!runtime_WaitFor(std::chrono::milliseconds(20))) return false;
        if (!restart) return true;
    }
}

void Device_NewDeviceJoinHandleThread() {
    const bool started = runtime_StartThread("Device_NewDeviceJoinHandleThread", 0, [] {
        // Outside run mode 0 the task stays alive and checks again every 5 seconds; run mode 4 or
        // a stop ends it.
        while (!runtime_StopRequested() && g_GwRunMode != 4) {
            if (g_GwRunMode == 0 && !registry_StoreNewDevices()) return;
            if (!runtime_Pause(std::chrono::milliseconds(g_GwRunMode == 0 ? 3000 : 5000))) return;
        }
    });
    if (!started) MYPRINTF("storing task not started\n");
}
