/*
 * Feeds hand-built coordinator frames into the dispatcher and checks which steps run and in what
 * order. An observer appends the name of each reported step to gCalls, so tests compare lists of
 * names instead of effects on devices. Body lays out the bytes, and Run adds the CRC bytes,
 * dispatches the frame and returns the names. One test swaps in a small row table and then puts
 * the regular one back. Run mode, board type, key, clock and table are process-wide, so what a
 * test changes can reach the next one unless it is set again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "commands/frame_table.h"
#include "coord/coord_backup.h"
#include "coord/dispatch.h"
#include "platform/clock.h"
#include "runtime/gw_state.h"

namespace {

using Names = std::vector<std::string>;
// Shared by the observer and the fixture. Run empties it before each frame, so a returned list
// holds the steps of one frame only.
Names gCalls;
void Record(const char *name) { gCalls.emplace_back(name); }

// Starts each test from run mode 0, GwType_GWZigbee 0 and image type 5, with the observer
// installed. TearDown takes out the observer and the test clock so that neither outlives the test.
struct Dispatch : testing::Test {
    void SetUp() override {
        // The last argument makes setenv replace a value that is already set, so the caller's
        // environment cannot redirect the probe.
        setenv("MESHHUBD_PROBE_HOST", "127.0.0.1:9", 1);  // the probe stays on loopback
        g_GwRunMode = 0;
        GwType_GWZigbee = 0;
        ZBGwImageType = 5;
        g_AESKey.set("");
        gCalls.clear();
        coord_SetDispatchObserverForTest(Record);
    }
    void TearDown() override {
        coord_SetDispatchObserverForTest(nullptr);
        platform_SetClockForTest(std::nullopt);
    }
    // Takes the body by value because it appends the CRC bytes, which the length passed on
    // includes: a one-byte payload gives 11 + 1 + 2 = 14.
    Names Run(std::vector<unsigned char> body, int drive = 0) {
        gCalls.clear();
        body.push_back(0x00);  // CRC, not checked
        body.push_back(0x00);
        mscomm_ZBCoordRxInNormalResolveMsCommData(body.data(), static_cast<unsigned short>(body.size()), drive);
        return gCalls;
    }
};

// A body: frame id 9, type, NWK 0x1234, endpoint 1, specific, cluster, command, data.
std::vector<unsigned char> Body(uint8_t type, uint8_t specific, uint16_t cluster, uint8_t command,
                                std::vector<unsigned char> data = {0}) {
    // Two-byte fields go low byte first, so cluster 0xFC00 becomes 0x00, 0xFC. The payload length
    // is at index 9 with a high byte fixed at 0, which limits this helper to 255 payload bytes;
    // the payload starts at index 11.
    std::vector<unsigned char> b = {9, type, 0x34, 0x12, 1, specific, static_cast<unsigned char>(cluster & 0xFF),
                                    static_cast<unsigned char>(cluster >> 8), command,
                                    static_cast<unsigned char>(data.size()), 0};
    for (unsigned char d : data) b.push_back(d);
    return b;
}

// Steps that many rows share. They are compared as text and must equal the names reported to the
// observer letter for letter.
const char kOnline[] = "Device_UpdateDeviceOnlineStatus";
const char kForward[] = "MultipleGWTCPClient_SendHexData";
const char kPass[] = "Device_ZBCoordPassthroughHandle";

// Lists are compared whole, so a missing, extra or reordered step fails. Bind response 0x02 shows
// why order counts: a handler, the forwarding, a second handler, then the online update.
TEST_F(Dispatch, EveryFrameReachesTheHandlerOfItsTypeClusterAndCommand) {
    struct Case { const char *name; std::vector<unsigned char> body; Names want; };
    // With specific 0 the general command selects the handler, with specific 1 the cluster and
    // command do, and specific 2 selects none. A frame without a handler still marks its sender
    // online.
    const Case cases[] = {
        {"default response", Body(0, 0, 0x0006, 0x0B), {"Device_ZCLDefaultResponse", kOnline}},
        {"report: not forwarded", Body(1, 0, 0x0006, 0x0A), {"Device_ZCLReportCmdHandleGW", kOnline}},
        {"read response: forwarded", Body(1, 0, 0x0006, 0x01), {"Device_ZCLReadRspCmdHandleGW", kForward, kOnline}},
        {"write response", Body(1, 0, 0x0006, 0x04), {"Device_ZCLWriteRspHandleGW", kOnline}},
        {"unknown general command", Body(1, 0, 0x0006, 0x0B), {kOnline}},
        {"specific 2 calls nothing", Body(1, 2, 0x0006, 0x01), {kOnline}},
        {"switch press", Body(2, 1, 0x0006, 0x02),
         {"SpecialBind_ZCLR7ServerCommandBindHandle", "Bind_ZCLR7XServerCommandsBindHnadle",
          "Device_ZCLR7XServerCommandsLocalGW_LogicHnadle", kForward, kOnline}},
        {"group view", Body(1, 1, 0x0004, 1), {"Device_ZCL7XGroupViewResponse", kOnline}},
        {"on/off command", Body(1, 1, 0x0006, 0), {"Device_ZCLR7XServerCommandsLocalGW_LogicHnadle", kForward, kOnline}},
        {"OTA block request", Body(1, 1, 0x0019, 3), {"Ota_ImageBlockRequestHandle", kOnline}},
        {"OTA end: forwarded", Body(1, 1, 0x0019, 6), {"Ota_UpgradeEndRequestHandle", kForward, kOnline}},
        {"door unlock response", Body(1, 1, 0x0101, 1), {"Device_DoorLockLockUnlockDoorRespondCommandHandle", kOnline}},
        {"door operation event", Body(1, 1, 0x0101, 0x20),
         {"Device_DoorLockOperatingEventNotificationCommandHandle", kForward, kOnline}},
        {"IAS zone change", Body(1, 1, 0x0500, 0),
         {"Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle", kForward, kOnline}},
        {"time cluster", Body(1, 1, 0x000A, 0), {kOnline}},
        {"button panel", Body(1, 1, 0xFC10, 0),
         {"is_cmp_device_status", "Qzkbutton_DevicePassthroughDataHandle", kOnline}},
        {"announce: never online", Body(1, 1, 0xFC00, 0x00, {1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12, 0x8E}),
         {"Device_ZDODeviceAnnounceHandle"}},
        {"bind response", Body(1, 1, 0xFC00, 0x02),
         {"Bind_BindRspHandle", kForward, "SingleBind_ZDORevResultStatus", kOnline}},
        {"bind accepted", Body(1, 1, 0xFC00, 0x28),
         {"Bind_BindFrameIdHandle", kForward, "SingleBind_ZDORevFrameId", kOnline}},
        {"leave", Body(1, 1, 0xFC00, 0x06), {"Device_NWKLeaveHandle", kForward, kPass, kOnline}},
        {"network address request echo does nothing", Body(1, 1, 0xFC00, 0x27), {kOnline}},
        {"route record: passthrough only", Body(1, 1, 0xFC00, 0x3A), {kPass, kOnline}},
        {"route delete", Body(1, 1, 0xFC00, 0x3B), {"ZbRouteDelInfo", kPass, kOnline}},
        {"image type", Body(1, 1, 0xFC00, 0x38, {5, 0}),
         {"Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle", kOnline}},
        {"network info", Body(1, 1, 0xFC00, 0x4D), {"recovery_coord_interface.recev", kOnline}},
        {"permit-join end", Body(1, 1, 0xFC00, 0x51), {"Device_GWZBCoordLEDRspHandle", kPass, kOnline}},
        {"unlisted number", Body(1, 1, 0xFC00, 0xC3), {kPass, kOnline}},
        {"virtual join", Body(1, 1, 0xFC00, 0x90), {"Device_VirtualCloudDeviceJoinDeviceList", kOnline}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.body), c.want);
    }
}

TEST_F(Dispatch, NothingIsHandledOutsideRunModeZeroOrForMalformedBodies) {
    g_GwRunMode = 2;
    // Command 0x90 does run a handler in mode 0, as the virtual join row above shows, so the empty
    // list here comes from the run mode and not from an unmatched command.
    EXPECT_TRUE(Run(Body(1, 1, 0xFC00, 0x90), 7).empty()) << "a virtual driver's frame in run mode 2";
    g_GwRunMode = 0;
    auto lying = Body(1, 0, 0x0006, 0x0A, {1, 2});
    // Two payload bytes and the CRC make a body of 15 bytes, while a length of 9 would need 11 + 9
    // + 2 = 22.
    lying[9] = 9;  // data length past the body
    EXPECT_TRUE(Run(lying).empty());
    // Five bytes once Run has added the CRC, which is less than the 11-byte header.
    EXPECT_TRUE(Run({9, 1, 0x34}).empty());
}

// Pins the platform clock to 1 June 2024 at the given local time; tm counts years from 1900 and
// months from 0. Because mktime reads local time, the hour is the same wall-clock hour in whatever
// zone the test runs.
void SetLocalClock(int hour, int min) {
    struct tm t {};
    t.tm_year = 124;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = hour;
    t.tm_min = min;
    // Lets mktime decide whether summer time applies; a fixed 0 would shift the hour in zones
    // where it does.
    t.tm_isdst = -1;
    platform_SetClockForTest(std::chrono::system_clock::from_time_t(mktime(&t)));
}

// The answers column is the number of heartbeat handler calls for one 0x17 frame. The quiet window
// costs one answer: board 0 with a cloud key gives 3 at 12:00 but 2 at 3:33, and the ZigBee
// gateway gives 0 at 3:31 and 1 at 3:34.
TEST_F(Dispatch, HeartbeatAnswersFollowBoardTypeQuietWindowAndCloudKey) {
    struct Case { const char *name; int zigbeeType; int board; const char *key; int hour, min; int answers; };
    const Case cases[] = {
        {"ZigBee gateway inside the quiet window", 1, 1, "", 3, 32, 0},
        {"ZigBee gateway after the window", 1, 1, "", 3, 34, 1},
        {"ZigBee gateway at the window's start", 1, 1, "", 3, 31, 0},
        {"board 0, link down, no key", 0, 0, "", 12, 0, 2},
        {"board 0, link down, cloud key", 0, 0, "k", 12, 0, 3},
        {"board 0, cloud key, inside the window", 0, 0, "k", 3, 33, 2},
        {"other board, link down, no key", 0, 5, "", 12, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All four inputs are rewritten for each row, so none carries over from the row before.
        GwType_GWZigbee = c.zigbeeType;
        ZBGwImageType = c.board;
        g_AESKey.set(c.key);
        SetLocalClock(c.hour, c.min);
        Names calls = Run(Body(1, 1, 0xFC00, 0x17, {0, 0, 7}));
        // Counts one name instead of comparing the whole list, because the same handler may run
        // several times for a single frame.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Device_ZBCoordGetHeartbeatHandle"), c.answers);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "main_CheckGwIfConnectBaiduOk"), *c.key ? 1 : 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Device_GWZBCoordRebootLinux"), 0) << "probe unreachable";
    }
}

// Notices whose pass-through comes before or after their handler, and the restart that reads the identity again.
TEST_F(Dispatch, CoordinatorNoticesPassThroughAroundTheirHandlersInOrder) {
    GwType_MiniGW = 0;
    struct Case { const char *name; std::vector<unsigned char> body; Names want; };
    // Commands 0x23 and 0x4B expect the pass-through before the handler, whereas leave (0x06) in
    // the larger table expects it after.
    const Case cases[] = {
        {"member info: passed through first", Body(1, 1, 0xFC00, 0x23),
         {kPass, "Device_ZBCoordGetMemberInfoHandle", kOnline}},
        {"coordinator restart", Body(1, 1, 0xFC00, 0x4B),
         {kPass, "Device_GWZBCoordRebootReadImageTypeInfo", kOnline}},
        {"address conflict", Body(1, 1, 0xFC00, 0x40), {"Device_NWKNetworkStatusAddressConflict", kOnline}},
        {"error code: logged only", Body(1, 1, 0xFC00, 0x59), {kOnline}},
        {"unbind accepted", Body(1, 1, 0xFC00, 0x29),
         {"Bind_UnbindFrameIdHandle", kForward, "SingleBind_ZDORevFrameId", kOnline}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.body), c.want);
    }
}

// The walker on a table of its own: what selects a row and what runs around each handler.
void Nothing(coord_Frame &) {}
// The handlers do nothing, since the observer is given the row's name. The two rows for command 5
// carry different flags to show that flags apply to their own row, and the general row has cluster
// 0 yet matches other clusters.
const coord_FrameRow kWalkerRows[] = {
    {coord_FrameKind::Cluster, 0x0300, 5, kFramePassFirst, "first of two", Nothing},
    {coord_FrameKind::Cluster, 0x0300, 5, kFrameForward | kFramePassAfter, "second of two", Nothing},
    {coord_FrameKind::Cluster, 0x0300, coord_kAnyCommand, 0, "any other command", Nothing},
    {coord_FrameKind::Cluster, 0x0300, 7, kFrameNotOnline, "keeps the sender's state", Nothing},
    {coord_FrameKind::General, 0, 1, 0, "general 1", Nothing},
    {coord_FrameKind::MarkOnline, 0, coord_kAnyCommand, 0, "online", Nothing},
};

// For command 5 the first row passes through and runs, then the second runs, forwards and passes
// through, and the online row ends the list. The any-command row stays out because command 5 has
// rows of its own; command 6 has none and gets it.
TEST_F(Dispatch, TheWalkerRunsACommandsOwnRowsInOrderElseItsClustersOthers) {
    coord_SetFrameTable(kWalkerRows);
    struct Case { const char *name; std::vector<unsigned char> body; Names want; };
    const Case cases[] = {
        {"two rows of one command", Body(1, 1, 0x0300, 5),
         {kPass, "first of two", "second of two", kForward, kPass, "online"}},
        {"a command without a row of its own", Body(1, 1, 0x0300, 6), {"any other command", "online"}},
        {"a row that keeps the sender's state", Body(1, 1, 0x0300, 7), {"keeps the sender's state"}},
        {"the same command of another cluster", Body(1, 1, 0x0301, 5), {"online"}},
        {"a general command of any cluster", Body(1, 0, 0x0B05, 1), {"general 1", "online"}},
        {"a general command without a row", Body(1, 0, 0x0300, 5), {"online"}},
        {"a frame type no row takes", Body(3, 1, 0x0300, 5), {"online"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.body), c.want);
    }
    // An empty table has no online row either, so even that step disappears.
    coord_SetFrameTable({});
    EXPECT_TRUE(Run(Body(1, 1, 0x0300, 5)).empty()) << "without rows a frame does nothing";
    // Later tests in this process need the regular table. The checks above use EXPECT, which
    // carries on after a failure, so this line is still reached.
    coord_SetFrameTable(commands_FrameTable());
}

}  // namespace

// The coordinator's network record reaches the backup only when it is whole.
int gRecev[3];
// Counts calls by t, which indexes gRecev directly and so must stay within 0 to 2.
int RecordRecev(int t, unsigned char *) {
    ++gRecev[t];
    return 0;
}
TEST_F(Dispatch, NetworkRecordAnswersShorterThanTheRecordAreDropped) {
    // The interface is a global whose function pointer is swapped, so the copy must go back before
    // the test ends.
    recovery_coord_interface_t saved = recovery_coord_interface;
    recovery_coord_interface.recev = RecordRecev;
    for (uint8_t command : {0x4D, 0x4F}) {
        Run(Body(1, 1, 0xFC00, command, std::vector<unsigned char>(10, 0xAA)));
        Run(Body(1, 1, 0xFC00, command, std::vector<unsigned char>(60, 0xAA)));
    }
    recovery_coord_interface = saved;
    EXPECT_EQ(gRecev[1], 1);
    EXPECT_EQ(gRecev[2], 1);
}
