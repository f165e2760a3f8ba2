// Property down: the host's "/down" queued per sid, each kind's keys turned into local commands (tables of key and
// value -> commands), the builders' envelopes and refusals, the product tables' down rules and the door answers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "thing/services/property_down.h"
#include "thing/services/property_down_kinds.h"
#include "thing/services/zcl_builders.h"
#include "thing/services/zcl_cmd_queue.h"
#include "thing_fixture.h"
#include "thing/model/thing_state.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_control_queue.h"

namespace {
using thingtest::Bridge;
using thingtest::MacOf;

constexpr char kUp[] = "/base/gw_id/thing/property/up";

// "cluster:command Name=value ..." of a local command, the property's sid, key and value texts left out.
std::string Summary(const std::string &text) {
    // The text must be a whole command envelope, because Cluster_ID and Command are dereferenced
    // without a check. Numbers come out in decimal, so cluster 0x0201 reads 513 in the
    // expectations.
    JsonPtr r(cJSON_Parse(text.c_str()));
    std::string s = std::to_string(cJSON_GetObjectItem(r.get(), "Cluster_ID")->valueint) + ":" +
                    std::to_string(cJSON_GetObjectItem(r.get(), "Command")->valueint);
    const cJSON *m = nullptr;
    cJSON_ArrayForEach(m, cJSON_GetObjectItem(r.get(), "Data")) {
        const std::string name = m->string;
        // The type test matters because the window covering percentage is also a member named
        // "value". With Data holding the number 30 as "value" first and the text "30" as "value"
        // last, the number stays and the text goes, which leaves "258:5 value=30".
        if (cJSON_IsString(m) && (name == "sid" || name == "key" || name == "value")) continue;
        if (name == "Undivided") continue;
        s += " " + name + "=" + (cJSON_IsString(m) ? std::string(m->valuestring) : std::to_string(m->valueint));
    }
    return s;
}

// The command queue, the remembered thermostat mode and the pause switch outlive a single test, so
// the fixture resets them before and after. A mode left behind would change what the next set_temp
// writes: with mode 3 it writes the set point, with -1 it writes a mode instead.
class ThingPropertyDown : public Bridge {
protected:
    void SetUp() override {
        Bridge::SetUp();
        ZCLControl_ResetForTest();
        thing_SkipDownPausesForTest(true);
        g_ThermostatKeyMode = -1;
    }
    void TearDown() override {
        thing_SkipDownPausesForTest(false);
        ZCLControl_ResetForTest();
        g_ThermostatKeyMode = -1;
        Bridge::TearDown();
    }
    // The commands (reads left out) that a translation of the status array sends.
    std::vector<std::string> Translate(uint16_t kind, const char *status, const ZigbeeNode &node, int *result = nullptr) {
        // Sixteen digits for the device, four for the kind and eight fixed ones give the 28 digits
        // of a sid; kind 0x0101 puts "0101" in the middle.
        const std::string sid = "00004b001f2e3d01" + Hex(kind) + "00010000";
        // The node supplies just the endpoint, while Zb() fills in the mac of device 1. Pass
        // device 1, or the target and the node will not agree.
        JsonPtr s(cJSON_Parse(status)), zb(Zb(node->ZigbeeDev->endpoint));
        // Entries of an earlier call go first: the queue has a fixed number of entries, and
        // builders mark queued keys by sid, so leftovers could take marks meant for this request.
        ZCLControl_ResetForTest();
        QuvixDevice_ZCLCmdQueueIn(sid.c_str(), kind, s.get(), zb.get());  // as the worker finds it
        // Everything captured up to here is dropped, so what is returned belongs to this
        // translation. Its reports to the host stay readable through SentOn() after the call,
        // until the next Clear().
        Clear();
        // The mutex is taken here, so callers come in without it; the rule test closes its own
        // locked block before it calls this helper.
        std::lock_guard lock(operate_sid_list_mutex);
        // The translation takes the sid as a writable C string, hence a copy with its own
        // terminating zero.
        std::vector<char> sidText(sid.begin(), sid.end());
        sidText.push_back('\0');
        const int r = QuvixDevice_ThingPropertyDownFunctionSidToZCLCmd(sidText.data(), kind, s.get(), zb.get(), 0);
        if (result) *result = r;
        std::vector<std::string> out;
        // Reads go out as command 108, which shows as ":108" in the summary. They are dropped here
        // so that the expected lists hold just the commands that change the device.
        for (const std::string &c : Commands())
            if (Summary(c).find(":108") == std::string::npos) out.push_back(Summary(c));
        return out;
    }
    static std::string Hex(uint16_t v) {
        char t[8];
        std::snprintf(t, sizeof t, "%04X", v);
        return t;
    }
    // The endpoint is written as text because the builders refuse a number there. An sc of "0"
    // makes a target they refuse too. The caller owns the returned object.
    static cJSON *Zb(int ep, const char *sc = "1") {
        cJSON *zb = cJSON_CreateObject();
        cJSON_AddStringToObject(zb, "mac", MacOf(1).c_str());
        cJSON_AddStringToObject(zb, "ep", std::to_string(ep).c_str());
        cJSON_AddStringToObject(zb, "s_c", sc);
        return zb;
    }
};

// One request and what must come of it: the starting state is cache and mode, the input is kind
// and status, and the outcome is commands, in sending order, with result.
struct RuleCase {
    const char *name;
    uint16_t kind;
    const char *status;
    std::vector<std::pair<std::pair<uint16_t, uint16_t>, int>> cache;  // (cluster, attr) -> cached value
    int mode;  // remembered thermostat mode, -1 none
    std::vector<std::string> commands;
    // 0 means the request was accepted, even when no command came of it; -1 means the translation
    // stopped at a key or value it could not use.
    int result;
};

// The numbers follow from the values. Brightness 50 is 127.5 of 255, rounded to 128, and 40 is
// 102. A fade of 2 becomes 20 tenths of a second. A cct of 2700 is taken as 2600 K, and 1000000 /
// 2600 gives 385 mireds; the default 3500 K gives 286. Temperatures are written in hundredths, so
// 26.5 becomes 2650 and a step up from 2000 gives 2100. The loop end "0,0,255" has hue 240 of 360,
// which is 169 on a scale of 254, and 169 * 256 is 43264.
const RuleCase kRules[] = {
    {"socket on", 0x0101, R"([{"key":"on_off","value":"on"}])", {}, -1, {"6:1"}, 0},
    {"switch with an unknown value stops", 0x0201, R"([{"key":"on_off","value":"maybe"},{"key":"on_off","value":"on"}])",
     {}, -1, {}, -1},
    {"a kind without rules stops", 0x9999, R"([{"key":"on_off","value":"on"}])", {}, -1, {}, -1},
    {"0205 light: accepted, nothing sent", 0x0205, R"([{"key":"on_off","value":"on"}])", {}, -1, {}, 0},
    {"panel socket master on another model: nothing, goes on", 0x0102,
     R"([{"key":"on_off_master","value":"on"},{"key":"on_off_usb","value":"off"}])", {}, -1, {"6:0"}, 0},
    {"dimming on, brightness, fade: level with fade x10 then on", 0x0202,
     R"([{"key":"on_off","value":"on"},{"key":"brightness","value":"50"},{"key":"fade_time","value":"2"}])", {}, -1,
     {"8:4 Level=128 TransitionTime=20", "6:1"}, 0},
    {"dimming brightness alone", 0x0202, R"([{"key":"brightness","value":"100"}])", {}, -1,
     {"8:4 Level=255 TransitionTime=0"}, 0},
    {"dimming brightness then on", 0x0202, R"([{"key":"brightness","value":"40"},{"key":"on_off","value":"on"}])", {},
     -1, {"8:4 Level=102 TransitionTime=0", "6:1"}, 0},
    {"dimming on then brightness", 0x0202, R"([{"key":"on_off","value":"on"},{"key":"brightness","value":"40"}])", {},
     -1, {"8:4 Level=102 TransitionTime=0", "6:1"}, 0},
    {"dimming on at level 0 first raises the level", 0x0202, R"([{"key":"on_off","value":"on"}])",
     {{{0x0008, 0x0000}, 0}}, -1, {"8:4 Level=255 TransitionTime=0", "6:1"}, 0},
    {"brightness step up near the top", 0x0202, R"([{"key":"brightness_step","value":"up"}])",
     {{{0x0008, 0x0000}, 250}}, -1, {"8:4 Level=254 TransitionTime=0"}, 0},
    {"cct 2700 K: 2600 K, 385 mireds", 0x0203, R"([{"key":"cct","value":"2700"}])", {}, -1,
     {"768:10 ColorTemperature=385 TransitionTime=0"}, 0},
    {"cct 6500 K: 6600 K, 152 mireds", 0x0203, R"([{"key":"cct","value":"6500"}])", {}, -1,
     {"768:10 ColorTemperature=152 TransitionTime=0"}, 0},
    {"cct of 100 K names no colour temperature", 0x0203, R"([{"key":"cct","value":"100"}])", {}, -1, {}, 0},
    {"cct light on with nothing cached: on, level, default 3500 K", 0x0203, R"([{"key":"on_off","value":"on"}])", {},
     -1, {"6:1", "8:4 Level=255 TransitionTime=0", "768:10 ColorTemperature=286 TransitionTime=0"}, 0},
    {"rgb without hue and saturation: nothing but the read", 0x0204, R"([{"key":"rgb","value":"255,0,0"}])",
     {{{0x0300, 0x400A}, 0x10}}, -1, {}, 0},
    {"rgb red: level then hue and saturation", 0x0204, R"([{"key":"rgb","value":"255,0,0"}])",
     {{{0x0300, 0x400A}, 0x1F}}, -1, {"8:4 Level=255 TransitionTime=0", "768:6 Hue=0 Saturation=254 TransitionTime=0"}, 0},
    {"rgb with a malformed colour stops", 0x0204, R"([{"key":"rgb","value":"255,0"}])", {{{0x0300, 0x400A}, 1}}, -1, {},
     -1},
    {"colour loop on with a time", 0x0204, R"([{"key":"colorful","value":"on"},{"key":"colorful_time","value":"5"}])",
     {}, -1,
     {"768:68 UpdateFlags=7 Action=1 Direction=1 Time=5 StartHue=0 OptionsMask=0 OptionsOverride=0"}, 0},
    {"colour loop end alone", 0x0204, R"([{"key":"colorful_end","value":"0,0,255"}])", {}, -1,
     {"768:120 AttributeId=16390 AttributeDataType=33 AttributeData=43264",
      "768:120 AttributeId=32771 AttributeDataType=32 AttributeData=254",
      "768:120 AttributeId=32772 AttributeDataType=32 AttributeData=255"}, 0},
    {"curtain switch close", 0x0301, R"([{"key":"on_off","value":"off"}])", {}, -1, {"258:1"}, 0},
    {"curtain on and percent: only the percentage", 0x0303,
     R"([{"key":"on_off","value":"on"},{"key":"percent","value":"30"}])", {}, -1, {"258:5 value=30"}, 0},
    {"curtain percent over 100 is refused", 0x0304, R"([{"key":"percent","value":"101"}])", {}, -1, {}, -1},
    {"air conditioner set 26.5 in cool", 0x0701, R"([{"key":"set_temp","value":"26.5"}])", {}, 3,
     {"513:120 AttributeId=17 AttributeDataType=41 AttributeData=2650"}, 0},
    {"air conditioner set_temp with no mode known: auto only", 0x0701, R"([{"key":"set_temp","value":"22"}])", {}, -1,
     {"513:120 AttributeId=28 AttributeDataType=48 AttributeData=1"}, 0},
    {"air conditioner on restores the cached mode and the fan", 0x0701, R"([{"key":"on_off","value":"on"}])",
     {{{0x0201, 0x001C}, 3}}, -1,
     {"513:120 AttributeId=28 AttributeDataType=48 AttributeData=3",
      "514:120 AttributeId=0 AttributeDataType=48 AttributeData=4"}, 0},
    {"air conditioner off: mode and fan 0", 0x0701, R"([{"key":"on_off","value":"off"}])", {}, -1,
     {"513:120 AttributeId=28 AttributeDataType=48 AttributeData=0",
      "514:120 AttributeId=0 AttributeDataType=48 AttributeData=0"}, 0},
    {"air conditioner swing stop", 0x0701, R"([{"key":"swing","value":"stop"}])", {}, -1,
     {"514:120 AttributeId=4097 AttributeDataType=25 AttributeData=0"}, 0},
    {"set_temp_step up from the cached heating set point", 0x0801, R"([{"key":"set_temp_step","value":"up"}])",
     {{{0x0201, 0x0012}, 2000}}, 4, {"513:120 AttributeId=18 AttributeDataType=41 AttributeData=2100"}, 0},
    {"floor heating mode_work heat", 0x0801, R"([{"key":"mode_work","value":"heat"}])", {}, -1,
     {"513:120 AttributeId=28 AttributeDataType=48 AttributeData=4"}, 0},
    {"fresh air fan high", 0x1301, R"([{"key":"fan","value":"high"}])", {}, -1,
     {"514:120 AttributeId=0 AttributeDataType=48 AttributeData=3"}, 0},
    {"rack wind dry", 0x1003, R"([{"key":"wind_dry","value":"true"}])", {}, -1,
     {"514:120 AttributeId=0 AttributeDataType=48 AttributeData=4"}, 0},
    {"rack hot-dry time through its private cluster", 0x1003, R"([{"key":"hot_dry_time","value":"30"}])", {}, -1,
     {"64513:0 PassData=07002011030100" "1e"}, 0},
};

// The table separates two outcomes that look alike from outside. A key that yields nothing lets
// the later keys run, as when on_off_master is passed over and on_off_usb still sends "6:0"; a
// value that stops the request also loses a valid key behind it, as "maybe" does to the "on" that
// follows.
TEST_F(ThingPropertyDown, EachKindTurnsKeysIntoItsCommands) {
    for (const RuleCase &c : kRules) {
        SCOPED_TRACE(c.name);
        Reset();
        {
            // An empty function list is put in place after Reset(), so no function of an earlier
            // case can match the sid. The block ends before Translate(), which takes the same
            // mutex.
            std::lock_guard lock(operate_sid_list_mutex);
            g_MappingTableZbInfoAndSidInfoJsonList = cJSON_Parse(R"({"objects":[]})");
        }
        // The model "OTHER" keeps the rules of particular models out of play; the case with
        // on_off_master depends on that.
        ZigbeeNode node = Device(1, 1, "OTHER");
        for (const auto &[at, value] : c.cache) Cache(node, at.first, at.second, value);
        // Set anew for each case, because a translation can itself change the remembered mode.
        g_ThermostatKeyMode = c.mode;
        // 99 is a result that no case expects, so a result that was not written back fails the
        // comparison.
        int result = 99;
        std::vector<std::string> commands = Translate(c.kind, c.status, node, &result);
        // The rack's time query follows its timer command.
        if (c.kind == 0x1003 && commands.size() > 1) commands.resize(1);
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(result, c.result);
    }
}

// The reported direction comes from the movement and not from the on_off text of the request. The
// curtain stands at 80 and is sent to 30, so it is closing and "off" goes up, although the request
// says "on".
TEST_F(ThingPropertyDown, CurtainsReportTheirDirectionAtOnce) {
    ZigbeeNode node = Device(1, 1);
    const std::string sid = Node(1, 1, 0x0303, "curtain.trietex");
    // Attribute 0x0008 of the window covering cluster is the current lift percentage, the position
    // that the requested 30 is compared with.
    Cache(node, 0x0102, 0x0008, 80);
    JsonPtr s(cJSON_Parse(R"([{"key":"on_off","value":"on"},{"key":"percent","value":"30"}])")), zb(Zb(1));
    std::vector<char> sidText(sid.begin(), sid.end());
    sidText.push_back('\0');
    std::lock_guard lock(operate_sid_list_mutex);
    ASSERT_EQ(QuvixDevice_ThingPropertyDownFunctionSidToZCLCmd(sidText.data(), 0x0303, s.get(), zb.get(), 0), 0);
    auto ups = SentOn(kUp);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_NE(ups[0].payload.find(R"("key":"on_off","value":"off")"), std::string::npos);
}

// A refusal has to be complete: -1 comes back and no command leaves, which is checked after five
// refusals in a row. The percentage is tested on both sides of its limits, with -1 and 101 refused
// and 0 and 100 sent.
TEST_F(ThingPropertyDown, BuildersRefuseUnusableTargetsAndValues) {
    JsonPtr off(Zb(1, "0")), good(Zb(1));
    // This target differs from the good one in its "ep", a number instead of text, and that is
    // enough for a refusal.
    JsonPtr numberEp(cJSON_Parse(R"({"s_c":"1","mac":"00124b001f2e3d01","ep":1})"));
    EXPECT_EQ(QuvixDevice_ZCLOnOffCmd("S", "on_off", "on", off.get(), 1), -1);
    EXPECT_EQ(QuvixDevice_ZCLOnOffCmd("S", "on_off", "on", numberEp.get(), 1), -1);
    EXPECT_EQ(QuvixDevice_ZCLWindowCoveringPercent("S", "percent", "x", good.get(), -1), -1);
    EXPECT_EQ(QuvixDevice_ZCLWindowCoveringPercent("S", "percent", "x", good.get(), 101), -1);
    EXPECT_EQ(QuvixDevice_ZCLFanXelbWindDry("S", "wind_dry", "x", good.get(), 2), -1);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(QuvixDevice_ZCLWindowCoveringPercent("S", "percent", "0", good.get(), 0), 0);
    EXPECT_EQ(QuvixDevice_ZCLWindowCoveringPercent("S", "percent", "100", good.get(), 100), 0);
    ASSERT_EQ(Commands().size(), 2u);
    JsonPtr r(cJSON_Parse(Commands()[1].c_str()));
    // The percentage first, then the property's texts, which end every unicast "Data".
    const cJSON *data = cJSON_GetObjectItem(r.get(), "Data");
    // The names are collected by walking the children, since "value" occurs twice and a lookup by
    // name would show one of them.
    std::vector<std::string> names;
    const cJSON *m = nullptr;
    cJSON_ArrayForEach(m, data) names.push_back(m->string);
    EXPECT_EQ(names, (std::vector<std::string>{"value", "sid", "key", "value"}));
    // cJSON returns the first member of a given name, so this finds the numeric percentage just
    // because it stands before the property's text. With the order turned round, valueint would be
    // that of a string item.
    EXPECT_EQ(cJSON_GetObjectItem(data, "value")->valueint, 100);
    EXPECT_STREQ(cJSON_GetObjectItem(r.get(), "DeviceAddr")->valuestring, MacOf(1).c_str());
    EXPECT_EQ(cJSON_GetObjectItem(r.get(), "SendMode")->valueint, 2);
}

// The same key and value are queued twice under one sid, and a single builder call must mark both
// entries. The call with sid "OTHER" still sends its command, which makes two commands but adds no
// mark.
TEST_F(ThingPropertyDown, BuildersMarkEveryMatchingQueuedKey) {
    JsonPtr zb(Zb(1)), status(cJSON_Parse(R"([{"key":"on_off","value":"on"},{"key":"on_off","value":"on"}])"));
    QuvixDevice_ZCLCmdQueueIn("SID", 0x0201, status.get(), zb.get());
    QuvixDevice_ZCLOnOffCmd("SID", "on_off", "on", zb.get(), 1);
    QuvixDevice_ZCLOnOffCmd("OTHER", "on_off", "on", zb.get(), 1);  // sent, tracks nothing
    EXPECT_EQ(Commands().size(), 2u);
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    // Each comparison adds 0 or 1. An entry counts when it is marked as sent with cluster 6 and
    // command 1, so a mark that carries the wrong command does not pass.
    int marked = 0;
    for (const ZCLControlSt &e : ZCLControl)
        for (const SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd)
            marked += k.KeyActualSend == 1 && k.ClusterId == 6 && k.CmdId == 1;
    EXPECT_EQ(marked, 2);
}

// Group commands differ from unicasts in their envelope: DeviceAddr is the group number instead of
// the mac text, SendMode is 1 instead of 2, and there is no Epoint. Removing a group is different
// again, as it goes out as one unicast to each member.
TEST_F(ThingPropertyDown, GroupBuildersAddressTheGroupAndRemoveReachesEveryMember) {
    QuvixDevice_ZCLGroupLevelControl(0x1234, 8, 4, 200, 5);
    JsonPtr r(cJSON_Parse(Commands().at(0).c_str()));
    EXPECT_EQ(cJSON_GetObjectItem(r.get(), "DeviceAddr")->valueint, 0x1234);
    EXPECT_EQ(cJSON_GetObjectItem(r.get(), "SendMode")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(r.get(), "Epoint"), nullptr);
    EXPECT_EQ(Summary(Commands()[0]), "8:4 GroupId=4660 Level=200 TransitionTime=5");
    Clear();
    // With no device at all the call fails, whereas a group without members among existing
    // devices, tried below with 9, is a success that sends nothing.
    EXPECT_EQ(QuvixDevice_ZCLGroupRemoveGroup(7), -1);  // no devices
    for (uint8_t ep : {1, 2, 3}) {
        ZigbeeNode n = Device(ep, ep);
        // The group is written to slot 3 and not to the first, so the search has to look further
        // than the start of GroupInfo. Devices 1 and 3 join; device 2 must get no command.
        if (ep != 2) n->ZigbeeDev->GroupInfo.write(3).GroupId = 7;
    }
    EXPECT_EQ(QuvixDevice_ZCLGroupRemoveGroup(9), 0);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(QuvixDevice_ZCLGroupRemoveGroup(7), 0);
    ASSERT_EQ(Commands().size(), 2u);
    JsonPtr first(cJSON_Parse(Commands()[0].c_str())), second(cJSON_Parse(Commands()[1].c_str()));
    EXPECT_STREQ(cJSON_GetObjectItem(first.get(), "DeviceAddr")->valuestring, MacOf(1).c_str());
    EXPECT_EQ(cJSON_GetObjectItem(second.get(), "Epoint")->valueint, 3);
    EXPECT_EQ(Summary(Commands()[1]), "4:3 GroupId=7");
}

// One request mixes two known sids, an unknown one and an object without a sid. The unusable
// objects are skipped without spoiling the reply: the code is still "200" and two queue entries
// are taken. The reply belongs to the caller, so it is held in a JsonPtr.
TEST_F(ThingPropertyDown, DownQueuesKnownSidsAndRefusesWhatIsNoRequest) {
    Device(1, 1);
    const std::string a = Node(1, 1, 0x0201, "light.switch");
    Device(2, 1);
    const std::string b = Node(2, 1, 0x0202, "light.dimming");
    const std::string request = R"({"id":"1","time_stamp":"2","objects":[{"sid":")" + a +
                                R"(","status":[{"key":"on_off","value":"on"}]},{"sid":")" + b +
                                R"(","status":[{"key":"brightness","value":"5"}]},{"sid":"UNKNOWN","status":[]},{"status":[]}]})";
    JsonPtr req(cJSON_Parse(request.c_str()));
    JsonPtr code(QuvixDevice_ThingPropertyDown(req.get()));
    EXPECT_STREQ(code->valuestring, "200");
    EXPECT_EQ(QuvixDevice_ThingPropertyDownZCLCmdQueueRemainingBufferNum(), kZCLControlEntries - 2);
    {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        // The second known sid lands in entry 1, so the queue keeps the order of the request.
        EXPECT_EQ(ZCLControl[1].oid_type_spk, 0x0202);
    }
    JsonPtr array(cJSON_Parse("[1]")), noObjects(cJSON_Parse(R"({"id":"1"})"));
    JsonPtr c1(QuvixDevice_ThingPropertyDown(array.get())), c2(QuvixDevice_ThingPropertyDown(noObjects.get()));
    JsonPtr c3(QuvixDevice_ThingPropertyDown(nullptr));
    EXPECT_STREQ(c1->valuestring, "100");
    EXPECT_STREQ(c2->valuestring, "100");
    EXPECT_STREQ(c3->valuestring, "100");
}

