// Foundation requests: the bytes of every frame on the serial line, and the local commands that send them.
#include <cjson/cJSON.h>

#include <functional>

#include "zcl/zcl_foundation.h"
#include "zcl_fixture.h"

namespace {
using namespace zcltest;

// CRC-16/CCITT-FALSE, written here again so a wrong routine in the daemon cannot agree with itself.
uint16_t Crc(const Bytes &b, size_t from, size_t to) {
    // The register starts at all ones and nothing is inverted at the end. The range runs from
    // index from up to but not including to, so an empty range returns 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < to; ++i) {
        crc ^= static_cast<uint16_t>(b[i] << 8);
        // Eight shifts per byte, highest bit first. The shift binds tighter than ^, so the
        // polynomial is mixed into the already shifted value, and storing into 16 bits drops the
        // bit shifted out.
        for (int k = 0; k < 8; ++k) crc = crc & 0x8000 ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : crc << 1;
    }
    return crc;
}

// The whole frame expected: FE, length, the given head (frame id .. command), data length, data, CRC.
Bytes Frame(const Bytes &head, const Bytes &data) {
    // The length counts everything after these three bytes: 10 head bytes, 2 of data length, the
    // data and 2 of CRC. Four data bytes give 18. The high byte is fixed at 0, so this helper
    // holds for at most 241 data bytes.
    Bytes b{0xFE, static_cast<uint8_t>(data.size() + 14), 0};
    b.insert(b.end(), head.begin(), head.end());
    b.push_back(static_cast<uint8_t>(data.size()));
    b.push_back(0);
    b.insert(b.end(), data.begin(), data.end());
    // The sum starts at index 3, leaving out FE and the length field, and must be taken before the
    // CRC itself is appended, low byte first.
    uint16_t crc = Crc(b, 3, b.size());
    b.push_back(crc & 0xFF);
    b.push_back(crc >> 8);
    return b;
}

// One row of the table test. The send functions capture the test's local arrays by reference, so a
// row may only be used while that test body is running.
struct FrameCase {
    const char *name;
    std::function<void()> send;
    Bytes head;  // frame id, EnRsp, address (2), endpoint, mode, specific, cluster (2), command
    Bytes data;
};

using Foundation = ZclFixture;

