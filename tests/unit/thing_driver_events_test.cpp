// Driver events between the gateway and the thing-model host, the bridge's messages for bound switches and
// scenes, and the logic reply mirrors.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "automation/scene_run.h"
#include "cloud/cloud_state.h"
#include "runtime/debuglog.h"
#include "thing/services/bind_senders.h"
#include "thing/services/driver_events.h"
#include "thing/services/scene_events.h"
#include "thing_fixture.h"

namespace {
using thingtest::Message;

// Guards sAll. RecordAll holds it while it appends, and the fixture and the tests take it to clear
// or read the list.
std::mutex sAllLock;
std::vector<std::string> sAll;  // every local publication, "DebugRsp" too

// Stores each publication as "topic payload". Both texts are built from pointer and length, so
// neither needs a terminating zero. The lock is released before the call is passed on, so it is
// not held while the fixture's recorder runs, and that recorder still sees what it would have seen
// without this hook.
void RecordAll(char *payload, int len, char *topic, unsigned short tl) {
    {
        std::lock_guard<std::mutex> l(sAllLock);
        sAll.emplace_back(std::string(topic, tl) + " " + std::string(payload, static_cast<size_t>(len)));
    }
    thingtest::RecordPublish(payload, len, topic, tl);
}

class DriverEvents : public thingtest::Bridge {
protected:
    // The base fixture comes first because its ports are read back here and only brokerAll is
    // replaced; the other ports stay as it set them. Clearing sAll drops what earlier tests
    // published.
    void SetUp() override {
        Bridge::SetUp();
        FanoutPorts ports = fanout_Ports();
        ports.brokerAll = RecordAll;
        fanout_SetPortsForTest(ports);
        {
            std::lock_guard<std::mutex> l(sAllLock);
            sAll.clear();
        }
        ResetFlags();
    }
    // One test turns debug_onoff on. It is a global, so it has to go back to 0 or later tests
    // would run with debug copies enabled.
    void TearDown() override {
        debug_onoff = 0;
        Bridge::TearDown();
    }
    // These are process globals that outlive a test. The table test below also calls this before
    // each row, so an expected 0 shows that the handler left the flag alone.
    static void ResetFlags() {
        g_QuvixUnbindStatus = 0;
        g_QuvixSetMacFlag = 0;
        g_QuvixSetSecretFlag = 0;
        g_VEZAdidCloudStatus = 0;
        GwType_GWOVAROConfigStatus = 0;
        g_StateCode.clear();
    }
    // Runs a handler on parsed text and returns its string reply. Request and reply are each held
    // by a JsonPtr, so the handler must not keep or free the request. A null or non-string reply
    // becomes "(none)".
    static std::string Answer(cJSON *(*handler)(cJSON *), const char *request) {
        JsonPtr in(cJSON_Parse(request));
        JsonPtr out(handler(in.get()));
        return cJSON_IsString(out.get()) ? out->valuestring : "(none)";
    }
};

// The outcome may stand under "value" or "result". For unbind, success gives 1, failed gives -1
// and any other word here leaves 0. In the row with two cloud_status events, the failed one
// empties the state text but leaves the status at 1. Names and values must match whole:
// "set_mac_x" and "successful" change nothing.
TEST_F(DriverEvents, HostEventsDownSetTheFlagsTheyName) {
    const struct {
        const char *objects;
        int unbind, mac, secret, cloud;
        const char *state;
    } cases[] = {
        {R"([{"event":"unbind","result":"success"}])", 1, 0, 0, 0, ""},
        {R"([{"event":"unbind","value":"failed"}])", -1, 0, 0, 0, ""},
        {R"([{"event":"unbind","value":"later"}])", 0, 0, 0, 0, ""},
        {R"([{"event":"cloud_status","value":"true"}])", 0, 0, 0, 1, "Success"},
        {R"([{"event":"cloud_status","value":"true"},{"event":"cloud_status","result":"failed"}])", 0, 0, 0, 1, ""},
        {R"([{"event":"set_mac","value":"success"},{"event":"set_secret","result":"success"}])", 0, 1, 1, 0, ""},
        {R"([{"event":"set_mac_x","value":"success"},{"event":"set_secret","value":"successful"}])", 0, 0, 0, 0, ""},
        {R"([{"event":7,"value":"success"},"x"])", 0, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.objects);
        ResetFlags();
        // Entries of the wrong type, such as a numeric event or a bare string, are skipped and the
        // request is still answered 200.
        EXPECT_EQ(Answer(QuvixOther_CustomDriverEventDown, (std::string(R"({"id":"1","objects":)") + c.objects + "}").c_str()),
                  "200");
        EXPECT_EQ(g_QuvixUnbindStatus.load(), c.unbind);
        EXPECT_EQ(g_QuvixSetMacFlag.load(), c.mac);
        EXPECT_EQ(g_QuvixSetSecretFlag.load(), c.secret);
        EXPECT_EQ(g_VEZAdidCloudStatus.load(), c.cloud);
        EXPECT_EQ(g_StateCode.get(), c.state);
    }
    EXPECT_EQ(Answer(QuvixOther_CustomDriverEventDown, R"({"id":"1"})"), "200");
}

// An accepted value is stored as its number: "7" gives 7. The value "77" must leave 0, so
// comparing just the first character would not do, and "other" shows that the event name counts
// too.
TEST_F(DriverEvents, PeerPlatformStateTakesOnlyItsFourValues) {
    const struct {
        const char *event, *value;
        int state;
    } cases[] = {{"ovaro", "7", 7}, {"ovaro_config", "5", 5}, {"ovaro", "2", 0}, {"ovaro", "77", 0}, {"other", "1", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.event) + "=" + c.value);
        // Without this the 5 stored by the second row would still be there in the third, which
        // expects 0.
        GwType_GWOVAROConfigStatus = 0;
        EXPECT_EQ(Answer(QuvixOther_CustomDriverEventUp, (std::string(R"({"objects":[{"event":")") + c.event +
                                                           R"(","value":")" + c.value + "\"}]}")
                                                              .c_str()),
                  "200");
        EXPECT_EQ(GwType_GWOVAROConfigStatus.load(), c.state);
    }
}

