// Threads of the daemon: short tasks that ended are joined as new ones start, the stop joins the rest, and an
// exit stops and joins what still runs before the globals go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/lifecycle.h"

TEST(Threads, EndedTasksDoNotAccumulateAndStopJoinsTheRest) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(runtime_StartThread("task", 0, [&ran] { ran.fetch_add(1); }));
        // Let the task end before the next start, so only a few can still be running.
        while (ran.load() <= i) runtime_WaitFor(std::chrono::milliseconds(1));
    }
    EXPECT_LE(runtime_ThreadCountForTest(), 3u);
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(runtime_StartThread("waiter", 0, [&sawStop] {
        while (runtime_WaitFor(std::chrono::seconds(10))) {
        }
        sawStop = true;
    }));
    runtime_RequestStop();
    runtime_JoinAllThreads();
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(runtime_ThreadCountForTest(), 0u);
    EXPECT_EQ(ran.load(), 300);
    runtime_ResetStopForTest();
}

// A long-lived thread that would still use a global when exit destroys it: exit must stop it and wait for it.
TEST(Threads, ExitStopsAndJoinsTheThreadsStillRunning) {
    // The threadsafe style runs the test binary again, which qemu-user cannot do from inside the emulated process.
    if (std::getenv("MESHHUBD_EMULATED")) GTEST_SKIP() << "death tests re-execute the binary";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::string sGlobal = "in use";  // destroyed by exit, after the threads are joined
            runtime_StartThread("user", 0, [] {
                while (runtime_WaitFor(std::chrono::milliseconds(5))) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // ends a while after the stop
                const std::string line = "stopped, " + sGlobal + "\n";
                (void)!write(STDERR_FILENO, line.data(), line.size());
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "stopped, in use");
}