// The length decides what may be read. The normal_open value sits in byte 5, so six bytes are
// needed: 0x10 gives "true", 0x11 gives "false", and five bytes send nothing. An empty answer is a
// case of its own and reports "NULL". The volume sits in byte 6, so six bytes are one too few.
TEST_F(ThingPropertyDown, DoorAnswersGoUpWithinTheirLength) {
    ZigbeeNode lock = Device(1, 1, "R-elm");
    Node(1, 5, 0x1401, "security.door");  // another endpoint: this model answers for any
    struct Case {
        std::vector<unsigned char> data;
        bool volume;
        const char *expect;  // null: nothing sent
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 1, 0x10}, false, R"("key":"normal_open","value":"true")"},
        {{0, 0, 0, 0, 1, 0x11}, false, R"("key":"normal_open","value":"false")"},
        {{}, false, R"("key":"normal_open","value":"NULL")"},
        {{0, 0, 0, 0, 1}, false, nullptr},
        {{0, 0, 0, 0, 0, 0, 2}, true, R"("key":"door_volume","value":"2")"},
        {{0, 0, 0, 0, 0, 0}, true, nullptr},
    };
    for (const Case &c : cases) {
        Clear();
        std::vector<unsigned char> data = c.data;
        // The handlers get the length from c.data, before the padding. If one read too far in the
        // five byte case, it would find 0xEE in byte 5 and could send a report where none is
        // expected.
        data.resize(data.size() + 8, 0xEE);  // bytes past the length are never read
        std::lock_guard l(operate_sid_list_mutex);
        if (c.volume) QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(lock.get(), c.data.size(), data.data());
        else QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(lock.get(), c.data.size(), data.data());
        auto ups = SentOn(kUp);
        if (c.expect == nullptr) {
            EXPECT_TRUE(ups.empty());
            continue;
        }
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_NE(ups[0].payload.find(c.expect), std::string::npos) << ups[0].payload;
    }
}

