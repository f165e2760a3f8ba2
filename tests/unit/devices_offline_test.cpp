// Offline detection through its start operation, with the mandated pauses scaled down: which devices are probed,
// and which are reported offline after the answer window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "coord/mscomm.h"
#include "devices/offline_worker.h"
#include "devices/online_state.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "scratch_dir.h"
#include "store/device_list.h"

namespace {

// Before the clock settings are first read: 300 s cycles become 0.3 s.
const bool kScaled = [] { return setenv("MESHHUBD_TIME_SCALE", "0.001", 1) == 0; }();

// A fixed time for the platform clock. The last-seen times of the devices are counted back from
// it, so the silence of a device does not depend on when the test runs.
constexpr time_t kNow = 1800000000;

// Guards gReports, which the worker thread fills through Observe while the test thread waits on
// gCond and reads it.
std::mutex gLock;
std::condition_variable gCond;
std::vector<std::pair<std::string, int>> gReports;  // 901 text, to the master

// Called on the worker's thread for each change report. It copies the text and wakes the test,
// which then checks its own condition again.
void Observe(const char *text, int toMaster) {
    std::lock_guard<std::mutex> lock(gLock);
    gReports.emplace_back(text, toMaster);
    gCond.notify_all();
}

struct Spec {
    uint8_t macLow;  // last MAC byte; NWK is 0x1100 + macLow
    uint8_t endpoint;
    uint8_t type;  // 1 router, 2 end device
    // Seconds since the device was last heard, counted back from kNow.
    int32_t silence;
    int32_t driveCode = 0;
    const char *model = "";
};

// Gives the worker a pipe as serial port, a set clock and an observer for its reports. The
// worker's thread is started by the tests but always ended in TearDown.
struct OfflineWorker : testing::Test {
    ScratchDir root{"offline"};
    int pipeRead = -1;

    void SetUp() override {
        ASSERT_TRUE(kScaled);
        platform_SetRootForTest(root.path());
        platform_SetClockForTest(std::chrono::system_clock::from_time_t(kNow));
        int p[2];
        // Non-blocking, because the write end stays open during the test: a blocking read would
        // hang once the pipe is empty, while this one returns an error that ends the read loop.
        ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
        pipeRead = p[0];
        serialPortFd = p[1];
        g_GwRunMode = 0;
        g_IfMasterGw = 1;
        online_SetChangeObserverForTest(Observe);
        std::lock_guard<std::mutex> lock(gLock);
        gReports.clear();
    }
    void TearDown() override {
        // The order matters: the worker is stopped and joined before its observer, its pipe and
        // the device list are taken away. The stop request is then withdrawn, or the next test's
        // worker would stop at once.
        runtime_RequestStop();
        runtime_JoinAllThreads();
        runtime_ResetStopForTest();
        online_SetChangeObserverForTest(nullptr);
        close(serialPortFd);
        serialPortFd = -1;
        close(pipeRead);
        devList_Clear();
        platform_SetClockForTest(std::nullopt);
    }

    static void Add(const Spec &s) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        // Stored low byte first, so macLow 0x01 reads as 00124b0000000001 in the reports.
        uint8_t mac[8] = {s.macLow, 0, 0, 0, 0, 0x4b, 0x12, 0};
        std::memcpy(n->ZigbeeDev->MacAddr, mac, 8);
        n->ZigbeeDev->nwkAddr[0] = s.macLow;
        n->ZigbeeDev->nwkAddr[1] = 0x11;
        n->ZigbeeDev->endpoint = s.endpoint;
        n->ZigbeeDev->ZigbeeType = s.type;
        n->ZigbeeDev->DriveCode = s.driveCode;
        std::strncpy(n->ZigbeeDev->ModelIdentifier, s.model, sizeof n->ZigbeeDev->ModelIdentifier - 1);
        n->OldEq = 1;
        n->Isonline = 1;
        n->OnlineTime = static_cast<int32_t>(kNow) - s.silence;
        // Appending at the tail keeps the order of the Add calls, which the expected order of
        // probes and reports depends on.
        devList_AppendAtTail(n);
    }

