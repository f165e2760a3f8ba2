// Property up: which function a report reaches, what goes up to the host in each form, and the peer status cache
// that bound switches read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "thing/services/property_up.h"
#include "thing/model/thing_state.h"
#include "thing_fixture.h"

namespace {
using thingtest::Bridge;
using thingtest::MacOf;

constexpr char kUp[] = "/base/gw_id/thing/property/up";

// Match() asks just for the function a report belongs to, while Report() runs the whole path, with
// the cached status and the message to the host. Tests use the first for the choice and the second
// for its effects.
class ThingPropertyUp : public Bridge {
protected:
    // Returns the sid that was found, or "-" when the lookup does not return 0, so a miss can
    // stand in the same table as the hits. The lookup runs under the sid list mutex, which the
    // caller must not hold.
    std::string Match(uint8_t macLow, int ep, int cluster, int attr, int value = 0) {
        char sid[48] = {};
        std::lock_guard lock(operate_sid_list_mutex);
        return QuvixDevice_ThingPropertyUpByZCLReportMatchMacEpCSCid(sid, MacOf(macLow).c_str(), ep, 1, cluster, attr,
                                                                     value) == 0
                   ? sid
                   : "-";
    }
    int Report(uint8_t macLow, int ep, int cluster, int attr, int value) {
        // The report function takes a writable mac, so it gets a local copy.
        std::string mac = MacOf(macLow);
        return QuvixDevice_ThingPropertyUpByZCLReport(mac.data(), ep, cluster, attr, value, nullptr);
    }
};

// Cluster, attribute and value together choose the function. On device 2 an on/off report fits
// both the switch and the dimmer and goes to the one added first, while a level report fits just
// the dimmer. On device 4 both sensors share cluster 0x042B, and the attribute tells them apart.
TEST_F(ThingPropertyUp, AReportReachesTheFunctionItBelongsTo) {
    Device(1, 1);
    const std::string socket = Node(1, 1, 0x0102, "panel.socket");
    Device(2, 1);
    const std::string plain = Node(2, 1, 0x0201, "light.switch");
    const std::string dimmer = Node(2, 1, 0x0202, "light.dimming");
    Device(3, 1);
    const std::string smoke = Node(3, 1, 0x0502, "sensor.smoke", "0000002c");
    Device(4, 1);
    const std::string tvoc = Node(4, 1, 0x0512, "sensor.tvoc");
    const std::string hcho = Node(4, 1, 0x0513, "sensor.hcho");
    Device(5, 1);
    // The last argument is the channel. For attribute 0x8105 the reported value has to equal it:
    // value 3 reaches this function and value 4 reaches none.
    const std::string channel3 = Node(5, 1, 0xF002, "other.series", "00000000", 0x0003);
    struct Case {
        const char *what;
        uint8_t mac;
        int cluster, attr, value;
        std::string sid;
    } cases[] = {
        {"socket on/off", 1, 0x0006, 0, 1, socket},
        {"socket power", 1, 0x0B04, 0x050B, 10, socket},
        {"socket energy", 1, 0x0702, 0, 10, socket},
        {"a level report passes the plain switch by", 2, 0x0008, 0, 10, dimmer},
        {"on/off reaches the first function of the endpoint", 2, 0x0006, 0, 1, plain},
        {"zone type 0x2C is smoke", 3, 0x0500, 0x0002, 1, smoke},
        {"tvoc is attribute 1", 4, 0x042B, 0x0001, 5, tvoc},
        {"hcho is attribute 0", 4, 0x042B, 0x0000, 5, hcho},
        {"the series channel of the reserve byte", 5, 0x0008, 0x8105, 3, channel3},
        {"another channel", 5, 0x0008, 0x8105, 4, "-"},
        {"another attribute of the series cluster", 5, 0x0008, 0x8102, 3, "-"},
        {"a cluster the kinds do not use", 2, 0x0300, 0, 1, "-"},
        {"a device without functions", 9, 0x0006, 0, 1, "-"},
    };
    for (const Case &c : cases) EXPECT_EQ(Match(c.mac, 1, c.cluster, c.attr, c.value), c.sid) << c.what;
}

// A matching kind is not enough for a zone status report. The motion sensor is found through its
// zone type 0x0d, while the smoke function with type 0x99 is passed over although its kind is that
// of a smoke sensor.
TEST_F(ThingPropertyUp, ZoneTypesDecideWhichSensorFunctionTakesTheStatus) {
    Device(3, 1);
    const std::string motion = Node(3, 1, 0x0503, "sensor.motion", "0000000d");
    Device(6, 1);
    Node(6, 1, 0x0502, "sensor.smoke", "00000099");  // a zone type no kind names
    EXPECT_EQ(Match(3, 1, 0x0500, 0x0002, 1), motion);
    EXPECT_EQ(Match(6, 1, 0x0500, 0x0002, 1), "-");
}

// Both devices have two endpoints and a function on endpoint 1, and both report from endpoint 2.
// The named model finds its function all the same; device 8 shows that other models stay bound to
// the reporting endpoint.
TEST_F(ThingPropertyUp, TwoOutputSocketsReachTheirFunctionFromAnyEndpoint) {
    Device(7, 1, "KTL43BE-F-QX.65");
    Device(7, 2, "KTL43BE-F-QX.65");
    const std::string socket = Node(7, 1, 0x0102, "panel.socket");
    Device(8, 1);
    Device(8, 2);
    Node(8, 1, 0x0201, "light.switch");
    EXPECT_EQ(Match(7, 2, 0x0006, 0, 1), socket);
    EXPECT_EQ(Match(8, 2, 0x0006, 0, 1), "-");
}

// The message and the cache get different amounts: the host is sent just the changed key, while
// the cached status keeps its other keys and their order. On_off turns "on" and brightness stays
// at 40.
TEST_F(ThingPropertyUp, AReportUpdatesTheCachedStatusAndGoesUpWithTheNodeNames) {
    ZigbeeNode lamp = Device(2, 1);
    const std::string sid = Node(2, 1, 0x0202, "light.dimming", "00000000", 0,
                                 R"([{"key":"on_off","value":"off"},{"key":"brightness","value":"40"}])");
    EXPECT_EQ(Report(2, 1, 0x0006, 0, 1), 0);
    ASSERT_EQ(SentOn(kUp).size(), 1u);
    JsonPtr msg(SentOn(kUp)[0].json());
    // This points into msg and is valid for as long as msg lives.
    const cJSON *o = cJSON_GetArrayItem(cJSON_GetObjectItem(msg.get(), "objects"), 0);
    EXPECT_EQ(Print(o), "{\"sid\":\"" + sid + "\",\"spk\":\"light.dimming\",\"name\":\"name1\",\"mac\":\"" + MacOf(2) +
                            "\",\"status\":[{\"key\":\"on_off\",\"value\":\"on\"}]}");
    EXPECT_EQ(Print(cJSON_GetObjectItem(SidInfo(sid), "status")),
              R"([{"key":"on_off","value":"on"},{"key":"brightness","value":"40"}])");

    // The link down: nothing goes up, the cache still follows the device.
    unixClientConnectStatus = 0;
    Clear();
    // The attribute cache is given the same level as the report. Level 255 becomes brightness
    // "100" in the cached status.
    Cache(lamp, 0x0008, 0x0000, 255);
    // The result is 0 although no message leaves, so success here means that a function was found
    // and not that the host was told.
    EXPECT_EQ(Report(2, 1, 0x0008, 0, 255), 0);
    EXPECT_TRUE(SentOn(kUp).empty());
    EXPECT_EQ(Print(cJSON_GetObjectItem(SidInfo(sid), "status")),
              R"([{"key":"on_off","value":"on"},{"key":"brightness","value":"100"}])");

    EXPECT_EQ(Report(9, 1, 0x0006, 0, 1), -1);  // no function: -1, nothing changed
}

// These forms send the status as it is cached, without a new value. The unknown sid in the third
// call sends nothing, which is why two messages are expected from three calls.
TEST_F(ThingPropertyUp, WholeStatusFormsCarryTheCacheAndTheTimeOutTag) {
    Device(2, 1);
    std::string sid = Node(2, 1, 0x0201, "light.switch", "00000000", 0, R"([{"key":"on_off","value":"on"}])");
    QuvixDevice_ThingPropertyUp(sid.data());
    QuvixDevice_ThingPropertyUpTimeout(sid.data());
    std::string unknown = "0000AAAAAAAAAAAA020100010000";
    QuvixDevice_ThingPropertyUp(unknown.data());
    std::vector<thingtest::Message> ups = SentOn(kUp);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(StatusOf(ups[0]), R"([{"key":"on_off","value":"on"}])");
    JsonPtr timeout(ups[1].json());
    std::vector<std::string> keys;
    // Walking the children checks the order of the members as well as their presence: "tag" has to
    // stand between "id" and "time_stamp".
    for (const cJSON *k = timeout->child; k; k = k->next) keys.push_back(k->string);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "tag", "time_stamp", "objects"}));
    EXPECT_STREQ(cJSON_GetObjectItem(timeout.get(), "tag")->valuestring, "timeout");
}

