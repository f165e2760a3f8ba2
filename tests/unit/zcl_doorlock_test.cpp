// Door locks: the Door Lock cluster frames and the locks' answers, the private protocol (mixed value, frames for a
// given K, the key exchange with its wait limit), the masking of every secret-bearing frame, and the door-lock users.
#include <chrono>

#include "coord/frame.h"
#include "platform/clock.h"
#include "store/doorlock_user_table.h"
#include "zcl/door_lock.h"
#include "zcl/doorlock_protocol.h"
#include "zcl/doorlock_users.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;
// This runs while the program's globals are set up, so the variable is in the environment before a
// test body starts. The constant only gives the setenv call a place to run.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "1", 1) == 0;

// The fixture puts the same value into MESHHUBD_LOCK_KEY as the text 5A5AA5A5. The expected frames
// below are worked out with it, so the two must change together.
constexpr uint32_t kK = 0x5A5AA5A5;

// The passthrough frame a private frame travels in, as the coordinator receives it.
Bytes PassthroughData(const Bytes &privateFrame) {
    // Seven bytes go in front of the private frame, and PrivateFrames below skips the same seven
    // on the sending side. The length is cast to one byte, so a private frame longer than 255
    // bytes would get a wrong length here.
    Bytes d{0x3F, 0x12, 0x10, 0xFC, 0x00, static_cast<uint8_t>(privateFrame.size()), 0};
    for (uint8_t x : privateFrame) d.push_back(x);  // (insert trips a false array-bounds warning of g++ 12)
    return d;
}

// Low byte first: 0xA1B2C3D4 becomes D4 C3 B2 A1. The casts keep the low eight bits of each
// shifted value, and a braced list would not accept the narrowing without them.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(DoorLockProtocol, MixedValueAndPrivateFrames) {
    // (password XOR (key - K)) + K, modulo 2^32.
    struct MixCase {
        // The randomKey field is the key with K still added, as it travels on the line. In the
        // first case the key without K is 0x11111111, so 0x12345678 XOR 0x11111111 = 0x03254769,
        // and adding K gives 0x5D7FED0E.
        uint32_t password, randomKey, k, mixed;
    };
    const MixCase mixes[] = {
        {0x12345678, 0x5A5AA5A5 + 0x11111111, kK, (0x12345678u ^ 0x11111111u) + kK},
        {0xFFFFFFFF, 0x00000001, 0x00000002, (0xFFFFFFFFu ^ 0xFFFFFFFFu) + 2u},  // the key wraps below K
        {0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFu},                       // the sum wraps
    };
    // The caller takes K off before the call, and the function adds it again at the end. In the
    // second case 1 - 2 wraps to 0xFFFFFFFF, the XOR with the password gives 0, and the result is
    // K itself, 2. Unsigned arithmetic makes the wrap well defined.
    for (const MixCase &m : mixes) EXPECT_EQ(doorlock_MixedValue(m.password, m.randomKey - m.k, m.k), m.mixed);

    struct FrameCase {
        const char *name;
        uint16_t op;
        uint8_t frameId;
        // The frame holds the count of bytes that follow it, the op code low byte first, the frame
        // id, the payload length and the payload. The first byte is therefore the payload length
        // plus 4: seven payload bytes give 0x0B, and the whole frame has 12 bytes.
        Bytes payload, frame;
    };
    const FrameCase frames[] = {
        {"get key", 0x0460, 0, {0x00}, {0x05, 0x60, 0x04, 0x00, 0x01, 0x00}},
        {"three users, several-delete", 0x0450, 9, {0x10, 1, 0, 2, 0, 3, 0},
         {0x0B, 0x50, 0x04, 9, 0x07, 0x10, 1, 0, 2, 0, 3, 0}},
        {"remote open", 0x0462, 0, Le32(0xA1B2C3D4), {0x08, 0x62, 0x04, 0, 0x04, 0xD4, 0xC3, 0xB2, 0xA1}},
    };
    for (const FrameCase &c : frames) {
        SCOPED_TRACE(c.name);
        uint8_t out[64];
        const size_t n = doorlock_PrivateFrame(c.op, c.frameId, c.payload.data(), c.payload.size(), out, sizeof out);
        // Building the vector from the returned length checks the length and the bytes together: a
        // frame one byte short or long fails even if the rest agrees.
        EXPECT_EQ(Bytes(out, out + n), c.frame);
    }
}

