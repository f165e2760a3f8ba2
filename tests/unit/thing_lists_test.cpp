// The host's device and function lists, sessions, drying-rack set times and property reads: what goes up to the
// host, what changes in the mapping table, and that malformed input changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "thing/services/device_oid_list.h"
#include "thing/services/function_sid_list.h"
#include "thing/services/property_read.h"
#include "thing/model/thing_ids.h"
#include "thing/services/topology_sessions.h"
#include "thing_fixture.h"

namespace {
using thingtest::Bridge;
using thingtest::MacOf;

// SentOn compares whole topics, so "gw_id" is expected to go out as literal text in these.
constexpr char kDeviceAdd[] = "/user/ipc/custom/device/add";
constexpr char kDeviceDelete[] = "/user/ipc/custom/device/delete";
constexpr char kFunctionDelete[] = "/user/gw_id/custom/function/attribute/delete";
constexpr char kFunctionEdit[] = "/user/gw_id/custom/function/attribute/edit";
constexpr char kLogin[] = "/base/gw_id/son/session/login";
constexpr char kLogout[] = "/base/gw_id/son/session/logout";
constexpr char kUp[] = "/base/gw_id/thing/property/up";

// Takes ownership of the reply and reduces it to a text that can be compared: the string itself,
// "object" for another JSON value and "null" for no reply. The text is copied before the JsonPtr
// frees the tree.
std::string Reply(cJSON *reply) {
    JsonPtr r(reply);
    return cJSON_IsString(r.get()) ? r->valuestring : r ? "object" : "null";
}

// The values of one member in each object of a message's "objects".
std::vector<std::string> Members(const thingtest::Message &m, const char *key) {
    JsonPtr j(m.json());
    std::vector<std::string> out;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItem(j.get(), "objects")) {
        const cJSON *v = cJSON_GetObjectItem(o, key);
        out.push_back(cJSON_IsString(v) ? v->valuestring : "-");
    }
    return out;
}

// The oid is the first 16 characters of the sid, as Node puts them together.
std::string Oid(const std::string &sid) { return sid.substr(0, 16); }

// Adds views of the mapping table to the bridge, so that a test can compare what was sent with
// what was stored.
class ThingLists : public Bridge {
protected:
    // The whole table as text. Comparing it before and after a call shows a change anywhere in it.
    std::string TableText() {
        std::lock_guard lock(operate_sid_list_mutex);
        return Print(g_MappingTableZbInfoAndSidInfoJsonList);
    }
    // Reads a member of the node's oid_info, or "-" if no node has the sid.
    static std::string OidMember(const std::string &sid, const char *key) {
        cJSON *node = nullptr;
        cJSON_ArrayForEach(node, mapping_Objects()) {
            if (mapping_TextIs(cJSON_GetObjectItem(node, "sid_info"), "sid", sid.c_str()))
                return mapping_Text(cJSON_GetObjectItem(node, "oid_info"), key);
        }
        return "-";
    }
};

