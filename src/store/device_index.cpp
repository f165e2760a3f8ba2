/*
 * Files each linked node in two hash maps, by NWK address and by MAC, and keeps the buckets sorted
 * by place, so the first slot of a bucket is the node nearest the head. DeviceChain changes links,
 * count and index in one call. mEntries remembers the keys a node was filed under, which lets
 * remove and readdressed find its old buckets after the record itself has changed.
 */
#include "store/device_index.h"

#include <algorithm>
#include <cstring>

namespace {
// Low byte first: the bytes 0x34, 0x12 give 0x1234.
uint16_t NwkKey(const uint8_t nwk[2]) { return static_cast<uint16_t>(nwk[0] | nwk[1] << 8); }

uint64_t MacKey(const uint8_t mac[8]) {
    uint64_t k;
    std::memcpy(&k, mac, sizeof k);
    return k;
}

template <typename Map, typename Key>
const DeviceIndex::Bucket *Find(const Map &map, Key key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}
}  // namespace

void DeviceIndex::Insert(Bucket &b, const Slot &s) {
    auto at = std::upper_bound(b.begin(), b.end(), s.place, [](int64_t p, const Slot &x) { return p < x.place; });
    b.insert(at, s);
}

void DeviceIndex::Erase(std::unordered_map<uint16_t, Bucket> &map, uint16_t key, const Zigbee_InfoList *node) {
    auto it = map.find(key);
    if (it == map.end()) return;
    std::erase_if(it->second, [node](const Slot &s) { return s.node.get() == node; });
    // An empty bucket is dropped, so look-ups give none for a key without nodes.
    if (it->second.empty()) map.erase(it);
}

void DeviceIndex::Erase(std::unordered_map<uint64_t, Bucket> &map, uint64_t key, const Zigbee_InfoList *node) {
    auto it = map.find(key);
    if (it == map.end()) return;
    std::erase_if(it->second, [node](const Slot &s) { return s.node.get() == node; });
    if (it->second.empty()) map.erase(it);
}

void DeviceIndex::add(const ZigbeeNode &node, int64_t place) {
    if (!node || !node->ZigbeeDev) return;
    // Adding a node again moves it instead of listing it twice.
    remove(node.get());
    const Entry e{place, NwkKey(node->ZigbeeDev->nwkAddr), MacKey(node->ZigbeeDev->MacAddr)};
    mEntries[node.get()] = e;
    Insert(mByNwk[e.nwk], Slot{place, node});
    Insert(mByMac[e.mac], Slot{place, node});
}

// Places go down from -1 at the head and up from 1 at the tail: two head adds and one tail add
// give -1, -2 and 1, read in list order as -2, -1, 1.
void DeviceIndex::addAtHead(const ZigbeeNode &node) { add(node, --mHead); }

void DeviceIndex::addAtTail(const ZigbeeNode &node) { add(node, ++mTail); }

void DeviceIndex::remove(const Zigbee_InfoList *node) {
    auto it = mEntries.find(node);
    if (it == mEntries.end()) return;
    Erase(mByNwk, it->second.nwk, node);
    Erase(mByMac, it->second.mac, node);
    mEntries.erase(it);
}

void DeviceIndex::readdressed(const Zigbee_InfoList *node) {
    auto it = mEntries.find(node);
    if (it == mEntries.end() || !node->ZigbeeDev) return;
    const uint16_t now = NwkKey(node->ZigbeeDev->nwkAddr);
    if (now == it->second.nwk) return;
    Bucket &old = mByNwk[it->second.nwk];
    auto slot = std::find_if(old.begin(), old.end(), [node](const Slot &s) { return s.node.get() == node; });
    if (slot == old.end()) return;
    // Copied before Erase, which destroys the slot and may drop the whole bucket that old refers
    // to.
    const Slot moved = *slot;
    Erase(mByNwk, it->second.nwk, node);
    it->second.nwk = now;
    Insert(mByNwk[now], moved);
}

void DeviceIndex::clear() {
    mEntries.clear();
    mByNwk.clear();
    mByMac.clear();
    mHead = mTail = 0;
}

const DeviceIndex::Bucket *DeviceIndex::ofNwk(const uint8_t nwk[2]) const { return Find(mByNwk, NwkKey(nwk)); }

const DeviceIndex::Bucket *DeviceIndex::ofMac(const uint8_t mac[8]) const { return Find(mByMac, MacKey(mac)); }

std::optional<int64_t> DeviceIndex::placeOf(const Zigbee_InfoList *node) const {
    auto it = mEntries.find(node);
    if (it == mEntries.end()) return std::nullopt;
    return it->second.place;
}

void DeviceChain::pushHead(const ZigbeeNode &node) {
    node->next = mHead;
    mHead = node;
    if (!mLast) mLast = node;
    mCount.fetch_add(1);
    mIndex.addAtHead(node);
}

void DeviceChain::pushTail(const ZigbeeNode &node) {
    node->next = nullptr;
    (mLast ? mLast->next : mHead) = node;
    mLast = node;
    mCount.fetch_add(1);
    mIndex.addAtTail(node);
}

void DeviceChain::clear() {
    mIndex.clear();
    // A node still referenced elsewhere survives, but its next link is moved out and reads as
    // none.
    ZigbeeNode n = std::move(mHead);
    mHead = nullptr;
    mLast = nullptr;
    mCount.store(0);
    while (n) n = std::move(n->next);
}
