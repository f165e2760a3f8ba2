/*
 * Implements a shared and exclusive lock that one thread may take repeatedly, in either mode. Each
 * thread keeps a Hold with its counts per guard, and only its first lock, its last unlock and the
 * steps between shared and exclusive touch the real state behind mState. A thread inside a walk
 * changes fields by stepping up to exclusive, while changes to the links are queued in its Hold
 * and run by endHold once the walk's lock is released.
 */
#include "store/list_guard.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

// The counts cover nested calls; the flags record what was really taken, which is what endHold
// must give back.
struct ListGuard::Hold {
    const ListGuard *guard = nullptr;
    int shared = 0;
    int exclusive = 0;
    bool tookShared = false;     // the real lock this thread took first
    bool tookExclusive = false;
    bool upgraded = false;       // a walk that holds the lock exclusive for a field change
    std::vector<std::function<void()>> deferred;  // link changes asked for inside this thread's walk
};

namespace {
// A thread holds few guards at a time; a small vector is enough.
thread_local std::vector<std::unique_ptr<ListGuard::Hold>> tHolds;
}  // namespace

ListGuard::Hold *ListGuard::holdOfThisThread(bool create) const {
    for (auto &h : tHolds)
        if (h->guard == this) return h.get();
    if (!create) return nullptr;
    // Dropped when this thread's last hold of the guard ends.
    tHolds.push_back(std::make_unique<Hold>());
    tHolds.back()->guard = this;
    return tHolds.back().get();
}

namespace {
void DropHold(ListGuard::Hold *h) {
    tHolds.erase(std::remove_if(tHolds.begin(), tHolds.end(), [h](const auto &p) { return p.get() == h; }),
                 tHolds.end());
}
}  // namespace

void ListGuard::takeShared() {
    std::unique_lock lock(mState);
    // Only an active writer blocks a new walk; threads waiting for exclusive do not.
    mChanged.wait(lock, [this] { return !mWriter; });
    ++mReaders;
}

void ListGuard::dropShared() {
    std::lock_guard lock(mState);
    if (--mReaders == 0) mChanged.notify_all();
}

void ListGuard::takeExclusive() {
    std::unique_lock lock(mState);
    // Pending upgrades go first: their walks stand on nodes a link change could free.
    mChanged.wait(lock, [this] { return !mWriter && mReaders == 0 && mUpgrading == 0; });
    mWriter = true;
}

void ListGuard::dropExclusive() {
    std::lock_guard lock(mState);
    mWriter = false;
    mChanged.notify_all();
}

void ListGuard::upgrade() {
    std::unique_lock lock(mState);
    // The thread gives up its reader place before waiting; two walks upgrading at once would
    // otherwise each wait for the other to finish reading.
    --mReaders;
    ++mUpgrading;
    mChanged.notify_all();
    // Another upgrade may run first, so field values read before this wait can have changed.
    mChanged.wait(lock, [this] { return !mWriter && mReaders == 0; });
    --mUpgrading;
    mWriter = true;
}

void ListGuard::downgrade() {
    std::lock_guard lock(mState);
    mWriter = false;
    ++mReaders;
    mChanged.notify_all();
}

void ListGuard::lockShared() {
    Hold *h = holdOfThisThread(true);
    if (h->shared + h->exclusive == 0) {
        takeShared();
        h->tookShared = true;
        mWalkers.fetch_add(1);
        mWalkFlag.store(1);
    }
    ++h->shared;
}

void ListGuard::unlockShared() {
    Hold *h = holdOfThisThread(false);
    if (h == nullptr || h->shared == 0) return;
    --h->shared;
    if (h->shared + h->exclusive == 0) endHold(h);
}

void ListGuard::lockExclusive() {
    Hold *h = holdOfThisThread(true);
    if (h->shared + h->exclusive == 0) {
        takeExclusive();
        h->tookExclusive = true;
    } else if (h->tookShared && !h->upgraded) {
        upgrade();
        h->upgraded = true;
    }
    ++h->exclusive;
}

void ListGuard::unlockExclusive() {
    Hold *h = holdOfThisThread(false);
    if (h == nullptr || h->exclusive == 0) return;
    --h->exclusive;
    if (h->shared + h->exclusive == 0) {
        // If the shared side ended first, the walk is still upgraded here, and endHold then
        // releases the exclusive lock instead of a reader place.
        endHold(h);
    } else if (h->exclusive == 0 && h->upgraded) {
        downgrade();
        h->upgraded = false;
    }
}

void ListGuard::endHold(Hold *h) {
    // DropHold frees h, so everything needed afterwards is taken out first.
    std::vector<std::function<void()>> deferred = std::move(h->deferred);
    bool tookShared = h->tookShared;
    bool tookExclusive = h->tookExclusive;
    bool upgraded = h->upgraded;
    DropHold(h);
    if (tookShared) {
        if (mWalkers.fetch_sub(1) == 1) mWalkFlag.store(0);
        if (upgraded)
            dropExclusive();
        else
            dropShared();
    } else if (tookExclusive) {
        dropExclusive();
    }
    for (auto &change : deferred) {
        // The changes run in the order they were asked for, each under its own hold, now that this
        // thread's walk no longer stands on a node.
        ListEditHold hold(*this);
        change();
    }
}

bool ListGuard::changeLinks(std::function<void()> change) {
    Hold *h = holdOfThisThread(false);
    // An upgraded walk queues as well, since it still stands on a node. False tells the caller
    // that the change is yet to come, so whatever it captures must stay valid until the walk ends.
    if (h != nullptr && h->tookShared) {
        h->deferred.push_back(std::move(change));
        return false;
    }
    ListEditHold hold(*this);
    change();
    return true;
}

bool ListGuard::heldByThisThread() const { return holdOfThisThread(false) != nullptr; }

bool ListGuard::walkingOnThisThread() const {
    const Hold *h = holdOfThisThread(false);
    return h != nullptr && h->tookShared;
}

void ListGuard::raiseDelFlag() {
    mDeleters.fetch_add(1);
    mDelFlag.store(1);
}

void ListGuard::lowerDelFlag() {
    if (mDeleters.fetch_sub(1) == 1) mDelFlag.store(0);
}