// One device with two functions and a second device beside it: messages must carry both nodes of
// the first, and the second must stay as it was.
TEST_F(ThingLists, DeviceListChangesGoUpWithTheOidsOfTheDevice) {
    Device(1, 1);
    const std::string a = Node(1, 1, 0x0201, "light.switch");
    const std::string b = Node(1, 2, 0x0201, "light.switch");
    Device(2, 1);
    const std::string other = Node(2, 1, 0x0201, "light.switch");
    const std::string mac = MacOf(1);

    QuvixDevice_DeviceOidAddModifyOnOfflineStatus(mac.c_str(), 0);
    ASSERT_EQ(SentOn(kDeviceAdd).size(), 1u);
    EXPECT_EQ(Members(SentOn(kDeviceAdd)[0], "status"), (std::vector<std::string>{"offline", "offline"}));
    EXPECT_EQ(OidMember(a, "status"), "offline");
    EXPECT_EQ(OidMember(other, "status"), "online");

    EXPECT_EQ(QuvixDevice_DeviceOidAddModify(mac.c_str(), "Hall"), 0);
    // Index 1 because the offline message went out on the same topic and the record has not been
    // cleared in between.
    EXPECT_EQ(Members(SentOn(kDeviceAdd)[1], "device_name"), (std::vector<std::string>{"Hall", "Hall"}));

    EXPECT_EQ(QuvixDevice_DeviceOidListDeleteSend(mac.c_str()), 0);
    ASSERT_EQ(SentOn(kDeviceDelete).size(), 1u);
    EXPECT_EQ(Members(SentOn(kDeviceDelete)[0], "oid"), (std::vector<std::string>{Oid(a), Oid(b)}));

    // Unregistered: the table still follows, nothing is sent.
    Clear();
    // Only the sending depends on this flag. The table is still brought up to date, as the status
    // "online" of the second node shows.
    unixClientConnectStatus = 0;
    QuvixDevice_DeviceOidAddModifyOnOfflineStatus(mac.c_str(), 1);
    EXPECT_EQ(OidMember(b, "status"), "online");
    EXPECT_TRUE(SentOn(kDeviceAdd).empty());

    // No table: -1 and nothing sent.
    unixClientConnectStatus = 1;
    // Leaves the table null. Both calls must notice this and return -1, although the link is up
    // again.
    Reset();
    EXPECT_EQ(QuvixDevice_DeviceOidListDeleteSend(mac.c_str()), -1);
    EXPECT_EQ(QuvixDevice_DeviceOidAddModify(mac.c_str(), "x"), -1);
    EXPECT_TRUE(SentOn(kDeviceDelete).empty());
}

// An entry that is not an object is passed over: three items with a 3 among them give two
// publications and still the reply "200". An "objects" that is missing or not an array gives "100"
// and publishes nothing.
TEST_F(ThingLists, HostListRepliesAreRelayedAndMalformedOnesRefused) {
    struct Case {
        const char *payload, *reply;
        size_t published;
    } cases[] = {
        {R"({"objects":[{"oid":"1"},{"oid":"2"},3]})", "200", 2},
        {R"({"objects":{"oid":"1"}})", "100", 0},
        {R"({"id":"1"})", "100", 0},
    };
    for (const Case &c : cases) {
        // Empties the record so that the count belongs to this payload alone.
        Clear();
        JsonPtr p(cJSON_Parse(c.payload));
        EXPECT_EQ(Reply(QuvixDevice_DeviceOidListGetReplyRecvHandle(p.get())), c.reply) << c.payload;
        EXPECT_EQ(PublishedOn("QuvixDevice_DeviceOidListGetReplyRecvHandle").size(), c.published) << c.payload;
    }
}

