/*
 * Checks the first bytes of an OTA file and fills out only when every test passes, so a failed
 * call leaves the caller's header untouched.
 */
#include "zcl/ota_image.h"

#include "runtime/bytes.h"

OtaHeaderVerdict ota_CheckHeader(const uint8_t *bytes, size_t length, size_t fileSize, OtaHeader *out) {
    if (bytes == nullptr || length < kOtaHeaderSize || fileSize < kOtaHeaderSize) return OtaHeaderVerdict::Short;
    if (bytes_Le32(bytes) != kOtaFileIdentifier) return OtaHeaderVerdict::WrongIdentifier;
    OtaHeader h;
    h.headerLength = bytes_Le16(bytes + 6);
    h.manufacturer = bytes_Le16(bytes + 10);
    h.imageType = bytes_Le16(bytes + 12);
    h.fileVersion = bytes_Le32(bytes + 14);
    // With a fileSize of 1000, a header length of 60 passes while 40 or 1200 fails.
    if (h.headerLength < kOtaHeaderSize || h.headerLength > fileSize) return OtaHeaderVerdict::BadHeaderLength;
    if (out) *out = h;
    return OtaHeaderVerdict::Good;
}
