/*
 * Runs the handlers of two modules from one loop, but only when one of them has work due. Each
 * wake asks for their earliest need, ticks if both that moment and the deadline have come, then
 * reads the clock again to work out the next sleep. The deadline lives in Driver_Handler and moves
 * only when a tick runs.
 */
#include "daemon/module_tick.h"

#include <algorithm>

#include "binding/single_bind.h"
#include "cloud/auto_backup.h"
#include "runtime/module_wake.h"

namespace {
constexpr auto kTick = std::chrono::milliseconds(20);
// A clock set ends the tick's wait by itself; this bounds what nothing signals (a new time zone moves the
// backup's local second).
constexpr auto kLongestSleep = std::chrono::milliseconds(60000);

using NextTickFn = WallTime (*)(WallTime now);
// In the order of Driver_ProcessFunction.
constexpr NextTickFn kNextTickNeeded[] = {SingleBind_NextTickNeeded, AutoBackupDetector_NextTickNeeded};
}  // namespace

driver_interface_t driver_interface = {Driver_Init, Driver_Handler};

void Driver_Init() {
    single_bind_interface.init();
    auto_abckup_detector_interface.init("/home/qdu/qzkDat");
}

void Driver_ProcessFunction() {
    single_bind_interface.handler();
    auto_abckup_detector_interface.handler();
}

bool Driver_TickDue(WallTime now, WallTime *deadline) {
    // Strictly later: a pass landing exactly on the deadline does not tick, and the 1 ms minimum
    // sleep then brings the next one.
    if (!(now > *deadline)) return false;
    *deadline = now + kTick;
    return true;
}

WallTime Driver_NextTickNeeded(WallTime now) {
    WallTime need = WallTime::max();
    for (NextTickFn next : kNextTickNeeded) need = std::min(need, next(now));
    return need;
}

std::chrono::milliseconds Driver_SleepBeforeNextPass(WallTime now, WallTime deadline, WallTime need, bool ticked) {
    if (ticked) return kTick;
    const WallTime until = std::max(need, deadline);
    if (until - now >= kLongestSleep) return kLongestSleep;  // also keeps WallTime::max() from overflowing
    // Rounded up so that the sleep does not end early: 7.2 ms left becomes 8 ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return std::max(left, std::chrono::milliseconds(1));
}

void Driver_Handler() {
    WallTime deadline = platform_Now() + kTick;
    std::chrono::milliseconds sleep = kTick;
    while (runtime_WaitForModuleWake(sleep)) {
        const WallTime now = platform_Now();
        // The need is tested first, so an idle wake leaves the deadline unmoved and work that
        // comes later can tick at once.
        const bool ticked = Driver_NextTickNeeded(now) <= now && Driver_TickDue(now, &deadline);
        if (ticked) Driver_ProcessFunction();
        const WallTime after = platform_Now();
        sleep = Driver_SleepBeforeNextPass(after, deadline, Driver_NextTickNeeded(after), ticked);
    }
}
