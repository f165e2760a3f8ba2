// Local sid commands: the ZBtoSid look-up, reads of the kind's attribute, writes through the kind's rule file, and
// their acknowledgements.
#include "thing_fixture.h"

#include <fstream>

#include "thing/services/sid_commands.h"

namespace {
using thingtest::Bridge;
using thingtest::Message;

// A sid of the fixture's device 0x61: kind 0x0201 (kind text at characters 17-20), endpoint 1.
const std::string kSid = "00004b001f2e3d6102010001" "0000";

// Each test lays out files below root_, runs a command on a parsed request, then compares the
// return code with what Commands() and Published() recorded.
class ThingSidCommands : public Bridge {
protected:
    // Paths are given as on the board, with a leading slash. It is cut off because joining root_
    // with an absolute path would discard root_ and write to the real file system. The stream is a
    // temporary, so the text is flushed and closed before the next statement reads the file. A
    // second call for the same path replaces the content.
    void Write(const std::string &p, const std::string &text) const {
        const std::filesystem::path path = root_ / p.substr(1);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // The ZBtoSid row ties device 0x61, endpoint 01, cluster 0006 to kSid; the write test expects
    // exactly these numbers in its command. The OidType row names attribute 0x0000 for kind 0201.
    void BoardFiles() const {
        Write("/home/qdu/sid/ZBtoSid", "[\"" + thingtest::MacOf(0x61) + " 01 00 0006 00000000\",\"" + kSid + "\"]\n");
        Write("/home/qdu/sid/OidType", "[\"switch\",\"0201\",\"0x0000\"]\n");
    }
    // The request stays owned by this helper and is freed after the command returns, so a command
    // passed here must not delete it or keep pointers into it.
    static int Run(int (*cmd)(cJSON *), const std::string &request) {
        JsonPtr r(cJSON_Parse(request.c_str()));
        return cmd(r.get());
    }
    static std::vector<std::string> Writes() {
        std::vector<std::string> out;
        for (const std::string &c : Commands()) out.push_back(c);
        return out;
    }
};

TEST_F(ThingSidCommands, LookUpTakesOnlySubFieldsWhoseBlankIsInPlace) {
    // The second row has an x where the blank before the endpoint belongs, and the third is not
    // valid JSON.
    Write("/home/qdu/sid/ZBtoSid",
          "[\"00124b001f2e3d61 0a 01 0300 00000001\",\"SIDA\"]\n"
          "[\"00124b001f2e3d62x0b 01 0300 00000001\",\"SIDB\"]\n"
          "[\"broken\n");
    // Sixteen hex digits and the terminator.
    char mac[17] = {};
    // No row can produce -7, so an output that still holds it was not written.
    int ep = -7, inOut = -7, cluster = -7, type = -7;
    EXPECT_EQ(MqttServer_GetZBInfoBySid(const_cast<char *>("SIDA"), mac, &ep, &inOut, &cluster, &type), 1);
    EXPECT_STREQ(mac, "00124b001f2e3d61");
    EXPECT_EQ(ep, 0x0a);
    EXPECT_EQ(cluster, 0x0300);
    EXPECT_EQ(type, 1);
    // The first look-up left 10 here; without the reset the next check could not tell an old
    // endpoint from a skipped one.
    ep = -7;
    // The row is still found, so the result is 1, but the endpoint behind the misplaced x is left
    // alone. A return of 1 therefore does not promise that every output was filled.
    EXPECT_EQ(MqttServer_GetZBInfoBySid(const_cast<char *>("SIDB"), mac, &ep, &inOut, &cluster, &type), 1);
    EXPECT_EQ(ep, -7);
    // An unknown sid and a null sid both give -1, whereas the missing file below gives 0.
    EXPECT_EQ(MqttServer_GetZBInfoBySid(const_cast<char *>("SIDC"), mac, &ep, &inOut, &cluster, &type), -1);
    EXPECT_EQ(MqttServer_GetZBInfoBySid(nullptr, mac, &ep, &inOut, &cluster, &type), -1);
    std::filesystem::remove(root_ / "home/qdu/sid/ZBtoSid");
    EXPECT_EQ(MqttServer_GetZBInfoBySid(const_cast<char *>("SIDA"), mac, &ep, &inOut, &cluster, &type), 0);
}

TEST_F(ThingSidCommands, ReadsCountTheirSidsAndStopAtTheFirstBadOne) {
    BoardFiles();
    Device(0x61, 1);
    EXPECT_EQ(Run(MqttServer_SidReadCmd, R"({"cmd":"read","device":{"sid":[")" + kSid + "\"]}}"), 1);
    // The first sid is cut to 27 of its 28 characters. The valid one after it does not rescue the
    // request: the result is -1, not a count of 1.
    EXPECT_EQ(Run(MqttServer_SidReadCmd, R"({"cmd":"read","device":{"sid":[")" + kSid.substr(0, 27) + "\",\"" +
                                               kSid + "\"]}}"),
              -1);
    // The board files are still in place, so the failure that follows comes from the emptied
    // device list alone.
    devList_Clear();
    EXPECT_EQ(Run(MqttServer_SidReadCmd, R"({"cmd":"read","device":{"sid":[")" + kSid + "\"]}}"), -1);
}

