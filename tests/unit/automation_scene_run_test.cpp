// Scene runs: the frame of each task, the worker's order, pauses and acknowledgement rounds, worker slots and
// turns, the immediate run, and the open-scene record file.
#include <poll.h>

#include <atomic>
#include <functional>

#include "scene_fixture.h"

namespace {
using namespace scenetest;
using Clock = std::chrono::steady_clock;

// A frame as the coordinator must receive it: head fields, then the data.
Bytes Frame(uint8_t frameId, uint8_t enRsp, uint8_t specific, uint16_t cluster, uint8_t command, const Bytes &data,
            uint8_t endpoint = 1) {
    // The length byte counts what follows the first three bytes: 12 more head bytes, the data and
    // two checksum bytes. A frame without data therefore has 14, and one with three data bytes 17.
    // The network address is the fixture node's, so expected frames fit that device alone.
    Bytes b{0xFE, static_cast<uint8_t>(data.size() + 14), 0, frameId, enRsp, kNwk[0], kNwk[1], endpoint, 2, specific,
            static_cast<uint8_t>(cluster & 0xFF), static_cast<uint8_t>(cluster >> 8), command,
            static_cast<uint8_t>(data.size()), 0};
    for (uint8_t x : data) b.push_back(x);
    // The checksum starts at byte 3, leaving out the start byte and the length, and is appended
    // low byte first.
    const uint16_t crc = TestCrc(b, 3, b.size());
    b.push_back(crc & 0xFF);
    b.push_back(crc >> 8);
    return b;
}

using SceneRun = SceneFixture;

struct TaskCase {
    const char *name;
    TaskList task;
    // Empty when the task must send nothing.
    std::optional<Bytes> frame;  // with frame id 0x21
};

TEST_F(SceneRun, EachTaskSendsItsZclFrame) {
    const auto cmd = [](uint16_t cluster, uint8_t command, const Bytes &data) {
        return Frame(0x21, 1, 1, cluster, command, data);
    };
    // An attribute write is a general command, 0x02, so the cluster-specific byte is 0 here and 1
    // in the commands above.
    const auto write = [](uint16_t cluster, const Bytes &data) { return Frame(0x21, 1, 0, cluster, 0x02, data); };
    // Values wider than their field lose the upper part: 0x1FF becomes level 0xFF and 0x10234
    // becomes 0x0234. Two-byte values go low byte first, so the heating setpoint 2150, 0x0866, is
    // sent as 0x66, 0x08. In a write the attribute id and the type byte stand before the value.
    const TaskCase cases[] = {
        {"on", {1, 1, 0}, cmd(0x0006, 0x01, {})},
        {"off", {1, 0, 0}, cmd(0x0006, 0x00, {})},
        {"toggle", {1, 2, 0}, cmd(0x0006, 0x02, {})},
        {"level: low byte, move to level with on/off, no transition", {3, 0x1FF, 0}, cmd(0x0008, 0x04, {0xFF, 0, 0})},
        {"hue and saturation: low bytes", {4, 0x12C, 0x1C8}, cmd(0x0300, 0x06, {0x2C, 0xC8, 0, 0})},
        {"setpoint raise", {5, 0, 5}, cmd(0x0201, 0x00, {0x00, 0x05})},
        {"system mode", {5, 3, 4}, write(0x0201, {0x1C, 0x00, 0x30, 0x04})},
        {"heating setpoint", {5, 4, 2150}, write(0x0201, {0x12, 0x00, 0x29, 0x66, 0x08})},
        {"cooling setpoint", {5, 5, 2600}, write(0x0201, {0x11, 0x00, 0x29, 0x28, 0x0A})},
        {"fan mode", {5, 6, 3}, write(0x0202, {0x00, 0x00, 0x30, 0x03})},
        {"thermostat attribute 0x1000", {5, 7, 0x10234}, write(0x0201, {0x00, 0x10, 0x29, 0x34, 0x02})},
        {"thermostat action 8", {5, 8, 1}, std::nullopt},
        {"covering open", {6, 0, 0}, cmd(0x0102, 0x00, {})},
        {"covering stop", {6, 2, 0}, cmd(0x0102, 0x02, {})},
        {"covering lift value: low 16 bits", {6, 4, 0x10203}, cmd(0x0102, 0x04, {0x03, 0x02})},
        {"covering lift percentage: low byte", {6, 5, 0x164}, cmd(0x0102, 0x05, {0x64})},
        {"covering tilt percentage", {6, 8, 30}, cmd(0x0102, 0x08, {30})},
        {"covering action 3", {6, 3, 0}, std::nullopt},
        {"task type 2", {2, 1, 1}, std::nullopt},
        {"task type 9", {9, 1, 1}, std::nullopt},
    };
    epInfo_t record;
    std::memcpy(record.MacAddr, kMac, 8);
    std::memcpy(record.nwkAddr, kNwk, 2);
    record.endpoint = 1;
    for (const TaskCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The prediction and the actual sending must agree for every task. A mismatch would make a
        // caller expect an answer to a frame that was never sent, or miss one that was.
        EXPECT_EQ(Scene_TaskSendsFrame(c.task, true), c.frame.has_value());
        EXPECT_EQ(Scene_SendTask(c.task, 0x21, &record), c.frame.has_value());
        auto frames = Frames();
        if (!c.frame) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], *c.frame);
    }
    // The immediate run leaves out the attribute 0x1000 write.
    EXPECT_FALSE(Scene_TaskSendsFrame({5, 7, 1}, false));
}

