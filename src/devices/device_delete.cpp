/*
 * Takes a device off the network in steps, one listed address at a time: listeners hear of the
 * removal, a pending join record goes, and the stored endpoints are copied out of the device list.
 * All later steps work from those copies, so purging the records does not disturb the leave frames
 * that follow. With "CompelClear" the endpoints are purged, a reply is published and link-key
 * removals end the sequence; without it the device is only asked to leave. Frames are spaced by
 * blocking waits on the calling thread, and a wait that returns false ends the whole request.
 */
#include "devices/device_delete.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "coord/route.h"
#include "devices/device_events.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/shared_text.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/group_table.h"

namespace {
constexpr uint8_t kCommandLeave = 0x06;
constexpr uint8_t kCommandLinkKeyRemove = 0x2A;
constexpr uint8_t kCoordEndpoint = 8;
constexpr std::chrono::milliseconds kFrameGap{80};  // the coordinator's time to pass each request on

// Both requests carry the 8 MAC bytes as their body. A frame that cannot be built is dropped
// without a report to the caller, and route matters only when routed is set.
void SendCoordFrame(const coord_SentFrameFields &f, const unsigned char *mac, epInfo_t *route, bool routed) {
    auto frame = coord_BuildFrame(f, mac, 8);
    if (!frame) return;
    if (routed) {
        mscomm_ZbDataSend(frame->data(), static_cast<int>(frame->size()), route);
    } else {
        mscomm_Write(frame->data(), static_cast<int>(frame->size()));
    }
}

// Removes the endpoint from every group; groups left without members (and any that had none) are deleted.
// A group that keeps members is stored again, so the file does not bring the removed endpoint back.
void LeaveGroups(const uint8_t mac[8], uint8_t endpoint) {
    // Ids are only collected during the walk: the groups are deleted after the lock is released,
    // so the list is not changed under the loop.
    std::vector<uint16_t> emptied;
    {
        std::lock_guard<std::mutex> lock(groupList_Lock());
        for (GroupNode g = g_p_GroupListHead; g; g = g->next) {
            const bool removed = GroupListRemoveGroupMemberLocked(g, mac, endpoint) == 1;
            if (g->Headmembers.empty()) {
                emptied.push_back(g->id);
            } else if (removed) {
                groupDbRewriteGroup(g.get());
            }
        }
    }
    for (uint16_t id : emptied) {
        groupDbRemoveGroupByGroupId(id);
        SendRemoveGroupIdResult(id);
        GroupListRemoveGroup(id);
    }
}

// One device of the request: the text is the first 16 characters of its "DeviceAddr".
bool DeleteOne(int clinetfd, const std::string &macText, bool compel) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog(macText.c_str(), 0);
    devdel_AnnounceRemoving(macText.c_str());
    if (ZigbeeJoinRecord rec = GetZigbeeInfoTempByMacChar(macText.c_str())) {
        uint8_t mac[8];
        {
            // The record's MAC is copied under the list guard, and the inner scope releases it
            // before the record is deleted.
            ZigbeeListWalk walk;
            std::memcpy(mac, rec->MacAddr, 8);
        }
        DelZigbeeInfoTempByMac(mac);
    }

    // The leave frames use this copy: with compel clearing the node itself is gone before they are sent.
    epInfo_t first;
    std::vector<devdel_Endpoint> endpoints = devdel_EndpointsOf(macText.c_str(), &first);
    // Kept apart from the list because endpoints is emptied below when compel is off, yet the
    // leave requests must still go out. It also tells whether first was filled; without a match
    // nothing may read it.
    const bool found = !endpoints.empty();
    if (found) {
        char nwk[8];
        // The address is stored low byte first, so bytes 34 12 print as "0x1234": six characters
        // and the terminator, which fit the 8.
        std::snprintf(nwk, sizeof nwk, "0x%02x%02x", first.nwkAddr[1], first.nwkAddr[0]);
        debuglog_EtcQzkdatZbCoordinatorDebugLog(nwk, 0);
        devdel_PurgeAutomation(first.MacAddr);
    }
    if (compel) {
        for (const devdel_Endpoint &e : endpoints) devdel_RemoveEndpoint(first.MacAddr, e.endpoint);
    } else {
        endpoints.clear();
    }

    if (found) {
        // The leave request is sent twice, each followed by the 80 ms gap. If a wait returns false
        // here, the reply below is not published either.
        for (int i = 0; i < 2; ++i) {
            Device_DelDevice_ZDPMgmtLeaveReq_SPsend(0, 0, first.nwkAddr, 0, first.MacAddr, 2, &first);
            if (!runtime_WaitFor(kFrameGap)) return false;
        }
    }
    if (!compel) return true;
    // An address that matched nothing is answered too: Result stays 0 and DeviceList is empty.
    bus_PublishText(clinetfd, devdel_RemovedText(macText, found ? bus_MacText(first.MacAddr) : "", endpoints),
                    "RemoveDeviceRespon", 1);
    if (!found) return true;
    // Here the wait comes before the frame. Added to the one that closed the leave loop, it puts
    // the first key removal about 160 ms after the second leave request.
    for (int i = 0; i < 2; ++i) {
        if (!runtime_WaitFor(kFrameGap)) return false;
        Device_DelDevice_APSMETCLKDevEntry_SPsend(0, 0, first.MacAddr);
    }
    return true;
}
}  // namespace

