/*
 * Starts logic rules directly or through the test request and checks what the run leaves behind:
 * frames on the serial pipe, published events, armed time records and the rule's stored state.
 * Rules are built as JSON, added through the fixture's Add and mostly started with Run, which
 * returns before the run has ended. Results are therefore read after logic_WaitIdleForTest, except
 * where a test has to act in the middle of a run. Timed work follows the fixture's hand-driven
 * clock, while resends and pauses take real time.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <string>

#include "automation_logic_fixture.h"

namespace {
using namespace logictest;
using zcltest::Bytes;

const std::string kMac = zcltest::kMacText;

// time is in seconds of the fixture's clock: a test run with 10 sends the frame once the clock has
// been advanced by 10.
std::string OnAction(int onOff, int time = 0) {
    return "{\"LinkType\":0,\"DeviceAddr\":\"" + kMac + "\",\"Epoint\":1,\"Time\":" + std::to_string(time) +
           ",\"TaskList\":[{\"TaskType\":1,\"Data1\":" + std::to_string(onOff) + "}]}";
}

// actions goes between the brackets as it is, so several actions are passed as objects joined by
// commas. The single countdown condition gives every rule one time record. With repeat 0 a rule
// disables itself after its run.
std::string LogicJson(int id, int isEnable, const std::string &actions, int repeat = 2) {
    return "{\"LogicId\":" + std::to_string(id) + ",\"IsEnable\":" + std::to_string(isEnable) +
           ",\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":" + std::to_string(repeat) +
           "},\"Conditions\":[{\"Type\":4,\"Time\":3600}],\"Actions\":[" + actions + "]}";
}

struct ExecFixture : LogicFixture {
    // Grows over the whole test, so the n given to WaitFrames is a total since the start, not a
    // number of new frames.
    std::vector<Bytes> seen;
    // Frames written so far, waiting up to timeoutMs for at least n.
    const std::vector<Bytes> &WaitFrames(size_t n, int timeoutMs) {
        // Each pass counts as 10 ms even when poll returns early, so timeoutMs is a limit on
        // passes more than an exact time. With n frames already seen, the pipe is not read at all.
        for (int waited = 0; seen.size() < n && waited < timeoutMs; waited += 10) {
            struct pollfd p {pipeRead, POLLIN, 0};
            poll(&p, 1, 10);
            for (Bytes &f : Frames()) seen.push_back(std::move(f));
        }
        return seen;
    }
    void Run(int id) { OnLogicByRecord(Logic(id)); }
};

TEST_F(ExecFixture, DeviceTaskGoesOutTrackedAndIsSentNineTimesWithoutAnAnswer) {
    Add(LogicJson(1, 1, OnAction(1)));
    Run(1);
    ASSERT_TRUE(logic_WaitIdleForTest(15000));
    const auto &frames = WaitFrames(9, 1000);
    ASSERT_EQ(frames.size(), 9u) << "the first pass and eight rounds";
    for (const Bytes &f : frames) {
        ASSERT_EQ(f.size(), 17u);
        EXPECT_EQ(f[4], 1) << "a Default Response is asked for";
        // Low byte first, and the shift binds before the or: 0x34 | 0x12 << 8 gives 0x1234.
        EXPECT_EQ(f[5] | f[6] << 8, 0x1234);
        EXPECT_EQ(f[7], 1);
        EXPECT_EQ(f[8], 2);
        EXPECT_EQ(f[10] | f[11] << 8, 0x0006);
        EXPECT_EQ(f[12], 1);
    }
    EXPECT_NE(frames[0][3], 0);
    EXPECT_NE(frames[0][3], frames[1][3]) << "every frame takes a new id";
    EXPECT_EQ(Runs(1), 1);
}

TEST_F(ExecFixture, TheDefaultResponseEndsTheResends) {
    Add(LogicJson(1, 1, OnAction(0)));
    Run(1);
    // Two frames mean the first pass and one resend are out while the run still waits for its
    // answer, so the response arrives between rounds.
    const auto &frames = WaitFrames(2, 3000);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(Logic_ZCLDefaultRspMark(zcltest::kMac, 1, frames.back()[3]), 1);
    EXPECT_EQ(Logic_ZCLDefaultRspMark(zcltest::kMac, 1, 0), 0) << "id 0 is never a tracked frame's";
    ASSERT_TRUE(logic_WaitIdleForTest(10000));
    // frames refers to seen and grows with the next WaitFrames, so the count is copied before that
    // call.
    const size_t marked = frames.size();
    EXPECT_LE(WaitFrames(marked + 1, 300).size(), marked + 1) << "at most the round already under way";
    EXPECT_LT(seen.size(), 9u);
}

TEST_F(ExecFixture, EnableStatesAndRepeatOnceAreConsumedByRuns) {
    // IsEnable 3 uses up one firing: the first run only turns it into 1, and the second executes
    // the actions.
    Add(LogicJson(1, 3, "{\"LinkType\":7,\"DelayTime\":0}"));
    Run(1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 0) << "the first firing is skipped";
    EXPECT_EQ(Logic(1)->IsEnable, 1);
    Run(1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(1), 1);

    Add(LogicJson(2, 1, "{\"LinkType\":7,\"DelayTime\":0}", 0));
    Run(2);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(2), 1);
    EXPECT_EQ(Logic(2)->IsEnable, 0) << "a once logic disables itself";
    EXPECT_NE(LogicFile().find("\n        0x04 , 0x0000 , 0x0002 , 0x0000 , 0x0000 , 0x00 , 0x01"), std::string::npos)
        << "and says so in its record";
    // The rule is now disabled, so even a direct request adds no run and the count stays at 1.
    Run(2);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(2), 1);
}

TEST_F(ExecFixture, ThreeRunsWaitOrRunAndOneExecutesAtATime) {
    // The pause of 1 keeps the first run busy while the other requests come in; with 0 a slot
    // could be free again before the check.
    for (int id = 1; id <= 4; ++id) Add(LogicJson(id, 1, "{\"LinkType\":7,\"DelayTime\":1}"));
    for (int id = 1; id <= 4; ++id) Run(id);
    EXPECT_EQ(logic_FreeWorkerSlotsForTest(), 0);
    Run(1);  // already waiting or running: ignored
    ASSERT_TRUE(logic_WaitIdleForTest(10000));
    EXPECT_EQ(Runs(1) + Runs(2) + Runs(3), 3);
    EXPECT_EQ(Runs(4), 0) << "a fourth request is dropped";
    EXPECT_EQ(logic_FreeWorkerSlotsForTest(), 3);
    // Runs never overlap: each end event comes before the next run's action event.
    std::vector<int> kinds;
    for (auto &e : Events("Logic/Execute_Respon"))
        kinds.push_back(
            cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(e->get(), "Data"), "ActionData"), "Actiontype")
                ->valueint);
    // Two overlapping runs would show up as 7, 7 before the first 255.
    EXPECT_EQ(kinds, (std::vector<int>{7, 255, 7, 255, 7, 255}));
}

TEST_F(ExecFixture, ActionsChangeOtherLogicsAndTheirConditions) {
    Add(LogicJson(1, 1, "{\"LinkType\":7,\"DelayTime\":0}"));
    // For link types 4 and 5 DeviceAddr holds the id of the rule to change, not a device address.
    Add(LogicJson(2, 1, "{\"LinkType\":4,\"DeviceAddr\":1,\"EnableLogic\":0},"
                    "{\"LinkType\":5,\"DeviceAddr\":1,\"ConditionId\":1,\"EnableCondition\":0}"));
    EXPECT_EQ(timeLogic_RecordsForTest().size(), 2u);
    Run(2);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Logic(1)->IsEnable, 0);
    EXPECT_EQ(Logic(1)->p_HeadCondition->IsValid, 0);
    auto records = timeLogic_RecordsForTest();
    ASSERT_EQ(records.size(), 1u) << "the invalid countdown is no longer armed";
    EXPECT_EQ(records[0].LogicId, 2);
}

TEST_F(ExecFixture, ATestRunDelaysTimedActionsAndSendsNoEventForThem) {
    Add(LogicJson(1, 1, OnAction(1, 10) + ",{\"LinkType\":7,\"DelayTime\":0}"));
    Request(Logic_TestActions, "{\"LogicId\":1}");
    // No rule 9 exists, so this second request is answered with Result 1, against 0 for the first.
    Request(Logic_TestActions, "{\"LogicId\":9}");
    auto answers = Events("Logic/TestActions_Respon");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(answers[0]->get(), "Data"), "Result")->valueint, 0);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(answers[1]->get(), "Data"), "Result")->valueint, 1);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    // The clock stands still until Advance, so waiting in real time cannot release the action
    // timed at 10.
    EXPECT_TRUE(WaitFrames(1, 100).empty());
    EXPECT_EQ(Events("Logic/Execute_Respon").size(), 1u) << "only the pause's event, and no end event";
    Advance(10);
    EXPECT_EQ(WaitFrames(1, 1000).size(), 1u) << "the timed action after its ten seconds, sent once";
    EXPECT_EQ(Events("Logic/Execute_Respon").size(), 1u);
}

TEST_F(ExecFixture, QueryAnswersAreFoundByFrameIdAndKeptBounded) {
    Add(LogicJson(1, 1, "{\"LinkType\":9,\"DeviceAddr\":\"" + kMac +
                        "\",\"Epoint\":1,\"QueryDeviceStatusString\":\"q\",\"ExpectDeviceStatusString\":\"e\","
                        "\"PushString\":\"p\"}"));
    Bytes untracked = zcltest::ZclFixture::Body(0, 1, 0xFC10, 0, {'x'});
    EXPECT_EQ(is_cmp_device_status(untracked.data()), nullptr) << "frame id 0 goes to the panels";
    {
        // The frame id is set by hand in place of a run. The lock covers only this write and is
        // released before the lookup below.
        std::lock_guard<std::mutex> lock(logic_StateLock());
        Logic(1)->p_HeadAction->ZCLFrameId = 42;
    }
    Bytes answer = zcltest::ZclFixture::Body(42, 1, 0xFC10, 0, {'o', 'n'});
    auto action = is_cmp_device_status(answer.data());
    ASSERT_NE(action, nullptr);
    answer[answer.size() - 2] = 'Z';  // no terminator inside the data: only the data's two bytes are kept
    EXPECT_EQ(recev_device_status_cmp_handler(action, answer.data()), 0);
    // The copy stops at the data's length and is terminated there, so the Z does not get into the
    // string.
    EXPECT_STREQ(action->recev_string, "on");
}

}  // namespace
