// The daemon's one Base64: the RFC 4648 alphabet with "=" padding and no line breaks, on mbed TLS. Pure functions
// on bytes held in std::string (binary-safe); callable from any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

std::string base64_Encode(const void *data, size_t len);
inline std::string base64_Encode(std::string_view bytes) { return base64_Encode(bytes.data(), bytes.size()); }

// Decodes a whole text. Line breaks (CR, LF) between characters are skipped, as wrapped texts carry them; anything
// else outside the alphabet, a length that is not a multiple of 4 or "=" anywhere but in the last two places
// gives none.
std::optional<std::string> base64_Decode(std::string_view text);
