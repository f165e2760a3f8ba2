/*
 * Handles coordinator frames that tell of a device leaving, answering with its network address, or
 * sharing an address with another device. The handlers that take a raw buffer and have a frame
 * overload drop a null pointer and pass the decoded header on; the handler for the other-device
 * table reads the buffer itself. A leave first marks a running interview as aborted and then
 * removes the device endpoint by endpoint, while an address answer updates the stored address.
 * Stored nodes are looked at under a list guard, and what is needed later is copied out, so
 * publishing and sending run after the guard is released.
 */
#include "devices/leave_handling.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "coord/coord_passthrough.h"
#include "coord/retransmission.h"
#include "devices/device_delete.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/shared_text.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"

// Address of the leave being worked on, 0 when there is none.
std::atomic<uint16_t> LeaveDeviceNwkaddr{0};

namespace {
constexpr uint8_t kCommandNwkAddrRequest = 0x27;

// An interview of the address stops at its next step and forgets the endpoints it had described.
void AbortInterview(const uint8_t nwk[2]) {
    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    if (!rec) return;
    // The mark, the count and the descriptors change under one guard, so a task reading under it
    // never meets a count whose descriptors are already cleared.
    ZigbeeListEdit edit;
    rec->JoinStaus = 2;
    rec->GetBindState = 0;
    rec->EpointDescNumReadingResult = 0;
    for (EpointDesc_t &e : rec->EpointDescArray) e = EpointDesc_t{};
}

void PurgeLeaving(const uint8_t nwk[2]) {
    uint8_t mac[8];
    {
        ZigbeeNode node = GetZigbeeDevByNwkaddr(nwk);
        if (!node) return;
        ZigbeeListWalk walk;
        // The MAC is copied because the steps below remove the very nodes it comes from.
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
    }
    char macText[17];
    devList_MacText(mac, macText);
    devdel_AnnounceRemoving(macText);

    epInfo_t first;
    // This list is taken before any removal, since the closing message still has to name the
    // endpoints once they are gone. With an empty list the route and automation steps are skipped,
    // but the message is still published.
    const std::vector<devdel_Endpoint> endpoints = devdel_EndpointsOf(macText, &first);
    if (!endpoints.empty()) {
        ZbRouteDelInfo(first.nwkAddr);
        devdel_PurgeAutomation(mac);
    }
    for (const devdel_Endpoint &e : endpoints) devdel_RemoveEndpoint(mac, e.endpoint);
    bus_PublishText(0, devdel_RemovedText(macText, macText, endpoints), "RemoveDeviceRespon", 1);
}
}  // namespace

void Device_NWKLeaveHandle(const coord_RxFrame &rx) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog("Device_NWKLeaveHandle", 0);
    const uint8_t nwk[2] = {rx.nwk[0], rx.nwk[1]};
    const uint16_t addr = static_cast<uint16_t>(nwk[0] | nwk[1] << 8);
    // The swap and the comparison are one atomic step, so a repeated frame for the address in
    // progress returns here. Bytes 0x34, 0x12 give 0x1234. Address 0 equals the idle value and
    // returns too.
    if (LeaveDeviceNwkaddr.exchange(addr) == addr) return;
    // Marking comes first: if the purge ran before it, the interview could go on adding endpoints
    // unmarked. This does not wait for the task to end.
    AbortInterview(nwk);
    PurgeLeaving(nwk);
    LeaveDeviceNwkaddr = 0;
}

void Device_NWKLeaveHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_NWKLeaveHandle(coord_RxHeaderOf(rpcBuff));
}

void Device_NWKLeaveHandleElseGW(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return;
    // The buffer must hold at least four bytes; the address is in the third and fourth.
    const uint8_t nwk[2] = {rpcBuff[2], rpcBuff[3]};
    uint8_t mac[8];
    std::vector<uint8_t> endpoints;
    {
        ElseDevListWalk walk;
        ZigbeeNode node = ElseGetZigbeeDevByNwkaddr(nwk);
        if (!node) return;
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
        // The address lookup yields one node, while a device has a node per endpoint, so the rest
        // are gathered by MAC.
        for (ZigbeeNode n = walk.head(); n; n = n->next)
            if (n->ZigbeeDev && std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) == 0)
                endpoints.push_back(n->ZigbeeDev->endpoint);
    }
    devdel_PurgeAutomation(mac);
    for (uint8_t ep : endpoints) {
        // Repeats until the call reports nothing more removed, which clears duplicate entries of
        // one endpoint.
        while (ElsedevListRemoveDeviceByIeeeEpoint(mac, ep)) {
        }
        ElseRemoveZigbeeDevByMacEpoint(mac, ep);
    }
}

