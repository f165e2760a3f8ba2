// Retransmission of commands to silent devices (slot table, resend schedule, release by the default response),
// the frame-id -> client map and the route records.
#include "devices_interview_fixture.h"

#include <algorithm>

#include "coord/frame.h"
#include "coord/retransmission.h"
#include "zcl/default_response.h"

namespace {
using namespace fx;

// Checks how a command is resent while its device stays silent, by claiming slots with Add and
// watching the frames that reach the serial pipe. A slot is held under the command's frame id, a
// job resends it on a schedule, and a default response with that id gives the slot back. The slot
// table and the route records outlive a single test, so SetUp and TearDown both clear them. The
// time scale is set in an initialiser so that it is in place before the tests run.
const int kScaled = setenv("MESHHUBD_TIME_SCALE", "0.05", 1);  // resends every 75 ms, room for a slow emulated board
// Has to match the scale above: 0.05 brings 1500 ms down to 75 ms. If only one of them changes,
// the timing check compares against the wrong period.
constexpr auto kPeriod = std::chrono::milliseconds(75);

struct Retrans : Gateway {
    void SetUp() override {
        Gateway::SetUp();
        retrans_ResetForTest();
        ZbRouteDelAllInfo();
    }
    void TearDown() override {
        Gateway::TearDown();  // the worker leaves with the stop
        // Comes after the base tear-down, so that no running job can touch a slot while the table
        // is being reset.
        retrans_ResetForTest();
        ZbRouteDelAllInfo();
    }

    static epInfo_t Record() {
        epInfo_t r;
        std::memcpy(r.MacAddr, kMac, 8);
        std::memcpy(r.nwkAddr, kNwk, 2);
        r.endpoint = 1;
        return r;
    }
    // An on/off command that asks for a default response.
    static Bytes Command(uint8_t frameId) {
        coord_SentFrameFields f;
        f.frameId = frameId;
        f.enableRsp = 1;
        f.address = 0x1234;
        f.endpoint = 1;
        f.cluster = 0x0006;
        f.command = 0x01;
        // Built without data. Two commands differ only in the frame id and the CRC that covers it,
        // which lets a test tell from the whole frame whose resend it saw.
        return *coord_BuildFrame(f, nullptr, 0);
    }
    static bool IsAddressRequest(const Bytes &f) {
        // The size is tested first, because the indexing after it would run past the end of a
        // shorter frame. Bytes 5 and 6 are the network address, 10 and 11 the cluster 0xFC00 with
        // its low byte first, 12 the command, and the eight data bytes are the MAC.
        return f.size() == kSentOverhead + 8 && f[10] == 0x00 && f[11] == 0xFC && f[12] == 0x27 && f[5] == kNwk[0] &&
               f[6] == kNwk[1] && std::equal(f.begin() + kSentHeaderLen, f.begin() + kSentHeaderLen + 8, kMac);
    }
    // The command and the record are locals that are gone when this returns, well before the first
    // resend, so the tests depend on the slot holding its own copies.
    RetransDataInfo_t *Add(uint8_t frameId) {
        Bytes cmd = Command(frameId);
        epInfo_t rec = Record();
        return Retransmission_threadPoolAddWork(frameId, cmd.data(), static_cast<int>(cmd.size()), &rec);
    }

