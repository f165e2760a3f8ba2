// The MT76x8 GPIO pins on the host's register block, the coordinator LED and identity read-outs (frames as written
// to the serial port, a pipe; the files that keep the answers), and the naming commands with their replies,
// record rewrites and the frames to bound switches.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/gw_identity.h"
#include "coord/coord_readout.h"
#include "devices/device_names.h"
#include "platform/hardware.h"
#include "platform/mt76x8_gpio.h"
#include "runtime/gw_state.h"
#include "scratch_dir.h"
#include "store/else_device_table.h"
#include "store/standbind_table.h"
#include "zcl_fixture.h"

namespace {
using zcltest::Bytes;
using zcltest::gPublished;
using zcltest::JsonHolder;
using zcltest::kMac;

// An independent CRC-16/CCITT-FALSE, low byte first, over the bytes after the length field.
Bytes Sent(std::initializer_list<uint8_t> body) {
    // The length counts the body and the two CRC bytes, and its high byte is fixed at 0, so a body
    // may have at most 253 bytes. The 16 bytes of an LED frame give 18 here and 21 in total.
    Bytes f{0xFE, static_cast<uint8_t>(body.size() + 2), 0};
    for (uint8_t b : body) f.push_back(b);  // (insert trips a false array-bounds warning of g++ 12)
    uint16_t crc = 0xFFFF;
    // Starts at index 3, so neither the 0xFE nor the length is part of the sum.
    for (size_t i = 3; i < f.size(); ++i) {
        crc ^= static_cast<uint16_t>(f[i] << 8);
        // The shift binds tighter than the XOR, and storing into 16 bits drops the bit that was
        // shifted out at the top.
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : crc << 1;
    }
    f.push_back(crc & 0xFF);
    f.push_back(crc >> 8);
    return f;
}
// The second byte is 1, so this frame asks for a response. The LED value is the last of the four
// data bytes and goes out low byte first: 0x0102 becomes 2, 1.
Bytes Led(uint8_t lo, uint8_t hi) { return Sent({0, 1, 0, 0, 0, 0, 1, 0x00, 0xFC, 0x52, 4, 0, 1, 0, lo, hi}); }
Bytes MacRequest(uint8_t fid = 0, uint8_t rsp = 0) { return Sent({fid, rsp, 0, 0, 0, 2, 1, 0x00, 0xFC, 13, 0, 0}); }
// Goes to endpoint 8, while the MAC request goes to endpoint 0.
Bytes Version(uint8_t cmd) { return Sent({0, 0, 0, 0, 8, 2, 1, 0x00, 0xFC, cmd, 0, 0}); }
// A standard ZCL Read Attributes on the Basic cluster: the two data bytes are attribute id 0x0001,
// the application version, low byte first.
Bytes AppVersionRead() { return Sent({0, 0, 0, 0, 8, 2, 0, 0x00, 0x00, 0x00, 2, 0, 0x01, 0x00}); }

// A missing file gives an empty string just as an empty one does, so tests that care about the
// difference use Exists.
std::string ReadFile(const std::string &systemPath) {
    std::ifstream f(platform_Path(systemPath), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void WriteFile(const std::string &systemPath, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the code under test opens the file.
    std::ofstream(platform_Path(systemPath), std::ios::binary) << text;
}
bool Exists(const std::string &systemPath) { return std::filesystem::exists(platform_Path(systemPath)); }

struct Settings : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        std::filesystem::create_directories(platform_Path("/board"));
        ElsedevListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat").c_str());
        // These globals last for the whole process. They go back to "unknown" here, because
        // several read-outs send a request only for a value that is still 0 or empty.
        CloseAllLED = 0;
        GwType_MiniGW = 0;
        ZbGwMac.clear();
        std::memset(ZbGwMacAddr, 0, sizeof ZbGwMacAddr);
        ZbImageType = 0;
        ZbHwVersion = 0;
        ZbFwVersion = 0;
        qzkConnectMqttServerHttpsLogin_datVersion = 0;
        g_GwName.clear();
        // Throws away what set-up wrote, so the first Frames in a test returns only its own
        // frames.
        Frames();
    }
    void TearDown() override {
        standBindList_CloseDatabase();
        ElseDevList_CloseDatabase();
        ZclFixture::TearDown();
    }
    // A device-list endpoint of another device, stored in the device file.
    ZigbeeNode AddNode(uint8_t macLow, uint16_t nwk, uint8_t endpoint) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        // The low byte comes first, so macLow 0x51 stands for the MAC 1122000000000051. Nodes with
        // different low bytes count as different devices.
        uint8_t mac[8] = {macLow, 0, 0, 0, 0, 0, 0x22, 0x11};
        std::memcpy(n->ZigbeeDev->MacAddr, mac, 8);
        n->ZigbeeDev->nwkAddr[0] = nwk & 0xFF;
        n->ZigbeeDev->nwkAddr[1] = nwk >> 8;
        n->ZigbeeDev->endpoint = endpoint;
        n->OldEq = 1;
        // Stored in the file as well as in the list, since the commands under test change both.
        dbdevice_DBZBDeviceListAdd(n->ZigbeeDev.get());
        AddZigbeeDevAtHead(n);
        return n;
    }
    // A bind source (switch endpoint) with one device member per target endpoint given.
    static void Bind(const ZigbeeNode &source, std::initializer_list<uint8_t> targetEndpoints) {
        auto s = std::make_shared<StandBindRecord_t>();
        std::memcpy(s->MacAddr, source->ZigbeeDev->MacAddr, 8);
        s->Epoint = source->ZigbeeDev->endpoint;
        // Points at the link to fill next, first the head and then the next field of the latest
        // member. Members thus keep the given order and the first one needs no special case.
        StandBindMember *tail = &s->Headmembers;
        for (uint8_t ep : targetEndpoints) {
            auto m = std::make_shared<StandBindMembersRecord_t>();
            // Each member names the fixture's own device, so only the endpoint decides whether a
            // rename or a type change concerns this switch.
            std::memcpy(m->MacAddr, kMac, 8);
            m->Epoint = ep;
            m->ClusterId = 6;
            *tail = m;
            tail = &m->next;
            // Has to keep pace with the chain, as the record carries both the list and its count.
            ++s->MemberNum;
        }
        StandBindListAddBind(s);
    }
};

