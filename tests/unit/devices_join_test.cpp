// Joining devices: the permit-join window, the announce outcomes and the join record, the active-endpoint answer
// and the coordinator auto-bind, with a pipe standing in for the serial port and a recorder for the broker.
#include "devices_interview_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/fanout.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "coord/legacy_senders.h"
#include "coord/mscomm.h"
#include "devices/auto_bind.h"
#include "devices/device_announce.h"
#include "devices/permit_join.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"

namespace {

// The window's one-second passes and the restart pause are mandated waits: shortened here, as in the e2e runs.
const int kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1);

using namespace fx;

// Low byte first, as on the wire: these two bytes are address 0x5678, which the announce reply
// prints as "5678".
constexpr uint8_t kNewNwk[2] = {0x78, 0x56};

// Builds the body of a device announce on cluster 0x00: the eight MAC bytes, then one byte for the
// Zigbee type. The address the device announces is not in the data but goes in as the sender, so a
// test moves a device by passing another nwk.
Bytes Announce(const uint8_t nwk[2], uint8_t type) {
    Bytes d(kMac, kMac + 8);
    d.push_back(type);
    return Body(0xFC00, 0x00, d, nwk);
}

// Fixture for all the tests here. The device, the join record and the announces share kMac, so
// each handler meets the same device in whichever tables a test has filled.
struct Join : Gateway {
    void SetUp() override {
        Gateway::SetUp();
        GwType_MiniGW = 0;
        g_DevicePermitJoinFlag = 0;
    }
    void TearDown() override {
        g_DevicePermitJoinFlag = 0;  // any countdown left ends at its next pass
        Gateway::TearDown();
    }

    // Stores one endpoint of the kMac device in the device file and in the memory list, since the
    // handlers under test change both. Calling it twice with different endpoints gives one device
    // with two rows, as the announce test needs.
    ZigbeeNode AddDevice(uint8_t online, uint8_t endpoint = 1, const char *model = "") {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        std::memcpy(n->ZigbeeDev->MacAddr, kMac, 8);
        std::memcpy(n->ZigbeeDev->nwkAddr, kNwk, 2);
        n->ZigbeeDev->endpoint = endpoint;
        n->ZigbeeDev->ZigbeeType = 1;
        std::strcpy(n->ZigbeeDev->ModelIdentifier, model);
        n->OldEq = 1;
        n->Isonline = online;
        dbdevice_DBZBDeviceListAdd(n->ZigbeeDev.get());
        AddZigbeeDevAtHead(n);
        return n;
    }
    // Puts a join record for kMac at the head of the join list. Only status 1, an interview under
    // way, also sets EpointDescNumReadingResult; 0, 2 and 3 leave it at 0. The list holds the
    // record too, so a caller may drop the returned pointer.
    ZigbeeJoinRecord AddRecord(uint8_t status) {
        auto r = std::make_shared<ZigbeeInfoTemp>();
        std::memcpy(r->MacAddr, kMac, 8);
        std::memcpy(r->NwkAddr, kNwk, 2);
        r->JoinStaus = status;
        r->EpointDescNumReadingResult = status == 1 ? 1 : 0;
        AddZigbeeInfoTempAtHead(r);
        return r;
    }

    // The frames without the coordinator LED's, which the window also switches; those go to leds.
    static std::vector<Bytes> WithoutLed(std::vector<Bytes> frames, std::vector<Bytes> *leds = nullptr) {
        // The frames come in by value, so the ones that are kept can be moved out instead of
        // copied. Their order is preserved, which the permit tests rely on when they index the
        // result.
        std::vector<Bytes> out;
        for (Bytes &f : frames) {
            // An LED frame is told by both its full size of 21 bytes and 0x52 at offset 12, where
            // the frames built in these tests have the low byte of the cluster.
            if (f.size() == 21 && f[12] == 0x52) {
                if (leds) leds->push_back(f);
                continue;
            }
            out.push_back(std::move(f));
        }
        return out;
    }
    // Counts the whole join list, not just the records of one MAC, so a duplicate record shows up
    // as 2.
    static int JoinRecords() {
        ZigbeeListWalk walk;
        int n = 0;
        for (ZigbeeJoinRecord r = walk.joinHead(); r; r = r->next) ++n;
        return n;
    }
};

