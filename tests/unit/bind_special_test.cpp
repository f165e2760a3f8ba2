/*
 * Follows a special bind, which ties a switch endpoint and cluster to a list of sids, from the
 * request that sets it to the property writes a switch command causes. SetUp opens the store,
 * installs the control table and adds the switch; Set then sends a request and returns the result
 * code of its reply. The records live both in a global list and in a file, so several tests close
 * the store, open it again and load it to see what was really kept. The control table decides
 * which clusters and commands have an effect.
 */
#include <gtest/gtest.h>

#include "binding/special_bind.h"
#include "bind_fixture.h"
#include "full_medium.h"
#include "store/special_bind_table.h"
#include "thing/model/config_table.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;

constexpr char kSwitchText[] = "00124b0000000001";
constexpr uint16_t kSwitchNwk = 0x1111;
// The tests lean on what is missing here as well: there is no cluster 8 and no command 2. Command
// 1 has two control items, which sets how many sids can receive a write.
constexpr char kTables[] = R"([{"controlType":"scene-keys","command_array":[
    {"cluster":6,"command":1,"control":[{"key":"on_off","value":"on"},{"key":"mode","value":"auto"}]},
    {"cluster":6,"command":0,"control":[{"key":"on_off","value":"off"}]}]}])";

struct SpecialBind : bindtest::BindFixture {
    void SetUp() override {
        BindFixture::SetUp();
        // The tests read and reopen the file under this same name, so the spelling has to agree
        // everywhere.
        SpecialBindListInitDatabase(Path("SpecicalBindFile.dat").c_str());
        ConfigTable_SetControlTypesForTest(kTables);
        AddDevice(kSwitchText, kSwitchNwk, 1, "Switch");
    }
    void TearDown() override {
        ConfigTable_SetControlTypesForTest(nullptr);
        specialBindList_CloseDatabase();
        BindFixture::TearDown();
    }
    // Earlier replies stay in the published list, so only a growing count shows that this call was
    // answered; otherwise the result is "none". The request goes out for endpoint 1 whatever
    // Epoint the data holds.
    std::string Set(const std::string &data, const char *envelopeMac = kSwitchText) {
        cJSON *d = cJSON_Parse(data.c_str());
        // The handler gets a writable buffer with room for 16 digits and the terminator; a longer
        // text would be cut.
        char mac[17];
        std::snprintf(mac, sizeof mac, "%s", envelopeMac);
        const size_t before = Topic("SpecialBind/SpecialBind_Set").size();
        SpecialBind_SetBind(0, mac, 1, d);
        cJSON_Delete(d);
        auto replies = Topic("SpecialBind/SpecialBind_Set");
        return replies.size() > before ? Json(replies.back().payload).str({"Data", "Result"}) : "none";
    }
    // Builds sid0 up to sid(n-1); n = 0 gives an empty array.
    static std::string Sids(int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(R"({"sid":"sid)") + std::to_string(i) + "\"}";
        return s + "]";
    }
    // The extra text stands between two other fields, so it must end with a comma. Replacing it
    // lets a test leave out or change controlType and cluster.
    static std::string Bind(int sids, const char *extra = R"("controlType":"scene-keys","cluster":6,)") {
        return std::string(R"({"DeviceAddr":"00124b0000000001",)") + extra + R"("Epoint":1,"BindName":"Keys","SidList":)" +
               Sids(sids) + "}";
    }
};

// Result 1 answers an unknown device and 2 a control type and cluster that the table does not hold
// together, including a missing control type. A request without a device address or cluster gets
// no reply.
TEST_F(SpecialBind, SetIsCheckedStoredAndReplaced) {
    EXPECT_EQ(Set(R"({"DeviceAddr":"00124b00000000ff","controlType":"scene-keys","cluster":6})", "00124b00000000ee"),
              "1");
    EXPECT_EQ(Set(Bind(1, R"("controlType":"scene-keys","cluster":8,)")), "2");
    EXPECT_EQ(Set(Bind(1, R"("controlType":"other","cluster":6,)")), "2");
    EXPECT_EQ(Set(Bind(1, R"("cluster":6,)")), "2");
    EXPECT_EQ(Set(R"({"controlType":"scene-keys"})"), "none");
    EXPECT_EQ(g_SpecialBindNum.load(), 0);
    EXPECT_EQ(Set(Bind(12)), "0");
    EXPECT_EQ(Set(Bind(3)), "0");  // the same switch endpoint again: replaced
    EXPECT_EQ(g_SpecialBindNum.load(), 1);
    SpecialBind_GetBind(0);
    auto lists = Topic("SpecialBind/SpecialBind_Get_Respon");
    ASSERT_EQ(lists.size(), 1u);
    Json j(lists[0].payload);
    EXPECT_EQ(j.str({"Data", "mac"}), kSwitchText);
    EXPECT_EQ(j.str({"Data", "controlType"}), "scene-keys");
    // Three and not twelve or ten: the second request replaces the sid list and adds nothing to
    // the old one.
    EXPECT_EQ(cJSON_GetArraySize(j.at({"Data", "sid_array"})), 3);
    std::string file = Read(Path("SpecicalBindFile.dat"));
    // Lines starting with a semicolon do not count as records, so a replaced record may still
    // stand in the file in that form.
    size_t live = 0;
    std::stringstream lines(file);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && l[0] != ';') ++live;
    EXPECT_EQ(live, 1u);
}