TEST(DoorLockProtocol, SecretFramesAreMaskedInTheLogs) {
    // Sent frames: the head and CRC only.
    struct SentCase {
        const char *name;
        uint16_t cluster;
        uint8_t command;
        Bytes data;
        // The flag works in both directions. The rows marked false keep the masking from spreading
        // to harmless frames, whose payload must stay readable in the log.
        bool masked;
    };
    const SentCase sent[] = {
        {"lock with a PIN", 0x0101, 0x00, {4, '1', '2', '3', '4'}, true},
        {"unlock with a PIN", 0x0101, 0x01, {4, '1', '2', '3', '4'}, true},
        {"set PIN", 0x0101, 0x05, {3, 0, 1, 0, 4, '1', '2', '3', '4'}, true},
        {"set RFID", 0x0101, 0x16, {3, 0, 1, 0, 4, 'a', 'b', 'c', 'd'}, true},
        {"get PIN request: no secret", 0x0101, 0x06, {3, 0}, false},
        {"remote open", 0xFC11, 0x00, PassthroughData({0x08, 0x62, 0x04, 0, 4, 0xD4, 0xC3, 0xB2, 0xA1}), true},
        {"verify", 0xFC11, 0x00, PassthroughData({0x08, 0x53, 0x04, 0, 4, 0xD4, 0xC3, 0xB2, 0xA1}), true},
        {"temporary password", 0xFC11, 0x00, PassthroughData({0x10, 0x63, 0x04, 0, 12, 0xD4, 0xC3, 0xB2, 0xA1, 1, 0, 0, 0, 2, 0, 0, 0}), true},
        {"volume: no secret", 0xFC11, 0x00, PassthroughData({0x05, 0x55, 0x04, 0, 1, 0xAA}), false},
    };
    for (const SentCase &c : sent) {
        SCOPED_TRACE(c.name);
        coord_SentFrameFields f;
        f.cluster = c.cluster;
        f.command = c.command;
        auto frame = coord_BuildFrame(f, c.data.data(), c.data.size());
        // An assertion and not an expectation, because the lines below dereference the frame. It
        // ends the whole test, so the later rows are not tried after a failed build.
        ASSERT_TRUE(frame);
        const std::string log = coord_SentFrameLogHex(frame->data(), frame->size());
        EXPECT_EQ(log.find(coord_Hex(c.data.data(), c.data.size())) == std::string::npos, c.masked);
        // Two hex digits stand for one byte. A masked frame shows 17 bytes, the 15 before the
        // payload and the 2 after it, so 34 digits whatever the secret's length. The get PIN
        // request has 2 payload bytes and is logged in full: 19 bytes, 38 digits.
        EXPECT_EQ(log.size(), c.masked ? 2u * 17 : 2u * frame->size());
    }
    // Received bodies: the key answer and the codes locks send back.
    struct RxCase {
        const char *name;
        uint16_t cluster;
        uint8_t command;
        Bytes data;
        bool masked;
    };
    const RxCase received[] = {
        {"key answer", 0xFC10, 0x00, {0x09, 0x61, 0x04, 0, 5, 0, 0x11, 0x22, 0x33, 0x44}, true},
        {"get PIN answer", 0x0101, 0x06, {3, 0, 1, 0, 4, '9', '8', '7', '6'}, true},
        {"operation event", 0x0101, 0x20, {0, 2, 3, 0, 4, 1, 2, 3, 4}, true},
        {"volume report: no secret", 0xFC10, 0x00, {0x06, 0x56, 0x04, 0, 2, 0, 0}, false},
    };
    for (const RxCase &c : received) {
        SCOPED_TRACE(c.name);
        Bytes body = ZclFixture::Body(1, 1, c.cluster, c.command, c.data);
        body[5] = 1;
        const std::string log = coord_RxBodyLogHex(body.data(), body.size());
        // Only the payload's absence or presence is checked for received bodies. Their masked
        // length is not pinned down, unlike that of the sent frames above.
        EXPECT_EQ(log.find(coord_Hex(c.data.data(), c.data.size())) == std::string::npos, c.masked);
    }
}

