/*
 * Admits connections for several listeners against one process-wide count. AcceptGate::accept
 * checks that count before asking the kernel; the cap and a descriptor error both end in Shut,
 * which notes a deadline and the current close count. The reader asks open() before each poll, and
 * either a changed close count or the passed deadline opens the gate again. closed() and reset()
 * lower both counts and advance the close count, so a close on one server also reopens the gates
 * of the others.
 */
#include "net/accept_gate.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "AcceptGate";
// Descriptors kept for everything but connections; an idle daemon holds about 35.
constexpr int kReserve = 128;
std::atomic<int> sRetryMs{1000};
std::atomic<int> sHeldAll{0};         // connections of every gate
std::atomic<uint64_t> sClosesAll{0};  // connections of any gate closed so far

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool NoDescriptor(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

void Log(const std::string &line) {
    MYPRINTF("%s\n", line.c_str());
    debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), "", 0);
}
}  // namespace

// A limit of 1024 gives 1024 - 128 = 896; a limit of 100 keeps back only 50, so a low limit still
// admits half.
int acceptgate_Capacity() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > INT_MAX) return INT_MAX;
    const int limit = static_cast<int>(lim.rlim_cur);
    return limit - std::min(kReserve, limit / 2);
}

void acceptgate_SetRetryForTest(int ms) { sRetryMs = ms; }

bool AcceptGate::open() {
    if (mShut && (sClosesAll.load() != mShutAtCloses || NowMs() >= mRetryAtMs)) mShut = false;
    return !mShut;
}

void AcceptGate::Shut(End *why, const char *cause) {
    mShut = true;
    mRetryAtMs = NowMs() + sRetryMs.load();
    // A close that lands between the failed accept and this load is not noticed; the retry time
    // covers that case.
    mShutAtCloses = sClosesAll.load();
    const bool began = !mInShortage;
    if (began) {
        mInShortage = true;
        Log(std::string("not accepting on ") + mServer + " (" + cause + ", " + std::to_string(sHeldAll.load()) +
            " connections) until a connection closes");
    }
    if (why) *why = began ? End::kShortageBegan : End::kShort;
}

int AcceptGate::accept(int listenFd, sockaddr *addr, socklen_t *len, int flags, End *why) {
    End none;
    End *end = why ? why : &none;
    if (sHeldAll.load() >= acceptgate_Capacity()) {
        Shut(end, "connections at the cap");
        return -1;
    }
    const int fd = ::accept4(listenFd, addr, len, flags);
    if (fd < 0) {
        const int err = errno;
        if (NoDescriptor(err)) {
            Shut(end, std::strerror(err));
        } else {
            *end = err == EAGAIN || err == EWOULDBLOCK || err == EINTR ? End::kNonePending : End::kFailed;
        }
        // Logging may have changed errno, so the caller gets back the value accept4 left.
        errno = err;
        return -1;
    }
    ++mHeld;
    ++sHeldAll;
    if (mInShortage) {
        mInShortage = false;
        Log(std::string("accepting on ") + mServer + " again");
    }
    *end = End::kTaken;
    return fd;
}

void AcceptGate::closed() {
    // A close the gate did not count (an unknown socket) must not take the count below zero.
    int held = mHeld.load();
    // A failed exchange reloads held, so zero is tested again with the current count.
    while (held > 0 && !mHeld.compare_exchange_weak(held, held - 1)) {
    }
    if (held <= 0) return;
    --sHeldAll;
    ++sClosesAll;
}

void AcceptGate::reset() {
    // Taking the whole count in one exchange means a closed() that arrives later finds zero and
    // subtracts nothing twice.
    const int held = mHeld.exchange(0);
    sHeldAll -= held;
    if (held > 0) ++sClosesAll;
}