void Device_ZDPNWKAddressResponse(const coord_RxFrame &rx, unsigned char commandid) {
    // Ten bytes are the 2-byte address followed by the 8-byte MAC.
    if (rx.dataLen < 10) return;  // a short answer is not read past its data
    const unsigned char *d = rx.data;
    const uint8_t nwk[2] = {d[0], d[1]};
    uint8_t mac[8];
    std::memcpy(mac, d + 2, 8);
    ZigbeeNode node = GetZigbeeDevByMac(mac);
    if (!node) return;
    bool changed;
    {
        ZigbeeListWalk walk;
        // Compared before the update below, which would overwrite the old address and hide the
        // change.
        changed = std::memcmp(node->ZigbeeDev->nwkAddr, nwk, 2) != 0;
    }
    char macText[17];
    devList_MacText(mac, macText);
    const unsigned addr = nwk[0] | nwk[1] << 8;
    if (changed) {
        char line[96];
        debuglog_EtcQzkdatZbCoordinatorDebugLog("Device_ZDPNWKAddressResponse", 0);
        std::snprintf(line, sizeof line, "NwkAddrChange:%d,NWK_Addr:0x%04x,MAC_Addr:\"%s\"", 1, addr, macText);
        debuglog_EtcQzkdatZbCoordinatorDebugLog(line, 0);
        debuglog_EtcQzkdatZbCoordinatorDebugLog("dbdevice_LinkedListUpdateEPDeviceInfoByMAC", 0);
        dbdevice_LinkedListUpdateEPDeviceInfo(mac, nwk);
        debuglog_EtcQzkdatZbCoordinatorDebugLog("dbdevice_DBdatUpdateEPDeviceInfoByMAC", 0);
        // This call gets the MAC but not the new address, so it stays behind the list update. An
        // unchanged address skips it.
        dbdevice_DBdatUpdateEPDeviceInfoByMAC(mac);
    } else {
        dbdevice_LinkedListUpdateEPDeviceInfo(mac, nwk);
    }
    // Clients get the numbers in hex as they always did, though that is not strict JSON.
    char text[160];
    std::snprintf(text, sizeof text,
                  "{\"Data_ID\":2600,\"Data\":{\"Command_ID\":0x%02x,\"NWK_Addr\":0x%04x,\"MAC_Addr\":\"%s\","
                  "\"NwkAddrChange\":%d}}",
                  commandid, addr, macText, changed ? 1 : 0);
    bus_PublishText(0, text, "ZbCoord/ZDP_NWKAddressResponse", 1);
}

void Device_ZDPNWKAddressResponse(unsigned char *rpcBuff, unsigned char commandid) {
    if (rpcBuff) Device_ZDPNWKAddressResponse(coord_RxHeaderOf(rpcBuff), commandid);
}

void Device_NWKNetworkStatusAddressConflict(const coord_RxFrame &rx, unsigned char commandid) {
    if (rx.dataLen < 2) return;
    const unsigned char *d = rx.data;
    const uint8_t nwk[2] = {d[0], d[1]};
    const unsigned addr = nwk[0] | nwk[1] << 8;
    char text[128];
    std::snprintf(text, sizeof text, "Time:%d, AddressConflict:0x%04x", static_cast<int>(platform_Time()), addr);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(text, 0);
    std::snprintf(text, sizeof text, "{\"Data_ID\":2600,\"Data\":{\"Command_ID\":0x%02x,\"AddressConflict\":0x%04x}}",
                  commandid, addr);
    // Published before the lookup, so a conflict on an address with no stored node is still
    // reported.
    bus_PublishText(0, text, "ZbCoord/NWK_NetworkStatus_AddressConflict_Respon", 1);

    ZigbeeNode node = GetZigbeeDevByNwkaddr(nwk);
    if (!node) return;
    uint8_t mac[8], to[2];
    {
        ZigbeeListWalk walk;
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
        std::memcpy(to, node->ZigbeeDev->nwkAddr, 2);
    }
    // The stored MAC is the payload, so the request names one device even though the address is
    // shared.
    Device_PassthroughDataToCoord_ZDO_SPsend(to, kCommandNwkAddrRequest, mac, sizeof mac);
}

void Device_NWKNetworkStatusAddressConflict(unsigned char *rpcBuff, unsigned char commandid) {
    if (rpcBuff) Device_NWKNetworkStatusAddressConflict(coord_RxHeaderOf(rpcBuff), commandid);
}