std::vector<devdel_Endpoint> devdel_EndpointsOf(const char *macText, epInfo_t *first) {
    std::vector<devdel_Endpoint> out;
    if (macText == nullptr) return out;
    // The guard lasts for the whole walk, and only copies leave it, so callers may delete the
    // nodes afterwards.
    ZigbeeListWalk walk;
    char text[17];
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (!n->ZigbeeDev) continue;
        const epInfo_t &r = *n->ZigbeeDev;
        devList_MacText(r.MacAddr, text);
        if (std::strncmp(text, macText, 16) != 0) continue;
        if (out.empty() && first != nullptr) *first = r;
        // Device-id bytes 02 01 give 0x0102, listed as 258 in the reply.
        out.push_back({r.endpoint, static_cast<uint16_t>(r.deviceID[0] | r.deviceID[1] << 8)});
    }
    return out;
}

void devdel_AnnounceRemoving(const char *macText) {
    // The event borrows the caller's text, so a listener that wants it after the announcement must
    // copy it.
    devices_Events().announce(devices_Event{devices_Event::Kind::Removing, nullptr, {}, macText, 0});
}

void devdel_PurgeAutomation(const uint8_t mac[8]) {
    devices_Event e{devices_Event::Kind::Removed, nullptr, {}, nullptr, 0};
    std::memcpy(e.mac, mac, 8);
    devices_Events().announce(e);
}

void devdel_RemoveEndpoint(const uint8_t mac[8], uint8_t endpoint) {
    LeaveGroups(mac, endpoint);
    // The delete call is repeated until it reports nothing more to remove, so duplicate entries
    // for the same endpoint go too; the device file below is handled the same way.
    while (ElsedevListRemoveDeviceByIeeeEpoint(mac, endpoint)) {
    }
    ElseRemoveZigbeeDevByMacEpoint(mac, endpoint);
    while (dbdevice_DBZBDeviceListDeleteByMACEP(mac, endpoint)) {
    }
    dbdevice_MemZBDeviceListDeleteByMACEP(mac, endpoint);
}

std::string devdel_RemovedText(const std::string &deviceAddr, const std::string &macText,
                               const std::vector<devdel_Endpoint> &removed) {
    // The root owns everything attached to it, so freeing it at the end of the function releases
    // the entries as well.
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "DeviceAddr", deviceAddr.c_str());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 98);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON *list = cJSON_AddArrayToObject(data, "DeviceList");
    for (const devdel_Endpoint &e : removed) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "Device_ID", e.deviceId);
        cJSON_AddStringToObject(o, "MacAddr", macText.c_str());
        cJSON_AddNumberToObject(o, "Epoint", e.endpoint);
        cJSON_AddItemToArray(list, o);
    }
    return bus_PrintJson(root.get(), true);
}

void Device_DelDevice_ZDPMgmtLeaveReq_SPsend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                             unsigned char endpoint, unsigned char *MacAddr, unsigned char addrmode,
                                             epInfo_t *ZbInfo) {
    // Without an address or a MAC nothing is sent. The address is then joined low byte first: 34
    // 12 becomes 0x1234.
    if (nwkAddr == nullptr || MacAddr == nullptr) return;
    coord_SentFrameFields f;
    f.frameId = frame_id;
    f.enableRsp = en_rsp;
    f.address = static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8);
    f.endpoint = endpoint;
    f.addrMode = addrmode;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = kCommandLeave;
    SendCoordFrame(f, MacAddr, ZbInfo, true);
}

void Device_DelDevice_APSMETCLKDevEntry_SPsend(unsigned char FrameId, unsigned char En_rsp, unsigned char *MacAddr) {
    if (MacAddr == nullptr) return;
    coord_SentFrameFields f;
    f.frameId = FrameId;
    f.enableRsp = En_rsp;
    f.address = 0x0000;
    f.endpoint = kCoordEndpoint;
    f.addrMode = 2;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = kCommandLinkKeyRemove;
    // No route is needed, since the unrouted path writes straight to the serial port.
    SendCoordFrame(f, MacAddr, nullptr, false);
}

void Device_DelDevice(int clinetfd, cJSON *Data) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog("Device_DelDevice", 0);
    // Only the presence of a number counts: 0 turns the purge on as 1 does, while true or a string
    // leaves it off.
    const bool compel = cJSON_IsNumber(cJSON_GetObjectItem(Data, "CompelClear"));
    const cJSON *list = cJSON_GetObjectItem(Data, "DeviceAddrList");
    if (!cJSON_IsArray(list)) return;
    // Entries without a text address are skipped and the rest still run. Each stored device holds
    // this thread for about 160 ms, or 320 ms with "CompelClear", so ten of them take some 3.2 s.
    for (const cJSON *item = list->child; item; item = item->next) {
        const cJSON *addr = cJSON_GetObjectItem(item, "DeviceAddr");
        if (!cJSON_IsString(addr) || addr->valuestring == nullptr) continue;
        // Longer text is cut to 16 characters before any use, so the look-up, the announcement and
        // the reply all see the same address.
        const std::string macText(addr->valuestring, strnlen(addr->valuestring, 16));
        if (!DeleteOne(clinetfd, macText, compel)) return;
    }
}
