/*
 * Checks the bind queries by placing records straight in the store lists, running one query and
 * comparing the JSON reply and the frames sent. Devices and scenes sit in their own lists, and a
 * bind member refers to them by MAC or scene id, so each test chooses which targets still exist.
 * Topic keeps earlier replies, which is why later ones are read by index, while Frames hands out
 * only what was written since its last call.
 */
#include <gtest/gtest.h>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/bind_query.h"
#include "bind_fixture.h"
#include "coord/coord_readout.h"
#include "store/standbind_lookup.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;

constexpr char kSwitchText[] = "00124b0000000001";
constexpr char kLampText[] = "00124b0000000002";
constexpr uint16_t kSwitchNwk = 0x1111;

struct BindQuery : bindtest::BindFixture {
    void SetUp() override {
        BindFixture::SetUp();
        // This is the gateway's own address; a member that carries it stands for the coordinator.
        ZbGwMac.set("00124b00000000cc");
        AddDevice(kLampText, 0x2222, 1, "Lamp");
        // New devices go to the head of the list, so adding 3, 2, 1 leaves the endpoints in the
        // order 1, 2, 3.
        for (uint8_t ep : {3, 2, 1}) AddDevice(kSwitchText, kSwitchNwk, ep, "Switch");
    }
    // Members go in through the store function, which keeps MemberNum in step with the chain. The
    // returned node is the one in the list, so a test can inspect it after a query.
    StandBindNode Record(uint8_t ep, std::vector<StandBindMembersRecord_t> members) {
        auto r = std::make_shared<StandBindRecord_t>();
        Bytes mac = Mac(kSwitchText);
        std::memcpy(r->MacAddr, mac.data(), 8);
        r->Epoint = ep;
        std::snprintf(r->BindName, sizeof r->BindName, "Key %d", ep);
        for (const auto &m : members) StandBindListAddBindMember(r.get(), &m);
        StandBindListAddBind(r);
        return r;
    }
    static StandBindMembersRecord_t Device(const char *macText) {
        StandBindMembersRecord_t m;
        m.Type = kBindDevice;
        m.ClusterId = 6;
        Bytes mac = Mac(macText);
        std::memcpy(m.MacAddr, mac.data(), 8);
        m.Epoint = 1;
        return m;
    }
    // Only the id is stored, so a member can name a scene that has no record; the name has to come
    // from the scene list.
    static StandBindMembersRecord_t Scene(uint16_t id) {
        StandBindMembersRecord_t m;
        m.Type = kBindScene;
        m.ClusterId = 6;
        m.ScenesId = id;
        return m;
    }
    void AddScene(uint16_t id, const char *name) {
        auto s = std::make_shared<SceneRecord_t>();
        s->ScenesId = id;
        std::snprintf(s->Name, sizeof s->Name, "%s", name);
        SceneListAddScene(s);
    }
    // Names come back in document order, so comparing them checks the order of the fields too.
    // Item i has to exist, because its child is read directly.
    static std::vector<std::string> Keys(cJSON *list, int i) {
        std::vector<std::string> out;
        for (cJSON *k = cJSON_GetArrayItem(list, i)->child; k; k = k->next) out.push_back(k->string);
        return out;
    }
    // Gives a writable copy of a constant text. The buffer is shared by all calls, so each call
    // overwrites the text returned before.
    static char *Text(const char *t) {
        static char buf[32];
        std::snprintf(buf, sizeof buf, "%s", t);
        return buf;
    }
};

TEST_F(BindQuery, AllRecordsWithoutAnyAnswerBindSumZero) {
    Bind_GetAllDeviceBindTable(0);
    auto m = Topic("Bind/BindInfo");
    ASSERT_EQ(m.size(), 1u);
    // An empty store still gets one reply, and it has no BindList at all.
    EXPECT_EQ(m[0].payload, "{\"Data_ID\":5005,\"Data\":{\"BindSum\":0}}");
}

// Three members give two list entries, because scene 9 has no record and is dropped. BindSum is 1
// for the one record, not a count of members.
TEST_F(BindQuery, AllRecordsListMembersByKindAndReadTheSwitchTable) {
    AddScene(4, "Evening");
    Record(1, {Device(kLampText), Scene(4), Scene(9)});  // scene 9 was deleted
    Bind_GetAllDeviceBindTable(0);
    auto m = Topic("Bind/BindInfo");
    ASSERT_EQ(m.size(), 1u);
    Json j(m[0].payload);
    EXPECT_EQ(j.num({"Data", "BindSum"}), 1);
    EXPECT_EQ(j.num({"Data", "BindNum"}), 1);
    EXPECT_EQ(j.str({"Data", "MacAddr"}), kSwitchText);
    cJSON *list = j.at({"Data", "BindList"});
    ASSERT_EQ(cJSON_GetArraySize(list), 2);
    EXPECT_EQ(Keys(list, 0), (std::vector<std::string>{"BindType", "BindCluster", "BindMacAddr", "BindEpoint", "ESName"}));
    // This listing leaves a device's name empty, unlike the query for one endpoint, which fills in
    // "Lamp".
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "ESName")->valuestring, "");
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "ESName")->valuestring, "Evening");
    EXPECT_EQ(CoordFrames(Frames(), kBindCmdTable).size(), 1u);
}