// A table-described thermostat: the table's down rules write its attributes.
constexpr char kTable[] = R"({"product_type":"ACME-HEAT","sid":[{"modelOfThings":"2049","spk":"hvac.floorHeat","ep":1,
  "attributes":[
    {"key":"mode_work","value1":["4","10"],"value":["heat","economic"],
     "down":[{"clusterId":"513","attrId":"28","ep":"1"}]},
    {"key":"on_off","value1":["0","1"],"value":["off","on"],"down":[{"clusterId":"513","attrId":"28","ep":"1"}]},
    {"key":"set_temp","down":[{"clusterId":"513","attrId":"18","ep":"1"}]},
    {"key":"bad","down":[{"clusterId":"768","attrId":"0","ep":"1"}]}]},
  {"modelOfThings":"1793","spk":"hvac.ac","ep":1,"attributes":[
    {"key":"mode","value1":["3","4"],"value":["cool","heat"],"down":[{"clusterId":"513","attrId":"28","ep":"1"}]},
    {"key":"on_off","value1":["0","1"],"value":["off","on"],"down":[{"clusterId":"513","attrId":"28","ep":"1"}]}]},
  {"modelOfThings":"771","spk":"curtain.trietex","ep":1,"attributes":[
    {"key":"on_off","value1":["0","1"],"value":["on","off"],"down":[{"clusterId":"258","attrId":"0","ep":"1"}]},
    {"key":"percent","down":[{"clusterId":"258","attrId":"8","ep":"1"}]}]},
  {"modelOfThings":"513","spk":"light.switch","ep":1,"attributes":[
    {"key":"on_off","value1":["1","0"],"value":["on","off"],"down":[{"clusterId":"6","attrId":"0","ep":"2"}]}]}]})";

