// The ZigBee OTA upgrade file's header: the fields the upgrade server offers devices, and the checks an image must
// pass before it is offered (file identifier, a header length that fits the file). Pure: bytes in, fields out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

constexpr uint32_t kOtaFileIdentifier = 0x0BEEF11E;
constexpr size_t kOtaHeaderSize = 56;  // the fixed part of the header, all the server reads

struct OtaHeader {
    uint16_t manufacturer = 0;  // offset 10
    uint16_t imageType = 0;     // offset 12
    uint32_t fileVersion = 0;   // offset 14
    uint16_t headerLength = 0;  // offset 6
};

enum class OtaHeaderVerdict { Good, Short, WrongIdentifier, BadHeaderLength };

// Reads the header from the file's first bytes; fileSize is the whole file's size.
OtaHeaderVerdict ota_CheckHeader(const uint8_t *bytes, size_t length, size_t fileSize, OtaHeader *out);
