/*
 * Drives the single-bind job from its JSON request to its MQTT reply, with the test playing both
 * the coordinator and the devices. Ask opens a job, Tick runs the handler and collects the frames
 * it sends, Ids reports a sequence number for them, and Statuses answers under those numbers. That
 * order matters, because a status can only be matched once the sequence number is known. The tests
 * follow the job by its state number: 1 and 3 belong to the unbind round, 4 to 7 to the bind
 * round, and -1 means there is no job.
 */
#include <gtest/gtest.h>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/single_bind.h"
#include "bind_fixture.h"
#include "coord/coord_readout.h"
#include "store/standbind_lookup.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;

constexpr char kSwitchText[] = "00124b0000000001";
constexpr char kLampText[] = "00124b0000000002";
constexpr char kOldText[] = "00124b0000000003";
// Both are counted in handler calls. The 3500 ms named further down for 175 ticks makes one tick
// 20 ms.
constexpr int kIdWaitTicks = 25, kStatusWaitTicks = 175;

struct SingleBind : bindtest::BindFixture {
    // Grows over the whole test, so a test that wants only the newest frames compares counts
    // before and after a tick.
    std::vector<Bytes> sent;

    void SetUp() override {
        BindFixture::SetUp();
        // The job state lives in the module and not in the fixture, so it is initialised on both
        // sides of a test. RequestsAreCheckedBeforeAnyJob, for one, ends with a job still open.
        SingleBind_Init();
        ZbGwMac.set("00124b00000000cc");
        for (const char *mac : {kLampText, kOldText, kSwitchText}) {
            ZigbeeNode n = AddDevice(mac, mac == kSwitchText ? 0x1111 : mac == kLampText ? 0x2222 : 0x3333, 1,
                                     mac == kLampText ? "Lamp" : "Device");
            // Cluster 6 is on each device and 768 is on none, which the refused request for 768
            // depends on.
            n->ZigbeeDev->InClusterList = {0x0000, 0x0006};
            n->ZigbeeDev->OutClusterList = {0x0008};
        }
    }
    void TearDown() override {
        SingleBind_Init();
        BindFixture::TearDown();
    }
    // The data text is pasted in unquoted, so it must itself be valid JSON. Only a result of -1 is
    // passed on to mqtt_failed; -2 goes unanswered. The parsed request is deleted before the
    // return, so a job that runs on through later ticks must not point into it.
    int Ask(const std::string &data, const char *src = kSwitchText) {
        std::string text = R"({"DeviceAddr":")" + std::string(src) + R"(","Epoint":1,"Data":)" + data + "}";
        cJSON *j = cJSON_Parse(text.c_str());
        const int r = single_bind_interface.single_bind(0, j);
        if (r == -1) single_bind_interface.mqtt_failed(0, j);
        cJSON_Delete(j);
        return r;
    }
    // n ticks; the ZDO frames they send are kept in order.
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            single_bind_interface.handler();
            for (const Bytes &f : Frames()) sent.push_back(f);
        }
    }
    // Filters everything sent so far: a bind or unbind for a device is 40 bytes long with its
    // command in byte 12.
    std::vector<Bytes> Zdo(uint8_t command) const {
        std::vector<Bytes> out;
        for (const Bytes &f : sent)
            if (f.size() == 40 && f[12] == command) out.push_back(f);
        return out;
    }
    // The coordinator reports sequence numbers (flag id + 100) for the requests, and the devices answer.
    void Ids(const std::vector<Bytes> &frames, int t) {
        // Byte 3 of a frame is its flag id. The sum is cut to one byte, so flag id 200 gives 300 -
        // 256 = 44; Statuses uses the same sum and therefore still matches. The tests pass t as 1
        // for unbinds and 2 for binds.
        for (const Bytes &f : frames) single_bind_interface.recev_id(t, 0, 0, f[3], static_cast<uint8_t>(f[3] + 100));
    }
    // Works only after Ids for the same frames, since a status carries the sequence number and not
    // the flag id.
    void Statuses(const std::vector<Bytes> &frames, int t, uint8_t status) {
        for (const Bytes &f : frames) single_bind_interface.recev_status(t, static_cast<uint8_t>(f[3] + 100), status);
    }
    int State() const { return SingleBind_StateForTest(kSwitchText, 1); }
    // Puts a record straight into the memory list, with one member on cluster 6 and endpoint 1 at
    // both ends. It covers one direction, so a two-way binding takes a second call with the MACs
    // swapped.
    StandBindNode Record(const char *macText, const char *memberText) {
        auto r = std::make_shared<StandBindRecord_t>();
        Bytes mac = Mac(macText), member = Mac(memberText);
        std::memcpy(r->MacAddr, mac.data(), 8);
        r->Epoint = 1;
        StandBindMembersRecord_t m;
        m.ClusterId = 6;
        std::memcpy(m.MacAddr, member.data(), 8);
        m.Epoint = 1;
        StandBindListAddBindMember(r.get(), &m);
        StandBindListAddBind(r);
        return r;
    }
};