    // NWK addresses (low byte) of the identify reads written to the serial port, in order.
    std::vector<int> IdentifyProbes() {
        std::vector<uint8_t> all;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(pipeRead, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
        std::vector<int> out;
        // Steps through the frames by their own length: a three-byte header and then len bytes, so
        // a len of 14 moves on by 17. A frame cut off at the end stops the walk instead of being
        // read past the buffer.
        for (size_t at = 0; at + 3 <= all.size();) {
            const size_t len = all[at + 1] | all[at + 2] << 8;
            if (at + 3 + len > all.size()) break;
            const uint8_t *f = &all[at];
            // A len of at least 10 gives 13 bytes in all, so offset 12 is the last one sure to
            // exist.
            if (len >= 10 && f[10] == 0x03 && f[11] == 0x00 && f[12] == 0x00) out.push_back(f[5]);
            at += 3 + len;
        }
        return out;
    }
};

TEST_F(OfflineWorker, ProbesOnlyDevicesSilentTooLongAndReportsThoseThatStaySilent) {
    // The silences sit one second on either side of the limits: 1200 seconds for a router, and
    // 18000 for an end device. The last two devices are far beyond both and may be skipped only
    // for their model or drive code.
    Add({0x01, 1, 1, 1201});   // router, three endpoints: probed once, three reports
    Add({0x01, 2, 1, 1201});
    Add({0x01, 3, 1, 1201});
    Add({0x02, 1, 1, 1199});   // router not silent long enough
    Add({0x03, 1, 2, 18001});  // end device silent too long
    Add({0x04, 1, 2, 17999});
    Add({0x05, 1, 2, 99999, 0, "TQV27/K-QX.30"});  // excluded model
    Add({0x06, 1, 1, 99999, 7});                   // virtual driver device
    ASSERT_TRUE(Device_TimingCheckIsOnlineStart());
    // A second start must be refused while the worker is running, or two threads would probe the
    // same devices.
    EXPECT_FALSE(Device_TimingCheckIsOnlineStart());
    {
        std::unique_lock<std::mutex> lock(gLock);
        // Waits for four reports: three endpoints of device 1 and one of device 3. The ten seconds
        // are real time and only limit a failing run.
        ASSERT_TRUE(gCond.wait_for(lock, std::chrono::seconds(10), [] { return gReports.size() >= 4; }));
    }
    runtime_RequestStop();
    // After the join nothing more is written, so the pipe can be read to its end.
    runtime_JoinAllThreads();
    std::vector<int> probes = IdentifyProbes();
    // The worker may have begun another cycle before it was stopped. So only the first two probes
    // are compared in order, and later ones just have to belong to the same two devices.
    ASSERT_GE(probes.size(), 2u);
    EXPECT_EQ(std::vector<int>(probes.begin(), probes.begin() + 2), (std::vector<int>{0x01, 0x03}));
    for (int p : probes) EXPECT_TRUE(p == 0x01 || p == 0x03) << p;

    std::lock_guard<std::mutex> lock(gLock);
    std::vector<std::pair<std::string, int>> first(gReports.begin(), gReports.begin() + 4);
    auto mac = [](int low) { return "\"DeviceAddr\":\"0012" + std::string("4b00000000") + (low == 1 ? "01" : "03"); };
    EXPECT_NE(first[0].first.find(mac(1)), std::string::npos) << first[0].first;
    // Only the first endpoint of a device is reported to the master: 1, 0, 0 for the three rows of
    // device 1, then 1 again for device 3.
    EXPECT_EQ(first[0].second, 1);
    EXPECT_EQ(first[1].second, 0);
    EXPECT_EQ(first[2].second, 0);
    EXPECT_NE(first[3].first.find(mac(3)), std::string::npos) << first[3].first;
    EXPECT_EQ(first[3].second, 1);
    for (const auto &r : first) EXPECT_NE(r.first.find("\"IsOnline\":0"), std::string::npos);
    for (ZigbeeNode n = ZigbeeListWalk().head(); n; n = n->next)
        EXPECT_EQ(n->Isonline, (n->ZigbeeDev->MacAddr[0] == 0x01 || n->ZigbeeDev->MacAddr[0] == 0x03) ? 0 : 1);
}

// A frame during the answer window keeps the device online; a device that stays silent is still reported.
TEST_F(OfflineWorker, AnswerInTheWindowKeepsTheDeviceOnline) {
    Add({0x01, 1, 1, 5000});
    Add({0x02, 1, 1, 5000});
    ASSERT_TRUE(Device_TimingCheckIsOnlineStart());
    // Uses the steady clock, since the platform clock has been set to kNow for the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool marked = false;
    while (!marked && std::chrono::steady_clock::now() < deadline) {
        {
            ZigbeeListWalk walk;
            // The head is device 1, the first one added. The value 2 marks a device that was
            // probed and whose answer is awaited, so the frame below arrives inside the window and
            // not before it.
            marked = walk.head() && walk.head()->Isonline == 2;
        }
        if (!marked) runtime_WaitFor(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(marked);
    unsigned char nwk[2] = {0x01, 0x11};
    Device_UpdateDeviceOnlineStatus(nwk, 1);  // as the reader does for any frame of the device
    std::unique_lock<std::mutex> lock(gLock);
    // Waits for an offline report, not just for any report, since a device coming back can be
    // reported too.
    ASSERT_TRUE(gCond.wait_for(lock, std::chrono::seconds(10), [] {
        for (const auto &r : gReports)
            if (r.first.find("\"IsOnline\":0") != std::string::npos) return true;
        return false;
    }));
    // The lock is still held from the wait, so the worker cannot add to the list during the loop.
    // Both devices were silent equally long, so the frame is the only reason why device 1 must not
    // appear here as offline.
    for (const auto &r : gReports) {
        if (r.first.find("\"IsOnline\":0") != std::string::npos) {
            EXPECT_NE(r.first.find("00124b0000000002"), std::string::npos) << r.first;
        }
    }
}

}  // namespace
