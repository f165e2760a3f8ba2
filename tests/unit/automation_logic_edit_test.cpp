/*
 * Tests the requests that read, change and delete a stored automation logic with its conditions,
 * actions and accounts, and also the site setting, the reply to device reports and the periodic
 * pass. The fixture adds logic 1 before each test; Ask runs one handler and collects what it
 * published, so a test can set the answer against the logic in memory, the record file and the
 * timer list. A table covers the result codes, its rows running in order on the same logic. State
 * shared with other threads is changed directly only inside a lock or list edit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "automation/logic_check.h"
#include "automation/logic_edit.h"
#include "automation_logic_fixture.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "zcl/attr_cache.h"

namespace {
using namespace logictest;

// The periodic pass's mandated waits, a thousand times shorter here (read once, before the first wait).
const bool kScaled = (setenv("MESHHUBD_TIME_SCALE", "0.001", 1), true);

const std::string kMac = zcltest::kMacText;

// One task of type 1 for endpoint 1 of the test device; onOff becomes Data1, where 1 switches the
// lamp on and 0 switches it off.
std::string OnTask(int onOff) {
    return "{\"LinkType\":0,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"TaskList\":[{\"TaskType\":1,\"Data1\":" +
           std::to_string(onOff) + ",\"Data2\":0}]}";
}

// Logic 1 starts with condition 1, the 08:00 point, and condition 2, the countdown, which gives it
// two timers. Conditions are listed newest first, so the countdown is the head. The tests count on
// these ids, positions and numbers.
struct EditFixture : LogicFixture {
    void SetUp() override {
        // True by construction: the initialiser that yields it has already put the shorter time
        // scale into the environment, before a test can reach a wait.
        ASSERT_TRUE(kScaled);
        LogicFixture::SetUp();
        // Logic 1: a daily time point at 08:00 with a reminder, a countdown and a device action.
        Add("{\"LogicId\":1,\"IsEnable\":1,\"Relationship\":0,\"LogicName\":\"one\",\"TimeAttribute\":{\"Repeat\":2},"
            "\"Conditions\":[{\"Type\":0,\"StartHour\":8,\"RemindTime\":60,\"EnDelay\":1,\"DelayTime\":600},"
            "{\"Type\":4,\"Time\":600}],\"Actions\":[" + OnTask(1) + ",{\"LinkType\":7,\"DelayTime\":5}]}");
    }
    // The answers of one request: (topic tail, parsed JSON).
    std::vector<std::pair<std::string, std::unique_ptr<JsonHolder>>> Ask(void (*handler)(int, cJSON *),
                                                                         const std::string &json) {
        // gPublished keeps the messages of earlier requests, so its length is noted to single out
        // what this one adds.
        size_t before = zcltest::gPublished.size();
        Request(handler, json);
        std::vector<std::pair<std::string, std::unique_ptr<JsonHolder>>> out;
        for (size_t i = before; i < zcltest::gPublished.size(); ++i) {
            const Published &p = zcltest::gPublished[i];
            // Messages on DebugRsp topics are no answers to the request; counting them would upset
            // the checks for exactly one answer.
            if (p.topic.find("DebugRsp") != std::string::npos) continue;
            // The holder owns the parsed JSON. Pointers taken from it end with the returned
            // vector, so they must not be used after answers is assigned again.
            out.emplace_back(p.topic, std::make_unique<JsonHolder>(p.payload));
        }
        return out;
    }
};

// One request with its expected outcome. A null topic also demands that the record file stay
// unchanged, and result is then not looked at.
struct EditCase {
    const char *name;
    void (*handler)(int, cJSON *);
    std::string request;
    const char *topic;  // of the one answer; null: no answer
    int result;         // its "Result"
};

// The rows run from top to bottom on the same logic 1, so their order counts: "2005 added" gives
// it a third condition, and "2008 a pause" removes the pause of 5 that the fixture put in. Ids
// meant to be unknown, such as 7 and 9, lie above those in use. The rows for a refusal keep the
// rest of the request valid where it matters: the unknown mode comes with the right password 4321,
// so the mode is what fails.
const EditCase kEdits[] = {
    {"2001 unknown logic", Loigc_ModifyLogicAttribute, "{\"LogicId\":9,\"IsEnable\":0}", "Logic/ReviseAttribute_Respon", 1},
    {"2001 found", Loigc_ModifyLogicAttribute, "{\"LogicId\":1,\"LogicName\":\"renamed\"}", "Logic/ReviseAttribute_Respon", 0},
    {"2001 id as text", Loigc_ModifyLogicAttribute, "{\"LogicId\":\"1\"}", nullptr, 0},
    {"2002 unknown logic", Logic_GetLogicInfoById, "{\"LogicId\":9}", "Logic/GetLogicInfo_Respon", 1},
    {"2002 found", Logic_GetLogicInfoById, "{\"LogicId\":1}", "Logic/GetLogicInfo_Respon", 0},
    {"2005 unknown logic", Logic_AddModifyCondition, "{\"LogicId\":9,\"Type\":4,\"Time\":5}", "Logic/ChangeCondition_Respon", 1},
    {"2005 unknown condition", Logic_AddModifyCondition, "{\"LogicId\":1,\"ConditionId\":7,\"Type\":4,\"Time\":5}",
     "Logic/ChangeCondition_Respon", 1},
    {"2005 unknown device", Logic_AddModifyCondition,
     "{\"LogicId\":1,\"Type\":1,\"MacAddr\":\"00124b00010203ff\",\"Epoint\":1}", "Logic/ChangeCondition_Respon", 2},
    {"2005 unknown other logic", Logic_AddModifyCondition, "{\"LogicId\":1,\"Type\":2,\"Condition_LogicId\":9}",
     "Logic/ChangeCondition_Respon", 3},
    {"2005 a loop onto itself", Logic_AddModifyCondition, "{\"LogicId\":1,\"Type\":2,\"Condition_LogicId\":1}",
     "Logic/ChangeCondition_Respon", 4},
    {"2005 time point without DateType", Logic_AddModifyCondition, "{\"LogicId\":1,\"Type\":0,\"StartHour\":9}",
     nullptr, 0},
    {"2005 added", Logic_AddModifyCondition, "{\"LogicId\":1,\"Type\":4,\"Time\":5}", "Logic/ChangeCondition_Respon", 0},
    {"2006 unknown logic", Logic_DelCondition, "{\"LogicId\":9,\"ConditionId\":1,\"Operation\":0}",
     "Logic/SetCondition_Respon", 1},
    {"2006 unknown condition", Logic_DelCondition, "{\"LogicId\":1,\"ConditionId\":9,\"Operation\":4}",
     "Logic/SetCondition_Respon", 1},
    {"2006 without an operation", Logic_DelCondition, "{\"LogicId\":1,\"ConditionId\":1}", nullptr, 0},
    {"2007 unknown logic", Logic_AddModifyAction, "{\"LogicId\":9,\"LinkType\":7,\"DelayTime\":3}",
     "Logic/ChangeAction_Respon", 1},
    {"2007 unknown device", Logic_AddModifyAction, "{\"LogicId\":1,\"LinkType\":0,\"DeviceAddr\":\"00124b00010203ff\"}",
     "Logic/ChangeAction_Respon", 2},
    {"2007 run an unknown logic", Logic_AddModifyAction, "{\"LogicId\":1,\"LinkType\":3,\"DeviceAddr\":9}",
     "Logic/ChangeAction_Respon", 3},
    {"2007 run itself", Logic_AddModifyAction, "{\"LogicId\":1,\"LinkType\":3,\"DeviceAddr\":1}",
     "Logic/ChangeAction_Respon", 4},
    {"2007 unknown condition of a logic", Logic_AddModifyAction,
     "{\"LogicId\":1,\"LinkType\":5,\"DeviceAddr\":1,\"ConditionId\":9,\"EnableCondition\":0}", "Logic/ChangeAction_Respon",
     5},
    {"2007 not a user's password", Logic_AddModifyAction,
     "{\"LogicId\":1,\"LinkType\":6,\"SecuritySetting\":1,\"SecurityModeId\":0,\"Password\":\"000000\"}",
     "Logic/ChangeAction_Respon", 6},
    {"2007 unknown mode", Logic_AddModifyAction,
     "{\"LogicId\":1,\"LinkType\":6,\"SecuritySetting\":1,\"SecurityModeId\":5,\"Password\":\"4321\"}",
     "Logic/ChangeAction_Respon", 7},
    {"2007 a task without its values", Logic_AddModifyAction,
     "{\"LogicId\":1,\"LinkType\":0,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"TaskList\":[{\"TaskType\":1}]}",
     nullptr, 0},
    {"2007 a query action", Logic_AddModifyAction, "{\"LogicId\":1,\"LinkType\":9}", nullptr, 0},
    {"2007 added", Logic_AddModifyAction,
     "{\"LogicId\":1,\"LinkType\":6,\"SecuritySetting\":0,\"SecurityModeId\":0,\"Password\":\"4321\"}",
     "Logic/ChangeAction_Respon", 0},
    {"2008 unknown logic", Logic_DelAction, "{\"LogicId\":9,\"Type\":7,\"DelayTime\":5}", "Logic/DelAction_Respon", 1},
    {"2008 a pause", Logic_DelAction, "{\"LogicId\":1,\"Type\":7,\"DelayTime\":5}", "Logic/DelAction_Respon", 0},
    {"2008 a pass-through action is never found", Logic_DelAction,
     "{\"LogicId\":1,\"Type\":8,\"DeviceAddr\":\"00124b00010203ff\",\"Epoint\":1}", "Logic/DelAction_Respon", 1},
    {"2008 another type", Logic_DelAction, "{\"LogicId\":1,\"Type\":9}", nullptr, 0},
    {"2011 unknown condition", DelayTimeTrigger, "{\"LogicId\":1,\"ConditionId\":9}", "Logic/TimeDelayTrigger_Respon", 1},
    {"2011 not a time point", DelayTimeTrigger, "{\"LogicId\":1,\"ConditionId\":2}", "Logic/TimeDelayTrigger_Respon", 2},
    {"2011 before the reminder", DelayTimeTrigger, "{\"LogicId\":1,\"ConditionId\":1}", "Logic/TimeDelayTrigger_Respon", 4},
    {"2016 unknown account", LogicDelAccountsMember, "{\"LogicId\":1,\"Account\":\"nobody\"}",
     "Logic/DelAccountsMember_Respon", 1},
    {"2017 unknown logic", LogicChangeAccountsMember, "{\"LogicId\":9,\"Account\":\"a\",\"Type\":1,\"Status\":1}",
     "Logic/ChangeAccountsMember_Respon", 1},
    {"2017 without a status", LogicChangeAccountsMember, "{\"LogicId\":1,\"Account\":\"a\",\"Type\":1}", nullptr, 0},
    {"2018 unknown logic", LogicClearAccountsMember, "{\"LogicId\":9}", "Logic/ClearAccountsMember_Respon", 1},
    {"2009 unknown logic", Logic_DelLogic, "{\"LogicId\":9}", "Logic/DelLogic_Respon", 1},
};

TEST_F(EditFixture, EditsAnswerTheirResultsAndChangeOnlyWhatTheyAnswerFor) {
    // No mode is added to the table, so mode 5 is unknown, while mode 0 is accepted by the "2007
    // added" row all the same.
    SecurityModeListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat").c_str());
    {
        // The 2007 rows check the password against the user table. One user with 4321 makes that
        // password valid and leaves 000000 wrong.
        std::lock_guard<std::recursive_mutex> lock(securityUser_Lock());
        g_SecurityUser[0].UserId = 1;
        std::strcpy(g_SecurityUser[0].Password, "4321");
    }
    for (const EditCase &c : kEdits) {
        SCOPED_TRACE(c.name);
        const std::string before = LogicFile();
        auto answers = Ask(c.handler, c.request);
        if (c.topic == nullptr) {
            // These requests are dropped in silence: an answer, even one that reports an error,
            // would fail the row.
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(LogicFile(), before);
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, c.topic);
        cJSON *result = cJSON_GetObjectItem(cJSON_GetObjectItem(answers[0].second->get(), "Data"), "Result");
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->valueint, c.result);
        // A successful edit may rewrite the record, so the file is compared only for refusals and
        // for GetLogicInfo, which answers Result 0 without editing.
        if (c.result != 0 || std::string(c.topic).find("GetLogicInfo") != std::string::npos) {
            EXPECT_EQ(LogicFile(), before) << "a refused edit or a read changes no record";
        }
    }
    std::lock_guard<std::recursive_mutex> lock(securityUser_Lock());
    // The user table is global and outlasts this test, so the slot is emptied again for those that
    // follow.
    g_SecurityUser[0] = SecurityUserInfo_t{};
    securityModeList_CloseDatabase();
}

TEST_F(EditFixture, AFullLogicRefusesMoreMembers) {
    std::string conditions;
    // Sixty-four conditions are all kept; the request after them would make 65 and is refused with
    // an error event.
    for (int i = 0; i < 64; ++i) conditions += std::string(i ? "," : "") + "{\"Type\":4,\"Time\":60}";
    Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[" + conditions + "]}");
    ASSERT_EQ(Logic(2)->ConditionNum, 64);
    auto answers = Ask(Logic_AddModifyCondition, "{\"LogicId\":2,\"Type\":4,\"Time\":5}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "Logic/Error_Respon");
    EXPECT_EQ(Logic(2)->ConditionNum, 64);

    // Pass-through actions of 127 bytes each: the record line holds a few of them.
    const std::string pass = "{\"LogicId\":2,\"LinkType\":8,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"PassData\":\"" +
                             std::string(254, 'A') + "\"}";
    int added = 0;
    // Stops at the first refusal. Each action adds 254 characters of hex to a record that already
    // carries 64 conditions, so at least one has to fit but not all 8. The exact number is left
    // open, as it depends on the length of the rest of the line.
    for (int i = 0; i < 8; ++i) {
        answers = Ask(Logic_AddModifyAction, pass);
        ASSERT_EQ(answers.size(), 1u);
        if (answers[0].first == "Logic/Error_Respon") break;
        ++added;
    }
    EXPECT_GT(added, 0);
    EXPECT_LT(added, 8);
    EXPECT_EQ(Logic(2)->ActionNum, added) << "the refused one is not kept";
    // Closing and loading again rebuilds the logic from the file. Equal counts show that memory
    // and file did not part ways when the last action was refused.
    logicList_CloseDatabase();
    LogicListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwLogiclistFile.dat").c_str());
    dblogic_LoadDBToMem();
    EXPECT_EQ(Logic(2)->ActionNum, added) << "and everything kept is in the file";
}

TEST_F(EditFixture, AnEditWhileItsLogicRunsIsRefused) {
    {
        // The flag is set by hand to look like a run in progress. The state lock is a plain mutex,
        // so this block must end before a handler that may take it runs on the same thread.
        std::lock_guard<std::mutex> lock(logic_StateLock());
        Logic(1)->ActionsListIsexecuting = 1;
    }
    for (auto handler : {Loigc_ModifyLogicAttribute, Logic_DelLogic}) {
        // One request text serves both handlers, since deleting needs only the LogicId. It is
        // valid for both, so the running flag is what refuses it.
        auto answers = Ask(handler, "{\"LogicId\":1,\"IsEnable\":0}");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, "Logic/Error_Respon");
    }
    // The logic can still be found and is still enabled, so neither the delete nor the change to 0
    // took effect.
    EXPECT_EQ(Logic(1)->IsEnable, 1);
    std::lock_guard<std::mutex> lock(logic_StateLock());
    Logic(1)->ActionsListIsexecuting = 0;
}

TEST_F(EditFixture, ReplacingAConditionKeepsItsIdAndPlaceAndItsTimerIsReplaced) {
    // One timer for the time point and one for the countdown.
    EXPECT_EQ(timeLogic_RecordsForTest().size(), 2u);
    // A ConditionId in the request makes this a replacement; without one the same request would
    // add a condition.
    auto answers = Ask(Logic_AddModifyCondition,
                       "{\"LogicId\":1,\"ConditionId\":1,\"Type\":0,\"DateType\":0,\"StartHour\":9,\"RemindTime\":60}");
    ASSERT_EQ(answers.size(), 1u);
    cJSON *d = cJSON_GetObjectItem(answers[0].second->get(), "Data");
    EXPECT_EQ(cJSON_GetObjectItem(d, "StartHour")->valueint, 9);
    EXPECT_EQ(cJSON_GetObjectItem(d, "ConditionId")->valueint, 1);
    EXPECT_NE(cJSON_GetObjectItem(d, "Repeat"), nullptr) << "the condition report carries Repeat for time points";
    // The countdown, id 2, is the head because it was added last. A replacement that was put in as
    // a new member would stand in front of it.
    EXPECT_EQ(Logic(1)->p_HeadCondition->next->ConditionId, 1) << "still second in the list";
    auto records = timeLogic_RecordsForTest();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ConditionsId, 1);
    // The first wait runs to the reminder, not to the time point: 7200 - 60 = 7140 seconds lead to
    // 08:59 for the new 09:00, which puts the fixture's clock at 07:00.
    EXPECT_EQ(records[0].interval, 2u * 3600 - 60);

    // Off: its timer goes; on again: it is armed again.
    Ask(Logic_DelCondition, "{\"LogicId\":1,\"ConditionId\":1,\"Operation\":0}");
    EXPECT_EQ(timeLogic_RecordsForTest().size(), 1u);
    Ask(Logic_DelCondition, "{\"LogicId\":1,\"ConditionId\":1,\"Operation\":1}");
    EXPECT_EQ(timeLogic_RecordsForTest().size(), 2u);
    // Operation 4 removes the condition itself, where 0 only switched it off. The countdown is
    // left as the one condition and the one timer.
    Ask(Logic_DelCondition, "{\"LogicId\":1,\"ConditionId\":1,\"Operation\":4}");
    EXPECT_EQ(timeLogic_RecordsForTest().size(), 1u);
    EXPECT_EQ(Logic(1)->ConditionNum, 1);
}

TEST_F(EditFixture, APeriodEditedTwiceKeepsTwoTimers) {
    // The new period gets id 3, after the fixture's two conditions, and holds two timers, one for
    // 22:00 and one for 06:00.
    Ask(Logic_AddModifyCondition, "{\"LogicId\":1,\"Type\":5,\"StartHour\":22,\"StopHour\":6}");
    // Switches on a condition that is already on, twice. Each time it is armed anew, so if the old
    // pair weren't taken away first, 2 + 2 + 2 = 6 records would remain.
    for (int op : {1, 1}) Ask(Logic_DelCondition, "{\"LogicId\":1,\"ConditionId\":3,\"Operation\":" + std::to_string(op) + "}");
    int periodRecords = 0;
    for (const auto &r : timeLogic_RecordsForTest()) periodRecords += r.ConditionsId == 3;
    EXPECT_EQ(periodRecords, 2) << "the start and the end, never piling up";
}

TEST_F(EditFixture, PostponingAfterTheReminderMovesTheTimePoint) {
    // One second before the reminder, which is due 60 seconds ahead of 08:00, at 07:59:00.
    SetClock("2024-06-21 07:58:59");
    Ask(Logic_DelCondition, "{\"LogicId\":1,\"ConditionId\":1,\"Operation\":1}");  // armed from now
    Advance(1);  // the reminder at 07:59
    ASSERT_EQ(Events("Logic/TimingWillArrive").size(), 1u);
    // Accepted because the reminder has gone out; the same request before the reminder gets Result
    // 4 in the table test.
    auto answers = Ask(DelayTimeTrigger, "{\"LogicId\":1,\"ConditionId\":1}");
    ASSERT_EQ(answers.size(), 1u);
    cJSON *d = cJSON_GetObjectItem(answers[0].second->get(), "Data");
    EXPECT_EQ(cJSON_GetObjectItem(d, "Result")->valueint, 0);
    // 08:00 plus the condition's DelayTime of 600 seconds.
    EXPECT_EQ(LocalText(cJSON_GetObjectItem(d, "TriggerTime")->valueint), "2024-06-21 08:10:00");
    // 07:59:00 plus 60 seconds is 08:00:00, the time that was put off, so the event count must not
    // grow.
    Advance(60);
    EXPECT_EQ(Events("Logic/TimingWillArrive").size(), 1u) << "08:00 passes quietly";
    // Another 540 seconds lead to 08:09:00, the reminder 60 seconds before the new point at 08:10.
    Advance(540);
    EXPECT_EQ(Events("Logic/TimingWillArrive").size(), 2u) << "a new reminder at 08:09";
    // A timer that has fired must be armed again or removed; none may stay in the list with
    // nothing left to wait for.
    for (const auto &r : timeLogic_RecordsForTest()) EXPECT_GT(r.interval, 0u);
}

TEST_F(EditFixture, AttributesChangeAsGivenAndTheYearFollowsThisRequest) {
    // Gives only the type, the repeat and two dates. Fields left out must keep their value, as the
    // name "one" does below.
    auto answers = Ask(Loigc_ModifyLogicAttribute, "{\"LogicId\":1,\"LogicType\":3,\"TimeAttribute\":{\"Repeat\":1,"
                                                   "\"SelectMonDate\":[7,8]}}");
    ASSERT_EQ(answers.size(), 1u);
    cJSON *d = cJSON_GetObjectItem(answers[0].second->get(), "Data");
    EXPECT_EQ(cJSON_GetObjectItem(d, "LogicType")->valueint, 3);
    EXPECT_STREQ(cJSON_GetObjectItem(d, "LogicName")->valuestring, "one");
    // The answer to an attribute change carries the attributes alone, without the lists of
    // members.
    EXPECT_EQ(cJSON_GetObjectItem(d, "Conditions"), nullptr);
    cJSON *t = cJSON_GetObjectItem(d, "TimeAttribute");
    // Repeat is 1 and the request names no SetYear, so the year is taken from the clock.
    EXPECT_EQ(cJSON_GetObjectItem(t, "SetYear")->valueint, 2024);
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(t, "SelectMonDate"), 1)->valueint, 8);
    // Only two dates were given, so the places after them read 0.
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(t, "SelectMonDate"), 2)->valueint, 0);
    // Reloaded from the file, the logic is the same.
    logicList_CloseDatabase();
    LogicListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwLogiclistFile.dat").c_str());
    ASSERT_EQ(dblogic_LoadDBToMem(), 1);
    EXPECT_EQ(Logic(1)->LogicType, 3);
    EXPECT_EQ(Logic(1)->SelectMonthDate[0], 7);
}

TEST_F(EditFixture, ListsAndAccounts) {
    // Logics 2 and 3 get type 0 and logic 4 gets type 1; with the fixture's logic 1 that makes
    // four.
    for (int id = 2; id <= 4; ++id)
        Add("{\"LogicId\":" + std::to_string(id) + ",\"IsEnable\":1,\"Relationship\":1,\"LogicType\":" +
            std::to_string(id == 4 ? 1 : 0) + ",\"Conditions\":[]}");
    Request(Logic_GetAllLogicListInfo, "{\"LogicType\":1}");
    // Only logic 4 fits the LogicType of 1, so one info message goes out, while the total sent
    // after it still counts all four logics.
    EXPECT_EQ(Events("Logic/GetAllLogicListInfo_Respon").size(), 1u);
    auto total = Events("Logic/AllLogicNum_Respon");
    ASSERT_EQ(total.size(), 1u);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(total[0]->get(), "Data"), "TotalNum")->valueint, 4);
    // Without a LogicType the list has 3 entries, which fits the logics that are not of type 1.
    auto answers = Ask(Logic_GetLogicList, "{}");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(answers[0].second->get(), "Data"),
                                                     "LogicList")),
              3);

    Ask(LogicChangeAccountsMember, "{\"LogicId\":1,\"Account\":\"alice@example.com-phone\",\"Type\":1,\"Status\":1}");
    Ask(LogicChangeAccountsMember, "{\"LogicId\":1,\"Account\":\"alice@example.com-phone\",\"Type\":1,\"Status\":1}");
    EXPECT_EQ(Logic(1)->AccountNum, 1) << "an identical account is not added twice";
    // The two names differ only behind the hyphen, from character 19 on, so the tablet's name
    // finds the phone's entry and removes it.
    answers = Ask(LogicDelAccountsMember, "{\"LogicId\":1,\"Account\":\"alice@example.com-tablet\"}");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(answers[0].second->get(), "Data"), "Result")->valueint, 0)
        << "the first 16 characters name the account";
    EXPECT_EQ(Logic(1)->AccountNum, 0);
    // The account list is empty by now; clearing it again still counts as success.
    answers = Ask(LogicClearAccountsMember, "{\"LogicId\":1}");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(answers[0].second->get(), "Data"), "Result")->valueint, 0);
}

TEST_F(EditFixture, DeletingALogicTellsTheCloudAndStopsItsTimers) {
    auto answers = Ask(Logic_DelLogic, "{\"LogicId\":1}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(answers[0].second->get(), "Data"), "Result")->valueint, 0);
    // A timer left behind would fire for a logic that no longer exists.
    EXPECT_TRUE(timeLogic_RecordsForTest().empty());
    EXPECT_EQ(g_LogicNum.load(), 0);
    // A deleted record may stay as a line that starts with ';'. A live line would bring the logic
    // back when the file is next loaded.
    std::stringstream lines(LogicFile());
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.empty() || line[0] == ';') << line;
}

TEST_F(EditFixture, SiteIsStoredAsTwoLinesAndReadBackRounded) {
    // Coordinates travel as whole hundredths of a degree: 12057 is 120.57 and 57 is 0.57.
    auto answers = Ask(Logic_SetSite, "{\"Longitude\":12057,\"Latitude\":57}");
    ASSERT_EQ(answers.size(), 1u);
    std::ifstream f(platform_Path("/home/qdu/qzkDat/ZbGwSite.dat"));
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "12057\r\n57\r\n");
    // Logic_GetSite takes no JSON, so a lambda without captures fits it to the handler type that
    // Ask expects.
    answers = Ask([](int c, cJSON *) { Logic_GetSite(c); }, "{}");
    cJSON *d = cJSON_GetObjectItem(answers[0].second->get(), "Data");
    EXPECT_EQ(cJSON_GetObjectItem(d, "Longitude")->valueint, 12057);
    EXPECT_EQ(cJSON_GetObjectItem(d, "Latitude")->valueint, 57);

    // 19000 would be 190 degrees, beyond the 180 that a longitude can reach. The request is
    // answered with Result 1, and the site set before stays in force.
    answers = Ask(Logic_SetSite, "{\"Longitude\":19000,\"Latitude\":57}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(answers[0].second->get(), "Data"), "Result")->valueint, 1);
    EXPECT_EQ(logic_Site().longitudeText, "12057");
    // Forgets the site in memory, so that the latitude checked below has to come from the file.
    logic_ResetSiteForTest();
    Logic_ReadSite();
    EXPECT_DOUBLE_EQ(logic_Site().latitude, 0.57);
    // A request without Latitude is not answered at all, unlike one whose value is out of range.
    EXPECT_TRUE(Ask(Logic_SetSite, "{\"Longitude\":12057}").empty());
}

TEST_F(EditFixture, ANewSiteRearmsOnlySunTimes) {
    // DateType 2 ties the point to sunset. It becomes condition 3 and brings a third timer beside
    // the 08:00 point and the countdown.
    Ask(Logic_AddModifyCondition, "{\"LogicId\":1,\"Type\":0,\"DateType\":2}");
    auto before = timeLogic_RecordsForTest();
    ASSERT_EQ(before.size(), 3u);
    Ask(Logic_SetSite, "{\"Longitude\":-7400,\"Latitude\":4070}");
    auto after = timeLogic_RecordsForTest();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].ConditionsId, 3) << "the sunset point, armed again";
    // The wait until sunset depends on the site, here moved to 74 degrees west and 40.7 north, so
    // it has to be worked out again.
    EXPECT_NE(after[0].interval, before[0].interval);
    // This timer doesn't follow the sun. Arming it again would be needless, so its wait must be
    // exactly what it was.
    EXPECT_EQ(after[1].interval, before[1].interval);
}

TEST_F(EditFixture, ARemovedDeviceLeavesEveryLogicAndBackLinksComeBackAtStart) {
    // Logic 2 names the device in a condition and in an action, and also has a countdown that
    // doesn't, so the removal further down has something to take and something to leave.
    Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":1,\"MacAddr\":\"" + kMac +
        "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,\"AttriButeData2\":0,\"Range\":1},"
        "{\"Type\":4,\"Time\":60}],\"Actions\":[" + OnTask(0) + "]}");
    // Logic 1 and logic 2 each have one action on this endpoint.
    EXPECT_EQ(node->LogicActionsNum, 2);
    {
        ZigbeeListEdit edit;
        // Puts the endpoint in the state of a fresh start, with no back-links, so the call below
        // has to rebuild them from the logics.
        node->LogicActionsNum = 0;
    }
    Logic_LogicInfoUpdateToEPDeviceList();
    EXPECT_EQ(node->LogicActionsNum, 2);
    // The two entries are the ids 1 and 2; comparing their sum leaves the order open.
    EXPECT_EQ(node->LogicActions[0] + node->LogicActions[1], 3);

    Logic_RemoveDeviceFormAllLogic(zcltest::kMac);
    // Only members that name the device go: logic 1 keeps its pause and logic 2 its countdown.
    EXPECT_EQ(Logic(1)->ActionNum, 1);
    EXPECT_EQ(Logic(2)->ActionNum, 0);
    EXPECT_EQ(Logic(2)->ConditionNum, 1);
    std::stringstream lines(LogicFile());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ';') {
            // The file writes the MAC with colons, unlike the plain digits of the requests, so it
            // is searched for in that form.
            EXPECT_EQ(line.find("00:12:4b:00:01:02:03:04"), std::string::npos) << line;
        }
}

// Conditions listed newest first: the head is the last one given.
std::string KeepsLampOn(int id, bool periodFirst) {
    // Runs from 00:00 to 23:59, so the time of day doesn't hold the logic back. With periodFirst
    // the mode condition is given last and becomes the head; without it the period does.
    std::string period = "{\"Type\":5,\"StartHour\":0,\"StopHour\":23,\"StopMin\":59}";
    std::string mode = "{\"Type\":6,\"EnOrWithdrawMode\":0,\"ModeId\":0}";
    return "{\"LogicId\":" + std::to_string(id) +
           ",\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},\"Conditions\":[" +
           (periodFirst ? period + "," + mode : mode + "," + period) + "],\"Actions\":[" + OnTask(1) + "]}";
}

TEST_F(EditFixture, AReportAgainstATrueLogicIsAnsweredWithItsState) {
    // Logic 1 also switches this lamp on and is removed, so that a frame can come only from the
    // logic under test.
    Ask(Logic_DelLogic, "{\"LogicId\":1}");
    Add(KeepsLampOn(5, true));
    {
        std::lock_guard<std::mutex> lock(logic_StateLock());
        Logic(5)->p_HeadCondition->IsTure = 1;  // armed
    }
    // Takes out the frames sent so far, so the next call returns only the reply to the report.
    Frames();
    // Reports value 0 for attribute 0 of cluster 6: the lamp went off while a true logic wants it
    // on.
    Logic_EPDeviceStatusIsBreakLogic(node.get(), nullptr, node->LogicActionsNum, node->LogicActions, 6, 0, 0);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The cluster stands at bytes 10 and 11, low byte first; 6 is On/Off. Byte 12 is the command,
    // 1 for On.
    EXPECT_EQ(frames[0][10] | frames[0][11] << 8, 0x0006);
    EXPECT_EQ(frames[0][12], 1) << "switched on again";
    EXPECT_EQ(frames[0][4], 1);
    Logic_EPDeviceStatusIsBreakLogic(node.get(), nullptr, node->LogicActionsNum, node->LogicActions, 6, 0, 1);
    EXPECT_TRUE(Frames().empty()) << "a report of the logic's own state";

    Ask(Logic_DelLogic, "{\"LogicId\":5}");
    Add(KeepsLampOn(6, false));
    {
        std::lock_guard<std::mutex> lock(logic_StateLock());
        // The period is the head this time, so the mode condition to be set true is the second in
        // the list.
        Logic(6)->p_HeadCondition->next->IsTure = 1;
    }
    Logic_EPDeviceStatusIsBreakLogic(node.get(), nullptr, node->LogicActionsNum, node->LogicActions, 6, 0, 0);
    EXPECT_TRUE(Frames().empty()) << "a logic whose newest condition is a period leaves the lamp alone";
}

TEST_F(EditFixture, PeriodicPassExpiresTruthsAndPollsEachAttributeOnce) {
    // Two conditions look at attribute 0 of cluster 6 on the same endpoint with different values,
    // which lets the test tell one read per attribute from one read per condition. The third
    // depends on IsAtHome and not on a device.
    Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},\"Conditions\":["
        "{\"Type\":1,\"MacAddr\":\"" + kMac + "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,"
        "\"AttriButeData2\":0,\"Range\":1},{\"Type\":1,\"MacAddr\":\"" + kMac + "\",\"Epoint\":1,\"Cluster_ID\":6,"
        "\"AttriButeId\":0,\"AttriButeData1\":0,\"AttriButeData2\":0,\"Range\":0},{\"Type\":7,\"AtHome\":1}]}");
    {
        ZigbeeListEdit edit;
        // Type 1 is treated differently from the end device, type 2, tested further down: its
        // truths end with the first pass.
        node->ZigbeeDev->ZigbeeType = 1;
    }
    IsAtHome = 1;
    {
        std::lock_guard<std::mutex> lock(logic_StateLock());
        // Starts from the opposite of what is expected: both device conditions true and the
        // at-home condition false, so the pass has to turn all three.
        for (ConditionsList *c = Logic(2)->p_HeadCondition.get(); c; c = c->next.get()) c->IsTure = c->Type == 1;
    }
    Frames();
    ASSERT_TRUE(logic_PeriodicPass());
    for (ConditionsList *c = Logic(2)->p_HeadCondition.get(); c; c = c->next.get())
        EXPECT_EQ(c->IsTure, c->Type == kCondAtHome ? 1 : 0) << "type " << int(c->Type);
    auto frames = Frames();
    int reads = 0;
    for (const auto &f : frames) reads += f[12] == 0x00 && f[10] == 0x06 && f[9] == 0;  // Read Attributes of 0x0006
    EXPECT_EQ(reads, 1) << "two conditions on one attribute: one read a round";
    IsAtHome = 2;

    // An end device keeps its truth until its last value is over five minutes old.
    {
        ZigbeeListEdit edit;
        node->ZigbeeDev->ZigbeeType = 2;
    }
    // Records a fresh value at the current clock, the moment from which the five minutes are
    // counted.
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), 6, 0, 1, nullptr);
    // Third from the head is the condition given first, the one with AttriButeData1 1, the value
    // just recorded.
    std::shared_ptr<ConditionsList> first = Logic(2)->p_HeadCondition->next->next;  // listed newest first
    {
        std::lock_guard<std::mutex> lock(logic_StateLock());
        first->IsTure = 1;
    }
    // The limit itself still counts as fresh: after 300 seconds the truth holds, and one second
    // more ends it.
    SetClockTo(now + 300);
    ASSERT_TRUE(logic_PeriodicPass());
    EXPECT_EQ(first->IsTure, 1);
    SetClockTo(now + 1);
    ASSERT_TRUE(logic_PeriodicPass());
    EXPECT_EQ(first->IsTure, 0);
}

}  // namespace