// Fixture for the tests that need a lock, a key K and a user file. It plays the lock with
// FromLock, KeyAnswer and Ack, and reads the gateway's side with PrivateFrames. Wait registers the
// operation that a later key answer completes.
struct DoorLock : ControlFixture {
    void SetUp() override {
        ControlFixture::SetUp();
        setenv("MESHHUBD_LOCK_KEY", "5A5AA5A5", 1);
        // The reload has to follow the setenv, since a change of the environment alone does not
        // reach the key in use. The tests that remove or shorten the key repeat this pair of
        // calls.
        doorlock_ReloadLockKeyForTest();
        // Waiting operations live outside the fixture object, so one left by an earlier test could
        // answer this test's key frames with an extra private frame. They are cleared here and
        // again in TearDown.
        doorlock_ClearServiceSlotsForTest();
        dbdoorlockUserInfoInitDatabase(platform_Path("/home/qdu/qzkDat/doorlockUserInfoFile.dat").c_str());
    }
    void TearDown() override {
        doorlock_ClearServiceSlotsForTest();
        // Unset first and reload after, so that the next test starts without K. The other order
        // would load the old key once more.
        unsetenv("MESHHUBD_LOCK_KEY");
        doorlock_ReloadLockKeyForTest();
        // An empty optional takes the fixed clock away again. Without it the time set by the
        // wait-limit test would still hold in the tests that follow.
        platform_SetClockForTest(std::nullopt);
        doorlockUserInfo_CloseDatabase();
        ControlFixture::TearDown();
    }
    // A private frame from the lock, as the passthrough receive side hands it over.
    void FromLock(Bytes frame) {
        // The frame is passed by value, so the handler gets a writable buffer of its own and the
        // bytes of the caller stay as they were.
        Device_ZCLDoorLockPassThroughDataRspHandle(node.get(), frame.data(), static_cast<int>(frame.size()));
    }
    // The private frames the gateway sent since the last call (the payload of each passthrough frame).
    std::vector<Bytes> PrivateFrames() {
        std::vector<Bytes> out;
        for (const Bytes &f : Frames()) {
            // The cluster is at bytes 10 and 11, low byte first, and the shift binds tighter than
            // the OR. With the check inside the helper, each test that reads private frames also
            // confirms the cluster they were sent to.
            EXPECT_EQ(f[10] | f[11] << 8, 0xFC11);
            // Cuts off the 15 bytes of the frame head, the 7 passthrough bytes and the 2 bytes of
            // the CRC. A frame must have at least 24 bytes for this range to be valid.
            out.emplace_back(f.begin() + 15 + 7, f.end() - 2);
        }
        return out;
    }
    // The answer to op code 0x0460, under 0x0461. Its payload is five bytes, a zero and then the
    // key low byte first. Pass the key with K added: KeyAnswer(kK) therefore stands for key 0.
    static Bytes KeyAnswer(uint32_t key) {
        Bytes b{0x09, 0x61, 0x04, 0x00, 0x05, 0x00};
        for (uint8_t x : Le32(key)) b.push_back(x);
        return b;
    }
    // An acknowledgement has the op code 0x0002 of its own. The operation it confirms is in the
    // payload, low byte first, followed by the result. The frame id matters to the receiver, see
    // FollowUpsAndMalformedAnswers.
    static Bytes Ack(uint16_t op, uint8_t result, uint8_t frameId = 0) {
        return {0x07, 0x02, 0x00, frameId, 0x03, static_cast<uint8_t>(op), static_cast<uint8_t>(op >> 8), result};
    }
    int Wait(uint16_t code, uint32_t password, uint8_t endpoint = 1) {
        // Returns a negative number if nothing was registered, so callers assert on >= 0. The last
        // two arguments, 10 and 20, do not show up in the remote open and verify frames; only the
        // temporary password sends such a pair.
        return doorlock_WaitForKey(-1, "sid", kMacText, endpoint, code, password, 10, 20);
    }
};

