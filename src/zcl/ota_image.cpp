#include "zcl/ota_image.h"

namespace {
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

OtaHeaderVerdict ota_CheckHeader(const uint8_t *bytes, size_t length, size_t fileSize, OtaHeader *out) {
    if (bytes == nullptr || length < kOtaHeaderSize || fileSize < kOtaHeaderSize) return OtaHeaderVerdict::Short;
    if (Le32(bytes) != kOtaFileIdentifier) return OtaHeaderVerdict::WrongIdentifier;
    OtaHeader h;
    h.headerLength = Le16(bytes + 6);
    h.manufacturer = Le16(bytes + 10);
    h.imageType = Le16(bytes + 12);
    h.fileVersion = Le32(bytes + 14);
    if (h.headerLength < kOtaHeaderSize || h.headerLength > fileSize) return OtaHeaderVerdict::BadHeaderLength;
    if (out) *out = h;
    return OtaHeaderVerdict::Good;
}
