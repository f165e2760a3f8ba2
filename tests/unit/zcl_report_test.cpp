// Reports and read responses: decoding of every data type, conversions, hostile counts, the event and the record.
#include <sstream>
#include <cmath>
#include <cstring>
#include <fstream>

#include "coord/coord_readout.h"
#include "coord/dispatch.h"
#include "platform/paths.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_report.h"
#include "zcl_fixture.h"

namespace {
using namespace zcltest;

// One row of the decoding table: the raw bytes of a single report record and the three fields the
// decoder must derive from them. The test loop supplies the count byte and a trailing record, so a
// row holds neither.
struct DecodeCase {
    const char *name;
    Bytes record;  // attribute id, type, value
    // Bytes the value takes in the frame, including any length prefix: "abc" as a character string
    // is 1 + 3 = 4, and "xyz" as a long string is 2 + 3 = 5.
    int length;
    // The value bytes read little-endian and zero-extended, so 2C 01 gives 0x012C = 300. Strings
    // are read the same way, prefix included: 03 61 62 63 gives 0x63626103. Values longer than
    // four bytes do not fit and are expected as -1.
    int32_t value;
    // Value bytes in frame order, lower case, so 300 appears as "2c01" and not "012c". For values
    // over four bytes this is the field that still carries the content.
    const char *hex;
};

TEST(ZclDecode, EveryDataTypeInAReport) {
    const DecodeCase cases[] = {
        {"boolean", {0, 0, 0x10, 0x01}, 1, 1, "01"},
        {"8-bit bitmap", {0, 0, 0x18, 0xA5}, 1, 0xA5, "a5"},
        {"uint16", {0, 0, 0x21, 0x2C, 0x01}, 2, 300, "2c01"},
        {"uint24", {0, 0, 0x22, 0x01, 0x02, 0x03}, 3, 0x030201, "010203"},
        {"uint32", {0, 0, 0x23, 0x78, 0x56, 0x34, 0x12}, 4, 0x12345678, "78563412"},
        {"uint40 is too long for a number", {0, 0, 0x24, 1, 2, 3, 4, 5}, 5, -1, "0102030405"},
        {"int16 stays unsigned outside temperature", {0, 0, 0x29, 0x38, 0xFF}, 2, 0xFF38, "38ff"},
        {"enum8", {0, 0, 0x30, 0x04}, 1, 4, "04"},
        {"single float bits", {0, 0, 0x39, 0x00, 0x00, 0x80, 0x3F}, 4, 0x3F800000, "0000803f"},
        {"UTC time", {0, 0, 0xE2, 0x01, 0x00, 0x00, 0x00}, 4, 1, "01000000"},
        {"IEEE address", {0, 0, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8}, 8, -1, "0102030405060708"},
        {"128-bit key", {0, 0, 0xF1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16, -1,
         "000102030405060708090a0b0c0d0e0f"},
        {"character string counts its length byte", {0, 0, 0x42, 0x03, 'a', 'b', 'c'}, 4, 0x63626103, "03616263"},
        {"empty octet string", {0, 0, 0x41, 0x00}, 1, 0, "00"},
        {"long character string counts both length bytes", {0, 0, 0x44, 0x03, 0x00, 'x', 'y', 'z'}, 5, -1,
         "030078797a"},
        {"long octet string", {0, 0, 0x43, 0x01, 0x00, 0xEE}, 3, 0x00EE0001, "0100ee"},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The record is followed by a second one: a wrong length shows as a wrong second record.
        Bytes data{2};
        data.insert(data.end(), c.record.begin(), c.record.end());
        // Attribute 0x0001, type 0x20, value 0x7F. It can be found only if the decoder advanced by
        // exactly the id, the type and the first value.
        data.insert(data.end(), {0x01, 0x00, 0x20, 0x7F});
        // The last argument selects the layout: false means a type follows the id directly, true
        // means a status byte stands between them.
        auto f = zcl_DecodeAttributeRecords(data.data(), data.size(), false);
        ASSERT_TRUE(f.has_value());
        ASSERT_EQ(f->records.size(), 2u);
        EXPECT_EQ(f->records[0].length, c.length);
        EXPECT_EQ(f->records[0].value, c.value);
        EXPECT_EQ(f->records[0].hex, c.hex);
        EXPECT_EQ(f->records[1].attrId, 1);
        EXPECT_EQ(f->records[1].value, 0x7F);
    }
}

TEST(ZclDecode, ReadResponseRecordsCarryAStatus) {
    // Failed 0x0004, then 0x0005 = "ab" as a character string, then a long string.
    Bytes data{3, 0x04, 0x00, 0x86, 0x05, 0x00, 0x00, 0x42, 0x02, 'a', 'b', 0x06, 0x00, 0x00, 0x44, 0x01, 0x00, 'q'};
    // The failed record is only id and status, three bytes in all. Reading a type or value after
    // status 0x86 would swallow the start of record 0x0005 and shift everything behind it.
    auto f = zcl_DecodeAttributeRecords(data.data(), data.size(), true);
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->records.size(), 3u);
    EXPECT_EQ(f->records[0].status, 0x86);
    // A failed record keeps its place in the result with value -1, so callers have to look at the
    // status to tell it from a value too long for a number.
    EXPECT_EQ(f->records[0].value, -1);
    EXPECT_EQ(f->records[1].hex, "026162");
    // Two length bytes plus the single character 'q'.
    EXPECT_EQ(f->records[2].length, 3);
    EXPECT_EQ(f->records[2].hex, "010071");
}

// Decoding is all or nothing: one record that runs past the end discards the records already read.
// In the first row two complete records fit, but the count promises three, so the result is empty.
TEST(ZclDecode, HostileFramesAreDroppedWhole) {
    const struct {
        const char *name;
        Bytes data;
        bool readResponse;
    } cases[] = {
        {"count larger than the records", {3, 0x00, 0x00, 0x10, 0x01, 0x01, 0x00, 0x10, 0x00}, false},
        {"value cut short", {1, 0x00, 0x00, 0x23, 0x01, 0x02}, false},
        {"string length past the data", {1, 0x05, 0x00, 0x42, 0xFF, 'a', 'b'}, false},
        {"long string length past the data", {1, 0x05, 0x00, 0x44, 0x00, 0x01, 'a'}, false},
        {"long string without its second length byte", {1, 0x05, 0x00, 0x44, 0x01}, false},
        {"attribute id cut", {1, 0x05}, false},
        {"read response without its status", {1, 0x05, 0x00}, true},
        {"read response without its type", {1, 0x05, 0x00, 0x00}, true},
        {"no count byte", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector may return a null data pointer, so the row without a count byte also
        // requires the size to be tested before the first read.
        EXPECT_FALSE(zcl_DecodeAttributeRecords(c.data.data(), c.data.size(), c.readResponse).has_value());
    }
}

// Copies the representation instead of converting the number: 1.0f becomes 0x3F800000. Using
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(ZclDecode, Conversions) {
    // Attribute 0 of cluster 0x0402 is sign-extended from 16 bits: 0xFF38 is 65336, and 65336 -
    // 65536 = -200. The same bits under attribute 1 stay 65336, so the cluster and the attribute
    // both decide.
    EXPECT_EQ(zcl_ConvertAttributeValue(0x0402, 0, 0x29, 0xFF38), -200);
    EXPECT_EQ(zcl_ConvertAttributeValue(0x0405, 0, 0x29, 0x1770), 6000);
    EXPECT_EQ(zcl_ConvertAttributeValue(0x0402, 1, 0x29, 0xFF38), 0xFF38);
    // For these clusters the stored value is a float's bit pattern; the conversion turns it into
    // an integer and drops the fraction, 35.7 to 35 and 412.9 to 412.
    EXPECT_EQ(zcl_ConvertAttributeValue(0x042A, 0, 0x39, static_cast<int32_t>(Bits(35.7f))), 35);
    EXPECT_EQ(zcl_ConvertAttributeValue(0x040D, 0, 0x39, static_cast<int32_t>(Bits(412.9f))), 412);
    // The result is 16 bits wide. Fractions are cut, not rounded; -1 and 150000 both give 65535,
    // while infinity and NaN give 0.
    const struct {
        float f;
        uint16_t out;
    } floats[] = {{35.7f, 35}, {-1.0f, 65535}, {0.5f, 0}, {0.0f, 0}, {150000.0f, 65535}, {1.0f, 1},
                  {INFINITY, 0}, {NAN, 0}};
    for (const auto &c : floats) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(Device_ZCLReportCmdHandleGW_PM25Handle(Bits(c.f)), c.out);
    }
}

using Reports = ZclFixture;

// The two builders differ only in the command byte, 0x0A here and 0x01 below. The data must match
// it, since read response records need the extra status byte.
Bytes Report(uint16_t cluster, const Bytes &data) { return ZclFixture::Body(0, 1, cluster, 0x0A, data); }
Bytes ReadRsp(uint16_t cluster, const Bytes &data) { return ZclFixture::Body(0, 1, cluster, 0x01, data); }

TEST_F(Reports, ReportBecomesOneStatusEventAndFillsTheCache) {
    Bytes body = Report(0x0006, {2, 0x00, 0x00, 0x10, 0x01, 0x03, 0x40, 0x30, 0xFF});
    Device_ZCLReportCmdHandleGW(body.data());
    auto events = Topic("DeviceStatusReport");
    ASSERT_EQ(events.size(), 1u);
    // One event covers the whole frame, and its topic ends with the attribute of the last record:
    // bytes 03 40 are 0x4003 = 16387. The parts before it are address, endpoint and cluster.
    EXPECT_EQ(events[0].topic, "DeviceStatusReport/00124b0001020304/1/6/16387");
    JsonHolder ev(events[0].payload);
    EXPECT_EQ(Path(ev.get(), {"Device_ID"})->valueint, 0x0100);
    EXPECT_STREQ(Path(ev.get(), {"DeviceAddr"})->valuestring, kMacText);
    EXPECT_STREQ(Path(ev.get(), {"EpointName"})->valuestring, "Lamp");
    EXPECT_EQ(Path(ev.get(), {"Data_ID"})->valueint, 108);
    EXPECT_EQ(Path(ev.get(), {"Data", "CluterID"})->valueint, 6);
    EXPECT_EQ(Path(ev.get(), {"Data", "NumAttr"})->valueint, 2);
    cJSON *attrs = Path(ev.get(), {"Data", "AttriBute"});
    ASSERT_EQ(cJSON_GetArraySize(attrs), 2);
    cJSON *second = cJSON_GetArrayItem(attrs, 1);
    const char *keys[] = {"AttriButeDataType", "AttriButeDataLength", "AttriButeId", "AttriButeData",
                          "AttriButeDataHex"};
    int i = 0;
    // Walking the child list checks the order of the keys as well as their names, which a lookup
    // by name would not show.
    for (cJSON *k = second->child; k; k = k->next, ++i) EXPECT_STREQ(k->string, keys[i]);
    EXPECT_EQ(cJSON_GetObjectItem(second, "AttriButeData")->valueint, 255);
    EXPECT_STREQ(cJSON_GetObjectItem(second, "AttriButeDataHex")->valuestring, "ff");
    // The first record must be cached too, although the topic names only the second.
    auto slot = Device_EPDeviceCIdAttriIdValue(node.get(), 0x0006, 0x0000);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->AttriButeData, 1);
    EXPECT_EQ(node->Isonline, 1);
}

