// Thing-model identifiers and message stamps: sid and oid forms and parsers, spk names, message ids, time stamps
// and version texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "store/sid_mapping.h"
#include "thing/model/thing_ids.h"

namespace {

// Gives each test a scratch root for the files the identifiers are formed from, and clears the oid
// list and the fixed clock, which are global and would otherwise reach the next test.
class ThingIds : public ::testing::Test {
protected:
    void SetUp() override {
        fanout_SetPortsForTest(fanout_SilentPortsForTest());
        root_ = std::filesystem::temp_directory_path() / ("thing-ids-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "home/qdu/sid");
        platform_SetRootForTest(root_.string());
    }
    void TearDown() override {
        // Tests put a parsed list into this global and leave the last one to be freed here.
        cJSON_Delete(g_VEZADIDOidListJson);
        g_VEZADIDOidListJson = nullptr;
        platform_SetRootForTest("");
        platform_SetClockForTest(std::nullopt);
        std::filesystem::remove_all(root_);
    }
    void Write(const std::string &systemPath, const std::string &text) {
        // The leading slash has to go: joining an absolute path to root_ would discard root_ and
        // write to the real system path.
        std::filesystem::path p = root_ / systemPath.substr(1);
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the code under test opens it.
        std::ofstream(p) << text;
    }
    std::filesystem::path root_;
};

// An endpoint built from the MAC as people write it, with the fields that go into an oid.
epInfo_t Endpoint(const char *macText, const char *manufacturer, uint16_t deviceId = 0x0100) {
    epInfo_t e;
    // The text starts with the most significant byte and MacAddr with the least:
    // "00124b001f2e3d4c" puts 4c into MacAddr[0] and 00 into MacAddr[7].
    for (int i = 0; i < 8; ++i) e.MacAddr[7 - i] = static_cast<uint8_t>(std::strtoul(std::string(macText + 2 * i, 2).c_str(), nullptr, 16));
    std::snprintf(e.ManufacturerName, sizeof e.ManufacturerName, "%s", manufacturer);
    // Low byte first: 0x0402 is stored as 02 04.
    e.deviceID[0] = deviceId & 0xFF;
    e.deviceID[1] = deviceId >> 8;
    e.endpoint = 1;
    return e;
}

// The expected oid reads 00, the manufacturer code, 02, the four low MAC bytes and FF. Acme's "1c"
// from the file therefore gives 00 1C 02 1F2E3D4C FF.
TEST_F(ThingIds, CurrentRuleOidFromTheMacAndTheManufacturerFile) {
    Write("/home/qdu/sid/Manucode", "\"Acme\":\"1c\"\n");
    struct Case {
        const char *manufacturer;
        const char *oid;
    } cases[] = {
        {"QZK", "0001021F2E3D4CFF"},    // not in the file: QZK is 01
        {"Other", "0000021F2E3D4CFF"},  // not in the file: 00
        {"Acme", "001C021F2E3D4CFF"},   // the file's value, as hex
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manufacturer);
        A_Sid_Info sid{};
        thing_FormOid(Endpoint("00124b001f2e3d4c", c.manufacturer), &sid);
        // Kind and channel are set by the caller after the oid is formed. With the reserve still
        // zero from the initializer they add "0202", "0001" and "0000".
        sid.ModelOfThings = 0x0202;
        sid.Channel = 1;
        EXPECT_EQ(thing_OidText(sid), c.oid);
        EXPECT_EQ(thing_SidText(sid), std::string(c.oid) + "020200010000");
    }
}

// The oid in the list only decides which rule applies and is not copied: its time part is
// 00000410, while the result is worked out afresh from the endpoint.
TEST_F(ThingIds, LegacyRuleOnlyForAnOldFormOidInTheList) {
    const std::string mac = "00124b001f2e3d4c";
    epInfo_t e = Endpoint(mac.c_str(), "QZK", 0x0402);
    // 100 seconds after the base time of the legacy rule. Times ten that is 1000, the top MAC byte
    // 00 adds nothing, and 1000 is the 000003E8 in the expected oid.
    e.JoinTime = 1577808000 + 100;
    struct Case {
        const char *name;
        const char *list;
        const char *oid;
    } cases[] = {
        {"no list", nullptr, "0001021F2E3D4CFF"},
        {"an old-form oid", R"([{"device_mac":"00124B001F2E3D4C","oid":"0001020000041004"}])", "000102000003E804"},
        // A later current-form entry for the MAC wins over an earlier old-form one.
        {"old then current form",
         R"([{"device_mac":"00124b001f2e3d4c","oid":"0001020000041004"},{"device_mac":"00124b001f2e3d4c","oid":"0001021f2e3d4cff"}])",
         "0001021F2E3D4CFF"},
        {"another MAC only", R"([{"device_mac":"00124b0000000001","oid":"0001020000041004"}])", "0001021F2E3D4CFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the global list, so the one before must be freed first; for the first
        // case it is null, which cJSON_Delete accepts.
        cJSON_Delete(g_VEZADIDOidListJson);
        g_VEZADIDOidListJson = c.list ? cJSON_Parse(c.list) : nullptr;
        A_Sid_Info sid{};
        thing_FormOid(e, &sid);
        // Legacy time: |JoinTime - 1577808000| * 10 + (most significant MAC byte % 10) = 1000; device 0402 gives 04.
        EXPECT_EQ(thing_OidText(sid), c.oid);
    }
}

// Two parsers read the same text into different structures. The second keeps kind and channel as
// bytes, high byte first, and notes in caps whether the letters were lower case.
TEST_F(ThingIds, ParsersReadTheFieldsOfEitherCase) {
    A_Sid_Info info = MqttServer_SidStrToSidInfo("0001021F2E3D4CFF020400050000");
    EXPECT_EQ(info.Oid.ManuCode, 1);
    EXPECT_EQ(info.Oid.ConnectMode, 2);
    // The time field is signed, so it is compared as unsigned to hold for values with the top bit
    // set too.
    EXPECT_EQ(static_cast<uint32_t>(info.Oid.time), 0x1F2E3D4Cu);
    EXPECT_EQ(info.Oid.ProductType, 0xFF);
    EXPECT_EQ(info.ModelOfThings, 0x0204);
    EXPECT_EQ(info.Channel, 5);
    EXPECT_EQ(info.Reserve, 0);
    EXPECT_EQ(MqttServer_SidStrToSidInfo("0001021f2e3d4cff020400050003").Reserve, 3);
    // A short text reads no further than its end.
    EXPECT_EQ(MqttServer_SidStrToSidInfo("0001021F2E3D4CFF0204").Channel, 0);

    sid_t upper = QuvixDevice_SidStrToSidSt("0001021F2E3D4CFF020400050000");
    EXPECT_EQ(upper.oid.caps, 0);
    EXPECT_EQ(upper.dev_model[0], 0x02);
    EXPECT_EQ(upper.dev_model[1], 0x04);
    EXPECT_EQ(upper.channel[1], 0x05);
    EXPECT_EQ(upper.small, 0);
    EXPECT_EQ(upper.oid.class_, 0xFF);
    EXPECT_EQ(QuvixDevice_SidStrToSidSt("0001021f2e3d4cff020400050000").oid.caps, 1);
}

TEST_F(ThingIds, SidTextsCarryEveryFieldAndTheFileFormIsCutToItsBuffer) {
    A_Sid_Info sid{};
    // Each field has its own value, and the time has its top bit set, so a swapped field, a lost
    // leading zero or a sign extension would show in the text.
    sid.Oid = {0xA0, 0x01, 0xFE, static_cast<int32_t>(0x8000000Fu), 0xFF};
    sid.ModelOfThings = 0xFFFF;
    sid.Channel = 0x0010;
    sid.Reserve = 0xBEEF;
    EXPECT_EQ(thing_SidText(sid), "A001FE8000000FFFFFFF0010BEEF");
    EXPECT_EQ(thing_OidText(sid), "A001FE8000000FFF");
    char file[32];
    dbdevice_SidInfoToStr(sid, file, sizeof file);
    EXPECT_STREQ(file, "a001fe8000000fffffff0010beef");
    // Five bytes hold four characters and the terminator, so the text ends as "a001" instead of
    // running past the buffer.
    char shortBuf[5];
    dbdevice_SidInfoToStr(sid, shortBuf, sizeof shortBuf);
    EXPECT_STREQ(shortBuf, "a001");
    // Reads the lower-case file form back, to show that the negative time and the last field
    // survive the round trip.
    const A_Sid_Info back = MqttServer_SidStrToSidInfo(file);
    EXPECT_EQ(static_cast<uint32_t>(back.Oid.time), 0x8000000Fu);
    EXPECT_EQ(back.Reserve, 0xBEEF);
}

// Codes without a name, such as 0x0205 between named ones, give the text "NULL" and not an empty
// string or a null pointer.
TEST_F(ThingIds, SpkNamesOfTheKinds) {
    const std::pair<uint16_t, const char *> cases[] = {
        {0xFFFF, "unkown.type"}, {0x0503, "sensor.pir"}, {0x0000, "NULL"},  {0x0204, "light.rgb"},
        {0x01E0, "electrical.breaker"}, {0xF002, "other.series"}, {0x1401, "security.door"}, {0x0205, "NULL"},
    };
    for (auto [code, spk] : cases) {
        char text[20];
        QuvixDevice_FunctionSidModelOfThingsToSpkStr(text, code);
        EXPECT_STREQ(text, spk) << std::hex << code;
    }
}

TEST_F(ThingIds, MessageIdsCountUpAndReseedAtTheTop) {
    // Close to the top of the 32-bit range: the next id is still a plain step, and the one after
    // it starts anew.
    thing_SetMsgIdForTest(0xFFFFFFF0u);
    EXPECT_EQ(static_cast<uint32_t>(QuvixDevice_UdsSendSNId()), 0xFFFFFFF1u);
    int reseeded = QuvixDevice_UdsSendSNId();
    EXPECT_GE(reseeded, 0);  // a fresh random start below 2^31
    EXPECT_EQ(QuvixDevice_UdsSendSNId(), reseeded + 1);

    // Ids handed to several threads at once are never the same.
    thing_SetMsgIdForTest(1);
    // Each thread fills a vector of its own, so only the id counter is shared. The outer vector
    // has its full size before the threads take references into it.
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back([&g] {
            for (int i = 0; i < 1000; ++i) g.push_back(QuvixDevice_UdsSendSNId());
        });
    for (auto &t : threads) t.join();
    std::set<int> all;
    for (auto &g : got) all.insert(g.begin(), g.end());
    // Four threads with 1000 ids each; a set drops duplicates, so a single repeated id would make
    // it smaller.
    EXPECT_EQ(all.size(), 4000u);
}

TEST_F(ThingIds, TimeStampAndEnvelope) {
    platform_SetClockForTest(std::chrono::system_clock::from_time_t(5));
    char text[16];
    QuvidDevice_GetSysTimeStr(text);
    // The stamp is the seconds followed by the digits 1000, so second 5 gives "51000". The clock
    // is fixed because the text is compared exactly.
    EXPECT_STREQ(text, "51000");
    platform_SetClockForTest(std::chrono::system_clock::from_time_t(1700000000));
    cJSON *msg = thing_NewEnvelope();
    ASSERT_TRUE(cJSON_IsString(cJSON_GetObjectItem(msg, "id")));
    EXPECT_STREQ(cJSON_GetObjectItem(msg, "time_stamp")->valuestring, "17000000001000");
    // The order of the members is checked as well as their values: id comes first, then the time
    // stamp.
    EXPECT_STREQ(msg->child->string, "id");
    EXPECT_STREQ(msg->child->next->string, "time_stamp");
    // The envelope belongs to the caller.
    cJSON_Delete(msg);
}

// The digits are filled up with zeros to six and split into pairs: "10628" becomes 01, 06 and 28.
// A text that already has six digits gives an empty result, as an empty one does.
TEST_F(ThingIds, VersionTexts) {
    const std::pair<const char *, const char *> cases[] = {
        {"5", "V00.00.05"},    {"12", "V00.00.12"},  {"123", "V00.01.23"}, {"1234", "V00.12.34"},
        {"10628", "V01.06.28"}, {"123456", ""},      {"", ""},
    };
    for (auto [in, out] : cases) {
        // Cleared for each case, so that a refused version shows as an empty text and not as the
        // result of the case before.
        char text[16] = {};
        QuvixDevice_OTAVersionToVChar(in, text);
        EXPECT_STREQ(text, out) << in;
    }
}

TEST_F(ThingIds, SmallConversions) {
    unsigned char bytes[2];
    EXPECT_EQ(QuvixDevice_StrToHex("aB", bytes, 2), 0);  // the last letter decides the case
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(QuvixDevice_StrToHex("Ab", bytes, 2), 1);
    char text[8];
    const unsigned char two[] = {0xAB, 0x01};
    // The last argument picks the case of the letters, 1 for lower and 0 for upper. Four digits
    // and the terminator fit the buffer.
    QuvixDevice_HexToStr(two, text, 2, 1);
    EXPECT_STREQ(text, "ab01");
    QuvixDevice_HexToStr(two, text, 2, 0);
    EXPECT_STREQ(text, "AB01");
    EXPECT_EQ(QuvixDevice_StrtoInt("  -42x"), -42);
    EXPECT_EQ(QuvixDevice_StrtoInt("+7"), 7);
    EXPECT_EQ(thing_ReplaceAll("a/b//c", "/", "-"), "a-b--c");
    EXPECT_STREQ(thing_OnlineText(0), "false");
    EXPECT_STREQ(thing_OnlineText(1), "true");
    EXPECT_STREQ(thing_OnlineText(2), "NULL");
}

TEST_F(ThingIds, DryingRackSetTimes) {
    // The set times live in a global table. It is cleared here and again at the end, so neither
    // earlier nor later tests see the entry.
    QuvixDevice_Init();
    const unsigned char mac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Slot 3 is used with empty slots before it, which shows that the lookup goes by MAC and
    // endpoint and does not stop at the first empty slot.
    l_xelb[3] = {30, 60, 90, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    unsigned short v = 0;
    EXPECT_EQ(QuvixDevice_XelbGetLocalSetTime(0, &v, mac, 1), 0);
    EXPECT_EQ(v, 60);
    EXPECT_EQ(QuvixDevice_XelbGetLocalSetTime(1, &v, mac, 1), 0);
    EXPECT_EQ(v, 30);
    EXPECT_EQ(QuvixDevice_XelbGetLocalSetTime(3, &v, mac, 1), -1);
    EXPECT_EQ(QuvixDevice_XelbGetLocalSetTime(0, &v, mac, 2), -1);
    // The two failed lookups, an unknown attribute and another endpoint, left the value of the
    // last good one in place.
    EXPECT_EQ(v, 30);
    QuvixDevice_Init();
}

}  // namespace
