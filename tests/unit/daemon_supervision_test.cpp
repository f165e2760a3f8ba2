/*
 * Checks the timed supervision rules, the memory percentage, the LED pattern, the connectivity
 * probe and the module-tick timing without a running daemon. For the timed rules a case fills the
 * fields of a fake port, main_RunTimedChecks reads them through the overridden methods at a chosen
 * time, and its actions land in the port's log, which the test counts or compares. The LED, memory
 * and tick functions take their inputs, times included, as arguments, so their cases need no
 * waiting. The probe test uses a real loopback socket, and the wake and wait tests block on real
 * time. The probe and wake tests also touch process-wide state: an environment variable and the
 * pending wake.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cloud/auto_backup.h"
#include "daemon/module_tick.h"
#include "daemon/supervision.h"
#include "net/gw_reboot.h"
#include "platform/network.h"
#include "runtime/lifecycle.h"
#include "runtime/module_wake.h"

namespace {

// Records what the rules asked for; state is plain fields a case sets.
class FakePort : public SupervisionPort {
public:
    // The defaults describe a port on which the daily rules ask for no reboot: fd -1 means no
    // cloud connection, and one device keeps the no-devices rule quiet until a case sets devices
    // to 0.
    int mode = 0, ovaroType = 0, zigbeeType = 0, image = 0, ovaroState = 0, fd = -1, devices = 1;
    bool stationKey = false, key = false;
    int probeResult = 0, noAddr = 0;
    std::string home, account;
    std::vector<std::string> log;

    int runMode() override { return mode; }
    int ovaro() override { return ovaroType; }
    int zigbee() override { return zigbeeType; }
    int imageType() override { return image; }
    int ovaroStatus() override { return ovaroState; }
    int cloudFd() override { return fd; }
    // Answers 0 until probe() has run on this port. A rule that read the result before probing
    // would see 0 instead of the case's probeResult, and a case expecting a cloud-down reboot
    // would fail.
    int reachable() override { return probed ? probeResult : 0; }
    int deviceCount() override { return devices; }
    bool stationKeySet() override { return stationKey; }
    int noAddress() override { return noAddr; }
    bool cloudKeySet() override { return key; }
    std::string homeId() override { return home; }
    std::string accountId() override { return account; }
    void checkMemFree() override { log.push_back("mem"); }
    void probe() override {
        probed = true;
        log.push_back("probe");
    }
    // Returns instead of restarting anything, so the checks after a reboot request still run in
    // the same call. That is how one daily pass can log two reboots.
    void reboot(const std::string &) override { log.push_back("reboot"); }
    void coordinatorLog(const std::string &) override { log.push_back("coordlog"); }
    void trimLogs() override { log.push_back("trim"); }
    void askGatewayTime() override { log.push_back("time"); }
    void publishDebug(const std::string &) override { log.push_back("debug"); }
    int reboots() const {
        int n = 0;
        for (auto &s : log) n += s == "reboot";
        return n;
    }

private:
    bool probed = false;
};

// Builds a moment in December 2026: tm_year counts from 1900 and tm_mon from 0, hence 126 and 11.
// There is no mktime call, so the weekday and day of the year stay 0 and a rule based on them
// could not be tested with this helper.
struct tm Time(int mday, int h, int m, int s) {
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = mday;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

// One row: the time, the port state and the expected outcome. setup is a plain function pointer,
// so the lambdas in the tables must not capture anything.
struct RuleCase {
    const char *name;
    struct tm at;
    void (*setup)(FakePort &);
    int reboots;
    bool probed;
};

// Rows come in near pairs that differ in one second or one field, so a failure points at a single
// condition. The daily rows show two separate reasons adding up: Ovaro alone gives 1 reboot, a
// ZigBee gateway with probeResult 1 and fd -1 gives 1, and Ovaro with the cloud down gives 2. The
// probed column is true for the daily rows in run mode 0 even when no reboot follows, because the
// probe comes before the decision.
const RuleCase kRules[] = {
    {"daily, one second early", Time(26, 3, 33, 32), [](FakePort &p) { p.ovaroType = 1; }, 0, false},
    {"daily on Ovaro reboots whatever the probes say", Time(26, 3, 33, 33), [](FakePort &p) { p.ovaroType = 1; },
     1, true},
    {"daily, one second late", Time(26, 3, 33, 34), [](FakePort &p) { p.ovaroType = 1; }, 0, false},
    {"daily on Ovaro with the cloud down asks twice", Time(26, 3, 33, 33),
     [](FakePort &p) { p.ovaroType = 1, p.probeResult = 1; }, 2, true},
    {"daily on a ZigBee gateway with the cloud down", Time(26, 3, 33, 33),
     [](FakePort &p) { p.zigbeeType = 1, p.probeResult = 1; }, 1, true},
    {"daily with the cloud up", Time(26, 3, 33, 33),
     [](FakePort &p) { p.zigbeeType = 1, p.probeResult = 1, p.fd = 5; }, 0, true},
    {"daily without devices, image type 0 only logs", Time(26, 3, 33, 33), [](FakePort &p) { p.devices = 0; }, 0,
     true},
    {"daily without devices, image type 7 reboots", Time(26, 3, 33, 33),
     [](FakePort &p) { p.devices = 0, p.image = 7; }, 1, true},
    {"daily skipped outside run mode 0", Time(26, 3, 33, 33), [](FakePort &p) { p.ovaroType = 1, p.mode = 3; }, 0,
     false},
    {"day 15 at 03:03:03 with image type 0", Time(15, 3, 3, 3), [](FakePort &) {}, 0, false},
    {"day 15 at 03:03:03 with image type 11", Time(15, 3, 3, 3), [](FakePort &p) { p.image = 11; }, 1, false},
    {"day 1 at 03:03:02", Time(1, 3, 3, 2), [](FakePort &p) { p.image = 11; }, 0, false},
    {"day 2 at 03:03:03", Time(2, 3, 3, 3), [](FakePort &p) { p.image = 11; }, 0, false},
    {"twice-monthly skipped in run mode 4", Time(1, 3, 3, 3), [](FakePort &p) { p.image = 11, p.mode = 4; }, 0,
     false},
    {"hourly Wi-Fi rule, also during a firmware update", Time(26, 14, 3, 3),
     [](FakePort &p) { p.stationKey = true, p.noAddr = 1, p.mode = 3; }, 1, false},
    {"hourly Wi-Fi rule without a station key", Time(26, 14, 3, 3), [](FakePort &p) { p.noAddr = 1; }, 0, false},
    {"hourly Wi-Fi rule at 14:03:04", Time(26, 14, 3, 4), [](FakePort &p) { p.stationKey = true, p.noAddr = 1; },
     0, false},
    {"hourly Wi-Fi rule on Ovaro needs configuration status 7", Time(26, 14, 3, 3),
     [](FakePort &p) { p.stationKey = true, p.noAddr = 1, p.ovaroType = 1, p.ovaroState = 6; }, 0, false},
    {"hourly Wi-Fi rule on Ovaro at status 7", Time(26, 14, 3, 3),
     [](FakePort &p) { p.stationKey = true, p.noAddr = 1, p.ovaroType = 1, p.ovaroState = 7; }, 1, false},
};

// Sets all the conditions for a cloud-window reboot at once. The negative rows below then spoil
// one of them, so the missing reboot can be blamed on that one.
void CloudDown(FakePort &p) {
    p.key = true, p.probeResult = 1, p.fd = -1, p.image = 11, p.home = "home-1", p.account = "acct-1";
}

// Inside a window the probe runs whether or not a reboot is allowed, so the rows with 0 reboots
// still expect probed. Outside a window neither happens, even with the cloud down.
const RuleCase kWindows[] = {
    {"12:55:57 with the cloud down reboots", Time(26, 12, 55, 57), CloudDown, 1, true},
    {"12:55:50 is outside the window", Time(26, 12, 55, 50), CloudDown, 0, false},
    {"12:01:02 opens the first window", Time(26, 12, 1, 2), CloudDown, 1, true},
    {"12:01:05 is past it", Time(26, 12, 1, 5), CloudDown, 0, false},
    {"the window probes in run mode 3 but does not reboot", Time(26, 12, 5, 6),
     [](FakePort &p) { CloudDown(p), p.mode = 3; }, 0, true},
    {"an all-zero home id does not count", Time(26, 12, 10, 14),
     [](FakePort &p) { CloudDown(p), p.home = "000000000000"; }, 0, true},
    {"image type 0 does not reboot", Time(26, 12, 10, 11), [](FakePort &p) { CloudDown(p), p.image = 0; }, 0, true},
    {"no cloud key, no reboot", Time(26, 12, 10, 11), [](FakePort &p) { CloudDown(p), p.key = false; }, 0, true},
};

// Gives each row a fresh port, since the log and the probed state would otherwise leak into the
// next row. Reboots are compared by exact count, while for the probe it only matters whether it
// ran at all.
void RunCases(const RuleCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        FakePort port;
        cases[i].setup(port);
        main_RunTimedChecks(cases[i].at, port);
        EXPECT_EQ(port.reboots(), cases[i].reboots);
        bool probed = false;
        for (auto &s : port.log) probed |= s == "probe";
        EXPECT_EQ(probed, cases[i].probed);
    }
}

TEST(SupervisionRules, EachRuleFiresAtItsSecondOnly) { RunCases(kRules, std::size(kRules)); }
TEST(SupervisionRules, CloudWindowsProbeAndRebootWhenTheCloudIsDown) { RunCases(kWindows, std::size(kWindows)); }

// Having no devices brings in the coordinator log step, and image type 0 keeps a reboot out. The
// whole log is compared, so an extra, missing or swapped action fails. The memory check must come
// first and the probe before the steps after it.
TEST(SupervisionRules, DailyCheckRunsItsStepsInOrder) {
    FakePort port;
    port.devices = 0;
    main_RunTimedChecks(Time(26, 3, 33, 33), port);
    EXPECT_EQ(port.log, (std::vector<std::string>{"mem", "probe", "coordlog", "trim", "time"}));
}

// Sweeps all 3600 seconds of an hour. The first window lasts 3 seconds, from 1:02 to 1:04, and the
// other eleven last 4 seconds each, so 3 + 44 = 47 seconds must match.
TEST(SupervisionRules, CloudWindowsAreTheTwelveOfTheHour) {
    int inWindow = 0;
    for (int m = 0; m < 60; ++m)
        for (int s = 0; s < 60; ++s) inWindow += main_InCloudWindow(m, s);
    EXPECT_EQ(inWindow, 3 + 11 * 4);
    EXPECT_TRUE(main_InCloudWindow(55, 59));
    EXPECT_FALSE(main_InCloudWindow(0, 1));
}

// The result is in hundredths of a percent, cut off and not rounded. With 9999 of 1000000 free,
// 990001 are used, which is 99.0001 % and gives 9900; with 9900 free it is 99.01 % and gives 9901.
// A total of 0 gives -1 in place of a division by zero.
TEST(SupervisionMemory, RebootThresholdIsExactlyAbove9900) {
    struct {
        long total, freeKb;
        int percent;
    } cases[] = {{10000, 100, 9900}, {10000, 99, 9901}, {1000000, 10000, 9900}, {1000000, 9999, 9900},
                 {1000000, 9900, 9901}, {0, 0, -1}, {4096, 4096, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(main_MemUsePercent(c.total, c.freeKb), c.percent);
    }
}

// The values are matched to the fields of LedInputs by position, so reordering or inserting fields
// there changes the state that the LED rows start from.
LedInputs Base() { return LedInputs{0, 0, 0, 0, 0, 0, 0, 0, 0, -1, false, false, false}; }

// first and second are the two levels the LED alternates between and ms is the time for each. PWM
// rows use levels up to 255 and the mini rows drive a GPIO with 0 or 1; equal levels, as in 1 and
// 1, mean a steady light. The recheck flag is expected for the PWM row without an address but not
// for the mini one.
TEST(SupervisionLed, PatternFollowsTheFirstMatchingRow) {
    struct {
        const char *name;
        void (*set)(LedInputs &);
        bool none, gpio;
        int first, second, ms;
        bool recheck;
    } cases[] = {
        {"PWM, other type, offline", [](LedInputs &) {}, false, false, 200, 255, 1000, false},
        {"PWM, other type, reachable", [](LedInputs &i) { i.reachable = true; }, false, false, 200, 255, 500, false},
        {"PWM, thing-model cloud up", [](LedInputs &i) { i.vezCloud = 1; }, false, false, 0, 255, 1000, false},
        {"PWM, Ovaro status 7", [](LedInputs &i) { i.ovaro = 1, i.ovaroStatus = 7; }, false, false, 0, 255, 300, false},
        {"PWM, Ovaro unknown status", [](LedInputs &i) { i.ovaro = 1; }, false, false, 0, 255, 6000, false},
        {"PWM, without address", [](LedInputs &i) { i.noAddress = 1, i.zigbee = 1; }, false, false, 0, 255, 5000, true},
        {"PWM, ZigBee cloud connected", [](LedInputs &i) { i.zigbee = 1, i.cloudFd = 4, i.stateSuccess = true; },
         false, false, 0, 255, 1000, false},
        {"PWM, ZigBee reachable, cloud down", [](LedInputs &i) { i.zigbee = 1, i.reachable = true; }, false, false, 200,
         255, 500, false},
        {"mini, permit join open: no LED, no wait", [](LedInputs &i) { i.mini = 1, i.permitJoin = 1; }, true, true, 0,
         255, 0, false},
        {"mini, night light with cloud", [](LedInputs &i) { i.mini = 1, i.nightLight = 1, i.cloudFd = 3; }, false,
         true, 1, 1, 1000, false},
        {"mini, Ovaro status 5", [](LedInputs &i) { i.mini = 1, i.ovaro = 1, i.ovaroStatus = 5; }, false, true, 0, 1,
         3000, false},
        {"mini, reachable, cloud down, home set",
         [](LedInputs &i) { i.mini = 1, i.reachable = true, i.homeIdSet = true; }, false, true, 0, 1, 500, false},
        {"mini, without address", [](LedInputs &i) { i.mini = 1, i.noAddress = 1; }, false, true, 0, 1, 6000, false},
        {"mini, otherwise steady", [](LedInputs &i) { i.mini = 1; }, false, true, 1, 1, 6000, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        LedInputs in = Base();
        c.set(in);
        LedBlink b = main_LedPatternOf(in);
        EXPECT_EQ(b.none, c.none);
        EXPECT_EQ(b.gpio, c.gpio);
        // With no pattern to show, the levels and times in that row are fillers and are not
        // compared.
        if (c.none) continue;
        EXPECT_EQ(b.first, c.first);
        EXPECT_EQ(b.second, c.second);
        EXPECT_EQ(b.each.count(), c.ms);
        EXPECT_EQ(b.recheckAddress, c.recheck);
    }
}

// The variable is changed between calls in one process, so the probe has to read it on each call.
// The return value and the global flag use opposite conventions: success is 0 with the flag at 1,
// failure is -1 with the flag at 0.
TEST(SupervisionProbe, ConnectsToTheConfiguredHostOnly) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one and getsockname reads it back below.
    // A fixed port could clash with another process.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Nobody calls accept: the kernel completes the handshake for connections in the backlog,
    // which is enough for a connect to succeed.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    setenv("MESHHUBD_PROBE_HOST", target.c_str(), 1);
    EXPECT_EQ(main_CheckGwIfConnectBaiduOk("test"), 0);
    EXPECT_EQ(g_GwIfConnectBaiduOk.load(), 1);
    close(listener);
    EXPECT_EQ(main_CheckGwIfConnectBaiduOk("test"), -1);  // nothing listens there now
    EXPECT_EQ(g_GwIfConnectBaiduOk.load(), 0);
    // The .invalid domain is reserved and never resolves, so this failure does not depend on the
    // machine's network.
    setenv("MESHHUBD_PROBE_HOST", "name.invalid", 1);
    EXPECT_EQ(main_CheckGwIfConnectBaiduOk("test"), -1);
    unsetenv("MESHHUBD_PROBE_HOST");
}

// Driver_TickDue compares strictly and, when it fires, moves the deadline to the current time plus
// 20 ms. The tick at 21 ms sets it to 41 ms and the late one at 141 ms sets it to 161 ms, so 150
// ms is too early. Adding 20 ms to the old deadline instead would make the missed ticks fire in a
// burst.
TEST(ModuleTick, TicksOnlyPastTheDeadlineAndNeverInBursts) {
    WallTime t0 = std::chrono::system_clock::from_time_t(1798279200);
    WallTime deadline = t0 + std::chrono::milliseconds(20);
    using std::chrono::milliseconds;
    EXPECT_FALSE(Driver_TickDue(t0 + milliseconds(20), &deadline));
    EXPECT_TRUE(Driver_TickDue(t0 + milliseconds(21), &deadline));
    // A slow handler: the next tick waits 20 ms after the late one, not at once.
    EXPECT_TRUE(Driver_TickDue(t0 + milliseconds(141), &deadline));
    EXPECT_FALSE(Driver_TickDue(t0 + milliseconds(150), &deadline));
    // Clock set back a minute: no tick until it passes the old deadline.
    EXPECT_FALSE(Driver_TickDue(t0 - std::chrono::seconds(60), &deadline));
    // Forward: one tick, then the 20 ms spacing.
    EXPECT_TRUE(Driver_TickDue(t0 + std::chrono::seconds(600), &deadline));
    EXPECT_FALSE(Driver_TickDue(t0 + std::chrono::seconds(600) + milliseconds(5), &deadline));
}

// Right after a tick the sleep is one 20 ms period. Otherwise the rows fit the later of deadline
// and need, minus the current time, held between 1 ms and 60 s: a deadline 7 ms ahead with work
// already due gives 7 ms, and a need 20 hours ahead gives 60 s. Rounding 0.4 ms down to 0 would
// turn the loop into a busy spin.
TEST(ModuleTick, SleepsUntilTheEarliestNeedAndKeepsThePeriodWhileWorkIsDue) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const WallTime t0 = std::chrono::system_clock::from_time_t(1798279200);
    const WallTime never = WallTime::max();
    struct Case {
        const char *name;
        WallTime deadline, need;
        bool ticked;
        milliseconds sleep;
    } cases[] = {
        {"after a tick: one period, whatever is due", t0 - seconds(1), t0, true, milliseconds(20)},
        {"work due before the deadline: until the deadline", t0 + milliseconds(7), t0, false, milliseconds(7)},
        {"work due now and the deadline past: the shortest pass", t0 - milliseconds(5), t0, false, milliseconds(1)},
        {"next need in 300 ms", t0 - seconds(1), t0 + milliseconds(300), false, milliseconds(300)},
        {"next need in 0.4 ms: rounded up, never a spin", t0 - seconds(1), t0 + std::chrono::microseconds(400), false,
         milliseconds(1)},
        {"next need in 10 s: one sleep, not one a second", t0 - seconds(1), t0 + seconds(10), false, seconds(10)},
        {"next need tomorrow: asked again within a minute", t0, t0 + std::chrono::hours(20), false, seconds(60)},
        {"no need until a wake", t0, never, false, seconds(60)},
        {"clock set back a minute: no tick before the old deadline", t0 + seconds(60), t0, false, seconds(60)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Driver_SleepBeforeNextPass(t0, c.deadline, c.need, c.ticked), c.sleep);
    }
    // The single-bind jobs need no tick until woken, so the earliest need is the backup's second.
    EXPECT_EQ(Driver_NextTickNeeded(t0), AutoBackupDetector_NextTickNeeded(t0));
    // Rules out that both sides of the comparison above agree merely because neither has a next
    // need.
    EXPECT_LT(Driver_NextTickNeeded(t0), never);
}

TEST(ModuleTick, AWakeEndsTheWaitAndIsNeverLost) {
    runtime_WakeModuleTick();  // before the wait: the wait returns at once
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(runtime_WaitForModuleWake(std::chrono::seconds(60)));
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runtime_WakeModuleTick();
    });
    EXPECT_TRUE(runtime_WaitForModuleWake(std::chrono::seconds(60)));
    waker.join();
    // A wait that ran into its timeout would take 60 s, so a total below 30 s shows that wakes
    // ended both waits. The bound is loose to tolerate a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "a wake did not end the wait";
}

}  // namespace

namespace {
// The start is read before the call, so the measured time can only be longer than the wait itself.
// There is just a lower bound, because the scheduler may add any delay.
TEST(Lifecycle, ShortWaitsWaitTheirWholeTime) {
    for (int ms : {1, 2, 5}) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(runtime_WaitFor(std::chrono::milliseconds(ms)));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(ms)) << ms;
    }
}
}  // namespace
