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
    // Tests: no listener from here on (call while nothing announces).
    void clearForTest() { mCount.store(0, std::memory_order_release); }

private:
    std::array<Listener, Capacity> mListeners{};
    std::atomic<size_t> mCount{0};
};
