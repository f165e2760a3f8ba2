// Reading what a client socket holds, shared by the broker and the Unix-domain server.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/pacer.h"

enum class ReadResult { kData, kNothing, kClosed, kDataThenClosed };
// Appends what the non-blocking socket holds, up to budget bytes, to rx. Data that came with the peer's close is
// reported as kDataThenClosed so it is handled before the close.
ReadResult socket_ReadAvailable(int fd, std::vector<uint8_t> *rx, size_t budget);
// Sends all of buf, every send call through the pacer of the caller's write lock (slow clients are paced), and
// retries a full or interrupted socket up to `retries` times, waiting retryPause more before each retry. The byte
// count of the last send call, or -1 (errno kept) when it gave up.
ssize_t socket_PacedSend(int fd, const uint8_t *buf, size_t len, WritePacer &pacer,
                         std::chrono::milliseconds retryPause, int retries);
