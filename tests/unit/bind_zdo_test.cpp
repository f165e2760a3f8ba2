/*
 * Checks how ZDO answers are matched to bind records and turned into MQTT messages. A request is
 * known first by its frame id; the coordinator then reports the sequence number it used, and the
 * device's answer carries only that number, so the two handlers must run in this order. Answers
 * that match no member are treated as replies to direct bind requests. The remaining tests feed
 * binding table pages, which are published, adopted into the records and followed by a request for
 * the next page.
 */
#include <gtest/gtest.h>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/bind_zdo.h"
#include "bind_fixture.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "store/list_guard.h"
#include "store/standbind_lookup.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;

constexpr char kSwitchText[] = "00124b0000000001";
constexpr char kLampText[] = "00124b0000000002";
constexpr uint16_t kSwitchNwk = 0x1111, kLampNwk = 0x2222;
const Bytes kSwitch = Mac(kSwitchText), kLamp = Mac(kLampText);
// Both bytes are the same, so these tests do not show in which order they are sent.
const uint8_t kSwitchNwkBytes[2] = {0x11, 0x11};

struct BindZdo : bindtest::BindFixture {
    void SetUp() override {
        BindFixture::SetUp();
        AddDevice(kLampText, kLampNwk, 1, "Lamp");
        AddDevice(kSwitchText, kSwitchNwk, 1, "Switch");
        // A global that two tests set to 1, so it is cleared here for the test that follows.
        GetDeivceLocalBindTableFlag = 0;
    }
    // The switch's record with one member for the lamp on On/Off.
    StandBindNode Record(bool pending, uint8_t frameId) {
        auto r = std::make_shared<StandBindRecord_t>();
        std::memcpy(r->MacAddr, kSwitch.data(), 8);
        r->Epoint = 1;
        StandBindMembersRecord_t m;
        m.Type = kBindDevice;
        m.ClusterId = 6;
        std::memcpy(m.MacAddr, kLamp.data(), 8);
        m.Epoint = 1;
        // A pending member waits for the device's answer and exists in memory only. A confirmed
        // one is also written to the store below, after it has joined the record, so that the
        // stored line includes it.
        m.IsTemp = pending;
        m.FrameId = frameId;
        StandBindListAddBindMember(r.get(), &m);
        StandBindListAddBind(r);
        if (!pending) StandBindDbAddBind(r.get());
        return r;
    }
    // The frame id has two meanings: for the FrameId handlers it is the id of the request, for the
    // Rsp handlers the sequence number. In the first case the sequence number travels as the data
    // byte.
    void Feed(void (*handler)(unsigned char *), uint8_t frameId, uint16_t nwk, uint8_t command, const Bytes &data) {
        Bytes b = Body(frameId, 1, nwk, 0, 0xFC00, command, data);
        handler(b.data());
    }
    // A table page is command 4; its status, total, start index and count are the first four data
    // bytes.
    void Table(const Bytes &data, unsigned char flag = 1, uint16_t nwk = kSwitchNwk) {
        Bytes b = Body(0, 1, nwk, 0, 0xFC00, 4, data);
        Bind_GetDeviceLocalBindTableHandle(b.data(), flag);
    }
};

// An answer status and whether the member is still in the record afterwards.
struct StatusCase {
    uint8_t status;
    bool kept;
};

