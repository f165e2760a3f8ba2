// The topic table: which handler a received topic reaches, under which lock, and what goes back on which topic.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "thing/model/thing_state.h"
#include "thing/link/topic_frame.h"
#include "thing/topics/topic_table.h"
#include "thing/link/uds_link.h"
#include "thing/services/device_oid_list.h"

namespace {

std::mutex sLock;
// Filled by Record in sending order. Tests that send in several steps clear it in between, so that
// each step sees only its own replies.
std::vector<std::pair<std::string, std::string>> sSent;  // topic, payload
std::vector<std::string> sCalls;                          // handler name, "+locked" when the mapping lock was held

int Record(const unsigned char *frame, int size) {
    std::string text(reinterpret_cast<const char *>(frame), static_cast<size_t>(size));
    // Only text frames are kept. Topic and payload are stored as strings of their own, because
    // text ends with this function.
    topicframe_Cut(text, [](const LinkFrame &f) {
        if (f.kind == LinkFrame::Kind::Text) sSent.emplace_back(std::string(f.topic), std::string(f.payload));
    });
    return size;
}

// Tells whether some thread, the caller included, holds the mapping lock. The probe runs on a
// thread of its own, since try_lock on a mutex the caller already owns is undefined for a plain
// mutex and succeeds for a recursive one. A lock won by the probe is released at once, and the
// join makes held ready to read.
bool MappingLockHeldElsewhere() {
    bool held = false;
    std::thread([&] {
        held = !operate_sid_list_mutex.try_lock();
        if (!held) operate_sid_list_mutex.unlock();
    }).join();
    return held;
}

// Each probe handler passes through here while it is being dispatched, so the lock state recorded
// is the one thing_HandleTopic set up for that call.
cJSON *Called(const char *name, cJSON *result) {
    sCalls.push_back(std::string(name) + (MappingLockHeldElsewhere() ? "+locked" : ""));
    return result;
}

// The probes differ in the kind of result they return, because that kind decides the reply: a
// string, an object, a number that is neither, or no result at all.
cJSON *GiveString(cJSON *) { return Called("string", cJSON_CreateString("200")); }
cJSON *GiveObject(cJSON *) { return Called("object", cJSON_Parse(R"({"sid":"S"})")); }
cJSON *GiveNumber(cJSON *) { return Called("number", cJSON_CreateNumber(3)); }
cJSON *GiveNothing(cJSON *) { return Called("nothing", nullptr); }
cJSON *SceneProbe(cJSON *) { return Called("scene", nullptr); }
cJSON *DeviceProbe(cJSON *) { return Called("device", nullptr); }
// Returns "500" so that its result can be told from the "200" code of the acknowledgement.
cJSON *DownProbe(cJSON *) { return Called("down", cJSON_CreateString("500")); }

class ThingTopics : public ::testing::Test {
protected:
    void SetUp() override {
        fanout_SetPortsForTest(fanout_SilentPortsForTest());
        uds_SetWriterForTest(Record);
        sSent.clear();
        sCalls.clear();
        // The table is emptied before it is filled, so rows from an earlier test do not pile up.
        // The probe rows are added to the regular ones that A_commands_init registers.
        A_commands_ClearForTest();
        A_commands_init();
        A_commands_register("gateway", "/t/string", "/t/string_reply", GiveString);
        A_commands_register("gateway", "/t/object", "/t/object_reply", GiveObject);
        A_commands_register("gateway", "/t/number", "/t/number_reply", GiveNumber);
        A_commands_register("gateway", "/t/nothing", "/t/nothing_reply", GiveNothing);
        // "NULL" is ordinary text here, not a null pointer. It is appended like a reply suffix,
        // which gives the topic ending in "gatewayNULL" expected below.
        A_commands_register("gateway", "/t/nullrow", "NULL", GiveObject);
        A_commands_register("scene", "/probe", "NULL", SceneProbe);
        A_commands_register("device", "/probe", "NULL", DeviceProbe);
        // Both flags must be set for replies to go out; with the second one at 0 the handlers
        // still run but nothing is sent.
        unixClientSocketConnectStatus = 1;
        unixClientConnectStatus = 1;
    }
    void TearDown() override {
        uds_SetWriterForTest(nullptr);
        unixClientSocketConnectStatus = 0;
        unixClientConnectStatus = 0;
        // Takes the probe rows out again, so that they cannot catch topics in other tests.
        A_commands_ClearForTest();
    }
    // Expects exactly one sent message, on the given topic, and returns its payload as a tree the
    // caller must delete. It uses EXPECT and a null return because the fatal ASSERT macros work
    // only in functions returning void.
    static cJSON *Only(const std::string &topic) {
        EXPECT_EQ(sSent.size(), 1u);
        if (sSent.size() != 1) return nullptr;
        EXPECT_EQ(sSent[0].first, topic);
        return cJSON_Parse(sSent[0].second.c_str());
    }
};

std::string Str(const cJSON *o, const char *key) {
    const cJSON *v = cJSON_GetObjectItem(o, key);
    return cJSON_IsString(v) ? v->valuestring : "<none>";
}

TEST_F(ThingTopics, HeartbeatIsAnsweredWithTheDriverNameOnlyAndResetsTheCount) {
    unixClientConnectTimeout = 40;
    thing_HandleTopic("/user/ipc/custom/driver/heartbeat", R"({"id":"5"})");
    ASSERT_EQ(sSent.size(), 1u);
    EXPECT_EQ(sSent[0].first, "/user/ipc/custom/driver/heartbeat_reply");
    // The whole payload is compared, so the request's id must not be echoed, unlike in the replies
    // of the gateway rows.
    EXPECT_EQ(sSent[0].second, R"({"driver":"zigbee"})");
    EXPECT_EQ(unixClientConnectTimeout.load(), 0);

    sSent.clear();
    unixClientConnectTimeout = 40;
    // An array is valid JSON but not an object: it gets no answer and does not count as a
    // heartbeat, so the count stays at 40.
    thing_HandleTopic("/user/ipc/custom/driver/heartbeat", "[1]");
    EXPECT_TRUE(sSent.empty());
    EXPECT_EQ(unixClientConnectTimeout.load(), 40);
}

TEST_F(ThingTopics, ConnectReplyRegistersWithoutAnAnswer) {
    unixClientConnectStatus = 0;
    thing_HandleTopic("/user/ipc/custom/driver/connect_reply", "{}");
    EXPECT_EQ(unixClientConnectStatus.load(), 1);
    EXPECT_TRUE(sSent.empty());
}

TEST_F(ThingTopics, TheConnectMessageCarriesTheImagesOfEveryUsableGatewayNode) {
    // The test changes the shared list, so it holds the mapping lock throughout, including while
    // uds_connect_send_cmd reads the list.
    std::lock_guard lock(operate_sid_list_mutex);
    // The second node has no "device_mac" and must be left out, so images 1 and 3 are expected but
    // not 2.
    g_MappingTableGwUpgradeJsonList = cJSON_Parse(R"({"objects":[
        {"oid_info":{"oid":"0000A","device_mac":"a","image_info":[{"imageId":"1"}]}},
        {"oid_info":{"oid":"0000B","image_info":[{"imageId":"2"}]}},
        {"oid_info":{"oid":"0000C","device_mac":"c","image_info":[{"imageId":"3"}]}}]})");
    uds_connect_send_cmd();
    cJSON_Delete(g_MappingTableGwUpgradeJsonList);
    g_MappingTableGwUpgradeJsonList = nullptr;
    // With a null list the message still goes out, only without any image_info member.
    uds_connect_send_cmd();
    ASSERT_EQ(sSent.size(), 2u);
    std::vector<std::string> members[2];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sSent[i].first, "/user/ipc/custom/driver/connect");
        JsonPtr connect(cJSON_Parse(sSent[i].second.c_str()));
        // The members are walked one by one because image_info occurs twice in the same object,
        // and a lookup by name would return only the first.
        for (const cJSON *m = connect ? connect->child : nullptr; m; m = m->next)
            members[i].push_back(m->string + (cJSON_IsArray(m) ? "=" + bus_PrintJson(m, false) : ""));
    }
    const std::vector<std::string> withList{"driver", "code", "IMEI", R"(image_info=[{"imageId":"1"}])",
                                            R"(image_info=[{"imageId":"3"}])"};
    EXPECT_EQ(members[0], withList);
    EXPECT_EQ(members[1], (std::vector<std::string>{"driver", "code", "IMEI"}));
}

