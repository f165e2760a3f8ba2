/*
 * Drives the timer service by hand: a test arms timers against a fixed clock, then calls
 * ctimer_FireDue with the moment it wants, so seconds pass without waiting. Deadlines count from
 * the test clock, which stays put until a test moves it, while the argument of ctimer_FireDue
 * decides what is due. Two tests add real threads, one to race stops against firings and one to
 * check the wait for a first arming.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "runtime/ctimer.h"
#include "runtime/lifecycle.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 10:00:00.600 on some day, as in the examples of the timer rules.
WallTime At(int sec, int ms) {
    return std::chrono::system_clock::from_time_t(1798279200) + seconds(sec) + milliseconds(ms);
}

// Keeps the tags in firing order, so a test can check the sequence as well as the count.
struct Recorder {
    std::vector<int> fired;
};

struct Fixture : ::testing::Test {
    void SetUp() override {
        ctimer_ResetForTest();
        // Every timer armed before a test moves the clock counts from 0.600, so 5 seconds means
        // due at 5.600.
        platform_SetClockForTest(At(0, 600));
    }
    void TearDown() override {
        platform_SetClockForTest(std::nullopt);
        ctimer_ResetForTest();
    }
    // The timer gets a bare pointer to the pair, which must outlive the last tick that can fire
    // it.
    static void Tag(CTimerHandle, void *data) {
        auto *p = static_cast<std::pair<Recorder *, int> *>(data);
        p->first->fired.push_back(p->second);
    }
};

using TimerService = Fixture;

TEST_F(TimerService, OneShotFiresWithinTheMarginAndIsReleased) {
    Recorder r;
    std::pair<Recorder *, int> tag{&r, 1};
    CTimerHandle t = Init_Timer(5, Tag, &tag, TIMER_ONCE);
    start_Timer(t);
    const struct {
        int sec, ms;
    } ticks[] = {{5, 580}, {5, 590}, {5, 591}, {6, 590}};
    // Due at 10:00:05.600; a tick fires what is due earlier than now + 10 ms.
    size_t expect[] = {0, 0, 1, 1};
    // The tick at 5.590 reaches 5.600 exactly, which is not past the deadline; 5.591 reaches 5.601
    // and fires. The counts are running totals, so the last 1 shows no second firing.
    for (size_t i = 0; i < 4; ++i) {
        ctimer_FireDue(At(ticks[i].sec, ticks[i].ms));
        EXPECT_EQ(r.fired.size(), expect[i]) << ticks[i].sec << "." << ticks[i].ms;
    }
    EXPECT_EQ(timer_State(t), -1);  // released
    stop_Timer(t);                  // stopping a fired timer does nothing
    // A reset must not bring a released handle back to life.
    reset_Timer(t, 3);
    EXPECT_EQ(timer_State(t), -1);
}

TEST_F(TimerService, EqualEndTimesFireInReverseArmingOrder) {
    Recorder r;
    std::pair<Recorder *, int> a{&r, 1}, b{&r, 2}, c{&r, 3};
    for (auto *tag : {&a, &b, &c}) start_Timer(Init_Timer(2, Tag, tag, TIMER_ONCE));
    ctimer_FireDue(At(3, 0));
    EXPECT_EQ(r.fired, (std::vector<int>{3, 2, 1}));
}

TEST_F(TimerService, RepeatingTimerReArmsFromItsCallbackTime) {
    Recorder r;
    std::pair<Recorder *, int> tag{&r, 7};
    CTimerHandle t = Init_Timer(2, Tag, &tag, TIMER_CIRCLE);
    start_Timer(t);  // due 2.600
    platform_SetClockForTest(At(3, 0));
    ctimer_FireDue(At(3, 0));  // fires, re-armed from 3.000 -> due 5.000
    EXPECT_EQ(r.fired.size(), 1u);
    // Counted from the old deadline of 2.600, the next firing would be due at 4.600 and this tick
    // would wrongly find it.
    ctimer_FireDue(At(4, 900));
    EXPECT_EQ(r.fired.size(), 1u);
    ctimer_FireDue(At(5, 0));
    EXPECT_EQ(r.fired.size(), 2u);
    EXPECT_EQ(timer_State(t), TIMER_ALIVE);
}

struct SelfAction {
    enum Kind { kReset, kStop, kRestartOnce } kind;
    int calls = 0;
};

void SelfCallback(CTimerHandle t, void *data) {
    auto *a = static_cast<SelfAction *>(data);
    ++a->calls;
    if (a->kind == SelfAction::kReset) reset_Timer(t, 10);
    if (a->kind == SelfAction::kStop) stop_Timer(t);
    // Only the first call arms again; otherwise the one-shot would never be released.
    if (a->kind == SelfAction::kRestartOnce && a->calls == 1) start_Timer(t);
}

TEST_F(TimerService, CallbacksMayResetStopOrReArmTheirOwnTimer) {
    SelfAction reset{SelfAction::kReset}, stop{SelfAction::kStop}, again{SelfAction::kRestartOnce};
    CTimerHandle tr = Init_Timer(1, SelfCallback, &reset, TIMER_CIRCLE);
    CTimerHandle ts = Init_Timer(1, SelfCallback, &stop, TIMER_CIRCLE);
    CTimerHandle to = Init_Timer(1, SelfCallback, &again, TIMER_ONCE);
    for (CTimerHandle t : {tr, ts, to}) start_Timer(t);
    // All three were due at 1.600. After this tick the reset timer is due at 12.000 and the
    // restarted one-shot at 3.000.
    platform_SetClockForTest(At(2, 0));
    ctimer_FireDue(At(2, 0));
    EXPECT_EQ(timer_State(ts), -1);            // stopped in its callback: released
    EXPECT_EQ(timer_State(tr), TIMER_ALIVE);   // reset to 10 s from 2.000
    EXPECT_EQ(timer_State(to), TIMER_ALIVE);   // a one-shot armed again by its callback stays armed
    ctimer_FireDue(At(3, 500));
    EXPECT_EQ(again.calls, 2);
    EXPECT_EQ(reset.calls, 1);
    // 11.995 plus the 10 ms margin is 12.005, just past the 12.000 deadline.
    ctimer_FireDue(At(11, 995));
    EXPECT_EQ(reset.calls, 2);
    EXPECT_EQ(stop.calls, 1);
    EXPECT_EQ(timer_State(to), -1);
}

TEST_F(TimerService, StoppedTimerStaysWithTheCallerAndCanBeArmedAgain) {
    Recorder r;
    std::pair<Recorder *, int> tag{&r, 1};
    CTimerHandle t = Init_Timer(1, Tag, &tag, TIMER_ONCE);
    start_Timer(t);
    uint32_t firstId = timer_Id(t);
    stop_Timer(t);
    ctimer_FireDue(At(5, 0));
    EXPECT_TRUE(r.fired.empty());
    // Stopped from outside its callback, a timer goes idle and keeps its handle, unlike one that
    // stops itself while firing.
    EXPECT_EQ(timer_State(t), TIMER_IDLE);
    start_Timer(t);
    // Each arming takes a higher id, even on the same handle.
    EXPECT_GT(timer_Id(t), firstId);
    ctimer_FireDue(At(7, 0));
    EXPECT_EQ(r.fired.size(), 1u);
    free_Timer(12345);  // unknown handles are ignored
}

void Slow(CTimerHandle, void *data) {
    static_cast<std::atomic<int> *>(data)->fetch_add(1);
    // The pause widens the window in which the other thread can stop a timer whose callback is
    // running.
    std::this_thread::sleep_for(milliseconds(1));
}

TEST_F(TimerService, StopRacingAFiringNeverTouchesFreedState) {
    std::atomic<int> calls{0};
    std::vector<CTimerHandle> timers;
    // Even indexes repeat and odd ones fire once, so the stopper meets both live and already
    // released handles.
    for (int i = 0; i < 50; ++i) {
        timers.push_back(Init_Timer(1, Slow, &calls, i % 2 ? TIMER_ONCE : TIMER_CIRCLE));
        start_Timer(timers.back());
    }
    std::thread stopper([&] {
        for (int round = 0; round < 20; ++round)
            for (CTimerHandle t : timers) {
                stop_Timer(t);
                start_Timer(t);
                // Freed right after being started, so the free also has to deal with an armed
                // timer.
                if (round == 19) free_Timer(t);
            }
    });
    // The clock stays at 0.600, so each arming is due at 1.600 and every tick finds it overdue.
    for (int s = 2; s < 40; ++s) ctimer_FireDue(At(s, 0));
    stopper.join();
    ctimer_FireDue(At(100, 0));
    for (CTimerHandle t : timers) EXPECT_EQ(timer_State(t), -1);
}

// With nothing armed the service thread waits for an arming instead of ticking: an arming must end that wait
// whether it comes before it or during it, and the stop ends it too.
TEST_F(TimerService, WithNothingArmedTheServiceWaitsForTheFirstArming) {
    // A timer without a callback is allowed; here only the arming matters.
    start_Timer(Init_Timer(5, nullptr, nullptr, TIMER_ONCE));
    EXPECT_TRUE(ctimer_WaitUntilArmed()) << "armed before the wait";
    ctimer_FireDue(At(10, 0));  // fired and released: nothing is armed again

    std::atomic<bool> back{false};
    std::thread waiter([&] { back = ctimer_WaitUntilArmed(); });
    std::this_thread::sleep_for(milliseconds(20));  // lets the waiter reach its wait; the test holds either way
    CTimerHandle t = Init_Timer(3, nullptr, nullptr, TIMER_CIRCLE);
    start_Timer(t);
    waiter.join();
    EXPECT_TRUE(back.load());

    // Nothing is armed again, so the next wait can end only through the stop.
    stop_Timer(t);
    std::thread stopped([&] { back = ctimer_WaitUntilArmed(); });
    runtime_RequestStop();
    stopped.join();
    EXPECT_FALSE(back.load()) << "the stop ends the wait";
    // Withdraws the stop request so that it does not reach later tests.
    runtime_ResetStopForTest();
}

}  // namespace
