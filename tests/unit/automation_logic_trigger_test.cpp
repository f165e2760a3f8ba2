/*
 * Drives the automation logic engine with simulated events and checks how often each logic ran and
 * what state its conditions kept. A test adds logics as JSON, passes an event to the matching
 * entry function and waits until the engine is idle before it counts runs, since a count taken
 * earlier could miss a run. Device reports go through the shared fixture node; alarm modes,
 * presence and weather have entry functions of their own. Some tests also read the condition
 * nodes, where validity, truth flags and trigger counters show whether a firing used up or reset
 * the condition.
 */
#include <gtest/gtest.h>

#include <string>

#include "automation_logic_fixture.h"
#include "cloud/cloud_weather.h"

namespace {
using namespace logictest;

// Builds a condition on attribute 0 of endpoint 1. The range selects the comparison: d1 is the
// limit, the value or the bit mask, and d2 matters as the upper end for the two range comparisons.
std::string Attribute(int range, int d1, int d2, int isValid, int cluster = 6, int ignore = 0) {
    return "{\"Type\":1,\"IsValid\":" + std::to_string(isValid) + ",\"MacAddr\":\"" + zcltest::kMacText +
           "\",\"Epoint\":1,\"Cluster_ID\":" + std::to_string(cluster) + ",\"AttriButeId\":0,\"AttriButeData1\":" +
           std::to_string(d1) + ",\"AttriButeData2\":" + std::to_string(d2) + ",\"Range\":" + std::to_string(range) +
           ",\"IgnoreTime\":" + std::to_string(ignore) + "}";
}

// A daily logic whose one action is a pause of 0 s (a logic without actions ends its run at once).
std::string LogicWith(int id, int relationship, const std::string &conditions) {
    return "{\"LogicId\":" + std::to_string(id) + ",\"IsEnable\":1,\"Relationship\":" + std::to_string(relationship) +
           ",\"TimeAttribute\":{\"Repeat\":2},\"Conditions\":[" + conditions +
           "],\"Actions\":[{\"LinkType\":7,\"DelayTime\":0}]}";
}

struct TriggerCase {
    const char *name;
    int relationship;
    std::string conditions;  // the reported attribute's condition is the last one (the list's head)
    int value;
    bool runs;
    int validAfter;  // of the head condition
};

// Ranges 3 and 4 are the inside and outside tests on 10 and 20: 15 is inside, 21 outside, and 20
// itself is not inside. Ranges 5 and 8 test a mask: 0x06 & 0x04 is nonzero, so "bits set" holds,
// while 0x03 & 0x04 is 0, so "bits clear" holds. Relationship 0 is the AND of the conditions.
// IsValid 2 drops to 0 after its firing, whereas 1 stays 1.
const TriggerCase kTriggers[] = {
    {"greater than", 1, Attribute(0, 10, 0, 1), 11, true, 1},
    {"not greater than", 1, Attribute(0, 10, 0, 1), 10, false, 1},
    {"equal", 1, Attribute(1, 7, 0, 1), 7, true, 1},
    {"less than", 1, Attribute(2, 7, 0, 1), 6, true, 1},
    {"inside a range", 1, Attribute(3, 10, 20, 1), 15, true, 1},
    {"the range's ends are outside it", 1, Attribute(3, 10, 20, 1), 20, false, 1},
    {"outside a range", 1, Attribute(4, 10, 20, 1), 21, true, 1},
    {"bits set", 1, Attribute(5, 0x04, 0, 1), 0x06, true, 1},
    {"bits clear", 1, Attribute(8, 0x04, 0, 1), 0x03, true, 1},
    {"at least", 1, Attribute(6, 5, 0, 1), 5, true, 1},
    {"at most", 1, Attribute(7, 5, 0, 1), 6, false, 1},
    {"an unknown operator", 1, Attribute(9, 5, 0, 1), 5, false, 1},
    {"state 3 only arms the condition", 1, Attribute(1, 1, 0, 3), 1, false, 1},
    {"state 2 is the last firing", 1, Attribute(1, 1, 0, 2), 1, true, 0},
    {"an invalid condition is not watched", 1, Attribute(1, 1, 0, 0), 1, false, 0},
    {"AND with another condition still false", 0, "{\"Type\":7,\"AtHome\":1}," + Attribute(1, 1, 0, 1), 1, false, 1},
    {"AND with a condition nothing makes true", 0, "{\"Type\":9}," + Attribute(1, 1, 0, 1), 1, false, 1},
    {"AND whose other condition is in state 3", 0, "{\"Type\":4,\"Time\":600,\"IsValid\":3}," + Attribute(1, 1, 0, 1), 1,
     false, 1},
    {"AND of one condition", 0, Attribute(1, 1, 0, 1), 1, true, 1},
};

TEST_F(LogicFixture, AttributeReportsSatisfyOrMissConditions) {
    int id = 100;
    for (const TriggerCase &c : kTriggers) {
        SCOPED_TRACE(c.name);
        // A fresh id for each case, from 101 on, keeps its run count apart from the cases before
        // it.
        ++id;
        ASSERT_NE(Add(LogicWith(id, c.relationship, c.conditions)), nullptr);
        Onlogic(node.get(), nullptr, 6, 0, c.value);
        ASSERT_TRUE(logic_WaitIdleForTest(5000));
        EXPECT_EQ(Runs(id), c.runs ? 1 : 0);
        // The guard lives to the end of the loop body, so the removal below also runs under this
        // mutex. A std::mutex is not recursive, so the removal must not lock it again.
        std::lock_guard<std::mutex> lock(logic_StateLock());
        EXPECT_EQ(Logic(id)->p_HeadCondition->IsValid, c.validAfter);
        // Without the removal this logic would still be listed for the next case's report, which
        // comes from the same attribute.
        LogicListRemoveLogic(static_cast<uint16_t>(id));
    }
}

// With relationship 0 a condition that became true is remembered until the others hold too, so the
// two reports may arrive one after the other.
TEST_F(LogicFixture, AndRunsOnceEveryConditionHolds) {
    std::string second = Attribute(1, 1, 0, 1);
    // The 15 characters replaced are the quoted key (13), the colon and the digit 0, so the second
    // condition watches attribute 1 instead.
    second.replace(second.find("\"AttriButeId\":0"), 15, "\"AttriButeId\":1");
    Add(LogicWith(1, 0, Attribute(1, 1, 0, 1) + "," + second));
    Onlogic(node.get(), nullptr, 6, 0, 1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 0);
    Onlogic(node.get(), nullptr, 6, 1, 1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
    // The run clears the truth flags of the conditions; otherwise a single later report would be
    // enough to satisfy the AND again.
    for (ConditionsList *c = Logic(1)->p_HeadCondition.get(); c; c = c->next.get()) EXPECT_EQ(c->IsTure, 0);
}

// The weekday filter applies to attribute reports, while an alarm mode event starts the same logic
// on the same day.
TEST_F(LogicFixture, ALogicOutsideItsDaysIgnoresReportsButNotAlarmModes) {
    // Weekly on Mondays only; 2024-06-21 is a Friday.
    Add("{\"LogicId\":1,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":5,\"WeekDay\":1},"
        "\"Conditions\":[" + Attribute(1, 1, 0, 1) + ",{\"Type\":6,\"EnOrWithdrawMode\":0,\"ModeId\":0}]}");
    // The value satisfies the condition, so only the day can hold this run back.
    Onlogic(node.get(), nullptr, 6, 0, 1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 0);
    // ModeId 0 in the condition accepts the event of mode 2, so it acts as "whatever mode".
    OnlogicDefendingOrWithdrawModeIsLogicCondition(2, 0);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
}

// The event function takes the mode first and then the kind: 0 armed, 1 disarmed, 2 duress. Both
// must agree with the condition, which is why the first two events start nothing: one has the
// wrong mode, the other the wrong kind.
TEST_F(LogicFixture, AlarmModeEventsMatchTheirModeAndKind) {
    Add(LogicWith(1, 1, "{\"Type\":6,\"EnOrWithdrawMode\":1,\"ModeId\":2}"));
    Add(LogicWith(2, 1, "{\"Type\":6,\"EnOrWithdrawMode\":2,\"ModeId\":0}"));
    OnlogicDefendingOrWithdrawModeIsLogicCondition(1, 1);  // another mode disarmed
    OnlogicDefendingOrWithdrawModeIsLogicCondition(2, 0);  // this mode armed
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1) + Runs(2), 0);
    OnlogicDefendingOrWithdrawModeIsLogicCondition(2, 1);
    OnlogicDefendingOrWithdrawModeIsLogicCondition(0, 2);  // duress, reported with mode 0
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
    EXPECT_EQ(Runs(2), 1);
}