Bytes ActiveEPRequest(const uint8_t nwk[2]) {
    // The second byte counts what follows the three-byte header: 14 body bytes, 17 in all. The
    // last two are zero placeholders for the checksum.
    Bytes f{0xFE, 14, 0, 0, 0, nwk[0], nwk[1], 0, 2, 1, 0x00, 0xFC, 0x25, 0, 0, 0, 0};
    // The checksum range starts after the header and its length includes the two placeholder
    // bytes, so it must equal the length byte. A field added to the frame changes both numbers.
    calcCRC(f.data() + 3, 14);
    return f;
}

// ---- announce outcomes ------------------------------------------------------------------------------------------

struct AnnounceCase {
    const char *name;
    int device;        // -1 unknown, else the stored endpoint's Isonline
    int record;        // -1 no join record, else its JoinStaus
    int joining;       // permit-join flag
    const uint8_t *nwk;
    // The code expected in the reply's IsNew field. It tells the branches apart: 0 for an unknown
    // device, 1, 5, 6 and 7 for stored ones, 2, 3 and 4 for those that have a join record.
    int isNew;         // -1: nothing published
    int requests;      // active-endpoint requests sent
    bool stillKnown;   // the device stays in the device list
};

// Runs one announce per row and checks everything it may touch: the reply, the requests on the
// serial port, the device list and file, and the join list. A new branch in the announce handler
// should get its own row here.
TEST_F(Join, AnnounceOutcomesFollowTheDeviceListTheJoinRecordAndTheWindow) {
    const AnnounceCase cases[] = {
        {"brand new", -1, -1, 0, kNwk, 0, 2, false},
        {"record idle", -1, 0, 0, kNwk, 2, 2, false},
        {"record leaving", -1, 2, 0, kNwk, 4, 2, false},
        {"first announce while interviewed", -1, 1, 0, kNwk, 3, 0, false},
        {"stored unchanged", -1, 3, 0, kNwk, -1, 0, false},
        {"online, closed, new address", 1, -1, 0, kNewNwk, 1, 0, true},
        {"online, open, same address", 1, -1, 1, kNwk, 6, 0, true},
        {"offline, closed, new address", 0, -1, 0, kNewNwk, 7, 0, true},
        {"offline while joining is open", 0, -1, 1, kNwk, 5, 2, false},
    };
    for (const AnnounceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows run inside one test, so the fixture is rebuilt by hand before each. Otherwise
        // devices, records and published messages of one row would leak into the next. The calls
        // still pair up with those gtest makes around the test.
        TearDown();
        SetUp();
        if (c.device >= 0) {
            // Two endpoints are stored so that the check on endpoint 2 further down proves that an
            // address change reaches every row of the device, not just the first one found.
            AddDevice(static_cast<uint8_t>(c.device), 1);
            AddDevice(static_cast<uint8_t>(c.device), 2);
        }
        if (c.record >= 0) AddRecord(static_cast<uint8_t>(c.record));
        g_DevicePermitJoinFlag = c.joining;
        Bytes body = Announce(c.nwk, 1);
        Device_ZDODeviceAnnounceHandle(body.data());

        auto out = Topic("Device/DeviceAnnounce_Respon");
        if (c.isNew < 0) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            cJSON *j = cJSON_Parse(out[0].payload.c_str());
            ASSERT_NE(j, nullptr) << out[0].payload;
            EXPECT_STREQ(cJSON_GetObjectItem(j, "DeviceAddr")->valuestring, kMacText);
            cJSON *data = cJSON_GetObjectItem(j, "Data");
            EXPECT_EQ(cJSON_GetObjectItem(data, "IsNew")->valueint, c.isNew);
            EXPECT_EQ(cJSON_GetObjectItem(data, "ZigbeeType")->valueint, 1);
            // Comparing pointers is enough here, because each row points at one of the two arrays
            // themselves.
            EXPECT_STREQ(cJSON_GetObjectItem(data, "NwkAddr")->valuestring, c.nwk == kNwk ? "1234" : "5678");
            cJSON_Delete(j);
        }
        auto frames = Frames();
        // An interview is opened with two identical requests, so a row expects either 2 or 0
        // frames. The loop below then checks each frame byte for byte, including the address it
        // goes to.
        EXPECT_EQ(frames.size(), static_cast<size_t>(c.requests));
        for (const Bytes &f : frames) EXPECT_EQ(f, ActiveEPRequest(c.nwk));
        EXPECT_EQ(GetZigbeeDevByMac(kMac) != nullptr, c.stillKnown);
        if (c.stillKnown) {
            // A device that stays known is not interviewed again, so the announce must not leave a
            // join record behind.
            EXPECT_EQ(JoinRecords(), 0);
            ZigbeeNode n = GetZigbeeDevByMacEpoint(kMac, 2);
            ASSERT_TRUE(n);
            EXPECT_EQ(std::memcmp(n->ZigbeeDev->nwkAddr, c.nwk, 2), 0);
            // The device file writes the address as two hex bytes, low byte first: 0x1234 appears
            // as 0x34 and then 0x12. Finding the text proves that the change was saved and not
            // only made in memory.
            const char *stored = c.nwk == kNwk ? " 0x34 , 0x12 ," : " 0x78 , 0x56 ,";
            EXPECT_NE(DeviceFile().find(stored), std::string::npos) << DeviceFile();
        } else if (c.record != 3) {
            EXPECT_EQ(JoinRecords(), 1);  // never a second record for the same MAC
            ZigbeeJoinRecord r = GetZigbeeInfoTempByMac(kMac);
            ASSERT_TRUE(r);
            // Only a record already in interview keeps status 1 on its first announce. The idle
            // one, the leaving one (2 goes back to 0) and a newly made one all end at 0, waiting
            // for the endpoint answer.
            EXPECT_EQ(r->JoinStaus, c.record == 1 ? 1 : 0);
        }
        // Code 5 is the stored device that was offline while joining is open. It is treated as a
        // fresh join, so both endpoint rows must be gone from the file as well as from the list.
        if (c.isNew == 5) {
            EXPECT_EQ(LiveLines(), 0) << DeviceFile();
        }
    }
}

