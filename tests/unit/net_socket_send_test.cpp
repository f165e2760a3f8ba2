/*
 * Checks paced sending over a local socket pair with a fake clock, so the gaps between writes are
 * compared as exact deadlines and no real time is spent waiting. The fixture installs the clock
 * before each test and takes it out afterwards. Each sleep is recorded and moves the fake time on.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "net/socket_read.h"

namespace {
using std::chrono::milliseconds;

// Not reset between tests, so expectations are built from a start value read in the test.
PacerTime gNow = PacerTime{} + std::chrono::hours(1);
std::vector<PacerTime> gSleeps;  // the deadlines the pacer slept to
PacerTime FakeNow() { return gNow; }
void FakeSleepUntil(PacerTime deadline) {
    gSleeps.push_back(deadline);
    if (deadline > gNow) gNow = deadline;
}
const PacerClock kFake{FakeNow, FakeSleepUntil};

struct PacedSend : testing::Test {
    int fds[2] = {-1, -1};
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        runtime_SetPacerClockForTest(&kFake);
        gSleeps.clear();
    }
    void TearDown() override {
        runtime_SetPacerClockForTest(nullptr);
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

TEST_F(PacedSend, WritesUnderOneLockAreAGapApartAndTheFirstGoesAtOnce) {
    WritePacer pacer(milliseconds(2));
    const PacerTime start = gNow;
    const std::string msg = "0123456789";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(socket_PacedSend(fds[0], reinterpret_cast<const uint8_t *>(msg.data()), msg.size(), pacer,
                                   milliseconds(2), 10),
                  static_cast<ssize_t>(msg.size()));
    }
    // Three writes need two sleeps: the first goes at start, the others at 2 ms and 4 ms.
    EXPECT_EQ(gSleeps, (std::vector<PacerTime>{start + milliseconds(2), start + milliseconds(4)}));
    char got[64];
    EXPECT_EQ(read(fds[1], got, sizeof got), 30) << "every byte arrives";
}

TEST_F(PacedSend, AClosedPeerIsAFailureNotASuccess) {
    WritePacer pacer(milliseconds(2));
    close(fds[1]);
    // Keeps TearDown from closing the descriptor a second time.
    fds[1] = -1;
    const uint8_t byte = 1;
    errno = 0;
    EXPECT_EQ(socket_PacedSend(fds[0], &byte, 1, pacer, milliseconds(2), 10), -1);
    EXPECT_EQ(errno, EPIPE);
}

}  // namespace