TEST(Mt76x8Gpio, PinsDriveTheChipRegisters) {
    ScratchDir root("gpio");
    platform_SetRootForTest(root.path());
    std::filesystem::create_directories(platform_Path("/board"));
    // Maps the register block, which on the host stands in for the chip, and so has to come before
    // the first pin call.
    ASSERT_EQ(mt76x8_gpio_mmap(), 0);
    ASSERT_NE(gpio_mmap_reg, nullptr);
    auto reg = [](size_t offset) { return platform_GpioRead32(gpio_mmap_reg, offset); };

    struct Led {
        void (*fn)(int);
        int pin;
    };
    for (const Led &led : {Led{mt76x8_gpio14_red_on_and_off, 14}, Led{mt76x8_gpio15_green_on_and_off, 15},
                           Led{mt76x8_gpio16_blue_on_and_off, 16}}) {
        SCOPED_TRACE(led.pin);
        // Pins 14 to 16 lie in the first bank, where the bit number equals the pin number: pin 14
        // is 0x4000.
        const uint32_t bit = 1u << led.pin;
        led.fn(1);
        // The LED call also makes the pin an output, which shows as its bit in the direction
        // register at 0x600.
        EXPECT_TRUE(reg(0x600) & bit);
        EXPECT_EQ(reg(0x630), bit);  // the pin's bit alone
        EXPECT_EQ(mt76x8_gpio_get_pin_value(led.pin), 1);
        EXPECT_EQ(ReadFile("/board/gpio_" + std::to_string(led.pin)), "1\n");
        led.fn(0);
        // Off is a write of the same bit to the clear register at 0x640, not a 0 written to the
        // set register at 0x630. Neither needs to know the state of the other pins.
        EXPECT_EQ(reg(0x640), bit);
        EXPECT_EQ(mt76x8_gpio_get_pin_value(led.pin), 0);
        EXPECT_EQ(ReadFile("/board/gpio_" + std::to_string(led.pin)), "0\n");
    }
    // The direction change is a read-modify-write: the other pins keep theirs.
    mt76x8_gpio_set_pin_direction(16, 0);
    // The loop left pins 14, 15 and 16 as outputs. With 16 turned back, 0x4000 and 0x8000 remain.
    EXPECT_EQ(reg(0x600), (1u << 14) | (1u << 15));

    // Bank 2: pin 70 is bit 6 of the data register at 0x628.
    mt76x8_gpio_set_pin_value(70, 1);
    // A bank covers 32 pins and its registers lie 4 bytes apart: 70 is 2 * 32 + 6, so the set
    // register is 0x630 + 8 = 0x638 with bit 6.
    EXPECT_EQ(reg(0x638), 1u << 6);
    EXPECT_EQ(reg(0x628), 1u << 6);
    EXPECT_EQ(mt76x8_gpio_get_pin_value(70), 1);
    // Pin 69 is the neighbouring bit 5 in the same register, which shows that the read picks out a
    // single bit.
    EXPECT_EQ(mt76x8_gpio_get_pin_value(69), 0);

    // Pins of 96 and above change nothing and read 0.
    std::vector<uint32_t> before;
    // The range takes in the place a fourth bank would have: without a limit, setting pin 96 would
    // write to 0x63C and the direction of pin 100 to 0x60C, and both would show up in the
    // comparison.
    for (size_t off = 0x600; off < 0x650; off += 4) before.push_back(reg(off));
    mt76x8_gpio_set_pin_value(96, 1);
    mt76x8_gpio_set_pin_direction(100, 1);
    std::vector<uint32_t> after;
    for (size_t off = 0x600; off < 0x650; off += 4) after.push_back(reg(off));
    EXPECT_EQ(before, after);
    EXPECT_EQ(mt76x8_gpio_get_pin_value(96), 0);
    // This test has no fixture to do it, so the root is put back by hand before the scratch
    // directory goes away.
    platform_SetRootForTest("");
}

