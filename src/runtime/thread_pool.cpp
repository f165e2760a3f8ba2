// Design: each worker waits on the queue's binary semaphore has_jobs, which a push posts and a pull posts again
// while jobs remain, so one queued job wakes one worker. A pause signals every worker with SIGUSR1; its handler
// holds the thread in 1 s steps (poll, which is safe in a handler) while threads_on_hold is set, or until the
// daemon stops. A worker takes the signal only while it runs a job: held inside a wait or with a pool lock, it
// would block the thread that queues the job meant to follow the resume. Destroy clears the pool's keep-alive,
// wakes every waiter at once and joins the threads.
#include "runtime/thread_pool.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

namespace {
constexpr int kHoldStepMs = 1000;

// Shared by every pool, as a pause holds all of them.
std::atomic<int> threads_on_hold{0};
std::atomic<int> sHoldStopFd{-1};  // the daemon's stop descriptor, for the hold handler
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

struct bsem {
    std::mutex mutex;
    std::condition_variable cond;
    int v = 0;  // guarded by mutex
};

void bsem_init(bsem *b, int value) {
    if (value < 0 || value > 1) {
        std::fputs("bsem_init(): Binary semaphore can take only values 1 or 0", stderr);
        std::exit(1);
    }
    b->v = value;
}
void bsem_post(bsem *b) {
    std::lock_guard<std::mutex> l(b->mutex);
    b->v = 1;
    b->cond.notify_one();
}

struct job {
    void (*function)(void *arg);
    void *arg;
};

struct jobqueue {
    std::mutex rwmutex;
    std::deque<job> jobs;  // front to rear; guarded by rwmutex
    bsem has_jobs;
    int len = 0;  // guarded by rwmutex
};

struct thread {
    int id = 0;
    std::thread pthread;
    thpool_ *thpool_p = nullptr;
};
}  // namespace

struct thpool_ {
    std::vector<std::unique_ptr<thread>> threads;
    int num_threads_alive = 0;    // guarded by thcount_lock
    int num_threads_working = 0;  // guarded by thcount_lock
    std::mutex thcount_lock;
    std::condition_variable threads_all_idle;
    std::condition_variable threads_started;
    jobqueue queue;
    // Per pool, so that destroying one pool does not stop the workers of another.
    std::atomic<bool> threads_keepalive{true};
};

namespace {
void HoldHandler(int) {
    const int stopFd = sHoldStopFd.load();
    while (threads_on_hold.load()) {
        pollfd p{stopFd, POLLIN, 0};
        if (poll(&p, stopFd >= 0 ? 1 : 0, kHoldStepMs) > 0) break;
    }
}

// Blocks until a job may be there or the pool is stopping.
void WaitForJobs(thpool_ *pool) {
    bsem &b = pool->queue.has_jobs;
    std::unique_lock<std::mutex> l(b.mutex);
    b.cond.wait(l, [&] { return b.v == 1 || !pool->threads_keepalive.load(); });
    b.v = 0;
}

bool Pull(jobqueue &q, job *out) {
    std::lock_guard<std::mutex> l(q.rwmutex);
    if (q.jobs.empty()) return false;
    *out = q.jobs.front();
    q.jobs.pop_front();
    q.len = static_cast<int>(q.jobs.size());
    if (q.len > 0) bsem_post(&q.has_jobs);
    return true;
}

void thread_do(thread *self) {
    thpool_ *pool = self->thpool_p;
    char name[16];
    std::snprintf(name, sizeof name, "thread-pool-%d", self->id);
    pthread_setname_np(pthread_self(), name);
    debug_WriteProcessThreadPid("thread_do", -1);
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &hold, nullptr);
    struct sigaction act{};
    sigemptyset(&act.sa_mask);
    act.sa_handler = HoldHandler;
    if (sigaction(SIGUSR1, &act, nullptr) == -1) std::fputs("thread_do(): cannot handle SIGUSR1", stderr);
    {
        std::lock_guard<std::mutex> l(pool->thcount_lock);
        ++pool->num_threads_alive;
    }
    pool->threads_started.notify_all();
    while (pool->threads_keepalive.load()) {
        WaitForJobs(pool);
        if (!pool->threads_keepalive.load()) break;
        // Taking a job and counting this worker busy happen together, under the lock thpool_wait checks both
        // under: a waiter never sees the queue empty while a taken job is not yet counted, and a worker that
        // found nothing is never counted at all.
        job j{};
        bool taken;
        {
            std::lock_guard<std::mutex> l(pool->thcount_lock);
            taken = Pull(pool->queue, &j);
            if (taken) ++pool->num_threads_working;
        }
        if (!taken) continue;
        if (j.function != nullptr) {
            pthread_sigmask(SIG_UNBLOCK, &hold, nullptr);  // a pending pause holds the thread here
            j.function(j.arg);
            pthread_sigmask(SIG_BLOCK, &hold, nullptr);
        }
        {
            std::lock_guard<std::mutex> l(pool->thcount_lock);
            if (--pool->num_threads_working == 0) pool->threads_all_idle.notify_all();
        }
    }
    std::lock_guard<std::mutex> l(pool->thcount_lock);
    --pool->num_threads_alive;
}

