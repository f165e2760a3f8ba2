// Accepting under a low descriptor limit: connections stop at the cap below it, a listener that cannot accept
// leaves the poll set (once told, not at every try) until a connection closes or its retry time, and accepting
// resumes after. The clients live in a child process, so only the accepted ends count against this one's limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "net/accept_gate.h"

namespace {
using End = AcceptGate::End;
constexpr rlim_t kLimit = 64;  // the cap is then 32

// Each test runs with this process's soft descriptor limit lowered to kLimit. The limit, like the
// retry time, is process-wide, so TearDown must put both back for later tests.
class LowLimit : public ::testing::Test {
protected:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back for the
    // child to connect to. Only the soft limit is lowered, which lets it be raised again without
    // privileges.
    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 128), 0);
        socklen_t l = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &l);
        port_ = ntohs(a.sin_port);
        rlimit low = saved_;
        low.rlim_cur = kLimit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        // Short enough that the tests' 80 ms sleeps outlast it.
        acceptgate_SetRetryForTest(50);
    }
    void TearDown() override {
        for (int fd : accepted_) close(fd);
        for (int fd : filler_) close(fd);
        if (child_ > 0) {
            // Closing the write end ends the child's blocking read with end of file, so it exits.
            // This must come before waitpid, which would otherwise wait forever.
            close(release_);
            waitpid(child_, nullptr, 0);
        }
        close(listener_);
        setrlimit(RLIMIT_NOFILE, &saved_);
        acceptgate_SetRetryForTest(1000);
    }
    // A child opens n connections and holds them until the test ends.
    void Connect(int n) {
        // Call this once per test: a second call would overwrite child_ and release_, and TearDown
        // could then end only the later child.
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            // While the child held its own copy of this write end, its read would never see end of
            // file.
            close(release[1]);
            // The child inherits the lowered limit, which its own client sockets would count
            // against.
            setrlimit(RLIMIT_NOFILE, &saved_);
            std::vector<int> held;
            for (int i = 0; i < n; ++i) {
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(port_));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // Connecting succeeds before any accept, because the kernel completes the
                // handshake into the listen queue of 128.
                if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) held.push_back(fd);
            }
            (void)!write(ready[1], "r", 1);
            char c;
            (void)!read(release[0], &c, 1);
            // Leaves without running the exit handlers and test teardown copied from the parent.
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char c = 0;
        // Once this byte arrives, the child has tried all its connections, so they are already
        // queued. If the child dies first, the read returns 0 and the assertion fails.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    // One accept through the gate; its socket is kept.
    End AcceptOne(AcceptGate &gate) {
        End why = End::kNonePending;
        int fd = gate.accept(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK, &why);
        if (fd >= 0) accepted_.push_back(fd);
        return why;
    }
    // Needs at least one kept socket. The gate is told separately because its count does not
    // follow from close itself.
    void CloseOne(AcceptGate &gate) {
        close(accepted_.back());
        accepted_.pop_back();
        gate.closed();
    }

    rlimit saved_{};
    int listener_ = -1;
    int port_ = 0;
    pid_t child_ = -1;
    int release_ = -1;
    std::vector<int> accepted_;
    std::vector<int> filler_;
};

TEST_F(LowLimit, ConnectionsStopAtTheCapAndTheListenerWaitsForAClose) {
    AcceptGate gate("test");
    ASSERT_EQ(acceptgate_Capacity(), 32);
    Connect(40);
    // With 40 clients and a cap of 32, 8 are still queued when this ends, so the stop is not for
    // lack of clients.
    while (gate.open() && AcceptOne(gate) == End::kTaken) {
    }
    EXPECT_EQ(gate.held(), 32);
    EXPECT_FALSE(gate.open()) << "a listener at the cap stays in the poll set and is ready again at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_TRUE(gate.open()) << "tried again after its retry time";
    EXPECT_EQ(AcceptOne(gate), End::kShort) << "the same shortage is not told twice";
    EXPECT_FALSE(gate.open());
    CloseOne(gate);
    ASSERT_TRUE(gate.open()) << "a close lets it accept at once";
    // The close brought the count from 32 to 31; this accept fills it again, and the next one
    // meets the cap with 7 clients still queued.
    EXPECT_EQ(AcceptOne(gate), End::kTaken);
    EXPECT_EQ(AcceptOne(gate), End::kShortageBegan) << "after a connection was taken, a new shortage is told";
    gate.reset();
    EXPECT_EQ(gate.held(), 0);
}

TEST_F(LowLimit, NoDescriptorLeftShutsTheListenerUntilOneIsFree) {
    AcceptGate gate("test");
    // Must come before the descriptors are used up, since its two pipes need four.
    Connect(3);
    for (int fd; (fd = dup(listener_)) >= 0;) filler_.push_back(fd);  // every descriptor taken
    ASSERT_EQ(errno, EMFILE);
    EXPECT_EQ(AcceptOne(gate), End::kShortageBegan);
    EXPECT_FALSE(gate.open());
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_TRUE(gate.open());
    EXPECT_EQ(AcceptOne(gate), End::kShort);
    // A filler was never counted by the gate, so closed() is not called and the listener has to
    // wait out its retry time.
    close(filler_.back());
    filler_.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_TRUE(gate.open());
    EXPECT_EQ(AcceptOne(gate), End::kTaken);
    EXPECT_EQ(gate.held(), 1);
    gate.reset();
}
}  // namespace
