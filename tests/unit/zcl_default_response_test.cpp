// Default responses and write responses settle the ZCL command table entry that used their frame id.
#include "platform/clock.h"
#include "zcl/default_response.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_responses.h"
#include "zcl_fixture.h"

namespace {
using namespace zcltest;

using Answers = ZclFixture;

// Claims entries in the ZCL command table, hands response bodies to the handlers and checks what
// is published and which entries remain. An answer finds its entry by frame id; entries are also
// released when their id is claimed again, or by a later claim once the time-out has passed. Claim
// and Held lock cond_mutex_LinkZCLQueue themselves, and a std::mutex is not recursive, so a test
// must not call them while it holds that lock. The table is shared by the tests of the process.
int Claim(uint8_t frameId, int client) {
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    return ZCLControl_ClaimLocalLocked(frameId, client);
}
// Tells only that the slot is in use, not by whom: a freed slot can be taken by a later claim.
bool Held(int i) {
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    return ZCLControl[i].IsUsed != 0;
}

TEST_F(Answers, DefaultResponseMatchesItsRequestByFrameIdOnce) {
    // Same client, other frame id: this entry must survive, which shows that the client number
    // alone does not settle a request.
    int other = Claim(16, 5);
    int mine = Claim(17, 5);
    Bytes dr = Body(17, 0, 0x0006, 0x0B, {0x01, 0x81});  // an error status counts as delivered
    Device_ZCLDefaultResponse(dr.data());
    auto acks = Topic("DeviceDefaultAck");
    ASSERT_EQ(acks.size(), 1u);
    JsonHolder a(acks[0].payload);
    EXPECT_EQ(Path(a.get(), {"Data_ID"})->valueint, 7000);
    EXPECT_EQ(Path(a.get(), {"Data", "FrameId"})->valueint, 17);
    EXPECT_EQ(Path(a.get(), {"Device_ID"})->valueint, 0x0100);
    EXPECT_STREQ(Path(a.get(), {"DeviceAddr"})->valuestring, kMacText);
    EXPECT_FALSE(Held(mine));
    EXPECT_TRUE(Held(other));
    // The entry is already free, so the repeated response publishes no second acknowledgement.
    Device_ZCLDefaultResponse(dr.data());
    EXPECT_EQ(Topic("DeviceDefaultAck").size(), 1u);
}

TEST_F(Answers, DefaultResponseFromAnUnknownAddressChangesNothing) {
    int mine = Claim(17, 5);
    // The frame id 17 matches, but no device has this address, and that is enough to leave the
    // entry alone.
    const uint8_t other[2] = {0x55, 0x55};
    Bytes dr = Body(17, 0, 0x0006, 0x0B, {0x01, 0x00}, other);
    Device_ZCLDefaultResponse(dr.data());
    EXPECT_TRUE(gPublished.empty());
    EXPECT_TRUE(Held(mine));
}

TEST_F(Answers, ReusedFrameIdReleasesTheUnansweredHolder) {
    Claim(1, 4);
    Claim(17, 5);
    // Client 6 gets id 17 while client 5 still waits on it. The older entry has to go, or one
    // response would match two requests.
    Claim(17, 6);
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    int holders = 0;
    for (const ZCLControlSt &e : ZCLControl)
        if (e.IsUsed && e.ZCLFrameId == 17) {
            ++holders;
            EXPECT_EQ(e.TcpClientId, 6);
        }
    EXPECT_EQ(holders, 1);
}

TEST_F(Answers, EntriesNoAnswerReleasesAreFreedAfterTheTimeOut) {
    const WallTime t0 = std::chrono::system_clock::from_time_t(1798279200);
    platform_SetClockForTest(t0);
    int unanswered = Claim(40, 5);
    int untracked;
    {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        untracked = ZCLControl_ClaimUnownedLocked(41, 100);
    }
    platform_SetClockForTest(t0 + std::chrono::seconds(kZCLControlAnswerTimeout - 1));
    // Nothing runs on a timer here; the claim itself clears old entries. One second before the
    // limit it must leave both standing.
    int young = Claim(42, 5);
    EXPECT_TRUE(Held(unanswered) && Held(untracked));
    platform_SetClockForTest(t0 + std::chrono::seconds(kZCLControlAnswerTimeout));
    // The first two entries are now exactly as old as the time-out and are freed, so the limit
    // itself counts as expired. Entry 42 is one second old and stays.
    Claim(43, 5);
    platform_SetClockForTest(std::nullopt);
    EXPECT_TRUE(Held(young));
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (int i : {unanswered, untracked}) {
        // The claim for id 43 may have landed in a slot just freed, so a used slot is accepted if
        // it holds 43.
        EXPECT_TRUE(!ZCLControl[i].IsUsed || ZCLControl[i].ZCLFrameId == 43) << "slot " << i << " was not freed";
    }
}

TEST_F(Answers, LocalRequestsNeverCarryKeySlots) {
    // Ids run from 1 to 255 and skip 0: i = 254 gives 255 and i = 255 gives 1 again. From there on
    // a claim releases the earlier holder of its id, which keeps the table at 255 entries.
    for (int i = 0; i < 1000; ++i) Claim(static_cast<uint8_t>(i % 255 + 1), 5);  // none answered
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    int used = 0;
    for (const ZCLControlSt &e : ZCLControl) {
        used += e.IsUsed;
        EXPECT_FALSE(e.SidAttributeToZbCmd.held());
    }
    EXPECT_EQ(used, 255) << "one entry per frame id still in flight";
    // A thing-model entry takes its slots when it first uses one and gives them back when freed.
    ZCLControlSt &thing = ZCLControl[499];
    thing.IsUsed = thing.ZCLFrameIdTxByVEZAdid = 1;
    std::strcpy(thing.SidAttributeToZbCmd[7].Key, "on_off");
    EXPECT_TRUE(thing.SidAttributeToZbCmd.held());
    int keys = 0;
    // Only slot 7 was written, so a count of 1 shows that the other slots came up empty.
    for (const SidAttributeToZbCmdSt &c : thing.SidAttributeToZbCmd) keys += c.Key[0] != 0;
    EXPECT_EQ(keys, 1);
    ZCLControl_FreeLocked(thing);
    EXPECT_FALSE(thing.SidAttributeToZbCmd.held());
    EXPECT_EQ(thing.IsUsed, 0);
}

TEST_F(Answers, WriteResponseAnswersAndFreesTheEntry) {
    int mine = Claim(33, 5);
    Bytes ok = Body(33, 1, 0x0201, 0x04, {1, 0x00});
    Device_ZCLWriteRspHandleGW(ok.data(), 0x0201);
    // One record: status 0x86 (134), then attribute 0x0012 (18), low byte first. A success has no
    // attribute id, so its answer has no AttributeId. Nobody claimed id 34, yet the failure is
    // still published.
    Bytes failed = Body(34, 1, 0x0201, 0x04, {1, 0x86, 0x12, 0x00});
    Device_ZCLWriteRspHandleGW(failed.data(), 0x0201);
    auto answers = Topic("SetWritableValue_Respon");
    ASSERT_EQ(answers.size(), 2u);
    JsonHolder a(answers[0].payload), b(answers[1].payload);
    EXPECT_EQ(Path(a.get(), {"Data_ID"})->valueint, 120);
    EXPECT_EQ(Path(a.get(), {"Data", "Status"})->valueint, 0);
    EXPECT_EQ(Path(a.get(), {"Data", "AttributeId"}), nullptr);
    EXPECT_EQ(Path(b.get(), {"Data", "Status"})->valueint, 134);
    EXPECT_EQ(Path(b.get(), {"Data", "AttributeId"})->valueint, 18);
    EXPECT_FALSE(Held(mine));
}

TEST_F(Answers, ReportingAndDiscoveryAnswers) {
    // One record: status, direction, attribute 0x0000, type 0x21 (16-bit unsigned), minimum 1,
    // maximum 0x012C = 300, change 0x000A = 10.
    Bytes cfg = Body(0, 1, 0x0402, 0x09, {1, 0x00, 0x00, 0x00, 0x00, 0x21, 0x01, 0x00, 0x2C, 0x01, 0x0A, 0x00});
    Device_ZCLReadReportCFGRspHandleGW(cfg.data(), 0x0402);
    Bytes cfg32 = Body(0, 1, 0x0702, 0x09, {1, 0x00, 0x00, 0x00, 0x00, 0x23, 0x01, 0x00, 0x2C, 0x01, 1, 2, 3, 4});
    Device_ZCLReadReportCFGRspHandleGW(cfg32.data(), 0x0702);
    auto rc = Topic("ReadReportConfig_Respon");
    ASSERT_EQ(rc.size(), 2u);
    JsonHolder c16(rc[0].payload), c32(rc[1].payload);
    EXPECT_EQ(Path(c16.get(), {"Data", "ReportableChange"})->valueint, 10);
    EXPECT_EQ(Path(c16.get(), {"Data", "MaxInterval"})->valueint, 300);
    // Type 0x23 has a four-byte change, 01 02 03 04 in the body; the answer gives 0 for it.
    EXPECT_EQ(Path(c32.get(), {"Data", "ReportableChange"})->valueint, 0);

    // Three records, and a count that claims a fourth the data does not hold.
    Bytes disc = Body(0, 1, 0x0006, 0x0D, {4, 0x00, 0x00, 0x10, 0x01, 0x40, 0x10, 0x02, 0x40, 0x21});
    Device_ZCLDiscoverAttrsRspCmdHandleGW(disc.data(), 0x0006);
    auto da = Topic("Cluster/OwnAttributes_Respon");
    ASSERT_EQ(da.size(), 1u);
    JsonHolder d(da[0].payload);
    // A record is three bytes, an id and a type, so the nine bytes after the count hold three.
    // Parsing must stop at the end of the data, not at the claimed 4.
    EXPECT_EQ(cJSON_GetArraySize(Path(d.get(), {"Data", "Attribute"})), 3);
    EXPECT_EQ(Path(d.get(), {"Epoint"})->valueint, 1);
    EXPECT_EQ(Path(d.get(), {"Data_ID"})->valueint, 301);
}

}  // namespace
