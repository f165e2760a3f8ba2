/*
 * Checks the two guards in front of a download: the table of running downloads and the filter for
 * target paths. The table tests walk slots through register, ask, result and progress calls and
 * read the state from the return codes. The path tests build a scratch tree with links and run
 * tables of paths through cloud_DownloadTarget. Allowed roots come from an environment variable
 * and take effect on a reload, so each change is followed by platform_ReloadFileRootsForTest.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bus/fanout.h"
#include "cloud/cloud_settings.h"
#include "cloud/downloads.h"
#include "platform/file_roots.h"
#include "platform/paths.h"
#include "scratch_dir.h"

namespace {

// The table outlives a single test, so it is emptied before and after each one; a leftover slot
// would turn a later 0 into 1 or 2.
class CloudDownloads : public ::testing::Test {
protected:
    FanoutPorts saved{};
    void SetUp() override {
        saved = fanout_SetPortsForTest(fanout_SilentPortsForTest());
        downloads_ClearForTest();
    }
    void TearDown() override {
        downloads_ClearForTest();
        fanout_SetPortsForTest(saved);
    }
};

TEST_F(CloudDownloads, TheTableKeepsMarksAndTargetsApart) {
    // The codes used throughout: 0 means neither is in use, 1 that the mark is already registered,
    // 2 that another entry has the same target.
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("m1", "/tmp/a"), 0);
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("m1", "/tmp/b"), 1);
    EXPECT_EQ(Curlpost_HttpsGetDownloadFileInfo("", "m2", "/tmp/a"), 2);
    // The form the OTA server and the updates use: asks, registers nothing.
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("", "/tmp/a"), 2);
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("", "/tmp/c"), 0);
    // Asking twice gives 0 twice. Had the first question taken a slot, the second would return 2.
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("", "/tmp/c"), 0);
    // A result other than 0 and 5 frees the slot; 5 does not.
    curlpost_HttpsDownloadFileResult(0, 5, "m1", 0);
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("m1", "/tmp/x"), 1);
    curlpost_HttpsDownloadFileResult(0, 4, "m1", 7);
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("m1", "/tmp/a"), 0);
    // The first report leaves the slot in place, so /tmp/a is still taken. The second, with 0 as
    // its second argument and 100 as its last two, frees it.
    curlpost_HttpsDownloadProgressResult("m1", 1, 100, 10, 10);
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("", "/tmp/a"), 2);
    curlpost_HttpsDownloadProgressResult("m1", 0, 100, 100, 100);
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("", "/tmp/a"), 0);
    // The mark went with its slot, so there is nothing left to clear.
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfoClear("m1"), -1);
}

TEST_F(CloudDownloads, AThirtyThirdDownloadRunsUnregistered) {
    for (int i = 0; i < kDownloadSlots; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(Curlpost_HttpsDownloadFileInfo(("m" + n).c_str(), ("/tmp/" + n).c_str()), 0);
    }
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("m99", "/tmp/99"), 0);
    // With every slot taken, m99 still gets 0 and may run, but it was not recorded: its second
    // request is not recognised as a repeat, which would give 1. Registered marks such as m5 are
    // still found.
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("m99", "/tmp/other"), 0);
    EXPECT_EQ(Curlpost_HttpsDownloadFileInfo("m5", "/tmp/other"), 1);
}

TEST(CloudDownloadTarget, OnlyPlainPathsUnderTheRootsAreTargets) {
    ScratchDir dir("meshhubd_dl");
    platform_SetRootForTest(dir.path());
    namespace fs = std::filesystem;
    for (const char *d : {"/tmp/sub", "/home/qdu/ota", "/home/qdu/ipc", "/home/qdu/qzk", "/home/qdu/elsewhere"})
        fs::create_directories(dir.path() + d);
    // Both links lie under /tmp but lead out of the allowed roots. The file link even points to a
    // file that does not exist, so a check that only follows existing targets would miss it.
    fs::create_directory_symlink(dir.path() + "/home/qdu/elsewhere", dir.path() + "/tmp/link");
    fs::create_symlink(dir.path() + "/home/qdu/elsewhere/f", dir.path() + "/tmp/filelink");
    unsetenv("MESHHUBD_DOWNLOAD_ROOTS");
    platform_ReloadFileRootsForTest();
    // Besides paths outside the roots, the table refuses what is not written plainly (relative,
    // "//", "/./", "/../"), existing directories including the root itself, and files whose parent
    // directory is missing.
    struct {
        const char *path;
        bool allowed;
    } cases[] = {
        {"/tmp/fw.bin", true},           {"/tmp/sub/fw.bin", true},           {"/home/qdu/ota/img.ota", true},
        {"/home/qdu/ipc/pkg.zip", true}, {"/tmp/../home/qdu/x", false},       {"/tmp/link/fw.bin", false},
        {"/tmp/filelink", false},        {"/tmp/sub", false},                 {"/home/qdu/fw.bin", false},
        {"/tmp/missing/fw.bin", false},  {"tmp/fw.bin", false},               {"/tmp//fw.bin", false},
        {"/tmp/./fw.bin", false},        {"/tmp", false},
    };
    for (const auto &c : cases) EXPECT_EQ(cloud_DownloadTarget(c.path).has_value(), c.allowed) << c.path;
    // The caller gets the real path on disk, with the scratch root in front. canonical is applied
    // to the expected value because the scratch directory may itself lie behind a link.
    EXPECT_EQ(*cloud_DownloadTarget("/tmp/fw.bin"), fs::canonical(dir.path()).string() + "/tmp/fw.bin");

    // A wider root still never reaches the scripts or the records.
    setenv("MESHHUBD_DOWNLOAD_ROOTS", "/home/qdu", 1);
    platform_ReloadFileRootsForTest();
    EXPECT_TRUE(cloud_DownloadTarget("/home/qdu/fw.bin").has_value());
    EXPECT_FALSE(cloud_DownloadTarget("/home/qdu/qzk/backup.sh").has_value());
    EXPECT_FALSE(cloud_DownloadTarget("/home/qdu/qzkDat/ZbGwDevicelistFile.dat").has_value());
    // The variable replaces the default roots and does not add to them, so /tmp is no longer
    // accepted.
    EXPECT_FALSE(cloud_DownloadTarget("/tmp/fw.bin").has_value());
    unsetenv("MESHHUBD_DOWNLOAD_ROOTS");
    platform_ReloadFileRootsForTest();
    platform_SetRootForTest("");
}

TEST(CloudDownloadTarget, TheGatewaysOwnFilesAreNeverTargets) {
    ScratchDir dir("meshhubd_own");
    platform_SetRootForTest(dir.path());
    namespace fs = std::filesystem;
    for (const char *d : {"/tmp/ZbGwDebug", "/home/qdu/ipc/path", "/home/qdu/ota", "/home/qdu/sid", "/home/vtr/qzkDat",
                          "/home/qdu/qzkDat"})
        fs::create_directories(dir.path() + d);
    // Makes /srv a second name for /tmp. A filter comparing only the text of the path would refuse
    // /tmp/meshhubd.pid but accept the same file as /srv/meshhubd.pid.
    fs::create_directory_symlink(dir.path() + "/tmp", dir.path() + "/srv");
    // Roots as wide as a setting may make them, one of them a link to /tmp.
    setenv("MESHHUBD_DOWNLOAD_ROOTS", "/tmp:/home:/srv", 1);
    platform_ReloadFileRootsForTest();
    // Only directories were created, so the refused files are recognised by path and not by being
    // there. The allowed rows sit in the same directories as refused ones, which shows that the
    // rule covers single files and not whole roots.
    struct {
        const char *path;
        bool allowed;
    } cases[] = {
        {"/tmp/meshhubd.pid", false},
        {"/tmp/time.txt", false},
        {"/tmp/ProcessThreadInfo.txt", false},
        {"/tmp/ZbGwDebug/ZbGwDebug.log", false},
        {"/tmp/stdout.log", false},
        {"/tmp/UNIX.domain", false},
        {"/tmp/blackup", false},
        {"/tmp/resolv.conf.auto", false},
        {"/home/qdu/ipc/path/uds-ipc", false},
        {"/home/qdu/qzkDat/ZbGwGrouplistFile.dat", false},
        {"/home/qdu/qzkDat.tgz", false},
        {"/home/qdu/LinuxVersionInfo", false},
        {"/home/qdu/sid/ZBtoSid", false},
        {"/home/vtr/qzkDat/ZbGwId.dat", false},
        {"/srv/meshhubd.pid", false},
        {"/srv/ZbGwDebug/ZbGwDebug.log", false},
        {"/tmp/fw.bin", true},
        {"/srv/fw.bin", true},
        {"/home/qdu/ota/img.ota", true},
        {"/home/qdu/fw.bin", true},
    };
    for (const auto &c : cases) EXPECT_EQ(cloud_DownloadTarget(c.path).has_value(), c.allowed) << c.path;
    // The variable has to go before the reload, or the wide roots would stay in force for later
    // tests.
    unsetenv("MESHHUBD_DOWNLOAD_ROOTS");
    platform_ReloadFileRootsForTest();
    platform_SetRootForTest("");
}

}  // namespace