TEST_F(ThingTopics, PropertyDownIsAcknowledgedBeforeItsHandlerRunsWithoutTheLock) {
    A_commands_register("property", "/down", "/down_reply", DownProbe);
    // The key "property" occurs in the topic and the rest, "/down", equals the row's suffix. The
    // one message sent carries code "200", so it is the acknowledgement and not the probe's
    // result.
    thing_HandleTopic("/base/gw_id/thing/property/down", R"({"id":"9","time_stamp":"1231000","objects":[]})");
    cJSON *ack = Only("/base/gw_id/thing/property/down_reply");
    EXPECT_EQ(Str(ack, "id"), "9");
    EXPECT_EQ(Str(ack, "time_stamp"), "1231000");
    EXPECT_EQ(Str(ack, "code"), "200");
    EXPECT_EQ(Str(ack, "bufferZoneSize"), "500");
    cJSON_Delete(ack);
    // The missing "+locked" shows that this handler ran without the mapping lock.
    EXPECT_EQ(sCalls, std::vector<std::string>{"down"});  // its own "500" is not sent
}

TEST_F(ThingTopics, HandlerResultsBecomeReplies) {
    // A string result becomes "code" and brings "bufferZoneSize" with it, an object goes under
    // "objects", and a number adds nothing beyond the echoed id and time stamp. The keys are
    // listed in the order they are sent.
    struct Case {
        const char *suffix;
        const char *topic;  // the reply topic, or null for no reply
        std::vector<const char *> keys;
    } cases[] = {
        {"/t/string", "/user/ipc/custom/gateway/t/string_reply", {"id", "time_stamp", "code", "bufferZoneSize"}},
        {"/t/object", "/user/ipc/custom/gateway/t/object_reply", {"id", "time_stamp", "objects"}},
        {"/t/number", "/user/ipc/custom/gateway/t/number_reply", {"id", "time_stamp"}},
        {"/t/nothing", nullptr, {}},
        {"/t/nullrow", "/user/ipc/custom/gatewayNULL", {"id", "time_stamp", "objects"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suffix);
        sSent.clear();
        sCalls.clear();
        thing_HandleTopic(std::string("/user/ipc/custom/gateway") + c.suffix, R"({"id":"41","time_stamp":"77"})");
        ASSERT_EQ(sCalls.size(), 1u);
        EXPECT_NE(sCalls[0].find("+locked"), std::string::npos);  // every other handler runs under the lock
        if (!c.topic) {
            EXPECT_TRUE(sSent.empty());
            continue;
        }
        cJSON *reply = Only(c.topic);
        std::vector<const char *> keys;
        for (const cJSON *m = reply ? reply->child : nullptr; m; m = m->next) keys.push_back(m->string);
        // Fatal on a mismatch, so the loop below cannot index past the shorter list.
        ASSERT_EQ(keys.size(), c.keys.size());
        for (size_t i = 0; i < keys.size(); ++i) EXPECT_STREQ(keys[i], c.keys[i]);
        EXPECT_EQ(Str(reply, "id"), "41");
        // Deleted last, because keys holds pointers to names inside this tree.
        cJSON_Delete(reply);
    }
}

TEST_F(ThingTopics, TheFirstRowWhoseKeyOccursDecidesAndOthersAreNotTried) {
    // Both "device" and "scene" occur in this topic, and after "scene" the rest is "/probe", which
    // is a scene row. The device row has the same suffix but is not reached.
    thing_HandleTopic("/x/device/scene/probe", "{}");
    EXPECT_EQ(sCalls, std::vector<std::string>{"scene+locked"});
    sCalls.clear();
    // "scene" occurs first in the table, and its rows hold no "/device/probe": nothing is called.
    thing_HandleTopic("/x/scene/device/probe", "{}");
    EXPECT_TRUE(sCalls.empty());
}

TEST_F(ThingTopics, UnknownTopicsAndBadPayloadsReachNoHandler) {
    const std::pair<const char *, const char *> cases[] = {
        {"/user/ipc/custom/driver/restore/notice", "{}"},  // key known, suffix not
        {"/user/gw_id/custom/logic/edit_reply", "{}"},     // no row
        {"/user/ipc/custom/gateway/t/string", "not json"},
        {"/user/ipc/custom/gateway/t/stringx", "{}"},  // suffixes compare exactly
    };
    // Nothing is cleared between the cases, so a call or reply caused by one of them also fails
    // those after it; the topic printed first is the culprit.
    for (auto [topic, payload] : cases) {
        thing_HandleTopic(topic, payload);
        EXPECT_TRUE(sCalls.empty()) << topic;
        EXPECT_TRUE(sSent.empty()) << topic;
    }
}

TEST_F(ThingTopics, NothingIsAnsweredWhileUnregistered) {
    unixClientConnectStatus = 0;
    thing_HandleTopic("/user/ipc/custom/gateway/t/object", R"({"id":"1"})");
    thing_HandleTopic("/user/ipc/custom/driver/heartbeat", R"({"id":"5"})");
    // The single call is the object probe: the handler runs even while unregistered, and only the
    // sending is held back.
    EXPECT_EQ(sCalls.size(), 1u);
    EXPECT_TRUE(sSent.empty());
}

}  // namespace
