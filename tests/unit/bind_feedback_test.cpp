/*
 * Checks how a changed state reaches the keys bound to it, as LED messages and attribute reports.
 * The property table looks only at the list of actions worked out from a status, with nothing
 * sent. The fixtures then put bind records in memory, call the senders and compare the frames that
 * arrive in the pipe. PassThroughDataId and DataFrameId are counters shared by the whole process,
 * so a test that checks an id sets its counter first.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "binding/bind_feedback.h"
#include "bind_fixture.h"
#include "coord/frame.h"
#include "zcl/zcl_report.h"

namespace {
using bindtest::Bytes;
using bindtest::Mac;
using A = FeedbackAction;

// Set during static initialisation, before a test body runs, so that the senders' waits shrink to
// a hundredth.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1) == 0;

// class 0x01, model 0x0101 (a plain light) / class 0x0E, model 0x0303 (a covering).
constexpr char kLightSid[] = "0102030405060708090101010000";
constexpr char kCoverSid[] = "0102030405060708090E03030000";
// Read by the layout above, the tenth byte gives class 0x09 and the next two model 0x0701. The
// class changes what a property means: off reports to two clusters here, but to On/Off alone for
// the light.
constexpr char kAirSid[] = "01020304050607080909070100ab";

// Compares in order, and only the fields that count for the kind: an LED action by isOpen, a
// report by cluster, attribute, type and value. The unused fields of either kind may differ.
bool Same(const std::vector<A> &got, const std::vector<A> &want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
        const A &g = got[i], &w = want[i];
        if (g.kind != w.kind) return false;
        if (g.kind == A::Led ? g.isOpen != w.isOpen
                             : g.cluster != w.cluster || g.attr != w.attr || g.type != w.type || g.value != w.value)
            return false;
    }
    return true;
}

// The actions in want are written as kind, isOpen, cluster, attribute, type, value; a report puts
// 0 in the isOpen place, which Same does not read.
struct PropertyCase {
    const char *name;
    const char *sid;
    const char *status;
    std::vector<A> want;
};

// The properties of one status are walked in order and earlier ones affect later ones: after off a
// mode shows nothing, and a set point is reported only when a mode came before it. A value that is
// not text ends the walk, so the on_off behind it is lost too.
TEST(BindFeedback, FunctionPropertiesBecomeLedsAndReports) {
    // Temperatures are reported in hundredths of a degree as signed 16-bit values: 24.5 becomes
    // 2450 and 21.5 becomes 2150, both with type 0x29.
    const PropertyCase cases[] = {
        {"light on: the On/Off report and a lit LED", kLightSid, R"([{"key":"on_off","value":"on"}])",
         {{A::Report8, 0, 0x0006, 0x0000, 0x10, 1}, {A::Led, 1}}},
        {"covering on: only the state, nothing sent", kCoverSid, R"([{"key":"on_off","value":"on"}])", {}},
        {"covering stop darkens", kCoverSid, R"([{"key":"on_off","value":"stop"}])", {{A::Led, 0}}},
        {"air conditioner off", kAirSid, R"([{"key":"on_off","value":"off"}])",
         {{A::Report8, 0, 0x0201, 0x001C, 0x30, 0}, {A::Report8, 0, 0x0202, 0x0000, 0x30, 0}, {A::Led, 0}}},
        {"mode then set point", kLightSid, R"([{"key":"mode","value":"cool"},{"key":"set_temp","value":"24.5"}])",
         {{A::Led, 1}, {A::Report8, 0, 0x0201, 0x001C, 0x30, 3}, {A::Report16, 0, 0x0201, 0x0011, 0x29, 2450}}},
        {"off then mode: the mode shows nothing", kLightSid,
         R"([{"key":"on_off","value":"off"},{"key":"mode","value":"heat"}])",
         {{A::Report8, 0, 0x0006, 0x0000, 0x10, 0}, {A::Led, 0}}},
        {"brightness 50 is level 128", kLightSid, R"([{"key":"brightness","value":"50"}])",
         {{A::Report8, 0, 0x0008, 0x0000, 0x20, 128}}},
        {"percent darkens and reports", kLightSid, R"([{"key":"percent","value":"30"}])",
         {{A::Led, 0}, {A::Report8, 0, 0x0102, 0x0008, 0x20, 30}}},
        {"set point without a mode", kLightSid, R"([{"key":"set_temp","value":"20"}])", {}},
        {"fan stop", kLightSid, R"([{"key":"fan","value":"stop"}])",
         {{A::Led, 0}, {A::Report8, 0, 0x0202, 0x0000, 0x30, 0}}},
        {"room temperature", kLightSid, R"([{"key":"room_temp","value":"21.5"}])",
         {{A::Report16, 0, 0x0201, 0x0000, 0x29, 2150}}},
        {"a number value ends the walk", kLightSid,
         R"([{"key":"brightness","value":100},{"key":"on_off","value":"on"}])", {}},
        {"not an array", kLightSid, R"({"key":"on_off","value":"on"})", {}},
    };
    for (const PropertyCase &c : cases) {
        // Names the case in a failure, since all cases share the same check.
        SCOPED_TRACE(c.name);
        cJSON *status = cJSON_Parse(c.status);
        EXPECT_TRUE(Same(bind_FunctionPropertyActions(c.sid, status), c.want));
        cJSON_Delete(status);
    }
}

// The counter is raised before it is returned, and 0 is left out: from 254 it gives 255, then 1.
TEST(BindFeedback, PassThroughIdWrapsToOne) {
    PassThroughDataId = 254;
    EXPECT_EQ(bind_TakePassThroughId(), 255);
    EXPECT_EQ(bind_TakePassThroughId(), 1);
}

constexpr char kSwitchA[] = "00124b0000000001";
constexpr char kSwitchB[] = "00124b0000000002";

// Bind adds a switch and a record with one On/Off member, in the memory list only. A scene member
// is found by its number, a function member by its sid, so each test fills the one it needs. The
// device has to be added as well, because the frames are addressed by its network address.
struct BindLeds : bindtest::BindFixture {
    void Bind(const char *macText, uint16_t nwk, uint8_t ep, uint8_t type, uint16_t sceneId, const char *sid = "") {
        AddDevice(macText, nwk, ep, "Switch");
        auto r = std::make_shared<StandBindRecord_t>();
        Bytes mac = Mac(macText);
        std::memcpy(r->MacAddr, mac.data(), 8);
        r->Epoint = ep;
        StandBindMembersRecord_t m;
        m.Type = type;
        m.ClusterId = 6;
        m.ScenesId = sceneId;
        std::snprintf(m.BindQuvixFunctionSPKSid, sizeof m.BindQuvixFunctionSPKSid, "%s", sid);
        StandBindListAddBindMember(r.get(), &m);
        StandBindListAddBind(r);
    }
};

TEST_F(BindLeds, SceneOpeningLightsEveryBoundKeyTwice) {
    Bind(kSwitchA, 0x1111, 2, kBindScene, 7);
    Bind(kSwitchB, 0x2222, 3, kBindScene, 7);
    Bind("00124b0000000009", 0x9999, 1, kBindScene, 8);  // another scene
    // The next id is 5, so the four messages carry 5, 6, 7 and 8.
    PassThroughDataId = 4;
    Bind_SeceneStatusControlLed(7, 1);
    // The LED messages are sent from a thread; without the join the pipe could still be empty or
    // half filled.
    runtime_JoinAllThreads();
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 4u);
    // The list holds the newest record first: switch B, then switch A, each twice with a new sequence byte.
    const std::pair<uint16_t, uint8_t> order[] = {{0x2222, 3}, {0x2222, 3}, {0x1111, 2}, {0x1111, 2}};
    // The message starts at byte 22 and is 8 bytes long; with 2 CRC bytes the frame has 32. Byte
    // 27 is a bit mask of the key: endpoint 3 gives 1 << 2 = 0x04, endpoint 2 gives 0x02. Byte 29
    // is the brightness, 0x64 for lit and 0 for dark.
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes &f = frames[i];
        EXPECT_EQ(f.size(), 32u);
        EXPECT_EQ(f[5] | f[6] << 8, order[i].first);
        EXPECT_EQ(f[7], 200);
        EXPECT_EQ(Bytes(f.begin() + 22, f.begin() + 30),
                  (Bytes{0x07, 0x00, 0x04, static_cast<uint8_t>(5 + i), 0x03,
                         static_cast<uint8_t>(1 << (order[i].second - 1)), 0x00, 0x64}));
    }
    // Closing darkens; IsOpen 2 sends nothing.
    Bind_SeceneStatusControlLed(7, 0);
    Bind_SeceneStatusControlLed(7, 2);
    runtime_JoinAllThreads();
    // The first read emptied the pipe, so these four are the closing alone: two keys, twice each.
    frames = Frames();
    ASSERT_EQ(frames.size(), 4u);
    for (const Bytes &f : frames) EXPECT_EQ(f[29], 0x00);
}

TEST_F(BindLeds, FunctionReportGoesOutTwiceWithOneFrameId) {
    Bind(kSwitchA, 0x1111, 2, kBindQuvixFunction, 0, kLightSid);
    // The report carries 30 itself, so the sender uses the counter's present value and not the
    // next one.
    DataFrameId = 30;
    cJSON *status = cJSON_Parse(R"([{"key":"on_off","value":"on"}])");
    Bind_FunctionControlLedVEZAdidSid(kLightSid, status);
    // The status can go right after the call, and the frames are read without a join, because this
    // sender finishes its work before it returns.
    cJSON_Delete(status);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    // The length 0x12 is 18: sixteen bytes after the length field and two for the CRC that WithCrc
    // adds.
    EXPECT_EQ(frames[0], bindtest::WithCrc({0xFE, 0x12, 0x00, 30, 0x01, 0x11, 0x11, 0x02, 0x02, 0x00, 0x06, 0x00,
                                            0x0A, 0x04, 0x00, 0x00, 0x00, 0x10, 0x01}));
    // The second copy has the same frame id, address, endpoint and cluster. The comparison stops
    // before byte 12, as the command there is 0x58 and not 0x0A, which also changes the CRC.
    EXPECT_EQ(Bytes(frames[1].begin() + 3, frames[1].begin() + 12), Bytes(frames[0].begin() + 3, frames[0].begin() + 12));
    EXPECT_EQ(frames[1][12], 0x58);
    EXPECT_EQ(frames[2][29], 100);  // the lit key LED
}
// The switches bound to another gateway's lamp: A on On/Off and on PM2.5, B only on Level, C's bind still awaits its
// answer.
struct ElseFeedback : bindtest::BindFixture {
    static constexpr char kFarLamp[] = "00124b00000000aa";
    static constexpr uint16_t kFarNwk = 0x7777;
    // The lamp goes into the list of other gateways' devices, the switches into this gateway's
    // own. The three binds differ in cluster or in IsTemp, so that a report can reach one switch
    // and must miss the others.
    void SetUp() override {
        BindFixture::SetUp();
        AddDevice(kFarLamp, kFarNwk, 1, "Far lamp", true, "aabbccddeeff");
        Bind(kSwitchA, 0x1111, 2, {0x0006, 0x042A}, 0);
        Bind(kSwitchB, 0x2222, 3, {0x0008}, 0);
        Bind("00124b0000000003", 0x3333, 1, {0x0006}, 1);
    }
    // Builds one record with a member for each cluster, all pointing at the far lamp. IsTemp 1
    // marks a bind still waiting for its answer, and such a switch is not shown the report.
    void Bind(const char *macText, uint16_t nwk, uint8_t ep, std::vector<uint16_t> clusters, uint8_t isTemp) {
        AddDevice(macText, nwk, ep, "Switch");
        auto r = std::make_shared<StandBindRecord_t>();
        // The temporary from Mac lives until the end of this statement, long enough for the copy.
        std::memcpy(r->MacAddr, Mac(macText).data(), 8);
        r->Epoint = ep;
        for (uint16_t c : clusters) {
            StandBindMembersRecord_t m;
            m.Type = kBindRelayedDevice;
            m.ClusterId = c;
            std::memcpy(m.MacAddr, Mac(kFarLamp).data(), 8);
            m.Epoint = 1;
            m.IsTemp = isTemp;
            StandBindListAddBindMember(r.get(), &m);
        }
        StandBindListAddBind(r);
    }
};

TEST_F(ElseFeedback, AnotherGatewaysReportIsShownOnTheSwitchesBoundToIt) {
    // The report frame to switch A (NWK 0x1111, endpoint 2) for a cluster, attribute, type and value bytes.
    auto toA = [](uint16_t cluster, uint16_t attr, uint8_t type, const Bytes &value) {
        // Seventeen is 12 bytes from frame id to data length, 3 for attribute and type, and 2 for
        // the CRC; a one-byte value gives 18. The data length counts attribute, type and value
        // only, here 4. Frame id and type are 0, so no answer is tracked.
        Bytes f{0xFE, static_cast<uint8_t>(value.size() + 17), 0x00, 0, 0, 0x11, 0x11, 2, 2, 0,
                static_cast<uint8_t>(cluster & 0xFF), static_cast<uint8_t>(cluster >> 8), 0x0A,
                static_cast<uint8_t>(value.size() + 3), 0x00, static_cast<uint8_t>(attr & 0xFF),
                static_cast<uint8_t>(attr >> 8), type};
        f.insert(f.end(), value.begin(), value.end());
        return bindtest::WithCrc(f);
    };
    struct Case {
        const char *name;
        uint16_t cluster;
        uint8_t command;  // 0x0A report, 0x01 read response
        Bytes data;       // record count, then the records
        std::vector<Bytes> frames;
    };
    // A failed record in a read response ends after its status: 0x4000 with status 0x86 takes
    // three bytes, and the next record must be read from there. Type 0x24 holds five bytes, over
    // the limit of four. The PM2.5 bytes are the float 35.7 and must pass through unchanged.
    // On/Off reports go to switch A alone, since B is bound on Level and C is still waiting.
    const Case cases[] = {
        {"an On/Off report", 0x0006, 0x0A, {1, 0x00, 0x00, 0x10, 0x01}, {toA(0x0006, 0x0000, 0x10, {0x01})}},
        {"a read response's failed record shows nothing", 0x0006, 0x01,
         {2, 0x00, 0x40, 0x86, 0x00, 0x00, 0x00, 0x10, 0x00}, {toA(0x0006, 0x0000, 0x10, {0x00})}},
        {"a value longer than four bytes shows nothing", 0x0006, 0x0A, {1, 0x01, 0x40, 0x24, 1, 2, 3, 4, 5}, {}},
        {"PM2.5 goes as the float the lamp sent", 0x042A, 0x0A, {1, 0x00, 0x00, 0x39, 0xcd, 0xcc, 0x0e, 0x42},
         {toA(0x042A, 0x0000, 0x39, {0xcd, 0xcc, 0x0e, 0x42})}},
        {"no switch bound on the cluster", 0x0300, 0x0A, {1, 0x00, 0x00, 0x20, 0x10}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The command decides which of the two handlers gets the body, because a read response has
        // a status byte in each record and a report has none.
        Bytes body = Body(0, 0, kFarNwk, 1, c.cluster, c.command, c.data);
        if (c.command == 0x0A) Device_ZCLReportCmdHandleElseGW(body.data());
        else Device_ZCLReadRspCmdHandleElseGW(body.data());
        // Reading empties the pipe, so each case sees only its own frames. An empty list means
        // that nothing was sent.
        EXPECT_EQ(Frames(), c.frames);
    }
}
}  // namespace
