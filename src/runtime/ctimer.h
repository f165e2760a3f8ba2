// The timer service: second-granularity timers of the automation modules, fired by one thread on a 1000 ms tick.
// Timers belong to the service and are addressed by handle: stopping, resetting or freeing a fired or unknown
// handle does nothing. Callbacks run on the service thread outside the queue lock, in queue order, so they may arm,
// reset or stop timers (their own included). A fired one-shot is released unless its callback armed it again.
#pragma once
#include <cstdint>

#include "platform/clock.h"

enum TimerState { TIMER_IDLE = 0, TIMER_ALIVE = 1, TIMER_TIMEOUT = 2 };
enum TimerType { TIMER_ONCE = 0, TIMER_CIRCLE = 1 };

using CTimerHandle = uint32_t;  // 0 is never a timer
using CTimerCallback = void (*)(CTimerHandle timer, void *data);

// Starts the service thread (once) with its tick and its early-firing margin, in milliseconds.
// The thread ends at the daemon's stop.
void start_CTimerManager(unsigned interval, unsigned repair);
// A new idle timer; nothing is armed yet.
CTimerHandle Init_Timer(uint32_t vinterval, CTimerCallback vfunc, void *vdata, TimerType vtype);
// Arms: due at now + interval. Arming an armed timer keeps its end time.
void start_Timer(CTimerHandle timer);
// Disarms; the timer stays the caller's and may be armed again.
void stop_Timer(CTimerHandle timer);
// Disarms, sets the new interval and arms again from now.
void reset_Timer(CTimerHandle timer, uint32_t vinterval);
// Releases a timer the caller no longer needs (disarming it first).
void free_Timer(CTimerHandle timer);
// TIMER_IDLE, TIMER_ALIVE, or TIMER_TIMEOUT for a fired one-shot not yet released; -1 for an unknown handle.
int timer_State(CTimerHandle timer);
// The arming number of the timer (grows with every arming), 0 for an unknown handle.
uint32_t timer_Id(CTimerHandle timer);

// The service thread's wait while no timer is armed: true once one is (at once if one already is), false at the
// stop. An arming while it waits is never lost.
bool ctimer_WaitUntilArmed();
// One tick of the service at the given time; the service thread calls it, tests drive it directly.
void ctimer_FireDue(WallTime now);
// Tests only: drop every timer.
void ctimer_ResetForTest();