TEST_F(Settings, CoordinatorFramesAreByteExact) {
    Device_GWZBCoordLEDControl_SPSend(1);
    Device_GWZBCoordLEDControl_SPSend(0x0102);
    Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(5, 1, 7);  // the address-mode argument is not used
    Device_GWZBCoordRebootReadImageTypeInfo_HWFW_SPsend(48);
    std::vector<Bytes> f = Frames();
    // Stops the test unless there are exactly four frames, as the checks below index them.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0], Led(1, 0));
    EXPECT_EQ(f[0].size(), 21u);
    EXPECT_EQ(f[1], Led(2, 1));
    EXPECT_EQ(f[2], MacRequest(5, 1));
    EXPECT_EQ(f[3], Version(48));
}

TEST_F(Settings, ReadOutsSendWhatIsAskedOnlyInRunModeZero) {
    Device_GWZBCoordRebootReadImageTypeInfo();
    // After a reboot everything is asked, known or not, and in this order.
    EXPECT_EQ(Frames(), (std::vector<Bytes>{MacRequest(), Version(48), Version(46), Version(47), AppVersionRead()}));

    Device_GWZBCoordNormalReadImageTypeInfo();
    // The normal read-out asks only for what is missing. With nothing known that is the MAC and
    // commands 48 and 46; once the MAC and the image type are set, only 46 is left.
    EXPECT_EQ(Frames(), (std::vector<Bytes>{MacRequest(), Version(48), Version(46)}));
    ZbGwMac.set("1122334455667788");
    ZbImageType = 2;
    Device_GWZBCoordNormalReadImageTypeInfo();
    EXPECT_EQ(Frames(), (std::vector<Bytes>{Version(46)}));

    g_GwRunMode = 3;  // coordinator update: nothing is asked
    Device_GWZBCoordRebootReadImageTypeInfo();
    // A value of 0 gives the normal read-out something to ask for, so the empty result comes from
    // the run mode alone.
    ZbHwVersion = 0;
    Device_GWZBCoordNormalReadImageTypeInfo();
    EXPECT_TRUE(Frames().empty());
    // The run mode is a process-wide value, so it is put back for whatever runs next.
    g_GwRunMode = 0;
}