void StopAndJoin(thpool_ *pool) {
    pool->threads_keepalive = false;
    {
        bsem &b = pool->queue.has_jobs;
        std::lock_guard<std::mutex> l(b.mutex);
        b.cond.notify_all();
    }
    for (auto &t : pool->threads)
        if (t->pthread.joinable()) t->pthread.join();
}
}  // namespace

threadpool thpool_init(int num_threads) {
    if (num_threads < 0) num_threads = 0;
    sHoldStopFd = runtime_StopFd();
    std::unique_ptr<thpool_> pool(new (std::nothrow) thpool_);
    if (!pool) {
        std::fputs("thpool_init(): Could not allocate memory for thread pool\n", stderr);
        return nullptr;
    }
    bsem_init(&pool->queue.has_jobs, 0);
    try {
        pool->threads.reserve(static_cast<size_t>(num_threads));
        for (int i = 0; i < num_threads; ++i) {
            auto t = std::make_unique<thread>();
            t->id = i;
            t->thpool_p = pool.get();
            thread *raw = t.get();
            pool->threads.push_back(std::move(t));
            raw->pthread = std::thread(thread_do, raw);
        }
    } catch (const std::exception &) {
        std::fputs("thpool_init(): Could not allocate memory for threads\n", stderr);
        StopAndJoin(pool.get());
        return nullptr;
    }
    std::unique_lock<std::mutex> l(pool->thcount_lock);
    pool->threads_started.wait(l, [&] { return pool->num_threads_alive == num_threads; });
    l.unlock();
    return pool.release();
}

int thpool_add_work(threadpool thpool_p, void (*function_p)(void *), void *arg_p) {
    if (thpool_p == nullptr || function_p == nullptr) return -1;
    jobqueue &q = thpool_p->queue;
    try {
        std::lock_guard<std::mutex> l(q.rwmutex);
        q.jobs.push_back(job{function_p, arg_p});
        q.len = static_cast<int>(q.jobs.size());
    } catch (const std::bad_alloc &) {
        std::fputs("thpool_add_work(): Could not allocate memory for new job\n", stderr);
        return -1;
    }
    bsem_post(&q.has_jobs);
    return 0;
}

void thpool_wait(threadpool thpool_p) {
    if (thpool_p == nullptr) return;
    std::unique_lock<std::mutex> l(thpool_p->thcount_lock);
    thpool_p->threads_all_idle.wait(l, [&] {
        std::lock_guard<std::mutex> q(thpool_p->queue.rwmutex);
        return thpool_p->queue.len == 0 && thpool_p->num_threads_working == 0;
    });
}

void thpool_pause(threadpool thpool_p) {
    if (thpool_p == nullptr) return;
    threads_on_hold = 1;
    for (auto &t : thpool_p->threads) pthread_kill(t->pthread.native_handle(), SIGUSR1);
}

void thpool_resume(threadpool) { threads_on_hold = 0; }

int thpool_num_threads_working(threadpool thpool_p) {
    if (thpool_p == nullptr) return 0;
    std::lock_guard<std::mutex> l(thpool_p->thcount_lock);
    return thpool_p->num_threads_working;
}

void thpool_destroy(threadpool thpool_p) {
    if (thpool_p == nullptr) return;
    std::unique_ptr<thpool_> pool(thpool_p);
    StopAndJoin(pool.get());
}
