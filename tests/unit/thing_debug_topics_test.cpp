// The broker's test topics: served only behind MESHHUBD_THING_TEST, rules taken in order, relays only while the
// link is registered, door-service requests never copied to the debug channel.
#include "thing_fixture.h"

#include "thing/topics/debug_topics.h"

namespace {
using thingtest::Bridge;
using thingtest::Message;

// Each test hands a topic and a payload to ZBDriver_PublishTopicQuvixTestHandle and then looks at
// three records: messages relayed over the link, publications to the local broker, and debug
// lines. RecordAll splits the broker traffic, keeping DebugRsp payloads in sDebug and passing the
// rest to the shared fixture's recorder. sDebugLock guards sDebug, while the link messages are
// read under the fixture's own lock. The test setting is switched on in SetUp and off in TearDown,
// because without it the handler does nothing.
std::mutex sDebugLock;
std::vector<std::string> sDebug;
void RecordAll(char *payload, int len, char *topic, unsigned short) {
    std::lock_guard<std::mutex> l(sDebugLock);
    if (std::strcmp(topic, "DebugRsp") == 0) sDebug.emplace_back(payload, static_cast<size_t>(len));
    else thingtest::RecordPublish(payload, len, topic, 0);
}

class ThingTestTopics : public Bridge {
protected:
    void SetUp() override {
        // The fixture is set up first, so that the ports installed below are the ones in force
        // during the test.
        Bridge::SetUp();
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = RecordAll;
        fanout_SetPortsForTest(ports);
        thing_SetTestTopicsForTest(true);
        std::lock_guard<std::mutex> l(sDebugLock);
        sDebug.clear();
    }
    void TearDown() override {
        thing_SetTestTopicsForTest(false);
        Bridge::TearDown();
    }
    // The payload is taken by value, so the handler gets a writable buffer of its own, even when
    // the test passes a literal.
    static int Publish(const std::string &topic, std::string payload) {
        return ZBDriver_PublishTopicQuvixTestHandle(9, topic.c_str(), payload.data(), static_cast<int>(payload.size()));
    }
    // Copies the topics in the order of sending while the lock is held, so tests can compare them
    // without holding it.
    static std::vector<std::string> Topics() {
        std::lock_guard<std::mutex> l(thingtest::Lock());
        std::vector<std::string> out;
        for (const Message &m : thingtest::Sent()) out.push_back(m.topic);
        return out;
    }
    static std::vector<std::string> Debug() {
        std::lock_guard<std::mutex> l(sDebugLock);
        return sDebug;
    }
};

TEST_F(ThingTestTopics, TheFirstMatchingRuleRelaysOnItsFixedTopic) {
    struct Case {
        const char *topic, *relay;
    };
    // Some topics contain another rule's text: down_zb_link_zb contains down_zb_link, and
    // delete/zb/link/zb contains delete/zb/link. With the shorter rule first, the longer topic
    // would go out on the wrong relay. The gw/ prefix of the first case shows that a topic need
    // not begin with Quvix.
    const Case cases[] = {
        {"gw/Quvix/Test/custom/function/list/get_all", "/user/gw_id/custom/function/list/get"},
        {"Quvix/Test/thing/property/down/down_zb_dev", "/zb_test/base/ipc/thing/property/down"},
        {"Quvix/Test/down_zb_link_zb", "/zb_test/base/ipc/thing/property/down"},
        {"Quvix/Test/down_zb_link", "/base/ipc/thing/property/down"},
        {"Quvix/Test/custom/function/attribute/edit", "/custom/function/attribute/edit"},
        {"Quvix/Test/custom/driver/bakcup/request", "/zb_test/user/ipc/custom/driver/bakcup/request"},
        {"Quvix/Test/thing/topo/delete/notify", "/thing/topo/delete/notify"},
        {"Quvix/Test/custom/device/delete/zb/link/zb", "/zb_test/user/gw_id/custom/device/delete"},
        {"Quvix/Test/custom/device/delete/zb/link", "/user/gw_id/custom/device/delete"},
        {"Quvix/Test/custom/device/group/control/property/read",
         "/zb_test/user/ipc/custom/device/group/control/property/read"},
        {"Quvix/Test/custom/gateway/time/get", "/user/ipc/custom/gateway/time/get"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topic);
        Clear();
        EXPECT_EQ(Publish(c.topic, R"({"id":"5","objects":[]})"), 0);
        ASSERT_FALSE(Topics().empty());
        // Only the last message is compared, so anything sent ahead of the relay doesn't fail the
        // case.
        EXPECT_EQ(Topics().back(), c.relay);
    }
    // The relay carries the request as it came.
    Clear();
    Publish("Quvix/Test/custom/scene/add", R"({"id":"5","objects":[{"sid":"S"}]})");
    const std::vector<Message> sent = SentOn("/user/gw_id/custom/scene/add");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, R"({"id":"5","objects":[{"sid":"S"}]})");
}

