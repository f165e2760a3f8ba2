// Fixed-purpose senders, the retransmitting sender, the discovery continuation and the binding-table result.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "coord/frame.h"
#include "coord/legacy_senders.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"
#include "zcl_fixture.h"

namespace {

using zcltest::Bytes;

// Adds the bind list database to the ZCL fixture. The base is set up first and torn down last, so
// the database is open only while the base fixture is in place.
struct Legacy : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        StandBindListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwBindlistFile.dat").c_str());
    }
    void TearDown() override {
        standBindList_CloseDatabase();
        ZclFixture::TearDown();
    }
    // A frame without its CRC, which is checked on its own.
    static Bytes Head(const Bytes &frame) {
        EXPECT_GE(frame.size(), 2u);
        // The CRC covers everything from index 3 up to its own two bytes, hence size - 5: a
        // 27-byte frame has 22 covered bytes.
        const uint16_t crc = GetCrc_16(frame.data() + 3, static_cast<int>(frame.size()) - 5, 0xFFFF);
        EXPECT_EQ(frame[frame.size() - 2], crc & 0xFF);
        EXPECT_EQ(frame[frame.size() - 1], crc >> 8);
        return Bytes(frame.begin(), frame.end() - 2);
    }
    // Leaves out empty lines and those starting with ';', so that only records still in force are
    // compared.
    std::string BindFileLive() const {
        std::ifstream in(platform_Path("/home/qdu/qzkDat/ZbGwBindlistFile.dat"));
        std::string line, live;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != ';') live += line + "\n";
        return live;
    }
};

TEST_F(Legacy, SerialSenders) {
    unsigned char nwk[2] = {0x34, 0x12};
    mscomm_MsSetZbOffOnFB_SPSend(5, 1, 2, nwk, 1);
    mscomm_MsDoorLockRegWeekDay_SPSend(6, 0, nwk, 2, 3, 0x0102, 0x7F, 8, 30, 17, 45);
    mscomm_MsGetDoorLockWeekDayUserInfo_SPSend(7, 0, nwk, 2, 3, 0x0102);
    std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    // The size byte is 12 header bytes, the data and 2 CRC bytes: 24 for 10 data bytes here, then
    // 22 for 8 and 17 for 3. The address is passed in wire order already, while the number 0x0102
    // goes out as 0x02, 0x01.
    EXPECT_EQ(Head(frames[0]), (Bytes{0xFE, 24, 0, 5, 1, 0x34, 0x12, 1, 2, 0, 0x06, 0x00, 0x06, 10, 0, 0x01, 0x00, 0x00,
                                      0x00, 0x10, 0x00, 0x00, 0xF0, 0xFF, 0x01}));
    EXPECT_EQ(Head(frames[1]), (Bytes{0xFE, 22, 0, 6, 0, 0x34, 0x12, 2, 2, 1, 0x01, 0x01, 0x0B, 8, 0, 3, 0x02, 0x01,
                                      0x7F, 8, 30, 17, 45}));
    EXPECT_EQ(Head(frames[2]), (Bytes{0xFE, 17, 0, 7, 0, 0x34, 0x12, 2, 2, 1, 0x01, 0x01, 0x0C, 3, 0, 3, 0x02, 0x01}));
}

// The first row meets every condition for marking. Each other row changes one thing: the
// addressing mode, the cluster, a frame id of 0 or address 0.
TEST_F(Legacy, RetransmittingSenderMarksOnlyUnicastRadioFrames) {
    struct Case {
        uint16_t address;
        uint8_t addrMode;
        uint16_t cluster;
        uint8_t frameId;
        bool marked;
    } cases[] = {
        {0x1234, 2, 0x0006, 9, true},  {0x1234, 1, 0x0006, 9, false}, {0x1234, 2, 0x0019, 9, false},
        {0x1234, 2, 0xFC11, 9, false}, {0x1234, 2, 0x0006, 0, false}, {0x0000, 2, 0x0006, 9, false},
    };
    for (const Case &c : cases) {
        coord_SentFrameFields f;
        // Id 3 and enableRsp 0 differ from the 9 and 1 that marking writes, so a rewritten frame
        // cannot pass for an untouched one.
        f.frameId = 3;
        f.enableRsp = 0;
        f.address = c.address;
        f.endpoint = 1;
        f.addrMode = c.addrMode;
        f.cluster = c.cluster;
        f.command = 1;
        Bytes frame = *coord_BuildFrame(f, nullptr, 0);
        // The sender gets a writable buffer, so it works on a copy and the original stays as the
        // reference.
        Bytes sent = frame;
        mscomm_TX_retransmission(c.frameId, sent.data(), static_cast<int>(sent.size()), nullptr);
        std::vector<Bytes> out = Frames();
        ASSERT_EQ(out.size(), 1u);
        if (c.marked) {
            // Patching the id and response flag leaves this copy's CRC stale, so the comparison
            // drops it; Head checks that the frame actually sent has a CRC matching its new bytes.
            frame[3] = c.frameId;
            frame[4] = 1;
            EXPECT_EQ(Head(out[0]), Bytes(frame.begin(), frame.end() - 2));
        } else {
            EXPECT_EQ(out[0], frame) << c.address << " " << int(c.addrMode) << " " << c.cluster;
        }
    }
    g_GwRunMode = 3;  // a coordinator update owns the serial port
    Bytes frame = *coord_BuildFrame({}, nullptr, 0);
    mscomm_TX_retransmission(9, frame.data(), static_cast<int>(frame.size()), nullptr);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Legacy, DiscoveryContinuation) {
    // By network address: the active endpoints of 0x5678 are asked for.
    mscomm_ZbGetDiscoverFinish(Body(0, 1, 0xFC00, 0x20, {0x00, 0x78, 0x56}).data(), 16);
    // The length of 16 passed above is 11 + 3 + 2. In the frame sent, indexes 5 and 6 hold the
    // target address, low byte first.
    std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][5], 0x78);
    EXPECT_EQ(frames[0][6], 0x56);
    // By MAC of a device not joining, or another kind: nothing.
    Bytes byMac = Body(0, 1, 0xFC00, 0x20, {0x01, 1, 2, 3, 4, 5, 6, 7, 8});
    mscomm_ZbGetDiscoverFinish(byMac.data(), static_cast<int>(byMac.size()));
    Bytes other = Body(0, 1, 0xFC00, 0x20, {0x02, 0x78, 0x56});
    mscomm_ZbGetDiscoverFinish(other.data(), static_cast<int>(other.size()));
    EXPECT_TRUE(Frames().empty());
}