// The first announce during an interview is only reported, and the second one starts over: two new
// requests, status back from 1 to 0, and the announce counter cleared so that a later interview
// gets the same tolerance.
TEST_F(Join, SecondAnnounceDuringTheInterviewRestartsTheSteps) {
    ZigbeeJoinRecord r = AddRecord(1);
    Bytes body = Announce(kNwk, 1);
    Device_ZDODeviceAnnounceHandle(body.data());
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(r->JoinStaus, 1);
    Device_ZDODeviceAnnounceHandle(body.data());
    EXPECT_EQ(Topic("Device/DeviceAnnounce_Respon").size(), 2u);
    EXPECT_EQ(Frames().size(), 2u);
    EXPECT_EQ(r->JoinStaus, 0);
    EXPECT_EQ(r->EpointDescNumReadingResult, 0);
    EXPECT_EQ(r->JoinDeviceAnnounceNum, 0);
}

TEST_F(Join, AnnounceSetsTheInterviewTimingFromTheZigbeeType) {
    // The rows depend on their order. The last one uses type 3, which sets nothing, and so expects
    // 300, 1 and 50 from the row before it. Its ovaro value of 0 also leaves that global cleared
    // for later tests.
    struct {
        int ovaro, type, internal, wait, delay;
    } const cases[] = {{0, 1, 300, 6, 100}, {0, 2, 1000, 4, 100}, {1, 1, 20, 1, 20}, {1, 2, 300, 1, 50},
                       {0, 3, 300, 1, 50}};  // another type leaves the last values
    // The delay is a global that earlier code may have changed. The first two rows expect 100,
    // which is the value given here.
    DEVICE_JOIN_DELAY_TIME = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        GwType_GWOVARO = c.ovaro;
        Device_SetJoinTimingByZigbeeType(static_cast<uint8_t>(c.type));
        EXPECT_EQ(DEVICE_JOIN_INTERNAL_TIME, c.internal);
        EXPECT_EQ(DEVICE_JOIN_WAIT_TIME, c.wait);
        EXPECT_EQ(DEVICE_JOIN_DELAY_TIME, c.delay);
        EXPECT_EQ(DEVICE_JOIN_TRY_COUNT, 20);
    }
    DEVICE_JOIN_DELAY_TIME = 100;
}

