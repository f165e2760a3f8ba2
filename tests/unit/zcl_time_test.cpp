// Time, RTC and storage presence: replies at a set clock and time zone, the board commands recorded by the host
// layer, and the time frames written to the serial port (expected bytes from the simulator's frame code).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "zcl/zcl_time.h"
#include "zcl_fixture.h"

namespace {
using zcltest::Bytes;
using zcltest::JsonHolder;

// 2023-11-14 22:13:20 UTC, or 0x6553F100, which appears in the expected frames as 00 F1 53 65.
constexpr time_t kNow = 1700000000;

// Fixes the clock, clears the latch and preserves the TZ variable around each test. All three are
// process-wide, so a leftover would change the results of later tests.
struct Time : zcltest::ZclFixture {
    std::string savedTz;
    // Keeps an unset TZ apart from one set to an empty string; tear-down has to restore the right
    // one.
    bool hadTz = false;
    void SetUp() override {
        ZclFixture::SetUp();
        std::filesystem::create_directories(platform_Path("/board"));
        if (const char *tz = std::getenv("TZ")) {
            hadTz = true;
            savedTz = tz;
        }
        platform_SetClockForTest(std::chrono::system_clock::from_time_t(kNow));
        IsWriteTime = 0;
        // Reading the frames also consumes them, so this discards whatever set-up wrote and the
        // first check sees only its own test's output.
        Frames();
    }
    void TearDown() override {
        platform_SetClockForTest(std::nullopt);
        if (hadTz) setenv("TZ", savedTz.c_str(), 1);
        else unsetenv("TZ");
        // Changing the environment is not enough by itself: the C library takes over the restored
        // zone here.
        tzset();
        ZclFixture::TearDown();
    }
    // Returns the recorded board commands in order, or an empty list if the log does not exist.
    std::vector<std::string> Commands() const {
        std::ifstream f(platform_Path("/board/commands.log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(f, line);) out.push_back(line);
        return out;
    }
    std::vector<std::string> Payloads(const char *topic) const {
        std::vector<std::string> out;
        for (const auto &p : Topic(topic)) out.push_back(p.payload);
        return out;
    }
};

TEST_F(Time, SystemTimeIsReportedInTheGatewaysTimeZone) {
    // POSIX zone strings count westwards, so CST-8 is eight hours ahead of UTC. Time 0 therefore
    // prints as 08:00:00 while CurrentTime stays 0.
    setenv("TZ", "CST-8", 1);
    tzset();
    platform_SetClockForTest(std::chrono::system_clock::from_time_t(0));
    Device_GetSysTime(3);
    EXPECT_EQ(Payloads("GetSysTime_Respon"),
              std::vector<std::string>{R"({"Data_ID":307,"Data":{"CurrentTime":0,"UTCTime":"1970-01-01 08:00:00"}})"});
}

TEST_F(Time, SetTimeWritesTheRtcOnlyAfterTheLatchIsCleared) {
    setenv("TZ", "UTC0", 1);
    tzset();
    JsonHolder set(R"({"CurrentTime":1700000100})");
    Device_SetRTCTime(3, set.get());
    // Repeated on purpose: the second request must write the RTC again, so the latch cannot stay
    // set from the first.
    Device_SetRTCTime(3, set.get());
    // Without command 308 the latch stays set: the clock is set, the RTC is not written.
    EXPECT_EQ(Device_SetSystemTime(1700000200), 0);
    // The time is a string here, not a number. The request must give no reply and run no command,
    // hence only two replies and five commands below.
    JsonHolder bad(R"({"CurrentTime":"1700000100"})");
    Device_SetRTCTime(3, bad.get());
    EXPECT_EQ(Payloads("SetRtcTime_Respon"),
              (std::vector<std::string>{R"({"Data_ID":308,"Data":{"Result":0,"CurrentTime":1700000100}})",
                                        R"({"Data_ID":308,"Data":{"Result":0,"CurrentTime":1700000100}})"}));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"date -s @1700000100", "hwclock -w", "date -s @1700000100",
                                                    "hwclock -w", "date -s @1700000200"}));
}

TEST_F(Time, RtcReadOutAnswersTheLastLineHwclockPrinted) {
    Device_GetRTCTime(3);  // nothing printed: no answer
    EXPECT_TRUE(Payloads("GetRTCTime_Respon").empty());
    // Each line holds a command, a tab and its output. The doubled backslashes put a literal \n
    // into the file for each output line break; the last one is a real line end.
    std::ofstream(platform_Path("/board/answers")) << "hwclock -r\twarming up\\nTue Nov 14 22:13:20 2023  0.000000 seconds\\n\n";
    Device_GetRTCTime(3);
    std::vector<std::string> replies = Payloads("GetRTCTime_Respon");
    ASSERT_EQ(replies.size(), 1u);
    JsonHolder r(replies[0]);
    EXPECT_EQ(cJSON_GetObjectItem(r.get(), "Data_ID")->valueint, 310);
    // The "warming up" line is dropped, and the answer keeps its trailing line break.
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(r.get(), "Data"), "utc")->valuestring,
                 "Tue Nov 14 22:13:20 2023  0.000000 seconds\n");
}

TEST_F(Time, StoragePresenceFollowsTheDeviceFiles) {
    std::filesystem::create_directories(platform_Path("/dev"));
    // Only the RTC's device file is created, so the two checks must differ: 1 for the RTC, 0 for
    // storage.
    std::ofstream(platform_Path("/dev/rtc0")).put('\0');
    Device_CheckRTCDev(3);
    Device_CheckSdDev(3);
    EXPECT_EQ(Payloads("CheckRTCDev_Respon"), std::vector<std::string>{R"({"Data_ID":309,"Data":{"rtcDevStatus":1}})"});
    EXPECT_EQ(Payloads("CheckSdDev_Respon"), std::vector<std::string>{R"({"Data_ID":306,"Data":{"SdDevStatus":0}})"});
}

TEST_F(Time, DevicesAndTheCoordinatorGetUnixSeconds) {
    const Bytes broadcast = {0xFE, 0x15, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x0A, 0x00,
                             0x02, 0x07, 0x00, 0x00, 0x00, 0xE2, 0x00, 0xF1, 0x53, 0x65, 0xD6, 0xA3};
    const Bytes clock = {0xFE, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02, 0x01, 0x00,
                         0xFC, 0x53, 0x04, 0x00, 0x00, 0xF1, 0x53, 0x65, 0x57, 0x65};
    const Bytes light = {0xFE, 0x15, 0x00, 0x00, 0x00, 0x34, 0x12, 0x01, 0x02, 0x00, 0x0A, 0x00,
                         0x02, 0x07, 0x00, 0x00, 0x00, 0xE2, 0x00, 0xF1, 0x53, 0x65, 0xD6, 0x57};
    Device_SyncUTCTimeToAllDevice(static_cast<int>(kNow));
    // One call writes two frames in this order: the broadcast to devices, then the coordinator's
    // clock.
    EXPECT_EQ(Frames(), (std::vector<Bytes>{broadcast, clock}));
    EXPECT_EQ(Device_SyncUTCTimeToEPDevice(zcltest::kMac, 1), 1);
    EXPECT_EQ(Frames(), std::vector<Bytes>{light});
    // The address is known but has no endpoint 9, so the call returns 0 and must write nothing.
    EXPECT_EQ(Device_SyncUTCTimeToEPDevice(zcltest::kMac, 9), 0);
    EXPECT_TRUE(Frames().empty());
}
}  // namespace
