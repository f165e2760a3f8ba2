// A fixed-size text that one thread may replace while others read it: readers always get a whole value.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

template <size_t N>
class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string_view initial) { set(initial); }

    std::string get() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mText;
    }
    // Keeps at most N - 1 characters, as the fixed buffer of the same size would.
    void set(std::string_view text) {
        std::lock_guard<std::mutex> lock(mLock);
        mText.assign(text.substr(0, N - 1));
    }
    void clear() { set({}); }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mText.empty();
    }
    static constexpr size_t capacity() { return N; }

private:
    mutable std::mutex mLock;
    std::string mText;  // guarded by mLock
};
