/*
 * Encodes and decodes through mbed TLS, with buffers sized up front and cut to the length the
 * library reports. Decoding first passes the text through a stricter check of its own, so the
 * library sees only unbroken text with valid padding.
 */
#include "cloud/base64.h"

#include <mbedtls/base64.h>

namespace {
bool InAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The text without line breaks, when every other character is valid and placed where Base64 allows it.
std::optional<std::string> Canonical(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') clean += c;
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < clean.size() && clean[clean.size() - 1 - pad] == '=') ++pad;
    // Only the last one or two "=" are exempt, so "ab=c" and "a===" both fail here.
    for (size_t i = 0; i + pad < clean.size(); ++i) {
        if (!InAlphabet(clean[i])) return std::nullopt;
    }
    return clean;
}
}  // namespace

std::string base64_Encode(const void *data, size_t len) {
    // 5 bytes need 4 * 2 = 8 characters; the extra one is for the library's closing zero, which
    // olen leaves out.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    size_t olen = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char *>(out.data()), out.size(), &olen,
                              static_cast<const unsigned char *>(data), len) != 0)
        return {};
    out.resize(olen);
    return out;
}

std::optional<std::string> base64_Decode(std::string_view text) {
    std::optional<std::string> clean = Canonical(text);
    if (!clean) return std::nullopt;
    // "QUI=" gets 4 bytes and is cut to 2. Empty text decodes to an empty string, not to none.
    std::string out(clean->size() / 4 * 3 + 1, '\0');
    size_t olen = 0;
    if (mbedtls_base64_decode(reinterpret_cast<unsigned char *>(out.data()), out.size(), &olen,
                              reinterpret_cast<const unsigned char *>(clean->data()), clean->size()) != 0)
        return std::nullopt;
    out.resize(olen);
    return out;
}
