// The keyed look-up in the sid files and the export of the ZigBee-to-sid mapping file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "scratch_dir.h"
#include "store/device_list.h"
#include "store/sid_mapping.h"

namespace {
// Puts the sid files below a scratch root, so the fixed system paths used by the tests lead into
// it.
struct SidFilesTest : testing::Test {
    ScratchDir dir{"sid_test"};
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        platform_SetRootForTest(dir.path());
        std::filesystem::create_directories(platform_Path("/home/qdu/sid"));
    }
    void TearDown() override {
        // The device list outlives a test, so the endpoints added here must not be left for the
        // next one.
        devList_Clear();
        platform_SetRootForTest("");
    }
    static void Write(const char *systemPath, const std::string &text) { std::ofstream(platform_Path(systemPath)) << text; }
    static std::string Read(const char *systemPath) {
        std::ifstream f(platform_Path(systemPath));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(SidFilesTest, KeyedLookUp) {
    // Places the key "Far" behind more than 600 characters, so a look-up that read only the first
    // part of a line would miss it.
    const std::string longLine = "\"pad\":\"" + std::string(600, 'p') + "\" \"Far\":\"far-value\"\n";
    Write("/home/qdu/sid/Manucode", "\"Acme\":\"0x01\"\n\"Acme\":\"0x02\"\n\"Beta\":\"0x03\n\"Long\":\"" +
                                        std::string(100, 'v') + "\"\n" + longLine);
    struct Case {
        const char *key;
        const char *path;
        size_t bufSize;
        int result;
        std::string value;
    } cases[] = {
        {"Acme", "/home/qdu/sid/Manucode", 64, 1, "0x01"},  // first of two lines
        {"\"Acme\"", "/home/qdu/sid/Manucode", 64, 1, "0x01"},
        {"Beta", "/home/qdu/sid/Manucode", 64, 0, ""},  // only two quotes after the key
        {"Gamma", "/home/qdu/sid/Manucode", 64, -1, ""},
        {"", "/home/qdu/sid/Manucode", 64, -1, ""},  // an empty key matches no line
        {"Acme", "/home/qdu/sid/Missing", 64, 0, ""},
        {"Long", "/home/qdu/sid/Manucode", 200, 1, std::string(63, 'v')},
        {"Long", "/home/qdu/sid/Manucode", 5, 1, "vvvv"},
        {"Far", "/home/qdu/sid/Manucode", 64, 1, "far-value"},  // past 511 characters of its line
    };
    // The results have three meanings: 1 for a value found, 0 for a missing file or a value
    // without its closing quote, and -1 when no line holds the key. A value is cut to 63
    // characters even if the buffer is larger, and to bufSize - 1 if it is smaller.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " in " + c.path);
        char value[256];
        // Zeroing the array makes the byte at index bufSize a guard. The largest bufSize is 200,
        // so the guard stays inside the 256 bytes.
        std::memset(value, 0, sizeof value);
        EXPECT_EQ(dbdevice_GetUsedDataByKeychar(c.key, value, c.bufSize, c.path), c.result);
        if (c.result == 1) {
            EXPECT_EQ(std::string(value), c.value);
        }
        EXPECT_EQ(value[c.bufSize], 0);  // nothing written past the buffer
    }
}

TEST_F(SidFilesTest, ExportWritesTheMappingLinesOfListedEndpoints) {
    Write("/home/qdu/sid/Manucode", "\"Acme\":\"0x12\"\n");
    Write("/home/qdu/sid/ProductType", "\"0100\":\"0x05\"\n");
    Write("/home/qdu/sid/OidType", "\"01 0006 0000000d\":\"0x0101\"\n\"00 0019 0000000d\":\"0xF002\"\n");
    // Old content that must be gone after the export, which replaces the file and does not append
    // to it.
    Write("/home/qdu/sid/ZBtoSid", "stale\n");

    auto endpoint = [](const char *manufacturer, uint8_t ep) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        epInfo_t &e = *n->ZigbeeDev;
        const uint8_t mac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x17};
        std::memcpy(e.MacAddr, mac, 8);
        e.endpoint = ep;
        // The two bytes are read with the second one first, giving "0100", the key of the
        // ProductType row above.
        e.deviceID[0] = 0x00;
        e.deviceID[1] = 0x01;
        e.DeviceType = 0x0d;
        e.JoinTime = 1577808100;  // 100 s after the sid epoch
        e.InClusterList = {0x0000, 0x0006};
        e.OutClusterList = {0x0019};
        e.NumInCluster = 2;
        e.NumOutCluster = 1;
        std::strcpy(e.ManufacturerName, manufacturer);
        return n;
    };
    ZigbeeNode listed = endpoint("Acme", 1);
    AddZigbeeDevAtHead(listed);
    // This manufacturer has no row in Manucode, so its endpoint must add no line to the export.
    AddZigbeeDevAtHead(endpoint("Unlisted", 2));

    ZigbeeNode head;
    {
        // The block ends the walk before the export starts. The shared pointer keeps the head node
        // alive after that.
        ZigbeeListWalk walk;
        head = walk.head();
    }
    // Of three clusters, 0x0000 has no row in OidType and gives no line. In each value, 0012 comes
    // from Manucode, 05 from ProductType and 0101 or f002 from OidType. In the key, 01 marks an in
    // cluster and 00 an out cluster.
    EXPECT_EQ(dbdevice_ZBDeviceListToSidMappingList(head), 0);
    // time = 100 * 10 + 0x17 % 10 = 1003 = 0x3eb; the channel is the endpoint.
    EXPECT_EQ(Read("/home/qdu/sid/ZBtoSid"),
              " \"17124b0001020304 01 01 0006 0000000d\" \"001202000003eb05010100010000\"\n"
              " \"17124b0001020304 01 00 0019 0000000d\" \"001202000003eb05f00200010000\"\n");

    char text[64];
    EXPECT_EQ(dbdevice_ZBDeviceInfoToStr(*listed->ZigbeeDev, text, sizeof text, 0, 1), 0);
}

TEST_F(SidFilesTest, FileWriteMsgAppendsOrFails) {
    EXPECT_EQ(dbdevice_FileWriteMsg("one", "/home/qdu/sid/Out"), 0);
    EXPECT_EQ(dbdevice_FileWriteMsg("two", "/home/qdu/sid/Out"), 0);
    EXPECT_EQ(Read("/home/qdu/sid/Out"), "one\ntwo\n");
    // The file is created when missing, but its directory is not, so the call fails with -1.
    EXPECT_EQ(dbdevice_FileWriteMsg("x", "/home/qdu/nowhere/Out"), -1);
}
}  // namespace