// The sids here belong to no function in the list, and the messages still go out. No node is
// looked up, so spk, name and mac are absent, unlike in the report of a known function.
TEST_F(ThingPropertyUp, ManualAndDoorFormsCarryOnlyTheSid) {
    QuvixDevice_ThingPropertyUpManual("S1", "on_off", "on", nullptr, 0);
    JsonPtr items(cJSON_Parse(R"([{"key":"normal_open","value":"true"}])"));
    QuvixDevice_DoorPropertyUp("S2", items.get());
    std::vector<thingtest::Message> ups = SentOn(kUp);
    ASSERT_EQ(ups.size(), 2u);
    JsonPtr manual(ups[0].json()), door(ups[1].json());
    EXPECT_EQ(Print(cJSON_GetObjectItem(manual.get(), "objects")), R"([{"sid":"S1","status":[{"key":"on_off","value":"on"}]}])");
    EXPECT_EQ(Print(cJSON_GetObjectItem(door.get(), "objects")), R"([{"sid":"S2","status":[{"key":"normal_open","value":"true"}]}])");
}

class ThingPeerStatus : public Bridge {
protected:
    void SetUp() override {
        Bridge::SetUp();
        std::lock_guard<std::mutex> l(thing_SidStatusLock());
        // The table is global, so entries of an earlier test would upset the counts. Assigning a
        // fresh value clears the texts along with the IsUsed flag.
        for (VEZAdidSidStatusSt &e : g_VEZAdidSidStatus) e = VEZAdidSidStatusSt{};
    }
    static int Used() {
        int n = 0;
        for (const VEZAdidSidStatusSt &e : g_VEZAdidSidStatus) n += e.IsUsed == 1;
        return n;
    }
    // "-" stands for no entry, which keeps a missing key apart from one stored with an empty
    // value.
    static std::string ValueOf(const char *sid, const char *key) {
        for (const VEZAdidSidStatusSt &e : g_VEZAdidSidStatus)
            if (e.IsUsed == 1 && std::strcmp(e.sid, sid) == 0 && std::strcmp(e.key, key) == 0) return e.value;
        return "-";
    }
    // The handler returns null for messages it ignores or breaks off as well, so tests have to
    // look at the table to see what was taken.
    static void Up(const char *json) {
        JsonPtr msg(cJSON_Parse(json));
        EXPECT_EQ(QuvixDevice_ThingPropertyUpByVEZAdid(msg.get()), nullptr);
    }
};

