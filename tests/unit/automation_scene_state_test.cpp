// Scene state: which reports break a task's state, closing open scenes and the scenes that nest them, the
// per-endpoint scene lists, removal of a device from every scene, the restart read-back and the slave mirror.
#include "scene_fixture.h"

#include "zcl/zcl_report.h"

namespace {
using namespace scenetest;
using SceneState = SceneFixture;

// One report checked against one task. The first number of task is its type, and the next two
// depend on it: {4, 170, 200} holds hue 170 and saturation 200, while {5, 4, 2150} holds a
// selector and then the value it selects.
struct BreakCase {
    const char *name;
    TaskList task;
    uint16_t cluster, attribute;
    int32_t value;
    bool broken;
};

// A task breaks only when the report's cluster and attribute belong to it and the value differs.
// For {3, 128, 0} on cluster 0x0008, attribute 0 with 100 breaks it, 128 does not, and attribute 1
// with 5 is ignored. The covering row for "down" is wider: attribute 3 with 60 also breaks it,
// because 60 is not its 100.
TEST(SceneStateRules, AReportBreaksATaskOnlyOnItsOwnAttributeWithAnotherValue) {
    const BreakCase cases[] = {
        {"on, reported off", {1, 1, 0}, 0x0006, 0x0000, 0, true},
        {"on, reported on", {1, 1, 0}, 0x0006, 0x0000, 1, false},
        {"on, another cluster", {1, 1, 0}, 0x0008, 0x0000, 0, false},
        {"level, same", {3, 128, 0}, 0x0008, 0x0000, 128, false},
        {"level, dimmed", {3, 128, 0}, 0x0008, 0x0000, 100, true},
        {"level, another attribute", {3, 128, 0}, 0x0008, 0x0001, 5, false},
        {"hue, same", {4, 170, 200}, 0x0300, 0x0000, 170, false},
        {"hue, changed", {4, 170, 200}, 0x0300, 0x0000, 10, true},
        {"saturation, changed", {4, 170, 200}, 0x0300, 0x0001, 5, true},
        {"colour temperature is not the task's", {4, 170, 200}, 0x0300, 0x0007, 300, false},
        {"heating setpoint, same", {5, 4, 2150}, 0x0201, 0x0012, 2150, false},
        {"heating setpoint, changed", {5, 4, 2150}, 0x0201, 0x0012, 2000, true},
        {"heating task, cooling setpoint reported", {5, 4, 2150}, 0x0201, 0x0011, 1, false},
        {"system mode, changed", {5, 3, 4}, 0x0201, 0x001C, 1, true},
        {"fan mode, changed", {5, 6, 3}, 0x0202, 0x0000, 1, true},
        {"setpoint step sets no state", {5, 0, 5}, 0x0201, 0x0012, 1, false},
        {"lift percentage, same", {6, 5, 50}, 0x0102, 0x0008, 50, false},
        {"lift percentage, changed", {6, 5, 50}, 0x0102, 0x0008, 60, true},
        {"down: any covering attribute", {6, 1, 100}, 0x0102, 0x0003, 60, true},
        {"down: at its value", {6, 1, 100}, 0x0102, 0x0008, 100, false},
        {"tilt value", {6, 7, 10}, 0x0102, 0x0004, 11, true},
        {"tilt value, lift reported", {6, 7, 10}, 0x0102, 0x0003, 11, false},
        {"task type 2 never breaks", {2, 1, 1}, 0x0006, 0x0000, 0, false},
    };
    for (const BreakCase &c : cases) {
        // The trace puts the row's name into a failure, and EXPECT lets the rows after it still
        // run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scene_TaskStateBroken(c.task, c.cluster, c.attribute, c.value), c.broken);
    }
}

// An on/off report of the light's endpoint 1, through the report handler.
void ReportOnOff(uint8_t value) {
    // 0x0A is the ZCL Report Attributes command. The record inside is attribute 0x0000 with its
    // low byte first, type 0x10 (boolean), then the value.
    Bytes body = ZclFixture::Body(0, 1, 0x0006, 0x0A, {1, 0x00, 0x00, 0x10, value});
    Device_ZCLReportCmdHandleGW(body.data());
}

// Scene 5 has no task on endpoint 1 itself. It must close only because it nests scene 6, whose
// light is reported off.
TEST_F(SceneState, ALeavingStateClosesTheSceneOnceAndEveryOpenSceneThatNestsIt) {
    SceneNode six = Put(6, {Device(1, {{1, 1, 0}})}, "Six");
    SceneNode five = Put(5, {Nested(6), Device(2, {{1, 1, 0}})}, "Five");
    SceneNode other = Put(7, {Device(1, {{1, 1, 0}})}, "Closed");
    Scene_SceneInfoUpdateToEPDeviceList();
    // A scene is open in two places, its IsOpen flag and its line in the exec file, so both are
    // set here. Scene 7 holds the same task as scene 6 but stays closed, so a third break message
    // would show that closed scenes are announced too.
    for (const SceneNode &s : {six, five}) {
        s->IsOpen = 1;
        Scene_SceneExecRecord(s->ScenesId, 1);
    }
    // Drops what the setup published, so the counts below start from zero.
    ClearSeen();

    ReportOnOff(1);  // still the scene's state
    EXPECT_TRUE(Seen("Scene/Break_Respon").empty());
    ReportOnOff(0);
    auto breaks = Seen("Scene/Break_Respon");
    // The order is part of the check: first the scene whose own device left its state, then the
    // one that nests it.
    ASSERT_EQ(breaks.size(), 2u);
    JsonHolder first(breaks[0].payload), second(breaks[1].payload);
    EXPECT_EQ(Path(first.get(), {"Data_ID"})->valueint, 809);
    EXPECT_EQ(Path(first.get(), {"Data", "ScenesId"})->valueint, 6);
    EXPECT_STREQ(Path(first.get(), {"Data", "Remark"})->valuestring, "SceneBreak");
    EXPECT_EQ(Path(second.get(), {"Data", "ScenesId"})->valueint, 5);
    EXPECT_EQ(scene_LoadByte(six->IsOpen), 0);
    EXPECT_EQ(scene_LoadByte(five->IsOpen), 0);
    EXPECT_EQ(scene_LoadByte(other->IsOpen), 0);
    // Closing must also take both scenes out of the exec file, or a later read of it would still
    // list them as open.
    EXPECT_EQ(FileText(kExecFile), "");
    EXPECT_EQ(ToSlaves(), (std::vector<std::string>{breaks[0].payload, breaks[1].payload}))
        << "the slaves hear every close first";

    ReportOnOff(0);  // nothing open any more
    EXPECT_EQ(Seen("Scene/Break_Respon").size(), 2u);
}

// The two ways of filling a list have different limits. Of the 40 scenes, a load keeps 31; of the
// ten ids added by command, 100 takes the last slot at index 31, and 101 to 109 are dropped
// without pushing an older scene out.
TEST_F(SceneState, EndpointListsHold31ScenesAtLoadAnd32ByCommands) {
    for (uint16_t id = 1; id <= 40; ++id) Put(id, {Device(1, {{1, 1, 0}})});
    Scene_SceneInfoUpdateToEPDeviceList();
    EXPECT_EQ(node->ScenesNum, 31);
    Scene_SceneInfoUpdateToEPDeviceList();  // a second load adds no repeats
    EXPECT_EQ(node->ScenesNum, 31);
    for (uint16_t id = 100; id < 110; ++id) Scene_AddMemberToSceneNew_EPDeviceListLocalGW(node.get(), id);
    EXPECT_EQ(node->ScenesNum, kEndpointScenesMax);
    EXPECT_EQ(node->Scenes[31], 100);
    ASSERT_EQ(node->Scenes[0], 40) << "the newest scene comes first in the list";
    // Deleting does not keep the order: id 40 leaves index 0 and id 100 moves there from the end.
    // Code that walks the list must not rely on newest first after a deletion.
    Scene_DeleteMemberToSceneEPDeviceListLocalGW(node.get(), 40);
    EXPECT_EQ(node->ScenesNum, kEndpointScenesMax - 1);
    EXPECT_EQ(node->Scenes[0], 100) << "the last id moves into the freed slot";
}

TEST_F(SceneState, ARemovedDeviceLeavesEverySceneAndOnlyChangedScenesAreRewritten) {
    // Both device members share one MAC address and differ only in endpoint, so a removal by
    // address takes both and leaves the pause. Scene 2 has no device member and must not be
    // written again.
    Put(1, {Device(1, {{1, 1, 0}}), Device(2, {{1, 1, 0}}), Pause(3)});
    Put(2, {Pause(3)});
    // Kept to compare byte for byte. Scene 2's line is second now and first after the removal,
    // because the rewritten line of scene 1 goes to the end.
    const std::string untouched = SceneLines()[1];
    Scene_DeleteMemberToAllScenes(kMac);
    EXPECT_EQ(ToSlaves(), (std::vector<std::string>{R"({ "Command":601 , "Data":{"ScenesId": 1 }})"}))
        << "the slaves drop the old line before the new one comes";
    EXPECT_EQ(MemberCount(1), 1u);
    EXPECT_EQ(MemberCount(2), 1u);
    auto lines = SceneLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], untouched);
    EXPECT_EQ(lines[1].find("00:12:4B:00:01:02:03:04"), std::string::npos);
}