// Reads the serial line on its own thread, keeps every frame with its time, and answers the ones the policy picks
// with a Default Response.
struct Lamps {
    // The thread starts in the body, when all the members it uses are initialised. While it runs
    // it empties the serial line, so a test must not read frames itself until Stop().
    explicit Lamps(SceneRun &f, std::function<bool(int index, const Bytes &)> ack) : fixture(f), policy(ack) {
        thread = std::thread([this] { Run(); });
    }
    ~Lamps() { Stop(); }
    // May be called more than once: a test calls it before it reads the frames and the destructor
    // calls it again, which then finds nothing to join. The join is what makes reading the frames
    // from the test's thread correct.
    void Stop() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    void Run() {
        while (!stop) {
            for (Bytes &f : fixture.Frames()) {
                // Counts from 0 over the life of this object, so a policy can pick one particular
                // send.
                const int index = static_cast<int>(frames.size());
                frames.push_back({Clock::now(), f});
                // Byte 3 of a frame is its frame id and byte 7 the endpoint, which together tell
                // the run which member has answered.
                if (policy(index, f)) SceneFixture::Acknowledge(f[3], f[7]);
            }
            // Woken by the next frame, so each frame's time is when it was written, not up to a pause later.
            pollfd p{fixture.pipeRead, POLLIN, 0};
            // The timeout of 5 ms lets the loop notice the stop flag when no more frames come.
            poll(&p, 1, 5);
        }
    }
    SceneRun &fixture;
    std::function<bool(int, const Bytes &)> policy;
    std::atomic<bool> stop{false};
    std::vector<std::pair<Clock::time_point, Bytes>> frames;  // read after Stop()
    std::thread thread;
};

