// Pacing of writes that the protocol spaces out: write calls under one lock at least a gap apart. The gap is timed
// from the previous write call against an absolute deadline (with 1 ns timer slack), so a write after a longer
// quiet time goes out at once and a burst runs at one call per gap. The owner's write lock guards a pacer.
#pragma once
#include <chrono>

using PacerTime = std::chrono::steady_clock::time_point;

class WritePacer {
public:
    explicit WritePacer(std::chrono::nanoseconds gap) : gap_(gap) {}
    // Waits until the gap after the previous write call has passed and takes now as this call's time.
    // The caller holds the lock that serialises the writes.
    void beforeWrite();

private:
    std::chrono::nanoseconds gap_;
    PacerTime last_{};  // the previous write call
};

// Tests only: the clock every pacer reads and sleeps on; nullptr gives the real one back.
struct PacerClock {
    PacerTime (*now)();
    void (*sleepUntil)(PacerTime deadline);
};
void runtime_SetPacerClockForTest(const PacerClock *clock);
