// Byte order and hex text: the little-endian fields of the serial, ZCL and gateway-link frames, and the hex that
// logs, traces and replies print of raw bytes. Pure, no state; callable from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline uint16_t bytes_Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t bytes_Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Stores at p.
inline void bytes_PutLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void bytes_PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Appends.
inline void bytes_PutLe16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void bytes_PutLe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

enum class HexCase : uint8_t { Lower, Upper };
// Two digits per byte in the order given; with a separator, each pair is followed by it (the last one too, as the
// traces have always printed it).
std::string bytes_Hex(const uint8_t *p, size_t n, HexCase hexCase = HexCase::Lower, char separator = '\0');
// The same text written to out (room for 2 or 3 characters a byte), unterminated; returns the end written.
char *bytes_HexInto(char *out, const uint8_t *p, size_t n, HexCase hexCase = HexCase::Lower, char separator = '\0');
