/*
 * Tests adding automation logics by JSON request: which conditions and actions are kept, how ids
 * are chosen and replaced, where loops, long lists and the record line's limit cut in, and that a
 * refused request leaves no traces. The tests send requests through the fixture's Add and then
 * look at the answer, the logic in memory, the record file or the timer list. A table of single
 * members drives the first test, with small builders wrapping each member in a whole request.
 * Tests that need security modes open that table themselves and close it at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "automation_logic_fixture.h"
#include "store/security_mode_table.h"

namespace {
using namespace logictest;

// Must stay above kMembers: both are built at start-up in the order they stand here, and the
// table's JSON is pieced together from this text.
const std::string kMac = zcltest::kMacText;

// Wraps one member in a request that is otherwise whole and leaves the other array empty, so a
// count of 0 or 1 speaks for that member alone.
std::string AddOne(const std::string &member, bool isAction) {
    return std::string("{\"IsEnable\":1,\"Relationship\":1,\"LogicName\":\"t\",\"Conditions\":[") +
           (isAction ? "" : member) + "],\"Actions\":[" + (isAction ? member : "") + "]}";
}

struct MemberCase {
    const char *name;
    bool isAction;
    std::string json;
    // Whether the member should survive; the request around it is answered and stored either way.
    bool kept;
};

// The other fields are present and numeric, so the MAC text alone decides whether the condition is
// kept.
std::string DeviceCondition(const std::string &mac) {
    return "{\"Type\":1,\"MacAddr\":\"" + mac +
           "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,\"AttriButeData2\":0,\"Range\":1}";
}

// The rows built from this vary only the form of the address: 16 hex digits pass, while 15 or 17
// digits, or a letter beyond f, drop the action. The kept address differs from kMac.
std::string QueryAction(const std::string &mac) {
    return "{\"LinkType\":9,\"DeviceAddr\":\"" + mac +
           "\",\"Epoint\":1,\"QueryDeviceStatusString\":\"q\",\"ExpectDeviceStatusString\":\"e\",\"PushString\":\"p\"}";
}

// Several rejected rows differ from a kept one in a single point, such as the counter with and
// without Number, so a failure points at one check. The rows share one store and the logics pile
// up. Id 99 stays unknown because the table is much shorter than that, while logic 1 exists by the
// time the enable row names it, which leaves the missing value as the reason to drop.
const MemberCase kMembers[] = {
    {"device condition", false, DeviceCondition(kMac), true},
    {"unknown device", false, DeviceCondition("00124b00010203ff"), false},
    {"upper-case MAC text matches nothing", false, DeviceCondition("00124B0001020304"), false},
    {"endpoint given as text", false,
     "{\"Type\":1,\"MacAddr\":\"" + kMac +
         "\",\"Epoint\":\"1\",\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,\"AttriButeData2\":0,\"Range\":1}",
     false},
    {"counter without its count", false,
     "{\"Type\":3,\"MacAddr\":\"" + kMac +
         "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,\"AttriButeData2\":0,\"Range\":1,"
         "\"Time\":60}",
     false},
    {"counter", false,
     "{\"Type\":3,\"MacAddr\":\"" + kMac +
         "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,\"AttriButeData2\":0,\"Range\":1,"
         "\"Number\":3,\"Time\":60}",
     true},
    {"type given as text", false, "{\"Type\":\"4\",\"Time\":60}", false},
    {"period without its end", false, "{\"Type\":5,\"StartHour\":22,\"StopHour\":6}", false},
    {"countdown", false, "{\"Type\":4,\"Time\":60}", true},
    {"countdown without time", false, "{\"Type\":4}", false},
    {"other logic that does not exist", false, "{\"Type\":2,\"Condition_LogicId\":99}", false},
    {"an unknown type keeps only its validity", false, "{\"Type\":12,\"IsValid\":0}", true},
    {"not an object", false, "5", false},
    {"device tasks", true,
     "{\"LinkType\":0,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"TaskList\":[{\"TaskType\":1,\"Data1\":1}]}", true},
    {"device tasks of an unknown device", true,
     "{\"LinkType\":0,\"DeviceAddr\":\"00124b00010203ff\",\"Epoint\":1,\"TaskList\":[]}", false},
    {"kind 1", true, "{\"LinkType\":1,\"DeviceAddr\":5}", false},
    {"kind 10", true, "{\"LinkType\":10}", false},
    {"scene", true, "{\"LinkType\":2,\"DeviceAddr\":5}", true},
    {"scene id as text", true, "{\"LinkType\":2,\"DeviceAddr\":\"5\"}", false},
    {"run a logic that does not exist", true, "{\"LinkType\":3,\"DeviceAddr\":99}", false},
    {"enable logic without the value", true, "{\"LinkType\":4,\"DeviceAddr\":1}", false},
    {"pause", true, "{\"LinkType\":7,\"DelayTime\":30}", true},
    {"pass-through bytes", true, "{\"LinkType\":8,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"PassData\":\"0A1b\"}",
     true},
    {"query with 16 hex digits", true, QueryAction("00124b0001020399"), true},
    {"query with 17 digits", true, QueryAction("00124b00010203991"), false},
    {"query with 15 digits", true, QueryAction("00124b000102039"), false},
    {"query with a non-hex digit", true, QueryAction("00124b00010203zz"), false},
    {"arm with a configured code", true,
     "{\"LinkType\":6,\"SecuritySetting\":1,\"SecurityModeId\":1,\"Password\":\"222222\"}", true},
    {"arm with another code", true,
     "{\"LinkType\":6,\"SecuritySetting\":1,\"SecurityModeId\":1,\"Password\":\"123456\"}", false},
};

TEST_F(LogicFixture, AddKeepsExactlyTheMembersThatAreWhole) {
    for (const MemberCase &c : kMembers) {
        SCOPED_TRACE(c.name);
        cJSON *d = Add(AddOne(c.json, c.isAction));
        // A dropped member doesn't refuse the request, so an answer is required for the rejected
        // rows as well.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ArraySize(d, c.isAction ? "Actions" : "Conditions"), c.kept ? 1 : 0);
        // The request carries no LogicId, so the id chosen on adding has to be read from the
        // answer. Checking the stored count besides the answer catches a member that is reported
        // but not stored, or the reverse.
        LogicNode l = Logic(cJSON_GetObjectItem(d, "LogicId")->valueint);
        ASSERT_TRUE(l);
        EXPECT_EQ(c.isAction ? l->ActionNum : l->ConditionNum, c.kept ? 1 : 0);
    }
}

TEST_F(LogicFixture, AddWithoutTheRequiredHeadChangesNothingAndAnswersNothing) {
    // Each request breaks one rule of the head: IsEnable missing, IsEnable as text, Relationship
    // missing, Conditions missing, and Conditions given as an object instead of an array.
    const char *requests[] = {
        "{\"Relationship\":1,\"Conditions\":[]}",
        "{\"IsEnable\":\"1\",\"Relationship\":1,\"Conditions\":[]}",
        "{\"IsEnable\":1,\"Conditions\":[]}",
        "{\"IsEnable\":1,\"Relationship\":1}",
        "{\"IsEnable\":1,\"Relationship\":1,\"Conditions\":{}}",
    };
    for (const char *r : requests) {
        SCOPED_TRACE(r);
        EXPECT_EQ(Add(r), nullptr);
    }
    // Checked once after the loop, since a single request slipping through would leave a logic or
    // a line behind.
    EXPECT_EQ(g_LogicNum.load(), 0);
    EXPECT_EQ(LogicFile(), "");
}

TEST_F(LogicFixture, AddChoosesTheSmallestFreeIdAndReplacesAGivenOne) {
    // Leaves a gap: ids 1, 2 and 4 are taken and 3 is free.
    for (int id : {1, 2, 4}) Add("{\"LogicId\":" + std::to_string(id) + ",\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[]}");
    cJSON *d = Add("{\"LogicId\":0,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[]}");
    // Id 0 asks for a free id. The gap at 3 is filled first; 5, one past the highest, would be
    // wrong.
    EXPECT_EQ(cJSON_GetObjectItem(d, "LogicId")->valueint, 3);

    // Conditions come back newest first, numbered in request order.
    d = Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":0,\"Conditions\":[{\"Type\":4,\"Time\":60},"
            "{\"Type\":0,\"StartHour\":8},{\"Type\":4,\"Time\":30}]}");
    cJSON *conditions = cJSON_GetObjectItem(d, "Conditions");
    ASSERT_EQ(cJSON_GetArraySize(conditions), 3);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(conditions, 0), "ConditionId")->valueint, 3);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(conditions, 0), "Time")->valueint, 30);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(conditions, 2), "ConditionId")->valueint, 1);
    // Two countdowns and one time point, with one timer each.
    EXPECT_EQ(timeLogic_RecordsForTest().size(), 3u);

    d = Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":7,\"AtHome\":1}]}");
    EXPECT_EQ(ArraySize(d, "Conditions"), 1);
    EXPECT_TRUE(timeLogic_RecordsForTest().empty()) << "the replaced logic's timers are gone";
    // Replacing logic 2 twice adds nothing to the count: the logics are still 1, 2, 3 and 4.
    EXPECT_EQ(g_LogicNum.load(), 4);
    // One live line per logic in the file.
    int live = 0;
    // Lines that start with ';' are not live records. A count above 4 would mean that an earlier
    // form of logic 2 could be loaded again beside the new one.
    std::stringstream lines(LogicFile());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ';') ++live;
    EXPECT_EQ(live, 4);
}

TEST_F(LogicFixture, ChainsThatLoopOrRunTooDeepAreCut) {
    // The order matters: logic 1 has to exist before logic 2 may wait for it, and the loop closes
    // only when logic 1 is replaced by one that waits for logic 2.
    Add("{\"LogicId\":1,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[]}");
    Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":2,\"Condition_LogicId\":1}]}");
    cJSON *d = Add("{\"LogicId\":1,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":2,\"Condition_LogicId\":2}],"
                   "\"Actions\":[{\"LinkType\":3,\"DeviceAddr\":2}]}");
    EXPECT_EQ(ArraySize(d, "Conditions"), 0) << "1 -> 2 -> 1 is a loop";
    EXPECT_EQ(ArraySize(d, "Actions"), 1) << "actions have their own chain";

    // Logic k waits for logic k - 1, forty deep: once the chain passes 31 ids the link is refused.
    for (int k = 10; k < 50; ++k) {
        // Logic 10 has no link, so ids 10 to 40 form a chain of 31. Logic 41 would be the 32nd id
        // and loses its condition; 42 may then wait for 41, which itself waits for nothing.
        d = Add("{\"LogicId\":" + std::to_string(k) + ",\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[" +
                (k > 10 ? "{\"Type\":2,\"Condition_LogicId\":" + std::to_string(k - 1) + "}" : "") + "]}");
        // The 31st link is cut; the next logic starts a short chain again.
        EXPECT_EQ(ArraySize(d, "Conditions"), k > 10 && k != 41 ? 1 : 0) << k;
    }
}

TEST_F(LogicFixture, TaskListsAndPassDataAreReadAsBounded) {
    std::string tasks;
    // Ten tasks, two more than an action holds, so the answer must show 8.
    for (int i = 0; i < 10; ++i) tasks += std::string(i ? "," : "") + "{\"TaskType\":1,\"Data1\":" + std::to_string(i) + "}";
    cJSON *d = Add(AddOne("{\"LinkType\":0,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"TaskList\":[" + tasks + "]}", true));
    EXPECT_EQ(ArraySize(cJSON_GetArrayItem(cJSON_GetObjectItem(d, "Actions"), 0), "TaskList"), 8);

    d = Add(AddOne("{\"LinkType\":8,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"PassData\":\"0A1b\"}", true));
    // The hex text comes back with its letter case unchanged, although the logic stores it as the
    // two bytes 0x0A and 0x1B checked below.
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(d, "Actions"), 0), "PassData")->valuestring,
                 "0A1b");
    LogicNode l = Logic(cJSON_GetObjectItem(d, "LogicId")->valueint);
    ASSERT_EQ(l->p_HeadAction->PassDataLen, 2);
    EXPECT_EQ(l->p_HeadAction->PassData[0], 0x0A);
    EXPECT_EQ(l->p_HeadAction->PassData[1], 0x1B);
    EXPECT_EQ(node->LogicActionsNum, 2) << "both device actions link back to their endpoint";
}

TEST_F(LogicFixture, ArmCodesAreCheckedBeforeModesChangeAndNeverShown) {
    // The two modes are witnesses: their IsAllowWithdraw is 0 until an accepted disarm action sets
    // it, so it shows whether a dropped action had an effect.
    SecurityModeListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat").c_str());
    for (uint16_t id : {1, 2}) {
        auto m = std::make_shared<SecurityModeRecord_t>();
        m->ModeId = id;
        SecurityModeListAddMode(m);
    }
    const std::string disarm = "{\"LinkType\":6,\"SecuritySetting\":0,\"SecurityModeId\":0,\"Password\":\"%s\"}";
    auto withCode = [&](const char *code) {
        // Works on a copy, so disarm keeps its placeholder and serves for the next code.
        std::string s = disarm;
        s.replace(s.find("%s"), 2, code);
        return s;
    };
    Add(AddOne(withCode("999999"), true));
    EXPECT_EQ(SecurityModeListGetRecordById(1)->IsAllowWithdraw, 0) << "a dropped action changes no mode";

    // Null takes the configured codes away. Even 111111, which the list set further down contains,
    // must be refused now.
    logic_SetActionCodesForTest(nullptr);
    cJSON *d = Add(AddOne(withCode("111111"), true));
    EXPECT_EQ(ArraySize(d, "Actions"), 0) << "without configured codes no arm action is kept";

    logic_SetActionCodesForTest("111111,222222,333333");
    d = Add(AddOne(withCode("333333"), true));
    ASSERT_EQ(ArraySize(d, "Actions"), 1);
    // The action names mode 0, yet modes 1 and 2 are both opened: a disarm with id 0 is not
    // limited to one mode.
    EXPECT_EQ(SecurityModeListGetRecordById(1)->IsAllowWithdraw, 1);
    EXPECT_EQ(SecurityModeListGetRecordById(2)->IsAllowWithdraw, 1);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(d, "Actions"), 0), "Password"), nullptr);
    // Searches the published messages whatever their topic, so the code showing up in an event or
    // a debug message would fail as well as one in the answer.
    for (const Published &p : zcltest::gPublished) EXPECT_EQ(p.payload.find("333333"), std::string::npos) << p.topic;
    EXPECT_NE(LogicFile().find("\"333333\""), std::string::npos) << "the record keeps the code";
    securityModeList_CloseDatabase();
}

TEST_F(LogicFixture, RepeatOneWithoutAYearTakesThisYear) {
    cJSON *d = Add("{\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[],\"TimeAttribute\":{\"Repeat\":1,\"SetYear\":0,"
                   "\"SelectMonth\":32,\"SelectMonDate\":[1,2,3,4,5,6,7,8,9,10,11,12,13]}}");
    cJSON *t = cJSON_GetObjectItem(d, "TimeAttribute");
    // The request gives SetYear 0, which is filled from the fixture's clock, standing in 2024.
    EXPECT_EQ(cJSON_GetObjectItem(t, "SetYear")->valueint, 2024);
    // Thirteen dates are given and 12 are held: the 13 is cut off, and index 11 carries the 12.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(t, "SelectMonDate")), 12);
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(t, "SelectMonDate"), 11)->valueint, 12);
    // With Calendar 1 the year is the lunar one. At the fixture's date it is 2024 as well, so only
    // the case after this one tells the two calendars apart.
    d = Add("{\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[],\"TimeAttribute\":{\"Repeat\":1,\"Calendar\":1}}");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "TimeAttribute"), "SetYear")->valueint, 2024);
    SetClock("2024-01-20 08:00:00");  // still the lunar year 2023
    d = Add("{\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[],\"TimeAttribute\":{\"Repeat\":1,\"Calendar\":1}}");
    // The lunar year 2024 began on 10 February, so on 20 January the year must be 2023, not the
    // 2024 of the clock.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "TimeAttribute"), "SetYear")->valueint, 2023);
}

// Twelve query actions whose texts together pass the record line's limit.
std::string OversizedActions() {
    // The query texts alone come to 12 * 500 = 6000 characters. Each action is whole by itself, so
    // only the length of the record as a whole can refuse the request.
    std::string actions;
    for (int i = 0; i < 12; ++i)
        actions += std::string(i ? "," : "") + "{\"LinkType\":9,\"DeviceAddr\":\"00124b0001020399\",\"Epoint\":1," +
                   "\"QueryDeviceStatusString\":\"" + std::string(500, 'q') +
                   "\",\"ExpectDeviceStatusString\":\"e\",\"PushString\":\"p\"}";
    return actions;
}

TEST_F(LogicFixture, ALogicThatDoesNotFitARecordLineIsRefused) {
    // A faulty member is dropped and the rest kept, but a record that is too long refuses the
    // whole logic, with an error event in place of the answer.
    EXPECT_EQ(Add("{\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[],\"Actions\":[" + OversizedActions() + "]}"),
              nullptr);
    EXPECT_EQ(Events("Logic/Error_Respon").size(), 1u);
    EXPECT_EQ(g_LogicNum.load(), 0);
}

// Guards the order of work in a replace: the length has to be judged before the old logic, its
// timers, the device back-links, the security modes or the weather subscription are touched.
// Otherwise effects would remain of a logic that was never stored.
TEST_F(LogicFixture, ARefusedReplaceLeavesTheOldLogicAndTouchesNothingElse) {
    SecurityModeListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat").c_str());
    for (uint16_t id : {1, 2}) {
        auto m = std::make_shared<SecurityModeRecord_t>();
        m->ModeId = id;
        SecurityModeListAddMode(m);
    }
    // No other logic in this test uses endpoint 2, so a back-link on it could come only from the
    // refused request.
    ZigbeeNode second = AddDevice(0x0100, 1, 2);
    ASSERT_NE(Add("{\"LogicId\":1,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":4,\"Time\":60}]}"),
              nullptr);
    // The file text and timer count are taken before the refusal, to be compared with the state
    // after it.
    const std::string file = LogicFile();
    const size_t timers = timeLogic_RecordsForTest().size();
    ASSERT_EQ(timers, 1u);
    // Emptied so that the events counted below belong to the refused request alone.
    zcltest::gPublished.clear();

    // The new logic would be weather-driven, act on endpoint 2 and disarm: none of that may come of a refusal.
    EXPECT_EQ(Add("{\"LogicId\":1,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":8}],\"Actions\":["
                  "{\"LinkType\":0,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":2,\"TaskList\":[]},"
                  "{\"LinkType\":6,\"SecuritySetting\":0,\"SecurityModeId\":0,\"Password\":\"111111\"}," +
                  OversizedActions() + "]}"),
              nullptr);
    EXPECT_EQ(Events("Logic/Error_Respon").size(), 1u);
    LogicNode l = Logic(1);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->ConditionNum, 1);
    // Still the old countdown; the refused logic had a condition of type 8, so this shows that the
    // list was not swapped.
    EXPECT_EQ(l->p_HeadCondition->Type, kCondCountdown);
    EXPECT_EQ(LogicFile(), file);
    EXPECT_EQ(timeLogic_RecordsForTest().size(), timers);
    EXPECT_EQ(second->LogicActionsNum, 0) << "no back-link to the refused logic";
    EXPECT_EQ(SecurityModeListGetRecordById(1)->IsAllowWithdraw, 0);
    EXPECT_EQ(SecurityModeListGetRecordById(2)->IsAllowWithdraw, 0);
    EXPECT_TRUE(Events("DebugRsp").empty()) << "no weather subscription, and no withdrawal of one";
    securityModeList_CloseDatabase();
}

}  // namespace
