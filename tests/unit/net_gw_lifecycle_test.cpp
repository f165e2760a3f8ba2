// The gateway's reboot request, the system upgrade's image checks and the factory reset, seen from outside: the
// board command log, what was published, the frames on the serial port and the files in the scratch root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/gw_identity.h"
#include "coord/coord_readout.h"
#include "net/gw_factory_reset.h"
#include "net/gw_reboot.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/pwm_led.h"
#include "store/else_device_table.h"
#include "thing/model/thing_state.h"
#include "zcl_fixture.h"

namespace {
// The initialiser runs before main, so the variable is already in the environment when the first
// fixture is set up; the last argument replaces a value set by the caller. The constant just holds
// setenv's result, and SetUp mentions it to keep it from counting as unused.
const int kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1);

using zcltest::JsonHolder;
namespace fs = std::filesystem;

// A missing file reads as "", the same as an empty one. Tests that must tell the two apart ask
// fs::exists as well.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Creates the parent directories and replaces an existing file. The stream is a temporary, so the
// text is written out and the file closed when the statement ends.
void WriteFile(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A file of exactly size bytes that starts with head (the rest is a hole).
void MakeImage(const std::string &path, const std::string &head, off_t size) {
    WriteFile(path, head);
    // truncate sets the length in both directions, so an image as large as the limit needs no real
    // data.
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// The explicit length fixes the header at four bytes whatever their values are.
const std::string kMagic("\x27\x05\x19\x56", 4);
// The single answer expected for all refused paths below, so a forbidden path looks the same to
// the client as a missing file.
constexpr char kCanNotFind[] = "{\"Data_ID\":503,\"Data\":{\"Result\":1,\"Size\":\"binfile can not find\"}}";

// Adds to the ZCL fixture the directories that the board log and the images need, and helpers that
// read back what the code under test left behind.
struct Lifecycle : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        (void)kScaled;
        fs::create_directories(platform_Path("/board"));
        fs::create_directories(platform_Path("/tmp"));
        fs::create_directories(platform_Path("/home/vtr/qzkDat"));
        FwVersion = 0;
        g_QuvixUnbindStatus = 0;
    }
    void TearDown() override {
        // An accepted upgrade leaves the run mode at 4. It is process-wide, so it has to go back
        // to 0 before another test runs.
        g_GwRunMode = 0;
        FwVersion = 0;
        ZclFixture::TearDown();
    }
    // The recorded board commands, one per line and oldest first. Without a log file the list is
    // empty, which is how tests show that nothing was run.
    std::vector<std::string> BoardCommands() const {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(platform_Path("/board/commands.log")));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // Keeps the order of publication within one topic, so tests can index the notes of a sequence.
    std::vector<std::string> Payloads(const std::string &topic) const {
        std::vector<std::string> out;
        for (const auto &p : zcltest::gPublished)
            if (p.topic == topic) out.push_back(p.payload);
        return out;
    }
    // The ASSERT guards against a typing error in the test's own JSON. It leaves just this helper;
    // the calling test goes on with its checks.
    void Upgrade(const std::string &data) {
        JsonHolder d(data);
        ASSERT_NE(d.get(), nullptr) << data;
        Device_LinuxUpdateByApp(0, d.get());
    }
};

TEST_F(Lifecycle, RebootAnnouncesThenAsksTheBoardOnceAndReturns) {
    Device_GWZBCoordRebootLinux("unit test reason");
    // Comparing the whole list shows that the reboot is requested once and that no other command
    // goes with it.
    EXPECT_EQ(BoardCommands(), std::vector<std::string>{"/usr/sbin/reboot"});
    EXPECT_EQ(Payloads("GwReboot_Respon"),
              std::vector<std::string>{"{\"Data_ID\":83,\"Data\":{\"Result\":0,\"Remark\":\"reboot\"}}"});
    EXPECT_EQ(Payloads("DebugRsp"),
              std::vector<std::string>{"[(ZDevice_Mgr)Device_GWZBCoordRebootLinux]/usr/sbin/reboot"});
    // Several requests may follow one another: each is recorded.
    Device_GWZBCoordRebootLinux("again");
    EXPECT_EQ(BoardCommands().size(), 2u);
}