// Runs each request builder once and compares the complete frame, CRC included. Multi-byte values
// go out least significant byte first, which the numbers in the rows are chosen to show.
TEST_F(Foundation, BuildersWriteTheseBytes) {
    uint8_t nwk[2] = {0x34, 0x12};
    uint8_t onoff[2] = {0x06, 0x00};
    // Two attribute ids, 0x0000 and 0x4000, low byte first. A count of 2 sends all four bytes, a
    // count of 1 only the first pair.
    uint8_t ids[4] = {0x00, 0x00, 0x00, 0x40};
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, A, B and C would become part of the escape instead of text.
    const char strHex[] = "\x03"
                          "ABC";
    const FrameCase cases[] = {
        {"read two attributes, one device",
         [&] { Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, nwk, 1, 2, onoff, ids, 2, nullptr); },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x06, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x40}},
        {"read to a group",
         [&] { Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(9, 1, nwk, 1, 1, onoff, ids, 1, nullptr); },
         {9, 1, 0x34, 0x12, 1, 1, 0, 0x06, 0x00, 0x00}, {0x00, 0x00}},
        {"write 16-bit integer 300",
         [&] {
             // 300 is 0x012C, hence 2C 01 on the line. The 1 after the null text selects the
             // number as the source of the value; the text rows pass 0 there.
             Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend(7, 1, nwk, 1, 0x0201, 0x0012, 0x21, 300, 2, 2,
                                                                  nullptr, 1, nullptr);
         },
         {7, 1, 0x34, 0x12, 1, 2, 0, 0x01, 0x02, 0x02}, {0x12, 0x00, 0x21, 0x2C, 0x01}},
        {"write hex text of a 16-bit value",
         [&] {
             // The hex text is already in line order: "2c01" goes out as 2C 01 without swapping,
             // giving the same frame as the number 300 above.
             Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend(7, 1, nwk, 1, 0x0201, 0x0012, 0x21, 0, 2, 2, "2c01",
                                                                  0, nullptr);
         },
         {7, 1, 0x34, 0x12, 1, 2, 0, 0x01, 0x02, 0x02}, {0x12, 0x00, 0x21, 0x2C, 0x01}},
        {"write a character string from hex text, undivided",
         [&] {
             // The leading 03 of the text is the string's own length byte and is sent as part of
             // the value. The argument 3 becomes the command byte, where the divided writes have
             // 2.
             Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend(7, 1, nwk, 1, 0x0000, 0x0010, 0x42, 0, 2, 3,
                                                                  "03414243", 0, nullptr);
         },
         {7, 1, 0x34, 0x12, 1, 2, 0, 0x00, 0x00, 0x03}, {0x10, 0x00, 0x42, 0x03, 0x41, 0x42, 0x43}},
        {"raw write of a length-prefixed string",
         [&] {
             // This variant takes the bytes themselves, not hex text. Four are expected, the
             // length byte 3 and ABC; the terminating zero of the array is not sent.
             Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(0, 0, nwk, 1, 0x0000, 0x0010, 0x42, 0, 2, 2,
                                                                       strHex, 0, nullptr);
         },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x00, 0x00, 0x02}, {0x10, 0x00, 0x42, 0x03, 'A', 'B', 'C'}},
        {"integer for a 5-byte type sends zero bytes",
         [&] {
             Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend(0, 0, nwk, 1, 0x0702, 0x0000, 0x24, 5, 2, 2,
                                                                  nullptr, 1, nullptr);
         },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x02, 0x07, 0x02}, {0x00, 0x00, 0x24, 0, 0, 0, 0, 0}},
        {"one-attribute write, 2 bytes always to one device",
         [&] {
             // Mode 1 is passed here, yet the head must show 2. The one-byte row below passes the
             // same 1 and must see it unchanged.
             Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(0, 0, nwk, 1, 0x0201, 0x0011, 0x29, 0x0898,
                                                                         1, nullptr);
         },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x01, 0x02, 0x02}, {0x11, 0x00, 0x29, 0x98, 0x08}},
        {"one-attribute write, 1 byte keeps the mode",
         [&] {
             Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(0, 0, nwk, 1, 0x0202, 0x0000, 0x30, 3, 1,
                                                                         nullptr);
         },
         {0, 0, 0x34, 0x12, 1, 1, 0, 0x02, 0x02, 0x02}, {0x00, 0x00, 0x30, 0x03}},
        {"configure reporting, 16-bit change",
         [&] {
             // The ten data bytes are direction 0, attribute id, type, shortest interval 1,
             // longest interval 300 (2C 01) and change 10, which takes two bytes because type 0x21
             // is 16 bits wide.
             Device_ZCLR7XFoundationConfigureReportingLocalGW_SPSend(0, 0, nwk, 1, 0x0402, 0x0000, 0x21, 1, 300, 10,
                                                                     nullptr);
         },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x02, 0x04, 0x06}, {0x00, 0x00, 0x00, 0x21, 0x01, 0x00, 0x2C, 0x01, 0x0A, 0x00}},
        {"configure reporting, boolean has no change field",
         [&] {
             // The change argument 1 must vanish: the record ends after the longest interval, 60
             // or 3C 00, and is eight bytes long.
             Device_ZCLR7XFoundationConfigureReportingLocalGW_SPSend(0, 0, nwk, 1, 0x0006, 0x0000, 0x10, 0, 60, 1,
                                                                     nullptr);
         },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x06, 0x00, 0x06}, {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x3C, 0x00}},
        {"read reporting configuration",
         [&] { Device_ZCLR7XFoundationReadReportingConfigurationLocalGW_SPSend(0, 0, nwk, 1, 0x0006, 0x0000, nullptr); },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x06, 0x00, 0x08}, {0x00, 0x00, 0x00}},
        {"discover attributes",
         [&] { Device_ZCLR7XFoundationDiscoverAttributesLocalGW_SPSend(0, 0, nwk, 1, 2, 0x0006); },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x06, 0x00, 0x0C}, {0x00, 0x00, 0xFF}},
        {"discover commands received",
         [&] { Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW_SPSend(0, 0, nwk, 1, 2, 0x0006); },
         {0, 0, 0x34, 0x12, 1, 2, 0, 0x06, 0x00, 0x11}, {0x00, 0xFF}},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        // Frames empties the pipe, so each pass sees only what its own row sent. The size is
        // asserted first because frames[0] would not exist if nothing had been written.
        auto frames = Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], Frame(c.head, c.data));
    }
}

