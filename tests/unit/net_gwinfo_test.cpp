// The master report: network details parsed from the board's "ifstatus" output, its keys in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "net/gw_info.h"
#include "runtime/shared_text.h"
#include "zcl_fixture.h"

namespace {
using zcltest::JsonHolder;

// The tests check the report a gateway publishes when it becomes master, with the shell output it
// reads under their control. SetUp makes the board directory below the test root, and Ifstatus
// writes one canned answer there for both interface names. Report then calls
// Device_BecomeMasterGwReport and hands back the payload published on BeMainGw_Report as parsed
// JSON. The answers must be written before Report runs, since the report is built from what the
// file holds then.
struct GwInfo : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        std::filesystem::create_directories(platform_Path("/board"));
    }
    // Both link kinds answer alike, whichever interface this machine has.
    void Ifstatus(const std::string &output) {
        // Opening the stream truncates the file, so each case replaces the previous answers, and
        // its destructor flushes them before the report is asked for.
        std::ofstream f(platform_Path("/board/answers"));
        f << "ifstatus wan\t" << output << "\nifstatus wwan\t" << output << "\n";
    }
    JsonHolder Report() {
        // Published messages pile up in a shared list; without this the second table case would
        // find two reports.
        zcltest::gPublished.clear();
        Device_BecomeMasterGwReport();
        std::vector<zcltest::Published> r = Topic("BeMainGw_Report");
        EXPECT_EQ(r.size(), 1u);
        return JsonHolder(r.empty() ? "{}" : r[0].payload);
    }
};

TEST_F(GwInfo, MasterReportTakesDnsAndMaskOnlyFromALinkThatIsUp) {
    struct Case {
        const char *output;
        const char *dns;
        int mask;
    };
    // The second case pins two limits: the address is cut to its first 16 characters, and a mask
    // of 280 comes out as 280 - 256 = 24.
    const Case cases[] = {
        {R"({"up":true,"dns-server":["192.168.1.1","8.8.8.8"],"ipv4-address":[{"address":"192.168.1.5","mask":24}]})",
         "192.168.1.1", 24},
        {R"({"up":true,"dns-server":["fd00:1111:2222:3333:4444:5555"],"ipv4-address":[{"mask":280}]})",
         "fd00:1111:2222:3", 24},
        {R"({"up":false,"dns-server":["192.168.1.1"],"ipv4-address":[{"mask":24}]})", "", 0},
        {R"({"up":true,"dns-ser)", "", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        Ifstatus(c.output);
        JsonHolder r = Report();
        cJSON *data = cJSON_GetObjectItem(r.get(), "Data");
        ASSERT_TRUE(data);
        EXPECT_STREQ(cJSON_GetObjectItem(data, "DNSServer")->valuestring, c.dns);
        EXPECT_EQ(cJSON_GetObjectItem(data, "Mask")->valueint, c.mask);
    }
}

TEST_F(GwInfo, MasterReportKeysAndCloudState) {
    G_MqttClientEMQfd = -1;
    JsonHolder r = Report();
    EXPECT_EQ(cJSON_GetObjectItem(r.get(), "Data_ID")->valueint, 86);
    cJSON *data = cJSON_GetObjectItem(r.get(), "Data");
    std::vector<std::string> keys;
    for (cJSON *c = data ? data->child : nullptr; c; c = c->next) keys.emplace_back(c->string);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "GwId", "GwMac", "GwIP", "Mask", "GwName", "IsDominant", "StartTime", "JoinMode",
                        "RouteESSID", "DNSServer", "AppVersion", "ZigbeeVersion", "ZigbeeMacAddr", "HomeId",
                        "IsConnectCloud", "StateCode", "LinuxImageType", "LinuxHWVersion", "LinuxFWVersion",
                        "ZbHWVersion", "ZbFWVersion", "ZbImageType", "DriveCodeList"}));
    EXPECT_EQ(cJSON_GetObjectItem(data, "IsConnectCloud")->valueint, 0);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(data, "DriveCodeList")), 0);
    // Six two-digit bytes and five separators make 17 characters.
    EXPECT_EQ(std::string(cJSON_GetObjectItem(data, "GwMac")->valuestring).size(), 17u);
}
}  // namespace