// The member starts with frame id 10, the coordinator turns that into 77, and the answer under 77
// settles it. Status 0 keeps the member and stores it; any error shown here removes it from memory
// and leaves no line in the store.
TEST_F(BindZdo, BindAnswerConfirmsOrDropsThePendingMember) {
    for (StatusCase c : {StatusCase{0x00, true}, StatusCase{0x84, false}}) {
        SCOPED_TRACE(c.status);
        StandBindNode r = Record(true, 10);
        Feed(Bind_BindFrameIdHandle, 10, 0, 40, {77});  // the coordinator used sequence number 77
        Feed(Bind_BindRspHandle, 77, kSwitchNwk, 2, {c.status});
        auto results = Topic("Bind/BindResult");
        ASSERT_EQ(results.size(), 1u);
        Json j(results[0].payload);
        EXPECT_EQ(j.num({"Data", "Result"}), c.status);
        EXPECT_EQ(j.num({"Data", "BindFrameId"}), 77);
        // Zero in both cases, as the member is no longer waiting even when it was refused.
        EXPECT_EQ(j.num({"Data", "IsTemp"}), 0);
        EXPECT_EQ(j.str({"Data", "DeviceName"}), "Lamp");
        EXPECT_EQ(j.str({"DeviceAddr"}), kSwitchText);
        EXPECT_EQ(bind_Members(*r).size(), c.kept ? 1u : 0u);
        EXPECT_EQ(r->MemberNum, c.kept ? 1 : 0);
        EXPECT_EQ(r->MemberTempNum, 0);
        auto lines = BindLines();
        ASSERT_EQ(lines.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_NE(lines[0].find("00:12:4B:00:00:00:00:02"), std::string::npos);
        }
        // The next round needs a switch without a record and an empty message list, or its counts
        // would include this round.
        StandBindListRemoveBindRAMUint8MACAllEP(kSwitch.data());
        bindtest::gPublished.clear();
    }
}

// 0x88 says that the device has no such entry, so the binding is gone just as after a success and
// the member goes too. With another error the binding may still be on the device, and the member
// stays.
TEST_F(BindZdo, UnbindAnswerRemovesOnSuccessOrNoEntryAndReportsTheStatus) {
    for (StatusCase c : {StatusCase{0x00, false}, StatusCase{0x88, false}, StatusCase{0x84, true}}) {
        SCOPED_TRACE(c.status);
        StandBindNode r = Record(false, 0);
        r->MemberNum = 1;
        {
            // The member is changed in place inside the list, so the guard is held, and only for
            // this block; the handlers run after it is released.
            ListEditHold hold(standBindList_Guard());
            r->Headmembers->FrameId = 21;
        }
        Feed(Bind_UnbindFrameIdHandle, 21, 0, 41, {90});
        Feed(Bind_UnbindRspHandle, 90, kSwitchNwk, 3, {c.status});
        auto results = Topic("Bind/RemoveBindResult");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(Json(results[0].payload).num({"Data", "Result"}), c.status);
        EXPECT_EQ(bind_Members(*r).size(), c.kept ? 1u : 0u);
        EXPECT_EQ(BindLines().size(), 1u);  // rewritten without the member, or left as it was
        // With status 0x84 the lamp is still in the line, and with the other two the line remains
        // without it.
        EXPECT_EQ(BindLines()[0].find("00:12:4B:00:00:00:00:02") != std::string::npos, c.kept);
        StandBindListRemoveBindRAMUint8MACAllEP(kSwitch.data());
        bindtest::gPublished.clear();
    }
}

TEST_F(BindZdo, AnswersWithoutARecordAreTheDirectBindReplies) {
    Feed(Bind_BindRspHandle, 5, kSwitchNwk, 2, {0});
    Feed(Bind_UnbindRspHandle, 6, kSwitchNwk, 3, {0x84});
    ASSERT_EQ(Topic("DeviceBind_AddBind_Respon").size(), 1u);
    Json bind(Topic("DeviceBind_AddBind_Respon")[0].payload);
    // No direct request went out before this answer, so there is no endpoint to name and 0 is
    // sent.
    EXPECT_EQ(bind.num({"Epoint"}), 0);
    EXPECT_EQ(bind.num({"Data", "Status"}), 0);
    ASSERT_EQ(Topic("DeviceBind/DelBind_Respon").size(), 1u);
    EXPECT_EQ(Json(Topic("DeviceBind/DelBind_Respon")[0].payload).num({"Data", "Status"}), 0x84);
    // Untracked requests (frame id 0) name nothing: a confirmed member keeps its sequence numbers.
    StandBindNode r = Record(false, 0);
    // The confirmed member also has frame id 0, so a plain comparison would match it and give it
    // sequence number 33.
    Feed(Bind_UnbindFrameIdHandle, 0, 0, 41, {33});
    EXPECT_EQ(r->Headmembers->RemoveFrameId, 0);
}