TEST_F(DoorLock, ClusterRequestsPutTheseFramesOnTheLine) {
    const Bytes lock{0x34, 0x12};
    const std::string code200(200, 'c');
    // An Expected entry gives the frame a request must produce, and std::nullopt one that must
    // produce none. Numbers wider than a byte go out low byte first: UserID 258 is 0x0102 and
    // becomes {2, 1}. An empty PIN is still sent, as a lone length byte 0, while a missing PinCode
    // stops the request.
    RunCases({
        {"lock with a PIN", Req(257, 0, 2, R"({"PinCode":"1234"})"), Expected{0, lock, 1, 2, 0x0101, 0, {4, '1', '2', '3', '4'}}},
        {"unlock with an empty PIN", Req(257, 1, 2, R"({"PinCode":""})"), Expected{0, lock, 1, 2, 0x0101, 1, {0}}},
        {"lock without PinCode", Req(257, 0, 2, "{}"), std::nullopt},
        {"set PIN for user 3", Req(257, 5, 2, R"({"UserID":3,"UserType":0,"UserStatus":1,"Code":"9876"})"),
         Expected{0, lock, 1, 2, 0x0101, 5, {3, 0, 1, 0, 4, '9', '8', '7', '6'}}},
        {"set RFID without UserType", Req(257, 22, 2, R"({"UserID":3,"UserStatus":1,"Code":"ab"})"), std::nullopt},
        {"get PIN", Req(257, 6, 2, R"({"UserID":258})"), Expected{0, lock, 1, 2, 0x0101, 6, {2, 1}}},
        {"clear RFID", Req(257, 24, 2, R"({"UserID":7})"), Expected{0, lock, 1, 2, 0x0101, 24, {7, 0}}},
        {"clear all PINs", Req(257, 8, 2, "{}"), Expected{0, lock, 1, 2, 0x0101, 8, {}}},
        {"log record asks for a response", Req(257, 4, 2, R"({"LogIndex":5})"), Expected{0, lock, 1, 2, 0x0101, 4, {5, 0}, 1}},
        {"unknown lock", Req(257, 0, 2, R"({"PinCode":"1"})", "\"00124b00010203ff\""), std::nullopt},
    });
    Request(Req(257, 5, 2, R"({"UserID":1,"UserType":0,"UserStatus":1,"Code":")" + code200 + "\"}"));
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The payload starts at byte 15 and has the user id in two bytes, then the type and the
    // status, so the code's length is the payload's fifth byte. The total is 17 + 5 + 127 = 149
    // bytes, which shows that the text was cut along with its length byte.
    EXPECT_EQ(frames[0][15 + 4], 127);  // a long code is cut to 127 bytes
    EXPECT_EQ(frames[0].size(), 17u + 5 + 127);
}

TEST_F(DoorLock, AnswersAndEventsReachClients) {
    struct StatusCase {
        uint8_t command, status;
        int dataId, published;
    };
    // The published Status is the reverse of the one received: 0 becomes 1, and both other values
    // tried, 1 and 0x7E, become 0. Lock and unlock share a topic and differ in Data_ID.
    for (const StatusCase &c : {StatusCase{0, 0, 2750, 1}, StatusCase{0, 1, 2750, 0}, StatusCase{1, 0, 2751, 1},
                                StatusCase{1, 0x7E, 2751, 0}}) {
        // Cleared in each round, because the topic is the same for the four cases and the size
        // check expects exactly one message.
        gPublished.clear();
        Bytes b = Body(0, 1, 0x0101, c.command, {c.status});
        b[5] = 1;
        Device_DoorLockLockUnlockDoorRespondCommandHandle(b.data(), c.command);
        auto r = Topic("DoorLock/DoorLockLockUnlockDoorRespondCommand");
        ASSERT_EQ(r.size(), 1u);
        JsonHolder j(r[0].payload);
        EXPECT_EQ(Path(j.get(), {"Data_ID"})->valueint, c.dataId);
        EXPECT_EQ(Path(j.get(), {"Data", "Status"})->valueint, c.published);
    }
    gPublished.clear();
    // The user id is 03 00 and reads as 3; the last four bytes 78 56 34 12 read as 0x12345678.
    // Values whose bytes differ make a wrong byte order or a shifted offset visible.
    Bytes op = Body(0, 1, 0x0101, 0x20, {0x00, 0x02, 0x03, 0x00, 0x04, 0x78, 0x56, 0x34, 0x12});
    Device_DoorLockOperatingEventNotificationCommandHandle(op.data(), 0);
    auto events = Topic("DoorLock/DoorLockOperatingEventNotificationCommand");
    ASSERT_EQ(events.size(), 1u);
    JsonHolder e(events[0].payload);
    EXPECT_EQ(Path(e.get(), {"Data_ID"})->valueint, 2757);
    EXPECT_EQ(Path(e.get(), {"Data", "UserID"})->valueint, 3);
    EXPECT_EQ(Path(e.get(), {"Data", "OperationEventCode"})->valueint, 2);
    EXPECT_EQ(Path(e.get(), {"Data", "ZigbeeLocalTime"})->valueint, 0x12345678);

    gPublished.clear();
    Bytes prog = Body(0, 1, 0x0101, 0x21, {0x00, 0x02, 0x05, 0x00, 0x04, 0x01, 0x01, 1, 0, 0, 0});
    Device_DoorLockProgrammingEventNotificationCommandHandle(prog.data(), 0);
    ASSERT_EQ(Topic("DoorLock/DoorLockProgrammingEventNotificationCommand").size(), 1u);
    // The fields before the user id take nine bytes: two for the log index 5, four for the time,
    // and three single bytes. The id is then 9, 0. Its neighbours 4 and 4 differ from it, so a
    // wrong offset gives another number.
    Bytes log = Body(0, 1, 0x0101, 0x04, {5, 0, 1, 0, 0, 0, 2, 3, 4, 9, 0, 4});
    Device_DoorLockGetLogRecordResponseCommandHandle(log.data(), 0);
    auto logs = Topic("DoorLock/DoorLockGetLogRecordResponseCommand");
    ASSERT_EQ(logs.size(), 1u);
    // The temporary JsonHolder lives until the end of the full expression, so the number is read
    // while its tree still exists. A pointer kept from this Path call would outlive the holder.
    EXPECT_EQ(Path(JsonHolder(logs[0].payload).get(), {"Data", "UserID"})->valueint, 9);

    // Cut short, or relayed from another gateway: nothing is published.
    gPublished.clear();
    Bytes shortOp = Body(0, 1, 0x0101, 0x20, {0x00, 0x02, 0x03});
    Device_DoorLockOperatingEventNotificationCommandHandle(shortOp.data(), 0);
    // This is the same complete body that was published above, so only the second argument can be
    // the reason for the silence.
    Device_DoorLockOperatingEventNotificationCommandHandle(op.data(), 1);  // not in the other gateways' list
    Bytes shortLog = Body(0, 1, 0x0101, 0x04, {5, 0, 1});
    Device_DoorLockGetLogRecordResponseCommandHandle(shortLog.data(), 0);
    EXPECT_TRUE(gPublished.empty());
}