    struct Seen {
        Bytes frame;
        // The time the frame was read, which is never earlier than the time it was written. Lower
        // bounds checked against it therefore hold.
        Clock::time_point at;
    };
    // Frames written to the serial port until the predicate holds for the last one.
    std::vector<Seen> CollectUntil(const std::function<bool(const Bytes &)> &last, int ms) {
        std::vector<Seen> out;
        // The predicate looks only at the newest frame after each poll, so it suits a frame that
        // ends the traffic. On a time-out the caller gets what has come so far and must check it.
        WaitUntil([&] {
            for (Bytes &f : Frames()) out.push_back({f, Clock::now()});
            return !out.empty() && last(out.back().frame);
        }, ms);
        return out;
    }
};

TEST_F(Retrans, SilentDeviceGetsTwoResendsThenTheAddressRequestAndTheSlotStaysTaken) {
    // Taken before Add, so the measured delays can only be longer than the real ones.
    const auto t0 = Clock::now();
    ASSERT_TRUE(Add(7));
    std::vector<Seen> seen = CollectUntil(IsAddressRequest, 5000);
    // Add itself writes nothing: the three frames are the two resends and the address request.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].frame, Command(7));
    EXPECT_EQ(seen[1].frame, Command(7));
    EXPECT_TRUE(IsAddressRequest(seen[2].frame));
    // The steps are due no sooner than 75, 150 and 225 ms. There is no upper bound, as a slow
    // machine may delay them.
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_GE(seen[k].at - t0, (k + 1) * kPeriod) << "step " << k;
    // Giving up on the device does not free its slot: the first answer still finds id 7, the
    // second finds nothing.
    EXPECT_EQ(Retransmission_threadPoolDataRspHandle(7), 0);
    EXPECT_EQ(Retransmission_threadPoolDataRspHandle(7), -1);
}

TEST_F(Retrans, DefaultResponseReleasesTheSlotBeforeAnyResend) {
    ASSERT_TRUE(Add(1));
    ASSERT_TRUE(Add(2));  // unanswered: its address request shows both jobs have run their course
    // Default response to frame id 1: on/off command 0x01, status 0.
    Bytes answer{1, 1, kNwk[0], kNwk[1], 1, 0, 0x06, 0x00, 0x0B, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00};
    // Has to be handled within the first 75 ms, or command 1 would go out once and fail the check
    // on its frame below.
    Device_ZCLDefaultResponse(answer.data());
    std::vector<Seen> seen = CollectUntil(IsAddressRequest, 5000);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(IsAddressRequest(seen.back().frame));
    for (const Seen &s : seen) EXPECT_NE(s.frame, Command(1));
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Seen &s) { return s.frame == Command(2); }), 2);
    EXPECT_EQ(Retransmission_threadPoolDataRspHandle(1), -1);  // free again
}

TEST_F(Retrans, SlotTableClaimsAndReleases) {
    struct Step {
        const char *what;
        bool add;  // else a default response
        uint8_t frameId;
        int len;   // add only; -1 a null frame
        bool ok;   // add: a slot; answer: 0
    };
    // The steps share one table and run in order. Claiming id 5 twice takes two slots, so two
    // answers succeed and the third gets -1. The last step shows that a refused claim leaves
    // nothing behind.
    const Step steps[] = {
        {"claim", true, 5, 17, true},
        {"same id again", true, 5, 17, true},
        {"first of the two", false, 5, 0, true},
        {"second of the two", false, 5, 0, true},
        {"none left", false, 5, 0, false},
        {"never registered", false, 6, 0, false},
        {"empty frame", true, 8, 0, false},
        {"null frame", true, 8, -1, false},
        {"widest frame", true, 8, kRetransDataMax, true},
        {"wider than a slot", true, 9, kRetransDataMax + 1, false},
        {"only the widest waits", false, 9, 0, false},
    };
    // One byte more than a slot takes, so the length passed in the too-wide step still lies within
    // this array.
    uint8_t frame[kRetransDataMax + 1] = {0xFE};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.add) {
            EXPECT_EQ(Retransmission_threadPoolAddWork(s.frameId, s.len < 0 ? nullptr : frame, s.len, nullptr) != nullptr,
                      s.ok);
        } else {
            EXPECT_EQ(Retransmission_threadPoolDataRspHandle(s.frameId), s.ok ? 0 : -1);
        }
    }
}

