// The guard of an in-memory list: a shared/exclusive lock that walkers take shared and link changes take
// exclusive. Holds are counted per thread, so a walk may call look-ups of the same list, and a link change asked
// for by a thread that is itself walking is run as soon as that thread's outermost walk ends (it never waits for
// the walk that asked for it). A field change inside one's own walk waits until no other thread walks, like any
// exclusive hold; meanwhile no link changes, so the walk's place stays valid. Lock order: list guard first, then
// the record-engine lock; inside a walk, take no other lock before asking for the exclusive hold (another walker
// waiting for that lock would never leave).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <mutex>

class ListGuard {
public:
    // walkFlag/delFlag mirror the state for whoever watches them; the lock is what protects.
    ListGuard(std::atomic<uint8_t> &walkFlag, std::atomic<uint8_t> &delFlag) : mWalkFlag(walkFlag), mDelFlag(delFlag) {}
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

    void lockShared();
    void unlockShared();
    // Exclusive hold for a field or link change. Inside this thread's own walk it waits until the other walkers
    // are gone and holds the list alone until its last exclusive hold ends, then walks on (see changeLinks for
    // link changes).
    void lockExclusive();
    void unlockExclusive();
    // Runs a link change under the exclusive hold, or, when this thread is walking, once its walk ends.
    // Returns true when it ran at once.
    bool changeLinks(std::function<void()> change);
    // True when this thread holds the guard (shared or exclusive).
    bool heldByThisThread() const;
    bool walkingOnThisThread() const;

    // The delete flag is up while any deletion (or a file delete of a member) runs.
    void raiseDelFlag();
    void lowerDelFlag();

    struct Hold;  // one thread's holds of one guard (list_guard.cpp)

private:
    Hold *holdOfThisThread(bool create) const;
    void takeShared();
    void dropShared();
    void takeExclusive();
    void dropExclusive();
    void upgrade();    // shared to exclusive, for a field change inside this thread's walk
    void downgrade();  // back to shared, with no moment in between
    void endHold(Hold *h);  // this thread's last hold ended: the lock, then the link changes its walk asked for

    // The lock itself; readers are favoured, as before, but a plain writer waits for pending upgrades.
    std::mutex mState;
    std::condition_variable mChanged;
    int mReaders = 0;      // threads holding it shared
    int mUpgrading = 0;    // walkers that gave up their shared hold to take it exclusive
    bool mWriter = false;  // one thread holds it exclusive
    std::atomic<uint8_t> &mWalkFlag;
    std::atomic<uint8_t> &mDelFlag;
    std::atomic<int> mWalkers{0};
    std::atomic<int> mDeleters{0};
};

// Keeps the delete flag up for its lifetime.
class ListDelFlagRaise {
public:
    explicit ListDelFlagRaise(ListGuard &g) : mGuard(g) { mGuard.raiseDelFlag(); }
    ~ListDelFlagRaise() { mGuard.lowerDelFlag(); }
    ListDelFlagRaise(const ListDelFlagRaise &) = delete;
    ListDelFlagRaise &operator=(const ListDelFlagRaise &) = delete;

private:
    ListGuard &mGuard;
};

// Shared hold for the lifetime of the object.
class ListWalkHold {
public:
    explicit ListWalkHold(ListGuard &g) : mGuard(g) { mGuard.lockShared(); }
    ~ListWalkHold() { mGuard.unlockShared(); }
    ListWalkHold(const ListWalkHold &) = delete;
    ListWalkHold &operator=(const ListWalkHold &) = delete;

private:
    ListGuard &mGuard;
};

// Exclusive hold for the lifetime of the object.
class ListEditHold {
public:
    explicit ListEditHold(ListGuard &g) : mGuard(g) { mGuard.lockExclusive(); }
    ~ListEditHold() { mGuard.unlockExclusive(); }
    ListEditHold(const ListEditHold &) = delete;
    ListEditHold &operator=(const ListEditHold &) = delete;

private:
    ListGuard &mGuard;
};
