/*
 * Keeps one device list and one list of join records behind a single guard. Look-ups by MAC or NWK
 * address read the index buckets, while frame ids and join records are searched along the chain. A
 * look-up holds the guard until it returns and hands out a shared pointer, so a node stays alive
 * after it is unlinked. Changes to the links go through the guard's exclusive hold; a deletion
 * asked for inside the caller's own walk answers at once and unlinks when that walk ends.
 */
#include "store/device_list.h"

#include <array>
#include <cstring>

#include "bus/replies.h"
#include "store/device_index.h"
#include "store/list_guard.h"

std::atomic<int> g_ZigbeeNum{0};
std::atomic<uint8_t> g_ZigbeeListForeachFlag{0};
std::atomic<uint8_t> g_ZigbeeListDelFlag{0};

// Reached only through the guard (ZigbeeListWalk / ZigbeeListEdit and the operations below).
ZigbeeNode g_p_ZigbeeListHead;
ZigbeeNode g_p_ZigbeelistLast;
ZigbeeJoinRecord p_ZigbeeInfoTempHead;

namespace {
ListGuard sGuard(g_ZigbeeListForeachFlag, g_ZigbeeListDelFlag);
// The links with their index by address and MAC; changed only under sGuard's exclusive hold.
DeviceChain sChain(g_p_ZigbeeListHead, g_p_ZigbeelistLast, g_ZigbeeNum);
// Read-only view for the look-ups; the one direct index change, in devList_SetNwkAddr, goes
// through sChain.
const DeviceIndex &sIndex = sChain.index();

bool macEquals(const epInfo_t &r, const uint8_t mac[8]) { return std::memcmp(r.MacAddr, mac, 8) == 0; }

// Value of a lower-case hex digit, -1 for anything else (upper case included: such texts match no device).
int LowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
bool nwkEquals(const epInfo_t &r, const uint8_t nwk[2]) { return std::memcmp(r.nwkAddr, nwk, 2) == 0; }

template <typename Pred>
ZigbeeNode findFirst(Pred pred) {
    ListWalkHold hold(sGuard);
    return devList_FindFrom(g_p_ZigbeeListHead, pred);
}

// The first node of the bucket that pred accepts, in list order.
template <typename Pred>
ZigbeeNode findIndexed(const DeviceIndex::Bucket *(DeviceIndex::*bucket)(const uint8_t *) const, const uint8_t *key,
                       Pred pred) {
    ListWalkHold hold(sGuard);
    return devIndex_First((sIndex.*bucket)(key), pred);
}

// Where a walk "from start on" begins: the start's place when it is still linked, else the head (a deletion
// happened since the caller got it).
int64_t linkedStartOrHead(const ZigbeeNode &start) { return sIndex.placeOf(start.get()).value_or(INT64_MIN); }

// Exclusive hold required. Unlinks the first node whose record matches; the node lives on while referenced.
template <typename Pred>
bool unlinkFirst(Pred pred) {
    // A node without a record is passed over, so pred can rely on having one.
    return sChain.unlinkFirst([&pred](const Zigbee_InfoList &n) { return n.ZigbeeDev && pred(*n.ZigbeeDev); });
}

// Runs a deletion: at once under the exclusive hold, or, inside this thread's own walk, when the walk ends.
template <typename Pred>
bool deleteFirst(Pred pred) {
    ListDelFlagRaise raised(sGuard);
    if (sGuard.walkingOnThisThread()) {
        // The links must stay as they are under the running walk, so this just looks for a match
        // to have an answer for the caller.
        if (!devList_FindFrom(g_p_ZigbeeListHead, pred)) return false;
        // The predicate is copied into the change because it runs after this call has returned;
        // one passed here must own its key and not point at the caller's.
        sGuard.changeLinks([pred] { unlinkFirst(pred); });
        return true;
    }
    ListEditHold hold(sGuard);
    return unlinkFirst(pred);
}

template <typename Pred>
ZigbeeJoinRecord findJoin(Pred pred) {
    ListWalkHold hold(sGuard);
    for (ZigbeeJoinRecord r = p_ZigbeeInfoTempHead; r; r = r->next)
        if (pred(*r)) return r;
    return nullptr;
}

template <typename Pred>
bool unlinkJoin(Pred pred) {
    ZigbeeJoinRecord prev;
    for (ZigbeeJoinRecord r = p_ZigbeeInfoTempHead; r; prev = r, r = r->next) {
        if (!pred(*r)) continue;
        (prev ? prev->next : p_ZigbeeInfoTempHead) = r->next;
        return true;
    }
    return false;
}

template <typename Pred>
int deleteJoin(Pred pred) {
    ListDelFlagRaise raised(sGuard);
    if (sGuard.walkingOnThisThread()) {
        bool found = false;
        for (ZigbeeJoinRecord r = p_ZigbeeInfoTempHead; r && !found; r = r->next) found = pred(*r);
        if (found) sGuard.changeLinks([pred] { unlinkJoin(pred); });
        return found ? 1 : 0;
    }
    ListEditHold hold(sGuard);
    return unlinkJoin(pred) ? 1 : 0;
}

// Drops a chain node by node so that a long list never recurses in the destructors.
template <typename Ptr>
void dropChain(Ptr head) {
    while (head) {
        // The link is moved out before the node is released, so its destructor finds no next node
        // to destroy in turn.
        Ptr next = std::move(head->next);
        head = std::move(next);
    }
}
}  // namespace