// The condition asks for three reports equal to 1 within its window of 60.
TEST_F(LogicFixture, CounterFiresOnTheNthReportAndCountsAgain) {
    Add(LogicWith(1, 1,
                  "{\"Type\":3,\"MacAddr\":\"" + std::string(zcltest::kMacText) +
                      "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,\"AttriButeData2\":0,"
                      "\"Range\":1,\"Number\":3,\"Time\":60}"));
    // The 0 in the middle neither counts nor resets the count: two matches are stored after it,
    // and the next 1 is the third.
    for (int value : {1, 0, 1}) Onlogic_Counter(node.get(), nullptr, 6, 0, value);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 0) << "two equal reports so far";
    Onlogic_Counter(node.get(), nullptr, 6, 0, 1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
    EXPECT_EQ(Logic(1)->p_HeadCondition->TriggerNumber, 0);
    EXPECT_EQ(timeLogic_RecordsForTest().size(), 1u) << "the window starts again";
}

// In a counter condition range 6 counts changes and is not the "at least" of attribute conditions:
// compared with 0, all four values would have matched and the third would have fired.
TEST_F(LogicFixture, CounterOfChangesCountsOnlyNewValues) {
    Add(LogicWith(1, 1,
                  "{\"Type\":3,\"MacAddr\":\"" + std::string(zcltest::kMacText) +
                      "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":0,\"AttriButeData2\":0,"
                      "\"Range\":6,\"Number\":3,\"Time\":60,\"Cycle\":2}"));
    // The first 5 counts as new, the second does not, the first 6 does, the second does not: two
    // in total. The 5 sent afterwards differs from the last 6 and makes three.
    for (int value : {5, 5, 6, 6}) Onlogic_Counter(node.get(), nullptr, 6, 0, value);
    EXPECT_EQ(Logic(1)->p_HeadCondition->TriggerNumber, 2);
    Onlogic_Counter(node.get(), nullptr, 6, 0, 5);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
    EXPECT_EQ(Logic(1)->p_HeadCondition->IsValid, 0) << "cycle 2 ends with its first firing";
    EXPECT_TRUE(timeLogic_RecordsForTest().empty());
}