// Three results for the same device in turn: an empty table, one with entries and a failed read.
// The order matters, because the second round checks that it replaced the record stored by the
// first.
TEST_F(Legacy, BindingTableResultRebuildsTheStandardBind) {
    // An empty table still publishes and stores the device's bind record.
    Bytes empty = Body(0, 1, 0xFC00, 0x04, {0x00, 0x00});
    mscomm_MsGetBindListResultHandle(empty.data(), static_cast<int>(empty.size()));
    auto replies = Topic("DeviceBind/GetBindList_Respon");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload,
              R"({"Device_ID":256,"DeviceAddr":"00124b0001020304","Epoint":0,"Data_ID":155,"Data":{"BindList":[]}})");
    EXPECT_NE(BindFileLive().find("00:12:4b:00:01:02:03:04"), std::string::npos);

    // A device entry and a group entry; a third entry cut short is left out.
    Bytes entries = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00, 1, 0x06, 0x00, 3,
                     0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x4b, 0x12, 0x00, 2,
                     0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00, 2, 0x08, 0x00, 1, 0x21, 0x00,
                     0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00, 3, 0x06, 0x00, 3, 0xAA};
    // Status 0 and a count of 3 come first. An entry has 8 MAC bytes in reverse order, an
    // endpoint, a 2-byte cluster and a mode. Mode 3 adds a MAC and endpoint, 21 bytes in all; mode
    // 1 adds a 2-byte group, 14 in all. The third entry stops one byte into its target MAC.
    Bytes data = {0x00, 3};
    for (uint8_t b : entries) data.push_back(b);
    Bytes two = Body(0, 1, 0xFC00, 0x04, data);
    // Without this the reply of the first round would still be recorded and the size check below
    // would see two.
    zcltest::gPublished.clear();
    mscomm_MsGetBindListResultHandle(two.data(), static_cast<int>(two.size()));
    replies = Topic("DeviceBind/GetBindList_Respon");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload,
              R"({"Device_ID":256,"DeviceAddr":"00124b0001020304","Epoint":0,"Data_ID":155,"Data":{"BindList":[)"
              R"({"Control_Epoint":1,"Cluster_ID":6,"BeControlDeviceAddr":"00124b000d0c0b0a","BeControlDeviceEpoint":2},)"
              R"({"Control_Epoint":2,"Cluster_ID":8,"BeControlDeviceAddr":33,"BeControlDeviceEpoint":0}]}})");
    StandBindNode record = StandBindListGetRecordByMacEpoint(zcltest::kMac);
    ASSERT_TRUE(record);
    // The count sent was 3, so the stored number comes from the entries that were complete.
    EXPECT_EQ(record->MemberNum, 2);
    EXPECT_EQ(g_StandBindNum.load(), 1);
    // One live line for the device: the earlier one was replaced.
    const std::string live = BindFileLive();
    // Equal first and last positions mean that the MAC occurs just once in the live lines.
    EXPECT_EQ(live.find("00:12:4b:00:01:02:03:04"), live.rfind("00:12:4b:00:01:02:03:04"));
    // A failed read changes nothing.
    zcltest::gPublished.clear();
    // The first payload byte is the status; 0x84 instead of 0 marks the read as failed, so no
    // reply goes out.
    Bytes failed = Body(0, 1, 0xFC00, 0x04, {0x84, 0x00});
    mscomm_MsGetBindListResultHandle(failed.data(), static_cast<int>(failed.size()));
    EXPECT_TRUE(Topic("DeviceBind/GetBindList_Respon").empty());
}

}  // namespace
