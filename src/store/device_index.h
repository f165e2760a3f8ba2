// An index of one device list (this gateway's or the other gateways') by NWK address and by MAC. Each bucket
// holds the linked nodes of one key in list order, so a look-up that answers the first match from the head, or a
// pass over one device's or one address's endpoints, visits that bucket instead of the whole list.
// No lock of its own: the list's guard covers it. It changes together with the links, under the exclusive
// hold, and with a node's NWK address (readdressed); it is read under the shared hold.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "store/device_types.h"

class DeviceIndex {
public:
    struct Slot {
        int64_t place;  // list order: smaller is nearer the head
        ZigbeeNode node;
    };
    using Bucket = std::vector<Slot>;

    // A node without a record is not indexed: no look-up matches it.
    void addAtHead(const ZigbeeNode &node);
    void addAtTail(const ZigbeeNode &node);
    void remove(const Zigbee_InfoList *node);
    // The node's NWK address changed: it moves to the bucket of its new address and keeps its place.
    void readdressed(const Zigbee_InfoList *node);
    void clear();

    // The nodes of the address or MAC in list order; none when no node has it.
    const Bucket *ofNwk(const uint8_t nwk[2]) const;
    const Bucket *ofMac(const uint8_t mac[8]) const;
    // The node's place; none when the node is not in the list.
    std::optional<int64_t> placeOf(const Zigbee_InfoList *node) const;
    size_t size() const { return mEntries.size(); }

private:
    struct Entry {
        int64_t place;
        uint16_t nwk;  // the keys the node is filed under
        uint64_t mac;
    };
    void add(const ZigbeeNode &node, int64_t place);
    static void Insert(Bucket &b, const Slot &s);
    static void Erase(std::unordered_map<uint16_t, Bucket> &map, uint16_t key, const Zigbee_InfoList *node);
    static void Erase(std::unordered_map<uint64_t, Bucket> &map, uint64_t key, const Zigbee_InfoList *node);

    std::unordered_map<const Zigbee_InfoList *, Entry> mEntries;
    std::unordered_map<uint16_t, Bucket> mByNwk;
    std::unordered_map<uint64_t, Bucket> mByMac;
    // Places handed out so far: a node added at the head goes below every other, one at the tail above.
    int64_t mHead = 0;
    int64_t mTail = 0;
};

// The first node of the bucket, from place `from` on, whose record pred accepts; none for no bucket.
template <typename Pred>
ZigbeeNode devIndex_First(const DeviceIndex::Bucket *b, Pred pred, int64_t from = INT64_MIN) {
    if (b == nullptr) return nullptr;
    for (const DeviceIndex::Slot &s : *b)
        if (s.place >= from && s.node->ZigbeeDev && pred(*s.node->ZigbeeDev)) return s.node;
    return nullptr;
}

// The links of one device list (head, tail and count) with its index, changed together. The list's exclusive hold
// is held for every change.
class DeviceChain {
public:
    DeviceChain(ZigbeeNode &head, ZigbeeNode &last, std::atomic<int> &count) : mHead(head), mLast(last), mCount(count) {}
    DeviceChain(const DeviceChain &) = delete;
    DeviceChain &operator=(const DeviceChain &) = delete;

    const DeviceIndex &index() const { return mIndex; }
    DeviceIndex &index() { return mIndex; }
    void pushHead(const ZigbeeNode &node);
    void pushTail(const ZigbeeNode &node);
    // Unlinks the first node from the head that pred accepts; false when none. The node lives on while referenced.
    template <typename Pred>
    bool unlinkFirst(Pred pred) {
        ZigbeeNode prev;
        for (ZigbeeNode n = mHead; n; prev = n, n = n->next) {
            if (!pred(*n)) continue;
            (prev ? prev->next : mHead) = n->next;
            if (mLast == n) mLast = prev;
            mCount.fetch_sub(1);
            mIndex.remove(n.get());
            return true;
        }
        return false;
    }
    // Empties the list, dropping the chain node by node so that a long one never recurses in the destructors.
    void clear();

private:
    ZigbeeNode &mHead;
    ZigbeeNode &mLast;
    std::atomic<int> &mCount;
    DeviceIndex mIndex;
};