TEST_F(Settings, AllLedsOffCommandStoresEchoesAndSwitches) {
    struct Case {
        const char *data;
        int closeAll;     // CloseAllLED after
        int led;          // LED value sent, -1 none
        const char *file;  // nullptr: no answer (file untouched)
    };
    // CloseAllLED carries over from case to case: the 2 and the last two inputs leave the 1 set
    // just before them. 257 is 0x101 and counts as 1. The LED value is the reverse of the setting:
    // closing all sends 0, opening sends 1.
    const Case cases[] = {
        {"{\"LedControl\":1}", 1, 0, "1\n"},
        {"{\"LedControl\":2}", 1, -1, "2\n"},   // stored and echoed, nothing changes
        {"{\"LedControl\":0}", 0, 1, "0\n"},    // the rest value of a non-mini gateway
        {"{\"LedControl\":257}", 1, 0, "1\n"},  // low 8 bits
        {"{\"LedControl\":\"1\"}", 1, -1, nullptr},
        {"{}", 1, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        gPublished.clear();
        // Removed before each call, so a file found afterwards was written by this case.
        std::filesystem::remove(platform_Path("/home/qdu/qzkDat/CloseAllLED.dat"));
        JsonHolder data(c.data);
        Device_GWZBCoordCloseAllLed(7, data.get());
        EXPECT_EQ(CloseAllLED.load(), c.closeAll);
        std::vector<Bytes> f = Frames();
        if (c.led < 0) {
            EXPECT_TRUE(f.empty());
        } else {
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f[0], Led(static_cast<uint8_t>(c.led), 0));
        }
        if (c.file == nullptr) {
            EXPECT_TRUE(gPublished.empty());
            EXPECT_FALSE(Exists("/home/qdu/qzkDat/CloseAllLED.dat"));
            // The checks below read c.file, which is null for these cases.
            continue;
        }
        EXPECT_EQ(ReadFile("/home/qdu/qzkDat/CloseAllLED.dat"), c.file);
        ASSERT_EQ(gPublished.size(), 1u);
        EXPECT_EQ(gPublished[0].topic, "GWZBCoord/CloseAllLed");
        // Drops the line end of the file text, so "1\n" becomes the 1 in the echoed value.
        EXPECT_EQ(gPublished[0].payload,
                  "{\"Data_ID\":313,\"Data\":{\"LedControl\":" + std::string(c.file, std::strlen(c.file) - 1) + "}}");
    }
    // On the mini type the rest value is 0.
    GwType_MiniGW = 1;
    JsonHolder on(R"({"LedControl":0})");
    Device_GWZBCoordCloseAllLed(7, on.get());
    EXPECT_EQ(Frames(), std::vector<Bytes>{Led(0, 0)});
}