TEST_F(ThingSidCommands, WriteTurnsTheValueIntoTheRuleFilesCommand) {
    BoardFiles();
    // Both lines are for on_off and differ in the value they match and in the last field, the
    // command number: "on" gives 1 and "off" gives 0.
    Write("/etc/sid/write/0x0201", "[\"0\",\"\",\"on_off\",\"string\",\"\",\"on\",\"on\",\"1\"]\n"
                                   "[\"0\",\"\",\"on_off\",\"string\",\"\",\"off\",\"off\",\"0\"]\n");
    EXPECT_EQ(Run(MqttServer_SidWriteCmd, R"({"cmd":"write","device":{"sid":")" + kSid +
                                               R"(","attrs":[{"name":"on_off","data_type":"string","value":"on"}]}})"),
              0);
    // Fatal on purpose, as the next line indexes the first command.
    ASSERT_EQ(Commands().size(), 1u);
    JsonPtr c(cJSON_Parse(Commands()[0].c_str()));
    EXPECT_STREQ(cJSON_GetObjectItem(c.get(), "DeviceAddr")->valuestring, thingtest::MacOf(0x61).c_str());
    EXPECT_EQ(cJSON_GetObjectItem(c.get(), "Epoint")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(c.get(), "Cluster_ID")->valueint, 6);
    EXPECT_EQ(cJSON_GetObjectItem(c.get(), "Command")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(c.get(), "SendMode")->valueint, 2);
    std::vector<std::string> topics;
    for (const Message &m : thingtest::Published()) topics.push_back(m.topic);
    // The order counts: the command goes out before its acknowledgement, which is why the ack is
    // taken from the back of the list below.
    EXPECT_EQ(topics, (std::vector<std::string>{"wistal/test/write", "wistal/test/write_ack"}));
    JsonPtr ack(thingtest::Published().back().json());
    EXPECT_STREQ(cJSON_GetObjectItem(ack.get(), "cmd")->valuestring, "write_ack");
    EXPECT_STREQ(cJSON_GetObjectItem(ack.get(), "sid")->valuestring, kSid.c_str());
    EXPECT_EQ(cJSON_GetObjectItem(ack.get(), "result")->valueint, 0);
}

