/*
 * Exercises the daemon's reader threads with real sockets and substitute handlers. A reader_Ops
 * table routes each readable descriptor to a counting handler, the test writes to the far end of a
 * socket pair, and WaitUntil watches the counters. The table and descriptor globals are set before
 * the threads that use them start, and the threads are joined before the sockets are closed. The
 * later tests record the pauses between passes, to show that a reader neither delays waiting input
 * nor spins on a broken descriptor.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bus/fanout.h"
#include "cloud/cloud_state.h"
#include "coord/mscomm.h"
#include "daemon/reader_threads.h"
#include "net/udp_server.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

namespace {

// Atomic because reader threads raise them while the test thread polls them.
std::atomic<int> gSerialReads{0}, gUdpReads{0}, gCloudCloses{0}, gUdsEvents{0};
int gUdsFd = -1;

// The byte has to be consumed, or poll would report the descriptor readable again and one write
// would be counted more than once.
void Drain(int fd) {
    char buf[256];
    (void)!read(fd, buf, sizeof buf);
}
void SerialRead() { ++gSerialReads; Drain(zbSoc_fd); }
void UdpRead() { ++gUdpReads; Drain(udpSocket_fd); }
void Nothing() {}
// Setting the descriptor to -1 takes the bad number out of use, so the close is counted once and
// the wait for exactly 1 can succeed.
void CloudClose() { ++gCloudCloses; G_MqttClientEMQfd = -1; }
int UdsNum() { return gUdsFd >= 0 ? 1 : 0; }
void UdsFds(int *fds, int max) { if (max > 0) fds[0] = gUdsFd; }
void UdsRead(int fd, int) { ++gUdsEvents; Drain(fd); }
int NoClients() { return 0; }
void NoFds(int *, int) {}
void NoRead(int, int) { ADD_FAILURE() << "no client, no handler call"; }

// The second client list is empty, so its handler NoRead fails the test if it is ever called.
const reader_Ops kOps = {SerialRead, UdpRead, Nothing, CloudClose, Nothing, UdsNum, UdsFds, UdsRead,
                         NoClients, NoFds, NoRead, nullptr, 0};

// Gives up after 10 seconds and returns false, so a reader that never reacts fails the test and
// does not hang it.
bool WaitUntil(const std::function<bool()> &cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling an observable, bounded
    }
    return true;
}

// If socketpair fails, both ends stay -1 and the tests' writes then fail. The destructor closes
// both ends, so a test that closes one early must set it to -1.
struct Pair {
    int a = -1, b = -1;
    Pair(int type) {
        int sv[2];
        if (socketpair(AF_UNIX, type, 0, sv) == 0) { a = sv[0]; b = sv[1]; }
    }
    ~Pair() { close(a); close(b); }
};

TEST(CoordReaders, EachDescriptorGoesToItsReaderAndStopEndsEveryThread) {
    Pair serial(SOCK_STREAM), udp(SOCK_DGRAM), uds(SOCK_STREAM);
    reader_SetOpsForTest(&kOps);
    g_GwRunMode = 0;
    zbSoc_fd = serial.a;
    udpSocket_fd = udp.a;
    gUdsFd = uds.a;
    runtime_StopFd();  // made first, so it cannot take the closed number below
    // Duplicating and closing gives a number that was valid a moment ago and now refers to
    // nothing, as long as no descriptor is opened in between.
    int gone = dup(0);
    close(gone);
    G_MqttClientEMQfd = gone;  // a closed descriptor: poll reports it invalid
    g_IfQuenvaleSystem = 0;    // the serial reader reads UDP 3320 while the cloud switch is off

    main_MscommReadPollThread();
    main_UdsServerReadPollThread();
    main_MqttServerReadPollThread();
    ASSERT_EQ(write(serial.b, "x", 1), 1);
    ASSERT_EQ(write(udp.b, "u", 1), 1);
    ASSERT_EQ(write(uds.b, "d", 1), 1);
    EXPECT_TRUE(WaitUntil([] { return gSerialReads == 1 && gUdpReads == 1 && gUdsEvents == 1; }));

    g_IfQuenvaleSystem = 1;  // now the cloud reader owns UDP 3320
    main_MqttClientReadPollThread();
    EXPECT_TRUE(WaitUntil([] { return gCloudCloses == 1; })) << "an invalid cloud socket is closed";
    ASSERT_EQ(write(serial.b, "y", 1), 1);  // wakes the serial reader into its bounded-wait pass
    EXPECT_TRUE(WaitUntil([] { return gSerialReads == 2; }));
    ASSERT_EQ(write(udp.b, "v", 1), 1);
    EXPECT_TRUE(WaitUntil([] { return gUdpReads == 2; }));

    runtime_RequestStop();
    runtime_JoinAllThreads();  // returns only when every reader left its loop
    // Checked after the join, when no reader can still raise the count. Two datagrams were sent,
    // one under each owner of the socket, so 2 means neither was handled by both readers.
    EXPECT_EQ(gUdpReads, 2) << "each datagram handled exactly once";
    runtime_ResetStopForTest();
    reader_SetOpsForTest(nullptr);
    zbSoc_fd = udpSocket_fd = -1;
}

// The readers have no open descriptor to wake them and the test requests no stop, so they have to
// notice run mode 4 by themselves, and within 5 seconds.
TEST(CoordReaders, RunModeFourEndsTheReaders) {
    reader_SetOpsForTest(&kOps);
    g_GwRunMode = 0;
    g_IfQuenvaleSystem = 1;
    zbSoc_fd = -1;
    gUdsFd = -1;
    G_MqttClientEMQfd = -1;
    main_MscommReadPollThread();
    main_UdsServerReadPollThread();
    main_MqttClientReadPollThread();
    g_GwRunMode = 4;
    auto start = std::chrono::steady_clock::now();
    runtime_JoinAllThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    g_GwRunMode = 0;
    reader_SetOpsForTest(nullptr);
}

// A reader whose pauses are recorded, over one client descriptor of the Unix-domain list.
std::atomic<int> gCalls{0}, gPauses{0}, gFaultPauses{0}, gPausesAtFirstCall{-1}, gPausesAtFifthCall{-1};
int gPeer = -1;
// Sorts pauses by the length asked for: 100 ms or more counts as a fault pause, anything shorter
// as an idle one. The actual sleep is 1 ms either way, so the test stays quick.
void RecordPause(std::chrono::microseconds d) {
    ++gPauses;
    if (d >= std::chrono::milliseconds(100)) ++gFaultPauses;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // keeps a test reader from spinning
}
// Each call drains and makes the descriptor readable again at once, four times.
void ReadAndRefill(int fd, int) {
    Drain(fd);
    int n = ++gCalls;
    // The pause counts at the first and fifth calls bracket the four refills, so pauses before any
    // input arrived do not matter.
    if (n == 1) gPausesAtFirstCall = gPauses.load();
    if (n == 5) gPausesAtFifthCall = gPauses.load();
    if (n < 5) (void)!write(gPeer, "m", 1);
}
void ReadAndLeaveOpen(int, int) { ++gCalls; }  // never closes: the hang-up stays

// Runs only the Unix-domain reader with the given handler, from start to join. kick supplies the
// first input once the thread is started, and done tells when enough has been seen.
void RunListReader(void (*handler)(int, int), const std::function<void()> &kick, const std::function<bool()> &done,
                   int pollMs = 0, int (*count)() = UdsNum) {
    reader_Ops ops = kOps;
    ops.udsRead = handler;
    ops.udsClientNum = count;
    ops.pause = RecordPause;
    ops.pollMs = pollMs;
    // Static because the table is handed over by address and must outlive the local copy.
    static reader_Ops sHeld;
    sHeld = ops;
    gCalls = gPauses = gFaultPauses = 0;
    gPausesAtFirstCall = gPausesAtFifthCall = -1;
    reader_SetOpsForTest(&sHeld);
    g_GwRunMode = 0;
    main_UdsServerReadPollThread();
    kick();
    EXPECT_TRUE(WaitUntil(done));
    // Stop, join, then reset: clearing the stop request before the join could leave the reader
    // running, and the handlers are swapped back only when no thread uses them.
    runtime_RequestStop();
    runtime_JoinAllThreads();
    runtime_ResetStopForTest();
    reader_SetOpsForTest(nullptr);
}

// One byte from the test starts it, and the handler's four refills make five calls. Equal pause
// counts at calls one and five mean that no pause fell between them.
TEST(CoordReaders, APassThatHandledInputPollsAgainWithoutThePause) {
    Pair uds(SOCK_STREAM);
    gUdsFd = uds.a;
    gPeer = uds.b;
    RunListReader(ReadAndRefill, [&] { ASSERT_EQ(write(uds.b, "m", 1), 1); }, [] { return gCalls >= 5; });
    EXPECT_EQ(gPausesAtFifthCall.load(), gPausesAtFirstCall.load())
        << "input that arrived while a pass ran waited for the idle pause";
    gUdsFd = -1;
}

std::atomic<int> gPasses{0};
// Stands in for UdsNum, so passes can be counted even when no handler runs.
int CountPass() {
    ++gPasses;
    return UdsNum();
}

// With a 1 ms poll limit the waiting is done by poll itself, so six passes must go by without a
// single extra pause.
TEST(CoordReaders, APollThatWaitedOutItsTimeOutPollsAgainWithoutThePause) {
    Pair uds(SOCK_STREAM);  // connected and quiet: every poll times out
    gUdsFd = uds.a;
    gPasses = 0;
    RunListReader(NoRead, [] {}, [] { return gPasses >= 6; }, 1, CountPass);
    EXPECT_EQ(gPauses.load(), 0) << "an idle reader woke a second time after each time-out";
    gUdsFd = -1;
}

TEST(CoordReaders, ADescriptorThatStaysInErrorTakesTheFaultPause) {
    Pair uds(SOCK_STREAM);
    gUdsFd = uds.a;
    close(uds.b);
    // The pair's destructor would otherwise close this number a second time, by when it might
    // belong to another descriptor.
    uds.b = -1;  // hung up for good, and the handler leaves it in the list
    RunListReader(ReadAndLeaveOpen, [] {}, [] { return gCalls >= 4; });
    // Allows two calls without a fault pause, so four calls need at least two of them.
    EXPECT_GE(gFaultPauses.load(), gCalls.load() - 2) << "a stuck descriptor made the reader spin";
    EXPECT_EQ(gFaultPauses.load(), gPauses.load()) << "only fault pauses: every pass handled the descriptor";
    gUdsFd = -1;
}

}  // namespace