ListGuard &devList_Guard() { return sGuard; }

// The shared hold lasts as long as the object, so nodes reached through next stay linked until it
// is destroyed.
ZigbeeListWalk::ZigbeeListWalk() { sGuard.lockShared(); }
ZigbeeListWalk::~ZigbeeListWalk() { sGuard.unlockShared(); }
ZigbeeNode ZigbeeListWalk::head() const { return g_p_ZigbeeListHead; }
ZigbeeJoinRecord ZigbeeListWalk::joinHead() const { return p_ZigbeeInfoTempHead; }

ZigbeeListEdit::ZigbeeListEdit() { sGuard.lockExclusive(); }
ZigbeeListEdit::~ZigbeeListEdit() { sGuard.unlockExclusive(); }
ZigbeeNode ZigbeeListEdit::head() const { return g_p_ZigbeeListHead; }
ZigbeeJoinRecord ZigbeeListEdit::joinHead() const { return p_ZigbeeInfoTempHead; }

// Reads the first sixteen characters as lower-case hex, most significant byte first, and ignores
// what follows. On a bad digit the bytes already stored in mac remain, so mac is usable only after
// true.
bool devList_ParseMacText(const char *macText, uint8_t mac[8]) {
    if (macText == nullptr) return false;
    for (int i = 0; i < 8; ++i) {
        // A NUL ends the text before the digit after it is read.
        int hi = LowerHexValue(macText[2 * i]);
        if (hi < 0) return false;
        int lo = LowerHexValue(macText[2 * i + 1]);
        if (lo < 0) return false;
        // The first pair goes to the last byte: text starting with a1 sets mac[7] to 10 << 4 | 1,
        // which is 0xA1.
        mac[7 - i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool devList_MacTextEquals(const uint8_t mac[8], const char *macText) {
    uint8_t parsed[8];
    return devList_ParseMacText(macText, parsed) && std::memcmp(parsed, mac, 8) == 0;
}

void devList_MacText(const uint8_t mac[8], char out[17]) { bus_FormatMac(mac, out); }

ZigbeeNode GetZigbeeDevByMac(const uint8_t mac[8]) {
    return findIndexed(&DeviceIndex::ofMac, mac, [mac](const epInfo_t &r) { return macEquals(r, mac); });
}

ZigbeeNode GetZigbeeDevByMacEpoint(const uint8_t mac[8], uint8_t endpoint) {
    return findIndexed(&DeviceIndex::ofMac, mac,
                       [mac, endpoint](const epInfo_t &r) { return macEquals(r, mac) && r.endpoint == endpoint; });
}

ZigbeeNode GetZigbeeDevByMacCharEpoint(const char *macText, uint8_t endpoint) {
    uint8_t mac[8];
    if (!devList_ParseMacText(macText, mac)) return nullptr;
    return GetZigbeeDevByMacEpoint(mac, endpoint);
}

// The start node itself can be the answer, so a caller stepping through a device's endpoints
// passes the next node of the last result. When start is no longer linked, the search begins at
// the head and may give a node seen before.
ZigbeeNode GetZigbeeDevByMacChar2(const ZigbeeNode &start, const char *macText) {
    uint8_t mac[8];
    if (!start || !devList_ParseMacText(macText, mac)) return nullptr;
    ListWalkHold hold(sGuard);
    return devIndex_First(sIndex.ofMac(mac), [&mac](const epInfo_t &r) { return macEquals(r, mac); },
                          linkedStartOrHead(start));
}

ZigbeeNode GetZigbeeDevByNwkaddr(const uint8_t nwk[2]) {
    return findIndexed(&DeviceIndex::ofNwk, nwk, [nwk](const epInfo_t &r) { return nwkEquals(r, nwk); });
}

ZigbeeNode GetZigbeeDevByNwkaddr2(const ZigbeeNode &start, const uint8_t nwk[2]) {
    if (!start) return nullptr;
    ListWalkHold hold(sGuard);
    return devIndex_First(sIndex.ofNwk(nwk), [nwk](const epInfo_t &r) { return nwkEquals(r, nwk); },
                          linkedStartOrHead(start));
}

ZigbeeNode GetZigbeeDevByNwkaddrEpoint(const uint8_t nwk[2], uint8_t endpoint) {
    return findIndexed(&DeviceIndex::ofNwk, nwk,
                       [nwk, endpoint](const epInfo_t &r) { return nwkEquals(r, nwk) && r.endpoint == endpoint; });
}

ZigbeeNode GetZigbeeDevByZCLFrameId(uint8_t frameId) {
    // Frame ids are not indexed, so this walks the chain from the head.
    return findFirst([frameId](const epInfo_t &r) { return r.ZCLBindFrameId == frameId; });
}

ZigbeeNode GetZigbeeDevByZDOFrameId(uint8_t frameId) {
    return findFirst([frameId](const epInfo_t &r) { return r.ZDOBindFrameId == frameId; });
}

uint8_t GetEpointByMacClusterId(const uint8_t mac[8], uint16_t clusterId) {
    ZigbeeNode n = findIndexed(&DeviceIndex::ofMac, mac, [mac, clusterId](const epInfo_t &r) {
        if (!macEquals(r, mac)) return false;
        for (uint16_t c : r.OutClusterList)
            if (c == clusterId) return true;
        return false;
    });
    // 0 stands for no endpoint with that output cluster.
    return n ? n->ZigbeeDev->endpoint : 0;
}

uint16_t GetEPDevNumByMac(const char *macText, uint8_t *epArray, size_t epArrayLen) {
    uint8_t mac[8];
    if (!devList_ParseMacText(macText, mac)) return 0;
    ListWalkHold hold(sGuard);
    uint16_t count = 0;
    devList_EachOfMac(mac, [&](const ZigbeeNode &n) {
        // Counting goes on after the array is full: five endpoints and room for three fill three
        // entries and return 5, so the caller must not read past its own length.
        if (epArray != nullptr && count < epArrayLen) epArray[count] = n->ZigbeeDev->endpoint;
        ++count;
    });
    return count;
}

uint16_t GetEPDevNumByMacUint8(const uint8_t mac[8]) {
    ListWalkHold hold(sGuard);
    uint16_t count = 0;
    devList_EachOfMac(mac, [&count](const ZigbeeNode &) { ++count; });
    return count;
}

void AddZigbeeDevAtHead(ZigbeeNode node) {
    if (!node) return;
    // The node is captured by value, which keeps it alive if the change waits for the end of this
    // thread's walk; until then look-ups do not find it.
    sGuard.changeLinks([node] { sChain.pushHead(node); });
}

void devList_AppendAtTail(ZigbeeNode node) {
    if (!node) return;
    sGuard.changeLinks([node] { sChain.pushTail(node); });
}

int dbdevice_MemZBDeviceListDeleteByMACEP(const uint8_t mac[8], uint8_t endpoint) {
    // Copied so that a deletion put off to the end of the walk does not read the caller's array.
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    bool found = deleteFirst([key, endpoint](const epInfo_t &r) {
        return std::memcmp(r.MacAddr, key.data(), 8) == 0 && r.endpoint == endpoint;
    });
    // Changes the list and not the device file. Inside a walk 0 means found; the node is still
    // linked until the walk ends.
    return found ? 0 : -1;
}

void RemoveZigbeeDevHead() {
    ListDelFlagRaise raised(sGuard);
    sGuard.changeLinks([] { sChain.unlinkFirst([](const Zigbee_InfoList &) { return true; }); });
}

void dbdevice_LinkedListUpdateEPDeviceInfo(const uint8_t mac[8], const uint8_t nwk[2]) {
    ZigbeeListEdit edit;
    // devList_SetNwkAddr refiles nodes by address and leaves the MAC buckets alone, so this pass
    // over one MAC is not disturbed. Its exclusive hold nests in the one taken here.
    devList_EachOfMac(mac, [nwk](const ZigbeeNode &n) {
        devList_SetNwkAddr(*n, nwk);
        n->Isonline = 1;
    });
}

void devList_SetNwkAddr(Zigbee_InfoList &node, const uint8_t nwk[2]) {
    if (!node.ZigbeeDev) return;
    ZigbeeListEdit edit;
    // The bytes change first because readdressed compares them with the address the node is filed
    // under; called earlier it would see no difference and leave the node in the old bucket.
    std::memcpy(node.ZigbeeDev->nwkAddr, nwk, 2);
    sChain.index().readdressed(&node);
}

// Takes no hold: the caller must have one for as long as it uses the bucket, since a change can
// move or drop it.
const DeviceIndex::Bucket *devList_NwkBucket(const uint8_t nwk[2]) { return sIndex.ofNwk(nwk); }

const DeviceIndex::Bucket *devList_MacBucket(const uint8_t mac[8]) { return sIndex.ofMac(mac); }

void devList_Clear() {
    sGuard.changeLinks([] { sChain.clear(); });
}

void AddZigbeeInfoTempAtHead(ZigbeeJoinRecord record) {
    if (!record) return;
    sGuard.changeLinks([record] {
        record->next = p_ZigbeeInfoTempHead;
        p_ZigbeeInfoTempHead = record;
    });
}

ZigbeeJoinRecord GetZigbeeInfoTemp(const uint8_t nwk[2]) {
    return findJoin([nwk](const ZigbeeInfoTemp &r) { return std::memcmp(r.NwkAddr, nwk, 2) == 0; });
}

ZigbeeJoinRecord GetZigbeeInfoTempByMac(const uint8_t mac[8]) {
    return findJoin([mac](const ZigbeeInfoTemp &r) { return std::memcmp(r.MacAddr, mac, 8) == 0; });
}

ZigbeeJoinRecord GetZigbeeInfoTempByMacChar(const char *macText) {
    uint8_t mac[8];
    if (!devList_ParseMacText(macText, mac)) return nullptr;
    return GetZigbeeInfoTempByMac(mac);
}

int DelZigbeeInfoTempByMac(const uint8_t mac[8]) {
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    // Gives 1 when a record matched and 0 when none did, unlike the 0 and -1 of
    // dbdevice_MemZBDeviceListDeleteByMACEP.
    return deleteJoin([key](const ZigbeeInfoTemp &r) { return std::memcmp(r.MacAddr, key.data(), 8) == 0; });
}

int DelZigbeeInfoTempByNwkAddr(const uint8_t nwk[2]) {
    std::array<uint8_t, 2> key{nwk[0], nwk[1]};
    return deleteJoin([key](const ZigbeeInfoTemp &r) { return std::memcmp(r.NwkAddr, key.data(), 2) == 0; });
}

void devList_ClearJoinList() {
    sGuard.changeLinks([] {
        ZigbeeJoinRecord old = std::move(p_ZigbeeInfoTempHead);
        p_ZigbeeInfoTempHead = nullptr;
        dropChain(std::move(old));
    });
}