constexpr char kToLamp[] = R"({"BindType":0,"BindClusterList":[6],"BindMacAddr":"00124b0000000002","BindEpoint":1})";

TEST_F(SingleBind, SourceWithoutARecordBindsBothWaysAndAnswersOnSuccess) {
    ASSERT_EQ(Ask(kToLamp), 0);
    // With nothing to unbind the job starts at the bind round, and no frame goes out before the
    // first tick.
    EXPECT_EQ(State(), 4);
    const auto now = std::chrono::system_clock::now();
    // A job with work ready asks for a tick at the very time passed in; line for line, the idle
    // case further down gives the largest time point instead.
    EXPECT_EQ(SingleBind_NextTickNeeded(now), now);
    Tick();
    auto binds = Zdo(kBindCmdBind);
    ASSERT_EQ(binds.size(), 2u);  // switch to lamp and back, one cluster
    EXPECT_EQ(State(), 5);
    Ids(binds, 2);
    EXPECT_EQ(State(), 6);
    Statuses(binds, 2, 0);
    EXPECT_EQ(State(), 7);
    // The statuses only bring the job to 7. It takes one more handler call to close it, so the
    // reply is looked for after this tick.
    Tick();
    EXPECT_EQ(State(), -1);
    EXPECT_EQ(SingleBind_NextTickNeeded(now), std::chrono::system_clock::time_point::max());
    auto replies = Topic("Bind/SetSingleBind_Respon");
    ASSERT_EQ(replies.size(), 1u);
    Json j(replies[0].payload);
    EXPECT_EQ(j.num({"Data", "Result"}), 0);
    EXPECT_EQ(j.str({"Data", "BindMacAddr"}), kLampText);
    EXPECT_EQ(j.num({"Device_ID"}), 0x0001);  // stored bytes 00 01, first byte high
    // Both records hold their new member, stored.
    EXPECT_EQ(BindLines().size(), 2u);
}

// The old partner is recorded in both directions, so two unbinds come first. Their statuses lead
// to state 4, where the job joins the path of a source without a record, and the binds leave on
// the tick after that.
TEST_F(SingleBind, OldDeviceBindingsAreUnboundBeforeTheNewBinds) {
    Record(kSwitchText, kOldText);
    Record(kOldText, kSwitchText);
    ASSERT_EQ(Ask(kToLamp), 0);
    EXPECT_EQ(State(), 1);
    Tick();
    auto unbinds = Zdo(kBindCmdUnbind);
    ASSERT_EQ(unbinds.size(), 2u);
    EXPECT_TRUE(Zdo(kBindCmdBind).empty());
    Ids(unbinds, 1);
    EXPECT_EQ(State(), 3);
    Statuses(unbinds, 1, 0);
    EXPECT_EQ(State(), 4);
    Tick();
    EXPECT_EQ(Zdo(kBindCmdBind).size(), 2u);
}

// One way for the coordinator and the devices to behave, with the outcome expected from it.
struct WaitCase {
    const char *name;
    bool ids;            // the coordinator reports sequence numbers
    int status;          // the devices' answer (-1: none)
    int answerAfter;     // ticks into the answer wait before the answer comes
    bool succeeds;
    size_t bindsSent;    // bind requests in all
};

// The two binds go out once and are resent three times before the job gives up, so a failing case
// counts 2 * (1 + 3) = 8 frames and a successful one 2.
TEST_F(SingleBind, WaitsResendThreeTimesAndThenGiveUp) {
    const WaitCase cases[] = {
        {"answers on time", true, 0, 1, true, 2},
        {"answer late but within the wait", true, 0, kStatusWaitTicks - 2, true, 2},
        {"ids never reported", false, -1, 0, false, 8},
        {"refused every time", true, 1, 1, false, 8},
    };
    for (const WaitCase &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        bindtest::gPublished.clear();
        // A case that succeeds leaves records behind. They are removed so that the next case again
        // starts from a source without a record and goes straight to its binds.
        StandBindListRemoveAllBind();
        ASSERT_EQ(Ask(kToLamp), 0);
        std::vector<Bytes> pending;
        int waited = 0;
        // The limit only stops a job that would not end. Four full answer waits take 4 * 175 = 700
        // ticks, far below it.
        for (int ticks = 0; State() != -1 && ticks < 5000; ++ticks) {
            const size_t before = Zdo(kBindCmdBind).size();
            Tick();
            auto all = Zdo(kBindCmdBind);
            if (all.size() > before) {
                // Only the frames of this tick are answered from here on, because a resend carries
                // new flag ids and the old ones no longer count.
                pending.assign(all.begin() + static_cast<long>(before), all.end());
                if (c.ids) Ids(pending, 2);
                waited = 0;
            } else if (State() == 6 && ++waited == c.answerAfter && c.status >= 0) {
                // The counter restarts with each send and equals answerAfter once, so a batch is
                // answered once. With 175 - 2 = 173 the answer comes just before the wait runs
                // out.
                Statuses(pending, 2, static_cast<uint8_t>(c.status));
            }
        }
        EXPECT_EQ(State(), -1);
        EXPECT_EQ(Zdo(kBindCmdBind).size(), c.bindsSent);
        // A job that gives up closes without a message on this topic.
        EXPECT_EQ(Topic("Bind/SetSingleBind_Respon").size(), c.succeeds ? 1u : 0u);
    }
}

