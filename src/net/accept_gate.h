// Accepting while descriptors last, for the listening servers (broker, Unix-domain socket, TCP 7700).
// Their connections together stay below the process's descriptor limit by a reserve the rest of the daemon needs
// (record files, logs, the coordinator, cloud and HTTPS links). A listener that cannot take a connection, at that
// cap or because accept found no descriptor, leaves its reader's poll set until some connection closes or a short
// retry time has passed: left in, it would be ready again at once and its reader would spin. A shortage is logged
// once, when it begins, and once when it ends.
// Threads: a gate belongs to its server's reader thread (open, accept); closed() and reset() may come from any
// thread. The count of connections is shared by every gate.
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

class AcceptGate {
public:
    enum class End {
        kTaken,          // a connection was accepted
        kNonePending,    // nothing to accept (or a transient failure)
        kShortageBegan,  // no descriptor or at the cap: the gate shut, and this is the first time in this shortage
        kShort,          // the same, in a shortage already logged
        kFailed,         // accept failed for that one connection (errno tells)
    };

    explicit AcceptGate(const char *server) : mServer(server) {}
    AcceptGate(const AcceptGate &) = delete;
    AcceptGate &operator=(const AcceptGate &) = delete;

    // Whether the listener belongs in the next poll set.
    bool open();
    // accept4 of one pending connection, taken only below the cap: the new socket, or -1 (why tells).
    int accept(int listenFd, sockaddr *addr, socklen_t *len, int flags, End *why = nullptr);
    // A connection this gate accepted has been closed.
    void closed();
    // Every connection of this gate is gone (its server shut down).
    void reset();
    int held() const { return mHeld.load(); }

private:
    void Shut(End *why, const char *cause);

    const char *mServer;
    std::atomic<int> mHeld{0};
    bool mShut = false;        // reader thread only, like the two below
    bool mInShortage = false;  // logged and not yet over
    int64_t mRetryAtMs = 0;
    uint64_t mShutAtCloses = 0;  // the close count when it shut: any later close opens it again
};

// How many connections the gates may hold together: the descriptor limit less the reserve.
int acceptgate_Capacity();
// Tests only: the retry time of a shut gate (1 s otherwise).
void acceptgate_SetRetryForTest(int ms);