TEST_F(Settings, SavedAllLedsOffSettingIsAppliedAtStart) {
    struct Case {
        const char *file;
        int before, after;
        bool ledOff;
    };
    // The starting value is the opposite of the stored one where a change is expected. A stored 1
    // sets the flag and sends one LED frame, a stored 0 only clears the flag, and an empty file or
    // a 7 changes nothing.
    const Case cases[] = {{"1\n", 0, 1, true}, {"0\n", 1, 0, false}, {"", 1, 1, false}, {"7\n", 0, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile("/home/qdu/qzkDat/CloseAllLED.dat", c.file);
        CloseAllLED = c.before;
        Device_GWZBCoordCloseAllLedFromDB();
        EXPECT_EQ(CloseAllLED.load(), c.after);
        EXPECT_EQ(Frames().size(), c.ledOff ? 1u : 0u);
    }
    // A missing file is created empty.
    std::filesystem::remove(platform_Path("/home/qdu/qzkDat/CloseAllLED.dat"));
    Device_GWZBCoordCloseAllLedFromDB();
    EXPECT_TRUE(Exists("/home/qdu/qzkDat/CloseAllLED.dat"));
}

TEST_F(Settings, MacAnswerKeepsTheMacAndTouchesTheFileOnlyOnChange) {
    // In the order of the answer, low byte first. The text form turns it round and begins with 11,
    // while ZbGwMacAddr keeps these bytes as they are.
    const Bytes mac{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    const uint8_t coord[2] = {0, 0};
    Bytes body = Body(0, 1, 0xFC00, 13, mac, coord, 0);
    Device_GWZBCoordGetMAC_RspHandle(body.data());
    // Unknown until now: one more request went out first.
    EXPECT_EQ(Frames(), std::vector<Bytes>{MacRequest()});
    EXPECT_EQ(ZbGwMac.get(), "1122334455667788");
    EXPECT_EQ(0, std::memcmp(ZbGwMacAddr, mac.data(), 8));
    EXPECT_EQ(ReadFile("/home/qdu/qzkDat/zb"), "1122334455667788\n");

    // With the file gone, a second write for the same MAC would bring it back and be noticed.
    std::filesystem::remove(platform_Path("/home/qdu/qzkDat/zb"));
    Device_GWZBCoordGetMAC_RspHandle(body.data());
    EXPECT_TRUE(Frames().empty());
    EXPECT_FALSE(Exists("/home/qdu/qzkDat/zb"));  // the same MAC again

    // A short answer carries no MAC: nothing changes.
    Bytes shortBody = Body(0, 1, 0xFC00, 13, Bytes{1, 2, 3, 4}, coord, 0);
    Device_GWZBCoordGetMAC_RspHandle(shortBody.data());
    EXPECT_EQ(ZbGwMac.get(), "1122334455667788");
}

TEST_F(Settings, VersionAnswersRewriteTheFileOnlyOnChange) {
    const uint8_t coord[2] = {0, 0};
    struct Case {
        uint8_t cmd;
        Bytes value;
        const char *file;  // nullptr: not rewritten
    };
    // The cases build on each other, as each rewrite puts all three values into the file: 56 sets
    // the first line, 54 the second, 55 the third, and a value not yet known is written as 0.
    // Values come low byte first: 0xFB, 0xD5 is 0xD5FB, or 54779, and 0x02, 0x01 is 258.
    const Case cases[] = {
        {56, {0xFB, 0xD5}, "54779\r\n0\r\n0\r\n"},
        {54, {0x03, 0x00}, "54779\r\n3\r\n0\r\n"},
        {55, {0x02, 0x01}, "54779\r\n3\r\n258\r\n"},
        {56, {0xFB, 0xD5}, nullptr},  // the same image type again
        {56, {0x05}, nullptr},        // too short to hold a value
        {57, {0x01, 0x00}, nullptr},  // not a version answer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cmd));
        // Removed first, so its presence afterwards tells a rewrite from an unchanged file.
        std::filesystem::remove(platform_Path("/home/qdu/qzkDat/GWZBCoordImageType.dat"));
        Bytes body = Body(0, 1, 0xFC00, c.cmd, c.value, coord, 8);
        Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(body.data(), c.cmd);
        if (c.file) {
            EXPECT_EQ(ReadFile("/home/qdu/qzkDat/GWZBCoordImageType.dat"), c.file);
        } else {
            EXPECT_FALSE(Exists("/home/qdu/qzkDat/GWZBCoordImageType.dat"));
        }
    }
    EXPECT_EQ(ZbImageType.load(), 0xD5FB);
    EXPECT_EQ(ZbHwVersion.load(), 3);
    EXPECT_EQ(ZbFwVersion.load(), 258);
}

TEST_F(Settings, VersionFilesAreReadAtStart) {
    WriteFile("/home/qdu/qzkDat/GWZBCoordImageType.dat", "5\r\n3\r\n");
    // Something other than 0, to show that the missing third line overwrites the old value rather
    // than leaving it.
    ZbFwVersion = 9;
    Device_GWZBCoordReadImageTypeInfoDat();
    EXPECT_EQ(ZbImageType.load(), 5);
    EXPECT_EQ(ZbHwVersion.load(), 3);
    EXPECT_EQ(ZbFwVersion.load(), 0);  // a missing line gives 0

    WriteFile("/home/qdu/LinuxVersionInfo", "12\n2\n10602\n20241224093000\n1\n");
    Device_GWReadImageTypeInfoDat();
    EXPECT_EQ(GwImageType.load(), 12);
    EXPECT_EQ(HwVersion.load(), 2);
    EXPECT_EQ(FwVersion.load(), 10602);
    // Fourteen digits do not fit into 32 bits, hence the ull.
    EXPECT_EQ(g_DateForSWVersion.load(), 20241224093000ull);
    EXPECT_EQ(qzkConnectMqttServerHttpsLogin_datVersion.load(), 1);
    // The login data version is taken only while it is still 0.
    WriteFile("/home/qdu/LinuxVersionInfo", "12\n2\n10602\n1\n2\n");
    Device_GWReadImageTypeInfoDat();
    // The file now says 2, but the first read already set 1, so that stays. The other values have
    // no such guard.
    EXPECT_EQ(qzkConnectMqttServerHttpsLogin_datVersion.load(), 1);
    // The board file is created when missing.
    std::filesystem::remove(platform_Path("/home/qdu/LinuxVersionInfo"));
    Device_GWReadImageTypeInfoDat();
    EXPECT_TRUE(Exists("/home/qdu/LinuxVersionInfo"));
}

TEST_F(Settings, ClientMacQueryAsksAndAnswersWithTheKnownMac) {
    // The client is answered from the cached MAC without waiting for the coordinator. No answer
    // ever arrives in this test, so the first reply carries an empty string.
    Device_GWZBCoordGetMAC(7);
    EXPECT_EQ(Frames(), std::vector<Bytes>{MacRequest()});
    ASSERT_EQ(gPublished.size(), 1u);
    EXPECT_EQ(gPublished[0].topic, "ZbGw/GetMac_Respon");
    EXPECT_EQ(gPublished[0].payload, "{\"Data_ID\":3013,\"Data\":{\"MacAddr\":\"\"}}");
    ZbGwMac.set("1122334455667788");
    gPublished.clear();
    Device_GWZBCoordGetMAC(7);
    // at(0) throws if nothing was published, which fails the test instead of reading past the end.
    EXPECT_EQ(gPublished.at(0).payload, "{\"Data_ID\":3013,\"Data\":{\"MacAddr\":\"1122334455667788\"}}");
}

TEST_F(Settings, EndpointRenameIsCutStoredAnsweredAndNotedForBoundSwitches) {
    ZigbeeNode sw = AddNode(0x51, 0xABCD, 3);
    Bind(sw, {1});
    g_IfMasterGw = 1;
    const std::string longName(70, 'n');
    JsonHolder data("{\"DeviceName\":\"" + longName + "\"}");
    // An array and not a literal, because the function takes a pointer to writable characters.
    char mac[] = "00124b0001020304";
    Device_ModifyEpDeviceName(7, mac, 1, 2, data.get());
    // The 70 characters are cut to 63. The same cut name has to appear in the list, both files,
    // the note and the answer.
    const std::string cut = longName.substr(0, 63);
    EXPECT_EQ(std::string(node->ZigbeeDev->deviceName), cut);
    EXPECT_NE(DeviceFile().find("\"" + cut + "\""), std::string::npos);
    EXPECT_NE(ReadFile("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat").find("\"" + cut + "\""), std::string::npos);
    EXPECT_TRUE(Frames().empty());  // the switch only gets a note
    auto notes = Topic("DebugRsp");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload,
              "[Device_ModifyEpDeviceName]:nwkAddr-0xabcd;endpoint-3;ZbDev->ZigbeeDev->deviceName-" + cut);
    auto answers = Topic("DeviceRenameRespon");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, "{\"Device_ID\":256,\"DeviceAddr\":\"00124b0001020304\",\"Epoint\":1,\"Data_ID\":96,"
                                  "\"Data\":{\"Result\":0,\"DeviceName\":\"" + cut + "\"}}");

    // A quote cannot be stored in the record line: it becomes a blank there and in the answer.
    gPublished.clear();
    JsonHolder quoted(R"({"DeviceName":"a\"b"})");
    Device_ModifyEpDeviceName(7, mac, 1, 2, quoted.get());
    EXPECT_EQ(std::string(node->ZigbeeDev->deviceName), "a b");

    // Unknown endpoint: error 3; a name that is not a string: no answer.
    gPublished.clear();
    Device_ModifyEpDeviceName(7, mac, 9, 2, data.get());
    JsonHolder number(R"({"DeviceName":5})");
    Device_ModifyEpDeviceName(7, mac, 1, 2, number.get());
    // Just one publication for the two calls: the unknown endpoint is answered with an error,
    // while the name given as a number is dropped without a word.
    ASSERT_EQ(gPublished.size(), 1u);
    EXPECT_EQ(gPublished[0].payload, "{\"Data_ID\":404,\"Data\":{\"Error\":3}}");
    EXPECT_EQ(std::string(node->ZigbeeDev->deviceName), "a b");
}