TEST_F(Retrans, FullTableRefusesUntilASlotIsReleased) {
    std::vector<RetransDataInfo_t *> slots;
    // With 200 slots the ids run from 1 to 200. The modulus keeps them at 250 or below, so 251 is
    // unused until the checks that follow.
    for (int i = 0; i < kRetransSlots; ++i) slots.push_back(Add(static_cast<uint8_t>(i % 250 + 1)));
    EXPECT_EQ(std::count(slots.begin(), slots.end(), nullptr), 0);
    // std::unique only finds equal neighbours, so the pointers are sorted first.
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end());  // 200 distinct slots
    EXPECT_FALSE(Add(251));
    ASSERT_EQ(Retransmission_threadPoolDataRspHandle(100), 0);
    EXPECT_TRUE(Add(251));
}

TEST_F(Retrans, FrameIdMapKeepsTheLatestClientAndForgetsWhatWasLookedUp) {
    struct Step {
        bool add;
        uint8_t frameId;
        int fd;  // add: the client; look-up: the expected answer
    };
    // Id 1 is added for client 7 and then 9. Its look-up gives 9 and the next gives -1, so the
    // older client does not come back. Id 2 is untouched by that, and id 1 can be added again.
    const Step steps[] = {
        {true, 1, 7}, {true, 1, 9}, {true, 2, 3},
        {false, 1, 9}, {false, 1, -1}, {false, 2, 3}, {false, 5, -1},
        {true, 1, 4}, {false, 1, 4},
    };
    for (const Step &s : steps) {
        if (s.add) {
            // The client comes first in this call, while a step lists the frame id first.
            Retransmission_socketZCLFrameIdLinkedListAddSocketByFrameId(s.fd, s.frameId);
        } else {
            EXPECT_EQ(Retransmission_socketZCLFrameIdLinkedListGetSocketByFrameId(s.frameId), s.fd)
                << "frame id " << int(s.frameId);
        }
    }
}

TEST_F(Retrans, RouteRecordsAreListedOnCatRouteAndDeletedByAddress) {
    uint8_t a[2] = {0x34, 0x12}, b[2] = {0x78, 0x56}, none[2] = {0, 0};
    ZbRouteSendAllInfo(5);
    ASSERT_EQ(Topic("CatRoute").size(), 1u);
    EXPECT_EQ(Topic("CatRoute")[0].payload, "{\"No Route\"}");
    EXPECT_EQ(ZbRouteDelInfo(a), 0);

    // Addresses and relays are printed byte by byte as stored, so {0x34, 0x12} appears as 3412 and
    // not as 1234.
    ZbRoute_AddForTest(a, {{0x01, 0x02}, {0xab, 0xcd}});
    ZbRoute_AddForTest(b, {});
    ZbRoute_AddForTest(a, {{0x09, 0x00}});  // the newest record of the address comes first
    ZbRouteSendAllInfo(5);
    std::vector<Published> texts = Topic("CatRoute");
    // Three records plus the "No Route" text from the first call, which is still at index 0.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1].payload, "{ No.1 , SrcAddr : 3412 , RelayCnt: 1 \r\n->0900 }\r\n");
    EXPECT_EQ(texts[2].payload, "{ No.2 , SrcAddr : 7856 , RelayCnt: 0 \r\n }\r\n");
    EXPECT_EQ(texts[3].payload, "{ No.3 , SrcAddr : 3412 , RelayCnt: 2 \r\n->0102->abcd }\r\n");

    std::shared_ptr<const ZbRouteRecord_t> first = ZbRouteGetInfo(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->RelayCnt, 1);
    // Removes just the newest record of the address; the older one with two relays is then found
    // in its place.
    EXPECT_EQ(ZbRouteDelInfo(a), 1);
    EXPECT_EQ(first->p_RelayList.size(), 1u);  // still readable by its holder
    ASSERT_TRUE(ZbRouteGetInfo(a));
    EXPECT_EQ(ZbRouteGetInfo(a)->RelayCnt, 2);
    EXPECT_EQ(ZbRouteDelInfo(none), 0);
    EXPECT_FALSE(ZbRouteGetInfo(nullptr));
    ZbRouteDelAllInfo();
    EXPECT_FALSE(ZbRouteGetInfo(b));
    EXPECT_EQ(ZbRouteDelInfo(b), 0);
}

}  // namespace