TEST_F(Foundation, RequestsThatCannotBeBuiltSendNothing) {
    uint8_t nwk[2] = {0x34, 0x12};
    // 32-bit analog type: no change field of that size exists.
    Device_ZCLR7XFoundationConfigureReportingLocalGW_SPSend(0, 0, nwk, 1, 0x0702, 0x0000, 0x23, 1, 60, 5, nullptr);
    // A string whose frame length would not fit the CRC routine's size byte.
    std::string big = "\xF0" + std::string(240, 'x');
    // The value is 241 bytes with its length byte, so the data is 244 with id and type. Adding 10
    // head and 2 length bytes makes 256 bytes under the CRC, one more than a byte can hold.
    Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(0, 0, nwk, 1, 0x0000, 0x0010, 0x42, 0, 2, 2, big.c_str(),
                                                              0, nullptr);
    EXPECT_TRUE(Frames().empty());
}

// The data pointer is not owned: it points to literals or to the text of a local string, which
// must outlive the table.
struct CommandCase {
    const char *name;
    const char *data;
    Bytes expectedData;  // empty with sent false: nothing on the line
    bool sent;
};

// An empty list and a missing list differ: the first still sends a frame without ids, the second
// sends none. That is why a row has a sent flag beside its expected data.
TEST_F(Foundation, ReadCommandCollectsAttributeIds) {
    std::string many = "{\"AttriBute\":[";
    for (int i = 0; i < 20; ++i) many += std::string(i ? "," : "") + "{\"AttriButeId\":" + std::to_string(i) + "}";
    many += "]}";
    // Builds the 32 bytes expected for ids 0 to 15. All are below 256, so each high byte is 0; ids
    // 16 to 19 of the request must not appear.
    Bytes first16;
    for (int i = 0; i < 16; ++i) first16.insert(first16.end(), {static_cast<uint8_t>(i), 0});
    const CommandCase cases[] = {
        {"two ids", R"({"AttriBute":[{"AttriButeId":0},{"AttriButeId":1}]})", {0, 0, 1, 0}, true},
        {"an id as text stops everything", R"({"AttriBute":[{"AttriButeId":0},{"AttriButeId":"1"}]})", {}, false},
        {"empty list reads nothing", R"({"AttriBute":[]})", {}, true},
        {"no list", R"({})", {}, false},
        {"more than 16 ids: the first 16", many.c_str(), first16, true},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        JsonHolder data(c.data);
        char mac[] = "00124b0001020304";
        Device_ZCLR7X_ReadAttributes(5, 6, mac, 1, 2, data.get());
        auto frames = Frames();
        ASSERT_EQ(frames.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(frames[0], Frame({0, 0, 0x34, 0x12, 1, 2, 0, 0x06, 0x00, 0x00}, c.expectedData));
        }
    }
}