TEST_F(DoorLock, RemoteOpenRunsItsKeyExchange) {
    ASSERT_GE(Wait(kLockOpRemoteOpen, 0x12345678), 0);
    uint8_t nwk[2] = {0x34, 0x12};
    Device_ZCLDoorLockGetEncryptKeySPSend(nwk, 200, 0, nullptr, nullptr);
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x60, 0x04, 0x00, 0x01, 0x00}}));
    // The key on the line is 0x6B6BB6B6. Taking K off leaves 0x11111111, which with the password
    // gives 0x5D7FED0E, so the open frame ends in 0E ED 7F 5D.
    const uint32_t randomKey = 0x11111111 + kK;
    FromLock(KeyAnswer(randomKey));
    Bytes open{0x08, 0x62, 0x04, 0x00, 0x04};
    for (uint8_t x : Le32((0x12345678u ^ 0x11111111u) + kK)) open.push_back(x);
    EXPECT_EQ(PrivateFrames(), std::vector<Bytes>{open});
    FromLock(KeyAnswer(randomKey));  // the slot is gone: a second answer opens nothing
    EXPECT_TRUE(PrivateFrames().empty());

    // Two slots of the lock, remote open and verify: each gets its own frame and both are freed.
    ASSERT_GE(Wait(kLockOpRemoteOpen, 1), 0);
    ASSERT_GE(Wait(kLockOpVerify, 2), 0);
    // With key 0 the mixed value is just password + K: password 1 gives 0x5A5AA5A6 and password 2
    // gives 0x5A5AA5A7. The first byte of each value thus tells which slot a frame came from, and
    // one key answer serves both.
    FromLock(KeyAnswer(kK));  // stored key 0
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x08, 0x62, 0x04, 0, 4, 0xA6, 0xA5, 0x5A, 0x5A},
                                                   {0x08, 0x53, 0x04, 0, 4, 0xA7, 0xA5, 0x5A, 0x5A}}));
    FromLock(KeyAnswer(kK));
    EXPECT_TRUE(PrivateFrames().empty());

    // One pending remote open per lock: the newer one replaces the older.
    Wait(kLockOpRemoteOpen, 1);
    Wait(kLockOpRemoteOpen, 3);
    FromLock(KeyAnswer(kK));
    // Password 3 gives the first byte 0xA8. Had the older slot survived, a second frame with 0xA6
    // would be in the list.
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x08, 0x62, 0x04, 0, 4, 0xA8, 0xA5, 0x5A, 0x5A}}));
}

