// Received-frame queue: free ids, removal, the order of a dispatch pass, and the thread through its start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "coord/rx_queue.h"
#include "platform/paths.h"
#include "runtime/lifecycle.h"
#include "scratch_dir.h"

namespace {

// Checks the received-frame queue with a dispatcher that notes each body instead of acting on it.
// Add or the Queue call puts records in, a dispatch pass or the queue's own thread hands the
// bodies to Record, and Record appends them to gSeen. The calls that look up, add or remove single
// records are made with the queue's mutex held, while Queue and DispatchPass are called without
// it. gSeen has a lock of its own, since the thread test fills it from another thread.
std::mutex gSeenLock;
std::condition_variable gSeenCond;
std::vector<std::string> gSeen;  // bodies in dispatch order

void Record(unsigned char *body, uint16_t length) {
    std::lock_guard<std::mutex> lock(gSeenLock);
    // Built from pointer and length, because a body carries no closing zero.
    gSeen.emplace_back(reinterpret_cast<char *>(body), length);
    gSeenCond.notify_all();
}

std::unique_ptr<mscomm_ZBCoordRxHandleInNormal_st> Rec(uint16_t id, uint8_t priority, const char *text = "") {
    auto r = std::make_unique<mscomm_ZBCoordRxHandleInNormal_st>();
    r->rpcBuffId = id;
    r->priorityFlag = priority;
    r->rpcBuffLen = static_cast<uint16_t>(std::strlen(text));
    // Copies the text without its closing zero, so rpcBuffLen alone marks the end. The text must
    // fit into rpcBuff; nothing here checks it.
    std::memcpy(r->rpcBuff, text, r->rpcBuffLen);
    return r;
}

struct RxQueue : testing::Test {
    ScratchDir root{"rxqueue"};  // the thread list file
    void SetUp() override {
        platform_SetRootForTest(root.path());
        // Installing the dispatcher also empties the queue, so records left by an earlier test do
        // not count in this one.
        rxqueue_SetDispatcherForTest(Record);
        gSeen.clear();
    }
    void TearDown() override { rxqueue_SetDispatcherForTest(nullptr); }
    static void Add(uint16_t id, uint8_t priority, const char *text = "") {
        std::lock_guard<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
        mscomm_ZBCoordRxHandleInNormalAddRecord(Rec(id, priority, text));
    }
};

TEST_F(RxQueue, SmallestFreeId) {
    // Ids start at 1 and the lowest gap wins, in whatever order they were queued: with 4, 1 and 2
    // taken the answer is 3.
    struct Case {
        std::vector<uint16_t> queued;
        uint16_t expected;
    } cases[] = {{{}, 1}, {{1, 3}, 2}, {{1, 2, 3}, 4}, {{3, 2, 1}, 4}, {{2, 3}, 1}, {{4, 1, 2}, 3}};
    for (const Case &c : cases) {
        // Called again for its side effect of emptying the queue; otherwise ids from the case
        // before would still be taken.
        rxqueue_SetDispatcherForTest(Record);
        for (uint16_t id : c.queued) Add(id, 0);
        // Locked only after the loop, because Add takes the same mutex and a std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
        EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalGetRecordUnusedId(), c.expected) << c.queued.size();
    }
}

TEST_F(RxQueue, RemoveUnlinksOneRecordAndKeepsTheCount) {
    Add(1, 0, "a");
    Add(2, 0, "b");
    Add(3, 0, "c");
    std::lock_guard<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalRemoveRecord(9), 0);
    // Id 2 sits between the other two, so both neighbours must still be reachable afterwards. The
    // second try returns 0 and must leave the count at 2.
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalRemoveRecord(2), 1);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalRemoveRecord(2), 0);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalAddRecordNum.load(), 2);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalGetRecord(2), nullptr);
    ASSERT_NE(mscomm_ZBCoordRxHandleInNormalGetRecord(3), nullptr);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalGetRecord(3)->rpcBuff[0], 'c');
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalRemoveRecord(1), 1);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalRemoveRecord(3), 1);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalAddRecordNum.load(), 0);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalGetRecordUnusedId(), 1);
}

// High priority first, newest first within a priority; other priorities stay queued.
TEST_F(RxQueue, PassOrder) {
    Add(1, 0, "old-normal");
    Add(2, 0, "new-normal");
    Add(3, 1, "high");
    Add(4, 2, "never");
    mscomm_ZBCoordRxHandleInNormalDispatchPass();
    EXPECT_EQ(gSeen, (std::vector<std::string>{"high", "new-normal", "old-normal"}));
    // The priority 2 record was not dispatched, and it must still be linked and counted.
    std::lock_guard<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalAddRecordNum.load(), 1);
    EXPECT_NE(mscomm_ZBCoordRxHandleInNormalGetRecord(4), nullptr);
}

// Bodies longer than a byte can count arrive whole; ones over the record's room are refused.
TEST_F(RxQueue, QueueCopiesBodiesOfEveryAcceptedLength) {
    // 512 cut to 8 bits would be 0, so a narrow length would lose the body. The 'y' in the last
    // place shows that the copy reaches the end.
    std::string body(512, 'x');
    body[511] = 'y';
    EXPECT_TRUE(mscomm_ZBCoordRxHandleInNormalQueue(reinterpret_cast<const unsigned char *>(body.data()), 512, 1));
    std::string tooLong(1025, 'z');
    EXPECT_FALSE(mscomm_ZBCoordRxHandleInNormalQueue(reinterpret_cast<const unsigned char *>(tooLong.data()), 1025, 1));
    mscomm_ZBCoordRxHandleInNormalDispatchPass();
    // Just one body: the refused one left no record behind.
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0], body);
}

TEST_F(RxQueue, ThreadDispatchesWhatProducersQueue) {
    ASSERT_TRUE(mscomm_ZBCoordRxHandleInNormalStart());
    // A second start is refused while the first thread runs.
    EXPECT_FALSE(mscomm_ZBCoordRxHandleInNormalStart());
    for (const char *text : {"one", "two"})
        mscomm_ZBCoordRxHandleInNormalQueue(reinterpret_cast<const unsigned char *>(text), 3, 0);
    {
        std::unique_lock<std::mutex> lock(gSeenLock);
        // Waiting gives gSeenLock back, so Record can append. The predicate covers bodies that
        // arrived before the wait began. Only the number is checked, as the thread may take "one"
        // before "two" is queued, or find both and take the newest first.
        EXPECT_TRUE(gSeenCond.wait_for(lock, std::chrono::seconds(5), [] { return gSeen.size() == 2; }));
    }
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalThreadPriority1Flag.load(), 1);
    // The stop flag is reset only after the join; cleared earlier, the thread could miss the stop
    // and the join would not end.
    runtime_RequestStop();
    runtime_JoinAllThreads();
    runtime_ResetStopForTest();
    EXPECT_EQ(mscomm_ZBCoordRxHandleInNormalThreadPriority1Flag.load(), 0);
}

}  // namespace