// A bind whose record names another endpoint of the switch than the request's takes the place of both endpoints'
// records, in the list and in the file.
TEST_F(SpecialBind, ABindMovedToAnotherEndpointReplacesBoth) {
    ASSERT_EQ(Set(Bind(1)), "0");
    // Set still asks for endpoint 1 while the data says 2, which is the mismatch this test is
    // about.
    ASSERT_EQ(Set(R"({"DeviceAddr":"00124b0000000001","controlType":"scene-keys","cluster":6,"Epoint":2,
                     "SidList":[{"sid":"moved"}]})"),
              "0");
    ASSERT_EQ(g_SpecialBindNum.load(), 1);
    EXPECT_EQ(g_p_SpecialBindListHead->Epoint, 2);
    // The check so far saw only the memory list. Closing, opening and loading again shows that the
    // file holds the same single record.
    specialBindList_CloseDatabase();
    SpecialBindListInitDatabase(Path("SpecicalBindFile.dat").c_str());
    ASSERT_EQ(SpecialBindLoadDBToMem(), 1);
    EXPECT_EQ(g_p_SpecialBindListHead->Epoint, 2);
    EXPECT_STREQ(g_p_SpecialBindListHead->BindQuvixFunctionSPKSid[0], "moved");
}

// A bind set again whose new line the medium refuses keeps the stored one, as a power cut after the first step would.
TEST_F(SpecialBind, ABindSetAgainKeepsItsLineUntilTheNewOneIsStored) {
    ASSERT_EQ(Set(Bind(2)), "0");
    {
        // The medium refuses writes only inside this block, so the store is closed and loaded
        // again under normal conditions. The result of the request is left open; only what
        // survives in the file counts.
        FullMedium full(Path("SpecicalBindFile.dat"));
        Set(Bind(3));
    }
    specialBindList_CloseDatabase();
    SpecialBindListInitDatabase(Path("SpecicalBindFile.dat").c_str());
    ASSERT_EQ(SpecialBindLoadDBToMem(), 1);
    // Two members belong to the first request and three to the refused one, so 2 means that the
    // old line was still there to load.
    EXPECT_EQ(g_p_SpecialBindListHead->MemberNum, 2);
}

TEST_F(SpecialBind, TwelveSidsAreCutToTenAndAnEmptyListAnswersZero) {
    SpecialBind_GetBind(0);
    EXPECT_EQ(Topic("SpecialBind/SpecialBind_Get_Respon").at(0).payload, "{\"Data_ID\":189,\"Data\":{\"TotalNum\":0}}");
    EXPECT_EQ(Set(Bind(12)), "0");
    SpecialBindNode r = SpecialBindListGetRecordByMacEpointCluster(bindtest::Mac(kSwitchText).data(), 1, 6);
    ASSERT_TRUE(r);
    // The two sids past the tenth are dropped without an error, as the result above is still 0.
    EXPECT_EQ(r->MemberNum, 10);
}

TEST_F(SpecialBind, SwitchCommandsBecomeTheConfiguredWrites) {
    ASSERT_EQ(Set(Bind(3)), "0");
    // The body names the switch by its short address and endpoint 1, so the handler has to find
    // the bind from these.
    Bytes on = Body(0, 2, kSwitchNwk, 1, 6, 1, {});
    SpecialBind_ZCLR7ServerCommandBindHandle(on.data());
    auto writes = Topic("/base/gw_id/thing/property/down");
    // Items and sids are paired by position: on_off goes to sid0 and mode to sid1.
    ASSERT_EQ(writes.size(), 2u);  // two control items for three sids: the third gets nothing
    EXPECT_NE(writes[0].payload.find("\"sid\":\"sid0\""), std::string::npos);
    EXPECT_NE(writes[0].payload.find("\"value\":\"on\""), std::string::npos);
    EXPECT_NE(writes[1].payload.find("\"sid\":\"sid1\""), std::string::npos);
    EXPECT_NE(writes[1].payload.find("\"value\":\"auto\""), std::string::npos);
    // An unbound cluster or an unknown command does nothing.
    Bytes level = Body(0, 2, kSwitchNwk, 1, 8, 1, {});
    SpecialBind_ZCLR7ServerCommandBindHandle(level.data());
    Bytes toggle = Body(0, 2, kSwitchNwk, 1, 6, 2, {});
    SpecialBind_ZCLR7ServerCommandBindHandle(toggle.data());
    // The count includes the two writes from the first command, so 2 means that neither later
    // command added one.
    EXPECT_EQ(Topic("/base/gw_id/thing/property/down").size(), 2u);
}
}  // namespace