TEST_F(DoorLock, LateOrKeylessRemoteOpensOpenNothing) {
    const WallTime t0 = platform_Now();
    // The clock is fixed, so the time a run takes does not count towards the wait limit, and each
    // step below sets the moment exactly.
    platform_SetClockForTest(t0);
    ASSERT_GE(Wait(kLockOpRemoteOpen, 1), 0);
    platform_SetClockForTest(t0 + std::chrono::seconds(31));
    FromLock(KeyAnswer(kK));
    EXPECT_TRUE(PrivateFrames().empty()) << "a key answer after 30 s opens nothing";
    // The second wait starts at 40 s and its answer comes at 69 s, 29 s later. Together with the
    // 31 s above this closes in on the limit from both sides.
    platform_SetClockForTest(t0 + std::chrono::seconds(40));
    ASSERT_GE(Wait(kLockOpRemoteOpen, 1), 0);
    platform_SetClockForTest(t0 + std::chrono::seconds(69));
    FromLock(KeyAnswer(kK));
    EXPECT_EQ(PrivateFrames().size(), 1u) << "within 30 s it opens";

    // This slot is registered while K is still there, so that the key answer below meets a waiting
    // operation but no K. The failed Wait that follows adds nothing to it.
    ASSERT_GE(Wait(kLockOpRemoteOpen, 1), 0);
    unsetenv("MESHHUBD_LOCK_KEY");
    doorlock_ReloadLockKeyForTest();
    EXPECT_EQ(Wait(kLockOpRemoteOpen, 1), -1) << "without K nothing waits";
    FromLock(KeyAnswer(kK));
    EXPECT_TRUE(PrivateFrames().empty()) << "without K no mixed value is sent";
    setenv("MESHHUBD_LOCK_KEY", "5A5AA5A5", 1);
    doorlock_ReloadLockKeyForTest();
    // With K back, a surviving slot would now send its frame. The silence after the earlier answer
    // alone could not tell a freed slot from one that was merely held back.
    FromLock(KeyAnswer(kK));
    EXPECT_TRUE(PrivateFrames().empty()) << "the slot was freed when the key answer found no K";
    setenv("MESHHUBD_LOCK_KEY", "5A5AA5A", 1);  // seven digits
    doorlock_ReloadLockKeyForTest();
    // A text of seven digits yields no key at all; it is not filled up to a shorter number. The
    // eighth digit is therefore required.
    EXPECT_FALSE(doorlock_LockKey());
}

TEST_F(DoorLock, FollowUpsAndMalformedAnswers) {
    FromLock({0x06, 0x56, 0x04, 0x00, 0x02, 0x00, 0x00});  // volume mode 0, value 0
    auto frames = PrivateFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0x05, 0x55, 0x04, 0x01, 0x01, 0xAA}));
    FromLock({0x06, 0x56, 0x04, 0x00, 0x02, 0x00, 0x05});  // another value: nothing
    FromLock(Ack(kLockOpNormalOpen, 0, 1));                // an acknowledgement with frame id 1: nothing
    EXPECT_TRUE(PrivateFrames().empty());
    // The same acknowledgement as before, with frame id 0 this time, gets a follow-up. The
    // follow-up itself goes out with frame id 1, so an acknowledgement that repeats that id starts
    // no second round.
    FromLock(Ack(kLockOpNormalOpen, 0, 0));
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x57, 0x04, 0x01, 0x01, 0x10}}));

    // Temporary password: the user-delete acknowledgement asks for the key, the key answer sends the password.
    ASSERT_GE(doorlock_WaitForKey(0, "sid", kMacText, 1, kLockOpTempPassword, 0, 0x10, 0x20), 0);
    FromLock(Ack(kLockOpUserMgr, 0));
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x60, 0x04, 0x00, 0x01, 0x00}}));
    // The password is 0 and the key without K is 0, so the mixed value is K: A5 A5 5A 5A. The two
    // numbers given to the wait follow in four bytes each, 12 payload bytes in all, and 12 + 4 is
    // the leading 0x10.
    FromLock(KeyAnswer(kK));
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x10, 0x63, 0x04, 0, 12, 0xA5, 0xA5, 0x5A, 0x5A, 0x10, 0, 0, 0,
                                                    0x20, 0, 0, 0}}));

    uint8_t nwk[2] = {0x34, 0x12};
    // Each id takes two bytes. The frame's first byte is twice the number of ids plus 5, so 125
    // ids give 255, the largest value it can hold, and 126 would need 257.
    std::vector<uint8_t> ids(2 * 126, 1);
    Device_ZCLDoorLockDoorPwdUserMgrSPSend(nwk, 200, 0, 0x10, 126, ids.data(), nullptr);
    EXPECT_TRUE(PrivateFrames().empty()) << "more than 125 ids are refused";
    // 114 ids are what the passthrough frame carries (234 bytes).
    Device_ZCLDoorLockDoorPwdUserMgrSPSend(nwk, 200, 0, 0x10, 114, ids.data(), nullptr);
    frames = PrivateFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 2 * 114 + 5);

    // Frames shorter than their fields, or claiming more than they carry, are dropped.
    ASSERT_GE(Wait(kLockOpRemoteOpen, 1), 0);
    // The remote open registered above is what gives these frames their meaning: had one of them
    // been accepted as a key answer, an open frame would follow. The second has all ten bytes, but
    // its first byte claims 0x30 more.
    FromLock({0x09, 0x61, 0x04, 0x00, 0x05, 0x00, 0x11});  // key answer cut short
    FromLock({0x30, 0x61, 0x04, 0x00, 0x05, 0x00, 0x11, 0x22, 0x33, 0x44});
    FromLock({0x03, 0x56, 0x04});
    EXPECT_TRUE(PrivateFrames().empty());
}