// Through the received-frame dispatcher: the endpoint that sent the frame is the one updated, even when another
// endpoint of the same address comes first in the list.
TEST_F(Reports, TheDispatcherHandsTheSendingEndpointOn) {
    const struct {
        const char *name;
        uint8_t command;
        Bytes data;
        // The two rows expect different values, 1 and then 0, because the node is shared: the
        // second row cannot pass on what the first left in the cache.
        int32_t value;
    } cases[] = {
        {"report", 0x0A, {1, 0x00, 0x00, 0x10, 0x01}, 1},
        {"read response", 0x01, {1, 0x00, 0x00, 0x00, 0x10, 0x00}, 0},
    };
    const ZigbeeNode second = AddDevice(0x0100, 1, 2);  // at the head, before endpoint 1
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Events accumulate across iterations, so without this the second row would find two.
        gPublished.clear();
        Bytes body = Body(0, 1, 0x0006, c.command, c.data);
        mscomm_ZBCoordRxInNormalResolveMsCommData(body.data(), static_cast<unsigned short>(body.size()), 0);
        auto value = Device_EPDeviceCIdAttriIdValue(node.get(), 0x0006, 0x0000);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->AttriButeData, c.value);
        EXPECT_FALSE(Device_EPDeviceCIdAttriIdValue(second.get(), 0x0006, 0x0000).has_value());
        auto events = Topic("DeviceStatusReport");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].topic, "DeviceStatusReport/00124b0001020304/1/6/0");
    }
}

