// The index of both device lists against the lists themselves: after every add, delete, address change and
// clear, each look-up answers what a walk from the head answers (first match, duplicates included).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"

namespace {
// A small key space, so that endpoints share MACs, addresses and whole keys.
constexpr uint8_t kMacs[] = {0x01, 0x02, 0x03};
// Two endpoint numbers against three MACs give six MAC and endpoint keys, so random adds soon
// repeat a key and make duplicates.
constexpr uint8_t kEps[] = {1, 2};
constexpr uint16_t kNwks[] = {0x1010, 0x1011, 0x2012};

// Bytes are stored low first, so the text form reads backwards: low 0x01 gives 01 3E 2D 1C 00 4B
// 12 00, which is "00124b001c2d3e01" as text. The literal MAC strings further down rely on this
// layout.
void MacOf(uint8_t low, uint8_t mac[8]) {
    const uint8_t base[8] = {0x00, 0x3E, 0x2D, 0x1C, 0x00, 0x4B, 0x12, 0x00};
    std::memcpy(mac, base, 8);
    mac[0] = low;
}

// Low byte first as well: 0x2012 becomes {0x12, 0x20}. Literal addresses in the tests must be
// written in that order.
void NwkOf(uint16_t v, uint8_t nwk[2]) {
    nwk[0] = v & 0xFF;
    nwk[1] = v >> 8;
}

// Builds a node that is in no list yet. The name is cut to fit deviceName, and the caller passes
// the node to an add function to link it.
ZigbeeNode Node(uint8_t macLow, uint8_t ep, uint16_t nwk, const char *name = "") {
    auto n = std::make_shared<Zigbee_InfoList>();
    n->ZigbeeDev = std::make_unique<epInfo_t>();
    MacOf(macLow, n->ZigbeeDev->MacAddr);
    NwkOf(nwk, n->ZigbeeDev->nwkAddr);
    n->ZigbeeDev->endpoint = ep;
    std::snprintf(n->ZigbeeDev->deviceName, sizeof n->ZigbeeDev->deviceName, "%s", name);
    return n;
}

bool MacIs(const epInfo_t &r, const uint8_t mac[8]) { return std::memcmp(r.MacAddr, mac, 8) == 0; }
bool NwkIs(const epInfo_t &r, const uint8_t nwk[2]) { return std::memcmp(r.nwkAddr, nwk, 2) == 0; }

// One list seen through its walk and its look-ups.
struct ListView {
    std::vector<ZigbeeNode> (*nodes)();  // the list's nodes, head first, by a walk
    ZigbeeNode (*byMac)(const uint8_t *);
    ZigbeeNode (*byMacEp)(const uint8_t *, uint8_t);
    ZigbeeNode (*byMacTextEp)(const char *, uint8_t);
    ZigbeeNode (*byNwk)(const uint8_t *);
    ZigbeeNode (*byNwkEp)(const uint8_t *, uint8_t);
    // The search begins at the given node itself, not at the one after it, as the comparison with
    // the walk shows.
    ZigbeeNode (*nextOfMac)(const ZigbeeNode &, const char *);
};

// The walk object lives for the whole loop, so the chain is read under one hold. The returned
// shared pointers keep the nodes alive after the walk has ended and even after they are unlinked.
template <typename Walk>
std::vector<ZigbeeNode> NodesOf() {
    std::vector<ZigbeeNode> out;
    Walk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next) out.push_back(n);
    return out;
}

// The plain linear search that serves as the reference answer. It starts at index from inclusive,
// passes over nodes without a record, and gives null when nothing matches, which is also what the
// look-ups must return for an absent key.
template <typename Pred>
ZigbeeNode FirstOf(const std::vector<ZigbeeNode> &list, size_t from, Pred pred) {
    for (size_t i = from; i < list.size(); ++i)
        if (list[i]->ZigbeeDev && pred(*list[i]->ZigbeeDev)) return list[i];
    return nullptr;
}

