/*
 * Runs the bind job against simulated devices and checks the reply, the records in memory and the
 * lines in the bind file. Bind_SetBind starts work that goes on after it returns; Run polls the
 * frames, plays the devices' confirmations when asked, and waits until the job's flag drops. A new
 * member is temporary until its bind is confirmed, and only then does it reach the file. The time
 * scale is set during static initialisation, so it is in place before a test starts the job.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/bind_set.h"
#include "binding/bind_zdo.h"
#include "bind_fixture.h"
#include "store/standbind_lookup.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;

// Passes 1.5 s apart and an 11 s limit, scaled: 300 ms and 2.2 s. A gap shorter than a stall of the answering loop
// on a crowded machine resends a bind the loop has not answered yet.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.2", 1) == 0;

constexpr char kSwitchText[] = "00124b0000000001";
constexpr char kLampText[] = "00124b0000000002";
constexpr uint16_t kSwitchNwk = 0x1111, kLampNwk = 0x2222;

struct BindSet : bindtest::BindFixture {
    std::vector<Bytes> sent;  // every frame the job wrote, in order

    void SetUp() override {
        BindFixture::SetUp();
        AddDevice(kLampText, kLampNwk, 1, "Lamp");
        AddDevice(kSwitchText, kSwitchNwk, 1, "Switch");
    }
    // Runs 5001 to its end; with answer, the devices confirm every tracked bind as it goes out.
    Json Run(const char *data, bool answer) {
        // The request tree is freed right after the start, while the job may still be running, so
        // Bind_SetBind has to take what it needs before it returns.
        cJSON *d = cJSON_Parse(data);
        char mac[17];
        std::snprintf(mac, sizeof mac, "%s", kSwitchText);
        Bind_SetBind(0, mac, 1, d);
        cJSON_Delete(d);
        uint8_t sequence = 100;
        // This is a guard for a job that never clears its flag; the scaled limit of 2.2 s should
        // end it long before.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_BindSetBindThreadFlag.load() == 1 && std::chrono::steady_clock::now() < deadline) {
            for (const Bytes &f : Frames()) {
                sent.push_back(f);
                // Byte 3 is the frame id, and a bind sent with id 0 is not tracked, so there is
                // nothing to confirm.
                if (!answer || f.size() != 40 || f[12] != kBindCmdBind || f[3] == 0) continue;
                // A confirmation takes two steps in this order. The first body ties the frame id
                // to a sequence number, 101 for the first bind; the second reports status 0 under
                // that number, from the address in bytes 15 and 16. Without the first, the
                // response could not be matched to its frame.
                Bytes accepted = Body(f[3], 1, 0, 0, 0xFC00, 40, {++sequence});
                Bind_BindFrameIdHandle(accepted.data());
                Bytes rsp = Body(sequence, 1, static_cast<uint16_t>(f[15] | f[16] << 8), 0, 0xFC00, 2, {0});
                Bind_BindRspHandle(rsp.data());
            }
            // The pause is far shorter than the 300 ms between passes, so an answer normally
            // arrives before a resend.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Joining comes first, so that the last drain also catches frames written after the final
        // poll.
        runtime_JoinAllThreads();
        for (const Bytes &f : Frames()) sent.push_back(f);
        auto replies = Topic("Bind/SetBind_Respon");
        EXPECT_EQ(replies.size(), 1u);
        // With no reply an empty object is returned, so the count check above reports the failure
        // and back() is not called on an empty vector.
        return Json(replies.empty() ? "{}" : replies.back().payload);
    }
    // The forward binds (switch to lamp) among the frames sent.
    std::vector<Bytes> Binds(const char *fromText) const {
        // Bytes 17 to 24 hold the MAC the bind starts from, so passing the lamp's MAC selects the
        // binds back to the switch.
        const Bytes from = Mac(fromText);
        std::vector<Bytes> out;
        for (const Bytes &f : sent)
            if (f.size() == 40 && f[12] == kBindCmdBind && Bytes(f.begin() + 17, f.begin() + 25) == from) out.push_back(f);
        return out;
    }
};

constexpr char kLampEntry[] =
    R"({"BindName":"Hall","BindList":[{"BindType":0,"BindCluster":6,"BindMacAddr":"00124b0000000002","BindEpoint":1}]})";

TEST_F(BindSet, DeviceTargetIsBoundBothWaysAndStoredOnceConfirmed) {
    Json reply = Run(kLampEntry, true);
    EXPECT_EQ(reply.num({"Data", "Result"}), 0);
    EXPECT_EQ(reply.str({"Data", "BindName"}), "Hall");
    cJSON *answer = cJSON_GetArrayItem(reply.at({"Data", "BindList"}), 0);
    // The entry keeps this remark even though the bind was confirmed; a complete run shows in the
    // missing ResultRemark one level up.
    EXPECT_STREQ(cJSON_GetObjectItem(answer, "ResultRemark")->valuestring, "WaitBindRsp");
    EXPECT_STREQ(cJSON_GetObjectItem(answer, "ESName")->valuestring, "Lamp");
    EXPECT_EQ(cJSON_GetObjectItem(answer, "BindType")->valueint, 0);
    EXPECT_TRUE(cJSON_GetObjectItem(reply.at({"Data"}), "ResultRemark") == nullptr);
    // The name goes to the switch first, then the bind; the lamp binds back to the switch.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0][10] | sent[0][11] << 8, 0x0000);
    EXPECT_EQ(sent[0][12], 0x02);  // Write Attributes
    EXPECT_EQ(Binds(kSwitchText).size(), 1u);
    EXPECT_EQ(Binds(kLampText).size(), 1u);
    // Both records hold their confirmed member, in memory and in the file.
    auto lines = BindLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const char *text : {kSwitchText, kLampText}) {
        SCOPED_TRACE(text);
        // The test made neither record: the job creates one for each side, and each holds the
        // other side as a confirmed member.
        StandBindNode r = StandBindListGetRecordByMacCharEpoint2(text, 1);
        ASSERT_TRUE(r);
        ASSERT_EQ(bind_Members(*r).size(), 1u);
        EXPECT_EQ(r->Headmembers->IsTemp, 0);
        EXPECT_EQ(r->MemberNum, 1);
    }
}

TEST_F(BindSet, UnconfirmedBindIsResentUntilTheLimit) {
    Json reply = Run(kLampEntry, false);
    EXPECT_EQ(reply.num({"Data", "Result"}), 0);
    // Result stays 0 when the limit is hit, so this remark is what tells the caller.
    EXPECT_EQ(reply.str({"Data", "ResultRemark"}), "timeout");
    auto binds = Binds(kSwitchText);
    // A gap of 0.3 s within 2.2 s leaves room for about seven passes, but only two are required,
    // because timing varies with load.
    ASSERT_GE(binds.size(), 2u);
    EXPECT_NE(binds[0][3], binds[1][3]);  // a fresh frame id for the resend
    // The pending member stays in memory only.
    StandBindNode r = StandBindListGetRecordByMacCharEpoint2(kSwitchText, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Headmembers->IsTemp, 1);
    // The file writes a MAC in upper case with colons, hence the different form of the lamp's
    // address here.
    for (const std::string &line : BindLines()) EXPECT_EQ(line.find("00:12:4B:00:00:00:00:02"), std::string::npos);
}

// Seven entries give four answers. A 17-digit MAC, a missing cluster and the unknown type 9 are
// skipped silently; a missing device or scene is answered with a remark.
TEST_F(BindSet, EntriesThatCannotBeBoundAreAnsweredOrSkipped) {
    AddDevice("00124b00000000aa", 0xAAAA, 1, "Far", true, "aabbccddeeff");
    Json reply = Run(R"({"BindList":[
        {"BindType":0,"BindCluster":6,"BindMacAddr":"00124b00000000ff","BindEpoint":1},
        {"BindType":1,"BindCluster":6,"BindScenesId":42},
        {"BindType":0,"BindCluster":6,"BindMacAddr":"00124b00000000020","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b0000000002","BindEpoint":1},
        {"BindType":9,"BindCluster":6},
        {"BindType":0,"BindCluster":6,"BindMacAddr":"00124b00000000aa","BindEpoint":1},
        {"BindType":5,"BindCluster":6,"BindTolqSceneId":"t1","BindTolqSceneName":"Night"}]})",
                     false);
    // Failed entries set the overall Result to 1 but do not stop the later ones from being stored.
    EXPECT_EQ(reply.num({"Data", "Result"}), 1);
    cJSON *list = reply.at({"Data", "BindList"});
    ASSERT_EQ(cJSON_GetArraySize(list), 4);
    auto remark = [list](int i) { return std::string(cJSON_GetObjectItem(cJSON_GetArrayItem(list, i), "ResultRemark")->valuestring); };
    EXPECT_EQ(remark(0), "BindTagetNotExist");
    EXPECT_EQ(remark(1), "SceneNotExist");
    EXPECT_EQ(remark(2), "WaitBindRsp");
    // The entry asked for type 0; the answer changes it to 1.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 2), "BindType")->valueint, 1);  // another gateway
    EXPECT_EQ(remark(3), "Success");
    EXPECT_TRUE(Binds(kSwitchText).empty());  // a device of another gateway is only recorded
    auto lines = BindLines();
    // Both stored targets are members of the switch's record, so they share one line; the far
    // device gets no record of its own. Its member is saved although no confirmation came.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("00:12:4B:00:00:00:00:AA"), std::string::npos);
    EXPECT_NE(lines[0].find("\"Night\""), std::string::npos);
}

// An object in place of the array counts as an empty list: the run succeeds and a record without
// members is written.
TEST_F(BindSet, ListThatIsNotAnArrayStillStoresTheRecordAndAnswers) {
    Json reply = Run(R"({"BindName":"Key","BindList":{}})", false);
    EXPECT_EQ(reply.num({"Data", "Result"}), 0);
    EXPECT_EQ(cJSON_GetArraySize(reply.at({"Data", "BindList"})), 0);
    EXPECT_EQ(BindLines().size(), 1u);
}
}  // namespace

namespace {
TEST_F(BindSet, StartUpReadsEveryBoundFunction) {
    auto r = std::make_shared<StandBindRecord_t>();
    StandBindMembersRecord_t f;
    f.Type = kBindQuvixFunction;
    f.ClusterId = 6;
    std::snprintf(f.BindQuvixFunctionSPKSid, sizeof f.BindQuvixFunctionSPKSid, "%s", "function-sid");
    StandBindListAddBindMember(r.get(), &f);
    // The second member has another type and is given no function SID, so it must not cause a
    // read. That is why one message is expected for two members.
    StandBindMembersRecord_t s;
    s.Type = kBindQuvixScene;
    s.ClusterId = 6;
    StandBindListAddBindMember(r.get(), &s);
    StandBindListAddBind(r);
    Bind_ReadcontrolledSid();
    auto reads = Topic("/base/gw_id/thing/property/read");
    ASSERT_EQ(reads.size(), 1u);
    Json j(reads[0].payload);
    EXPECT_EQ(j.str({"tag"}), "real");
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(j.at({"objects"}), 0), "sid")->valuestring, "function-sid");
}
}  // namespace
