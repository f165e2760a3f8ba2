#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "runtime/pacer.h"

namespace {
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A clock that only moves when a pacer sleeps or the test says so.
PacerTime gNow = PacerTime{} + std::chrono::hours(1);
std::vector<PacerTime> gCalls;  // the time of each write call

PacerTime FakeNow() { return gNow; }
void FakeSleepUntil(PacerTime deadline) {
    if (deadline > gNow) gNow = deadline;
}
const PacerClock kFake{FakeNow, FakeSleepUntil};

struct Paced : testing::Test {
    void SetUp() override {
        runtime_SetPacerClockForTest(&kFake);
        gCalls.clear();
    }
    void TearDown() override { runtime_SetPacerClockForTest(nullptr); }
    void Write(WritePacer &p) {
        p.beforeWrite();
        gCalls.push_back(gNow);
    }
};

TEST_F(Paced, BurstRunsOneCallPerGapAndQuietWritesGoAtOnce) {
    WritePacer pacer(milliseconds(2));
    const PacerTime start = gNow;
    for (int i = 0; i < 500; ++i) Write(pacer);
    // 500 calls back to back span 499 gaps: 500 write calls a second, never two closer than 2 ms.
    EXPECT_EQ(gCalls.back() - gCalls.front(), milliseconds(998));
    EXPECT_EQ(gCalls.front(), start) << "the first write after a quiet time waited";
    for (size_t i = 1; i < gCalls.size(); ++i) ASSERT_EQ(gCalls[i] - gCalls[i - 1], milliseconds(2)) << i;

    struct Case { microseconds quiet, waited; };
    for (Case c : {Case{microseconds(10000), microseconds(0)}, Case{microseconds(2000), microseconds(0)},
                   Case{microseconds(1500), microseconds(500)}, Case{microseconds(0), microseconds(2000)}}) {
        SCOPED_TRACE(c.quiet.count());
        const PacerTime last = gCalls.back();
        gNow = last + c.quiet;  // time spent elsewhere since the previous write call
        Write(pacer);
        EXPECT_EQ(gCalls.back() - (last + c.quiet), c.waited) << "timed from the previous call, not a fixed pause";
        EXPECT_GE(gCalls.back() - last, milliseconds(2));
    }
}

TEST_F(Paced, EachLockHasItsOwnPace) {
    WritePacer broker(milliseconds(2)), serial(milliseconds(2));
    Write(broker);
    Write(serial);
    EXPECT_EQ(gCalls[1], gCalls[0]) << "a write under another lock does not wait";
    Write(broker);
    EXPECT_EQ(gCalls[2] - gCalls[0], milliseconds(2));
}

}  // namespace