// The scene has two tasks on one endpoint, a pause of 1 s and a member on the second endpoint, so
// the order, the gaps and the acknowledgement can all be read from three frames.
TEST_F(SceneRun, AWorkerSendsInOrderWaitsThePauseAndOpensWhenEveryMemberAnswered) {
    SceneNode s = Put(1, {Device(1, {{1, 1, 0}, {3, 128, 0}}), Pause(1), Device(2, {{1, 1, 0}})}, "Evening");
    Lamps lamps(*this, [](int, const Bytes &) { return true; });
    Scene_OnSceneNew(s);
    auto done = WaitFor("Scene/Exec_Respon");
    lamps.Stop();
    ASSERT_EQ(done.size(), 1u);
    JsonHolder event(done[0].payload);
    EXPECT_EQ(Path(event.get(), {"Data_ID"})->valueint, 812);
    EXPECT_EQ(Path(event.get(), {"Data", "IsOpen"})->valueint, 1);
    EXPECT_STREQ(Path(event.get(), {"Data", "ScenesName"})->valuestring, "Evening");
    EXPECT_STREQ(Path(event.get(), {"Data", "Remark"})->valuestring, "SceneExec");
    EXPECT_EQ(ToSlaves(), (std::vector<std::string>{done[0].payload}));

    ASSERT_EQ(lamps.frames.size(), 3u) << "answered members are not sent again";
    // The counter's value is not known beforehand, so each expected frame takes over the id that
    // was sent. The ids are then checked for what matters: not 0, and different for the two tasks.
    const Bytes &first = lamps.frames[0].second, &second = lamps.frames[1].second, &third = lamps.frames[2].second;
    EXPECT_EQ(first, Frame(first[3], 1, 1, 0x0006, 0x01, {}));
    EXPECT_EQ(second, Frame(second[3], 1, 1, 0x0008, 0x04, {128, 0, 0}));
    EXPECT_EQ(third, Frame(third[3], 1, 1, 0x0006, 0x01, {}, 2));
    EXPECT_NE(first[3], 0);
    EXPECT_NE(first[3], second[3]);
    // Consecutive tasks keep a gap of at least 75 ms.
    EXPECT_GE(lamps.frames[1].first - lamps.frames[0].first, std::chrono::milliseconds(75));
    EXPECT_GE(lamps.frames[2].first - lamps.frames[1].first, std::chrono::milliseconds(1000)) << "the pause";
    EXPECT_EQ(scene_LoadByte(s->IsOpen), 1);
    // The scene is entered in the open-scene file, since every member answered.
    EXPECT_EQ(FileText(kExecFile), "1\n");
    std::vector<std::string> checks;
    for (const Published &p : Seen("DebugRsp"))
        if (p.payload.find("notZCLDefaultRspNum") != std::string::npos) checks.push_back(p.payload);
    // A single check that counts 0 missing answers: no further round was started.
    EXPECT_EQ(checks, (std::vector<std::string>{R"({"Scene_OnSceneNewThreadnotZCLDefaultRspNum":0})"}));

    // An open scene is not run again.
    ClearSeen();
    Scene_OnSceneNew(s);
    WaitWorkersDone();
    EXPECT_TRUE(Seen("Scene/Exec_Respon").empty());
}

