// The one wall clock of the daemon, and the scale of the long waits the system mandates.
// MESHHUBD_CLOCK_START ("YYYY-MM-DD HH:MM:SS", local time) starts the clock at that moment; it then runs at the
// normal rate. MESHHUBD_TIME_SCALE (default 1) shortens mandated long waits; protocol pacing is never scaled.
// The daemon never sets the machine's clock here. Thread-safe.
#pragma once
#include <chrono>
#include <ctime>
#include <optional>

using WallTime = std::chrono::system_clock::time_point;

WallTime platform_Now();
time_t platform_Time();
// Local calendar time of t (as localtime_r).
struct tm platform_LocalTime(time_t t);
// A mandated wait of the system, shortened by MESHHUBD_TIME_SCALE.
std::chrono::milliseconds platform_ScaledWait(std::chrono::milliseconds mandated);
double platform_TimeScale();

// Parses "YYYY-MM-DD HH:MM:SS" as local time.
std::optional<time_t> platform_ParseLocalTime(const char *text);
// Tests only: freeze the clock at a moment, or give it back to the real clock with std::nullopt.
void platform_SetClockForTest(std::optional<WallTime> fixed);
