// The module tick that drives the single-bind jobs and the automatic backup detector, reached through the driver
// interface table. While a module has work due it ticks every 20 ms (20 ms after the previous tick returned);
// otherwise it sleeps until the earliest moment a module says it next needs a tick, or until a module wakes it
// (runtime_WakeModuleTick). The tick thread runs for the life of the daemon and ends at its stop.
//
// A driven module declares `WallTime <Module>_NextTickNeeded(WallTime now)`: a time at or before now while it
// needs the next tick, the next moment it needs one otherwise (WallTime::max() for "only after a wake").
#pragma once
#include <chrono>

#include "platform/clock.h"

struct driver_interface_t {
    void (*init)();
    void (*handler)();
};
extern driver_interface_t driver_interface;

void Driver_Init();
// The tick thread's body.
void Driver_Handler();
// One tick: the single-bind handler, then the backup detector's.
void Driver_ProcessFunction();

// Whether a pass of the tick loop at now runs a tick; moves the deadline 20 ms past now when it does.
bool Driver_TickDue(WallTime now, WallTime *deadline);
// The earliest of the driven modules' next needs.
WallTime Driver_NextTickNeeded(WallTime now);
// How long the tick loop sleeps before its next pass: one period after a tick; otherwise until the later of the
// tick deadline and the modules' need, at least 1 ms and at most a minute.
std::chrono::milliseconds Driver_SleepBeforeNextPass(WallTime now, WallTime deadline, WallTime need, bool ticked);