// Every look-up over the whole key space against a walk of the same list; `unlinked` nodes start from the head.
void ExpectIndexMatchesWalk(const ListView &v, const std::vector<ZigbeeNode> &unlinked) {
    // One snapshot supplies all expected values, so nothing may change the list while this
    // function runs. Its walk is over before the first look-up.
    const std::vector<ZigbeeNode> list = v.nodes();
    for (uint8_t low : kMacs) {
        uint8_t mac[8];
        MacOf(low, mac);
        // Sixteen hex digits for the eight bytes, plus the terminator.
        char text[17];
        devList_MacText(mac, text);
        SCOPED_TRACE(text);
        EXPECT_EQ(v.byMac(mac), FirstOf(list, 0, [&](const epInfo_t &r) { return MacIs(r, mac); }));
        for (uint8_t ep : kEps) {
            // The byte key and the text key must lead to the same node, so one expected value
            // serves both look-ups. Nodes are compared by pointer, which tells duplicates of one
            // key apart.
            const ZigbeeNode want = FirstOf(list, 0, [&](const epInfo_t &r) { return MacIs(r, mac) && r.endpoint == ep; });
            EXPECT_EQ(v.byMacEp(mac, ep), want) << "ep " << int(ep);
            EXPECT_EQ(v.byMacTextEp(text, ep), want) << "ep " << int(ep);
        }
        // With MACs 1, 2, 1 in the list, searching for MAC 1 gives node 0 from node 0, node 2 from
        // node 1, and node 2 from itself.
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(v.nextOfMac(list[i], text), FirstOf(list, i, [&](const epInfo_t &r) { return MacIs(r, mac); }))
                << "from node " << i;
        // A removed node has no position in the list any more, so the expected search runs from
        // index 0.
        for (const ZigbeeNode &gone : unlinked)
            EXPECT_EQ(v.nextOfMac(gone, text), FirstOf(list, 0, [&](const epInfo_t &r) { return MacIs(r, mac); }));
    }
    for (uint16_t value : kNwks) {
        uint8_t nwk[2];
        NwkOf(value, nwk);
        SCOPED_TRACE(value);
        EXPECT_EQ(v.byNwk(nwk), FirstOf(list, 0, [&](const epInfo_t &r) { return NwkIs(r, nwk); }));
        for (uint8_t ep : kEps)
            EXPECT_EQ(v.byNwkEp(nwk, ep), FirstOf(list, 0, [&](const epInfo_t &r) { return NwkIs(r, nwk) && r.endpoint == ep; }));
    }
}

// Initialised by position, so the order must follow the members of ListView. The MAC and address
// look-ups share signatures, and swapping two of them would still compile.
const ListView kOwn{
    NodesOf<ZigbeeListWalk>,       GetZigbeeDevByMac,           GetZigbeeDevByMacEpoint, GetZigbeeDevByMacCharEpoint,
    GetZigbeeDevByNwkaddr,         GetZigbeeDevByNwkaddrEpoint, GetZigbeeDevByMacChar2,
};
const ListView kOther{
    NodesOf<ElseDevListWalk>,       ElseGetZigbeeDevByMac,           ElseGetZigbeeDevByMacEpoint,
    ElseGetZigbeeDevByMacCharEpoint, ElseGetZigbeeDevByNwkaddr,      ElseGetZigbeeDevByNwkaddrEpoint,
    ElseGetZigbeeDevByMacChar2,
};

class DeviceIndexTest : public ::testing::Test {
protected:
    // Both lists outlive a single test, so they are emptied here. Otherwise nodes of one test
    // would turn up in the walks and counts of the next.
    void TearDown() override {
        devList_Clear();
        ElseDevList_CloseDatabase();
    }
};