// A condition holds the event's source in the attribute id, its code in the first data field and
// the user in the second.
TEST_F(LogicFixture, DoorLockWildcardsMatchEveryEventOfTheLock) {
    auto lock = [](int source, int code, int user) {
        return "{\"Type\":1,\"MacAddr\":\"" + std::string(zcltest::kMacText) +
               "\",\"Epoint\":1,\"Cluster_ID\":257,\"AttriButeId\":" + std::to_string(source) +
               ",\"AttriButeData1\":" + std::to_string(code) + ",\"AttriButeData2\":" + std::to_string(user) +
               ",\"Range\":1}";
    };
    Add(LogicWith(1, 1, lock(254, 2, 7)));
    Add(LogicWith(2, 1, lock(0, 2, 7)));
    // Source 1, code 9 and user 3 all differ from the first logic's 254, 2 and 7, yet it runs:
    // source 254 makes the code and the user irrelevant too.
    OnlogicDoorLock(node.get(), nullptr, 257, 1, 9, 3);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1) << "any source";
    EXPECT_EQ(Runs(2), 0);
    OnlogicDoorLock(node.get(), nullptr, 257, 0, 2, 7);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(2), 1) << "source, code and user all equal";
}

// The condition's user id has to be a prefix of the reported name: "alice" matches "alice-phone"
// but not "bob-phone". State 2 behaves differently here than for attribute reports, where it still
// gives one last run.
TEST_F(LogicFixture, PresenceMatchesUsersByPrefix) {
    Add(LogicWith(1, 1, "{\"Type\":7,\"AtHome\":1}"));
    Add(LogicWith(2, 1, "{\"Type\":7,\"AtHome\":1,\"WhoSiteUId\":\"alice\"}"));
    Add(LogicWith(3, 1, "{\"Type\":7,\"AtHome\":1,\"IsValid\":2}"));
    for (int id : {1, 2, 3}) OnlogicByIsAtHome(id, 1, "bob-phone");
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1) << "an empty user id matches every user";
    EXPECT_EQ(Runs(2), 0);
    EXPECT_EQ(Runs(3), 0) << "state 2 is consumed without a run";
    EXPECT_EQ(Logic(3)->p_HeadCondition->IsValid, 0);
    OnlogicByIsAtHome(2, 1, "alice-phone");
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(2), 1);
}