// The edit is addressed by MAC and endpoint and reaches one node, while the delete is addressed by
// MAC alone and removes both nodes of the device.
TEST_F(ThingLists, FunctionDeleteAndEditReachOnlyTheirDeviceAndEndpoint) {
    Device(1, 1);
    Device(1, 2);
    const std::string a = Node(1, 1, 0x0201, "light.switch");
    const std::string b = Node(1, 2, 0x0202, "light.dimming");
    Device(2, 1);
    const std::string other = Node(2, 1, 0x0201, "light.switch");

    EXPECT_EQ(QuvixDevice_FunctionSidAttributeEdit(MacOf(1).c_str(), 2, "Desk"), 0);
    ASSERT_EQ(SentOn(kFunctionEdit).size(), 1u);
    EXPECT_EQ(Members(SentOn(kFunctionEdit)[0], "sid"), std::vector<std::string>{b});
    EXPECT_EQ(Members(SentOn(kFunctionEdit)[0], "name"), std::vector<std::string>{"Desk"});
    // The first endpoint of the same device keeps the name Node gave it.
    EXPECT_STREQ(mapping_Text(SidInfo(a), "name"), "name1");

    EXPECT_EQ(QuvixDevice_FunctionSidAttributeDelete(MacOf(1).c_str()), 0);
    ASSERT_EQ(SentOn(kFunctionDelete).size(), 1u);
    EXPECT_EQ(Members(SentOn(kFunctionDelete)[0], "sid"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(SidInfo(a), nullptr);
    EXPECT_EQ(SidInfo(b), nullptr);
    EXPECT_NE(SidInfo(other), nullptr);

    // Without a table the delete fails, and the count of 1 below is still the message from before.
    Reset();
    EXPECT_EQ(QuvixDevice_FunctionSidAttributeDelete(MacOf(2).c_str()), -1);
    EXPECT_EQ(SentOn(kFunctionDelete).size(), 1u);
}

// The reply judges the form of the message, not the single entries: an unknown sid, a missing name
// or one of 63 characters is answered "200" although nothing is renamed.
TEST_F(ThingLists, HostRenamesReachTheEndpointAndBadOnesChangeNothing) {
    // This is the node in the device list, so a rename done through the list can be read here.
    ZigbeeNode ep = Device(1, 1);
    const std::string sid = Node(1, 1, 0x0201, "light.switch");
    const std::string longName(63, 'x');
    // The cases share one endpoint, and the valid rename stands last. Up to then the name must
    // still be "ep1", which shows that none of the earlier payloads touched it.
    struct Case {
        std::string payload, reply, name;
    } cases[] = {
        {R"({"objects":[{"sid":5,"name":"x"}]})", "200", "ep1"},
        {R"({"objects":[{"sid":")" + sid + R"("}]})", "200", "ep1"},
        {R"({"objects":[{"sid":"0000000000000000000000000000","name":"x"}]})", "200", "ep1"},
        {R"({"objects":[{"sid":")" + sid + R"(","name":")" + longName + R"("}]})", "200", "ep1"},
        {R"({"objects":{"sid":"x"}})", "100", "ep1"},
        {R"({"id":"1"})", "100", "ep1"},
        {R"({"objects":[{"sid":")" + sid + R"(","name":"Hall lamp"}]})", "200", "Hall lamp"},
    };
    for (const Case &c : cases) {
        JsonPtr p(cJSON_Parse(c.payload.c_str()));
        ASSERT_TRUE(p) << c.payload;
        EXPECT_EQ(Reply(QuvixDevice_FunctionSidEdit(p.get())), c.reply) << c.payload;
        EXPECT_STREQ(ep->ZigbeeDev->deviceName, c.name.c_str()) << c.payload;
    }
}

// Login sends only functions that have a status, and the status goes along. Logout sends a message
// for each function of the device, with or without a status, and leaves the status out.
TEST_F(ThingLists, SessionsLogEveryFunctionOfTheDeviceInAndOut) {
    Device(1, 1);
    const std::string a = Node(1, 1, 0x0201, "light.switch", "00000000", 0, R"([{"key":"on_off","value":"on"}])");
    const std::string b = Node(1, 2, 0x0201, "light.switch");
    cJSON_DeleteItemFromObject(SidInfo(b), "status");  // a function without a status does not log in
    Device(2, 1);
    const std::string other = Node(2, 1, 0x0201, "light.switch");

    QuvixDevice_SessionLogin(MacOf(1).c_str(), 1);
    ASSERT_EQ(SentOn(kLogin).size(), 1u);
    EXPECT_EQ(Members(SentOn(kLogin)[0], "sid"), std::vector<std::string>{a});
    EXPECT_EQ(StatusOf(SentOn(kLogin)[0]), R"([{"key":"on_off","value":"on"}])");

    QuvixDevice_SessionLogout(MacOf(1).c_str());
    // Two messages, one for each node of the device, including the one that was not sent at login.
    ASSERT_EQ(SentOn(kLogout).size(), 2u);
    for (const thingtest::Message &m : SentOn(kLogout)) {
        JsonPtr j(m.json());
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(j.get(), "objects"), 0), "status"), nullptr);
    }
    EXPECT_STREQ(mapping_Text(SidInfo(a), "online"), "false");
    EXPECT_STREQ(mapping_Text(SidInfo(other), "online"), "true");

    Clear();
    // With the link unregistered a login still marks the nodes online in the table, even the one
    // without a status, but sends nothing.
    unixClientConnectStatus = 0;
    QuvixDevice_SessionLogin(MacOf(1).c_str(), 1);
    EXPECT_STREQ(mapping_Text(SidInfo(b), "online"), "true");
    EXPECT_TRUE(SentOn(kLogin).empty());
}