TEST_F(DeviceIndexTest, DeviceListLookUpsAnswerWhatAWalkFromTheHeadAnswers) {
    // A fixed seed makes the sequence of operations the same on each run, so the step number in a
    // failure trace can be reproduced.
    std::mt19937 rng(7);
    auto pick = [&rng](auto &arr) { return arr[rng() % std::size(arr)]; };
    // Holding the removed nodes here keeps them alive, so they can still be passed as starting
    // points after the list has dropped them.
    std::vector<ZigbeeNode> unlinked;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint8_t mac[8], nwk[2];
        MacOf(pick(kMacs), mac);
        NwkOf(pick(kNwks), nwk);
        const uint8_t ep = pick(kEps);
        // Taken before the change, because the head removal and the clear need to know which nodes
        // are about to leave.
        const std::vector<ZigbeeNode> before = kOwn.nodes();
        switch (rng() % 9) {
        // Adding does not replace an existing key: a second node with the same MAC and endpoint
        // goes in front and becomes the first match.
        case 0: case 1: AddZigbeeDevAtHead(Node(mac[0], ep, pick(kNwks))); break;
        // A duplicate added at the tail must stay hidden behind an earlier match, the opposite of
        // adding at the head.
        case 2: devList_AppendAtTail(Node(mac[0], ep, pick(kNwks))); break;
        case 3: {
            // Looked up before the delete, since this first match is the node the delete should
            // take. A null here means the key is absent and the delete must return -1.
            ZigbeeNode gone = GetZigbeeDevByMacEpoint(mac, ep);
            EXPECT_EQ(dbdevice_MemZBDeviceListDeleteByMACEP(mac, ep), gone ? 0 : -1);
            if (gone) unlinked.push_back(gone);
            break;
        }
        // The removal is also called on an empty list, where it must leave the list and the count
        // unchanged.
        case 4:
            if (!before.empty()) unlinked.push_back(before.front());
            RemoveZigbeeDevHead();
            break;
        case 5: dbdevice_LinkedListUpdateEPDeviceInfo(mac, nwk); break;  // every endpoint of the device moves
        case 6:
            // One endpoint alone moves, as an announce rewrites each in turn.
            if (!before.empty()) devList_SetNwkAddr(*before[rng() % before.size()], nwk);
            break;
        case 7: {
            // Deleted inside this thread's own walk: the node leaves the index when the walk ends.
            ZigbeeNode gone = GetZigbeeDevByMacEpoint(mac, ep);
            {
                // Present for its lifetime alone: the closing brace ends the walk and lets the
                // pending removal take effect.
                ZigbeeListWalk walk;
                dbdevice_MemZBDeviceListDeleteByMACEP(mac, ep);
                // Holds for an absent key too, as both sides are then null. With duplicates, an
                // early removal would show the second node here instead of the first.
                EXPECT_EQ(GetZigbeeDevByMacEpoint(mac, ep), gone) << "still linked during the walk";
            }
            // Recorded after the walk has ended, when the node has really left the list.
            if (gone) unlinked.push_back(gone);
            break;
        }
        default:
            // Clearing is kept rare, at steps that are multiples of 50, so the list has time to
            // grow and collect duplicates in between.
            if (step % 50 == 0) {
                for (const ZigbeeNode &n : before) unlinked.push_back(n);
                devList_Clear();
            }
            break;
        }
        ExpectIndexMatchesWalk(kOwn, unlinked);
        // The counter must follow adds, deferred deletes and clears alike.
        EXPECT_EQ(g_ZigbeeNum.load(), static_cast<int>(kOwn.nodes().size()));
        // Stops at the first bad step, since the steps after it would mostly repeat the same
        // mismatch.
        if (HasFailure()) return;
    }
}

TEST_F(DeviceIndexTest, CountsAndPassesOverOneAddressKeepListOrder) {
    // Head first: ep 2 of device 1 at 0x1010, ep 1 of device 2 at 0x1010, ep 1 of device 1 at 0x1011.
    devList_AppendAtTail(Node(1, 1, 0x1011));
    AddZigbeeDevAtHead(Node(2, 1, 0x1010));
    AddZigbeeDevAtHead(Node(1, 2, 0x1010));
    uint8_t mac[8];
    MacOf(1, mac);
    char text[17];
    devList_MacText(mac, text);
    uint8_t eps[4] = {};
    // Endpoint 1 was added first, yet 2 is expected first: the array is filled in list order,
    // neither by number nor by time of adding.
    EXPECT_EQ(GetEPDevNumByMac(text, eps, 4), 2);
    EXPECT_EQ(eps[0], 2);
    EXPECT_EQ(eps[1], 1);
    EXPECT_EQ(GetEPDevNumByMacUint8(mac), 2);

    // Endpoint 1 of device 1 joins 0x1010 last in list order, behind the two already there.
    const uint8_t shared[2] = {0x10, 0x10};
    // Endpoint 2 already has this address, so the call really moves endpoint 1 alone, from 0x1011
    // to 0x1010.
    dbdevice_LinkedListUpdateEPDeviceInfo(mac, shared);
    std::vector<std::pair<int, int>> seen;  // (MAC low byte, endpoint)
    {
        ZigbeeListWalk walk;
        devList_EachOfNwk(shared, [&seen](const ZigbeeNode &n) {
            seen.emplace_back(n->ZigbeeDev->MacAddr[0], n->ZigbeeDev->endpoint);
        });
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}, {1, 1}}));
    // This is 0x1011, low byte first. Its one node has moved away, so the look-up must find
    // nothing there.
    const uint8_t old[2] = {0x11, 0x10};
    EXPECT_FALSE(GetZigbeeDevByNwkaddr(old));
}

