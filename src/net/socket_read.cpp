/*
 * Drains a socket into a growing buffer and pushes a whole buffer out through a pacer. The
 * reader's result tells the caller whether to handle bytes, close, or do both in that order; the
 * sender relies on its caller to hold the lock that guards the pacer.
 */
#include "net/socket_read.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

ReadResult socket_ReadAvailable(int fd, std::vector<uint8_t> *rx, size_t budget) {
    uint8_t chunk[4096];
    bool any = false;
    while (budget > 0) {
        ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, budget), 0);
        if (n > 0) {
            rx->insert(rx->end(), chunk, chunk + n);
            budget -= static_cast<size_t>(n);
            any = true;
            continue;
        }
        if (n == 0) return any ? ReadResult::kDataThenClosed : ReadResult::kClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return any ? ReadResult::kDataThenClosed : ReadResult::kClosed;
    }
    return any ? ReadResult::kData : ReadResult::kNothing;
}

ssize_t socket_PacedSend(int fd, const uint8_t *buf, size_t len, WritePacer &pacer,
                         std::chrono::milliseconds retryPause, int retries) {
    size_t done = 0;
    int tries = 0;
    ssize_t last = 0;
    while (done < len) {
        pacer.beforeWrite();
        last = ::send(fd, buf + done, len - done, MSG_NOSIGNAL);
        if (last > 0) {
            done += static_cast<size_t>(last);
            continue;
        }
        // The retries count for the whole buffer and progress does not renew them: with 10, the
        // eleventh failed send ends the call.
        if (last < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && tries++ < retries) {
            std::this_thread::sleep_for(retryPause);
            continue;
        }
        if (last == 0) errno = EPIPE;
        return -1;
    }
    return last;
}