TEST_F(Lifecycle, HostileImagePathsAreRefusedAsMissingAndRunNothing) {
    const std::string tmp = platform_Path("/tmp");
    MakeImage(tmp + "/good.bin", kMagic, 64);
    // A valid image in the wrong place: its header and size would pass, so just its location can
    // cause the refusal.
    MakeImage(platform_Path("/home/qdu/outside.bin"), kMagic, 64);
    fs::create_symlink(platform_Path("/home/qdu/outside.bin"), tmp + "/link.bin");
    fs::create_directories(tmp + "/sub");
    MakeImage(tmp + "/sub/a b.bin", kMagic, 64);
    // Like "a b.bin", this file really exists with a valid header, so the refusal must come from
    // the characters of the name and not from a failed look-up.
    MakeImage(tmp + "/x;reboot", kMagic, 64);
    fs::create_directories(tmp + "/adir");
    struct Case {
        const char *what, *path, *name;
    };
    // Several rows would lead to a good image if they were simply joined: /tmp/sub/.. with
    // good.bin, or "/" with tmp/good.bin. They are refused for their form.
    const Case cases[] = {
        {"dot-dot in the path", "/tmp/sub/..", "good.bin"},
        {"dot-dot as the name", "/tmp/sub", ".."},
        {"symlink out of the upload directory", "/tmp", "link.bin"},
        {"space in the name", "/tmp/sub", "a b.bin"},
        {"semicolon in the name", "/tmp", "x;reboot"},
        {"command substitution", "/tmp", "$(reboot)"},
        {"quote in the path", "/tmp\"", "good.bin"},
        {"absolute elsewhere", "/home/qdu", "outside.bin"},
        {"relative path", "tmp", "good.bin"},
        {"slash in the name", "/", "tmp/good.bin"},
        {"a directory", "/tmp", "adir"},
        {"missing file", "/tmp", "none.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zcltest::gPublished.clear();
        // Built with cJSON calls and not from text, so the quote in one of the paths is escaped
        // properly.
        JsonHolder d("{}");
        cJSON_AddStringToObject(d.get(), "ImagePath", c.path);
        cJSON_AddStringToObject(d.get(), "ImageName", c.name);
        Device_LinuxUpdateByApp(0, d.get());
        EXPECT_EQ(Payloads("ZbGwOperation/LinuxUpgrade_Respon"),
                  std::vector<std::string>{kCanNotFind});
        // The run mode must not move: a refusal has to come before the step that stops the
        // readers.
        EXPECT_EQ(g_GwRunMode, 0);
    }
    // Checked once after the loop, since the log is never cleared in between and so covers all
    // rows together.
    EXPECT_TRUE(BoardCommands().empty());
}

TEST_F(Lifecycle, GoodImageStopsTheReadersAndRunsTheToolWithThePathAlone) {
    MakeImage(platform_Path("/tmp/fw.bin"), kMagic, kSystemImageMaxBytes);  // exactly the limit passes
    std::string image = platform_Path("/tmp/fw.bin");
    Upgrade(R"({"ImagePath":"/tmp","ImageName":"fw.bin"})");
    EXPECT_EQ(BoardCommands(), std::vector<std::string>{"/sbin/sysupgrade " + image});
    EXPECT_EQ(g_GwRunMode, 4);
    std::vector<std::string> results = Payloads("ZbGwOperation/LinuxUpgrade_Respon");
    // Three notes in a fixed order: the image is accepted, the upgrade starts, the command is
    // named. The first two are matched by a part of their text.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[0].find("binfile is legal"), std::string::npos);
    EXPECT_NE(results[1].find("upgrade starting"), std::string::npos);
    EXPECT_EQ(results[2],
              "{\"Data_ID\":503,\"Data\":{\"Result\":0,\"Remark\":\"cmd-/sbin/sysupgrade " + image + "\"}}");
    EXPECT_EQ(Payloads("DebugRsp").back(), "[(ZDevice_Mgr)Device_LinuxUpdateByApp]:HeartbeatTime=0");
    // The coordinator's heartbeat time goes to 0 before the tool runs.
    bool heartbeatOff = false;
    // Looks for an 18-byte frame with 25 at index 12 and 0 at index 15. Its place among the other
    // frames is left open.
    for (const auto &f : Frames())
        if (f.size() == 18 && f[12] == 25 && f[15] == 0) heartbeatOff = true;
    EXPECT_TRUE(heartbeatOff);
}

TEST_F(Lifecycle, ImageSizeAndHeaderRules) {
    struct Case {
        const char *what;
        std::string head;
        off_t size;
        uint16_t fwVersion;
        const char *result;  // nullptr: accepted
    };
    // Both limits are tested at their edge: one byte over the maximum is refused, and version
    // 10601 still checks the header while 10602 takes any. The wrong header differs in its last
    // byte alone, so all four bytes have to be compared.
    const Case cases[] = {
        {"one byte above the limit", kMagic, kSystemImageMaxBytes + 1, 0,
         "{\"Data_ID\":503,\"Data\":{\"Result\":3,\"Size\":\"bin is too big\"}}"},
        {"wrong magic up to 10601", "\x27\x05\x19\x57", 64, 10601,
         "{\"Data_ID\":503,\"Data\":{\"Result\":2,\"Remark\":\"binfile is not legal\"}}"},
        {"shorter than the magic", "\x27\x05", 2, 0,
         "{\"Data_ID\":503,\"Data\":{\"Result\":2,\"Remark\":\"binfile is not legal\"}}"},
        {"no header check above 10601", "xxxx", 64, 10602, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zcltest::gPublished.clear();
        // Without this, commands of an earlier row would still be in the log and count for the
        // current one.
        fs::remove(platform_Path("/board/commands.log"));
        g_GwRunMode = 0;
        FwVersion = c.fwVersion;
        MakeImage(platform_Path("/tmp/img.bin"), c.head, c.size);
        Upgrade(R"({"ImagePath":"/tmp","ImageName":"img.bin"})");
        std::vector<std::string> results = Payloads("ZbGwOperation/LinuxUpgrade_Respon");
        ASSERT_FALSE(results.empty());
        if (c.result) {
            // A refusal is one answer and nothing after it; an accepted image gets further notes,
            // so there the loop counts the commands instead.
            EXPECT_EQ(results, std::vector<std::string>{c.result});
            EXPECT_TRUE(BoardCommands().empty());
            EXPECT_EQ(g_GwRunMode, 0);
        } else {
            EXPECT_EQ(BoardCommands().size(), 1u);
        }
    }
}

TEST_F(Lifecycle, UpgradeRequestsThatRunNothing) {
    // A valid image, so the outcome below depends on the request alone.
    MakeImage(platform_Path("/tmp/fw.bin"), kMagic, 64);
    // Without both strings the request is ignored.
    Upgrade(R"({"ImagePath":"/tmp"})");
    Upgrade(R"({"ImagePath":"/tmp","ImageName":5})");
    EXPECT_TRUE(zcltest::gPublished.empty());
    // Without keeping the settings the checks answer, nothing is flashed and the readers keep running.
    Upgrade(R"({"ImagePath":"/tmp","ImageName":"fw.bin","SaveChange":256})");
    // One answer from the checks, where a full upgrade gives three.
    EXPECT_EQ(Payloads("ZbGwOperation/LinuxUpgrade_Respon").size(), 1u);
    EXPECT_TRUE(BoardCommands().empty());
    EXPECT_EQ(g_GwRunMode, 0);
}

TEST_F(Lifecycle, LocateAnswersAtOnceAndBlinksToTheEnd) {
    // The blinking needs an open driver, and the level file is read after it has ended.
    ASSERT_GT(qzkOpenPWMDriver(), 1);
    Device_GWZBCoordLocateGwLinux(7);
    EXPECT_EQ(Payloads("GwLinuxLocate_Respon"), std::vector<std::string>{"{\"Data_ID\":85,\"Data\":{\"Result\":0}}"});
    // The reply was already checked above, before this wait, which shows that the request does not
    // block until the blinking ends. After the join the level file has its final value, 0.
    runtime_JoinAllThreads();
    EXPECT_EQ(ReadFile(platform_Path("/board/pwm_level")), "0\n");
    qzkClosePWMDriver();
}

// A home with data: every file of the reset's list holds a line, plus files the reset must keep.
struct Reset : Lifecycle {
    const std::vector<std::string> emptied = {
        "ZbGwQzkButtonBindFile.dat", "ZbGwElseDevicelistFile.dat", "ZbGwDevicelistFile.dat", "ZbGwBindlistFile.dat",
        "ZbGwLogiclistFile.dat", "ZbGwName", "ZbGwScenelistFile.dat", "ZbGwSecurityModeInfoFile.dat",
        "ZbGwSecurityUserInfoFile.dat", "ZbGwSecurityZoneInfoFile.dat", "ZbGwSite.dat", "zb", "DriveCodeFile.dat",
        "ImageType", "ExecutedScene", "qzkDatSTM32SerialPortVirtualDriverDriverID.dat",
        "qzkDatAISpeakerUDPBroadcatVirtualDriverDriverID.dat", "GWZBCoordImageType.dat", "MiniGwVirtualDevId.dat",
        "TemplateSetup.ini"};
    const std::vector<std::string> kept = {"SpecicalBindFile.dat", "doorlockUserInfoFile.dat"};

    void SetUp() override {
        Lifecycle::SetUp();
        // The device list is left out because it already holds the fixture's light, which the
        // tests rely on: they expect the file to be non-empty at first and count one device when
        // nothing is purged.
        for (const std::string &f : emptied)
            if (f != "ZbGwDevicelistFile.dat") WriteFile(Data(f), "data\n");
        fs::remove(Data("ExecutedScene"));  // a missing file is created empty
        for (const std::string &f : kept) WriteFile(Data(f), "keep\n");
        WriteFile(platform_Path("/home/vtr/qzkDat/HttpsNewLoginUrl"), "1\nhttps://cloud.example/login\n");
        g_GWId.set("021122334455");
        // Values to look for afterwards: the gateway id must be gone from the identity file while
        // the serial number SN1 is still there.
        g_HomeIdChar.set("home-1");
        GwSN.set("SN1");
        AccountId.set("acc");
        g_GwName.set("Hall");
        ElsedevListInitDatabase(Data("ZbGwElseDevicelistFile.dat").c_str());
        // With 1 the reset finds the unbinding already confirmed and goes on at once; with 0 it
        // ends in the timeout note, which a later test covers.
        g_QuvixUnbindStatus = 1;
    }
    void TearDown() override {
        // Closes the database that SetUp opened, before the base class clears up.
        ElseDevList_CloseDatabase();
        g_IfMasterGw = 0;
        Lifecycle::TearDown();
    }
    static std::string Data(const std::string &name) { return platform_Path("/home/qdu/qzkDat/" + name); }
    // Puts a device with the light's MAC and endpoint 1 into the other gateways' table. The record
    // is zeroed first, so fields not set here have a defined value.
    void AddElseCopyOfTheLight() {
        epInfo_t rec{};
        std::memcpy(rec.MacAddr, zcltest::kMac, 8);
        rec.endpoint = 1;
        ASSERT_TRUE(ElsedevListAddDevice(&rec));
    }
};

TEST_F(Reset, ClientResetRunsEveryStepInOrderAndEndsInTheReboot) {
    // Makes sure there is something to delete; on an empty list the checks below would pass
    // without proving anything.
    ASSERT_FALSE(DeviceFile().empty());
    JsonHolder d(R"({"DelAllInfo":1})");
    Device_ResetGwByApp(d.get());

    const std::string root = platform_Root();
    // The whole list is compared, so order counts too: the backup is moved, the wireless settings
    // are cleared and committed, the directories go, and the reboot comes last because nothing
    // after it could be relied on.
    EXPECT_EQ(BoardCommands(), (std::vector<std::string>{
                                   "mv " + root + "/home/qdu/qzkDat.tgz " + root + "/home/qdu/qzkDat_Backup.tgz",
                                   "uci set wireless.sta.ssid=", "uci set wireless.sta.key=",
                                   "uci commit wireless", "rm -rf " + root + "/qzkFamily/NOXGW/config/device/",
                                   "rm -rf " + root + "/corvex-gw/db/", "/usr/sbin/reboot"}));
    for (const std::string &f : emptied) {
        // Needed besides the content check, as ReadFile also returns "" for a file that is gone.
        // The reset has to leave these files in place, but empty.
        EXPECT_TRUE(fs::exists(Data(f))) << f;
        EXPECT_EQ(ReadFile(Data(f)), "") << f;
    }
    for (const std::string &f : kept) EXPECT_EQ(ReadFile(Data(f)), "keep\n") << f;
    EXPECT_EQ(ReadFile(platform_Path("/home/vtr/qzkDat/HttpsNewLoginUrl")), "");
    // Gateway and home id cleared, serial number and account kept.
    EXPECT_EQ(ReadFile(platform_Path("/home/vtr/qzkDat/ZbGwId.dat")).find("021122334455"), std::string::npos);
    EXPECT_NE(ReadFile(platform_Path("/home/vtr/qzkDat/ZbGwId.dat")).find("SN1"), std::string::npos);
    EXPECT_EQ(g_GwName.get(), "");
    EXPECT_EQ(g_ZigbeeNum, 0);
    EXPECT_EQ(g_IfMasterGw, 1);
    EXPECT_EQ(g_GwRunMode, 0);

    std::vector<std::string> notes = Payloads("DebugRsp");
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[0], "{\"Device_ResetGwByApp\":{\"Remark\":\"\"}}");
    EXPECT_EQ(notes[1], "[(ZDevice_Mgr)Device_ResetGwByApp]g_QuvixUnbindStatus==1;success;break");
    // The coordinator forgets its network: the 17-byte factory-new frame.
    std::vector<zcltest::Bytes> frames = Frames();
    ASSERT_FALSE(frames.empty());
    // Has to be the first frame on the serial port. Its length and first 15 bytes are compared;
    // the last two are left out.
    zcltest::Bytes fnew = frames.front();
    ASSERT_EQ(fnew.size(), 17u);
    EXPECT_EQ(zcltest::Bytes(fnew.begin(), fnew.begin() + 15),
              (zcltest::Bytes{0xFE, 14, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0xFC, 1, 0, 0}));
}

TEST_F(Reset, ClientResetWithoutPurgeKeepsTheListUntilTheReboot) {
    g_QuvixUnbindStatus = 0;  // no thing-model host: the timeout note
    // The flag is the text "1" here and not the number 1, and the purge does not take place.
    JsonHolder d(R"({"DelAllInfo":"1"})");
    Device_ResetGwByApp(d.get());
    // Memory and file differ on purpose: the list in memory still has its one device while the
    // file on disk is already empty.
    EXPECT_EQ(g_ZigbeeNum, 1);
    EXPECT_EQ(DeviceFile(), "");
    EXPECT_EQ(Payloads("DebugRsp")[1], "[(ZDevice_Mgr)Device_ResetGwByApp]lo_TimeoutCount;break");
    EXPECT_EQ(BoardCommands().back(), "/usr/sbin/reboot");
}

TEST_F(Reset, KeyResetAlwaysPurgesAndDropsTheOtherGatewaysDevices) {
    AddElseCopyOfTheLight();
    // Loads the stored record into the list in memory, so the reset has both to clear; the check
    // that follows makes sure the load worked.
    ElseDevDatabaseToDevList();
    ASSERT_GT(g_ElseZigbeeNum, 0);
    g_IfMasterGw = 0;  // a slave purges its own devices too
    Device_ResetGwByKey();
    EXPECT_EQ(g_ZigbeeNum, 0);
    EXPECT_EQ(g_ElseZigbeeNum, 0);
    // The reset turns the slave back into a master, as the client's reset does.
    EXPECT_EQ(g_IfMasterGw, 1);
    EXPECT_EQ(Payloads("DebugRsp")[0], "{\"Device_ResetGwByKey\":{\"Remark\":\"\"}}");
    EXPECT_EQ(BoardCommands().back(), "/usr/sbin/reboot");
}

}  // namespace
