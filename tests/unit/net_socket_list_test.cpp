// The servers' client list: walkers never stand on a freed record, unlinking hands the record back, and a record
// given up inside one's own walk lives until that walk ends.
#include "net/socket_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

struct Rec {
    // Owns the rest of the chain: destroying a record that still has a successor destroys the
    // successors too.
    std::unique_ptr<Rec> next;
    int socketFd = -1;
    int value = 0;  // always socketFd * 10 while the record lives
    std::atomic<int> *freed = nullptr;
    ~Rec() {
        value = -1;
        if (freed) ++*freed;
    }
};

struct List {
    // Declared before list, which is constructed from it. The list keeps it equal to the current
    // head: it matches head() after Open and is null after takeAll.
    Rec *named = nullptr;
    GuardedList<Rec> list{named};
    std::atomic<int> freed{0};

    std::unique_ptr<Rec> Make(int fd) {
        auto r = std::make_unique<Rec>();
        r->socketFd = fd;
        r->value = fd * 10;
        r->freed = &freed;
        return r;
    }
    // Record 0 plays the listening head and the clients follow in order, so Open(3) gives 0, 1, 2,
    // 3.
    void Open(int clients) {
        GuardedList<Rec>::Edit edit(list);
        edit.open(Make(0));
        for (int fd = 1; fd <= clients; ++fd) edit.append(Make(fd));
    }
    std::vector<int> Fds() {
        GuardedList<Rec>::Walk walk(list);
        std::vector<int> fds;
        for (Rec *r = walk.head(); r; r = r->next.get()) fds.push_back(r->socketFd);
        return fds;
    }
};

TEST(GuardedList, UnlinkHandsBackTheClientRecordAndNeverTheHead) {
    List l;
    l.Open(3);
    EXPECT_EQ(l.named, GuardedList<Rec>::Walk(l.list).head());
    {
        // The Edit is a temporary that ends with this statement, so no edit is open when Fds()
        // starts its walk below.
        GuardedList<Rec>::Owned gone = GuardedList<Rec>::Edit(l.list).unlink(2);
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->socketFd, 2);
        // If next were still set, gone would own record 3 and destroy it along with record 2.
        EXPECT_EQ(gone->next.get(), nullptr);
        EXPECT_EQ(l.freed, 0);  // the caller owns it now
        EXPECT_EQ(l.Fds(), (std::vector<int>{0, 1, 3}));
    }
    EXPECT_EQ(l.freed, 1);
    EXPECT_FALSE(GuardedList<Rec>::Edit(l.list).unlink(0));  // the listening head is no client
    EXPECT_FALSE(GuardedList<Rec>::Edit(l.list).unlink(7));
    EXPECT_EQ(GuardedList<Rec>::Walk(l.list).find(0), nullptr);

    // The returned clients are dropped at once, so records 1 and 3 are destroyed and freed goes
    // from 1 to 3. The head stays until takeAll brings it to 4.
    GuardedList<Rec>::Edit(l.list).takeClients();
    EXPECT_EQ(l.Fds(), (std::vector<int>{0}));
    EXPECT_EQ(l.freed, 3);
    GuardedList<Rec>::Edit(l.list).takeAll();
    EXPECT_EQ(l.named, nullptr);
    EXPECT_EQ(l.freed, 4);
}

TEST(GuardedList, ARecordGivenUpInsideOnesOwnWalkLivesUntilTheWalkEnds) {
    List l;
    l.Open(2);
    {
        GuardedList<Rec>::Walk walk(l.list);
        Rec *standing = walk.find(1);
        ASSERT_NE(standing, nullptr);
        // An edit is allowed while the same thread holds a walk. The reset gives up ownership, but
        // the destructor waits for the walk, so standing can still be read. The record has already
        // left the list, which is why find(1) fails below.
        GuardedList<Rec>::Edit(l.list).unlink(1).reset();
        EXPECT_EQ(l.freed, 0);
        EXPECT_EQ(standing->value, 10);
        EXPECT_EQ(walk.find(1), nullptr);
    }
    EXPECT_EQ(l.freed, 1);
    EXPECT_EQ(l.Fds(), (std::vector<int>{0, 2}));
}

TEST(GuardedList, WalkersNeverReadARecordAnotherThreadUnlinksAndFrees) {
    List l;
    constexpr int kClients = 8;
    constexpr int kRounds = 400;
    l.Open(kClients);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> seen{0};
    std::vector<std::thread> walkers;
    for (int w = 0; w < 3; ++w) {
        walkers.emplace_back([&] {
            while (!stop) {
                {
                    GuardedList<Rec>::Walk walk(l.list);
                    for (Rec *r = walk.first(); r; r = r->next.get()) {
                        if (r->value != r->socketFd * 10) ++bad;
                        ++seen;
                        // Yielding on each record stretches the walk, so that it overlaps more of
                        // the closer's edits.
                        std::this_thread::yield();
                    }
                }
                // Walkers are favoured: leave the closer a moment between walks, as a publisher's pauses do.
                std::this_thread::sleep_for(50us);
            }
        });
    }
    // The closer: unlinks a client, frees it, and a new connection takes its place at the end.
    std::thread closer([&] {
        for (int round = 0; round < kRounds; ++round) {
            // Cycles through 1 to 8: round 7 gives 8 and round 8 gives 1 again. Each fd was
            // appended again in its last round, so unlink must find it.
            const int fd = 1 + round % kClients;
            GuardedList<Rec>::Owned gone = GuardedList<Rec>::Edit(l.list).unlink(fd);
            if (!gone || gone->socketFd != fd) ++bad;
            gone.reset();
            GuardedList<Rec>::Edit(l.list).append(l.Make(fd));
        }
    });
    auto done = std::async(std::launch::async, [&] { closer.join(); });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the closer never got the list";
    stop = true;
    for (auto &t : walkers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(seen, 0);
    // Each round frees one record and appends one, leaving the head and eight clients listed.
    EXPECT_EQ(l.freed, kRounds);
    EXPECT_EQ(l.Fds().size(), static_cast<size_t>(kClients + 1));
}
}  // namespace