TEST_F(DeviceIndexTest, OtherGatewayLookUpsAnswerWhatAWalkFromTheHeadAnswers) {
    std::mt19937 rng(11);
    auto pick = [&rng](auto &arr) { return arr[rng() % std::size(arr)]; };
    std::vector<ZigbeeNode> unlinked;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint8_t mac[8];
        MacOf(pick(kMacs), mac);
        const uint8_t ep = pick(kEps);
        switch (rng() % 5) {
        case 0: case 1: ElseAddZigbeeDevAtHead(Node(mac[0], ep, pick(kNwks))); break;
        case 2: {
            ZigbeeNode gone = ElseGetZigbeeDevByMacEpoint(mac, ep);
            EXPECT_EQ(ElseRemoveZigbeeDevByMacEpoint(mac, ep), gone ? 0 : -1);
            if (gone) unlinked.push_back(gone);
            break;
        }
        case 3: {
            ZigbeeNode gone = ElseGetZigbeeDevByMacEpoint(mac, ep);
            {
                ElseDevListWalk walk;
                // The removal reports success at once, although the node stays linked until the
                // walk ends.
                EXPECT_EQ(ElseRemoveZigbeeDevByMacEpoint(mac, ep), gone ? 0 : -1);
                EXPECT_EQ(ElseGetZigbeeDevByMacEpoint(mac, ep), gone) << "still linked during the walk";
            }
            if (gone) unlinked.push_back(gone);
            break;
        }
        default:
            if (step % 40 == 0) {
                // Collected before the clear, because afterwards a walk would find none of them.
                for (const ZigbeeNode &n : kOther.nodes()) unlinked.push_back(n);
                ElseDeviceListRemvoeAllDevice();
            }
            break;
        }
        ExpectIndexMatchesWalk(kOther, unlinked);
        EXPECT_EQ(g_ElseZigbeeNum.load(), static_cast<int>(kOther.nodes().size()));
        if (HasFailure()) return;
    }
}