TEST_F(SingleBind, ResendAfterARefusalTakesAFreshFlagId) {
    ASSERT_EQ(Ask(kToLamp), 0);
    Tick();
    auto first = Zdo(kBindCmdBind);
    Ids(first, 2);
    single_bind_interface.recev_status(2, static_cast<uint8_t>(first[0][3] + 100), 0);
    single_bind_interface.recev_status(2, static_cast<uint8_t>(first[1][3] + 100), 1);
    // A refusal does not cut the wait short: the job stays in state 6 for the remaining ticks,
    // although both answers are in.
    Tick(kStatusWaitTicks - 1);
    EXPECT_EQ(State(), 6);
    Tick(2);  // 3500 ms: back to sending, then sent
    auto binds = Zdo(kBindCmdBind);
    ASSERT_EQ(binds.size(), 3u);  // only the refused one again
    // Bytes 17 to 24 are the source MAC, followed by endpoint, cluster and mode up to the
    // destination at 29. Equal sources show that the direction sent again is the refused one.
    EXPECT_EQ(Bytes(binds[2].begin() + 17, binds[2].begin() + 25), Bytes(first[1].begin() + 17, first[1].begin() + 25));
    // With a new flag id, a late report for the first frame cannot be taken for one about the
    // resend.
    EXPECT_NE(binds[2][3], first[1][3]);
}

TEST_F(SingleBind, RequestsAreCheckedBeforeAnyJob) {
    // In order: a cluster the devices lack, an unknown destination, a MAC of 17 characters, a
    // scene that is not in the list, no BindType, and a type that is accepted but opens no job.
    const std::pair<const char *, int> cases[] = {
        {R"({"BindType":0,"BindClusterList":[768],"BindMacAddr":"00124b0000000002","BindEpoint":1})", -1},
        {R"({"BindType":0,"BindClusterList":[6],"BindMacAddr":"00124b00000000ff","BindEpoint":1})", -1},
        {R"({"BindType":0,"BindClusterList":[6],"BindMacAddr":"00124b00000000020","BindEpoint":1})", -1},
        {R"({"BindType":1,"BindClusterList":[6],"BindScenesId":9})", -1},
        {R"({"BindClusterList":[6]})", -1},
        {R"({"BindType":4,"BindClusterList":[6]})", 0},
    };
    for (auto [data, result] : cases) {
        SCOPED_TRACE(data);
        EXPECT_EQ(Ask(data), result);
        EXPECT_EQ(State(), -1);
    }
    // Every refusal is answered with the request itself marked as failed.
    auto failures = Topic("Bind/SetSingleBind_Respon");
    // Six requests give five failures, since the last one returned 0.
    ASSERT_EQ(failures.size(), 5u);
    // A refusal carries a lower-case result at the top level, while a finished job reports Result
    // inside Data.
    EXPECT_EQ(Json(failures[0].payload).num({"result"}), 1);
    EXPECT_EQ(Json(failures[0].payload).str({"DeviceAddr"}), kSwitchText);
    // A second request for a busy source gets no answer at all.
    ASSERT_EQ(Ask(kToLamp), 0);
    EXPECT_EQ(Ask(kToLamp), -2);
}

TEST_F(SingleBind, SceneBindAnswersAtOnce) {
    auto scene = std::make_shared<SceneRecord_t>();
    scene->ScenesId = 4;
    std::snprintf(scene->Name, sizeof scene->Name, "Evening");
    // The scene has to be listed before the request, as a scene id without a scene is refused.
    SceneListAddScene(scene);
    ASSERT_EQ(Ask(R"({"BindType":1,"BindClusterList":[6],"BindScenesId":4})"), 0);
    EXPECT_EQ(State(), -1);  // no record: made at once, no job
    auto replies = Topic("Bind/SetSingleBind_Respon");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Json(replies[0].payload).num({"Data", "BindScenesId"}), 4);
    EXPECT_EQ(Json(replies[0].payload).num({"Data", "BindType"}), 1);
    StandBindNode r = StandBindListGetRecordByMacCharEpoint2(kSwitchText, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Headmembers->Type, kBindScene);
    // With device members the answer still comes at once and the unbinds run afterwards.
    StandBindListRemoveAllBind();
    Record(kSwitchText, kOldText);
    Record(kOldText, kSwitchText);
    ASSERT_EQ(Ask(R"({"BindType":1,"BindClusterList":[6],"BindScenesId":4})"), 0);
    // One reply is left from the first half and one is new. No tick has run yet, so the answer did
    // not wait for the unbinds.
    EXPECT_EQ(Topic("Bind/SetSingleBind_Respon").size(), 2u);
    EXPECT_EQ(State(), 1);
    Tick();
    EXPECT_EQ(Zdo(kBindCmdUnbind).size(), 2u);
}
}  // namespace