TEST_F(ThingTestTopics, WithoutTheSettingNothingHappens) {
    thing_SetTestTopicsForTest(false);
    EXPECT_EQ(Publish("Quvix/Test/custom/scene/add", R"({"id":"5"})"), 0);
    // Broken text gives 0 here but -1 with the setting on, which shows that the setting is tested
    // before the payload is parsed.
    EXPECT_EQ(Publish("Quvix/Test/custom/scene/add", "not json"), 0);
    EXPECT_TRUE(Topics().empty());
    EXPECT_TRUE(thingtest::Published().empty());
    EXPECT_TRUE(Debug().empty());
}

TEST_F(ThingTestTopics, BadPayloadsGetErrorOneAndNothingElse) {
    EXPECT_EQ(Publish("Quvix/Test/custom/scene/add", "{\"id\":"), -1);
    EXPECT_TRUE(Topics().empty());
    // The error goes to the local broker and not over the link, hence one publication and no
    // relayed topic.
    ASSERT_EQ(thingtest::Published().size(), 1u);
    EXPECT_EQ(thingtest::Published()[0].topic, "Error_Respon");
    JsonPtr e(thingtest::Published()[0].json());
    EXPECT_EQ(cJSON_GetObjectItem(e.get(), "Data_ID")->valueint, 404);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(e.get(), "Data"), "Error")->valueint, 1);
}

TEST_F(ThingTestTopics, UnregisteredLinkRelaysNothingButTheDebugLineGoesOut) {
    // One topic has a rule and the other has none, yet each leaves a debug line: the line depends
    // neither on a match nor on the link.
    unixClientConnectStatus = 0;
    Publish("Quvix/Test/custom/scene/add", R"({"id":"5"})");
    Publish("Quvix/Test/unknown", R"({"id":"6"})");
    EXPECT_TRUE(Topics().empty());
    const std::vector<std::string> debug = Debug();
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_NE(debug[0].find("Quvix/Test/custom/scene/add"), std::string::npos);
}

TEST_F(ThingTestTopics, DoorServiceRequestsAreRelayedButNeverCopiedToTheDebugChannel) {
    Publish("Quvix/Test/thing/service/doorPwdAdd/down", R"({"id":"5","objects":[{"pwd":"123456"}]})");
    EXPECT_EQ(Topics(), (std::vector<std::string>{"/zb_test/base/ipc/thing/service/doorPwdAdd/down"}));
    // Holds for each line written, and also when no line was written at all.
    for (const std::string &line : Debug()) EXPECT_EQ(line.find("123456"), std::string::npos) << line;
}

TEST_F(ThingTestTopics, TheGatewaysFunctionListRequestRaisesTheOutputFlag) {
    // The flag is global, so it is cleared first to prove that the call raised it, and cleared
    // again for the tests that follow.
    g_LevelControlOutputFlag = 0;
    ZBDriver_QuvixTestCustomFunctionListGetVoid();
    EXPECT_EQ(g_LevelControlOutputFlag.load(), 1);
    ASSERT_EQ(SentOn("/user/gw_id/custom/function/list/get").size(), 1u);
    g_LevelControlOutputFlag = 0;
}

}  // namespace
