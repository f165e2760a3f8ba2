// The thing-model host's scenes on the gateway: the list reply's mark and sweep, the deferred status with the key
// LEDs of bound switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "automation/scene_commands.h"
#include "bind_fixture.h"
#include "bus/replies.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/standbind_table.h"
#include "thing/services/scene_events.h"
#include "runtime/lifecycle.h"
#include "thing/topics/zbdriver.h"

namespace {
using bindtest::Bytes;
using bindtest::Mac;

// The three sids have the full 28 digits and start with different letters, so the sorted output of
// Scenes() lists them in the order A, B, C.
constexpr char kSidA[] = "AAAA0000000000000000000000A1";
constexpr char kSidB[] = "BBBB0000000000000000000000B2";
constexpr char kSidC[] = "CCCC0000000000000000000000C3";
constexpr char kShortSid[] = "DDDD000000000000000000000D4";  // 27 digits

struct HostScenes : bindtest::BindFixture {
    // The objects text is pasted in unquoted, so a test can pass something other than an array,
    // such as "{}".
    static int ListReply(const std::string &objects) {
        JsonPtr reply(cJSON_Parse((R"({"id":"1","code":"200","objects":)" + objects + "}").c_str()));
        return ZBDriver_CustomSceneListGetReply(reply.get());
    }
    // A null name or status leaves the member out altogether, which is not the same as an empty
    // text: a missing one can be filled from the element before it.
    static std::string Element(const char *sid, const char *name = nullptr, const char *status = nullptr) {
        std::string e = std::string(R"({"sid":")") + sid + "\"";
        if (name) e += std::string(R"(,"name":")") + name + "\"";
        if (status) e += std::string(R"(,"status":")") + status + "\"";
        return e + "}";
    }
    // The host's scenes in the list: "sid name status" each.
    static std::vector<std::string> Scenes() {
        std::vector<std::string> out;
        // The hold covers the whole walk, so the nodes stay valid while their next pointers are
        // followed.
        ListWalkHold hold(sceneList_Guard());
        for (SceneNode s = sceneList_Head(); s; s = s->next)
            if (s->SceneType == 1) out.push_back(std::string(s->QuvixSceneSid) + " " + s->Name + " " + s->QuvixSceneStatus);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Live (not deleted) lines of the scene file.
    static std::string SceneFile() {
        // Deletion leaves a line in the file with ";" at its start. A search of the raw text could
        // still find a removed scene, so those lines are skipped.
        std::string live;
        std::stringstream in(Read(Path("ZbGwScenelistFile.dat")));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != ';') live += line + "\n";
        return live;
    }
    std::vector<int> Removed() const {
        std::vector<int> ids;
        for (const bindtest::Published &p : Topic("Scene/Remove_Respon")) {
            JsonPtr j(cJSON_Parse(p.payload.c_str()));
            const cJSON *d = cJSON_GetObjectItem(j.get(), "Data");
            // Result and scene id are packed into one number: result 1 for scene 41 gives 1041.
            // This stays unambiguous for ids below 1000.
            ids.push_back(cJSON_GetObjectItem(d, "Result")->valueint * 1000 + cJSON_GetObjectItem(d, "ScenesId")->valueint);
        }
        return ids;
    }
    static uint16_t IdOf(const char *sid) {
        ListWalkHold hold(sceneList_Guard());
        for (SceneNode s = sceneList_Head(); s; s = s->next)
            if (std::strcmp(s->QuvixSceneSid, sid) == 0) return s->ScenesId;
        return 0;
    }
    // A switch whose key is bound to a gateway scene (type 2) or to a host scene by sid (type 3).
    void BindKey(const char *macText, uint16_t nwk, uint8_t ep, uint8_t type, uint16_t sceneId, const char *sid) {
        AddDevice(macText, nwk, ep, "Switch");
        auto r = std::make_shared<StandBindRecord_t>();
        Bytes mac = Mac(macText);
        std::memcpy(r->MacAddr, mac.data(), 8);
        r->Epoint = ep;
        StandBindMembersRecord_t m;
        m.Type = type;
        m.ClusterId = 6;
        m.ScenesId = sceneId;
        std::snprintf(m.QuvixSceneSid, sizeof m.QuvixSceneSid, "%s", sid);
        StandBindListAddBindMember(r.get(), &m);
        StandBindListAddBind(r);
    }
    // Key LED frames since the last call: the switch's NWK address and the LED value.
    std::vector<std::pair<uint16_t, uint8_t>> Leds() {
        // Frames can come from other threads, so those are joined before the frames are read;
        // otherwise an empty result would prove nothing.
        runtime_JoinAllThreads();
        std::vector<std::pair<uint16_t, uint8_t>> out;
        // Frames of 32 bytes are taken as LED frames, which also keeps index 29 in range. The
        // address has its low byte first: 0x34 in f[5] and 0x12 in f[6] give 0x1234.
        for (const Bytes &f : Frames())
            if (f.size() == 32) out.emplace_back(static_cast<uint16_t>(f[5] | f[6] << 8), f[29]);
        return out;
    }
};

// The reply is the full list of the host's scenes. Those listed are created or updated, and the
// host's scenes missing from it are removed from the list and the file, each with a removal
// answer. An empty array is therefore a valid reply that removes them all, while the gateway's own
// scene 40 survives both sweeps.
TEST_F(HostScenes, ListReplyCreatesListedScenesAndSweepsTheOthers) {
    auto local = std::make_shared<SceneRecord_t>();
    local->ScenesId = 40;
    std::snprintf(local->Name, sizeof local->Name, "Local");
    sceneDbAddscene(local.get());
    SceneListAddScene(local);

    // A second element without name or status takes those of the one before.
    EXPECT_EQ(ListReply("[" + Element(kSidA, "Hall", "on") + "," + Element(kSidB) + "]"), 0);
    EXPECT_EQ(Scenes(), (std::vector<std::string>{std::string(kSidA) + " Hall-VEZADID on",
                                                  std::string(kSidB) + " Hall-VEZADID on"}));
    EXPECT_NE(SceneFile().find(kSidB), std::string::npos);
    // The array is also kept as received, without the name and status that were filled in for the
    // second element.
    EXPECT_STREQ(g_VEZAdidCustomSceneListJsonStr.get().c_str(),
                 ("[" + Element(kSidA, "Hall", "on") + "," + Element(kSidB) + "]").c_str());
    EXPECT_TRUE(Removed().empty());

    // The id has to be read now, because the next reply removes the scene and IdOf() would then
    // return 0.
    const uint16_t b = IdOf(kSidB);
    EXPECT_EQ(ListReply("[" + Element(kSidA, "Porch", "off") + "]"), 0);
    EXPECT_EQ(Scenes(), (std::vector<std::string>{std::string(kSidA) + " Porch-VEZADID off"}));
    EXPECT_EQ(Removed(), (std::vector<int>{1000 + b}));
    EXPECT_EQ(SceneFile().find(kSidB), std::string::npos);
    EXPECT_TRUE(sceneListGetRecordByGSId(40));  // the gateway's own scene is not the host's to sweep

    EXPECT_EQ(ListReply("[]"), 0);
    EXPECT_TRUE(Scenes().empty());
    EXPECT_TRUE(sceneListGetRecordByGSId(40));
}

// Elements before the short sid keep their effect and those after it are not reached: B is renamed
// and C is not created. A is missing from the reply but stays, since the sweep does not run after
// a failure. The scenes have no status, hence the space at the end of each text.
TEST_F(HostScenes, AShortSidEndsTheReplyAndItsMarksDoNotSaveAScene) {
    ListReply("[" + Element(kSidA, "A") + "," + Element(kSidB, "B") + "]");
    // Applied up to the short sid; nothing swept.
    EXPECT_EQ(ListReply("[" + Element(kSidB, "B2") + "," + Element(kShortSid, "D") + "," + Element(kSidC, "C") + "]"),
              -1);
    EXPECT_EQ(Scenes(), (std::vector<std::string>{std::string(kSidA) + " A-VEZADID ", std::string(kSidB) + " B2-VEZADID "}));
    // The next reply without B removes it.
    ListReply("[" + Element(kSidA, "A") + "]");
    EXPECT_EQ(Scenes(), (std::vector<std::string>{std::string(kSidA) + " A-VEZADID "}));
    EXPECT_EQ(ListReply("{}"), 0);  // objects not an array: nothing changes
    EXPECT_EQ(Scenes().size(), 1u);
    EXPECT_EQ(ZBDriver_CustomSceneListGetReply(nullptr), -1);
}

TEST_F(HostScenes, OnlyTheLastStatusOfABurstIsAppliedAfterTheQuietTime) {
    ListReply("[" + Element(kSidA, "A", "off") + "]");
    const uint16_t a = IdOf(kSidA);
    // The two keys reach the same scene in different ways. The first carries the gateway's scene
    // id and no sid, the second the sid and scene id 0, so both lookups are tested.
    BindKey("00124b0000000011", 0x1111, 2, kBindScene, a, "");
    BindKey("00124b0000000012", 0x2222, 1, kBindQuvixScene, 0, kSidA);
    // Frames caused by the setup are discarded, so those read later come from the status change.
    Leds();
    ZBDriver_ResetTicksForTest();
    auto status = [](const char *value) {
        JsonPtr m(cJSON_Parse((std::string(R"({"id":"2","objects":[{"sid":")") + kSidA + R"(","status":")" + value +
                               "\"}]}")
                                  .c_str()));
        EXPECT_EQ(QuvixScene_CustomSceneStatusUp(m.get()), nullptr);
    };
    status("off");
    for (int i = 0; i < 150; ++i) ZBDriver_TimerTick();
    status("off");
    for (int i = 0; i < 150; ++i) ZBDriver_TimerTick();
    status("on");
    // A new status starts the quiet time again. By the end of this loop 899 ticks have passed
    // since the first message but 599 since the last, so nothing may be applied yet; the tick
    // after the checks is the 600th and applies "on".
    for (int i = 0; i < 599; ++i) ZBDriver_TimerTick();
    EXPECT_EQ(Scenes(), (std::vector<std::string>{std::string(kSidA) + " A-VEZADID off"}));
    EXPECT_TRUE(Leds().empty());
    ZBDriver_TimerTick();
    EXPECT_EQ(Scenes(), (std::vector<std::string>{std::string(kSidA) + " A-VEZADID on"}));
    // Both switches light their key: the one bound to the scene and the one bound to the host's sid.
    std::vector<std::pair<uint16_t, uint8_t>> leds = Leds();
    EXPECT_NE(std::find(leds.begin(), leds.end(), std::make_pair<uint16_t, uint8_t>(0x1111, 100)), leds.end());
    EXPECT_NE(std::find(leds.begin(), leds.end(), std::make_pair<uint16_t, uint8_t>(0x2222, 100)), leds.end());
    // A frame with another value would mean that one of the earlier "off" messages had been
    // applied too.
    for (const auto &l : leds) EXPECT_EQ(l.second, 100);
}

TEST_F(HostScenes, StatusStopsAtAShortSid) {
    ListReply("[" + Element(kSidA, "A", "off") + "," + Element(kSidB, "B", "off") + "]");
    JsonPtr m(cJSON_Parse((std::string(R"({"objects":[{"sid":")") + kSidA + R"(","status":"on"},{"sid":")" +
                           kShortSid + R"(","status":"on"},{"sid":")" + kSidB + R"(","status":"on"}]})")
                              .c_str()));
    // The direct call applies the status without waiting for ticks. The failure does not undo what
    // came before it: A is already "on", and B behind the short sid keeps "off".
    EXPECT_EQ(ZBDriver_CustomSceneStatusUp(m.get()), -1);
    EXPECT_EQ(Scenes(), (std::vector<std::string>{std::string(kSidA) + " A-VEZADID on",
                                                  std::string(kSidB) + " B-VEZADID off"}));
    EXPECT_EQ(ZBDriver_CustomSceneStatusUp(nullptr), -1);
}

}  // namespace