// Tries a missing array, an object in its place and an array as the whole message. Each is
// answered "100", and the table text and the recorded commands show that there was no side effect.
TEST_F(ThingLists, TopologyNoticesWithoutTheirArraysAreRefused) {
    Device(1, 1);
    Node(1, 1, 0x0201, "light.switch");
    const std::string before = TableText();
    for (const char *payload : {R"({"id":"1"})", R"({"objects":{}})", R"([1])"}) {
        JsonPtr p(cJSON_Parse(payload));
        EXPECT_EQ(Reply(QuvixDevice_BaseGwIdThingTopoAddNotify(p.get())), "100") << payload;
        EXPECT_EQ(Reply(QuvixDevice_BaseGwIdThingTopoDeleteNotify(p.get())), "100") << payload;
    }
    EXPECT_EQ(TableText(), before);
    EXPECT_TRUE(Commands().empty());
}

// Adds one drying rack with a function node and starts with an empty table of set times.
class ThingRackTimes : public Bridge {
protected:
    void SetUp() override {
        // The bridge comes first: Device and Node need the empty lists and the mapping table it
        // makes.
        Bridge::SetUp();
        QuvixDevice_Init();
        Device(1, 1);
        sid_ = Node(1, 1, 0x1003, "electrical.racks");
    }
    void TearDown() override {
        // The set times are global, so they are cleared here as well, before the bridge is taken
        // down.
        QuvixDevice_Init();
        Bridge::TearDown();
    }
    // The same byte order as in Device, least significant first, so Mac(1) is the address of the
    // rack made in SetUp.
    static std::vector<unsigned char> Mac(uint8_t low) { return {low, 0x3d, 0x2e, 0x1f, 0x00, 0x4b, 0x12, 0x00}; }
    // Hands over a raw report for endpoint 1. The size is passed as one byte, so a report has to
    // stay below 256 bytes.
    static int Handle(const std::vector<unsigned char> &report, uint8_t macLow = 1) {
        return QuvixDevice_PassThroughDataHandle(Mac(macLow).data(), 1, report.data(),
                                                 static_cast<unsigned char>(report.size()));
    }
    std::string sid_;
};

// Four header bytes are followed by the length 6 and two records of three bytes, each a number and
// a value with its high byte first: 1 with 00 1E is a hot-dry time of 30, and 2 with 00 0A is a
// disinfection time of 10.
TEST_F(ThingRackTimes, ASetTimeReportIsStoredAndGoesUp) {
    ASSERT_EQ(Handle({0x10, 0x02, 0x20, 0x00, 6, 1, 0x00, 0x1E, 2, 0x00, 0x0A}), 0);
    // The table was empty, so the new rack takes the first slot.
    EXPECT_EQ(l_xelb[0].hot_dry_time, 30);
    EXPECT_EQ(l_xelb[0].disinfect_time, 10);
    EXPECT_EQ(l_xelb[0].ep, 1);
    EXPECT_EQ(std::memcmp(l_xelb[0].mac, Mac(1).data(), 8), 0);
    ASSERT_FALSE(SentOn(kUp).empty());
    // Looks at the last message, so the test does not depend on how many the two records cause.
    EXPECT_EQ(Members(SentOn(kUp).back(), "sid"), std::vector<std::string>{sid_});
}

