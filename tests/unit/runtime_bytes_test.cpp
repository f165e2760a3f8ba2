#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/bytes.h"

namespace {

// Known little-endian fields, high bits set so that a signed shift or a narrowing shows.
TEST(RuntimeBytes, LittleEndianFieldsReadAndWriteTheWireOrder) {
    const uint8_t wire[] = {0xFE, 0x81, 0x34, 0x12};
    EXPECT_EQ(bytes_Le16(wire), 0x81FE);
    EXPECT_EQ(bytes_Le32(wire), 0x123481FEu);
    const uint8_t top[] = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(bytes_Le32(top), 0x80000000u);

    std::vector<uint8_t> appended{0xAA};
    bytes_PutLe16(appended, 0x81FE);
    bytes_PutLe32(appended, 0x123481FE);
    EXPECT_EQ(appended, (std::vector<uint8_t>{0xAA, 0xFE, 0x81, 0xFE, 0x81, 0x34, 0x12}));

    uint8_t stored[6] = {};
    bytes_PutLe16(stored, 0x81FE);
    bytes_PutLe32(stored + 2, 0x80000001);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + 6), (std::vector<uint8_t>{0xFE, 0x81, 0x01, 0x00, 0x00, 0x80}));
}

// The renderings the logs, traces and replies print: their case and separators are part of those texts.
TEST(RuntimeBytes, HexTextKeepsEachRendering) {
    const uint8_t bytes[] = {0x00, 0xA5, 0x0F};
    struct Case {
        HexCase hexCase;
        char separator;
        std::string text;
    } cases[] = {
        {HexCase::Lower, '\0', "00a50f"},
        {HexCase::Upper, '\0', "00A50F"},
        {HexCase::Upper, ' ', "00 A5 0F "},
        {HexCase::Lower, ' ', "00 a5 0f "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bytes_Hex(bytes, sizeof bytes, c.hexCase, c.separator), c.text);
        char out[16];
        std::fill(std::begin(out), std::end(out), '#');
        char *end = bytes_HexInto(out, bytes, sizeof bytes, c.hexCase, c.separator);
        EXPECT_EQ(std::string(out, end), c.text);
        EXPECT_EQ(*end, '#');  // nothing written past the text
    }
    EXPECT_EQ(bytes_Hex(bytes, 0, HexCase::Upper, ' '), "");
}

}  // namespace
