#include "runtime/module_wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>

#include "runtime/lifecycle.h"

namespace {
std::once_flag sOnce;
int sWakeFd = -1;  // created once; written by wakers, read by the tick thread

int sClockSetFd = -1;  // readable once the wall clock was set; re-armed by the tick thread

// A timer that never expires but is cancelled when someone sets the wall clock: the tick's modules keep wall-clock
// deadlines, so a clock set must end the wait as a wake does.
void ArmClockSetWatch() {
    if (sClockSetFd < 0) return;
    itimerspec far{};
    far.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    (void)timerfd_settime(sClockSetFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
}

int WakeFd() {
    std::call_once(sOnce, [] {
        sWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sClockSetFd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        ArmClockSetWatch();
    });
    return sWakeFd;
}
}  // namespace

void runtime_WakeModuleTick() {
    const uint64_t one = 1;
    if (WakeFd() >= 0) (void)!write(WakeFd(), &one, sizeof one);
}

bool runtime_WaitForModuleWake(std::chrono::milliseconds d) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    struct pollfd set[3] = {{runtime_StopFd(), POLLIN, 0}, {WakeFd(), POLLIN, 0}, {sClockSetFd, POLLIN, 0}};
    while (!runtime_StopRequested()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        int r = poll(set, 3, static_cast<int>(left.count()));
        if (r < 0 && errno != EINTR) return !runtime_StopRequested();
        if (r > 0 && (set[2].revents & POLLIN)) {
            uint64_t expired;
            (void)!read(sClockSetFd, &expired, sizeof expired);  // fails with ECANCELED; the watch is then off
            ArmClockSetWatch();
            return !runtime_StopRequested();
        }
        if (r > 0 && (set[1].revents & POLLIN)) {
            uint64_t count;
            (void)!read(WakeFd(), &count, sizeof count);
            return !runtime_StopRequested();
        }
    }
    return false;
}