// An entry is identified by sid and key together. The first message makes three, and the new
// brightness of P1 replaces one of them. A message tagged "virtual" and a bare array add nothing,
// and P5 adds one before its numeric key ends the list, so the count ends at four.
TEST_F(ThingPeerStatus, PeerUpsAreCachedPerSidAndKey) {
    Up(R"({"objects":[{"sid":"P1","status":[{"key":"brightness","value":"40"},{"key":"on_off","value":"on"}]},
                      {"sid":"P2","status":[{"key":"on_off","value":"off"}]}]})");
    EXPECT_EQ(Used(), 3);
    Up(R"({"objects":[{"sid":"P1","status":[{"key":"brightness","value":"80"}]}]})");
    EXPECT_EQ(Used(), 3);  // replaced in place
    EXPECT_EQ(ValueOf("P1", "brightness"), "80");
    EXPECT_EQ(ValueOf("P2", "on_off"), "off");

    Up(R"({"tag":"virtual","objects":[{"sid":"P3","status":[{"key":"on_off","value":"on"}]}]})");
    Up(R"([{"sid":"P4","status":[]}])");
    Up(R"({"objects":[{"sid":"P5","status":[{"key":"a","value":"1"},{"key":2,"value":"x"},{"key":"b","value":"1"}]}]})");
    EXPECT_EQ(ValueOf("P3", "on_off"), "-");
    EXPECT_EQ(ValueOf("P5", "a"), "1");  // stored before the malformed item
    EXPECT_EQ(ValueOf("P5", "b"), "-");
    EXPECT_EQ(Used(), 4);
}

// Texts are cut to 31 characters for the sid and 15 for the key and the value. The 17 characters
// of "temperature_value" therefore become "temperature_val", and a lookup has to use the shortened
// texts.
TEST_F(ThingPeerStatus, LongTextsAreCutAndAFullTableDropsNewKeys) {
    const std::string longSid(40, 'S'), longValue(30, 'v');
    Up(("{\"objects\":[{\"sid\":\"" + longSid + "\",\"status\":[{\"key\":\"temperature_value\",\"value\":\"" + longValue +
        "\"}]}]}")
           .c_str());
    EXPECT_EQ(ValueOf(longSid.substr(0, 31).c_str(), "temperature_val"), longValue.substr(0, 15));
    {
        std::lock_guard<std::mutex> l(thing_SidStatusLock());
        // Marking the entries as used is enough to fill the table; their texts do not match "NEW".
        // The lock is released before the next message is handled.
        for (VEZAdidSidStatusSt &e : g_VEZAdidSidStatus) e.IsUsed = 1;
    }
    Up(R"({"objects":[{"sid":"NEW","status":[{"key":"on_off","value":"on"}]}]})");
    EXPECT_EQ(ValueOf("NEW", "on_off"), "-");
}

TEST_F(ThingPropertyUp, TheOidOfADeviceIsItsLastNodesOid) {
    Device(2, 1);
    Node(2, 1, 0x0201, "light.switch");
    // The text shows whether the call wrote anything. Without a node the result is still 0 and the
    // buffer is left alone, so a caller has to fill it beforehand to notice a miss.
    char oid[20] = "untouched";
    EXPECT_EQ(QuvixDevice_GetOidByMacEpSpk(oid, MacOf(9).c_str(), 1), 0);
    EXPECT_STREQ(oid, "untouched");
    EXPECT_EQ(QuvixDevice_GetOidByMacEpSpk(oid, MacOf(2).c_str(), 1), 0);
    // The oid is the mac with its first four digits replaced by zeros: 16 digits and the
    // terminating zero, which fit the 20 bytes.
    EXPECT_EQ(std::string(oid), "0000" + MacOf(2).substr(4));
}

}  // namespace