TEST_F(Reports, TemperatureIsSignedAndHostileReportChangesNothing) {
    Bytes ok = Report(0x0402, {1, 0x00, 0x00, 0x29, 0x38, 0xFF});
    Device_ZCLReportCmdHandleGW(ok.data());
    ASSERT_EQ(Topic("DeviceStatusReport").size(), 1u);
    JsonHolder ev(Topic("DeviceStatusReport")[0].payload);
    cJSON *a = cJSON_GetArrayItem(Path(ev.get(), {"Data", "AttriBute"}), 0);
    // The number is converted but the hex text is not: the same record gives -200 here and the
    // frame bytes "38ff" below.
    EXPECT_EQ(cJSON_GetObjectItem(a, "AttriButeData")->valueint, -200);
    EXPECT_STREQ(cJSON_GetObjectItem(a, "AttriButeDataHex")->valuestring, "38ff");

    gPublished.clear();
    // The count says four and one record follows. That record is valid and holds 0, so applying it
    // before the frame is rejected would overwrite the cached -200.
    Bytes hostile = Report(0x0402, {4, 0x00, 0x00, 0x29, 0x00, 0x00});
    Device_ZCLReportCmdHandleGW(hostile.data());
    EXPECT_TRUE(Topic("DeviceStatusReport").empty());
    EXPECT_EQ(Device_EPDeviceCIdAttriIdValue(node.get(), 0x0402, 0x0000)->AttriButeData, -200);
}

