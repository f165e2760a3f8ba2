#include "runtime/module_wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "runtime/lifecycle.h"

namespace {
std::once_flag sOnce;
int sWakeFd = -1;  // created once; written by wakers, read by the tick thread

int WakeFd() {
    std::call_once(sOnce, [] { sWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return sWakeFd;
}
}  // namespace

void runtime_WakeModuleTick() {
    const uint64_t one = 1;
    if (WakeFd() >= 0) (void)!write(WakeFd(), &one, sizeof one);
}

bool runtime_WaitForModuleWake(std::chrono::milliseconds d) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    struct pollfd set[2] = {{runtime_StopFd(), POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    while (!runtime_StopRequested()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        int r = poll(set, 2, static_cast<int>(left.count()));
        if (r < 0 && errno != EINTR) return !runtime_StopRequested();
        if (r > 0 && (set[1].revents & POLLIN)) {
            uint64_t count;
            (void)!read(WakeFd(), &count, sizeof count);
            return !runtime_StopRequested();
        }
    }
    return false;
}
