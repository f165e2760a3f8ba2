// Table-driven translation: a product table's "up" rules turn reported values into status texts (sent up), name
// the attributes a property read asks for, and the special binds' control types are looked up in the tables.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "thing/services/property_up.h"
#include "thing/model/table_rules.h"
#include "thing/services/table_commands.h"
#include "thing_fixture.h"

namespace {
using thingtest::Bridge;
using thingtest::MacOf;

// Topic on which translated reports are expected to go out.
constexpr char kUp[] = "/base/gw_id/thing/property/up";
// Equals the product_type in the table below, which is how a device of this model finds its rules.
// The table writes its numbers in decimal: 513 is 0x0201, both as kind and as cluster, and
// 2820/1291 is 0x0B04/0x050B.
constexpr char kModel[] = "ACME-RULES";

// One function (kind 513) whose attributes cover every rule type.
constexpr char kTable[] = R"({"product_type":"ACME-RULES","sid":[{"modelOfThings":"513","spk":"light.switch","ep":1,
  "attributes":[
    {"key":"empty","up":[]},
    {"key":"on_off","value1":["0","1"],"value":["off","on"],
     "up":[{"clusterId":"6","attrId":"0","ep":"1","attr_data_type":"BOOLEAN"}]},
    {"key":"mode","value1":["0","4"],"value":["off","heat"],
     "up":[{"clusterId":"513","attrId":"28","ep":"1","attr_data_type":"BOOLEAN"}]},
    {"key":"broken","up":[{"clusterId":"513","attrId":"29","ep":"1","attr_data_type":"BOOLEAN"}]},
    {"key":"temp_div","up":[{"clusterId":"1026","attrId":"0","ep":"1","attr_data_type":"INT16U","coefficient":"/10"}]},
    {"key":"temp_mul","up":[{"clusterId":"1026","attrId":"1","ep":"1","attr_data_type":"INT16U","coefficient":"*10"}]},
    {"key":"temp_raw","up":[{"clusterId":"1026","attrId":"2","ep":"1","attr_data_type":"UINT16"}]},
    {"key":"energy","up":[{"clusterId":"1794","attrId":"0","ep":"1","attr_data_type":"INT48U"}]},
    {"key":"power","up":[{"clusterId":"2820","attrId":"1291","ep":"1","attr_data_type":"INT16U","correlation":"both"}]},
    {"key":"both","value1":["1"],"value":["on"],
     "up_correlation_attr":[{"ep":"1","clusterId":"6","attrId":"0"},{"ep":"2","clusterId":"6","attrId":"0"}]}]}]})";

// Runs the rules of kTable against a device with two endpoints, looking at both the returned items
// and the messages sent.
class ThingTableRules : public Bridge {
protected:
    // The base set-up comes first, as the table is written below root_. The file is closed at the
    // end of its statement and so is complete when the tables are read.
    void SetUp() override {
        Bridge::SetUp();
        std::ofstream(root_ / "tables" / "acme.json") << kTable;
        ASSERT_EQ(ConfigTable_ReadAllTable("", 0), 0);
        ep1_ = Device(1, 1, kModel);
        ep2_ = Device(1, 2, kModel);
    }
    // The items of one report, printed ("null" for no array).
    std::string Items(int cluster, int attr, int value, const char *hex = nullptr) {
        // The caller holds the sid list mutex for the mapping call, as the other direct uses of
        // the table functions here do.
        std::lock_guard lock(operate_sid_list_mutex);
        JsonPtr items(ConfigTable_MappingZbInfoAndSidInfoAttributeStatus("S", 0x0201, ep1_.get(), 1, cluster, attr, value, hex));
        // Keeps two outcomes apart: "null" when there is no array at all and "[]" when there is
        // one without items.
        return items ? Print(items.get()) : "null";
    }
    // Endpoints 1 and 2 of the same device; the correlated key compares the two.
    ZigbeeNode ep1_, ep2_;
};

TEST_F(ThingTableRules, UpRulesTurnReportedValuesIntoTexts) {
    // A coefficient forces two decimals, so 215 becomes 21.50 or 2150.00, while a rule without one
    // prints the plain integer. The energy count ignores the value 0 and reads its bytes low
    // first: 10 27 00 00 is 0x2710 = 10000. For attribute 513/28, a value of 4 adds on_off=on
    // ahead of the mode, but 0 adds no on_off=off.
    struct Case {
        const char *what;
        int cluster, attr, value;
        const char *hex;
        std::string items;
        bool sent;
    } cases[] = {
        {"boolean", 6, 0, 1, nullptr, R"([{"key":"on_off","value":"on"}])", true},
        {"boolean without a value of that number", 6, 0, 2, nullptr, "[]", false},
        {"a thermostat's non-zero value also switches it on", 513, 28, 4, nullptr,
         R"([{"key":"on_off","value":"on"},{"key":"mode","value":"heat"}])", true},
        {"a thermostat's zero", 513, 28, 0, nullptr, R"([{"key":"mode","value":"off"}])", true},
        {"boolean rule without its lists", 513, 29, 1, nullptr, "null", false},
        {"divided", 1026, 0, 215, nullptr, R"([{"key":"temp_div","value":"21.50"}])", true},
        {"multiplied", 1026, 1, 215, nullptr, R"([{"key":"temp_mul","value":"2150.00"}])", true},
        {"plain", 1026, 2, 215, nullptr, R"([{"key":"temp_raw","value":"215"}])", true},
        {"48-bit count from the raw bytes", 1794, 0, 0, "10270000", R"([{"key":"energy","value":"10000"}])", true},
        {"no rule for the endpoint's attribute", 6, 5, 1, nullptr, "[]", false},
    };
    for (const Case &c : cases) {
        // Drops the messages of the previous case; otherwise the count below would add up over the
        // loop.
        Clear();
        EXPECT_EQ(Items(c.cluster, c.attr, c.value, c.hex), c.items) << c.what;
        // A message goes out only when there is at least one item; an empty array and a null
        // result both stay silent.
        EXPECT_EQ(SentOn(kUp).size(), c.sent ? 1u : 0u) << c.what;
        if (c.sent) EXPECT_EQ(StatusOf(SentOn(kUp)[0]), c.items) << c.what;
    }
}

