// The Unix-domain server in process: a real socket in a scratch root, the reader's role played by the test.
#include "net/uds_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <mutex>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/gw_identity.h"
#include "net/mcu_upgrade.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Frame as a client sends it: start byte, id, a two-byte length with the low byte first, then the
// data. Eight bytes of data give a length of 08 00, and an empty frame is just the four header
// bytes.
Bytes In(uint8_t id, const Bytes &data) {
    Bytes f{0xF9, id, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    for (uint8_t b : data) f.push_back(b);  // (insert trips a false array-bounds warning of g++ 12)
    return f;
}
// The server's direction uses the same layout and differs in the start byte alone.
Bytes Out(uint8_t id, const Bytes &data) {
    Bytes f = In(id, data);
    f[0] = 0xF8;
    return f;
}

// Runs server and client in one thread. The server does nothing by itself: its sockets are handled
// only while Pump runs, so a test has to pump, directly or through Connect and Receive, before it
// can expect a reaction.
class UdsServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/uds-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        // Has to precede the bind, since the socket path is resolved against this root. The
        // directories made next hold the socket and the drive code file.
        platform_SetRootForTest(root_);
        mkdir((root_ + "/tmp").c_str(), 0700);
        mkdir((root_ + "/home").c_str(), 0700);
        mkdir((root_ + "/home/vtr").c_str(), 0700);
        mkdir((root_ + "/home/vtr/qzkDat").c_str(), 0700);
        // The drive code list outlives a test, so it is emptied here and again in TearDown.
        UnixSocketServer_ClearDriveCodeListForTest();
        ASSERT_EQ(UnixSocketSever_SocketBindListen(), 0);
    }
    void TearDown() override {
        // Clients are closed before the server shuts down, and the scratch directory goes last
        // because the socket file lives in it.
        for (int fd : clients_) close(fd);
        UnixSocketSever_Shutdown();
        UnixSocketServer_ClearDriveCodeListForTest();
        platform_SetRootForTest("");
        std::system(("rm -rf " + root_).c_str());
    }

    // Runs the reader's part: polls the server's sockets and handles their events.
    void Pump(int ms = 20) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            // Asked anew on each pass, because handling an event can add an accepted client or
            // remove a closed one. The count includes the listening socket, which is how new
            // connections are noticed.
            int n = UnixSocketSever_GetUnixSocketClientNum();
            std::vector<int> fds(n);
            UnixSocketSever_GetUnixSocketClientFdsPoint(fds.data(), n);
            std::vector<pollfd> set;
            // POLLRDHUP also reports a peer that has closed its end.
            for (int fd : fds) set.push_back({fd, POLLIN | POLLRDHUP, 0});
            // The short timeout lets the loop look at its deadline again when nothing arrives.
            if (poll(set.data(), set.size(), 5) > 0)
                for (auto &p : set)
                    if (p.revents) UnixsocketServer_Read(p.fd, p.revents);
        }
    }
    int Connect() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = platform_Path("/tmp/UNIX.domain");
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        clients_.push_back(fd);
        // Lets the server accept the connection before the test goes on, so the client count is
        // already right when this returns.
        Pump();
        return fd;
    }
    void Send(int fd, const Bytes &b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Pumps the server until the client holds a whole frame whose id is not skipped (heartbeats and the
    // debug lines every app receives are skipped by default); the frame's bytes, or what arrived by the deadline.
    Bytes Receive(int fd, size_t, int deadlineMs = 3000, std::vector<uint8_t> skip = {3, 5}) {
        // Bytes left over from an earlier call stay here for this client, so when one read brings
        // two frames the second is returned by the next call.
        Bytes &got = pending_[fd];
        auto end = Clock::now() + std::chrono::milliseconds(deadlineMs);
        for (;;) {
            // A frame is whole once the four header bytes and the data they announce are there: a
            // length of 12 00 means 4 + 18 = 22 bytes. The unnamed size argument plays no part in
            // this.
            while (got.size() >= 4 && got.size() >= 4u + (got[2] | (got[3] << 8))) {
                size_t n = 4u + (got[2] | (got[3] << 8));
                Bytes f(got.begin(), got.begin() + static_cast<long>(n));
                // Removed before the id is checked, so a skipped frame is used up as well and the
                // loop moves on to the one behind it.
                got.erase(got.begin(), got.begin() + static_cast<long>(n));
                if (std::find(skip.begin(), skip.end(), f[1]) == skip.end()) return f;
            }
            // An empty result means that nothing was left; a test that expects silence compares
            // with that.
            if (Clock::now() >= end) return got;
            // The server shares this thread, so without this call no answer would ever arrive.
            Pump(5);
            pollfd p{fd, POLLIN, 0};
            uint8_t buf[4096];
            while (poll(&p, 1, 0) > 0) {
                ssize_t r = read(fd, buf, sizeof buf);
                if (r <= 0) return got;
                got.insert(got.end(), buf, buf + r);
            }
        }
    }
    void WriteDriveCodes(const std::string &text) {
        // The temporary stream is destroyed at the end of this statement, which writes the text
        // out before the next line reads the file.
        std::ofstream(platform_Path("/home/vtr/qzkDat/DriveCodeFile.dat")) << text;
        UnixSocketServer_GWRebootReadDriveCode();
    }

    std::string root_;
    std::vector<int> clients_;
    std::map<int, Bytes> pending_;
};

TEST_F(UdsServer, SocketFileIsOwnerOnly) {
    struct stat st{};
    ASSERT_EQ(stat(platform_Path("/tmp/UNIX.domain").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UdsServer, DriveCodeFileLinesAndRewrite) {
    // The fields are code, hardware version, firmware version, image type and drive id. A line
    // with a code alone is accepted with zeros for the rest, code 0 is refused, and the line that
    // starts with a letter leaves no entry.
    WriteDriveCodes("123,1,2,3,4\r\n0,1,2,3,4\r\n77\r\nx,1\r\n");
    DriveCodeListRecord_t *e = DriveCodeGetRecord(123);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->DriveHwVersion, 1);
    EXPECT_EQ(e->DriveFwVersion, 2);
    EXPECT_EQ(e->ImageType, 3);
    EXPECT_EQ(e->DriveId, 4);
    EXPECT_EQ(DriveCodeCheckCode(77), 1);
    EXPECT_EQ(DriveCodeGetRecord(77)->DriveId, 0);
    EXPECT_EQ(DriveCodeCheckCode(0), 0);
    // Reloading updates in place; new codes go to the head, so the rewrite starts with the last line read.
    UnixSocketServer_GWRebootReadDriveCode();
    UnixSocketServer_AddDriveCodeListToDatDB();
    std::ifstream f(platform_Path("/home/vtr/qzkDat/DriveCodeFile.dat"));
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "77,0,0,0,0\r\n123,1,2,3,4\r\n");
}

TEST_F(UdsServer, AppLoginIsAnsweredAndAppIsNoDriver) {
    int app = Connect();
    Send(app, {0x00, 0x11});  // stray bytes before the frame are dropped
    // Id 4 without data logs the client in as an app.
    Send(app, In(4, {}));
    EXPECT_EQ(Receive(app, 4), Out(4, {}));
    // An app is no driver: a coordinator frame gets error 1.
    Send(app, In(0, {0xFE, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Receive(app, 5), Out(2, {0x01}));
}

TEST_F(UdsServer, JsonFramesReachOnlyApps) {
    // 4660 is 0x1234, which is why the driver's login below carries 34 12 00 00.
    WriteDriveCodes("4660\r\n");
    int app = Connect();
    int driver = Connect();
    Send(app, In(4, {}));
    EXPECT_EQ(Receive(app, 4).size(), 4u);
    Send(driver, In(1, {0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(Receive(driver, 8), Out(1, {0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(UnixSocketServer_SendJSONDataToAllUdsClient("{}", 2), 0);
    Bytes json;
    // Only heartbeats are skipped here, since the JSON travels under id 5 like the debug lines
    // that the default would drop. The loop ends on the expected frame, or on four bytes or fewer
    // once the deadline has passed.
    do json = Receive(app, 6, 3000, {3});  // past the debug lines of the logins
    while (json.size() > 4 && json != Out(5, {'{', '}'}));
    EXPECT_EQ(json, Out(5, {'{', '}'}));
    // The driver's next bytes are the permit-join frame, not the JSON.
    Bytes permit = Receive(driver, 22);
    EXPECT_EQ(permit, Out(0, {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x00, 0x01,
                              0x00, 0xB4, 0x00, 0x00}));
}

TEST_F(UdsServer, DriverLoginRefusedForUnknownCode) {
    WriteDriveCodes("5\r\n");
    int c = Connect();
    Send(c, In(1, {0x06, 0x00, 0x00, 0x00}));
    // A refused login is answered with a zero code, and the connection stays open for the next
    // request.
    EXPECT_EQ(Receive(c, 8), Out(1, {0, 0, 0, 0}));
    Send(c, In(9, {}));  // still no driver
    EXPECT_EQ(Receive(c, 5), Out(2, {0x01}));
}

TEST_F(UdsServer, ListedDriverGetsGatewayIdAndImageVersionIsStored) {
    WriteDriveCodes("5\r\n");
    g_GWId.set("0211223344aa");
    gatewayId.clear();
    int c = Connect();
    Send(c, In(1, {0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Receive(c, 8).size(), 8u);
    // This frame has to be taken off first, or it would be returned in place of the gateway id
    // asked for next.
    EXPECT_EQ(Receive(c, 22).size(), 22u);  // permit-join after a second
    Send(c, In(9, {}));
    // The id is sent as 19 characters: the 12 set above and 7 zeros to fill up.
    std::string id = "0211223344aa0000000";
    EXPECT_EQ(Receive(c, 4 + 19), Out(9, Bytes(id.begin(), id.end())));
    // Four values of two bytes, low byte first: 1, 2, 3 and 4. They are stored in the order of the
    // drive code file, giving the line checked at the end.
    Send(c, In(7, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}));
    EXPECT_EQ(Receive(c, 5), Out(7, {0x00}));
    EXPECT_EQ(DriveCodeGetRecord(5)->ImageType, 3);
    std::ifstream f(platform_Path("/home/vtr/qzkDat/DriveCodeFile.dat"));
    std::string line;
    std::getline(f, line);
    // getline removes the newline and leaves the carriage return.
    EXPECT_EQ(line, "5,1,2,3,4\r");
}

TEST_F(UdsServer, FrameSplitAcrossWritesIsReassembled) {
    int app = Connect();
    Bytes login = In(4, {});
    Send(app, {login[0], login[1]});
    // Makes the server read the first half by itself; otherwise both writes could reach it in one
    // read and nothing would be reassembled.
    Pump();
    Send(app, {login[2], login[3]});
    EXPECT_EQ(Receive(app, 4), Out(4, {}));
}

TEST_F(UdsServer, AStalledFrameHoldsNoOtherClientAndIsDroppedWhenItsRestIsLate) {
    int stalled = Connect();
    int app = Connect();
    Bytes login = In(4, {});
    // Three of the four header bytes, so the server cannot know the length yet.
    Send(stalled, {login[0], login[1], login[2]});
    Pump();
    const auto start = Clock::now();
    Send(app, login);
    EXPECT_EQ(Receive(app, 4), Out(4, {}));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));  // not held for the stalled frame's rest
    // Its last byte a second and more after the others: that frame is gone, the next whole one is answered.
    auto late = Clock::now() + std::chrono::milliseconds(1100);
    while (Clock::now() < late) Pump(5);
    Send(stalled, {login[3]});
    // Handled apart from the login that follows, so the late byte is seen alone.
    Pump();
    Send(stalled, login);
    EXPECT_EQ(Receive(stalled, 4), Out(4, {}));
    EXPECT_EQ(Receive(stalled, 4, 300), Bytes{});  // one answer: the late frame was not completed
    // The listening socket and both clients: dropping the frame does not drop the connection.
    EXPECT_EQ(UnixSocketSever_GetUnixSocketClientNum(), 3);
}

TEST_F(UdsServer, ClosedPeerIsRemoved) {
    int c = Connect();
    EXPECT_EQ(UnixSocketSever_GetUnixSocketClientNum(), 2);
    close(c);
    // The descriptor is already closed, and TearDown must not close a number that may have been
    // given out again.
    clients_.clear();
    auto end = Clock::now() + std::chrono::seconds(3);
    while (UnixSocketSever_GetUnixSocketClientNum() != 1 && Clock::now() < end) Pump(5);
    EXPECT_EQ(UnixSocketSever_GetUnixSocketClientNum(), 1);
}

// MCU upgrade through a driver: the host's 20 s wait runs scaled down in this process.
const bool kScaled = [] { return setenv("MESHHUBD_TIME_SCALE", "0.001", 1) == 0; }();

// Reports can be recorded by the upgrade's own thread while the test reads them.
std::mutex gReportLock;
std::vector<std::string> gReports;  // texts published on "VirtualDrive/Upgrade_Respon"
// Text and topic come with explicit lengths, so neither is treated as NUL-terminated. Other topics
// are ignored before the lock is taken.
void RecordAll(char *p, int n, char *t, unsigned short tl) {
    if (std::string(t, tl) != "VirtualDrive/Upgrade_Respon") return;
    std::lock_guard<std::mutex> lock(gReportLock);
    gReports.emplace_back(p, n);
}

// Frame of the bootloader protocol: start byte, payload length, 0x4D, command, payload and an XOR
// checksum. The empty command 0x04 gives 0x00 ^ 0x4D ^ 0x04 = 0x49, five bytes in all, or nine
// inside an outer frame.
Bytes Sbl(uint8_t cmd, const Bytes &payload) {
    Bytes f{0xFE, static_cast<uint8_t>(payload.size()), 0x4D, cmd};
    for (uint8_t b : payload) f.push_back(b);
    uint8_t x = 0;
    // Starts at 1 because the start byte is not part of the checksum.
    for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    return f;
}

struct McuUpgrade : UdsServer {
    FanoutPorts saved{};
    int driver = -1;
    void SetUp() override {
        // The variable is set during static initialization, before a test can start the upgrade.
        // With the factor 0.001 the 20 s wait becomes 20 ms.
        ASSERT_TRUE(kScaled);
        UdsServer::SetUp();
        // Silent ports keep the rest of the fan-out quiet, and only the broker port is recorded.
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = RecordAll;
        saved = fanout_SetPortsForTest(ports);
        gReports.clear();
        WriteDriveCodes("4660\r\n");
        mkdir(platform_Path("/board").c_str(), 0755);  // where board commands are recorded
    }
    void TearDown() override {
        // The upgrade thread has to end before the ports and the server it uses are put back.
        runtime_RequestStop();
        runtime_JoinAllThreads();
        runtime_ResetStopForTest();
        fanout_SetPortsForTest(saved);
        UdsServer::TearDown();
    }
    // Takes both login frames off the stream, so the next Receive returns the first upgrade frame.
    void LogIn() {
        driver = Connect();
        Send(driver, In(1, {0x34, 0x12, 0x00, 0x00}));
        ASSERT_EQ(Receive(driver, 8), Out(1, {0x34, 0x12, 0x00, 0x00}));
        ASSERT_EQ(Receive(driver, 22).size(), 22u);  // permit-join
    }
    static void Command504(const std::string &path, const std::string &name, int code = 4660) {
        std::string text = "{\"ImagePath\":\"" + path + "\",\"ImageName\":\"" + name +
                           "\",\"DriveCode\":" + std::to_string(code) + "}";
        JsonPtr data(cJSON_Parse(text.c_str()));
        UnixSocketServer_STM32VirtualDriverUpdate(0, data.get());
    }
    // The next report, waiting for it while the reader runs.
    std::string NextReport(size_t index) {
        // Reads by position and removes nothing, so the same index can be asked again. The empty
        // string means that no such report came within five seconds.
        auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            {
                // The inner scope releases the lock before pumping; holding it there would block a
                // report that the pumped code wants to record.
                std::lock_guard<std::mutex> lock(gReportLock);
                if (gReports.size() > index) return gReports[index];
            }
            Pump(5);
        }
        return "";
    }
    static std::string Report(int flag, int percent) {
        return "{\"Data_ID\":504,\"Data\":{\"Flag\":" + std::to_string(flag) + ",\"DriveCode\":4660,\"Percent\":" +
               std::to_string(percent) + "}}";
    }
    // The block as the driver should get it: address and size in four bytes each, low byte first,
    // then 32 bytes of image. Past the end of the image the rest is 0xFF. That makes 40 bytes of
    // payload, 45 with the inner frame and 49 with the outer one.
    static Bytes Block(uint32_t address, const Bytes &image, size_t from) {
        Bytes p{static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 16),
                static_cast<uint8_t>(address >> 24), 32, 0, 0, 0};
        for (size_t i = 0; i < 32; ++i) p.push_back(from + i < image.size() ? image[from + i] : 0xFF);
        return Out(6, Sbl(0x01, p));
    }
};

TEST_F(McuUpgrade, ImageGoesOutInBlocksThenEnable) {
    // 100 bytes need four blocks. The last one starts at 96 and holds 4 image bytes and 28 bytes
    // of filling.
    Bytes image(100);
    // A changing pattern, so a block taken from the wrong offset would not match.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::ofstream(platform_Path("/tmp/mcu.bin"), std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    LogIn();
    Command504("/tmp", "mcu.bin");
    std::stringstream log;
    log << std::ifstream(platform_Path("/board/commands.log")).rdbuf();
    EXPECT_NE(log.str().find("sh /home/vtr/klipper/klippy/extras/vantrel_dev/start-VELD500-vantrel-RK3308-STM32F407VET6-J58.sh"),
              std::string::npos);
    EXPECT_EQ(Receive(driver, 9), Out(6, Sbl(0x04, {})));  // the handshake
    EXPECT_EQ(NextReport(0), Report(2, 0));
    Send(driver, In(6, Sbl(0x84, {0x00})));
    // The next block goes out only after the answer to the previous one, so the loop alternates
    // between receiving and answering.
    for (uint32_t at = 0; at < 128; at += 32) {
        EXPECT_EQ(Receive(driver, 49), Block(0x200000 + at, image, at)) << at;
        Send(driver, In(6, Sbl(0x81, {0x00})));
    }
    EXPECT_EQ(Receive(driver, 9), Out(6, Sbl(0x03, {})));
    Send(driver, In(6, Sbl(0x83, {0x00})));
    // Done is reported when the enable goes out and again on its answer.
    std::vector<std::string> reports;
    // The number of reports in between is not fixed here, so they are collected until the second
    // done report. An empty one means a timeout and ends the test.
    while (std::count(reports.begin(), reports.end(), Report(0, 100)) < 2) {
        reports.push_back(NextReport(reports.size()));
        ASSERT_FALSE(reports.back().empty());
    }
    std::vector<std::string> progress;
    for (const std::string &r : reports)
        if (r.find("\"Flag\":2") != std::string::npos) progress.push_back(r);
    // With an image of 100 bytes the percentage equals the offset reached, so the steps are those
    // of the block addresses.
    for (int percent : {0, 32, 64, 96}) EXPECT_EQ(std::count(progress.begin(), progress.end(), Report(2, percent)), 1);
    EXPECT_EQ(progress.size(), 4u);
}

TEST_F(McuUpgrade, SixthRefusalOfOneBlockFails) {
    std::ofstream(platform_Path("/tmp/mcu.bin")) << "0123456789";
    LogIn();
    Command504("/tmp", "mcu.bin");
    ASSERT_EQ(Receive(driver, 9), Out(6, Sbl(0x04, {})));
    Send(driver, In(6, Sbl(0x84, {0x00})));
    const Bytes block = Receive(driver, 49);
    for (int refusal = 1; refusal <= 5; ++refusal) {
        // A status other than 0 refuses the block. Five refusals bring the same bytes again, and
        // the sixth ends the upgrade.
        Send(driver, In(6, Sbl(0x81, {0x01})));
        EXPECT_EQ(Receive(driver, 49), block) << refusal;  // the same block again
    }
    Send(driver, In(6, Sbl(0x81, {0x01})));
    bool failed = false;
    // Goes through the reports in order until the failure turns up, and stops at the first index
    // that stays empty.
    for (size_t i = 0; !failed && !NextReport(i).empty(); ++i) failed = NextReport(i) == Report(3, 0);
    EXPECT_TRUE(failed);
}

TEST_F(McuUpgrade, HostAbsentOrImageRefused) {
    Command504("/tmp", "mcu.bin", 4660);  // nobody logged in with the code
    EXPECT_EQ(NextReport(0), Report(10, 0));
    LogIn();
    // A path that climbs out of /tmp, one outside it and one with a space are refused alike, with
    // flag 1.
    for (const char *path : {"/tmp/../etc", "/etc", "/tmp/a b"}) {
        // Emptied for each path so that index 0 is the report of this request.
        gReports.clear();
        Command504(path, "passwd");
        EXPECT_EQ(NextReport(0), Report(1, 0)) << path;
    }
    // A request that misses a field is not acted on at all.
    JsonPtr data(cJSON_Parse(R"({"ImagePath":"/tmp","DriveCode":4660})"));
    UnixSocketServer_STM32VirtualDriverUpdate(0, data.get());
    std::lock_guard<std::mutex> lock(gReportLock);
    // The one report is that of the last path above; the request without an image name added none.
    EXPECT_EQ(gReports.size(), 1u);
}
}  // namespace