TEST_F(Join, ActiveEndpointAnswerFillsTheRecordOnceAndRefusesOverlongLists) {
    // The data is a count followed by that many endpoint numbers. No join record exists yet, so
    // this well-formed answer can only be reported, with Result 2 and an empty address.
    Bytes none = Body(0xFC00, 0x25, {2, 1, 2});
    Device_ZDOActiveEPRspHandle(none.data());
    auto out = Topic("Device/DeviceGetActiveEP_Respon");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].payload.find("\"DeviceAddr\":\"\",\"Data_ID\":105,\"Data\":{\"Result\":2"), std::string::npos);

    ZigbeeJoinRecord r = AddRecord(0);
    Bytes overlong = Body(0xFC00, 0x25, {5, 1, 2});  // five announced, two present
    Device_ZDOActiveEPRspHandle(overlong.data());
    EXPECT_EQ(r->JoinStaus, 0);
    // Here the count matches the data, 71 numbers after a count of 71, so it is the size of the
    // list itself that gets refused, not a mismatch as in the case above.
    Bytes tooMany(72, 1);
    tooMany[0] = 71;
    Bytes seventyOne = Body(0xFC00, 0x25, tooMany);
    Device_ZDOActiveEPRspHandle(seventyOne.data());
    EXPECT_EQ(r->JoinStaus, 0);
    // Still the one message from the start: a refused answer is dropped without a reply and leaves
    // the record at status 0, so a correct answer can still be accepted.
    EXPECT_EQ(Topic("Device/DeviceGetActiveEP_Respon").size(), 1u);

    Bytes answer = Body(0xFC00, 0x25, {2, 1, 11});
    Device_ZDOActiveEPRspHandle(answer.data());
    Device_ZDOActiveEPRspHandle(answer.data());  // the answer to the duplicate request
    out = Topic("Device/DeviceGetActiveEP_Respon");
    // Two answers add one message, from 1 to 2. An announce sends its request twice, so a second
    // answer is normal and must not start a second interview of the same record.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].payload,
              "{\"DeviceAddr\":\"00124b0001020304\",\"Data_ID\":105,\"Data\":{\"Result\":0,\"NwkAddr\":\"1234\","
              "\"activeEPNum\":2,\"ZigbeeInfoTemp\":\"ZigbeeInfoTemp exist,Device_ZDOActiveEPRspHandleThread\"}}");
    EXPECT_EQ(r->JoinStaus, 1);
    EXPECT_EQ(r->EpointDescNum, 2);
    EXPECT_EQ(r->EpointDescArray[0].Epoint, 1);
    EXPECT_EQ(r->EpointDescArray[1].Epoint, 11);
    // The lookup goes from endpoint number to array index: endpoint 11 was listed second and gives
    // 1. An endpoint that is not in the record gives -1, so a caller has to test for that before
    // indexing.
    EXPECT_EQ(Device_ZigbeeInfoTempGetEpointInfoN(r.get(), 11), 1);
    EXPECT_EQ(Device_ZigbeeInfoTempGetEpointInfoN(r.get(), 3), -1);
}

// The client gets a reply in both cases, but requests go out only when there is a record to fill.
// The number 7 passed in does not come back: the reply carries Data_ID 102.
TEST_F(Join, RetryJoinStepAnswersTheClientAndResendsOnlyForARecord) {
    char mac[] = "00124b0001020304";
    Device_DeviceRetryJoinStep(mac, 7);
    auto out = Topic("Device/ReadEpointInfo_Respon");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, "{\"DeviceAddr\":\"00124b0001020304\",\"Data_ID\":102,\"Data\":{\"Result\":2}}");
    EXPECT_TRUE(Frames().empty());
    // The count of 3 stands for a half-finished interview. The retry must bring it back to 0,
    // which the last check reads, so that the next endpoint answer fills the record from the
    // start.
    AddRecord(0)->EpointDescNum = 3;
    Device_DeviceRetryJoinStep(mac, 7);
    EXPECT_EQ(Topic("Device/ReadEpointInfo_Respon").size(), 2u);
    EXPECT_EQ(Frames().size(), 2u);
    EXPECT_EQ(GetZigbeeInfoTempByMac(kMac)->EpointDescNum, 0);
}