TEST_F(ThingTableRules, ACorrelatedKeyFollowsOnlyWhenItsAttributesAgree) {
    // The power rule names the key "both", whose text "on" needs the value 1 on both endpoints. It
    // is placed ahead of the power item.
    Cache(ep1_, 6, 0, 1);
    Cache(ep2_, 6, 0, 1);
    EXPECT_EQ(Items(2820, 1291, 30), R"([{"key":"both","value":"on"},{"key":"power","value":"30"}])");
    // With endpoint 2 at 0 the endpoints differ and the correlated key drops out, while power is
    // still reported.
    Cache(ep2_, 6, 0, 0);
    EXPECT_EQ(Items(2820, 1291, 30), R"([{"key":"power","value":"30"}])");
}

TEST_F(ThingTableRules, ATableDescribedDeviceReportsThroughItsRules) {
    const std::string sid = Node(1, 1, 0x0201, "light.switch");
    // A local copy, because the report function takes a writable char pointer.
    std::string mac = MacOf(1);
    EXPECT_EQ(QuvixDevice_ThingPropertyUpByZCLReport(mac.data(), 1, 6, 0, 1, nullptr), 0);
    ASSERT_EQ(SentOn(kUp).size(), 1u);
    JsonPtr up(SentOn(kUp)[0].json());
    EXPECT_EQ(Print(cJSON_GetObjectItem(up.get(), "objects")),
              "[{\"sid\":\"" + sid + "\",\"status\":[{\"key\":\"on_off\",\"value\":\"on\"}]}]");
    // The same status must also land in the stored sid info, not only in the message.
    EXPECT_EQ(Print(cJSON_GetObjectItem(SidInfo(sid), "status")), R"([{"key":"on_off","value":"on"}])");
}

TEST_F(ThingTableRules, AReadAsksForEveryAttributeTheUpRulesName) {
    std::lock_guard lock(operate_sid_list_mutex);
    const cJSON *entry = ConfigTable_getSidItem(kModel, 0x0201);
    // The result counts the table's ten attributes, not the reads sent. Only eight reads follow,
    // as "empty" has no up rule and "both" has only its correlation list.
    EXPECT_EQ(ConfigTable_ThingPropertyReadToZbDev(entry, MacOf(1).c_str()), 10);
    std::vector<std::string> reads;
    for (const std::string &text : Commands()) {
        JsonPtr r(cJSON_Parse(text.c_str()));
        // Each read asks for a single attribute, so the first array element is the whole request.
        const cJSON *attr = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(r.get(), "Data"), "AttriBute"), 0);
        EXPECT_EQ(cJSON_GetObjectItem(r.get(), "Command")->valueint, 108);
        EXPECT_STREQ(cJSON_GetObjectItem(r.get(), "DeviceAddr")->valuestring, MacOf(1).c_str());
        reads.push_back(std::to_string(cJSON_GetObjectItem(r.get(), "Cluster_ID")->valueint) + "/" +
                        std::to_string(cJSON_GetObjectItem(attr, "AttriButeId")->valueint));
    }
    // Reads follow table order. "broken" (513/29) is among them: a missing value list stops the
    // translation of a report, not the read.
    EXPECT_EQ(reads, (std::vector<std::string>{"6/0", "513/28", "513/29", "1026/0", "1026/1", "1026/2", "1794/0",
                                               "2820/1291"}));
    EXPECT_EQ(ConfigTable_ThingPropertyReadToZbDev(nullptr, MacOf(1).c_str()), -1);
}

TEST_F(ThingTableRules, ControlTypesOfSpecialBinds) {
    // Two entries under one control type, told apart by cluster, command and attribute; the sid
    // shows which one a look-up found.
    ConfigTable_SetControlTypesForTest(R"([{"controlType":"knob","command_array":[
        {"cluster":6,"command":2,"attrid":0,"control":[{"sid":"A"}]},
        {"cluster":8,"command":1,"attrid":3,"control":[{"sid":"B"}]}]}])");
    EXPECT_EQ(ConfigTable_MatchControlTypeBycontrolTypeAndCluster("knob", 8), 0);
    EXPECT_EQ(ConfigTable_MatchControlTypeBycontrolTypeAndCluster("knob", 0x0300), -1);
    EXPECT_EQ(ConfigTable_MatchControlTypeBycontrolTypeAndCluster("dial", 8), -1);
    std::lock_guard lock(operate_sid_list_mutex);
    // The arguments are cluster, attribute, command and control type. Attribute 0x00FF finds the
    // cluster 8 entry although that one lists 3, whereas in cluster 6 attribute 1 does not match
    // the listed 0 and gives null.
    EXPECT_EQ(Print(ConfigTable_GetClientCommandArrayByClusterCommandControlType(8, 0x00FF, 1, "knob")), R"([{"sid":"B"}])");
    EXPECT_EQ(Print(ConfigTable_GetClientCommandArrayByClusterCommandControlType(6, 0, 2, "knob")), R"([{"sid":"A"}])");
    EXPECT_EQ(ConfigTable_GetClientCommandArrayByClusterCommandControlType(6, 1, 2, "knob"), nullptr);
}

}  // namespace