TEST_F(ThingSidCommands, ComputedLinesScaleTheValue) {
    BoardFiles();
    // Two lines for the same key fill two members of one command. The first scales the value: 50 *
    // 255 = 12750, and 12750 / 100 = 127 in whole numbers. The second has no steps of its own, yet
    // its member is expected to carry the same 127.
    Write("/etc/sid/write/0x0201", "[\"0\",\"Level\",\"level\",\"int\",\"\",\"!\",\"* 255 / 100 \",\"9\"]\n"
                                   "[\"0\",\"TransTime\",\"level\",\"int\",\"\",\"5\",\"\",\"9\"]\n");
    Run(MqttServer_SidWriteCmd, R"({"cmd":"write","device":{"sid":")" + kSid + R"(","attrs":[{"name":"level","value":50}]}})");
    ASSERT_EQ(Commands().size(), 1u);
    JsonPtr c(cJSON_Parse(Commands()[0].c_str()));
    EXPECT_EQ(cJSON_GetObjectItem(c.get(), "Command")->valueint, 9);
    cJSON *data = cJSON_GetObjectItem(c.get(), "Data");
    EXPECT_EQ(cJSON_GetObjectItem(data, "Level")->valueint, 127);
    EXPECT_EQ(cJSON_GetObjectItem(data, "TransTime")->valueint, 50 * 255 / 100);
    struct Case {
        long long in;
        const char *steps;
        long long out;
    };
    // Steps run from left to right, with no precedence: 10 + 5 - 3 = 12. Dividing by zero leaves
    // the value at 7, and an unknown operator is passed over together with its number, so "x 3 *
    // 2" only doubles 7 to 14.
    for (const Case &s : {Case{50, "* 255 / 100 ", 127}, Case{10, "+ 5 - 3 ", 12}, Case{7, "/ 0 ", 7},
                          Case{7, "x 3 * 2 ", 14}})
        EXPECT_EQ(thing_SidRuleSteps(s.in, s.steps), s.out) << s.steps;
}

TEST_F(ThingSidCommands, WritesWithoutRulesOrWithBrokenLinesSendNothing) {
    BoardFiles();
    const std::string request =
        R"({"cmd":"write","device":{"sid":")" + kSid + R"(","attrs":[{"name":"on_off","value":"on"}]}})";
    EXPECT_EQ(Run(MqttServer_SidWriteCmd, request), 0);  // no rule file for the kind
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(thingtest::Published().empty());
    // Three fields are too few for a rule line. The result turns from 0 to -1, and neither a
    // command nor an acknowledgement goes out.
    Write("/etc/sid/write/0x0201", "[\"0\",\"\",\"on_off\"]\n");
    EXPECT_EQ(Run(MqttServer_SidWriteCmd, request), -1);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(thingtest::Published().empty());
    // A sid the board file does not know is still acknowledged.
    EXPECT_EQ(Run(MqttServer_SidWriteCmd, R"({"cmd":"write","device":{"sid":"0000111111111111020100010000"}})"), 0);
    // Nothing was published before, so this one message is the acknowledgement, with no write
    // message ahead of it.
    ASSERT_EQ(thingtest::Published().size(), 1u);
    EXPECT_EQ(thingtest::Published()[0].topic, "wistal/test/write_ack");
}

TEST_F(ThingSidCommands, ConnectIsAcknowledgedWithItsName) {
    Run(MqttServer_SidConncetCmd, R"({"cmd":"connect","name":"panel"})");
    // A request without a name is acknowledged too, with an empty name rather than a missing
    // member.
    Run(MqttServer_SidConncetCmd, R"({"cmd":"connect"})");
    ASSERT_EQ(thingtest::Published().size(), 2u);
    JsonPtr a(thingtest::Published()[0].json()), b(thingtest::Published()[1].json());
    EXPECT_EQ(thingtest::Published()[0].topic, "wistal/test/connect_ack");
    EXPECT_STREQ(cJSON_GetObjectItem(a.get(), "name")->valuestring, "panel");
    EXPECT_STREQ(cJSON_GetObjectItem(b.get(), "name")->valuestring, "");
    EXPECT_STREQ(cJSON_GetObjectItem(b.get(), "cmd")->valuestring, "connect_ack");
}

}  // namespace
