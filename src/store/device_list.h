// The device list (one node per endpoint of this gateway's network) and the join list.
// Both lists share one ListGuard: look-ups walk under its shared hold, changes of links take it exclusive.
// Look-ups return shared node references, so a node stays valid while the caller keeps it, even when it is
// deleted meanwhile. To walk the list or change node fields, take a ZigbeeListWalk / ZigbeeListEdit.
// An index by NWK address and MAC (store/device_index.h) follows every add, delete and address change under
// the same guard, so the look-ups by address or MAC visit only that key's endpoints; a node's MAC, endpoint
// and address change only through the operations here (devList_SetNwkAddr for the address).
// Lock order: this guard first, then the record-engine lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "store/device_index.h"
#include "store/device_types.h"

class ListGuard;

extern std::atomic<int> g_ZigbeeNum;                     // nodes in the device list; changes with the links
extern std::atomic<uint8_t> g_ZigbeeListForeachFlag;     // 1 while a walk of the device or join list runs
extern std::atomic<uint8_t> g_ZigbeeListDelFlag;         // 1 while a deletion (or a device-file delete) runs

// The guard of the device list and the join list.
ListGuard &devList_Guard();

// Shared hold of the device list and join list: walk from head() / joinHead() along next.
class ZigbeeListWalk {
public:
    ZigbeeListWalk();
    ~ZigbeeListWalk();
    ZigbeeListWalk(const ZigbeeListWalk &) = delete;
    ZigbeeListWalk &operator=(const ZigbeeListWalk &) = delete;
    ZigbeeNode head() const;
    ZigbeeJoinRecord joinHead() const;
};

// Exclusive hold for changing fields of nodes or their records (Isonline, nwkAddr, names ...).
// Inside this thread's own walk it keeps the walk's shared hold instead (never deadlocks on itself).
class ZigbeeListEdit {
public:
    ZigbeeListEdit();
    ~ZigbeeListEdit();
    ZigbeeListEdit(const ZigbeeListEdit &) = delete;
    ZigbeeListEdit &operator=(const ZigbeeListEdit &) = delete;
    ZigbeeNode head() const;
    ZigbeeJoinRecord joinHead() const;
};

// A MAC as 16 lower-case hex digits, most significant byte first (the "Char" look-ups compare this).
void devList_MacText(const uint8_t mac[8], char out[17]);
// The MAC (least significant byte first, as stored) of a text whose first 16 characters are lower-case hex
// digits; false for any other text (none, shorter, upper case, not hex), which matches no device.
// Look-ups by text parse it once and compare bytes.
bool devList_ParseMacText(const char *macText, uint8_t mac[8]);
// Whether the MAC's text is the first 16 characters of macText (none: false).
bool devList_MacTextEquals(const uint8_t mac[8], const char *macText);
// The first node from n on whose record pred accepts; the caller holds its list's guard.
template <typename Pred>
ZigbeeNode devList_FindFrom(ZigbeeNode n, Pred pred) {
    for (; n; n = n->next)
        if (n->ZigbeeDev && pred(*n->ZigbeeDev)) return n;
    return nullptr;
}

// Look-ups: first match from the head, or none.
ZigbeeNode GetZigbeeDevByMac(const uint8_t mac[8]);
ZigbeeNode GetZigbeeDevByMacEpoint(const uint8_t mac[8], uint8_t endpoint);
ZigbeeNode GetZigbeeDevByMacCharEpoint(const char *macText, uint8_t endpoint);
// Next endpoint of the device from start on (start none: none). A start node no longer in the list starts
// the walk again at the head.
ZigbeeNode GetZigbeeDevByMacChar2(const ZigbeeNode &start, const char *macText);
ZigbeeNode GetZigbeeDevByNwkaddr(const uint8_t nwk[2]);
ZigbeeNode GetZigbeeDevByNwkaddr2(const ZigbeeNode &start, const uint8_t nwk[2]);
ZigbeeNode GetZigbeeDevByNwkaddrEpoint(const uint8_t nwk[2], uint8_t endpoint);
ZigbeeNode GetZigbeeDevByZCLFrameId(uint8_t frameId);
ZigbeeNode GetZigbeeDevByZDOFrameId(uint8_t frameId);
// Endpoint number of the first endpoint of the device whose output clusters hold the cluster; 0 when none.
uint8_t GetEpointByMacClusterId(const uint8_t mac[8], uint16_t clusterId);
// Number of endpoints of the device; their endpoint numbers go to epArray (at most epArrayLen) in list order.
// 0xFFFF is kept as the "list emptied during a wait" answer; with a real lock it is no longer produced.
uint16_t GetEPDevNumByMac(const char *macText, uint8_t *epArray = nullptr, size_t epArrayLen = 0);
uint16_t GetEPDevNumByMacUint8(const uint8_t mac[8]);

// Changes of the device list.
void AddZigbeeDevAtHead(ZigbeeNode node);
// 0, or -1 when not found.
int dbdevice_MemZBDeviceListDeleteByMACEP(const uint8_t mac[8], uint8_t endpoint);
void RemoveZigbeeDevHead();
// Every endpoint of the device gets the new network address and is marked online.
void dbdevice_LinkedListUpdateEPDeviceInfo(const uint8_t mac[8], const uint8_t nwk[2]);
// Gives one endpoint a new network address (its index entry follows); takes the exclusive hold.
void devList_SetNwkAddr(Zigbee_InfoList &node, const uint8_t nwk[2]);
// The endpoints of an address or of a MAC, in list order, without a walk; the caller holds the guard (a
// ZigbeeListWalk or ZigbeeListEdit) for as long as it uses the bucket, and adds or deletes no node meanwhile.
const DeviceIndex::Bucket *devList_NwkBucket(const uint8_t nwk[2]);
const DeviceIndex::Bucket *devList_MacBucket(const uint8_t mac[8]);
template <typename Fn>
void devList_EachOfNwk(const uint8_t nwk[2], Fn fn) {
    if (const DeviceIndex::Bucket *b = devList_NwkBucket(nwk))
        for (const DeviceIndex::Slot &s : *b) fn(s.node);
}
template <typename Fn>
void devList_EachOfMac(const uint8_t mac[8], Fn fn) {
    if (const DeviceIndex::Bucket *b = devList_MacBucket(mac))
        for (const DeviceIndex::Slot &s : *b) fn(s.node);
}
// Appends at the tail (the load keeps file order).
void devList_AppendAtTail(ZigbeeNode node);
// Empties the device list (load, tests).
void devList_Clear();

// Join list.
void AddZigbeeInfoTempAtHead(ZigbeeJoinRecord record);
ZigbeeJoinRecord GetZigbeeInfoTemp(const uint8_t nwk[2]);
ZigbeeJoinRecord GetZigbeeInfoTempByMac(const uint8_t mac[8]);
ZigbeeJoinRecord GetZigbeeInfoTempByMacChar(const char *macText);
// 1, or 0 when not found.
int DelZigbeeInfoTempByMac(const uint8_t mac[8]);
int DelZigbeeInfoTempByNwkAddr(const uint8_t nwk[2]);
void devList_ClearJoinList();
