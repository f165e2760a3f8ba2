/*
 * Runs the coordinator's serial reader and writer against a local socketpair or pipe, and checks
 * the routing that decides which frames reach the port. To test receiving, a test writes raw bytes
 * to the peer end, calls the reader directly and inspects the bodies a recording sink collected.
 * To test sending, frames go through the writer, come out at the other end and are split again by
 * length and CRC. The port descriptor, run mode and sink are process-wide, so the fixture sets
 * them before each of its tests and resets them afterwards.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "coord/frame.h"
#include "coord/mscomm.h"
#include "coord/route.h"
#include "runtime/gw_state.h"
#include "runtime/pacer.h"
#include "store/device_types.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::mutex gSeenLock;
std::vector<Bytes> gSeen;  // bodies the reader dispatched

// Copies the body so that an entry does not depend on the reader's buffer afterwards. The length
// includes the two CRC bytes: tests compare an entry with everything after the start byte and
// length.
void Record(unsigned char *body, unsigned short length, int) {
    std::lock_guard<std::mutex> lock(gSeenLock);
    gSeen.emplace_back(body, body + length);
}

// A socketpair stands in for the serial line: the reader reads serialPortFd, the test writes the other end.
struct Line : testing::Test {
    int port = -1, peer = -1;
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        port = sv[0];
        peer = sv[1];
        // The peer must not block, because ReadPeer and the check for surplus bytes read it when
        // nothing may be there and expect an immediate failure.
        fcntl(port, F_SETFL, O_NONBLOCK);
        fcntl(peer, F_SETFL, O_NONBLOCK);
        serialPortFd = port;
        g_GwRunMode = 0;
        gSeen.clear();
        mscomm_SetFrameSinkForTest(Record);
    }
    // The sink and serialPortFd are cleared before the descriptors are closed, so neither global
    // refers to this test once its line is gone.
    void TearDown() override {
        mscomm_SetFrameSinkForTest(nullptr);
        serialPortFd = -1;
        close(port);
        close(peer);
        g_GwRunMode = 0;
    }
    void Send(const Bytes &b) {  // one write: the peer buffer holds far more than a test sends
        ASSERT_EQ(write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Peeks, so the bytes stay queued for the reader. The result is capped at 4096, and an empty
    // line, where recv fails, counts as 0.
    size_t Pending() {
        unsigned char buf[4096];
        ssize_t n = recv(port, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Calls the reader once per readiness, as the reader thread does, until the line is empty.
    void ReadAll() {
        for (int i = 0; i < 5000 && Pending() > 0; ++i) mscomm_ReadInNormal();
    }
};

// A received frame: FE, length, body (frame id .. data) and its CRC.
Bytes RxFrame(Bytes body, bool goodCrc = true) {
    // The CRC starts from 0xFFFF, covers the body alone and is appended low byte first. The length
    // is taken afterwards and so includes it: a 12-byte report gets length 14 and makes a 17-byte
    // frame.
    uint16_t crc = GetCrc_16(body.data(), static_cast<int>(body.size()), 0xFFFF);
    if (!goodCrc) crc ^= 0x5555;
    body.push_back(crc & 0xFF);
    body.push_back(crc >> 8);
    Bytes f = {0xFE, static_cast<unsigned char>(body.size() & 0xFF), static_cast<unsigned char>(body.size() >> 8)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// Eleven header bytes, the last two holding the data length low byte first, then data counting up
// from 0. The frame id leads the body, so its first byte tells a test which frame was dispatched.
Bytes Report(unsigned char frameId, size_t dataLen = 1) {
    Bytes b = {frameId, 0x01, 0x34, 0x12, 0x01, 0x00, 0x06, 0x00, 0x0A,
               static_cast<unsigned char>(dataLen & 0xFF), static_cast<unsigned char>(dataLen >> 8)};
    for (size_t i = 0; i < dataLen; ++i) b.push_back(static_cast<unsigned char>(i));
    return b;
}

TEST_F(Line, ReassemblesFramesAmongGarbageOversizeAndShortBodies) {
    Bytes stream = {0x00, 0x13};                         // garbage before a start byte
    Bytes good = RxFrame(Report(1));                     // 14-byte body
    stream.insert(stream.end(), good.begin(), good.end());
    Bytes badCrc = RxFrame(Report(2), false);
    stream.insert(stream.end(), badCrc.begin(), badCrc.end());
    Bytes tooShort = {0xFE, 0x05, 0x00, 1, 2, 3, 4, 5};  // below header and CRC: read, not dispatched
    stream.insert(stream.end(), tooShort.begin(), tooShort.end());
    Bytes third = RxFrame(Report(3));
    stream.insert(stream.end(), third.begin(), third.end());
    Send(stream);
    ReadAll();
    // Four frames went in. The one of length 5 is below 11 header bytes plus 2 CRC bytes, but its
    // body must still be consumed for the frame behind it to be found.
    ASSERT_EQ(gSeen.size(), 3u);
    EXPECT_EQ(gSeen[0], Bytes(good.begin() + 3, good.end()));
    EXPECT_EQ(gSeen[1][0], 2) << "a bad CRC is dispatched all the same";
    EXPECT_EQ(gSeen[2][0], 3);
}

TEST_F(Line, OversizeLengthIsDrainedAndNothingDispatched) {
    // The length reads 0x0201, which is 513, while 600 bytes follow. All of them must be gone
    // after one call, so the reader has to empty the line and not just skip the announced 513.
    Bytes stream = {0xFE, 0x01, 0x02};
    stream.resize(3 + 600, 0xFE);  // would look like start bytes if not drained
    Send(stream);
    mscomm_ReadInNormal();
    EXPECT_EQ(Pending(), 0u);
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(Line, BodyArrivingInPiecesIsAssembledInOrder) {
    Bytes frame = RxFrame(Report(9, 300 - 13));
    ASSERT_EQ(frame.size(), 303u);
    // The reader's patience for a silent line is counted over the whole body, and a crowded machine can hold the
    // writing thread back past it: such a try must dispatch nothing, and one of three must assemble the frame.
    bool assembled = false;
    for (int attempt = 0; attempt < 3 && !assembled; ++attempt) {
        SCOPED_TRACE(attempt);
        gSeen.clear();
        Send(Bytes(frame.begin(), frame.begin() + 3));
        std::thread dribble([&] {
            for (size_t at = 3; at < frame.size(); at += 100) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));  // the line's own pace
                size_t n = std::min<size_t>(100, frame.size() - at);
                (void)!write(peer, frame.data() + at, n);
            }
        });
        mscomm_ReadInNormal();
        dribble.join();
        // The reader gave up on this try. The writer has been joined, so emptying the line here
        // also removes the late pieces, and the next try begins at a start byte.
        if (gSeen.empty()) {
            unsigned char rest[512];
            while (recv(port, rest, sizeof rest, MSG_DONTWAIT) > 0) {
            }
            continue;
        }
        ASSERT_EQ(gSeen.size(), 1u);
        EXPECT_EQ(gSeen[0], Bytes(frame.begin() + 3, frame.end()));
        assembled = true;
    }
    EXPECT_TRUE(assembled);
}

TEST_F(Line, StalledBodyIsAbandonedAndTheNextFrameFound) {
    Bytes frame = RxFrame(Report(4));
    // Sends the start byte, the length and 5 of the 14 body bytes. The reader must return by
    // itself and forget those five, or they would be joined to the next frame.
    Send(Bytes(frame.begin(), frame.begin() + 8));  // the rest never comes
    mscomm_ReadInNormal();
    EXPECT_TRUE(gSeen.empty());
    Send(RxFrame(Report(5)));
    ReadAll();
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0][0], 5);
}

TEST_F(Line, RunModeChoosesTheReader) {
    Bytes frame = RxFrame(Report(6));
    Bytes stream(600, 0x00);
    stream.insert(stream.end(), frame.begin(), frame.end());
    Send(stream);
    // The line holds 600 zeros and a 17-byte frame, 617 bytes. Run mode 4 takes 512 and leaves
    // 105, run mode 1 leaves those alone, and run mode 0 gets past the remaining 88 zeros to the
    // frame.
    g_GwRunMode = 4;
    mscomm_Read();
    EXPECT_EQ(Pending(), stream.size() - 512) << "run mode 4 drops up to 512 bytes per readiness";
    g_GwRunMode = 1;  // boot-loader mode with an unknown coordinator image: nothing is read
    mscomm_Read();
    EXPECT_EQ(Pending(), stream.size() - 512);
    g_GwRunMode = 0;
    for (int i = 0; i < 200 && Pending() > 0; ++i) mscomm_Read();
    ASSERT_EQ(gSeen.size(), 1u);
}

// Parses what reached the peer into whole sent frames; false on any interleaving or bad CRC.
bool SplitSentFrames(const Bytes &in, std::vector<Bytes> &out) {
    // Empty input gives true with no frames, so callers check the count as well. After false, out
    // still holds the frames found before the bad spot.
    size_t at = 0;
    while (at < in.size()) {
        if (in.size() - at < 3 || in[at] != 0xFE) return false;
        size_t len = in[at + 1] | (in[at + 2] << 8);
        if (in.size() - at < len + 3) return false;
        uint16_t crc = GetCrc_16(&in[at + 3], static_cast<int>(len - 2), 0xFFFF);
        if (in[at + 3 + len - 2] != (crc & 0xFF) || in[at + 3 + len - 1] != (crc >> 8)) return false;
        out.emplace_back(in.begin() + at, in.begin() + at + 3 + len);
        at += 3 + len;
    }
    return true;
}

// Returns once want bytes are in or 10 seconds have passed, so the result can be short, or longer
// if more was waiting. The descriptor must be non-blocking: after a poll that timed out, a
// blocking read would hang past the deadline.
Bytes ReadPeer(int fd, size_t want) {
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    unsigned char buf[8192];
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p {fd, POLLIN, 0};
        poll(&p, 1, 100);
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
}

Bytes DeviceFrame(unsigned char id, size_t datalen) {
    coord_SentFrameFields f;
    f.frameId = id;
    f.cluster = 0x0006;
    Bytes data(datalen, id);
    return *coord_BuildFrame(f, data.data(), data.size());
}

TEST_F(Line, ConcurrentWritersNeverInterleave) {
    constexpr int kPerThread = 20;
    // The two ids give different data bytes and different lengths, 61 and 62, so a frame cut into
    // by the other thread fails the length or CRC check in SplitSentFrames.
    auto writer = [](unsigned char id) {
        for (int i = 0; i < kPerThread; ++i) {
            Bytes f = DeviceFrame(id, 60 + id);
            mscomm_Write(f.data(), static_cast<int>(f.size()));
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    Bytes got = ReadPeer(peer, kPerThread * (DeviceFrame(1, 61).size() + DeviceFrame(2, 62).size()));
    std::vector<Bytes> frames;
    ASSERT_TRUE(SplitSentFrames(got, frames));
    EXPECT_EQ(frames.size(), 2u * kPerThread);
}

// The writer's pause under a clock that moves only when the writer sleeps.
PacerTime gFakeNow;
PacerTime FakeNow() { return gFakeNow; }
// Time moves forward only: sleeping until a moment already past costs nothing.
void FakeSleepUntil(PacerTime t) { gFakeNow = std::max(gFakeNow, t); }
const PacerClock kFakeClock{FakeNow, FakeSleepUntil};

TEST_F(Line, FramesToTheCoordinatorAreTwoMillisecondsApart) {
    runtime_SetPacerClockForTest(&kFakeClock);
    // Ahead of every real write before it: a quiet line, the first frame goes at once.
    gFakeNow = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const PacerTime start = gFakeNow;
    for (unsigned char id = 1; id <= 5; ++id) {
        Bytes f = DeviceFrame(id, 61);
        mscomm_Write(f.data(), static_cast<int>(f.size()));
    }
    EXPECT_EQ(gFakeNow - start, std::chrono::milliseconds(8)) << "five frames, four pauses of 2 ms";
    // Five milliseconds exceed the 2 ms gap, so the sixth frame must leave the clock untouched.
    gFakeNow += std::chrono::milliseconds(5);
    const PacerTime quiet = gFakeNow;
    Bytes f = DeviceFrame(6, 61);
    mscomm_Write(f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(gFakeNow, quiet) << "a frame after a longer quiet time waited";
    // The real clock comes back before the next ASSERT, which could leave the test early and let
    // the fake one leak into later tests.
    runtime_SetPacerClockForTest(nullptr);
    std::vector<Bytes> frames;
    ASSERT_TRUE(SplitSentFrames(ReadPeer(peer, 6 * f.size()), frames));
    EXPECT_EQ(frames.size(), 6u);
}

TEST(CoordWriter, FullPortIsWaitedOutNotCut) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    Bytes filler(4096, 0xFE);
    size_t filled = 0;
    // Fills the pipe until a write fails, so the frame finds no room at all. The writer then runs
    // in its own thread, because it can finish only while ReadPeer makes space from this one.
    while (true) {
        ssize_t n = write(p[1], filler.data(), filler.size());
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    serialPortFd = p[1];
    Bytes frame = DeviceFrame(7, 200);
    std::thread w([&] { mscomm_Write(frame.data(), static_cast<int>(frame.size())); });
    Bytes got = ReadPeer(p[0], filled + frame.size());
    w.join();
    serialPortFd = -1;
    close(p[0]);
    close(p[1]);
    ASSERT_EQ(got.size(), filled + frame.size());
    EXPECT_EQ(Bytes(got.end() - frame.size(), got.end()), frame);
}

TEST(CoordRoute, RouteByRunModeAndDeviceKind) {
    // Records left at their defaults count as radio devices. DriveCode 255 means cloud and 7 a
    // driver, but IsElseGw is decided before either. Run modes 3 and 4 drop a command unless
    // anyMode is set, even without a record.
    epInfo_t radio, driver, cloud, elseGw, elseGwDriver;
    driver.DriveCode = 7;
    cloud.DriveCode = 255;
    elseGw.IsElseGw = 1;
    elseGwDriver.IsElseGw = 1;
    elseGwDriver.DriveCode = 255;
    struct Case { const char *name; const epInfo_t *rec; int mode; bool anyMode; coord_Route want; };
    const Case cases[] = {
        {"no record", nullptr, 0, false, coord_Route::Serial},
        {"radio device", &radio, 0, false, coord_Route::Serial},
        {"virtual driver", &driver, 0, false, coord_Route::Driver},
        {"cloud device", &cloud, 0, false, coord_Route::Cloud},
        {"other gateway", &elseGw, 0, false, coord_Route::OtherGateway},
        {"other gateway wins over driver code", &elseGwDriver, 0, false, coord_Route::OtherGateway},
        {"firmware update drops device commands", &radio, 3, false, coord_Route::Drop},
        {"reset drops device commands", nullptr, 4, false, coord_Route::Drop},
        {"second sender ignores the run mode", &radio, 3, true, coord_Route::Serial},
        {"second sender, cloud device", &cloud, 2, true, coord_Route::Cloud},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coord_RouteOf(c.rec, c.mode, c.anyMode), c.want);
    }
}

TEST_F(Line, RoutedSendersReachThePortOnlyWhereTheyShould) {
    epInfo_t elseGw;
    elseGw.IsElseGw = 1;
    epInfo_t cloud;
    cloud.DriveCode = 255;
    Bytes f = DeviceFrame(1, 3);
    g_GwRunMode = 3;
    mscomm_ZbDataSend(f.data(), static_cast<int>(f.size()), nullptr);     // dropped
    mscomm_ZbDataSendNew(f.data(), static_cast<int>(f.size()), nullptr);  // reaches the port
    g_GwRunMode = 0;
    mscomm_ZbDataSend(f.data(), static_cast<int>(f.size()), &elseGw);  // no link: dropped, never the port
    mscomm_ZbDataSend(f.data(), static_cast<int>(f.size()), &cloud);   // published, never the port
    // The generic builder goes to the local port even for another gateway's device.
    unsigned char nwk[2] = {0x34, 0x12}, data[1] = {0};
    mscomm_ZBCoordReportSPSend(0, 0, nwk, 1, 2, 0, 0x0006, 0x0A, 1, data, &elseGw);
    // 242 data bytes are refused as a whole: the frame count below leaves no room for a shortened
    // frame.
    Bytes tooLong(242, 0);
    mscomm_ZBCoordReportSPSend(0, 0, nwk, 1, 2, 0, 0x0006, 0x0A, 242, tooLong.data(), nullptr);

    Bytes got = ReadPeer(peer, f.size() + 18);
    std::vector<Bytes> frames;
    ASSERT_TRUE(SplitSentFrames(got, frames));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], f);
    EXPECT_EQ(frames[1][5], 0x34);
    EXPECT_EQ(frames[1][6], 0x12);
    EXPECT_EQ(frames[1][10], 0x06);
    unsigned char extra;
    // ReadPeer would already have picked up surplus bytes that were waiting. This catches any that
    // came after it; on a quiet line the non-blocking read returns -1.
    EXPECT_LT(read(peer, &extra, 1), 1) << "nothing more was written";
}

TEST_F(Line, RawClientFramesOnlyWhenWholeAndInRunModeZero) {
    Bytes f = DeviceFrame(1, 2);
    Bytes cut(f.begin(), f.end() - 1);
    g_GwRunMode = 3;
    mscomm_Mstransmission_SPSend(f.data(), static_cast<int>(f.size()));
    g_GwRunMode = 0;
    mscomm_Mstransmission_SPSend(cut.data(), static_cast<int>(cut.size()));
    mscomm_Mstransmission_SPSend(f.data(), static_cast<int>(f.size()));
    // A frame wrongly let through by run mode 3, or the cut one, would stand ahead of the good
    // frame and break the equality.
    Bytes got = ReadPeer(peer, f.size());
    EXPECT_EQ(got, f);
}

}  // namespace