// Rules are found by model and kind. The table gives modelOfThings in decimal, so 2049, 1793, 771
// and 513 are the kinds 0x0801, 0x0701, 0x0303 and 0x0201 used in the cases.
TEST_F(ThingPropertyDown, TableDownRulesDriveTheCommands) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tables are read on the next one.
    std::ofstream(root_ / "tables" / "acme.json") << kTable;
    ASSERT_EQ(ConfigTable_ReadAllTable("", 0), 0);
    ZigbeeNode node = Device(1, 1, "ACME-HEAT");
    struct Case {
        const char *name;
        uint16_t kind;
        const char *status;
        std::vector<std::string> commands;
    };
    // The order of the cases matters, since nothing resets the remembered mode between them. The
    // economy case writes 21.5 as 2150 to attribute 4100 instead of the table's 18, and the case
    // after it still writes to 4100 without naming a mode. For the curtain the table pairs "0"
    // with "on", so opening is "258:0".
    const Case cases[] = {
        {"table on/off to the rule's endpoint", 0x0201, R"([{"key":"on_off","value":"on"}])", {"6:1"}},
        {"economy mode, then its set point", 0x0801,
         R"([{"key":"mode_work","value":"economic"},{"key":"set_temp","value":"21.5"}])",
         {"513:120 AttributeId=28 AttributeDataType=48 AttributeData=10",
          "513:120 AttributeId=4100 AttributeDataType=41 AttributeData=2150"}},
        {"on with other keys writes nothing", 0x0801, R"([{"key":"on_off","value":"on"},{"key":"set_temp","value":"20"}])",
         {"513:120 AttributeId=4100 AttributeDataType=41 AttributeData=2000"}},
        {"off ends the request", 0x0801, R"([{"key":"on_off","value":"off"},{"key":"set_temp","value":"20"}])",
         {"513:120 AttributeId=28 AttributeDataType=48 AttributeData=0"}},
        {"an unsupported cluster sends nothing", 0x0801, R"([{"key":"bad","value":"1"}])", {}},
        {"air conditioner mode by the table", 0x0701, R"([{"key":"mode","value":"cool"}])",
         {"513:120 AttributeId=28 AttributeDataType=48 AttributeData=3"}},
        // No cached mode and an empty mode file: writing "0" would switch the unit off.
        {"air conditioner on with no mode known writes nothing", 0x0701, R"([{"key":"on_off","value":"on"}])", {}},
        {"curtain percentage by the table", 0x0303, R"([{"key":"percent","value":"40"}])", {"258:5 value=40"}},
        {"curtain open by the table", 0x0303, R"([{"key":"on_off","value":"on"}])", {"258:0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Translate(c.kind, c.status, node), c.commands);
    }
    auto ups = SentOn(kUp);  // the curtain's direction went up at once
    ASSERT_FALSE(ups.empty());
    // Translate() clears the capture at its start, so this report comes from the last case, the
    // curtain sent "on".
    EXPECT_NE(ups.back().payload.find(R"("key":"on_off","value":"on")"), std::string::npos);
    // The same request that wrote nothing in the table above now has a mode to restore: the cached
    // 4 is written back, and it also becomes the remembered mode.
    Cache(node, 0x0201, 0x001C, 4);
    EXPECT_EQ(Translate(0x0701, R"([{"key":"on_off","value":"on"}])", node),
              (std::vector<std::string>{"513:120 AttributeId=28 AttributeDataType=48 AttributeData=4"}));
    EXPECT_EQ(g_ThermostatKeyMode.load(), 4);
    Translate(0x0201, R"([{"key":"on_off","value":"on"}])", node);
    JsonPtr onoff(cJSON_Parse(Commands().at(0).c_str()));
    // The rule names endpoint 2 and overrides the endpoint 1 of the target that Translate()
    // builds.
    EXPECT_EQ(cJSON_GetObjectItem(onoff.get(), "Epoint")->valueint, 2);
}
}  // namespace