// ---- permit join -------------------------------------------------------------------------------------------------

Bytes PermitFrame(uint8_t seconds) {
    // The length byte is 15, which gives 18 bytes with the header, and the seconds sit at offset
    // 15. The field is a single byte, so a longer window is cut to its low byte.
    Bytes f{0xFE, 15, 0, 0, 0, 0, 0, 0, 2, 1, 0x00, 0xFC, 0x00, 1, 0, seconds, 0, 0};
    calcCRC(f.data() + 3, 15);
    return f;
}

// Runs a client request through the handler. The JSON is freed as soon as the call returns, while
// the countdown may still be running on its own thread, so the handler must read Time before it
// returns.
void Permit(const char *json) {
    cJSON *d = cJSON_Parse(json);
    Device_PermitDeviceJoin(0, d);
    cJSON_Delete(d);
}

// Checks the helper against literal bytes first, checksum 0x86 0x9C included, and then the sender
// against the helper. The later tests compare with PermitFrame only and rest on this one.
TEST_F(Join, PermitJoinFrameIsByteExact) {
    EXPECT_EQ(PermitFrame(0), (Bytes{0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x00,
                                     0x01, 0x00, 0x00, 0x86, 0x9C}));
    Device_PermitDeviceJoin_SPSend(0);
    EXPECT_EQ(Frames(), std::vector<Bytes>{PermitFrame(0)});
}

TEST_F(Join, PermitJoinOpensWithTheLowByteAndTheCountdownClosesIt) {
    Permit("{\"Time\":300}");
    EXPECT_EQ(g_DevicePermitJoinFlag, 1);
    auto frames = Frames();
    ASSERT_GE(frames.size(), 2u);
    // 300 is 0x12C, and its low byte 0x2C is 44. The open frame is sent twice with that value, and
    // the reply to the client reports the same 44 and not the 300 it asked for.
    EXPECT_EQ(frames[0], PermitFrame(44));
    EXPECT_EQ(frames[1], PermitFrame(44));
    auto reply = Topic("Device/SearchNewDevice");
    ASSERT_EQ(reply.size(), 1u);
    cJSON *j = cJSON_Parse(reply[0].payload.c_str());
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(j, "Data"), "time")->valueint, 44);
    cJSON_Delete(j);
    // The coordinator's window-end report with two zero words closes it at once; the task ends at its next pass.
    Bytes end = Body(0xFC00, 0x51, {0, 0, 0, 0}, (const uint8_t[]){0, 0});
    Bytes other = Body(0xFC00, 0x51, {1, 0, 0, 0}, (const uint8_t[]){0, 0});
    // The report with a non-zero first word goes in while the window is open and must leave it
    // open. After the closing report, this check would prove nothing.
    Device_GWZBCoordLEDRspHandle(other.data(), 0x51);
    EXPECT_EQ(g_DevicePermitJoinFlag, 1);
    Device_GWZBCoordLEDRspHandle(end.data(), 0x51);
    EXPECT_EQ(g_DevicePermitJoinFlag, 0);
    // The flag only asks the countdown to end. Joining here makes sure that its thread is finished
    // before the fixture takes the serial pipe away.
    runtime_JoinAllThreads();
}

