/*
 * Runs the jobs that clear or remove binds and the call that takes a deleted device out of the
 * bind records, then checks what they leave behind. Run starts a job through a plain function,
 * plays the answering devices while a job flag reads 1, joins the threads and returns the replies
 * published on one topic. The frames it drains from the pipe gather in sent, where Count tallies
 * them by cluster and command. Because a start function takes no arguments, the request travels
 * through the globals gMac and gData, which must be set before Run and stay valid until it
 * returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "binding/bind_clear.h"
#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/bind_zdo.h"
#include "bind_fixture.h"
#include "coord/coord_readout.h"
#include "store/list_guard.h"
#include "store/standbind_lookup.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;

// Set during static initialisation, so the scale is in the environment before a test body starts a
// job.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.15", 1) == 0;  // 1.5 s passes, a 16 s limit: 225 ms and 2.4 s

// MACs as text, most significant byte first; Mac turns them round into the stored order. SetUp
// adds the switch and the lamp but not kGoneText, which stands for a target that no device list
// holds.
constexpr char kSwitchText[] = "00124b0000000001";
constexpr char kLampText[] = "00124b0000000002";
constexpr char kGoneText[] = "00124b00000000ee";
constexpr uint16_t kSwitchNwk = 0x1111, kLampNwk = 0x2222;

// A new fixture is built for each test, so sent starts empty, but it keeps growing over several
// Run calls within one test.
struct BindClear : bindtest::BindFixture {
    std::vector<Bytes> sent;
    ZigbeeNode sw;

    // The base opens the tables first, because AddDevice writes to them. The switch's node is kept
    // so that a test can change its model before the job reads it.
    void SetUp() override {
        BindFixture::SetUp();
        ZbGwMac.set("00124b00000000cc");
        AddDevice(kLampText, kLampNwk, 1, "Lamp");
        sw = AddDevice(kSwitchText, kSwitchNwk, 1, "Switch");
    }
    // Puts a record for endpoint 1 both in the memory list and in the bind table, since the tests
    // check both places. The members are attached before the record is stored, so that the stored
    // line carries them.
    StandBindNode Record(const char *macText, std::vector<StandBindMembersRecord_t> members) {
        auto r = std::make_shared<StandBindRecord_t>();
        Bytes mac = Mac(macText);
        std::memcpy(r->MacAddr, mac.data(), 8);
        r->Epoint = 1;
        for (const auto &m : members) StandBindListAddBindMember(r.get(), &m);
        StandBindListAddBind(r);
        StandBindDbAddBind(r.get());
        return r;
    }
    // A device target at endpoint 1. The cluster is a parameter because one device can be bound on
    // several clusters, each a membership of its own.
    static StandBindMembersRecord_t Device(const char *macText, uint8_t type = kBindDevice, uint16_t cluster = 6) {
        StandBindMembersRecord_t m;
        m.Type = type;
        m.ClusterId = cluster;
        Bytes mac = Mac(macText);
        std::memcpy(m.MacAddr, mac.data(), 8);
        m.Epoint = 1;
        return m;
    }
    // One helper for scene, scene sid and function sid targets: the same text goes into both sid
    // fields. A plain scene passes an empty text and is told apart by its number.
    static StandBindMembersRecord_t Text(uint8_t type, const char *text, uint16_t scene = 0) {
        StandBindMembersRecord_t m;
        m.Type = type;
        m.ClusterId = 6;
        m.ScenesId = scene;
        std::snprintf(m.QuvixSceneSid, sizeof m.QuvixSceneSid, "%s", text);
        std::snprintf(m.BindQuvixFunctionSPKSid, sizeof m.BindQuvixFunctionSPKSid, "%s", text);
        return m;
    }
    // Starts a job and runs it to its end; with answer, the devices confirm every tracked unbind, also those the
    // job sent just before it ended (a crowded machine may see them only then).
    std::vector<bindtest::Published> Run(void (*start)(), const char *topic, bool answer) {
        start();
        // Stands for the sequence number the coordinator hands out. It is raised before use, so
        // the first confirmed unbind gets 11, the next 12.
        uint8_t sequence = 10;
        const auto take = [&] {
            for (const Bytes &f : Frames()) {
                sent.push_back(f);
                // An unbind is 15 header bytes, 23 data bytes and 2 CRC bytes, 40 in all. Frame id
                // 0 marks one that nobody tracks, so it gets no answer.
                if (!answer || f.size() != 40 || f[12] != kBindCmdUnbind || f[3] == 0) continue;
                // The confirmation takes two steps. The first body repeats the frame id and
                // delivers the sequence number; the second is found by that number. For frame id
                // 31 the first body is (31, data 11) and the second has 11 in the frame id place.
                // Sent the other way round, the answer would have nothing to match.
                Bytes accepted = Body(f[3], 1, 0, 0, 0xFC00, 41, {++sequence});
                Bind_UnbindFrameIdHandle(accepted.data());
                // Data bytes 0 and 1 of the unbind, at 15 and 16, hold a network address, low byte
                // first; the answer comes from that address with status 0.
                Bytes rsp = Body(sequence, 1, static_cast<uint16_t>(f[15] | f[16] << 8), 0, 0xFC00, 3, {0});
                Bind_UnbindRspHandle(rsp.data());
            }
        };
        // Far above the scaled 2.4 s limit, so a slow machine does not end the polling early.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Watching both flags lets one Run serve the clear and the remove job. A request that is
        // answered at once leaves neither flag at 1 and the loop is passed over.
        while ((g_BindClearBind.load() == 1 || g_BindRemoveBind.load() == 1) &&
               std::chrono::steady_clock::now() < deadline) {
            take();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // After the join no job thread writes any more, so the last take sees the complete output
        // and the reply has been published.
        runtime_JoinAllThreads();
        take();
        return Topic(topic);
    }
    // Reads the cluster low byte first at 10 and 11 and the command at 12, so it relies on frames
    // of at least 13 bytes.
    size_t Count(uint8_t command, uint16_t cluster = 0xFC00) const {
        size_t n = 0;
        for (const Bytes &f : sent)
            if ((f[10] | f[11] << 8) == cluster && f[12] == command) ++n;
        return n;
    }
};

// Sixteen digits and the terminator. It has static storage because the call takes a writable
// pointer and its job may go on after the start function has returned.
char gMac[17];
void Clear() {
    std::snprintf(gMac, sizeof gMac, "%s", kSwitchText);
    Bind_ClearBind(0, gMac, 1);
}
// Owned by the test, which deletes it only after Run has joined the job.
cJSON *gData = nullptr;
void Remove() {
    std::snprintf(gMac, sizeof gMac, "%s", kSwitchText);
    Bind_RemoveBind(0, gMac, 1, gData);
}

TEST_F(BindClear, ClearWithoutARecordAnswersSuccessAtOnce) {
    auto replies = Run(Clear, "Bind/ClearBindInfo_Respon", false);
    ASSERT_EQ(replies.size(), 1u);
    Json j(replies[0].payload);
    EXPECT_EQ(j.num({"Data", "Result"}), 0);
    EXPECT_EQ(j.str({"Data", "ResultRemark"}), "Success");
    EXPECT_TRUE(sent.empty());
}

// Three targets that need no answer from a device: the job reports success although answer is
// false. Two of them are scene targets, so two names each make the four writes; the function sid
// adds none.
TEST_F(BindClear, ScenesAndSidsGoInTheFirstPassWithTheNameCleared) {
    Record(kSwitchText, {Text(kBindScene, "", 3), Text(kBindQuvixScene, "scene-sid"),
                         Text(kBindQuvixFunction, "function-sid")});
    sw->ZigbeeDev->ModelIdentifier[0] = 0;
    // Must be set before the job starts, because the single unbind counted below depends on this
    // model.
    std::snprintf(sw->ZigbeeDev->ModelIdentifier, sizeof sw->ZigbeeDev->ModelIdentifier, "%s", "KWRD6P/E-QX.31");
    auto replies = Run(Clear, "Bind/ClearBindInfo_Respon", false);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Json(replies[0].payload).str({"Data", "ResultRemark"}), "Success");
    EXPECT_EQ(Count(0x02, 0x0000), 4u);          // the cleared name twice per scene target
    EXPECT_EQ(Count(kBindCmdUnbind), 1u);        // the 4-inch panel leaves the gateway's endpoint 8
    // The record itself stays in the list and only its members go, unlike a clear that fails.
    StandBindNode r = StandBindListGetRecordByMacCharEpoint2(kSwitchText, 1);
    ASSERT_TRUE(r);
    EXPECT_TRUE(bind_Members(*r).empty());
}

// Both directions are bound, and clearing the switch also empties the lamp's record. Each record
// stays in the list without members.
TEST_F(BindClear, DeviceTargetLeavesWithItsUnbindAnswer) {
    Record(kSwitchText, {Device(kLampText)});
    Record(kLampText, {Device(kSwitchText)});
    auto replies = Run(Clear, "Bind/ClearBindInfo_Respon", true);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Json(replies[0].payload).num({"Data", "Result"}), 0);
    EXPECT_EQ(Count(kBindCmdUnbind), 4u);  // switch to lamp once, lamp to switch three times
    EXPECT_TRUE(bind_Members(*StandBindListGetRecordByMacCharEpoint2(kSwitchText, 1)).empty());
    EXPECT_TRUE(bind_Members(*StandBindListGetRecordByMacCharEpoint2(kLampText, 1)).empty());
}

// Without answers the job runs to its time limit. With 225 ms passes in 2.4 s about ten resends
// fit, but the test asks for two only, so that it does not depend on the machine's speed. The
// record then leaves memory and file, and the table command goes out once, however often the
// unbind was repeated.
TEST_F(BindClear, TargetThatNeverAnswersFailsAndTheRecordIsDropped) {
    Record(kSwitchText, {Device(kLampText)});
    auto replies = Run(Clear, "Bind/ClearBindInfo_Respon", false);
    ASSERT_EQ(replies.size(), 1u);
    Json j(replies[0].payload);
    EXPECT_EQ(j.num({"Data", "Result"}), 2);
    EXPECT_EQ(j.str({"Data", "ResultRemark"}), "Fail");
    EXPECT_GE(Count(kBindCmdUnbind), 2u);  // resent on every pass
    EXPECT_FALSE(StandBindListGetRecordByMacCharEpoint2(kSwitchText, 1));
    EXPECT_TRUE(BindLines().empty());
    EXPECT_EQ(CoordFrames(sent, kBindCmdTable).size(), 1u);
}

TEST_F(BindClear, RemoveAnswersEveryListedTarget) {
    Record(kSwitchText, {Device(kLampText, kBindRelayedDevice), Device(kGoneText), Text(kBindScene, "", 4)});
    // Six entries give five answers: the third has no BindCluster and is passed over. The later
    // ones therefore move up by one, so scene 4 is answer 2, scene 5 is answer 3 and the unknown
    // sid is answer 4.
    gData = cJSON_Parse(R"({"RemoveBindList":[
        {"BindType":0,"BindCluster":6,"BindMacAddr":"00124b0000000002","BindEpoint":1},
        {"BindType":0,"BindCluster":6,"BindMacAddr":"00124b00000000ee","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b0000000002","BindEpoint":1},
        {"BindType":1,"BindCluster":6,"BindScenesId":4},
        {"BindType":1,"BindCluster":6,"BindScenesId":5},
        {"BindType":3,"BindCluster":6,"BindQuvixSceneSid":"none"}]})");
    auto replies = Run(Remove, "Bind/RemoveBind_Respon", false);
    cJSON_Delete(gData);
    ASSERT_EQ(replies.size(), 1u);
    Json j(replies[0].payload);
    cJSON *list = j.at({"Data", "RemoveBindList"});
    ASSERT_EQ(cJSON_GetArraySize(list), 5);
    // Both helpers use the item without a null check, so the size assertion has to come before
    // them.
    auto num = [list](int i, const char *k) { return cJSON_GetObjectItem(cJSON_GetArrayItem(list, i), k)->valueint; };
    auto str = [list](int i, const char *k) {
        return std::string(cJSON_GetObjectItem(cJSON_GetArrayItem(list, i), k)->valuestring);
    };
    EXPECT_EQ(num(0, "Result"), 0);  // another gateway's device: removed, nothing sent for it
    EXPECT_EQ(num(0, "BindType"), 1);
    // This MAC is in no device list, so nobody can confirm; the member is taken out by force and
    // the remark says so.
    EXPECT_EQ(num(1, "Result"), 5);
    EXPECT_EQ(str(1, "remark"), "设备残留绑定目标，强制解绑");
    EXPECT_EQ(str(2, "ResultRemark"), "Success");
    EXPECT_EQ(str(3, "ResultRemark"), "SceneNotExist");
    EXPECT_EQ(str(4, "ResultRemark"), "NotExist");
    EXPECT_EQ(Count(kBindCmdUnbind), 2u);  // twice to the target that left
    EXPECT_TRUE(bind_Members(*StandBindListGetRecordByMacCharEpoint2(kSwitchText, 1)).empty());
    // The record's line stays in the file, with no member address left in it.
    ASSERT_EQ(BindLines().size(), 1u);
    EXPECT_EQ(BindLines()[0].find("00:12:4B"), std::string::npos);
}

TEST_F(BindClear, RemoveWithoutARecordOrWithoutAListAnswersAsItShould) {
    gData = cJSON_Parse(R"({"RemoveBindList":[]})");
    auto replies = Run(Remove, "Bind/RemoveBind_Respon", false);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Json(replies[0].payload).str({"Data", "StatusRemark"}), "MACEPBindNotExist");
    cJSON_Delete(gData);
    Record(kSwitchText, {Device(kLampText, kBindRelayedDevice)});
    // An object in place of the array ends the request without a reply. Topic returns everything
    // since SetUp, so the count stays at one.
    gData = cJSON_Parse(R"({"RemoveBindList":{}})");
    EXPECT_EQ(Run(Remove, "Bind/RemoveBind_Respon", false).size(), 1u);  // still the one above
    cJSON_Delete(gData);
}

TEST_F(BindClear, DeletedDeviceLeavesEveryRecord) {
    Record(kLampText, {Device(kSwitchText)});
    // The two lamp members differ only in their cluster, 6 and 8, and both must go, while the
    // scene member has nothing to do with the lamp and stays.
    Record(kSwitchText, {Device(kLampText), Device(kLampText, kBindDevice, 8), Text(kBindScene, "", 2)});
    const Bytes lamp = Mac(kLampText);
    Bind_RemoveDeviceFromAllBind(lamp.data());
    // Read without a join, so the call must have written its frames before it returned.
    auto frames = Frames();
    EXPECT_EQ(CoordFrames(frames, kBindCmdUnbind).size(), 2u);  // one per membership
    size_t names = 0;
    for (const Bytes &f : frames)
        if ((f[10] | f[11] << 8) == 0 && f[12] == 0x02) ++names;
    EXPECT_EQ(names, 4u);
    EXPECT_FALSE(StandBindListGetRecordByMacCharEpoint2(kLampText, 1));
    StandBindNode r = StandBindListGetRecordByMacCharEpoint2(kSwitchText, 1);
    ASSERT_TRUE(r);
    ASSERT_EQ(bind_Members(*r).size(), 1u);
    EXPECT_EQ(r->Headmembers->Type, kBindScene);
    auto lines = BindLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("00:12:4B:00:00:00:00:02"), std::string::npos);
}
}  // namespace