TEST_F(BindZdo, DirectBindSendsTheFrameAndItsAnswerNamesTheEndpoint) {
    // Fixes the id of the next frame, which the expected frame and the coordinator's report below
    // both use.
    DataFrameId = 40;
    cJSON *data = cJSON_Parse("{\"DeviceAddr\":\"00124b0000000002\",\"Epoint\":3}");
    char mac[17];
    std::snprintf(mac, sizeof mac, "%s", kSwitchText);
    Bind_ZDPBindReq(0, mac, 1, 6, data);
    auto frames = CoordFrames(Frames(), kBindCmdBind);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], bind_ZdoBindFrame(40, kSwitch.data(), kSwitchNwkBytes, 1, 6, kLamp.data(), 3, 2));
    // The acknowledgement is out once the request is sent; the device's own result follows later
    // on another topic.
    EXPECT_EQ(Json(Topic("DeviceBind_AddBind_Ack")[0].payload).num({"Data", "Status"}), 0);
    Feed(Bind_BindFrameIdHandle, 40, 0, 40, {55});
    Feed(Bind_BindRspHandle, 55, kSwitchNwk, 2, {0});
    // Unlike an answer without a request, this one can be traced from 55 to 40 and so to endpoint
    // 1.
    EXPECT_EQ(Json(Topic("DeviceBind_AddBind_Respon")[0].payload).num({"Epoint"}), 1);

    // A destination that is not 16 characters long binds to an all-zero MAC; a group goes as a group bind.
    cJSON_ReplaceItemInObject(data, "DeviceAddr", cJSON_CreateString("00124b000000000"));
    Bind_ZDPUnbindReq(0, mac, 1, 6, data);
    // The type of the JSON value makes the choice: a number is a group id, a string a device MAC.
    // Replacing the item also frees the old one.
    cJSON_ReplaceItemInObject(data, "DeviceAddr", cJSON_CreateNumber(5));
    Bind_ZDPBindReq(0, mac, 1, 8, data);
    frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    // The destination MAC takes up bytes 29 to 36.
    EXPECT_EQ(Bytes(frames[0].begin() + 29, frames[0].begin() + 37), Bytes(8, 0));
    EXPECT_EQ(frames[0][12], kBindCmdUnbind);
    EXPECT_EQ(frames[1], bind_GroupBindFrame(kSwitch.data(), kSwitchNwkBytes, 1, 8, 5, 2));
    // An unknown source is the unknown-device error.
    char unknown[17] = "00124b00000000ff";
    Bind_ZDPBindReq(0, unknown, 1, 6, data);
    EXPECT_EQ(Json(Topic("Error_Respon").at(0).payload).num({"Data", "Error"}), 3);
    cJSON_Delete(data);
}

// One Mgmt_Bind entry: source MAC, endpoint, cluster, mode and its destination.
Bytes Entry(uint8_t srcEp, uint16_t cluster, uint8_t mode, const Bytes &dst, uint8_t dstEp = 0) {
    // An entry with mode 3 takes 8 + 4 + 8 + 1 = 21 bytes; a group entry with mode 1 has a
    // two-byte destination and no endpoint, so 14. A reader has to use the mode to find where the
    // next entry starts.
    Bytes e(kSwitch.begin(), kSwitch.end());
    e.insert(e.end(), {srcEp, static_cast<uint8_t>(cluster & 0xFF), static_cast<uint8_t>(cluster >> 8), mode});
    e.insert(e.end(), dst.begin(), dst.end());
    if (mode == 3) e.push_back(dstEp);
    return e;
}