// A write to one device asks for a response under a frame id of its own and leaves an entry in
// ZCLControl, from which the answer can be matched to client 7.
TEST_F(Foundation, WriteCommandTracksItsFrameIdForTheClient) {
    JsonHolder data(R"({"AttributeId":18,"AttributeDataType":41,"AttributeData":2200})");
    char mac[] = "00124b0001020304";
    Device_ZCLWriteAttributes(7, mac, 1, 0, 2, 0x0201, data.get());
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // Index 3 is the frame id, after FE and the two length bytes. It is read back rather than
    // predicted, then used to build the expected frame so that the CRC can still be checked.
    const uint8_t frameId = frames[0][3];
    EXPECT_NE(frameId, 0);
    EXPECT_EQ(frames[0], Frame({frameId, 1, 0x34, 0x12, 1, 2, 0, 0x01, 0x02, 0x02}, {0x12, 0x00, 0x29, 0x98, 0x08}));
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    int held = 0;
    // Exactly one entry must match on frame id, client and attribute. The table is shared between
    // threads, so the scan runs under its lock, taken only after the command has returned.
    for (const ZCLControlSt &e : ZCLControl)
        if (e.IsUsed && e.ZCLFrameId == frameId && e.TcpClientId == 7 && e.ZCLWriteAttrbiuteAttrId == 18) ++held;
    EXPECT_EQ(held, 1);
}

// With no MAC the group number 44 becomes the address, 2C 00, in mode 1. Undivided set to 1 turns
// the command byte from 2 into 3.
TEST_F(Foundation, GroupWriteGoesToTheGroupAndTracksNothing) {
    JsonHolder data(R"({"AttributeId":0,"AttributeDataType":16,"AttributeData":1,"Undivided":1})");
    Device_ZCLWriteAttributes(7, nullptr, 1, 44, 1, 0x0006, data.get());
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Frame({frames[0][3], 1, 44, 0, 1, 1, 0, 0x06, 0x00, 0x03}, {0x00, 0x00, 0x10, 0x01}));
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    // The fixture resets the table before each test, so a used entry here could only come from
    // this write.
    for (const ZCLControlSt &e : ZCLControl) EXPECT_EQ(e.IsUsed, 0);
}

// The MAC differs from the fixture's light in its last byte. Each of the three commands must
// publish one error and put nothing on the line; only the first error's contents are examined.
TEST_F(Foundation, UnknownDeviceIsAnsweredWithError3) {
    JsonHolder write(R"({"AttributeId":0,"AttributeDataType":16,"AttributeData":1})");
    JsonHolder cfg(R"({"AttributeId":0})");
    char mac[] = "00124b00010203ff";
    Device_ZCLWriteAttributes(7, mac, 1, 0, 2, 6, write.get());
    Device_ZCLR7XFoundationReadReportingConfigurationLocalGW(7, mac, 1, 6, cfg.get());
    Device_ZCLR7XFoundationDiscoverAttributesLocalGW(7, mac, 1, 6);
    EXPECT_TRUE(Frames().empty());
    auto errors = Topic("Error_Respon");
    ASSERT_EQ(errors.size(), 3u);
    JsonHolder e(errors[0].payload);
    EXPECT_EQ(Path(e.get(), {"Data", "Error"})->valueint, 3);
    EXPECT_EQ(Path(e.get(), {"Data_ID"})->valueint, 404);
}

// The device is known, so it is the data alone that stops these requests: no value, an id given as
// text, and a boolean value. None of them is answered with an error either.
TEST_F(Foundation, MissingOrMistypedDataDoesNothing) {
    const char *requests[] = {R"({"AttributeId":0,"AttributeDataType":16})",
                              R"({"AttributeId":"0","AttributeDataType":16,"AttributeData":1})",
                              R"({"AttributeId":0,"AttributeDataType":16,"AttributeData":true})"};
    char mac[] = "00124b0001020304";
    for (const char *r : requests) {
        SCOPED_TRACE(r);
        JsonHolder data(r);
        Device_ZCLWriteAttributes(7, mac, 1, 0, 2, 6, data.get());
    }
    // Frames and messages pile up over the loop, so one look at the end covers all three requests.
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(Topic("Error_Respon").empty());
}

}  // namespace