TEST_F(Settings, DeviceRenameAnswersOncePerEndpoint) {
    // Together with the fixture's node this makes three endpoints with one MAC. The name belongs
    // to the whole device, so all three take it and each brings its own answer.
    ZigbeeNode ep2 = AddDevice(0x0100, 1, 2), ep3 = AddDevice(0x0100, 1, 3);
    ZigbeeNode other = AddNode(0x51, 0xABCD, 1);
    JsonHolder data(R"({"MacName":"Hall \"lamp\""})");
    char mac[] = "00124b0001020304";
    Device_ModifyMacName(7, mac, data.get());
    auto answers = Topic("MacRename_Respon");
    ASSERT_EQ(answers.size(), 3u);
    for (const auto &a : answers) {
        // Each quote turns into one blank, so the name keeps its length: two blanks before lamp
        // and one after it.
        EXPECT_EQ(a.payload, "{\"DeviceAddr\":\"00124b0001020304\",\"Data_ID\":100,"
                             "\"Data\":{\"Result\":0,\"MacName\":\"Hall  lamp \"}}");
    }
    for (const ZigbeeNode &n : {node, ep2, ep3}) EXPECT_EQ(std::string(n->ZigbeeDev->MacName), "Hall  lamp ");
    EXPECT_EQ(std::string(other->ZigbeeDev->MacName), "");
    size_t stored = 0;
    // The file is searched again from one place after each hit, so the same hit is not counted
    // twice and the loop ends when nothing more is found.
    for (size_t at = 0; (at = DeviceFile().find("\"Hall  lamp \"", at)) != std::string::npos; ++at) ++stored;
    EXPECT_EQ(stored, 3u);

    // No string, or a MAC without endpoints: nothing.
    gPublished.clear();
    JsonHolder none(R"({"MacName":1})");
    Device_ModifyMacName(7, mac, none.get());
    // Well-formed hex, but no listed endpoint has this MAC. There is then no endpoint to answer
    // for, and not even an error goes out.
    char stranger[] = "ffffffffffffffff";
    Device_ModifyMacName(7, stranger, data.get());
    EXPECT_TRUE(gPublished.empty());
}