// A member without an answer is sent once and then again in up to eight rounds, so nine frames at
// most. An answer ends the rounds early and lets the scene open.
TEST_F(SceneRun, UnansweredMembersAreResentEightTimesAtMost) {
    struct Case {
        const char *name;
        int answered;  // the frame (from 0) the lamp answers; -1 never
        size_t frames;
        int isOpen;
    };
    const Case cases[] = {
        {"never answered: the first send and eight rounds, the scene stays closed", -1, 9, 0},
        {"answered on the third send: no more rounds", 2, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearSeen();
        // The ids come out as 10 + 9 = 19 and 10 + 3 = 13, so the cases do not share a scene, and
        // the last check can look for 19.
        SceneNode s = Put(static_cast<uint16_t>(10 + c.frames), {Device(1, {{1, 1, 0}})});
        Lamps lamp(*this, [&c](int index, const Bytes &) { return index == c.answered; });
        Scene_OnSceneNew(s);
        auto done = WaitFor("Scene/Exec_Respon");
        lamp.Stop();
        ASSERT_EQ(done.size(), 1u);
        JsonHolder event(done[0].payload);
        EXPECT_EQ(Path(event.get(), {"Data", "IsOpen"})->valueint, c.isOpen);
        // Read only after Stop(), which has joined the thread that fills the list.
        ASSERT_EQ(lamp.frames.size(), c.frames);
        for (size_t i = 1; i < lamp.frames.size(); ++i)
            EXPECT_NE(lamp.frames[i].second[3], lamp.frames[i - 1].second[3]) << "each resend takes a new frame id";
        // The event is published before the worker has ended, so the next case waits until its
        // slot is free.
        WaitWorkersDone();
    }
    // Scene 19 never got an answer and must not be recorded as open.
    EXPECT_EQ(FileText(kExecFile).find("19"), std::string::npos);
}

// There are three worker slots. The workers run one at a time in the order of the requests, and a
// request that finds no free slot is dropped, not queued.
TEST_F(SceneRun, WorkersTakeTurnsInRequestOrderAndAFourthRequestIsRefused) {
    SceneNode a = Put(1, {Pause(1)}), b = Put(2, {Pause(1)}), c = Put(3, {Pause(1)}), d = Put(4, {});
    const auto start = Clock::now();
    for (const SceneNode &s : {a, b, c, d}) Scene_OnSceneNew(s);
    auto done = WaitFor("Scene/Exec_Respon", 3);
    // Waits for whatever else might still run, so that a fourth event would be seen by the count
    // below.
    WaitWorkersDone();
    ASSERT_EQ(Seen("Scene/Exec_Respon").size(), 3u);
    for (int i = 0; i < 3; ++i) {
        JsonHolder event(done[i].payload);
        EXPECT_EQ(Path(event.get(), {"Data", "ScenesId"})->valueint, i + 1);
    }
    // The first worker may take its turn before the later requests take their slots, and a request cuts a
    // waiting worker's pause short; the other two pauses run whole, one after the other.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000)) << "one pause after the other";
    // The refused request must not leave the scene marked as running, or it would be taken for
    // busy from then on.
    EXPECT_EQ(scene_LoadByte(d->Isexecuting), 0);
    EXPECT_EQ(FileText(kExecFile), "1\n2\n3\n");
}

TEST_F(SceneRun, AWorkersPauseEndsWhenAnotherSceneIsAsked) {
    SceneNode longPause = Put(1, {Pause(60)}), other = Put(2, {});
    const auto start = Clock::now();
    Scene_OnSceneNew(longPause);
    // The second request has to come while the first worker has its turn, so the test waits for
    // that; the deadline keeps a failure from hanging it.
    const auto deadline = start + std::chrono::seconds(5);
    while (!scene_TurnHeldForTest() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Scene_OnSceneNew(other);
    auto done = WaitFor("Scene/Exec_Respon", 2, 10);
    ASSERT_EQ(done.size(), 2u);
    // Far less than the 60 s of the pause, so the pause was cut short and not waited out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The interrupted scene still finishes and reports first; the request shortens its pause but
    // does not cancel the run.
    JsonHolder first(done[0].payload), second(done[1].payload);
    EXPECT_EQ(Path(first.get(), {"Data", "ScenesId"})->valueint, 1);
    EXPECT_EQ(Path(second.get(), {"Data", "ScenesId"})->valueint, 2);
}

// This run keeps no track of answers: its frames carry id 0 and the scene counts as open as soon
// as they are sent. A member with a delay is left to a timer, and the caller does not wait for it.
TEST_F(SceneRun, TheImmediateRunSendsUntrackedFramesOpensAtOnceAndDelaysMembersByTimers) {
    ScenesDeviceList later = Device(2, {{1, 0, 0}});
    later.DelayTime = 5;
    // The second task writes attribute 0x1000, which the immediate run leaves out, so the first
    // member gives one frame and not two.
    SceneNode s = Put(1, {Device(1, {{1, 1, 0}, {5, 7, 9}}), later});
    const uint8_t before = DataFrameId.load();
    Scene_OnScenes3Unused(s);
    EXPECT_EQ(scene_LoadByte(s->IsOpen), 1);
    EXPECT_EQ(Seen("Scene/Exec_Respon").size(), 1u);
    EXPECT_EQ(Frames(), (std::vector<Bytes>{Frame(0, 1, 1, 0x0006, 0x01, {})}));
    EXPECT_NE(DataFrameId.load(), before) << "the counter still moves on";

    // 6 s lies past the member's delay of 5 s, and its frame now goes to endpoint 2.
    ctimer_FireDue(platform_Now() + std::chrono::seconds(6));
    EXPECT_EQ(Frames(), (std::vector<Bytes>{Frame(0, 1, 1, 0x0006, 0x00, {}, 2)}));
}

TEST_F(SceneRun, NestedScenesRunInlineAndALoopOfStaleIdsEnds) {
    // Scenes 1 and 2 nest each other (as ids left by deleted scenes can): the run ends all the same.
    Put(2, {Nested(1), Device(2, {{1, 1, 0}})});
    SceneNode one = Put(1, {Device(1, {{1, 1, 0}}), Nested(2)});
    Scene_OnScenes3Unused(one);
    auto frames = Frames();
    // At least one frame for each scene's own device, and a bound above, because how often the
    // loop is followed before it ends is not fixed here.
    EXPECT_GE(frames.size(), 2u);
    EXPECT_LE(frames.size(), 64u);
}

// Open scenes occupy numbered slots and the file lists the used ones in slot order. Closing a
// scene frees its slot, and the next one opened takes the first free slot.
TEST_F(SceneRun, TheOpenSceneRecordKeepsSlotOrderAndSurvivesARestart) {
    EXPECT_EQ(Scene_SceneExecRecordFromDB(), -1) << "no file yet";
    for (uint16_t id : {4, 9, 2}) Scene_SceneExecRecord(id, 1);
    EXPECT_EQ(FileText(kExecFile), "4\n9\n2\n");
    Scene_SceneExecRecord(9, 0);
    // 7 goes into the slot that 9 left, between 4 and 2. The second call finds it recorded already
    // and writes nothing.
    Scene_SceneExecRecord(7, 1);
    Scene_SceneExecRecord(7, 1);
    EXPECT_EQ(FileText(kExecFile), "4\n7\n2\n");
    // The five calls that changed something wrote 1, 2, 3, 2 and 3 lines, together 11.
    EXPECT_EQ(Seen("DebugRsp").size(), 1u + 2u + 3u + 2u + 3u) << "one notice per line written";

    // Clears the slots in memory as a restart would, so that what is read next can only come from
    // the file.
    std::fill(std::begin(OpenScenesId), std::end(OpenScenesId), 0);
    ASSERT_EQ(Scene_SceneExecRecordFromDB(), 0);
    EXPECT_EQ(OpenScenesId[0], 4);
    EXPECT_EQ(OpenScenesId[1], 7);
    EXPECT_EQ(OpenScenesId[2], 2);

    // A full record takes no more ids; the file is never read past 32 lines.
    std::string lines;
    for (int i = 1; i <= 40; ++i) lines += std::to_string(i) + "\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read back.
    std::ofstream(platform_Path(kExecFile)) << lines;
    ASSERT_EQ(Scene_SceneExecRecordFromDB(), 0);
    EXPECT_EQ(OpenScenesId[31], 32);
    Scene_SceneExecRecord(33, 1);
    // The file still has all 40 lines although 32 were read, which shows that the refused id did
    // not cause a rewrite.
    EXPECT_EQ(FileText(kExecFile), lines) << "nothing changed, nothing written";
}

TEST_F(SceneRun, ADefaultResponseMarksEveryMemberThatUsedItsFrameId) {
    SceneNode a = Put(1, {Device(1, {{1, 1, 0}})}), b = Put(2, {Device(1, {{1, 0, 0}}), Device(2, {{1, 0, 0}})});
    // Gives the three members the same frame id, as can happen when a one-byte counter comes round
    // again.
    for (const SceneNode &s : {a, b})
        for (SceneMember m = s->p_HeadMembers; m; m = m->next) m->ZCLFrameId = 17;
    Acknowledge(17);
    EXPECT_EQ(a->p_HeadMembers->ZCLDefaultRsp, 1);
    EXPECT_EQ(b->p_HeadMembers->ZCLDefaultRsp, 1);
    EXPECT_EQ(b->p_HeadMembers->next->ZCLDefaultRsp, 0) << "another endpoint";
    // The response belonged to scene members, so it is not passed on as an ordinary device
    // acknowledgement.
    EXPECT_TRUE(Seen("DeviceDefaultAck").empty());
    // Frame id 0 is never a tracked frame: members never sent keep 0 and are not marked.
    b->p_HeadMembers->next->ZCLFrameId = 0;
    EXPECT_EQ(Scene_ZCLDefaultRspMark(kMac, 2, 0), 0);
}

}  // namespace
