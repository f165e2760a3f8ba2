/*
 * Exercises the daily backup under a controlled clock, inside a scratch directory that stands in
 * for the file system root. Replaced coordinator callbacks count how often state is fetched and
 * saved, and a command log under the scratch root shows whether an archive script was run. The
 * detector remembers the day it last ran and the directory snapshot it holds, so tests reset it
 * and move the clock to a new day when they want another run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "cloud/auto_backup.h"
#include "cloud/backup.h"
#include "cloud/cloud_login.h"
#include "coord/coord_backup.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

int gGetInfo = 0, gSaved = 0;

// Reads the text as local time, matching the schedule under test. The parse result is dereferenced
// unchecked, so the text must be a valid time.
WallTime At(const char *local) { return std::chrono::system_clock::from_time_t(*platform_ParseLocalTime(local)); }

std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DailyBackup : public ::testing::Test {
protected:
    ScratchDir dir{"meshhubd_daily"};
    recovery_coord_interface_t savedCoord{};
    FanoutPorts savedFanout{};
    void SetUp() override {
        // The root must be set before anything touches a path, since the code under test uses
        // absolute names such as /home/qdu/qzkDat.
        platform_SetRootForTest(dir.path());
        for (const char *d : {"/home/qdu/qzkDat", "/board"}) fs::create_directories(dir.path() + d);
        savedCoord = recovery_coord_interface;
        recovery_coord_interface.get_info = [](recovery_zbcoord_nwkinfo_st *, unsigned char) {
            ++gGetInfo;
            return 0;
        };
        recovery_coord_interface.backup = [](recovery_zbcoord_nwkinfo_st *) {
            ++gSaved;
            return 0;
        };
        savedFanout = fanout_SetPortsForTest(fanout_SilentPortsForTest());
        gGetInfo = gSaved = 0;
        g_GwRunMode = 0;
        GwType_GWZigbee = 0;
        // Clears the remembered backup day, which would otherwise make a test that reuses the same
        // date skip its run.
        AutoBackupDetector_ResetForTest();
    }
    void TearDown() override {
        recovery_coord_interface = savedCoord;
        fanout_SetPortsForTest(savedFanout);
        platform_SetClockForTest(std::nullopt);
        platform_SetRootForTest("");
        GwType_GWZigbee = 0;
        g_StateCode.clear();
    }
    void Data(const char *name, const std::string &text) {
        std::ofstream(dir.path() + "/home/qdu/qzkDat/" + name) << text;
    }
    // Gives an empty string when the log does not exist, so "no command was run" and "no log"
    // compare alike.
    std::string Commands() { return Read(dir.path() + "/board/commands.log"); }
};

TEST_F(DailyBackup, RunsOnceInTheSecondFourThirtyThirtyInRunModeZero) {
    // The counts are running totals and the rows share one detector, so their order matters. Mode
    // 1 in the right second must not use up the day, or the next row would stay at 0.
    struct {
        const char *time;
        int mode;
        int runs;
    } cases[] = {
        {"2026-12-27 04:30:29", 0, 0}, {"2026-12-27 04:30:30", 1, 0}, {"2026-12-27 04:30:30", 0, 1},
        {"2026-12-27 04:30:30", 0, 1},  // the same second again
        {"2026-12-27 04:30:31", 0, 1},  {"2026-12-28 04:30:30", 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        platform_SetClockForTest(At(c.time));
        g_GwRunMode = static_cast<uint8_t>(c.mode);
        AutoBackupDetector_Handler();
        EXPECT_EQ(gGetInfo, c.runs);
        EXPECT_EQ(gSaved, c.runs);
    }
}

TEST_F(DailyBackup, LocalBoardsArchiveOnlyAHomeWithDevicesAndBinds) {
    Data("ZbGwDevicelistFile.dat", "device\n");
    // The bind list exists but is empty, which is enough to prevent the archive.
    Data("ZbGwBindlistFile.dat", "");
    platform_SetClockForTest(At("2026-12-27 04:30:30"));
    EXPECT_EQ(AutoBackupDetector_DoingAutoBackupHandler(), 0);
    EXPECT_EQ(Commands(), "");
    EXPECT_FALSE(fs::exists(dir.path() + "/home/qdu/qzkDat.tgz"));

    Data("ZbGwBindlistFile.dat", "bind\n");
    std::ofstream(dir.path() + "/home/qdu/old.tgz") << "old";
    // Moves to the next day so that the detector is due again after the run above.
    platform_SetClockForTest(At("2026-12-28 04:30:30"));
    EXPECT_EQ(AutoBackupDetector_DoingAutoBackupHandler(), 0);
    EXPECT_EQ(Commands(), "/home/qdu/qzk/backup.sh\n");
    EXPECT_TRUE(fs::exists(dir.path() + "/home/qdu/qzkDat.tgz"));
    // The run that makes the new archive also removes the older one from the same directory.
    EXPECT_FALSE(fs::exists(dir.path() + "/home/qdu/old.tgz"));
}

TEST_F(DailyBackup, AZigbeeGatewayUploadsOnlyWhenLoggedInWithTheSwitchOn) {
    GwType_GWZigbee = 1;
    Data("ZbGwDevicelistFile.dat", "device\n");
    struct {
        const char *state;
        int onOff;
    } cases[] = {{"", 1}, {"Success", 0}, {"Fail", 1}};
    // Each case gets its own date, because a second run on the same day would be skipped and
    // gSaved could not reach 3.
    int day = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        g_StateCode.set(c.state);
        AutoBackupOnOff = c.onOff;
        platform_SetClockForTest(At(("2026-12-0" + std::to_string(day++) + " 04:30:30").c_str()));
        EXPECT_EQ(AutoBackupDetector_DoingAutoBackupHandler(), 0);
    }
    // The coordinator state is saved every day; no archive is made for the cloud.
    EXPECT_EQ(gSaved, 3);
    EXPECT_EQ(Commands(), "");
    // TearDown does not restore this switch, so the test sets it back to on for those that follow.
    AutoBackupOnOff = 1;
}

TEST_F(DailyBackup, TheTickIsNeededThroughTheBackupSecondAndThenTomorrow) {
    EXPECT_EQ(AutoBackupDetector_NextTickNeeded(At("2026-12-27 04:30:25")), At("2026-12-27 04:30:30"));
    // The backup second itself still counts as due until the backup has run; the last check
    // repeats this time after a run and gets tomorrow.
    EXPECT_EQ(AutoBackupDetector_NextTickNeeded(At("2026-12-27 04:30:30")), At("2026-12-27 04:30:30"));
    EXPECT_EQ(AutoBackupDetector_NextTickNeeded(At("2026-12-27 04:30:31")), At("2026-12-28 04:30:30"));
    EXPECT_EQ(AutoBackupDetector_NextTickNeeded(At("2026-12-27 23:59:59")), At("2026-12-28 04:30:30"));
    platform_SetClockForTest(At("2026-12-27 04:30:30"));
    AutoBackupDetector_DoingAutoBackupHandler();
    EXPECT_EQ(AutoBackupDetector_NextTickNeeded(At("2026-12-27 04:30:30")), At("2026-12-28 04:30:30"));
}

TEST_F(DailyBackup, TheSnapshotIsMadeOnceAndThenLoaded) {
    Data("a.dat", "a");
    Data("b.dat", "b");
    AutoBackupDetector_Init("/home/qdu/qzkDat");
    const std::string file = dir.path() + "/home/qdu/qzkDat/dir_save.json";
    const std::string made = Read(file);
    ASSERT_FALSE(made.empty());
    // The file ends with a NUL byte that belongs to its contents; parsing through c_str stops
    // there.
    EXPECT_EQ(made.back(), '\0');
    cJSON *json = cJSON_Parse(made.c_str());
    ASSERT_NE(json, nullptr);
    // The root, the two files and the snapshot file itself, made empty just before the walk.
    EXPECT_EQ(cJSON_GetObjectItem(json, "total")->valueint, 4);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(json, "1"), "name")->valuestring, "/home/qdu/qzkDat");
    cJSON_Delete(json);
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A fresh walk would now count five entries. Unchanged file contents and a size of 4 prove
    // that the second Init loaded the saved snapshot instead.
    Data("c.dat", "c");
    AutoBackupDetector_ResetForTest();
    AutoBackupDetector_Init("/home/qdu/qzkDat");
    EXPECT_EQ(Read(file), made);
    EXPECT_EQ(AutoBackupDetector_SnapshotForTest().size(), 4u);
}

}  // namespace
