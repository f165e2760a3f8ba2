/*
 * Writes through the logging functions and reads the files back to check numbering, time stamps,
 * size limits and switches. The fixture gives each test a temporary root with the log directories
 * in place and opens the logs there, with the counters reset. Entries are read while the logs are
 * still open, so each must be in the file by the time its call returns. The last tests cover plain
 * text helpers and need no files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"

namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/meshhubd-log-XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        // Parents come before children because mkdir makes one level at a time, and all must exist
        // before the logs are opened.
        for (const char *d : {"/tmp", "/tmp/ZbGwDebug", "/home", "/home/qdu", "/home/qdu/qzkDat"})
            mkdir((root_ + d).c_str(), 0755);
        // A global that one test sets to 0, so it is set again for each test.
        log_switch = 1;
        debuglog_ResetCountersForTest();
        debuglog_OpenAll();
    }
    void TearDown() override {
        debuglog_CloseAll();
        platform_SetRootForTest("");
        std::string cmd = "rm -rf " + root_;
        (void)!system(cmd.c_str());
    }
    // A file that does not exist gives no lines, the same as an empty one.
    std::vector<std::string> Lines(const char *systemPath) {
        std::ifstream in(root_ + systemPath);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Takes the text from the first ":[[" to the last "]]", so brackets inside an entry survive:
    // "1 2026-12-27 07:05:09 :[[a]]" gives "a". A line without both marks gives "".
    static std::string EntryText(const std::string &line) {
        size_t a = line.find(":[[");
        size_t b = line.rfind("]]");
        return a == std::string::npos || b == std::string::npos ? "" : line.substr(a + 3, b - a - 3);
    }
    // stoi stops at the first character after the digits, so the rest of the line does not matter;
    // a line without a leading number throws.
    static int EntryNumber(const std::string &line) { return std::stoi(line); }
    std::string root_;
};

constexpr const char *kGatewayLog = "/tmp/ZbGwDebug/ZbGwDebug.log";
// The coordinator log lies under /home, although the function that writes it has Etc in its name.
constexpr const char *kCoordLog = "/home/qdu/qzkDat/ZbCoordinatorDebug.log";

TEST_F(DebugLogTest, EntriesAreNumberedWithTheirText) {
    debuglog_TmpZbGwDebugZbGwDebugLog("first", "head", 0);
    // The last argument limits the length: 6 keeps "second", while 0 above keeps the whole text.
    debuglog_TmpZbGwDebugZbGwDebugLog("second entry", "head", 6);
    auto lines = Lines(kGatewayLog);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EntryNumber(lines[0]), 1);
    EXPECT_EQ(EntryText(lines[0]), "first");
    EXPECT_EQ(EntryNumber(lines[1]), 2);
    EXPECT_EQ(EntryText(lines[1]), "second");
    EXPECT_EQ(lines[0].find("head"), std::string::npos);
}

TEST_F(DebugLogTest, EntryTimeFollowsTheClockSecondBySecond) {
    const WallTime t0 = std::chrono::system_clock::from_time_t(*platform_ParseLocalTime("2026-12-27 07:05:09"));
    using std::chrono::milliseconds;
    // 900 ms later still shows second 09, so fractions are cut and not rounded, and a clock set
    // back is written as it stands.
    for (auto [at, text] : {std::pair{milliseconds(0), "a"}, {milliseconds(900), "b"}, {milliseconds(1000), "c"},
                            {milliseconds(-1000), "d"}}) {
        platform_SetClockForTest(t0 + at);
        debuglog_EtcQzkdatZbCoordinatorDebugLog(text, 0);
    }
    platform_SetClockForTest(std::nullopt);
    EXPECT_EQ(Lines(kCoordLog), (std::vector<std::string>{"1 2026-12-27 07:05:09 :[[a]]", "2 2026-12-27 07:05:09 :[[b]]",
                                                          "3 2026-12-27 07:05:10 :[[c]]", "4 2026-12-27 07:05:08 :[[d]]"}));
}

TEST_F(DebugLogTest, LogSwitchGatesOnlyTheGatewayLog) {
    log_switch = 0;
    debuglog_TmpZbGwDebugZbGwDebugLog("gw", "", 0);
    debuglog_EtcQzkdatZbCoordinatorDebugLog("coord", 0);
    EXPECT_TRUE(Lines(kGatewayLog).empty());
    ASSERT_EQ(Lines(kCoordLog).size(), 1u);
}

TEST_F(DebugLogTest, TextsOverEightThousandBytesAreDropped) {
    std::string ok(8000, 'a'), tooLong(8001, 'b');
    debuglog_EtcQzkdatZbCoordinatorDebugLog(tooLong.c_str(), 0);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(ok.c_str(), 0);
    auto lines = Lines(kCoordLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(EntryText(lines[0]).size(), 8000u);
    // The dropped text did not use up a number.
    EXPECT_EQ(EntryNumber(lines[0]), 1);
}

TEST_F(DebugLogTest, CrossingTheCapRestartsTheFileAndNumberingGoesOn) {
    // The coordinator log's cap is 204800 bytes of entry text.
    std::string text(8000, 'c');
    for (int i = 0; i < 25; ++i) debuglog_EtcQzkdatZbCoordinatorDebugLog(text.c_str(), 0);  // 200000 bytes
    EXPECT_EQ(Lines(kCoordLog).size(), 25u);
    // 26 entries make 208000 bytes, so this one restarts the file and is the only entry left in
    // it.
    debuglog_EtcQzkdatZbCoordinatorDebugLog(text.c_str(), 0);  // crosses 204800
    auto lines = Lines(kCoordLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(EntryNumber(lines[0]), 26);
    debuglog_EtcQzkdatZbCoordinatorDebugLog("next", 0);
    lines = Lines(kCoordLog);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EntryNumber(lines[1]), 27);
}

TEST_F(DebugLogTest, ReopenedLogContinuesAfterWhatItHolds) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog("before restart", 0);
    debuglog_CloseAll();
    // With the counters cleared and the logs reopened, this stands in for a new process; opening
    // must append and not truncate.
    debuglog_ResetCountersForTest();
    debuglog_OpenAll();
    debuglog_EtcQzkdatZbCoordinatorDebugLog("after", 0);
    auto lines = Lines(kCoordLog);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EntryText(lines[0]), "before restart");
    EXPECT_EQ(EntryText(lines[1]), "after");
}

TEST_F(DebugLogTest, ConcurrentEntriesGetUniqueIncreasingNumbers) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) debuglog_TmpZbGwDebugZbGwDebugLog("concurrent", "", 0);
        });
    for (auto &t : threads) t.join();
    auto lines = Lines(kGatewayLog);
    ASSERT_EQ(lines.size(), 800u);
    // Lines in file order carry 1 to 800 without a gap, so taking a number and writing the line
    // must be one step across threads.
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(EntryNumber(lines[i]), static_cast<int>(i + 1));
}

TEST_F(DebugLogTest, ModuleLogWritesKnownTypesOnly) {
    // Type 7 is not a known one, so nothing is written for it.
    printf_log("f.c", 1, "fn", 7, "ignored");
    printf_log("f.c", 2, "fn", HISTORY_TYPE_INFO, "value %d", 5);
    std::ifstream in(root_ + "/tmp/stdout.log");
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str().find("ignored"), std::string::npos);
    EXPECT_NE(all.str().find("[INFO  ][f.c][2]fn: value 5"), std::string::npos);
}

TEST_F(DebugLogTest, ThreadListHoldsOneRecordPerLiveThread) {
    // Short-lived threads and a thread that notes itself again (the broker does per connection) leave no trail.
    for (int i = 0; i < 20; ++i) std::thread([] { debug_WriteProcessThreadPid("short_task", -1); }).join();
    // One thread notes itself 20 times; the newest note replaces the older ones, leaving fd 29.
    for (int fd = 10; fd < 30; ++fd) debug_WriteProcessThreadPid("main_MqttServerReadPollThread", fd);
    std::vector<std::string> records;
    // Blank lines and lone carriage returns are not records.
    for (const std::string &l : Lines("/tmp/ProcessThreadInfo.txt"))
        if (!l.empty() && l != "\r") records.push_back(l);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("-[main_MqttServerReadPollThread,pid:"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find(",fd:29] "), std::string::npos) << records[0];
}

TEST(DebugLogText, HtoiReadsHexLikeTheBoard) {
    struct {
        const char *text;
        int value;
    } cases[] = {{"0x1A", 26}, {"ff", 255}, {"12z", 323}, {"", 0}, {"0X", 0}, {"7-1", 7}};
    // Letters beyond f still count, with z as 35: "12z" is 18 * 16 + 35 = 323. Other characters
    // end the number, so "7-1" gives 7.
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(htoi(c.text), c.value);
    }
}

TEST(DebugLogText, MyprintfIsSilentWhenPrintsAreOff) {
    print_switch = 0;
    // A real print of "hidden" would return its 6 characters.
    EXPECT_EQ(Myprintf("%s", "hidden"), 0);
}

}  // namespace
