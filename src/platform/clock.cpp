/*
 * Derives the daemon's time from the system clock plus a constant offset, and scales long waits by
 * a factor. Both values come from the environment at first use and stay unchanged afterwards, so
 * they are read without a lock. A time fixed by a test takes precedence over both the clock and
 * the offset, and has its own mutex because it can change at any moment.
 */
#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
struct ClockSettings {
    std::chrono::system_clock::duration offset{};  // MESHHUBD_CLOCK_START minus the real time at start
    double scale = 1.0;
};

std::once_flag sOnce;
ClockSettings sSettings;
std::mutex sFixedLock;
std::optional<WallTime> sFixed;  // guarded by sFixedLock

void LoadSettings() {
    if (const char *start = std::getenv("MESHHUBD_CLOCK_START")) {
        if (auto t = platform_ParseLocalTime(start)) {
            // Only the difference is kept, so time goes on from the given start as the system
            // clock advances.
            sSettings.offset = std::chrono::system_clock::from_time_t(*t) - std::chrono::system_clock::now();
        }
    }
    if (const char *scale = std::getenv("MESHHUBD_TIME_SCALE")) {
        char *end = nullptr;
        double v = std::strtod(scale, &end);
        // Text without a number, zero, negative values and anything above 1000 leave the scale at
        // 1.
        if (end != scale && v > 0 && v <= 1000) sSettings.scale = v;
    }
}

const ClockSettings &Settings() {
    std::call_once(sOnce, LoadSettings);
    return sSettings;
}
}  // namespace

std::optional<time_t> platform_ParseLocalTime(const char *text) {
    struct tm tmv {};
    int y, mo, d, h, mi, s;
    char tail;
    // The seventh conversion catches trailing text: "2024-05-01 10:00:00x" yields 7 instead of 6
    // and is refused.
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return std::nullopt;
    tmv.tm_year = y - 1900;
    tmv.tm_mon = mo - 1;
    tmv.tm_mday = d;
    tmv.tm_hour = h;
    tmv.tm_min = mi;
    tmv.tm_sec = s;
    // A negative value lets mktime work out whether summer time applies on that date.
    tmv.tm_isdst = -1;
    time_t t = mktime(&tmv);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return t;
}

WallTime platform_Now() {
    {
        std::lock_guard<std::mutex> lock(sFixedLock);
        if (sFixed) return *sFixed;
    }
    return std::chrono::system_clock::now() + Settings().offset;
}

time_t platform_Time() { return std::chrono::system_clock::to_time_t(platform_Now()); }

struct tm platform_LocalTime(time_t t) {
    struct tm out {};
    localtime_r(&t, &out);
    return out;
}

double platform_TimeScale() { return Settings().scale; }

std::chrono::milliseconds platform_ScaledWait(std::chrono::milliseconds mandated) {
    double scale = Settings().scale;
    if (scale == 1.0) return mandated;
    // Fractions of a millisecond are cut off: 1500 ms at scale 0.001 becomes 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(mandated.count()) * scale));
}

void platform_SetClockForTest(std::optional<WallTime> fixed) {
    std::lock_guard<std::mutex> lock(sFixedLock);
    sFixed = fixed;
}