TEST_F(SceneState, AfterARestartOpenScenesAskTheirDevicesForTheirState) {
    // Two tasks on one endpoint must give two reads, one for on/off (cluster 0x0006) and one for
    // level (0x0008).
    SceneNode open = Put(1, {Device(1, {{1, 1, 0}, {3, 10, 0}})});
    // This scene stays closed and uses endpoint 2, so a read sent for it would show as a 2 in byte
    // 7 and as an extra frame.
    Put(2, {Device(2, {{1, 1, 0}})});
    open->IsOpen = 1;
    Scene_GWRebootSceneActionDeviceStatus();
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const Bytes &f : frames) {
        EXPECT_EQ(f[7], 1) << "only the open scene's endpoint";
        EXPECT_EQ(f[12], 0x00) << "Read Attributes";
    }
    EXPECT_EQ(frames[0][10], 0x06);
    EXPECT_EQ(frames[1][10], 0x08);
}

// Message 812 adds a scene to the exec file and 809 takes it out. An id sent as a string is
// ignored, and 808 leaves the file as it is.
TEST_F(SceneState, ASlaveMirrorsTheMastersOpenAndCloseAndItsDeletions) {
    struct Step {
        const char *data;
        int dataId;
        const char *file;
    };
    const Step steps[] = {
        {R"({"ScenesId":3})", 812, "3\n"},
        {R"({"ScenesId":4})", 812, "3\n4\n"},
        {R"({"ScenesId":"3"})", 809, "3\n4\n"},
        {R"({"ScenesId":3})", 809, "4\n"},
        {R"({"ScenesId":4})", 808, "4\n"},
    };
    // The steps share one file, so each expected text builds on the step before, and their order
    // matters.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.data);
        JsonHolder data(s.data);
        Scene_DomainGWOnSceneHandle(data.get(), s.dataId);
        EXPECT_EQ(FileText(kExecFile), s.file);
    }
    // Deletion has its own call and acts on the stored scene lines, not on the exec file.
    Put(9, {Pause(1)});
    JsonHolder deletion(R"({"ScenesId":9})");
    Scene_DeleteSceneDB(deletion.get());
    EXPECT_TRUE(SceneLines().empty());
}

}  // namespace