TEST_F(BindZdo, BindingTablePageIsListedAdoptedAndPaged) {
    // The last entry points to this MAC, which is how it is recognised as the gateway's own
    // coordinator.
    ZbGwMac.set("00124b00000000cc");
    GetDeivceLocalBindTableFlag = 1;
    Bytes page{0, 9, 0, 4};  // status 0, 9 entries in all, from 0, 4 in this page
    for (const Bytes &e : {Entry(1, 6, 3, kLamp, 1), Entry(2, 8, 1, {0x05, 0x00}),
                           Entry(1, 6, 3, Mac("00124b00000000ee"), 1), Entry(1, 8, 3, Mac("00124b00000000cc"), 8)})
        page.insert(page.end(), e.begin(), e.end());
    Table(page);
    auto replies = Topic("Bind/GetDeviceLocalBind_Respon");
    ASSERT_EQ(replies.size(), 1u);
    Json j(replies[0].payload);
    EXPECT_EQ(j.num({"Data", "MaxNumItems"}), 9);
    EXPECT_EQ(j.num({"Data", "ReturnBindNum"}), 4);
    cJSON *list = j.at({"Data", "BindList"});
    ASSERT_EQ(cJSON_GetArraySize(list), 4);
    auto at = [list](int i, const char *k) { return std::string(cJSON_GetObjectItem(cJSON_GetArrayItem(list, i), k)->valuestring); };
    EXPECT_EQ(at(0, "ESName"), "Lamp");
    EXPECT_EQ(at(0, "remark"), "");
    // The group id is sent with its low byte first, so 05 00 is 5.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "GroupId")->valueint, 5);
    EXPECT_EQ(at(2, "remark"), "设备残留绑定目标");
    EXPECT_EQ(at(3, "remark"), "自动绑定本网关协调器");
    // The device-type entries become members of the switch's record and are stored.
    StandBindNode r = StandBindListGetRecordByMacEpoint2(kSwitch.data(), 1);
    ASSERT_TRUE(r);
    // Three of the four entries start at endpoint 1 and name a device, the unknown one and the
    // coordinator included. The group entry belongs to endpoint 2 and is not among them.
    EXPECT_EQ(bind_Members(*r).size(), 3u);
    EXPECT_EQ(BindLines().size(), 1u);
    // The next page is asked for from index 4.
    auto next = CoordFrames(Frames(), kBindCmdTable);
    ASSERT_EQ(next.size(), 1u);
    // Byte 15 is the start index: this page began at 0 and held 4 of 9 entries, so the next starts
    // at 0 + 4.
    EXPECT_EQ(next[0][15], 4);
    // The same page again adopts nothing new.
    Table(page);
    EXPECT_EQ(bind_Members(*r).size(), 3u);
}

// The total and the count come from the device and may exceed the data, so reading has to stop at
// the end of the frame.
TEST_F(BindZdo, HostileBindingTablePagesReadOnlyWhatTheFrameHolds) {
    GetDeivceLocalBindTableFlag = 1;
    Bytes cut{0, 200, 0, 200};  // 200 entries claimed, one whole and one cut short
    Bytes whole = Entry(1, 6, 3, kLamp, 1);
    cut.insert(cut.end(), whole.begin(), whole.end());
    // Fifteen of the 21 bytes end inside the destination MAC, after the mode byte that promises
    // all eight.
    cut.insert(cut.end(), whole.begin(), whole.begin() + 15);
    Table(cut);
    Json j(Topic("Bind/GetDeviceLocalBind_Respon").at(0).payload);
    // The cut entry is left out, and the whole one before it is still published.
    EXPECT_EQ(cJSON_GetArraySize(j.at({"Data", "BindList"})), 1);
    Table({0, 1});  // shorter than the page head: ignored
    EXPECT_EQ(Topic("Bind/GetDeviceLocalBind_Respon").size(), 1u);
    // Without the 5008 request the page is not published.
    GetDeivceLocalBindTableFlag = 0;
    Table({0, 1, 0, 1});
    EXPECT_EQ(Topic("Bind/GetDeviceLocalBind_Respon").size(), 1u);
}
}  // namespace