// Each report breaks one rule of the form accepted above. The length byte needs the most care: it
// must match whole records and must not reach past the bytes received, as 6 does with only three
// there.
TEST_F(ThingRackTimes, MalformedReportsChangeNothing) {
    struct Case {
        const char *what;
        std::vector<unsigned char> report;
    } cases[] = {
        {"shorter than the header", {0x10, 0x02, 0x20, 0x00}},
        {"first byte not above 5", {0x05, 0x02, 0x20, 0x00, 3, 1, 0x00, 0x1E}},
        {"another command", {0x10, 0x03, 0x20, 0x00, 3, 1, 0x00, 0x1E}},
        {"length 1", {0x10, 0x02, 0x20, 0x00, 1, 1}},
        {"length not a multiple of 3", {0x10, 0x02, 0x20, 0x00, 4, 1, 0x00, 0x1E, 2}},
        {"records beyond the data received", {0x10, 0x02, 0x20, 0x00, 6, 1, 0x00, 0x1E}},
        {"a length byte that claims the whole buffer", {0x10, 0x02, 0x20, 0x00, 0xFC, 1, 0x00, 0x1E}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Handle(c.report), -1) << c.what;
        // Slot 0 would be the first one filled, so an endpoint of 0 shows that nothing was stored.
        EXPECT_EQ(l_xelb[0].ep, 0) << c.what;
    }
    EXPECT_TRUE(SentOn(kUp).empty());
}

// Ten racks fill the table. Only rack 1 has a function node from SetUp and returns 0; the others
// return -1 but still take up a slot, which is why the eleventh finds none.
TEST_F(ThingRackTimes, AnEleventhRackIsRefused) {
    for (uint8_t rack = 1; rack <= 10; ++rack)
        EXPECT_EQ(QuvixDevice_PassThroughUpdateLXelbAttr(Mac(rack).data(), 1, 0, rack), rack == 1 ? 0 : -1)
            << "racks without a function store the time but report nothing";
    EXPECT_EQ(QuvixDevice_PassThroughUpdateLXelbAttr(Mac(11).data(), 1, 0, 11), -1);
    // The first MAC byte is the rack's number, so this shows that the refused rack did not
    // overwrite another one either.
    for (const l_xelb_t &r : l_xelb) EXPECT_NE(r.mac[0], 11);
    EXPECT_EQ(QuvixDevice_PassThroughUpdateLXelbAttr(Mac(1).data(), 1, 7, 1), -1) << "unknown attribute";
}

// Turns recorded commands into short lines and adds keys to nodes, so a test can state which keys
// lead to which reads.
class ThingPropertyReads : public Bridge {
protected:
    // The (cluster, attribute, endpoint) of each dispatched read command.
    static std::vector<std::string> Reads() {
        std::vector<std::string> out;
        for (const std::string &text : Commands()) {
            JsonPtr r(cJSON_Parse(text.c_str()));
            // Other commands may be recorded too; only those with number 108 are taken as reads.
            if (cJSON_GetObjectItem(r.get(), "Command")->valueint != 108) continue;
            const cJSON *attr = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(r.get(), "Data"), "AttriBute"), 0);
            char line[64];
            // Device, endpoint, cluster and attribute, the last two in hex, as in
            // "00124b001f2e3d01/1/0006/0000". Only the first attribute of a command is listed.
            std::snprintf(line, sizeof line, "%s/%d/%04x/%04x", cJSON_GetObjectItem(r.get(), "DeviceAddr")->valuestring,
                          cJSON_GetObjectItem(r.get(), "Epoint")->valueint,
                          cJSON_GetObjectItem(r.get(), "Cluster_ID")->valueint,
                          cJSON_GetObjectItem(attr, "AttriButeId")->valueint);
            out.emplace_back(line);
        }
        return out;
    }
    // Fills the empty "attributes" array that Node makes. The sid must be in the table. The array
    // takes ownership of the objects added.
    static void Keys(const std::string &sid, std::initializer_list<const char *> keys) {
        cJSON *attributes = cJSON_GetObjectItem(SidInfo(sid), "attributes");
        for (const char *k : keys) {
            cJSON *a = cJSON_CreateObject();
            cJSON_AddStringToObject(a, "key", k);
            cJSON_AddItemToArray(attributes, a);
        }
    }
    static std::string Read(const std::string &payload) {
        JsonPtr p(cJSON_Parse(payload.c_str()));
        // The lock is held around the call because the read walks the mapping table. The payload
        // is parsed before it.
        std::lock_guard lock(operate_sid_list_mutex);
        return Reply(QuvixDevice_ThingPropertyRead(p.get()));
    }
};