// Covers the shortest windows: one pass for Time 1, and a request for 0 seconds. Both must end
// with the flag cleared and two close frames as the last frames sent, LED frames aside.
TEST_F(Join, ShortWindowIsClosedByTheGatewayWithTwoCloseFrames) {
    for (const char *req : {"{\"Time\":1}", "{\"Time\":0}"}) {
        SCOPED_TRACE(req);
        Permit(req);
        // Waits for the countdown to run out, so that the frames read below include the closing
        // ones.
        runtime_JoinAllThreads();
        EXPECT_EQ(g_DevicePermitJoinFlag, 0);
        std::vector<Bytes> leds;
        auto frames = WithoutLed(Frames(), &leds);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames.back(), PermitFrame(0));
        EXPECT_EQ(frames[frames.size() - 2], PermitFrame(0));
        ASSERT_FALSE(leds.empty());
        EXPECT_EQ(leds.back()[17], 1);  // back at the rest value
    }
}

TEST_F(Join, CoordinatorRestartDuringAWindowReopensItForTheRemainingSeconds) {
    // The restart flag is set before the window opens, so the countdown finds it on an early pass.
    // After the first of 3 seconds 2 are left, which is the value in both the notice and the
    // re-open frame.
    ZBCoordRebootFlag = 1;
    Permit("{\"Time\":3}");
    runtime_JoinAllThreads();
    auto notes = Topic("ZBCoord/PermitDeviceJoinRsp");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload, "{\"Device_PermitDeviceJoinThread time\":2}");
    // The countdown clears the flag once it has handled the restart. Left set, it would make a
    // later pass open the window yet again.
    EXPECT_EQ(ZBCoordRebootFlag, 0);
    auto frames = WithoutLed(Frames());
    ASSERT_EQ(frames.size(), 5u);  // open twice, re-open, close twice
    EXPECT_EQ(frames[2], PermitFrame(2));
}

TEST_F(Join, StatusAndJoiningMode) {
    // The flag is set by hand and no countdown runs, so the status reply must come from the flag
    // alone.
    g_DevicePermitJoinFlag = 1;
    Device_PermitDeviceJoinGetStatus(0, nullptr);
    auto st = Topic("Device/SearchNewDeviceStatusRsp");
    ASSERT_EQ(st.size(), 1u);
    // The tab after the colon is how cJSON prints formatted output, so this reply has another
    // layout than the compact ones compared elsewhere.
    EXPECT_NE(st[0].payload.find("\"DevicePermitJoinStatus\":\t1"), std::string::npos) << st[0].payload;
    g_DevicePermitJoinFlag = 0;
    for (const char *req : {"{\"mode\":\"1\"}", "{\"mode\":1}", "{\"mode\":true}", "{}"}) {
        // Reset before each request, so that every form of mode meets the same starting state. Of
        // the four requests exactly two are answered, both with mode as the string "1".
        DeviceJoiningMode = 0;
        cJSON *d = cJSON_Parse(req);
        Device_SetJoiningMode(5, d);
        cJSON_Delete(d);
    }
    auto out = Topic("SetJoiningMode_Respon");
    ASSERT_EQ(out.size(), 2u);
    for (const auto &p : out) EXPECT_EQ(p.payload, "{\"Data_ID\":180,\"Data\":{\"Result\":0,\"mode\":\"1\"}}");
}

// ---- auto-bind ---------------------------------------------------------------------------------------------------

// Plays the device: answers each bind from the serial port with the status the cluster gets (-1: never).
// The window must outlast the binder's answer even on a loaded machine: an answer that comes after it is taken for
// the next cluster's.
constexpr int kAnswerWindowMs = 100;

