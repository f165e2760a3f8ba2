// Events announced to listeners instead of callees named: a lower floor announces what happened, and daemon/
// subscribes the listeners of the floors above once, in their order, before any thread that announces runs.
// Announcing takes no lock and runs every listener on the announcing thread, in subscription order.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>

template <typename Event, size_t Capacity = 8>
class Notifier {
public:
    using Listener = void (*)(const Event &);

    // Adds a listener after those already there; one already subscribed is not added twice. False when full.
    bool listen(Listener listener) {
        const size_t n = mCount.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i)
            if (mListeners[i] == listener) return true;
        if (n == Capacity) return false;
        mListeners[n] = listener;
        mCount.store(n + 1, std::memory_order_release);
        return true;
    }
    void announce(const Event &event) const {
        const size_t n = mCount.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i) mListeners[i](event);
    }
    // As announce, but check(event) runs before every listener after the first and may refresh the event (a node
    // looked up again); a false check ends the announcement there. False when one did.
    template <typename Check>
    bool announceWhile(Event &event, Check check) const {
        const size_t n = mCount.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && !check(event)) return false;
            mListeners[i](event);
        }
        return true;
    }
    // Tests: no listener from here on, or one listener swapped for another in its place (call while nothing
    // announces). False when the one to swap is not there.
    void clearForTest() { mCount.store(0, std::memory_order_release); }
    bool replaceForTest(Listener from, Listener to) {
        const size_t n = mCount.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i) {
            if (mListeners[i] != from) continue;
            mListeners[i] = to;
            return true;
        }
        return false;
    }

private:
    std::array<Listener, Capacity> mListeners{};
    std::atomic<size_t> mCount{0};
};
