/*
 * Checks the coordinator frame layer on plain byte buffers: CRC, building and parsing, frame ids,
 * log masking, and the lookups for data types and clusters. A built frame is a 3-byte prefix, a
 * 12-byte header, the data and a CRC, while a received body starts after the prefix and has an
 * 11-byte header. The frame id counter is the one piece of shared state written directly here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coord/frame.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The length is signed, so zero and negative values are both possible inputs; either must return
// the seed unchanged.
TEST(CoordFrame, CrcMatchesTheCcittFalseCheckValue) {
    const char *check = "123456789";
    EXPECT_EQ(GetCrc_16(reinterpret_cast<const unsigned char *>(check), 9, 0xFFFF), 0x29B1);
    EXPECT_EQ(GetCrc_16(reinterpret_cast<const unsigned char *>(check), 0, 0x1234), 0x1234);
    EXPECT_EQ(GetCrc_16(reinterpret_cast<const unsigned char *>(check), -3, 0x1234), 0x1234);
}

TEST(CoordFrame, BuildsTheKnownPermitJoinCloseFrame) {
    coord_SentFrameFields f;
    f.frameId = 0;
    f.enableRsp = 0;
    f.address = 0;
    f.endpoint = 0;
    f.addrMode = 2;
    f.specific = 1;
    f.cluster = 0xFC00;
    f.command = 0;
    const unsigned char data[] = {0};
    auto frame = coord_BuildFrame(f, data, 1);
    ASSERT_TRUE(frame);
    // The size byte 0x0F counts what follows the 3-byte prefix: 12 header bytes, 1 data byte and 2
    // CRC bytes. Cluster, data length and CRC go low byte first.
    const Bytes expected = {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                            0x01, 0x00, 0xFC, 0x00, 0x01, 0x00, 0x00, 0x86, 0x9C};
    EXPECT_EQ(*frame, expected);
}

TEST(CoordFrame, BuilderLengthsAndLimit) {
    coord_SentFrameFields f;
    auto empty = coord_BuildFrame(f, nullptr, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 17u);
    EXPECT_EQ((*empty)[1], 0x0E);
    EXPECT_EQ((*empty)[2], 0x00);

    // The largest payload that fits: 12 + 241 + 2 = 255 fills the one-byte size, and one more byte
    // would need 256.
    Bytes data(241, 0xAB);
    auto biggest = coord_BuildFrame(f, data.data(), data.size());
    ASSERT_TRUE(biggest);
    EXPECT_EQ((*biggest)[1], 255);
    // The CRC must cover the whole body even at the limit of the one-byte size.
    uint16_t crc = GetCrc_16(biggest->data() + 3, 253, 0xFFFF);
    EXPECT_EQ((*biggest)[256], crc & 0xFF);
    EXPECT_EQ((*biggest)[257], crc >> 8);

    data.push_back(0);
    EXPECT_FALSE(coord_BuildFrame(f, data.data(), data.size())) << "a length field above 255 cannot be closed";
}

// The counter is returned first and stepped afterwards, with 255 followed by 1. An id of 0 also
// has a meaning for mscomm_TX_retransmission, which leaves a frame unmarked when given it.
TEST(CoordFrame, FrameIdCounterSkipsZeroWhenItWraps) {
    DataFrameId = 254;
    EXPECT_EQ(coord_TakeFrameId(), 254);
    EXPECT_EQ(coord_TakeFrameId(), 255);
    EXPECT_EQ(coord_TakeFrameId(), 1);
    EXPECT_EQ(coord_TakeFrameId(), 2);
}

TEST(CoordFrame, ParsesReceivedBodiesAndRefusesShortOnes) {
    // Report Attributes from 0x1234 ep 1, cluster 6, data 3 bytes, CRC not checked.
    const Bytes body = {0x07, 0x01, 0x34, 0x12, 0x01, 0x00, 0x06, 0x00, 0x0A, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x00, 0x00};
    // The 16 bytes are 11 of header, 3 of data and 2 of CRC. The address stays in wire order, low
    // byte first, while the cluster is decoded to a number.
    auto rx = coord_ParseRxBody(body.data(), body.size());
    ASSERT_TRUE(rx);
    EXPECT_EQ(rx->frameType, 1);
    EXPECT_EQ(rx->nwk[0], 0x34);
    EXPECT_EQ(rx->cluster, 0x0006);
    EXPECT_EQ(rx->command, 0x0A);
    EXPECT_EQ(rx->dataLen, 3);
    EXPECT_EQ(rx->data[0], 0xAA);

    EXPECT_FALSE(coord_ParseRxBody(body.data(), 12)) << "shorter than header and CRC";
    Bytes lying = body;
    lying[9] = 4;  // data length one byte past the body
    EXPECT_FALSE(coord_ParseRxBody(lying.data(), lying.size()));
}

// The 0x52 and 0x17 frames are the controls: they prove that an unmasked payload appears as
// upper-case hex, without which a failed search for DEADBEEF would show nothing.
TEST(CoordFrame, KeyCarryingFramesAreMaskedInLogs) {
    coord_SentFrameFields f;
    f.cluster = 0xFC00;
    const unsigned char secret[] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (uint8_t cmd : {0x07, 0x4D, 0x4E, 0x4F}) {
        f.command = cmd;
        auto frame = coord_BuildFrame(f, secret, sizeof secret);
        EXPECT_EQ(coord_SentFrameLogHex(frame->data(), frame->size()).find("DEADBEEF"), std::string::npos) << int(cmd);
    }
    f.command = 0x52;
    auto plain = coord_BuildFrame(f, secret, sizeof secret);
    EXPECT_NE(coord_SentFrameLogHex(plain->data(), plain->size()).find("DEADBEEF"), std::string::npos);

    Bytes body = {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFC, 0x16, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22};
    std::string hex = coord_RxBodyLogHex(body.data(), body.size());
    EXPECT_EQ(hex.find("DEADBEEF"), std::string::npos);
    // The log line supplies the prefix that a received body lacks: 0xFE, then the size of 17 as 11
    // 00.
    EXPECT_EQ(hex.substr(0, 6), "FE1100");
    body[8] = 0x17;
    EXPECT_NE(coord_RxBodyLogHex(body.data(), body.size()).find("DEADBEEF"), std::string::npos);
}

TEST(CoordFrame, DataTypeLengths) {
    struct Case { uint8_t type; int length; int analog; };
    // Length 0 includes types whose size depends on the value, such as 0x41; zclGetAttrDataLength
    // measures those from the data.
    const Case cases[] = {
        {0x08, 1, 0}, {0x10, 1, 0}, {0x20, 1, 1}, {0x30, 1, 0}, {0x21, 2, 1}, {0x38, 2, 1}, {0xE8, 2, 0},
        {0x0A, 3, 0}, {0x22, 3, 1}, {0x23, 4, 1}, {0x39, 4, 1}, {0xE2, 4, 1}, {0xEA, 4, 0}, {0x24, 5, 1},
        {0x2D, 6, 1}, {0x26, 7, 1}, {0x27, 8, 1}, {0x3A, 8, 1}, {0xF0, 8, 0}, {0xF1, 16, 0}, {0x00, 0, 0},
        {0x0C, 0, 0}, {0x1F, 0, 0}, {0x41, 0, 0}, {0x48, 0, 0}, {0x4C, 0, 0}, {0x2F, 8, 1}, {0xE3, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int(c.type));
        EXPECT_EQ(zclGetDataTypeLength(c.type), c.length);
        EXPECT_EQ(zclAnalogDataType(c.type), c.analog);
    }
}

// The result includes the count itself, one byte for 0x41 and 0x42 and two for 0x43 and 0x44.
// bigLong holds a count of 0x0100, so 256 + 2 = 258; the array ends there, so the function must
// not read the characters.
TEST(CoordFrame, AttributeValueLengthCountsStringLengthBytes) {
    const uint8_t shortStr[] = {5, 'h', 'e', 'l', 'l', 'o'};
    const uint8_t longStr[] = {5, 0, 'h', 'e', 'l', 'l', 'o'};
    const uint8_t bigLong[] = {0x00, 0x01};
    EXPECT_EQ(zclGetAttrDataLength(0x42, shortStr), 6);
    EXPECT_EQ(zclGetAttrDataLength(0x41, shortStr), 6);
    EXPECT_EQ(zclGetAttrDataLength(0x44, longStr), 7);
    EXPECT_EQ(zclGetAttrDataLength(0x43, bigLong), 258);
    EXPECT_EQ(zclGetAttrDataLength(0x21, shortStr), 2);
}

TEST(CoordFrame, AutoBindClusterLists) {
    struct Case { int side; uint16_t cluster; int listed; };
    // The answer depends on the side as well as the cluster. Neighbours such as 0x042B and 0x042C
    // pin down where a listed run stops.
    const Case cases[] = {
        {1, 0x0001, 1}, {1, 0x0003, 0}, {1, 0x0005, 0}, {1, 0x0006, 1}, {1, 0x0014, 1}, {1, 0x0015, 0},
        {1, 0x001A, 1}, {1, 0x0300, 1}, {1, 0x0302, 0}, {1, 0x042B, 1}, {1, 0x042C, 0}, {1, 0x0502, 1},
        {1, 0x0B04, 1}, {1, 0x0B02, 0}, {1, 0xFC00, 0}, {0, 0x0006, 1}, {0, 0x0002, 0}, {2, 0x0502, 1},
        {0, 0x0400, 0}, {0, 0x0101, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " 0x" << std::hex << c.cluster);
        EXPECT_EQ(mscomm_CheckClusterIdIfSupported(c.side, c.cluster), c.listed);
    }
}

}  // namespace