TEST_F(Reports, EndpointNotYetStoredUpdatesTheCacheButPublishesNothing) {
    // The fixture's node is removed first, so the report can only match the one added next, which
    // gets 0 where other tests pass 1.
    devList_Clear();
    node = AddDevice(0x0100, 0);
    Bytes body = Report(0x0006, {1, 0x00, 0x00, 0x10, 0x01});
    Device_ZCLReportCmdHandleGW(body.data());
    EXPECT_TRUE(Topic("DeviceStatusReport").empty());
    EXPECT_TRUE(Device_EPDeviceCIdAttriIdValue(node.get(), 0x0006, 0x0000).has_value());
}

TEST_F(Reports, UnknownSenderIsDropped) {
    const uint8_t other[2] = {0x99, 0x99};
    Bytes body = Body(0, 1, 0x0006, 0x0A, {1, 0x00, 0x00, 0x10, 0x01}, other);
    Device_ZCLReportCmdHandleGW(body.data());
    // Checks everything published, not just the status topic, so no other message may result
    // either.
    EXPECT_TRUE(gPublished.empty());
}

TEST_F(Reports, ReadResponseSkipsFailedRecordsButCountsThem) {
    Bytes body = ReadRsp(0x0006, {2, 0x00, 0x00, 0x86, 0x01, 0x00, 0x00, 0x10, 0x00});
    Device_ZCLReadRspCmdHandleGW(body.data());
    auto events = Topic("DeviceStatusReport");
    ASSERT_EQ(events.size(), 1u);
    JsonHolder ev(events[0].payload);
    // NumAttr is the count from the frame, while the array holds only the successful records: 2
    // against 1. A consumer must take the array's own size when iterating.
    EXPECT_EQ(Path(ev.get(), {"Data", "NumAttr"})->valueint, 2);
    EXPECT_EQ(cJSON_GetArraySize(Path(ev.get(), {"Data", "AttriBute"})), 1);
    // Unlike the event for a report, the one for a read response has no endpoint name.
    EXPECT_EQ(cJSON_GetObjectItem(ev.get(), "EpointName"), nullptr);
    EXPECT_FALSE(Device_EPDeviceCIdAttriIdValue(node.get(), 0x0006, 0x0000).has_value());
}

TEST_F(Reports, IdentityAndZoneTypeReachTheDeviceFile) {
    devList_Clear();
    // Removes the stored entry for this endpoint, so the single live line counted at the end comes
    // from this test's device.
    dbdevice_DBZBDeviceListDeleteByMACEP(kMac, 1);
    node = AddDevice(0x0402, 1);
    Bytes model = ReadRsp(0x0000, {1, 0x05, 0x00, 0x00, 0x42, 0x06, 'S', 'e', 'n', 's', 'o', 'r'});
    Device_ZCLReadRspCmdHandleGW(model.data());
    EXPECT_NE(DeviceFile().find("\"Sensor\""), std::string::npos) << DeviceFile();
    // The length byte 06 is stripped and the text is terminated, unlike the record's hex form,
    // which keeps the prefix.
    EXPECT_STREQ(node->ZigbeeDev->ModelIdentifier, "Sensor");

    Bytes zone = Report(0x0500, {1, 0x01, 0x00, 0x31, 0x15, 0x00});
    Device_ZCLReportCmdHandleGW(zone.data());
    // The type given at creation, 0x0402, is replaced by the reported zone type: 15 00 is 0x0015.
    EXPECT_EQ(node->ZigbeeDev->DeviceType, 0x15);
    EXPECT_NE(DeviceFile().find("0x00000015"), std::string::npos) << DeviceFile();
    // One live line per endpoint, before and after (deleted lines begin with ';').
    std::istringstream lines(DeviceFile());
    int live = 0;
    // Adds one for each line that is neither empty nor marked deleted. Two updates must still
    // leave one live line, so an update may not simply append another.
    for (std::string l; std::getline(lines, l);) live += !l.empty() && l[0] != ';';
    EXPECT_EQ(live, 1) << DeviceFile();
}

TEST_F(Reports, CoordinatorVersionComesFromItsOwnReadResponse) {
    // Short address 0x0000 is the coordinator. Its answer for cluster 0x0000, attribute 0x0001
    // ends up in a global, not in a device node.
    const uint8_t coord[2] = {0, 0};
    Bytes body = Body(0, 1, 0x0000, 0x01, {1, 0x01, 0x00, 0x00, 0x20, 0x2A}, coord, 1);
    Device_ZCLReadRspCmdHandleGW(body.data());
    EXPECT_EQ(g_ZigbeeAppVersion, 0x2A);
}

}  // namespace