TEST_F(DoorLock, UserCommandsAndTheirFile) {
    auto user = [](uint16_t id, const uint8_t *mac, uint8_t ep, const char *name) {
        auto u = std::make_shared<doorlockUserInfoRecord_t>();
        u->UserId = id;
        std::memcpy(u->MAC, mac, 8);
        u->EP = ep;
        std::snprintf(u->UserName, sizeof u->UserName, "%s", name);
        // Writes the record to the file only. The list that the commands work on is filled from it
        // by the load further down, after the three users have been added.
        dbdoorlockUserInfoAddRecordToDB(u.get());
        return u;
    };
    const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // In file order: A1, A2, B1.
    user(1, kMac, 1, "one");
    user(2, kMac, 1, "two");
    // User 1 exists at both locks. Lookups therefore need the MAC and the endpoint along with the
    // user id.
    user(1, other, 1, "b");
    dbdoorlockUserInfoLoadDBToMemList();
    auto gateway = [](int command, const std::string &data) {
        Request("{\"DeviceAddr\":\"00124b0001020304\",\"Epoint\":1,\"Cluster_ID\":0,\"Command\":" +
                std::to_string(command) + ",\"Data\":" + data + "}");
    };
    auto result = [this](const char *topic) {
        auto r = Topic(topic);
        // Takes the newest message of the topic, since several commands below answer on the same
        // one without clearing in between. -1 means no message and does not collide with the
        // results expected here.
        return r.empty() ? -1 : Path(JsonHolder(r.back().payload).get(), {"Data", "Result"})->valueint;
    };
    gateway(6100, "{}");
    auto all = Topic("Doorlock/GetAlldoorlockUserInfoRsp");
    ASSERT_EQ(all.size(), 3u);
    // One message per record: each carries its own running number, starting at 1, and the total of
    // 3.
    for (int i = 0; i < 3; ++i) {
        JsonHolder j(all[static_cast<size_t>(i)].payload);
        EXPECT_EQ(Path(j.get(), {"Data", "doorlockUserInfoRecordNum"})->valueint, i + 1);
        EXPECT_EQ(Path(j.get(), {"Data", "doorlockUserInfoRecordSum"})->valueint, 3);
    }
    const char *modify = "Doorlock/ModifydoorlockUserInfoByMACEPUserIdRsp";
    gateway(6101, R"({"UserId":2,"UserName":"Anna"})");
    // Without the Accounts array the command is refused as a whole: the name that did come with it
    // is not stored either. The two commands after it give 1 for a user that does not exist and 2
    // for a missing UserId.
    EXPECT_EQ(result(modify), 4);
    EXPECT_STREQ(dbdoorlockUserInfoGetRecordByMACEPUserId(kMac, 1, 2)->UserName, "two");
    gateway(6101, R"({"UserId":9,"UserName":"x","Accounts":[]})");
    EXPECT_EQ(result(modify), 1);
    gateway(6101, R"({"UserName":"x","Accounts":[]})");
    EXPECT_EQ(result(modify), 2);
    gateway(6101, R"({"UserId":2,"UserName":"Anna","Accounts":[{"Account":"a@x","Type":1,"Status":0}]})");
    // Three entries, two kept: the first repeats the stored account, the second differs in Status
    // only, and the 5 is no object and is passed over without failing the command.
    gateway(6101, R"({"UserId":2,"UserName":"Anna","Accounts":[{"Account":"a@x","Type":1,"Status":0},{"Account":"a@x","Type":1,"Status":1},5]})");
    EXPECT_EQ(result(modify), 0);
    DoorlockUserNode anna = dbdoorlockUserInfoGetRecordByMACEPUserId(kMac, 1, 2);
    EXPECT_STREQ(anna->UserName, "Anna");
    EXPECT_EQ(anna->AccountNum, 2) << "the same account is kept once; another status is another account";

    gPublished.clear();
    gateway(6103, "{}");
    auto byLock = Topic("Doorlock/GetdoorlockUserInfoByMACEPRsp");
    ASSERT_EQ(byLock.size(), 3u);
    std::vector<int> results;
    for (const Published &p : byLock) results.push_back(Path(JsonHolder(p.payload).get(), {"Data", "Result"})->valueint);
    // The results are counted and not compared in order. Three messages come for the three records
    // in the list, two of them with 0 for the two users of this lock.
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 2);
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 1);

    gateway(6105, R"({"UserId":2})");
    EXPECT_EQ(result("Doorlock/CleardoorlockUserInfoUserNameAndAccountsByMACEPUserIdRsp"), 0);
    // The record itself stays, only its name and accounts are emptied, so the lookup still finds
    // it and can be dereferenced.
    EXPECT_EQ(dbdoorlockUserInfoGetRecordByMACEPUserId(kMac, 1, 2)->AccountNum, 0);

    gPublished.clear();
    gateway(6104, "{}");
    EXPECT_TRUE(gPublished.empty());
    gateway(6106, "{}");
    EXPECT_EQ(result("Doorlock/DelAlldoorlockUserInfoRsp"), 0);
    // Repeated on the emptied list, the command reports 1 with a total of 0, where the first run
    // reported 0.
    gateway(6106, "{}");
    auto none = Topic("Doorlock/DelAlldoorlockUserInfoRsp");
    JsonHolder n(none.back().payload);
    EXPECT_EQ(Path(n.get(), {"Data", "Result"})->valueint, 1);
    EXPECT_EQ(Path(n.get(), {"Data", "doorlockUserInfoRecordSum"})->valueint, 0);
    gPublished.clear();
    gateway(6100, "{}");
    EXPECT_EQ(Topic("Doorlock/GetAlldoorlockUserInfoRsp")[0].payload,
              "{ \"Data_ID\":6100,\"Data\":{\"doorlockUserInfoRecordSum\":0 }}");
    // The load returns the number of records it read, so 0 shows that the deletion reached the
    // file and not just the list.
    EXPECT_EQ(dbdoorlockUserInfoLoadDBToMemList(), 0) << "every line left the file";
}

