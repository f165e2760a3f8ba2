/*
 * Renders raw bytes as hex digit pairs through one loop, which the string form runs over a buffer
 * sized beforehand.
 */
#include "runtime/bytes.h"

char *bytes_HexInto(char *out, const uint8_t *p, size_t n, HexCase hexCase, char separator) {
    const char *digits = hexCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        *out++ = digits[p[i] >> 4];
        *out++ = digits[p[i] & 0x0F];
        // With ':' the byte 0x0A becomes "0a:", three characters.
        if (separator) *out++ = separator;
    }
    return out;
}

std::string bytes_Hex(const uint8_t *p, size_t n, HexCase hexCase, char separator) {
    std::string out(n * (separator ? 3 : 2), '\0');
    bytes_HexInto(out.data(), p, n, hexCase, separator);
    return out;
}
