// The module tick's wake-up. The tick sleeps until the earliest moment one of its modules said it next needs a tick;
// a module that gets new work meanwhile (a job queued from a request) calls runtime_WakeModuleTick() so the tick
// asks the modules again at once. A wake is never lost: one that comes before the wait ends the next wait. Setting
// the wall clock ends the wait too, since the modules' moments are wall-clock times.
#pragma once
#include <chrono>

// Callable from any thread, cheap (one eventfd write).
void runtime_WakeModuleTick();
// The tick thread's wait: up to d, or until a wake, a clock set or the stop; false when the stop came.
bool runtime_WaitForModuleWake(std::chrono::milliseconds d);