// The PIN bookkeeping of programming events: a user added once is listed and stored once, a deleted one leaves list
// and file, a clear takes every user; each event is published, and one of another gateway's lock changes nothing.
TEST_F(DoorLock, ProgrammingEventsKeepTheUserListAndFile) {
    doorlockUserInfoRecord_t event;
    std::memcpy(event.MAC, kMac, 8);
    event.EP = 1;
    // A nonzero isElse marks the event as one of another gateway's lock. The id is set in the
    // record and also passed on its own, and both must agree.
    auto add = [&event](uint16_t id, int isElse = 0) {
        event.UserId = id;
        Device_DoorLockZbProgrammingEventNotificationCommand_AddPINHandle(isElse, 7, kMac, 1, id, &event);
    };
    add(3);
    add(3);
    add(4);
    add(5, 1);
    EXPECT_EQ(g_doorlockUserInfoNum.load(), 2);
    Device_DoorLockProgrammingEventNotificationCommand_DelPINHandle(0, 7, kMac, 1, 3, &event);
    EXPECT_FALSE(dbdoorlockUserInfoGetRecordByMACEPUserId(kMac, 1, 3));
    // Reloading builds the list anew from the file, so the return value checks the file, and the
    // lookup after it checks which user was left.
    EXPECT_EQ(dbdoorlockUserInfoLoadDBToMemList(), 1) << "the file holds user 4 alone";
    EXPECT_TRUE(dbdoorlockUserInfoGetRecordByMACEPUserId(kMac, 1, 4));
    Device_DoorLockProgrammingEventNotificationCommand_DelAllPINHandle(0, 7, kMac, 1, 0, &event);
    EXPECT_EQ(g_doorlockUserInfoNum.load(), 0);
    EXPECT_EQ(dbdoorlockUserInfoLoadDBToMemList(), 0);
    // Six events were handed in: four adds, one delete and one clear. The add with isElse 1 is not
    // published, which leaves five; the repeated add of user 3 is, although it stored nothing.
    EXPECT_EQ(Topic("DoorLock/DoorLockProgrammingEventNotificationCommand").size(), 5u);
}
}  // namespace