TEST_F(LogicFixture, WeatherFiresOnlyOnValidWeather) {
    Add(LogicWith(1, 1, "{\"Type\":8,\"DataType\":2,\"Data1\":30,\"Range\":0}"));
    WeatherInfo_t w;
    // 35 is above the limit of 30, so the validity mark alone decides between the two calls.
    w.Temperature = 35;
    OnlogicByWeather(w);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 0) << "not marked valid";
    w.IsVaile = 1;
    OnlogicByWeather(w);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
}

// The cloud's reports give some fields each: they merge, and only a push (runLogics) runs the conditions.
TEST_F(LogicFixture, CloudWeatherReportsMergeAndRunConditionsOnlyWhenAsked) {
    // The merged weather outlives a single report, so it is emptied first; a temperature left over
    // would spoil the merge check.
    automation_ClearWeather();
    Add(LogicWith(1, 1, "{\"Type\":8,\"DataType\":2,\"Data1\":30,\"Range\":0}"));
    WeatherReport login;
    login.temperature = 35;
    cloud_StoreWeather(login, false);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 0);
    WeatherReport push;
    push.humidity = 80;
    // The push carries no temperature. The condition still holds because the 35 stored by the
    // login report is compared with 30.
    cloud_StoreWeather(push, true);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    const WeatherInfo_t w = automation_Weather();
    EXPECT_EQ(w.IsVaile, 1);
    EXPECT_EQ(w.Temperature, 35) << "a field the push did not give is kept";
    EXPECT_EQ(w.Humidity, 80);
    EXPECT_EQ(Runs(1), 1);
}

// The run of logic 1 is itself the event for logic 2, so the one wait has to cover both runs.
TEST_F(LogicFixture, ALogicRunsWhenTheLogicItWaitsForHasRun) {
    Add(LogicWith(1, 1, Attribute(1, 1, 0, 1)));
    Add(LogicWith(2, 0, "{\"Type\":2,\"Condition_LogicId\":1}"));
    Onlogic(node.get(), nullptr, 6, 0, 1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
    EXPECT_EQ(Runs(2), 1);
}

TEST_F(LogicFixture, MotionDebounceOnTheZoneStatusFiresEighteenSecondsAfterTheFirstReport) {
    {
        // The edit object lives in its own block, so the change to the device list is finished
        // before the first report is handled.
        ZigbeeListEdit edit;
        node->ZigbeeDev->DeviceType = 13;
    }
    std::string zone = "{\"Type\":1,\"MacAddr\":\"" + std::string(zcltest::kMacText) +
                       "\",\"Epoint\":1,\"Cluster_ID\":1280,\"AttriButeId\":1281,\"AttriButeData1\":1,"
                       "\"AttriButeData2\":0,\"Range\":5,\"IgnoreTime\":10}";
    Add(LogicWith(1, 1, zone));
    // Reports arrive at 0, 4 and 8 s and the loop leaves the clock at 12 s. Adding 5 gives 17 s,
    // still too early, and 1 more gives the 18 s at which the logic fires.
    for (int i = 0; i < 3; ++i) {
        Onlogic(node.get(), nullptr, 1280, 1281, 1);
        Advance(4);
    }
    Advance(5);  // 17 s after the first report
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 0);
    Advance(1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);
    EXPECT_EQ(Logic(1)->p_HeadCondition->Type1IsTrue, 0);
    // The flag was cleared by the firing, so the second and third report of the burst must not
    // bring a run of their own later.
    Advance(20);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1) << "one firing per burst";
}

}  // namespace