// The dimmer's three keys end in two reads and the curtain's two keys in two more. The reads
// follow the order of the objects in the request, each with the MAC of its own device.
TEST_F(ThingPropertyReads, EachKeyBecomesTheReadsOfItsAttributes) {
    Device(1, 1);
    const std::string dimmer = Node(1, 1, 0x0202, "light.dimming");
    Keys(dimmer, {"on_off", "fade_time", "brightness"});
    Device(2, 1);
    const std::string curtain = Node(2, 1, 0x0301, "curtain.trietex");
    Keys(curtain, {"on_off", "percent"});
    const std::string m1 = MacOf(1), m2 = MacOf(2);

    EXPECT_EQ(Read(R"({"id":"1","objects":[{"sid":")" + dimmer + R"("},{"sid":")" + curtain + R"("}]})"), "200");
    EXPECT_EQ(Reads(), (std::vector<std::string>{m1 + "/1/0006/0000", m1 + "/1/0008/0000", m2 + "/1/0102/0008",
                                                 m2 + "/1/0102/0000"}));
}

TEST_F(ThingPropertyReads, NothingIsReadForUnknownOrUnreadableFunctions) {
    Device(1, 1);
    const std::string dimmer = Node(1, 1, 0x0202, "light.dimming");
    Keys(dimmer, {"on_off"});
    // Runs before the orphan is added, so only the dimmer gets the flag "0". The orphan keeps "1"
    // and is left unread just because no device has its MAC.
    cJSON *zb = nullptr;
    cJSON_ArrayForEach(zb, mapping_Objects()) cJSON_ReplaceItemInObject(cJSON_GetObjectItem(zb, "zb_info"), "s_c",
                                                                         cJSON_CreateString("0"));
    const std::string orphan = Node(3, 1, 0x0202, "light.dimming");  // no device behind it
    Keys(orphan, {"on_off"});
    // A request that names nothing readable is still answered "200", even if "objects" is no array
    // or a sid is cut to its first 16 digits. Only a message that is not an object gives "100".
    struct Case {
        std::string payload, reply;
    } cases[] = {
        {R"({"objects":[{"sid":"0000000000000000000000000000"}]})", "200"},
        {R"({"objects":[{"sid":")" + dimmer + R"("}]})", "200"},  // its side flag says it is not ours to read
        {R"({"objects":[{"sid":")" + orphan + R"("}]})", "200"},
        {R"({"objects":[{"sid":")" + dimmer.substr(0, 16) + R"("}]})", "200"},
        {R"({"objects":"x"})", "200"},
        {R"({"objects":[{"sid":7}]})", "200"},
        {R"(["x"])", "100"},
    };
    for (const Case &c : cases) EXPECT_EQ(Read(c.payload), c.reply) << c.payload;
    // Checked once after the loop: the record is not cleared between the cases, so a read caused
    // by any of them would show here.
    EXPECT_TRUE(Reads().empty());
}

}  // namespace
