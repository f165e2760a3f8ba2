// The client lists of the servers: a head record that holds the listening socket, then the client records, each
// owning the next. The list's guard (store/list_guard.h) is its lock: look-ups and walks hold a Walk (shared),
// accept, close and field changes that walkers must not see half done hold an Edit (exclusive). Holds are counted
// per thread, so a look-up inside one's own walk takes no second lock.
// Unlinking hands the record back to the caller (Owned). A record given up while this thread still walks the list
// is freed when that walk ends; no other thread can reach it once it is unlinked, so no walker is left on it.
// Lock order: the list's guard, then the server's write lock.
#pragma once
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "store/list_guard.h"

template <class Record>
class GuardedList {
public:
    // Frees what it is given, with everything linked after it, once no walk of this thread stands on it.
    struct Release {
        ListGuard *guard = nullptr;
        void operator()(Record *r) const {
            while (r) {
                std::unique_ptr<Record> one(r);
                r = one->next.release();
                if (guard && guard->walkingOnThisThread()) {
                    std::shared_ptr<Record> kept(std::move(one));
                    guard->changeLinks([kept] {});
                }
            }
        }
    };
    using Owned = std::unique_ptr<Record, Release>;

    // namedHead is the server's given head pointer: it follows the head record and is read under a hold.
    explicit GuardedList(Record *&namedHead) : mNamedHead(namedHead) {}
    GuardedList(const GuardedList &) = delete;
    GuardedList &operator=(const GuardedList &) = delete;
    ~GuardedList() {
        mNamedHead = nullptr;
        Release{}(mHead.release());
    }

    ListGuard &guard() const { return mGuard; }

    class Walk {
    public:
        explicit Walk(const GuardedList &list) : mList(list), mHold(list.mGuard) {}
        Record *head() const { return mList.mHead.get(); }
        Record *first() const { return mList.First(); }  // the first client record
        Record *find(int fd) const { return mList.Find(fd); }

    private:
        const GuardedList &mList;
        ListWalkHold mHold;
    };

    class Edit {
    public:
        explicit Edit(GuardedList &list) : mList(list), mHold(list.mGuard) {}
        Record *head() const { return mList.mHead.get(); }
        Record *first() const { return mList.First(); }
        Record *find(int fd) const { return mList.Find(fd); }
        // An empty list gets its head record.
        void open(std::unique_ptr<Record> head) {
            mList.mHead = std::move(head);
            mList.mNamedHead = mList.mHead.get();
        }
        // After the last record; the list must have its head.
        void append(std::unique_ptr<Record> rec) {
            Record *tail = mList.mHead.get();
            while (tail->next) tail = tail->next.get();
            tail->next = std::move(rec);
        }
        // The first client record of the socket, unlinked; empty when none.
        Owned unlink(int fd) {
            for (Record *prev = mList.mHead.get(); prev && prev->next; prev = prev->next.get())
                if (prev->next->socketFd == fd) return unlinkAfter(prev);
            return release(nullptr);
        }
        // The record after prev, unlinked.
        Owned unlinkAfter(Record *prev) {
            std::unique_ptr<Record> gone = std::move(prev->next);
            prev->next = std::move(gone->next);
            return release(gone.release());
        }
        // Every record, the head first; the list is empty after.
        Owned takeAll() {
            mList.mNamedHead = nullptr;
            return release(mList.mHead.release());
        }
        // The client records; the head stays.
        Owned takeClients() { return release(mList.mHead ? mList.mHead->next.release() : nullptr); }

    private:
        Owned release(Record *r) const { return Owned(r, Release{&mList.mGuard}); }
        GuardedList &mList;
        ListEditHold mHold;
    };

private:
    Record *First() const { return mHead ? mHead->next.get() : nullptr; }
    Record *Find(int fd) const {
        for (Record *r = First(); r; r = r->next.get())
            if (r->socketFd == fd) return r;
        return nullptr;
    }

    // Nothing reads them: the guard wants somewhere to mirror its state.
    std::atomic<uint8_t> mWalking{0};
    std::atomic<uint8_t> mDeleting{0};
    mutable ListGuard mGuard{mWalking, mDeleting};
    std::unique_ptr<Record> mHead;
    Record *&mNamedHead;
};

// Closes the socket of every record of a chain taken from a list, then frees the chain.
template <class Owned>
void socketlist_CloseChain(Owned chain) {
    for (auto *r = chain.get(); r; r = r->next.get()) ::close(r->socketFd);
}