// The thread is the only reader of the pipe while the auto-bind runs on the test's own thread. The
// two vectors have no lock, so a test may read them only after Stop has joined the thread.
struct Binder {
    Join &t;
    std::function<int(uint16_t)> status;
    std::vector<uint16_t> clusters;  // in the order sent
    std::vector<uint8_t> endpoints;
    std::atomic<bool> done{false};
    std::thread th;
    // The thread is started in the constructor body, when all members it uses, the stop flag
    // included, have been initialised.
    Binder(Join &test, std::function<int(uint16_t)> s) : t(test), status(std::move(s)) {
        th = std::thread([this] {
            while (!done) {
                pollfd p{t.pipeRead, POLLIN, 0};
                // The 5 ms limit lets the loop notice the stop flag even when no frame arrives.
                poll(&p, 1, 5);
                for (const Bytes &f : t.Frames()) {
                    // Keeps only bind requests, 40 bytes long with 0x02 at offset 12. Other frames
                    // in the pipe are read and dropped.
                    if (f.size() != 40 || f[12] != 2) continue;
                    // The cluster is stored low byte first: 0x00 then 0x03 gives 0x0300. It is
                    // recorded before the status is looked up, so unanswered binds are counted
                    // too.
                    uint16_t cluster = f[26] | f[27] << 8;
                    clusters.push_back(cluster);
                    endpoints.push_back(f[25]);
                    int st = status(cluster);
                    if (st < 0) continue;
                    const uint8_t nwk[2] = {f[15], f[16]};
                    // The answer repeats the address and endpoint of the request but has no room
                    // for the cluster. The binder can therefore match it only by time, to the bind
                    // it is waiting on.
                    Bytes body = Body(0xFC00, 0x02, {static_cast<uint8_t>(st)}, nwk, f[25]);
                    Device_AutoBindZBCoordBindRspHandle(body.data());
                }
            }
        });
    }
    ~Binder() { Stop(); }
    // May be called twice, since most tests call it and the destructor calls it again. After the
    // first join the thread is no longer joinable, and destroying one that still is would end the
    // program.
    void Stop() {
        done = true;
        if (th.joinable()) th.join();
    }
};

// Builds a record with a single endpoint whose clusters keep the order given, so a test can find
// the result flag of the n-th input cluster at index n. The status is left at its default, which
// the auto-bind accepts.
ZigbeeJoinRecord LightRecord(const std::vector<uint16_t> &in, const std::vector<uint16_t> &out, uint8_t ep = 1) {
    auto r = std::make_shared<ZigbeeInfoTemp>();
    std::memcpy(r->MacAddr, kMac, 8);
    std::memcpy(r->NwkAddr, kNwk, 2);
    r->EpointDescNum = 1;
    EpointDesc_t &e = r->EpointDescArray[0];
    e.Epoint = ep;
    e.InClusterNum = static_cast<uint8_t>(in.size());
    e.OutClusterNum = static_cast<uint8_t>(out.size());
    for (size_t i = 0; i < in.size(); ++i) e.InClusterIdBindZBCoordArray[i].ClusterId = in[i];
    for (size_t i = 0; i < out.size(); ++i) e.OutClusterIdBindZBCoordArray[i].ClusterId = out[i];
    AddZigbeeInfoTempAtHead(r);
    return r;
}

TEST_F(Join, AutoBindSendsExactlyTheListedClustersToCoordinatorEndpoint8) {
    DEVICE_JOIN_INTERNAL_TIME = kAnswerWindowMs;
    ZigbeeNode stored = AddDevice(1);
    ZigbeeJoinRecord r = LightRecord({0x0000, 0x0003, 0x0004, 0x0005, 0x0006, 0x0008, 0x0300}, {0x0006, 0x0019});
    Binder b(*this, [](uint16_t) { return 0; });
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadAutoBindCoord(r.get()), 0);
    b.Stop();
    // Of seven input clusters only 0x0006, 0x0008 and 0x0300 are bound, and of the two output
    // clusters only 0x0006. It shows up twice because inputs and outputs are bound separately,
    // inputs first.
    EXPECT_EQ(b.clusters, (std::vector<uint16_t>{0x0006, 0x0008, 0x0300, 0x0006}));
    EXPECT_EQ(r->AutoBindZBCoordFlag, 0);
    EXPECT_EQ(stored->ZigbeeDev->InOutClusterIdAutoBindZBCoordFlag, 0);
    // Index 4 is 0x0006, which was bound and is marked 1. Index 0 is 0x0000, which is not on the
    // list: it stays 0 and still does not make the overall result a failure.
    EXPECT_EQ(r->EpointDescArray[0].InClusterIdBindZBCoordArray[4].ThisClusterIdAutoBindZBCoordResultFlag, 1);
    EXPECT_EQ(r->EpointDescArray[0].InClusterIdBindZBCoordArray[0].ThisClusterIdAutoBindZBCoordResultFlag, 0);
    auto out = Topic("Device/DeviceAutoBindZBCoord_Respon");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, "{\"DeviceAddr\":\"00124b0001020304\",\"Data_ID\":108,\"Data\":{\"Result\":0}}");
}

