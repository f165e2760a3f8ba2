#include "runtime/lifecycle.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace {
std::atomic<bool> sStop{false};
std::atomic<bool> sWaitsOff{false};  // fuzzing: waits return at once
// Created once by the first user; atomic, because a stop asked before or while it is made reads it too (a signal
// handler may: a lock-free atomic is safe there). The stop flag is set before it is read, and waiters make it before
// they read the flag, so one of the two always sees the other.
std::atomic<int> sStopFd{-1};
std::once_flag sFdOnce;

struct Started {
    pthread_t tid;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as its last step
};
std::mutex sThreadsLock;
std::vector<Started> sThreads;  // guarded by sThreadsLock

struct ThreadArg {
    std::function<void()> body;
    std::shared_ptr<std::atomic<bool>> done;
};

// Joins the threads that have ended, so a long run of short tasks does not keep their stacks. Lock held.
void ReapEnded() {
    for (auto it = sThreads.begin(); it != sThreads.end();) {
        if (it->done->load()) {
            pthread_join(it->tid, nullptr);
            it = sThreads.erase(it);
        } else {
            ++it;
        }
    }
}

void MakeStopFd() { sStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void OnStopSignal(int) {
    int saved = errno;
    sStop.store(true);
    uint64_t one = 1;
    const int fd = sStopFd.load();
    if (fd >= 0) (void)!write(fd, &one, sizeof one);
    errno = saved;
}

void *ThreadMain(void *arg) {
    std::unique_ptr<ThreadArg> a(static_cast<ThreadArg *>(arg));
    a->body();
    a->done->store(true);
    return nullptr;
}

// Joins the threads taken from the list, newest first; with a deadline, those still running when it passes are
// left (detached) and named.
void JoinThreads(std::vector<Started> threads, const timespec *deadline) {
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
        if (!deadline) {
            pthread_join(it->tid, nullptr);
        } else if (pthread_timedjoin_np(it->tid, nullptr, deadline) != 0) {
            char name[16] = "?";
            pthread_getname_np(it->tid, name, sizeof name);
            std::fprintf(stderr, "thread %s did not end at exit\n", name);
            pthread_detach(it->tid);
        }
    }
}

std::vector<Started> TakeThreads() {
    std::vector<Started> threads;
    std::lock_guard<std::mutex> lock(sThreadsLock);
    threads.swap(sThreads);
    return threads;
}

// A thread still running when the process exits would use the globals that exit destroys: exit asks every one to
// stop and joins it first. Registered with the first thread, so it runs before the destructors of everything that
// was built before that; a thread that does not end within the bound is left, so exit never hangs on it.
constexpr auto kExitJoinBound = std::chrono::seconds(5);
std::once_flag sAtExitOnce;
pid_t sAtExitPid = 0;  // a forked child that exits has none of these threads

void StopThreadsAtExit() {
    if (getpid() != sAtExitPid) return;
    OnStopSignal(0);
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(kExitJoinBound.count());
    JoinThreads(TakeThreads(), &deadline);
}
}  // namespace

int runtime_StopFd() {
    std::call_once(sFdOnce, MakeStopFd);
    return sStopFd.load();
}

void runtime_InstallStopSignals() {
    runtime_StopFd();
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void runtime_RequestStop() { OnStopSignal(0); }

namespace {
std::atomic<int> sExitStatus{0};
}  // namespace

void runtime_RequestStopWithStatus(int status) {
    int none = 0;
    sExitStatus.compare_exchange_strong(none, status);
    OnStopSignal(0);
}

int runtime_ExitStatus() { return sExitStatus.load(); }

void runtime_SetWaitsOffForTest(bool off) { sWaitsOff.store(off); }

bool runtime_StopRequested() { return sStop.load(); }

bool runtime_WaitFor(std::chrono::microseconds d) {
    if (sWaitsOff.load(std::memory_order_relaxed)) return !sStop.load();
    auto deadline = std::chrono::steady_clock::now() + d;
    struct pollfd p {runtime_StopFd(), POLLIN, 0};
    while (!sStop.load()) {
        // To the nanosecond: a wait of under a millisecond still waits that long, no longer.
        using std::chrono::nanoseconds;
        const long long left = std::chrono::duration_cast<nanoseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        const struct timespec ts {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        int r = ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno != EINTR) return !sStop.load();
    }
    return false;
}

bool runtime_Pause(std::chrono::milliseconds mandated) { return runtime_WaitFor(platform_ScaledWait(mandated)); }

bool runtime_StartThread(const char *name, size_t stackSize, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize) pthread_attr_setstacksize(&attr, stackSize);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto arg = std::make_unique<ThreadArg>(ThreadArg{std::move(body), done});
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, ThreadMain, arg.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    arg.release();  // ThreadMain owns it now
    char shortName[16] = {};
    for (size_t i = 0; i < 15 && name[i]; ++i) shortName[i] = name[i];
    pthread_setname_np(tid, shortName);
    std::call_once(sAtExitOnce, [] {
        sAtExitPid = getpid();
        std::atexit(StopThreadsAtExit);
    });
    std::lock_guard<std::mutex> lock(sThreadsLock);
    ReapEnded();
    sThreads.push_back({tid, std::move(done)});
    return true;
}

void runtime_JoinAllThreads() { JoinThreads(TakeThreads(), nullptr); }

size_t runtime_ThreadCountForTest() {
    std::lock_guard<std::mutex> lock(sThreadsLock);
    return sThreads.size();
}

void runtime_ResetStopForTest() {
    runtime_StopFd();
    sStop.store(false);
    uint64_t v;
    (void)!read(sStopFd.load(), &v, sizeof v);
}
