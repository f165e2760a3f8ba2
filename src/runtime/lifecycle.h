// Orderly end of the daemon: the stop request (SIGTERM, SIGINT) and the threads that must see it.
// A stop is one eventfd that becomes readable for good; every poll loop adds it to its set and every wait of the
// system goes through runtime_WaitFor/runtime_Pause, so nothing sleeps past a stop. Threads started with
// runtime_StartThread are joined by runtime_JoinAllThreads in reverse start order; at process exit (exit, or a
// return from main) the ones still running are stopped and joined before the globals are destroyed.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>

void runtime_InstallStopSignals();
void runtime_RequestStop();
// A stop after which the process ends with status (the first status asked for holds).
void runtime_RequestStopWithStatus(int status);
// The status the process ends with: 0 unless a stop asked for another.
int runtime_ExitStatus();
bool runtime_StopRequested();
// Readable once a stop was requested; never read from, so it stays readable.
int runtime_StopFd();
// Waits d (not scaled), to the microsecond; false when a stop came first.
bool runtime_WaitFor(std::chrono::microseconds d);
// A long wait the system mandates, shortened by MESHHUBD_TIME_SCALE; false when a stop came first.
bool runtime_Pause(std::chrono::milliseconds mandated);

// Starts a named long-lived thread (stackSize 0: the default). Returns false when it could not start.
bool runtime_StartThread(const char *name, size_t stackSize, std::function<void()> body);
// Joins every thread started above; call after runtime_RequestStop.
void runtime_JoinAllThreads();
// Tests only: threads started and not yet joined (ended ones are joined at the next start).
size_t runtime_ThreadCountForTest();
// Fuzzing only: every wait returns at once (as if its time had passed), so handlers run without their pauses.
void runtime_SetWaitsOffForTest(bool off);
// Tests only: forget a previous stop.
void runtime_ResetStopForTest();