TEST_F(DeviceIndexTest, FindEndpointLooksInTheListsTheScopeNames) {
    AddZigbeeDevAtHead(Node(1, 1, 0x1010, "own first"));
    AddZigbeeDevAtHead(Node(1, 1, 0x1010, "own duplicate"));  // now the head: the first match
    // Same MAC and endpoint as the two own nodes, so the scope alone decides which list answers.
    ElseAddZigbeeDevAtHead(Node(1, 1, 0x2012, "other of 1"));
    // Kept in a variable so that later checks can compare the found node by pointer and not just
    // by its fields.
    ZigbeeNode theirs = Node(2, 2, 0x2012, "other of 2");
    std::strcpy(theirs->ZigbeeDev->GwId, "aabbccddeeff");
    theirs->ZigbeeDev->DriveCode = 7;
    theirs->ZigbeeDev->IsElseGw = 1;
    theirs->ZigbeeDev->InClusterList = {0x0006};
    ElseAddZigbeeDevAtHead(theirs);

    struct Case {
        const char *name;
        const char *mac;
        uint8_t ep;
        devList_Scope scope;
        const char *found;  // the found endpoint's name, null for none
        // Compared only when something is found; the rows that expect nothing leave it false.
        bool other;
    } cases[] = {
        {"own first, duplicates give the head's", "00124b001c2d3e01", 1, devList_Scope::OwnThenOther, "own duplicate", false},
        {"own only", "00124b001c2d3e01", 1, devList_Scope::Own, "own duplicate", false},
        {"the other list alone", "00124b001c2d3e01", 1, devList_Scope::Other, "other of 1", true},
        {"not ours: the other list's", "00124b001c2d3e02", 2, devList_Scope::OwnThenOther, "other of 2", true},
        {"not ours and own only", "00124b001c2d3e02", 2, devList_Scope::Own, nullptr, false},
        {"another endpoint", "00124b001c2d3e02", 1, devList_Scope::OwnThenOther, nullptr, false},
        {"upper-case text", "00124B001C2D3E02", 2, devList_Scope::OwnThenOther, nullptr, false},
        {"no text", nullptr, 1, devList_Scope::OwnThenOther, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<EndpointCopy> e = devList_FindEndpoint(c.mac, c.ep, c.scope);
        // Fatal on a mismatch, because the lines below dereference the result.
        ASSERT_EQ(e.has_value(), c.found != nullptr);
        if (!e) continue;
        EXPECT_STREQ(e->record.deviceName, c.found);
        EXPECT_EQ(e->otherGateway, c.other);
        // The record is a copy while node refers to the linked one, and both must show the same
        // name. The std::string on the right makes this compare characters instead of pointers.
        EXPECT_EQ(e->node->ZigbeeDev->deviceName, std::string(c.found));
    }

    // The copy carries the routing fields, and more of the record when asked, under the same hold.
    std::vector<uint16_t> clusters;
    // Address 0x2012, which endpoint 1 of the first device also has in the other list. The
    // endpoint number 2 picks the right one.
    const uint8_t nwk[2] = {0x12, 0x20};
    std::optional<EndpointCopy> e = devList_FindEndpointByNwk(
        nwk, 2, devList_Scope::OwnThenOther, [&clusters](const epInfo_t &r) { clusters = r.InClusterList; });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->node, theirs);
    EXPECT_STREQ(e->record.GwId, "aabbccddeeff");
    EXPECT_EQ(e->record.DriveCode, 7);
    EXPECT_EQ(e->record.IsElseGw, 1);
    EXPECT_EQ(std::memcmp(e->record.nwkAddr, nwk, 2), 0);
    EXPECT_TRUE(e->record.InClusterList.empty()) << "cluster lists only through the copier";
    EXPECT_EQ(clusters, (std::vector<uint16_t>{0x0006}));

    // By MAC alone: the first endpoint of the MAC in the lists the scope names, whatever its number.
    uint8_t mac[8];
    // The text is high byte first and the stored form low byte first, so parsing has to reverse
    // the bytes.
    ASSERT_TRUE(devList_ParseMacText("00124b001c2d3e02", mac));
    std::optional<EndpointCopy> any = devList_FindDevice(mac, devList_Scope::OwnThenOther);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->node, theirs);
    EXPECT_TRUE(any->otherGateway);
    EXPECT_FALSE(devList_FindDevice(mac, devList_Scope::Own));
    ASSERT_TRUE(devList_ParseMacText("00124b001c2d3e01", mac));
    // Assigns and checks in one step; the own list is asked before the other one, and its head
    // duplicate wins.
    ASSERT_TRUE(any = devList_FindDevice(mac, devList_Scope::OwnThenOther));
    EXPECT_STREQ(any->record.deviceName, "own duplicate");
}

// Walkers, look-ups and changes of the other gateways' list on several threads (run under ASan).
TEST_F(DeviceIndexTest, OtherGatewayWalkersNeverSeeFreedNodes) {
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&done] {
            const uint8_t nwk[2] = {0x10, 0x10};
            while (!done.load()) {
                // Found before the walk below begins, so the main thread may unlink the node in
                // between. The shared pointer keeps it and its record alive for the check.
                if (ZigbeeNode n = ElseGetZigbeeDevByNwkaddrEpoint(nwk, 1)) {
                    ElseDevListWalk walk;
                    EXPECT_EQ(n->ZigbeeDev->endpoint, 1);
                }
                ElseDevListWalk walk;
                // Follows next while the main thread adds and removes nodes; a node reached this
                // way must still own its record.
                for (ZigbeeNode m = walk.head(); m; m = m->next) EXPECT_TRUE(m->ZigbeeDev);
            }
        });
    }
    uint8_t mac[8];
    MacOf(1, mac);
    // This thread is the only writer, and it has just added both endpoints, so both removals must
    // find their key even while readers are walking.
    for (int round = 0; round < 100; ++round) {
        for (uint8_t ep : kEps) ElseAddZigbeeDevAtHead(Node(1, ep, 0x1010));
        for (uint8_t ep : kEps) EXPECT_EQ(ElseRemoveZigbeeDevByMacEpoint(mac, ep), 0);
    }
    // Must come before the joins, as the readers loop until they see it.
    done.store(true);
    for (std::thread &r : readers) r.join();
    // Checked after the joins, when no reader's walk can still hold back a removal: 200 adds and
    // 200 removals leave zero.
    EXPECT_EQ(g_ElseZigbeeNum.load(), 0);
    const uint8_t nwk[2] = {0x10, 0x10};
    EXPECT_FALSE(ElseGetZigbeeDevByNwkaddr(nwk));
}
}  // namespace
