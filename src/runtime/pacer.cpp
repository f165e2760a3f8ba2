/*
 * Spaces write calls by sleeping until one gap after the time recorded for the previous call.
 * Clock reads and sleeps go through one atomic pointer, so a test swaps both for every pacer at
 * once.
 */
#include "runtime/pacer.h"

#include <sys/prctl.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {
PacerTime RealNow() { return std::chrono::steady_clock::now(); }

void RealSleepUntil(PacerTime deadline) {
    // The default slack (50 us) would stretch every 2 ms pause; writers are few, so each asks once for none.
    thread_local bool sSlackSet = false;
    if (!sSlackSet) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sSlackSet = true;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    struct timespec ts {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // The deadline is absolute, so a sleep cut short by a signal resumes with the same value.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

const PacerClock kRealClock{RealNow, RealSleepUntil};
std::atomic<const PacerClock *> sClock{&kRealClock};
}  // namespace

void WritePacer::beforeWrite() {
    const PacerClock &clock = *sClock.load();
    const PacerTime deadline = last_ + gap_;
    PacerTime now = clock.now();
    if (now < deadline) {
        clock.sleepUntil(deadline);
        // Read again because the wake-up may be late: with a 2 ms gap, a call due at 10 that wakes
        // at 11 makes the next one due at 13.
        now = clock.now();
    }
    last_ = now;
}

void runtime_SetPacerClockForTest(const PacerClock *clock) { sClock.store(clock ? clock : &kRealClock); }
