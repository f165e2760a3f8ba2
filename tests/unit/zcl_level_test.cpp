// Level Control requests: the frame of each command and addressing mode, parameters from "Data", and the
// requests that send nothing.
#include "zcl/zcl_level.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;

// Sends Level Control requests as JSON through the control fixture and compares the serial frames
// with those ExpectedFrame builds. The first test is a table in which std::nullopt means that no
// frame may leave. The others check error replies, the queue entries and the Move to Level builder
// called directly.
struct Level : ControlFixture {};

TEST_F(Level, RequestsPutTheseFramesOnTheLine) {
    const Bytes light{0x34, 0x12};
    // SendMode 2 addresses one device, 1 a group and 15 all devices; only the one-device rows
    // expect a tracked frame id. A missing TransitionTime is sent as 00 00, and 300 (0x012C) goes
    // out as 2C 01. A level of 257 is 0x101, so its low byte 1 is sent. Rate or Level has no such
    // default: without it the request is dropped.
    RunCases({
        {"move to level with on/off, no transition time", Req(8, 4, 2, R"({"Level":128})"),
         Expected{kTracked, light, 1, 2, 0x0008, 4, {0x80, 0x00, 0x00}}},
        {"move to level, transition 300", Req(8, 0, 2, R"({"Level":10,"TransitionTime":300})"),
         Expected{kTracked, light, 1, 2, 0x0008, 0, {0x0A, 0x2C, 0x01}}},
        {"move", Req(8, 1, 2, R"({"MoveMode":1,"Rate":20})"), Expected{kTracked, light, 1, 2, 0x0008, 1, {1, 20}}},
        {"move with on/off", Req(8, 5, 2, R"({"MoveMode":0,"Rate":255})"),
         Expected{kTracked, light, 1, 2, 0x0008, 5, {0, 255}}},
        {"step", Req(8, 2, 2, R"({"StepMode":1,"StepSize":16,"TransitionTime":5})"),
         Expected{kTracked, light, 1, 2, 0x0008, 2, {1, 16, 5, 0}}},
        {"step with on/off, no time", Req(8, 6, 2, R"({"StepMode":0,"StepSize":1})"),
         Expected{kTracked, light, 1, 2, 0x0008, 6, {0, 1, 0, 0}}},
        {"stop", Req(8, 3, 2, "{}"), Expected{kTracked, light, 1, 2, 0x0008, 3, {}}},
        {"group 5", Req(8, 0, 1, R"({"Level":1})"), Expected{0, {5, 0}, 1, 1, 0x0008, 0, {1, 0, 0}}},
        {"all devices", Req(8, 3, 15, "{}", "\"\""), Expected{0, {0xFF, 0xFF}, 1, 15, 0x0008, 3, {}}},
        {"level cut to 8 bits", Req(8, 0, 2, R"({"Level":257})"), Expected{kTracked, light, 1, 2, 0x0008, 0, {1, 0, 0}}},
        {"command 7 is not a level command", Req(8, 7, 2, R"({"Level":1})"), std::nullopt},
        {"rate missing", Req(8, 1, 2, R"({"MoveMode":1})"), std::nullopt},
        {"level as text counts as absent", Req(8, 0, 2, R"({"Level":"5"})"), std::nullopt},
        {"unknown group", Req(8, 0, 1, R"({"Level":1})", "6"), std::nullopt},
        {"unknown device", Req(8, 2, 2, R"({"StepMode":1,"StepSize":1})", "\"00124b00010203ff\""), std::nullopt},
    });
}

TEST_F(Level, ErrorsAndRecords) {
    Request(Req(8, 0, 1, R"({"Level":1})", "6"));
    Request(Req(8, 3, 2, "{}", "\"00124b00010203ff\""));
    // One reply each for the unknown group and the unknown device.
    EXPECT_EQ(ErrorReplies(), 2);
    gPublished.clear();
    Request(Req(8, 1, 2, "{}"));  // members missing: not even an answer
    EXPECT_EQ(ErrorReplies(), 0);
    // Move to Level is recorded for its client; Move, Step and Stop leave no entry nobody would release.
    Request(Req(8, 0, 2, R"({"Level":1})"), 9);
    Request(Req(8, 1, 2, R"({"MoveMode":1,"Rate":1})"), 9);
    Request(Req(8, 3, 2, "{}"), 9);
    auto frames = Frames();
    // All three commands reach the line, yet only the first may leave a queue entry.
    ASSERT_EQ(frames.size(), 3u);
    auto used = UsedEntries();
    ASSERT_EQ(used.size(), 1u);
    // The frame id at index 3 links the entry to its frame.
    EXPECT_EQ(used[0]->ZCLFrameId, frames[0][3]);
    EXPECT_EQ(used[0]->TcpClientId, 9);
}

TEST_F(Level, BuilderOfScenesAndLogic) {
    // The transition time is passed as two bytes, low byte first: 0A 00 is 10.
    uint8_t nwk[2] = {0x34, 0x12}, tr[2] = {0x0A, 0x00};
    Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(17, 1, nwk, 1, 2, 4, 200, tr, nullptr);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The 17 given to the builder has to be given to ExpectedFrame as well, or the frames differ.
    EXPECT_EQ(frames[0], ExpectedFrame(Expected{kTracked, {0x34, 0x12}, 1, 2, 0x0008, 4, {200, 0x0A, 0}}, 17));
}

}  // namespace