TEST_F(DriverEvents, EventsUpReachTheHostAndTheSecretNoLocalClient) {
    debug_onoff = 1;  // the link's own debug copies too
    // The counter is advanced before use and wraps from 255 to 1, skipping 0, so the three
    // messages carry 255, 1 and 2.
    QuvixId = 254;
    ZBDriver_CustomDriverEventUpStr("set_mac", "00124b001f2e3d01");
    ZBDriver_CustomDriverEventUpStr("set_secret", "S3cr3tValue");
    ZBDriver_CustomDriverEventUpInt(1, 1);
    std::vector<Message> sent = SentOn("/user/ipc/custom/driver/event/up");
    // An assertion that ends the test, because objects[1] and objects[2] are indexed below.
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> ids, objects;
    for (const Message &m : sent) {
        JsonPtr j(m.json());
        ids.push_back(cJSON_GetObjectItem(j.get(), "id")->valuestring);
        EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(j.get(), "time_stamp")));
        objects.push_back(Print(cJSON_GetObjectItem(j.get(), "objects")));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"255", "1", "2"}));
    EXPECT_EQ(objects[1], R"([{"event":"set_secret","value":"S3cr3tValue"}])");
    EXPECT_EQ(objects[2], R"([{"event":"unbind","value":"request"}])");
    {
        std::lock_guard<std::mutex> l(sAllLock);
        // With an empty record the search that follows would pass without checking anything, so
        // there must be at least one publication.
        EXPECT_FALSE(sAll.empty());
        for (const std::string &m : sAll) EXPECT_EQ(m.find("S3cr3tValue"), std::string::npos) << m;
    }
    // Not registered: nothing is sent.
    Clear();
    unixClientConnectStatus = 0;
    ZBDriver_CustomDriverEventUpStr("unbind", "request");
    EXPECT_TRUE(thingtest::Sent().empty());
}

// These senders use the fixed id "123" instead of the counter. Host and local clients must get the
// same text, compared byte for byte, so key order matters as well.
TEST_F(DriverEvents, BindMessagesGoToLocalClientsAndToTheHostWhileRegistered) {
    JsonPtr status(cJSON_Parse(R"([{"key":"on_off","value":"on"},{"key":"brightness","value":"40"}])"));
    ZBDriver_BindThingPropertyDown("SID1", "on_off", "off");
    ZBDriver_BindThingPropertyDownStatusArray("SID2", status.get());
    ZBDriver_BindThingPropertyRead("SID3");
    const std::vector<std::string> expected = {
        R"({"id":"123","objects":[{"sid":"SID1","status":[{"key":"on_off","value":"off"}]}]})",
        R"({"id":"123","objects":[{"sid":"SID2","status":[{"key":"on_off","value":"on"},{"key":"brightness","value":"40"}]}]})",
        R"({"id":"123","tag":"real","objects":[{"sid":"SID3"}]})",
    };
    std::vector<std::string> host, local;
    // Collects the two "down" messages before the "read" one to match the order of expected. The
    // order between the two topics is therefore not tested.
    for (const char *topic : {"/base/gw_id/thing/property/down", "/base/gw_id/thing/property/read"}) {
        for (const Message &m : SentOn(topic)) host.push_back(m.payload);
        for (const Message &m : PublishedOn(topic)) local.push_back(m.payload);
    }
    EXPECT_EQ(host, expected);
    EXPECT_EQ(local, expected);
    EXPECT_EQ(cJSON_GetArraySize(status.get()), 2);  // the caller's array is its own still

    Clear();
    // Losing the registration stops the host copy, while the local publication still goes out.
    unixClientConnectStatus = 0;
    ZBDriver_BindThingPropertyRead("SID3");
    EXPECT_TRUE(thingtest::Sent().empty());
    EXPECT_EQ(PublishedOn("/base/gw_id/thing/property/read").size(), 1u);
}

