/*
 * Tests saving the coordinator's network settings to a file and writing them back over the serial
 * line. The settings are one 60-byte structure that backup stores as JSON, parse_rec reads back
 * and recovery sends to the coordinator. Recovery and get_info block until an answer comes, so
 * those tests run them on a second thread while the main one takes the frames and passes the
 * answer to recev. The file lives under a scratch root, so the real settings path is not touched.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "coord/coord_backup.h"
#include "coord/frame.h"
#include "coord_loader_fixture.h"
#include "platform/paths.h"
#include "scratch_dir.h"

namespace {
using namespace loader_test;

// The restore's mandated 2 s waits, shortened for this binary before anything reads the clock settings.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1) == 0;

// The bytes fall by 3 from 240 to 63 over the 60 positions and no two are equal, so a swapped or
// shifted field shows up in a memcmp.
recovery_zbcoord_nwkinfo_st Sample() {
    recovery_zbcoord_nwkinfo_st info{};
    auto *b = reinterpret_cast<unsigned char *>(&info);
    for (size_t i = 0; i < sizeof info; ++i) b[i] = static_cast<unsigned char>(0xF0 - 3 * i);
    return info;
}

struct NetworkBackup : LoaderLine {
    ScratchDir root{"coordbackup"};
    std::string file;
    void SetUp() override {
        ASSERT_TRUE(kScaled);
        LoaderLine::SetUp();
        platform_SetRootForTest(root.path());
        std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
        // The path must be worked out after the root is set, or it would not point into the
        // scratch directory.
        file = platform_Path(kCoordInfoFile);
    }
    void TearDown() override {
        LoaderLine::TearDown();
        platform_SetRootForTest("");
    }
    std::string Text() {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(NetworkBackup, TheFileRoundTripsTheSixtyBytesOwnerOnly) {
    auto info = Sample();
    ASSERT_EQ(recovery_coord_interface.backup(&info), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = Text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    const char *keys[] = {"\"panid\"", "\"channel\"", "\"radio_power\"", "\"extend_panid\"", "\"mac\"",
                          "\"link_key\"", "\"aps_frame_counter\"", "\"nwk_key\"", "\"nwk_frame_counter\""};
    size_t at = 0;
    for (const char *k : keys) {
        const size_t p = text.find(k);
        ASSERT_NE(p, std::string::npos) << k;
        EXPECT_GT(p, at) << k << " out of order";
        at = p;
    }
    recovery_zbcoord_nwkinfo_st back{};
    ASSERT_EQ(parse_rec(&back), 0);
    EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
}

TEST_F(NetworkBackup, ABrokenFileIsRefusedAndNothingIsWritten) {
    auto info = Sample();
    ASSERT_EQ(recovery_coord_interface.backup(&info), 0);
    const std::string good = Text();
    // Makes a copy of the good file with one spot changed. A missing search text is reported
    // first, and the replace then throws because the position is npos. The quote at the start of a
    // key keeps "panid" from matching inside "extend_panid".
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        const size_t p = t.find(from);
        EXPECT_NE(p, std::string::npos) << from;
        return t.replace(p, from.size(), to);
    };
    const std::string cases[] = {
        replaced("\"nwk_key\"", "\"nwk_keyX\""),                  // missing
        replaced("\"mac\":\t[", "\"mac\":\t[1, "),                // one element too many
        replaced("\"aps_frame_counter\":\t[", "\"aps_frame_counter\":\t[300, "),
        replaced("\"panid\":\t", "\"panid\":\tnull, \"x\":"),
        "not json",
        "",
    };
    for (const auto &text : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // parse_rec opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        recovery_zbcoord_nwkinfo_st back{};
        EXPECT_EQ(parse_rec(&back), -1) << text;
        EXPECT_EQ(recovery_coord_interface.recovery(9), -1) << text;
        EXPECT_TRUE(Quiet()) << text;
    }
}

TEST_F(NetworkBackup, RestoreWritesTheFileBackAndAppliesItAfterAMatchingEcho) {
    auto info = Sample();
    ASSERT_EQ(recovery_coord_interface.backup(&info), 0);
    auto restore = std::async(std::launch::async, [] { return recovery_coord_interface.recovery(0x21); });
    // The 77 bytes are 15 ahead of the settings, the 60 bytes themselves and 2 after them. The
    // apply frame carries no settings and is therefore 17 bytes long, with the next frame id.
    const Bytes write = Take(77);
    ASSERT_EQ(write.size(), 77u);
    EXPECT_EQ(write[3], 0x21);  // frame id
    EXPECT_EQ(write[12], 0x4E);
    EXPECT_EQ(Bytes(write.begin() + 15, write.begin() + 75),
              Bytes(reinterpret_cast<unsigned char *>(&info), reinterpret_cast<unsigned char *>(&info) + 60));
    Bytes echo(write.begin() + 15, write.begin() + 75);
    EXPECT_EQ(recovery_coord_interface.recev(2, echo.data()), 0);
    const Bytes apply = Take(17);
    ASSERT_EQ(apply.size(), 17u);
    EXPECT_EQ(apply[3], 0x22);
    EXPECT_EQ(apply[12], 0x50);
    EXPECT_EQ(restore.get(), 0);
}

TEST_F(NetworkBackup, AnAlteredEchoLetsTheRestoreTimeOut) {
    auto info = Sample();
    ASSERT_EQ(recovery_coord_interface.backup(&info), 0);
    auto restore = std::async(std::launch::async, [] { return recovery_coord_interface.recovery(1); });
    Bytes write = Take(77);
    ASSERT_EQ(write.size(), 77u);
    write[15 + 40] ^= 1;  // one bit of the network key
    // The altered echo is rejected and does not wake the waiting restore, which runs into its
    // timeout. No apply frame may follow, since the coordinator did not confirm what was sent.
    EXPECT_EQ(recovery_coord_interface.recev(2, write.data() + 15), -1);
    EXPECT_EQ(restore.get(), -1);
    EXPECT_TRUE(Quiet());
}

TEST_F(NetworkBackup, ReadingTheCoordinatorCopiesItsAnswer) {
    recovery_coord_interface.init();
    recovery_zbcoord_nwkinfo_st got{};
    // got is declared before the future, so if an ASSERT leaves the test early, the future's
    // destructor waits for the task before got goes away.
    auto ask = std::async(std::launch::async, [&] { return recovery_coord_interface.get_info(&got, 7); });
    const Bytes req = Take(17);
    ASSERT_EQ(req.size(), 17u);
    EXPECT_EQ(req[12], 0x4C);
    auto info = Sample();
    recovery_coord_interface.recev(1, reinterpret_cast<unsigned char *>(&info));
    EXPECT_EQ(ask.get(), 0);
    EXPECT_EQ(std::memcmp(&got, &info, sizeof info), 0);
    // Nobody answers: -1 after the three waits.
    EXPECT_EQ(recovery_coord_interface.get_info(&got, 8), -1);
    EXPECT_EQ(recovery_coord_interface.get_info(nullptr, 8), -1);
}

}  // namespace
