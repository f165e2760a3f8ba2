// The 20 ms module tick that drives the single-bind jobs and the automatic backup detector, reached through the
// driver interface table. The tick thread runs for the life of the daemon and ends at its stop.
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