TEST_F(Join, RefusedAndUnansweredBindsFailTheirClusterAndTheSecondRunRetriesOnlyThose) {
    DEVICE_JOIN_INTERNAL_TIME = kAnswerWindowMs;
    DEVICE_JOIN_TRY_COUNT = 20;
    ZigbeeNode stored = AddDevice(1);
    ZigbeeJoinRecord r = LightRecord({0x0006, 0x0008, 0x0300}, {});
    {
        // One cluster for each outcome: 0x0006 is accepted, 0x0008 is refused with a non-zero
        // status and 0x0300 gets no answer at all.
        Binder b(*this, [](uint16_t c) { return c == 0x0008 ? 0x84 : c == 0x0300 ? -1 : 0; });
        EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadAutoBindCoord(r.get()), 1);
        b.Stop();
        size_t refused = 0, silent = 0;
        for (uint16_t c : b.clusters) {
            refused += c == 0x0008;
            silent += c == 0x0300;
        }
        EXPECT_EQ(refused, 1u);  // given up at once
        EXPECT_EQ(silent, 21u);  // the try count plus one
        // The failure is also kept on the stored device, as 1, and the successful second run below
        // must clear it again.
        EXPECT_EQ(stored->ZigbeeDev->InOutClusterIdAutoBindZBCoordFlag, 1);
    }
    // The first Binder ended with its block. Two of them alive at once would compete for the
    // frames of the same pipe.
    Binder b(*this, [](uint16_t) { return 0; });
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadAutoBindCoord(r.get()), 0);
    b.Stop();
    // 0x0006 is missing because its result from the first run is kept in the record. That is why
    // both runs must use the same record.
    EXPECT_EQ(b.clusters, (std::vector<uint16_t>{0x0008, 0x0300}));
    EXPECT_EQ(stored->ZigbeeDev->InOutClusterIdAutoBindZBCoordFlag, 0);
}

// Each refusal has its own cause: no record, a run already marked as active (-1 for both), and a
// device that is leaving (-2). None of them may send a frame.
TEST_F(Join, AutoBindGuardsAndLeave) {
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadAutoBindCoord(nullptr), -1);
    ZigbeeJoinRecord r = LightRecord({0x0006}, {});
    r->AutoBindZBCoordFlag = 1;
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadAutoBindCoord(r.get()), -1);
    // Cleared so that the next call gets past the check for an active run and reaches the one for
    // the leave status.
    r->AutoBindZBCoordFlag = 0;
    r->JoinStaus = 2;
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadAutoBindCoord(r.get()), -2);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Join, WallPanelKeyEndpointsKeepTheirOutputClustersUnbound) {
    DEVICE_JOIN_INTERNAL_TIME = kAnswerWindowMs;
    // The values sit on the edges of the two key ranges: 2 and 31, 52 and 61 are inside, while 1
    // and 32 lie just outside the first range.
    for (uint8_t ep : {uint8_t{1}, uint8_t{2}, uint8_t{31}, uint8_t{32}, uint8_t{52}, uint8_t{61}}) {
        SCOPED_TRACE(ep);
        // Every pass uses the same MAC, so the device and record of the last endpoint have to go
        // first, or the binder could work with the wrong one.
        devList_Clear();
        devList_ClearJoinList();
        AddDevice(1, ep, "KWRD6P/E-QX.31");
        ZigbeeJoinRecord r = LightRecord({}, {0x0006, 0x0008}, ep);
        Binder b(*this, [](uint16_t) { return 0; });
        EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadAutoBindCoord(r.get()), 0);
        b.Stop();
        const bool keys = (ep >= 2 && ep <= 31) || (ep >= 52 && ep <= 61);
        // Both output clusters are on/off and level, which are bound for other endpoints. For key
        // endpoints the run still succeeds with 0, but sends nothing.
        EXPECT_EQ(b.clusters.size(), keys ? 0u : 2u);
    }
}

}  // namespace