TEST_F(Settings, FunctionTypeIsAnsweredStoredAndWrittenTwiceToEachBoundSwitch) {
    ZigbeeNode a = AddNode(0x51, 0xA001, 1), b = AddNode(0x52, 0xB002, 2);
    Bind(a, {1});
    Bind(b, {1, 4});  // the member for endpoint 4 is another endpoint: no write for it
    JsonHolder data(R"({"FunctionType":3})");
    char mac[] = "00124b0001020304";
    const auto start = std::chrono::steady_clock::now();
    Device_ModifyEPDeviceFunctionType(7, mac, 1, 2, data.get());
    const auto took = std::chrono::steady_clock::now() - start;
    // Two switches with two writes each make four waits, and the call blocks its caller for all of
    // them.
    EXPECT_GE(took, std::chrono::milliseconds(4 * GWREBOOT_GETDEVSTATUS_INTERNAL_TIME));

    auto answers = Topic("Device/SetEPDeviceFunctionTypeRespon");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, "{\"Device_ID\":256,\"DeviceAddr\":\"00124b0001020304\",\"Epoint\":1,"
                                  "\"Data_ID\":110,\"Data\":{\"Result\":0,\"FunctionType\":3}}");
    EXPECT_EQ(node->ZigbeeDev->FunctionType, 3);
    EXPECT_NE(DeviceFile().find(", 0x0003 , 0x0000 "), std::string::npos);  // function type, colour capabilities
    // Write Attributes of Basic 0x1986, 8-bit enumeration, to each switch (the list's head, b, comes first).
    auto write = [](uint16_t nwk, uint8_t ep) {
        return Sent({0, 0, static_cast<uint8_t>(nwk & 0xFF), static_cast<uint8_t>(nwk >> 8), ep, 2, 0, 0x00, 0x00,
                     0x02, 4, 0, 0x86, 0x19, 0x30, 3});
    };
    // Each write is sent twice in a row before the next switch has its turn. The member for
    // endpoint 4 adds no third pair.
    EXPECT_EQ(Frames(), (std::vector<Bytes>{write(0xB002, 2), write(0xB002, 2), write(0xA001, 1), write(0xA001, 1)}));

    gPublished.clear();
    JsonHolder text(R"({"FunctionType":"3"})");
    Device_ModifyEPDeviceFunctionType(7, mac, 1, 2, text.get());
    Device_ModifyEPDeviceFunctionType(7, mac, 5, 2, data.get());
    // A type given as text is answered here with Result 1 and no value, unlike a wrong name type
    // in the rename commands, which gets no answer. The unknown endpoint gives the general error.
    ASSERT_EQ(gPublished.size(), 2u);
    EXPECT_EQ(gPublished[0].payload, "{\"Device_ID\":256,\"DeviceAddr\":\"00124b0001020304\",\"Epoint\":1,"
                                     "\"Data_ID\":110,\"Data\":{\"Result\":1}}");
    EXPECT_EQ(gPublished[1].payload, "{\"Data_ID\":404,\"Data\":{\"Error\":3}}");
    // Neither failed call may reach a bound switch.
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Settings, GatewayNameAndTimeZone) {
    const std::string longName(70, 'g');
    JsonHolder data("{\"GwName\":\"My \\\"gw\\\" " + longName + "\"}");
    Device_ModifyGWName(data.get());
    // The opening part is 8 characters long, so 55 of the 70 letters remain. The quotes stay in
    // this name, as the file holds the name alone and no quoted record line.
    const std::string stored = ("My \"gw\" " + longName).substr(0, 63);
    EXPECT_EQ(g_GwName.get(), stored);
    EXPECT_EQ(ReadFile("/home/qdu/qzkDat/ZbGwName"), stored);  // no line end
    ASSERT_EQ(gPublished.size(), 1u);
    EXPECT_EQ(gPublished[0].topic, "GwReName_Respon");
    JsonHolder reply(gPublished[0].payload);  // escaped: still JSON, with the name as given
    ASSERT_NE(reply.get(), nullptr);
    EXPECT_EQ(std::string(zcltest::Path(reply.get(), {"Data", "GwName"})->valuestring), stored);
    JsonHolder none(R"({"GwName":1})");
    Device_ModifyGWName(none.get());
    // Still the one reply from before: a name that is not a string is ignored.
    EXPECT_EQ(gPublished.size(), 1u);

    gPublished.clear();
    JsonHolder zone(R"({"TimeZone":"Europe/Berlin"})");
    Device_SetTimeZone(7, zone.get());
    JsonHolder noZone(R"({"TimeZone":8})");
    Device_SetTimeZone(7, noZone.get());
    Device_GetTimeZone(7);  // nothing was kept
    // One reply to the set with a string and one to the get; the zone given as a number brings
    // none.
    ASSERT_EQ(gPublished.size(), 2u);
    EXPECT_EQ(gPublished[0].topic, "SetTimeZone_Respon");
    EXPECT_EQ(gPublished[0].payload, "{\"Data_ID\":311,\"Data\":{\"Result\":1,\"TimeZone\":\"Europe/Berlin\"}}");
    EXPECT_EQ(gPublished[1].topic, "GetTimeZone_Respon");
    // Empty although the set was answered with the zone, since that reply only echoes its input.
    EXPECT_EQ(gPublished[1].payload, "{\"Data_ID\":312,\"Data\":{\"TimeZone\":\"\"}}");
}

}  // namespace