TEST_F(BindQuery, OneEndpointMarksLeftoversAndLeavesTheCoordinatorOut) {
    // The three members take three paths: a known lamp, a MAC without a device record, which is
    // listed with a remark, and the gateway's own MAC, which is left out. That makes two entries.
    StandBindNode r = Record(1, {Device(kLampText), Device("00124b00000000ee"), Device("00124b00000000cc")});
    Bind_GetBind(0, Text(kSwitchText), 1);
    Json j(Topic("Bind/GetDeviceBind_Respon").at(0).payload);
    EXPECT_EQ(j.num({"Data", "Result"}), 0);
    EXPECT_EQ(j.str({"Data", "BindName"}), "Key 1");
    cJSON *list = j.at({"Data", "BindList"});
    ASSERT_EQ(cJSON_GetArraySize(list), 2);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "ESName")->valuestring, "Lamp");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "remark"), nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "remark")->valuestring, "设备残留绑定目标");
    EXPECT_EQ(r->MemberNum, 3);  // every member walked
    // No record: the failure remark, and the table is still asked for.
    Frames();
    // The first query's frames were drained just above, so the table request checked below comes
    // from this call.
    Bind_GetBind(0, Text(kSwitchText), 2);
    Json none(Topic("Bind/GetDeviceBind_Respon").at(1).payload);
    EXPECT_EQ(none.num({"Data", "Result"}), 1);
    EXPECT_EQ(none.str({"Data", "ResultRemark"}), "GetBindfailMACEPBindNotExist");
    EXPECT_FALSE(CoordFrames(Frames(), kBindCmdTable).empty());
}

// Each of the three endpoints gets its own numbered reply. Endpoints 1 and 3 have no record, yet
// they answer success with an empty list.
TEST_F(BindQuery, EveryEndpointOfASwitchIsListed) {
    Record(2, {Device(kLampText), Device("00124b00000000ee")});
    Bind_GetAllBind(0, Text(kSwitchText));
    auto m = Topic("Bind/GetMACDeviceBind_Respon");
    ASSERT_EQ(m.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Json j(m[i].payload);
        EXPECT_EQ(j.num({"MACDeviceTotalNum"}), 3);
        EXPECT_EQ(j.num({"MACDeviceNumSN"}), i + 1);
        EXPECT_EQ(j.str({"Data", "ResultRemark"}), "GetBindSuccess");
        // The leftover target is left out of this listing.
        EXPECT_EQ(cJSON_GetArraySize(j.at({"Data", "BindList"})), j.num({"Epoint"}) == 2 ? 1 : 0);
    }
}

// Without a record there is nothing to write and Result is 1. With a lamp and a scene bound, the
// names go out and Result is 0. The last text has 15 digits and fails although the switch has a
// record by then.
TEST_F(BindQuery, NameSyncWritesBoundNamesOrAnswersNothingDone) {
    Bind_SyncMsgToBindSource(0, Text(kSwitchText));
    EXPECT_EQ(Json(Topic("Bind/SyncMsgToBindSourceRespon").at(0).payload).num({"Data", "Result"}), 1);
    AddScene(4, "Evening");
    Record(1, {Device(kLampText), Scene(4)});
    Bind_SyncMsgToBindSource(0, Text(kSwitchText));
    Json j(Topic("Bind/SyncMsgToBindSourceRespon").at(1).payload);
    EXPECT_EQ(j.num({"Data", "Result"}), 0);
    EXPECT_EQ(j.num({"Data_ID"}), 5010);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 3u);  // the lamp's name and function type, the scene's name
    // The name is sent with its length in front, here 4 and then the four letters, without a
    // terminator.
    EXPECT_EQ(Bytes(frames[0].begin() + 15, frames[0].end() - 2),
              (Bytes{0x10, 0x00, 0x42, 4, 'L', 'a', 'm', 'p'}));
    // Only the start of the second frame is compared; the value behind it is left open.
    EXPECT_EQ(Bytes(frames[1].begin() + 15, frames[1].begin() + 18), (Bytes{0x86, 0x19, 0x30}));
    // A text that is not a whole MAC names nothing.
    Bind_SyncMsgToBindSource(0, Text("00124b000000001"));
    EXPECT_EQ(Json(Topic("Bind/SyncMsgToBindSourceRespon").at(2).payload).num({"Data", "Result"}), 1);
}

TEST_F(BindQuery, FourInchPanelKeysAreCleared) {
    constexpr char kPanel[] = "00124b0000000d01";
    for (uint8_t ep : {33, 32, 1}) {
        ZigbeeNode n = AddDevice(kPanel, 0x4D01, ep, "Panel");
        // The model text is what sets this device apart from the plain switch, which the same call
        // turns down at the end.
        std::snprintf(n->ZigbeeDev->ModelIdentifier, sizeof n->ZigbeeDev->ModelIdentifier, "%s", "KWRD6P/E-QX.31");
    }
    Bind_4InchClearBindScene(0, Text(kPanel));
    EXPECT_EQ(Json(Topic("Bind/SyncMsgToBindSourceRespon").at(0).payload).num({"Data", "Result"}), 0);
    auto frames = Frames();
    std::vector<int> cleared;
    // Bytes 10 and 11 equal to 0 with command 2 pick out the attribute writes; byte 7 is the
    // endpoint written to.
    for (const Bytes &f : frames)
        if ((f[10] | f[11] << 8) == 0 && f[12] == 2) cleared.push_back(f[7]);
    // Endpoint 1 has the same model but gets no write. Two endpoints are cleared, yet the table is
    // asked for once.
    EXPECT_EQ(cleared, (std::vector<int>{32, 33}));
    EXPECT_EQ(CoordFrames(frames, kBindCmdTable).size(), 1u);
    Bind_4InchClearBindScene(0, Text(kSwitchText));  // not a panel
    EXPECT_EQ(Json(Topic("Bind/SyncMsgToBindSourceRespon").at(1).payload).num({"Data", "Result"}), 1);
}
}  // namespace
