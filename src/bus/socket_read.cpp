/*
 * Drains a non-blocking socket into the caller's buffer in chunks of up to 4096 bytes, stopping
 * when it is empty, the budget is spent or the peer is gone.
 */
#include "bus/socket_read.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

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
        // Another error counts as a close; bytes already appended are still reported.
        return any ? ReadResult::kDataThenClosed : ReadResult::kClosed;
    }
    return any ? ReadResult::kData : ReadResult::kNothing;
}
