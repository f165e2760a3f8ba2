// Reading what a client socket holds, shared by the broker and the Unix-domain server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class ReadResult { kData, kNothing, kClosed, kDataThenClosed };
// Appends what the non-blocking socket holds, up to budget bytes, to rx. Data that came with the peer's close is
// reported as kDataThenClosed so it is handled before the close.
ReadResult socket_ReadAvailable(int fd, std::vector<uint8_t> *rx, size_t budget);
