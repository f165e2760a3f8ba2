// Design: one queue ordered by end time (equal end times: the last armed first) under sQueueLock.
// A tick takes the due timers out of the queue under the lock, then runs their callbacks without it, then settles
// each fired timer under the lock again: re-armed by its callback -> stays as armed; repeating and untouched ->
// re-armed from now; stopped, or a one-shot -> released. The thread waits on the stop descriptor between ticks;
// while no timer is armed it has nothing to fire and waits for the first arming instead of ticking.
#include "runtime/ctimer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

namespace {
struct TimerRecord {
    uint32_t id = 0;
    uint32_t interval = 0;
    WallTime endTime{};
    TimerState state = TIMER_IDLE;
    TimerType type = TIMER_ONCE;
    CTimerCallback func = nullptr;
    void *data = nullptr;
    bool queued = false;
    bool firing = false;  // taken out of the queue by a tick, callback not settled yet
};

std::mutex sQueueLock;
std::unordered_map<CTimerHandle, TimerRecord> sTimers;  // guarded by sQueueLock
std::list<CTimerHandle> sQueue;                         // guarded by sQueueLock
CTimerHandle sNextHandle = 1;                           // guarded by sQueueLock
uint32_t sMark = 0;                                     // guarded by sQueueLock

std::mutex sThreadLock;
bool sThreadStarted = false;  // guarded by sThreadLock
std::chrono::milliseconds sTick{1000};
std::chrono::milliseconds sRepair{10};

std::once_flag sArmedOnce;
int sArmedFd = -1;  // written when a timer goes into an empty queue; read by the service thread

int ArmedFd() {
    std::call_once(sArmedOnce, [] { sArmedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return sArmedFd;
}

TimerRecord *Find(CTimerHandle h) {
    auto it = sTimers.find(h);
    return it == sTimers.end() ? nullptr : &it->second;
}

void Unlink(CTimerHandle h, TimerRecord &t) {
    if (!t.queued) return;
    sQueue.remove(h);
    t.queued = false;
}

// Inserts before the first timer due at the same time or later.
void Arm(CTimerHandle h, TimerRecord &t, WallTime now) {
    t.id = ++sMark;
    if (t.queued) return;
    t.endTime = now + std::chrono::seconds(t.interval);
    const bool wasEmpty = sQueue.empty();
    auto it = sQueue.begin();
    while (it != sQueue.end() && sTimers[*it].endTime < t.endTime) ++it;
    sQueue.insert(it, h);
    t.queued = true;
    t.state = TIMER_ALIVE;
    if (wasEmpty && ArmedFd() >= 0) {
        const uint64_t one = 1;
        (void)!write(ArmedFd(), &one, sizeof one);
    }
}

void ServiceThread() {
    debug_WriteProcessThreadPid("process", -1);
    while (ctimer_WaitUntilArmed() && runtime_WaitFor(sTick)) ctimer_FireDue(platform_Now());
}
}  // namespace

void start_CTimerManager(unsigned interval, unsigned repair) {
    std::lock_guard<std::mutex> lock(sThreadLock);
    sTick = std::chrono::milliseconds(interval ? interval : 1000);
    sRepair = std::chrono::milliseconds(repair);
    if (!sThreadStarted) sThreadStarted = runtime_StartThread("process", 0, ServiceThread);
}

CTimerHandle Init_Timer(uint32_t vinterval, CTimerCallback vfunc, void *vdata, TimerType vtype) {
    std::lock_guard<std::mutex> lock(sQueueLock);
    CTimerHandle h = sNextHandle++;
    if (sNextHandle == 0) sNextHandle = 1;
    TimerRecord &t = sTimers[h];
    // A repeating timer of 0 s would be due again at once: it repeats every second at the most.
    t.interval = (vtype == TIMER_CIRCLE && vinterval == 0) ? 1 : vinterval;
    t.func = vfunc;
    t.data = vdata;
    t.type = vtype;
    return h;
}

void start_Timer(CTimerHandle timer) {
    std::lock_guard<std::mutex> lock(sQueueLock);
    if (TimerRecord *t = Find(timer)) Arm(timer, *t, platform_Now());
}

void stop_Timer(CTimerHandle timer) {
    std::lock_guard<std::mutex> lock(sQueueLock);
    TimerRecord *t = Find(timer);
    if (!t) return;
    Unlink(timer, *t);
    t->state = TIMER_IDLE;
}

void reset_Timer(CTimerHandle timer, uint32_t vinterval) {
    std::lock_guard<std::mutex> lock(sQueueLock);
    TimerRecord *t = Find(timer);
    if (!t) return;
    Unlink(timer, *t);
    t->interval = (t->type == TIMER_CIRCLE && vinterval == 0) ? 1 : vinterval;
    Arm(timer, *t, platform_Now());
}

void free_Timer(CTimerHandle timer) {
    std::lock_guard<std::mutex> lock(sQueueLock);
    TimerRecord *t = Find(timer);
    if (!t) return;
    Unlink(timer, *t);
    if (t->firing) {
        t->state = TIMER_IDLE;  // released once its callback has been settled
        t->type = TIMER_ONCE;
        return;
    }
    sTimers.erase(timer);
}

int timer_State(CTimerHandle timer) {
    std::lock_guard<std::mutex> lock(sQueueLock);
    TimerRecord *t = Find(timer);
    return t ? t->state : -1;
}

uint32_t timer_Id(CTimerHandle timer) {
    std::lock_guard<std::mutex> lock(sQueueLock);
    TimerRecord *t = Find(timer);
    return t ? t->id : 0;
}

void ctimer_FireDue(WallTime now) {
    struct Due {
        CTimerHandle handle;
        CTimerCallback func;
        void *data;
    };
    std::vector<Due> due;
    {
        std::lock_guard<std::mutex> lock(sQueueLock);
        WallTime limit = now + sRepair;
        while (!sQueue.empty()) {
            CTimerHandle h = sQueue.front();
            TimerRecord &t = sTimers[h];
            if (!(t.endTime < limit)) break;
            sQueue.pop_front();
            t.queued = false;
            t.firing = true;
            if (t.type == TIMER_ONCE) t.state = TIMER_TIMEOUT;
            due.push_back({h, t.func, t.data});
        }
    }
    for (const Due &d : due) {
        if (d.func) d.func(d.handle, d.data);
        std::lock_guard<std::mutex> lock(sQueueLock);
        TimerRecord *t = Find(d.handle);
        if (!t) continue;
        t->firing = false;
        if (t->queued) continue;  // armed again by its callback (or by another thread meanwhile)
        if (t->type == TIMER_CIRCLE && t->state == TIMER_ALIVE) {
            Arm(d.handle, *t, platform_Now());
        } else {
            sTimers.erase(d.handle);
        }
    }
}

bool ctimer_WaitUntilArmed() {
    struct pollfd set[2] = {{runtime_StopFd(), POLLIN, 0}, {ArmedFd(), POLLIN, 0}};
    while (!runtime_StopRequested()) {
        {
            std::lock_guard<std::mutex> lock(sQueueLock);
            if (!sQueue.empty()) return true;
        }
        if (poll(set, 2, -1) < 0 && errno != EINTR) return false;
        if (set[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(ArmedFd(), &count, sizeof count);
        }
    }
    return false;
}

void ctimer_ResetForTest() {
    std::lock_guard<std::mutex> lock(sQueueLock);
    sTimers.clear();
    sQueue.clear();
    sMark = 0;
}