TEST_F(DriverEvents, SceneExecuteAsksTheHost) {
    // The id is the advanced counter, so 9 here becomes "10" in the message.
    QuvixId = 9;
    EXPECT_EQ(ZBDriver_BindCustomSceneExecute("5CE0E5CE0E5CE0E5CE0E5CE0E5CE"), 0);
    std::vector<Message> sent = SentOn("/user/gw_id/custom/scene/execute");
    ASSERT_EQ(sent.size(), 1u);
    JsonPtr j(sent[0].json());
    EXPECT_STREQ(cJSON_GetObjectItem(j.get(), "id")->valuestring, "10");
    EXPECT_EQ(Print(cJSON_GetObjectItem(j.get(), "objects")), R"([{"sid":"5CE0E5CE0E5CE0E5CE0E5CE0E5CE"}])");
}

// The two calls come from the scene code and must end up on the host topics. The list request
// keeps the caller's id, "7", instead of drawing a new one from the counter.
TEST_F(DriverEvents, TheLocalScenesAskTheHostThroughTheirPort) {
    scene_RunHostScene("5CE0E5CE0E5CE0E5CE0E5CE0E5CE");
    JsonPtr request(cJSON_Parse(R"({"id":"7","time_stamp":"1"})"));
    scene_AskHostScenes(request.get());
    std::vector<Message> run = SentOn("/user/gw_id/custom/scene/execute");
    std::vector<Message> list = SentOn("/user/gw_id/custom/scene/list/get");
    ASSERT_EQ(run.size(), 1u);
    ASSERT_EQ(list.size(), 1u);
    JsonPtr asked(list[0].json());
    EXPECT_STREQ(cJSON_GetObjectItem(asked.get(), "id")->valuestring, "7");
}

TEST_F(DriverEvents, LogicRepliesAreMirroredUnderTheirNames) {
    const char *request = R"({"id":"4","objects":[{"sid":"L1"}]})";
    // Each h is a pointer to a reply handler. They return no string, hence "(none)"; their effect
    // is the publication checked below.
    for (cJSON *(*h)(cJSON *) : {QuvixLogic_CustomLogicListGet_Reply, QuvixLogic_CustomLogicGet_Reply,
                                 QuvixLogic_CustomLogicEdit_Reply, QuvixLogic_CustomLogicDelete_Reply})
        EXPECT_EQ(Answer(h, request), "(none)");
    for (const char *name : {"QuvixLogic_CustomLogicListGet_Reply", "QuvixLogic_CustomLogicGet_Reply",
                             "QuvixLogic_CustomLogicEdit_Reply", "QuvixLogic_CustomLogicDelete_Reply"}) {
        std::vector<Message> m = PublishedOn(name);
        ASSERT_EQ(m.size(), 1u) << name;
        // The text can be compared directly because request is already written the way cJSON
        // prints without formatting, with no spaces.
        EXPECT_EQ(m[0].payload, request);
    }
}

TEST(DriverText, CaseChangesTouchOnlyAsciiLetters) {
    // The bytes c3 a9 are one UTF-8 character and must pass through unchanged; the x after them
    // shows that conversion goes on past it. That x also ends the hex escape, which a letter from
    // a to f would have extended.
    char a[] = "ab-Z09\xc3\xa9x";
    EXPECT_STREQ(StrLowerCaseToUpperCase(a), "AB-Z09\xc3\xa9X");
    EXPECT_STREQ(StrUpperCaseToLowerCase(a), "ab-z09\xc3\xa9x");
    EXPECT_EQ(StrLowerCaseToUpperCase(nullptr), nullptr);
}

}  // namespace
