// The worker pool through its start operation: order, completion, a pool without workers, pause and destroy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "runtime/thread_pool.h"

namespace {

// Workers append to order under lock. The test reads it without the lock, which is sound only
// after thpool_wait has returned.
struct Recorder {
    std::mutex lock;
    std::vector<int> order;
};
struct Job {
    Recorder *recorder;
    int number;
};
void Record(void *arg) {
    auto *j = static_cast<Job *>(arg);
    std::lock_guard<std::mutex> l(j->recorder->lock);
    j->recorder->order.push_back(j->number);
}
void Count(void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); }

TEST(ThreadPool, OneWorkerRunsJobsInTheOrderQueued) {
    threadpool pool = thpool_init(1);
    ASSERT_NE(pool, nullptr);
    Recorder r;
    std::vector<Job> jobs;
    for (int i = 0; i < 200; ++i) jobs.push_back({&r, i});
    // Each job is handed over as a pointer into the vector, so jobs is filled completely first: a
    // later push_back could move the elements while a worker still uses one.
    for (Job &j : jobs) ASSERT_EQ(thpool_add_work(pool, Record, &j), 0);
    thpool_wait(pool);
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) expected.push_back(i);
    EXPECT_EQ(r.order, expected);
    thpool_destroy(pool);
}

TEST(ThreadPool, ManyWorkersRunEveryJobOnceAndWaitSeesThemDone) {
    threadpool pool = thpool_init(6);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> done{0};
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(thpool_add_work(pool, Count, &done), 0);
        thpool_wait(pool);
        EXPECT_EQ(done.load(), 1000 * round);
        EXPECT_EQ(thpool_num_threads_working(pool), 0);
    }
    // Jobs queued while the pool is paused must still run after the resume. The counter carries on
    // from the rounds above: 3 * 1000 + 10 = 3010.
    thpool_pause(pool);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(thpool_add_work(pool, Count, &done), 0);
    thpool_resume(pool);
    thpool_wait(pool);
    EXPECT_EQ(done.load(), 3010);
    thpool_destroy(pool);
}

TEST(ThreadPool, APoolWithoutWorkersQueuesButNeverRuns) {
    // A negative count acts like zero: both give a handle that is not null and accepts work.
    for (int n : {0, -3}) {
        SCOPED_TRACE(n);
        threadpool pool = thpool_init(n);
        ASSERT_NE(pool, nullptr);
        std::atomic<int> done{0};
        EXPECT_EQ(thpool_add_work(pool, Count, &done), 0);
        EXPECT_EQ(thpool_num_threads_working(pool), 0);
        thpool_destroy(pool);
        // Read after the destroy, so a job that ran on the way out would be counted too. Zero
        // means the queued job was dropped.
        EXPECT_EQ(done.load(), 0);
    }
    EXPECT_EQ(thpool_add_work(nullptr, Count, nullptr), -1);
}

TEST(ThreadPool, DestroyingOnePoolLeavesAnotherWorking) {
    threadpool a = thpool_init(2);
    threadpool b = thpool_init(2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const auto start = std::chrono::steady_clock::now();
    thpool_destroy(a);  // idle: every worker leaves at once
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    std::atomic<int> done{0};
    // Pool b gets its work only after a is gone, so anything the two shared would show here as a
    // lost job or a wait that does not end.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(thpool_add_work(b, Count, &done), 0);
    thpool_wait(b);
    EXPECT_EQ(done.load(), 50);
    thpool_destroy(b);
}

}  // namespace
