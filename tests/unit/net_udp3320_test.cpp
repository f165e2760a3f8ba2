// UDP 3320 text protocol: the parse of datagrams, then each command acting on a small home (a light and a curtain
// of one device, a thermostat of another) with the messages the gateway would send caught at the send operation.
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/legacy_senders.h"
#include "devices/device_announce.h"
#include "devices/permit_join.h"
#include "net/udp_server.h"
#include "runtime/lifecycle.h"
#include "store/group_table.h"
#include "store/uid_table.h"
#include "zcl_fixture.h"

namespace {
using namespace zcltest;

// Builds the header lines, one blank line and the body. The content_length line is computed from
// the body, so it agrees with the text even in the rows whose body is broken or too long. The
// default code is the one the parser accepts; rows about a refused code pass their own.
std::string Datagram(const std::string &command, const std::string &body, const char *type = "CON",
                     const std::string &code = "7A1C55E2906B4D3F") {
    return "version: 1.0\nmessage_type: " + std::string(type) + "\nmessage_id: 7\ncode: " + code +
           "\ncommand: " + command + "\ncontent_type: application/json\ncontent_length: " +
           std::to_string(body.size()) + "\n\n" + body;
}

// One row of the parse table. The expectations are independent: a datagram can name a known
// command and still carry a wrong code, and body tells whether a parsed JSON tree is expected, not
// whether text follows the headers.
struct ParseCase {
    const char *name;
    std::string datagram;
    UdpMessageType type;
    UdpCommand command;
    bool codeOk;
    bool body;
};

TEST(Udp3320Parse, TypeCommandCodeAndBodyOfADatagram) {
    // 600 characters push the closing brace past the 511-byte limit, so the cut text is no longer
    // JSON and the body stays null. The headers come before the cut and still parse.
    const std::string longUid(600, 'u');
    // The two rows with embedded NUL bytes give std::string an explicit length, because
    // construction from a plain char pointer would end at the first NUL and the row would test a
    // shorter datagram. The row with the code line in the body shows that a code counts only among
    // the headers.
    const ParseCase cases[] = {
        {"a whole hello", Datagram("hello", R"({"result": 0})"), UdpMessageType::CON, UdpCommand::Hello, true, true},
        {"ACK type", Datagram("device_control", "{}", "ACK"), UdpMessageType::ACK, UdpCommand::DeviceControl, true,
         true},
        {"first command in the fixed order wins", Datagram("exit device_control", "{}"), UdpMessageType::CON,
         UdpCommand::DeviceControl, true, true},
        {"command found inside a longer word", Datagram("xallow_netx", "{}"), UdpMessageType::CON,
         UdpCommand::AllowNet, true, true},
        {"unknown command", Datagram("reboot", "{}"), UdpMessageType::CON, UdpCommand::None, true, true},
        {"wrong code", Datagram("hello", "{}", "CON", "7A1C55E2906B4D3E"), UdpMessageType::CON, UdpCommand::Hello,
         false, true},
        {"code with a tail", Datagram("hello", "{}", "CON", "7A1C55E2906B4D3F0"), UdpMessageType::CON,
         UdpCommand::Hello, false, true},
        {"empty code", Datagram("hello", "{}", "CON", ""), UdpMessageType::CON, UdpCommand::Hello, false, true},
        {"no code line", "message_type: CON\ncommand: G_MqttClientEMQfd_Update\n\n{\"time\": 0}",
         UdpMessageType::CON, UdpCommand::MqttClientUpdate, false, true},
        {"code line only in the body", "message_type: NON\ncommand: hello\n\n{\"x\":\"\ncode: 7A1C55E2906B4D3F\"}",
         UdpMessageType::NON, UdpCommand::Hello, false, true},
        {"closing brace before the opening one", Datagram("hello", "}{"), UdpMessageType::CON, UdpCommand::Hello,
         true, false},
        {"body that is not JSON", Datagram("hello", "{result: 0}"), UdpMessageType::CON, UdpCommand::Hello, true,
         false},
        {"no body", Datagram("online", ""), UdpMessageType::CON, UdpCommand::Online, true, false},
        {"body cut by the 511-byte limit", Datagram("device_append", "{\"uid\":\"" + longUid + "\"}"),
         UdpMessageType::CON, UdpCommand::DeviceAppend, true, false},
        {"nothing but noise", std::string("\0\xff{}\n\n", 6), UdpMessageType::None, UdpCommand::None, false, false},
        {"text after a NUL does not count", std::string("message_type: RST\n\0command: hello\n", 35),
         UdpMessageType::RST, UdpCommand::None, false, false},
        {"type named past its 31-character span", "message_type:                          CON\n",
         UdpMessageType::None, UdpCommand::None, false, false},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        UdpMessage m = udp_ParseMessage(c.datagram);
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.command, c.command);
        EXPECT_EQ(m.codeOk, c.codeOk);
        // Only the presence of the tree is compared here; what the commands read from it is
        // covered by the fixture tests below.
        EXPECT_EQ(m.body != nullptr, c.body);
    }
}

// A built message: its header lines and its body.
struct Sent {
    // Filled line by line, so a header that occurs twice keeps its last value.
    std::map<std::string, std::string> head;
    // Null when the message has no blank line or when the text after it does not parse.
    JsonPtr body;
    // The untouched text, kept so that tests can measure the whole message and compare
    // content_length with the real byte count.
    std::string raw;
};

// Held through unique_ptr so that the Sent pointers given out by SentWith and Description stay
// valid while the vector grows. Clearing the vector ends their life.
std::vector<std::unique_ptr<Sent>> gSent;

// Stands in for the send operation: splits the message at its first blank line, parses what
// follows as JSON and files the header lines by name. Nothing reaches a socket.
void Catch(std::string_view message) {
    std::string raw(message);
    size_t split = raw.find("\n\n");
    auto s = std::make_unique<Sent>();
    s->raw = raw;
    if (split != std::string::npos) s->body.reset(cJSON_Parse(raw.substr(split + 2).c_str()));
    // Without a blank line split is npos, and substr then takes the whole text as headers.
    std::string head = raw.substr(0, split);
    // Walks the lines by offset. The last line has no newline after it, so end is npos there and
    // the offset jumps to the end of head, which stops the loop.
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find('\n', at);
        std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = line.find(": ");
        // The first colon and space divide the line, so a value may contain the same pair again.
        // Lines without the pair are left out.
        if (colon != std::string::npos) s->head[line.substr(0, colon)] = line.substr(colon + 2);
        at = end == std::string::npos ? head.size() : end + 1;
    }
    gSent.push_back(std::move(s));
}

// The serial below lists these bytes in reverse and appends the endpoint: 0x88 down to 0x11 gives
// 8877665544332211, and endpoint 1 adds 01.
constexpr uint8_t kAcMac[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const char kLightSn[] = "00124b000102030401";
const char kCurtainSn[] = "00124b000102030402";
const char kAcSn[] = "887766554433221101";

// Gives each test the same home. The light and the curtain share one MAC at endpoints 1 and 2,
// which lets the tests tell actions on one endpoint from actions on the whole device; the
// thermostat has its own MAC and serves as the bystander.
struct Udp3320 : ZclFixture {
    ZigbeeNode light, curtain, ac;
    UdpSink savedSink;

    void SetUp() override {
        ZclFixture::SetUp();
        // The in-memory list and the stored row both have to go, because the light added below
        // takes the same MAC and endpoint 1.
        devList_Clear();
        dbdevice_DBZBDeviceListDeleteByMACEP(kMac, 1);  // the shared fixture's own device
        gSent.clear();
        savedSink = udp_SetSinkForTest(Catch);
        // A process-wide value, lowered from the 1000 that TearDown puts back, so that the
        // repeated join frames do not slow the tests.
        DEVICE_JOIN_INTERNAL_TIME = 1;
        // The third argument is the endpoint, which becomes the last two digits of the serial: 1
        // here for the serial ending in 01, 2 for the curtain.
        light = AddDevice(0x0102, 1, 1);
        curtain = AddDevice(0x0202, 1, 2);
        std::strcpy(curtain->ZigbeeDev->deviceName, "Blind");
        // Bit 4 marks a curtain that knows its position; the description table below has the same
        // device id with and without it.
        curtain->ZigbeeDev->DeviceType = 0x10;
        curtain->State.Brightness = 127;
        ac = AddDevice(0x0301, 0, 1, kAcMac);
        std::strcpy(ac->ZigbeeDev->deviceName, "AC");
        // Stored after the name is set, so the record handed to the database is already complete.
        dbdevice_DBZBDeviceListAdd(ac->ZigbeeDev.get());
        groupListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwGrouplistFile.dat").c_str());
        // Frames returns what was written since its last call; this call throws away the frames of
        // the setup so that a test sees just its own.
        Frames();
    }
    // Background tasks are stopped and joined first, since they may still use the sink and the
    // databases that are put back and closed afterwards. The stop request is then reset, or tasks
    // of the next test would see it and end at once.
    void TearDown() override {
        runtime_RequestStop();
        runtime_JoinAllThreads();
        runtime_ResetStopForTest();
        DEVICE_JOIN_INTERNAL_TIME = 1000;
        g_DevicePermitJoinFlag = 0;
        udp_SetSinkForTest(savedSink);
        uidList_CloseDatabase();
        groupList_CloseDatabase();
        ZclFixture::TearDown();
    }

    // Enters below the socket: the datagram is handled in the caller's thread, so a test can look
    // at the results of direct actions as soon as this returns.
    static void Receive(const std::string &datagram) { udp_HandleDatagram(datagram); }
    // Binds a uid to an endpoint through the command itself instead of writing the table, so the
    // tests that use it also depend on device_append working. The serial has to include the
    // endpoint digits.
    static void Name(const char *sn, const char *uid) {
        Receive(Datagram("device_append", std::string(R"({"result": 0, "sn": ")") + sn + R"(", "uid": ")" + uid +
                                              "\"}"));
    }
    // Returns messages in the order they were sent. The pointers belong to gSent and must not be
    // used after it is cleared.
    std::vector<Sent *> SentWith(const char *command) {
        std::vector<Sent *> out;
        for (auto &s : gSent)
            if (s->head["command"] == command) out.push_back(s.get());
        return out;
    }
    // The gateway describes an endpoint with the same command name that a client uses to name it,
    // so the serial in the body is what identifies the message. Gives the first match, or nullptr
    // when that endpoint was not described.
    Sent *Description(const char *sn) {
        for (Sent *s : SentWith("device_append")) {
            cJSON *item = cJSON_GetObjectItemCaseSensitive(s->body.get(), "sn");
            if (cJSON_IsString(item) && std::strcmp(item->valuestring, sn) == 0) return s;
        }
        return nullptr;
    }
    // (cluster, attribute) of every read-attributes frame written since the last call.
    std::vector<std::pair<uint16_t, uint16_t>> Reads() {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const Bytes &f : Frames()) {
            // The size check comes first because byte 16 is read below. The other conditions drop
            // frames that are not attribute reads.
            if (f.size() < 17 || f[12] != 0x00 || f[8] != 2 || f[4] != 0) continue;
            // Both numbers travel low byte first, so bytes 0x01 0x02 give cluster 0x0201. The
            // shift binds tighter than the bitwise or, so no parentheses are needed.
            out.push_back({static_cast<uint16_t>(f[10] | f[11] << 8), static_cast<uint16_t>(f[15] | f[16] << 8)});
        }
        return out;
    }
    // Works on frames the caller has already fetched, because fetching drains them and one test
    // also needs the frames that are not permits. Bytes 10 and 11 hold cluster 0xFC00, low byte
    // first.
    std::vector<Bytes> PermitFrames(const std::vector<Bytes> &frames) {
        std::vector<Bytes> out;
        for (const Bytes &f : frames)
            if (f.size() == 18 && f[10] == 0x00 && f[11] == 0xFC && f[12] == 0x00) out.push_back(f);
        return out;
    }
    // Does not drain: a test that needs a fresh view clears gPublished before its command.
    std::vector<std::string> DebugTexts() {
        std::vector<std::string> out;
        for (const Published &p : Topic(""))
            if (p.topic.find("DebugRsp") != std::string::npos) out.push_back(p.payload);
        return out;
    }
};

// The fallback is a value no test expects, so an absent or wrongly typed number cannot pass for a
// result of 0.
int Number(cJSON *o, std::initializer_list<const char *> keys) {
    cJSON *item = Path(o, keys);
    return cJSON_IsNumber(item) ? item->valueint : -9999;
}
// The marker keeps an absent or non-string item apart from an empty string.
std::string Text(cJSON *o, std::initializer_list<const char *> keys) {
    cJSON *item = Path(o, keys);
    return cJSON_IsString(item) ? item->valuestring : "<none>";
}

TEST_F(Udp3320, HelloDescribesUnnamedEndpointsAndGivesTheStatusOfNamedOnes) {
    // Naming comes before the hello because the reply depends on it: an endpoint with a uid gets a
    // status message, one without gets a full description.
    Name(kCurtainSn, "blind-1");
    Receive(Datagram("hello", R"({"result": 0})"));
    Sent *l = Description(kLightSn);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->head["message_type"], "CON");
    EXPECT_EQ(l->head["code"], "7A1C55E2906B4D3F");
    // The request carried id 7; the description carries the gateway's own number instead of
    // echoing it.
    EXPECT_EQ(l->head["message_id"], "1");
    // The header has to equal the bytes after the blank line, which are the total size less the
    // headers and the two newlines.
    EXPECT_EQ(l->head["content_length"], std::to_string(l->raw.size() - l->raw.find("\n\n") - 2));
    std::vector<std::string> keys;
    for (cJSON *k = l->body->child; k; k = k->next) keys.push_back(k->string);
    // Compared as a vector, so the order of the keys is checked as well as their presence; cJSON
    // keeps the children in the order they were added.
    EXPECT_EQ(keys, (std::vector<std::string>{"sn", "type", "name", "capabilities", "values"}));
    EXPECT_EQ(Text(l->body.get(), {"type"}), "light");
    EXPECT_EQ(Text(l->body.get(), {"name"}), "Lamp");
    EXPECT_EQ(Description(kCurtainSn), nullptr);  // named: only its status
    ASSERT_NE(Description(kAcSn), nullptr);
    auto status = SentWith("device_status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(Text(status[0]->body.get(), {"Uid"}), "blind-1");
    EXPECT_TRUE(cJSON_IsFalse(Path(status[0]->body.get(), {"online"})));
    gSent.clear();
    // A hello with a result other than 0 gets no answer at all.
    Receive(Datagram("hello", R"({"result": 1})"));
    EXPECT_TRUE(gSent.empty());
}

// Expected values are JSON text, so a row also fixes the type: 200 without quotes is a number,
// while a quoted open is a string.
struct DescribeCase {
    const char *name;
    uint16_t deviceId;
    int32_t deviceType;
    ZllStatus state;
    const char *type;  // nullptr: no "type"; "-": nothing built
    std::vector<std::pair<std::string, std::string>> values;  // key under "values" -> JSON text
    std::vector<std::pair<std::string, std::string>> caps;    // key under "capabilities" -> JSON text
};

std::string JsonText(cJSON *item) {
    if (item == nullptr) return "<absent>";
    char *p = cJSON_PrintUnformatted(item);
    // Copied before the print buffer is released, since cJSON allocated it and the string must
    // outlive it.
    std::string s = p;
    cJSON_free(p);
    return s;
}

TEST_F(Udp3320, DescriptionsFollowTheDeviceIdAndTheCachedState) {
    ZllStatus lightOn{};
    lightOn.Status = 1;
    // Descriptions report light values as they are cached: 200 comes back as 200. Control requests
    // are different, they scale percentages and degrees before caching.
    lightOn.Brightness = 200;
    lightOn.HSB_H = 10;
    lightOn.HSB_S = 20;
    lightOn.Cct = 370;
    ZllStatus ac{};
    ac.Status = 1;
    ac.HSB_H = 6;
    ac.HSB_S = 2;
    ac.elseData = 0xF830;  // -2000: -20 degrees
    // Held in hundredths. The air conditioner reports whole degrees, so 2650 becomes 26, whereas
    // the sensor rows keep the fraction and 2345 becomes 23.45.
    ac.elseData2 = 2650;
    ZllStatus acUnknown{};
    // Neither this mode nor the wind value below has a name, so both keys are left out of the
    // description rather than filled with a default.
    acUnknown.HSB_H = 2;
    acUnknown.HSB_S = 9;
    ZllStatus sensor{};
    sensor.elseData = 2345;
    ZllStatus closed{};
    // The same state serves both curtain rows: with a position 254 reads as closed at 100, without
    // one the status is stop and no position is given.
    closed.Brightness = 254;
    const DescribeCase cases[] = {
        {"light with colour temperature", 0x0102, 0, lightOn, "light",
         {{"status", "\"open\""}, {"brightness", "200"}, {"hues", "10"}, {"saturation", "20"}, {"cct", "370"}},
         {{"status", "true"}, {"brightness", "false"}, {"color", "\"hsb\""}, {"cct", "true"}}},
        {"light whose type has bit 4 clear", 0x0102, 0x01, ZllStatus{}, "light",
         {{"status", "\"close\""}, {"cct", "<absent>"}}, {{"cct", "false"}}},
        {"temperature sensor", 0x0302, 0, sensor, "temperature_sensor",
         {{"unit", "\"centigrade\""}, {"temperature", "23.45"}}, {{"unit", "true"}}},
        {"humidity sensor", 0x0307, 0, sensor, "humidity_sensor", {{"humidity", "23.45"}}, {{"humidity", "true"}}},
        {"air conditioner", 0x0300, 0, ac, "air_conditioner",
         {{"status", "1"}, {"mode", "\"cold\""}, {"current_temprature", "-20"}, {"temperature", "26"},
          {"wind_speed", "\"middle\""}},
         {{"current_temprature", "true"}}},
        {"air conditioner with unknown mode and wind", 0x0301, 0, acUnknown, "air_conditioner",
         {{"mode", "<absent>"}, {"wind_speed", "<absent>"}}, {}},
        {"curtain without position", 0x0202, 0, closed, "curtain", {{"status", "\"stop\""}, {"position", "<absent>"}},
         {{"position", "false"}}},
        {"curtain with position, closed", 0x0202, 0x10, closed, "curtain",
         {{"status", "\"close\""}, {"position", "100"}}, {{"position", "true"}}},
        {"motion sensor", 0x0402, 13, ZllStatus{}, "motion_sensor", {{"motion", "false"}}, {{"motion", "true"}}},
        {"dry contact", 0x0402, 21, lightOn, "dry_contact", {{"status", "\"open\""}}, {{"shield", "false"}}},
        {"other zone", 0x0402, 40, ZllStatus{}, nullptr, {}, {}},
        {"door lock", 0x000A, 0, ZllStatus{}, "doorlock", {}, {{"event_notify", "true"}, {"remote_open", "false"}}},
        {"button", 0x0000, 0, ZllStatus{}, "button", {}, {{"keystrok", "false"}}},
        {"unknown device id", 0x0051, 0, ZllStatus{}, "-", {}, {}},
    };
    for (const DescribeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the device of this row as the sole entry, so neither the fixture's home nor the
        // previous row can supply the message that is looked up.
        devList_Clear();
        gSent.clear();
        // Endpoint 3 is what gives the serial ending in 03 that is searched for below. Type and
        // state are set before the hello, as the description is made from them at that moment.
        ZigbeeNode n = AddDevice(c.deviceId, 0, 3);
        n->ZigbeeDev->DeviceType = c.deviceType;
        n->State = c.state;
        Receive(Datagram("hello", R"({"result": 0})"));
        Sent *d = Description("00124b000102030403");
        // A null type is turned into an empty string first, because strcmp may not be given a null
        // pointer.
        if (std::strcmp(c.type ? c.type : "", "-") == 0) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Text(d->body.get(), {"type"}), c.type ? c.type : "<none>");
        for (const auto &[key, json] : c.values) EXPECT_EQ(JsonText(Path(d->body.get(), {"values", key.c_str()})), json) << key;
        for (const auto &[key, json] : c.caps)
            EXPECT_EQ(JsonText(Path(d->body.get(), {"capabilities", key.c_str()})), json) << key;
    }
}

// The 63 control characters of the name grow to 63 * 6 = 378 characters in JSON, which together
// with the headers and the other keys no longer fits in 511 bytes. The message is dropped whole,
// not cut.
TEST_F(Udp3320, ADescriptionThatWouldPassTheMessageLimitIsNotBuilt) {
    // Control characters print as six-character escapes.
    std::memset(light->ZigbeeDev->deviceName, '\x01', 63);
    Receive(Datagram("hello", R"({"result": 0})"));
    EXPECT_EQ(Description(kLightSn), nullptr);
    for (auto &s : gSent) EXPECT_LE(s->raw.size(), 511u);
    EXPECT_NE(Description(kCurtainSn), nullptr);  // the others are still described
}

TEST_F(Udp3320, AppendNamesOnlyTheEndpointOfAWholeSerial) {
    // Sixteen digits are a MAC without an endpoint, so there is nothing to bind the uid to.
    Name("00124b0001020304", "mac-only");
    EXPECT_EQ(g_UidRecordNum.load(), 0);
    Name("00124b000102030402ff", "blind-1");  // the serial is the beginning of "sn"
    ASSERT_EQ(g_UidRecordNum.load(), 1);
    UidNode r = UidListGetRecordByUid("blind-1");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::memcmp(r->MacAddr, kMac, 8), 0);
    EXPECT_EQ(r->Endpoint, 2);
    // Missing or wrongly typed keys add nothing.
    Receive(Datagram("device_append", R"({"sn": "00124b000102030401", "uid": "x"})"));
    Receive(Datagram("device_append", R"({"result": 0, "sn": "00124b000102030401", "uid": 5})"));
    EXPECT_EQ(g_UidRecordNum.load(), 1);
}

// The member pointer lets a row choose which cached byte of the state it checks; reads lists the
// attribute queries the request should cause.
struct ControlCase {
    const char *name;
    const char *type;
    const char *values;
    uint8_t ZllStatus::*field;
    int expected;
    std::vector<std::pair<uint16_t, uint16_t>> reads;
};

TEST_F(Udp3320, ControlUpdatesTheCacheAndReadsTheAttributeBack) {
    Name(kLightSn, "lamp");
    Name(kAcSn, "ac");
    // Rows run in order on the same two devices, and the unknown mode row relies on it: it expects
    // the 4 left by the heat row. Percentages are scaled to 254, so 50 gives 50 * 254 / 100 = 127,
    // and 306 is first reduced to 306 - 256 = 50. Hues are scaled from 360: 180 * 254 / 360 = 127.
    const ControlCase cases[] = {
        {"light on", "light", R"({"status": "open"})", &ZllStatus::Status, 1, {{0x0006, 0}}},
        {"light off", "light", R"({"status": "close"})", &ZllStatus::Status, 0, {{0x0006, 0}}},
        {"brightness 50", "light", R"({"brightness": 50})", &ZllStatus::Brightness, 127, {{0x0008, 0}}},
        {"brightness 306 keeps its low byte", "light", R"({"brightness": 306})", &ZllStatus::Brightness, 127,
         {{0x0008, 0}}},
        {"brightness 200 stays on the scale", "light", R"({"brightness": 200})", &ZllStatus::Brightness, 254,
         {{0x0008, 0}}},
        {"hues 180", "light", R"({"hues": 180})", &ZllStatus::HSB_H, 127, {{0x0300, 0}}},
        {"hues above 360 count 0", "light", R"({"hues": 400})", &ZllStatus::HSB_H, 0, {{0x0300, 0}}},
        {"saturation 100", "light", R"({"saturation": 100})", &ZllStatus::HSB_S, 254, {{0x0300, 1}}},
        {"ac mode heat", "air_conditioner", R"({"mode": "heat"})", &ZllStatus::HSB_H, 4, {{0x0201, 0x001C}}},
        {"ac unknown mode changes nothing", "air_conditioner", R"({"mode": "warm"})", &ZllStatus::HSB_H, 4,
         {{0x0201, 0x001C}}},
        {"ac wind high", "air_conditioner", R"({"wind_speed": "high"})", &ZllStatus::HSB_S, 3, {{0x0202, 0}}},
        {"ac off", "air_conditioner", R"({"status": "close"})", &ZllStatus::Status, 0, {{0x0201, 0x001C}}},
    };
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.name);
        const bool isAc = std::strcmp(c.type, "air_conditioner") == 0;
        Receive(Datagram("device_control", std::string(R"({"uid": ")") + (isAc ? "ac" : "lamp") + R"(", "type": ")" +
                                               c.type + R"(", "values": )" + c.values + "}"));
        const ZigbeeNode &n = isAc ? ac : light;
        EXPECT_EQ(n->State.*c.field, c.expected);
        // Reading drains the frames, so a query left over from one row would not be counted for
        // the next.
        EXPECT_EQ(Reads(), c.reads);
    }
    // Kept out of the table because its result does not fit the table's byte fields: 25 degrees
    // are cached as 2500 in two wider fields.
    Receive(Datagram("device_control", R"({"uid": "ac", "type": "air_conditioner", "values": {"temperature": 25}})"));
    EXPECT_EQ(ac->State.elseData2, 2500);
    EXPECT_EQ(ac->State.elseData3, 2500);
    EXPECT_EQ(Reads(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0201, 0x0011}}));
    auto acks = SentWith("device_control");
    // One ACK for each table row and one for the temperature request. The row with the unknown
    // mode is acknowledged too.
    ASSERT_EQ(acks.size(), std::size(cases) + 1);
    EXPECT_EQ(acks[0]->head["message_type"], "ACK");
    EXPECT_EQ(Text(acks[0]->body.get(), {"uid"}), "lamp");
    EXPECT_EQ(Number(acks[0]->body.get(), {"result"}), 0);
}

TEST_F(Udp3320, ControlActsOnlyOnAnExactUidAndNeverOnAnAck) {
    // One uid is the beginning of the other, and the 1 sent below begins both, so a lookup by
    // prefix would switch the light on.
    Name(kLightSn, "123");
    Name(kCurtainSn, "12");
    const std::string on = R"(, "type": "light", "values": {"status": "open"}})";
    Receive(Datagram("device_control", R"({"uid": "1")" + on));
    Receive(Datagram("device_control", R"({"uid": "")" + on));
    EXPECT_EQ(light->State.Status, 0);
    EXPECT_TRUE(Reads().empty());
    EXPECT_EQ(SentWith("device_control").size(), 2u);  // unknown uids still get the ACK
    // A datagram of type ACK is neither carried out nor answered, so the count of replies stays at
    // two.
    Receive(Datagram("device_control", R"({"uid": "123")" + on, "ACK"));
    EXPECT_EQ(light->State.Status, 0);
    EXPECT_EQ(SentWith("device_control").size(), 2u);
    Receive(Datagram("device_control", R"({"uid": "12", "type": "curtain", "values": {"position": 40}})"));
    // The cluster is the curtain's, which proves that uid 12 was not taken for the light named
    // 123.
    EXPECT_EQ(Reads(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0102, 8}}));
}

TEST_F(Udp3320, RemoveDeletesEveryEndpointOfTheDeviceAndItsGroupMemberships) {
    auto g = std::make_shared<groupRecord_t>();
    g->id = 5;
    g->name = "Living";
    // Two members belong to the device being removed and one to the thermostat. The addresses are
    // copied in afterwards, and memberNum is kept in step with the list by hand.
    g->Headmembers = {{{}, 1}, {{}, 2}, {{}, 1}};
    std::memcpy(g->Headmembers[0].MacAddr, kMac, 8);
    std::memcpy(g->Headmembers[1].MacAddr, kMac, 8);
    std::memcpy(g->Headmembers[2].MacAddr, kAcMac, 8);
    g->memberNum = 3;
    // The group goes into the in-memory list and into the database, because the removal has to
    // reach both.
    GroupListAddGroup(g);
    groupDbAddGroup(g.get());
    Name(kLightSn, "lamp");
    Name(kCurtainSn, "blind");
    // The uid names endpoint 2 alone, yet the light at endpoint 1 has the same MAC and goes with
    // it.
    Receive(Datagram("device_remove", R"({"uid": "blind"})"));
    EXPECT_FALSE(GetZigbeeDevByMacEpoint(kMac, 1));
    EXPECT_FALSE(GetZigbeeDevByMacEpoint(kMac, 2));
    EXPECT_TRUE(GetZigbeeDevByMacEpoint(kAcMac, 1));
    std::istringstream file(DeviceFile());
    // Checks the stored device list as text. Lines that begin with a semicolon are skipped, as
    // they are not device rows.
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != ';') {
            EXPECT_EQ(line.find("00:12:4B:00:01:02:03:04"), std::string::npos) << line;
        }
    ASSERT_EQ(g->Headmembers.size(), 1u);
    EXPECT_EQ(std::memcmp(g->Headmembers[0].MacAddr, kAcMac, 8), 0);
    // Loads the groups again from the database, so the check below looks at the stored memberships
    // and not at the record changed in memory.
    groupListToMemory();
    GroupNode stored = groupListGetRecordByGroupId(5);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Headmembers.size(), 1u);
    std::vector<std::string> removed;
    for (Sent *s : SentWith("device_remove")) removed.push_back(Text(s->body.get(), {"uid"}));
    // The order of the two messages is not part of the contract, so the uids are sorted before the
    // comparison.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"blind", "lamp"}));
    EXPECT_EQ(g_UidRecordNum.load(), 0);
    EXPECT_TRUE(Frames().empty());  // nothing is sent to the device
}

TEST_F(Udp3320, RemoveOfAUidWithoutItsEndpointOnlyDropsTheUid) {
    Name(kLightSn, "lamp");
    // Leaves the uid record in place while its endpoint is gone.
    devList_Clear();
    // A shortened uid matches nothing, so the record stays and no message goes out; the single
    // device_remove counted below comes from the exact uid.
    Receive(Datagram("device_remove", R"({"uid": "lam"})"));
    EXPECT_EQ(g_UidRecordNum.load(), 1);
    Receive(Datagram("device_remove", R"({"uid": "lamp"})"));
    EXPECT_EQ(g_UidRecordNum.load(), 0);
    ASSERT_EQ(SentWith("device_remove").size(), 1u);
    EXPECT_EQ(Text(SentWith("device_remove")[0]->body.get(), {"uid"}), "lamp");
}

TEST_F(Udp3320, WithoutTheAccessCodeNothingHappens) {
    Name(kLightSn, "lamp");
    // The second code differs from the accepted one in letter case alone, so the comparison is
    // case-sensitive.
    for (const char *code : {"", "7a1c55e2906b4d3f", "0000000000000000"}) {
        SCOPED_TRACE(code);
        gSent.clear();
        Receive(Datagram("device_remove", R"({"uid": "lamp"})", "CON", code));
        Receive(Datagram("allow_net", R"({"time": 30})", "CON", code));
        Receive(Datagram("hello", R"({"result": 0})", "CON", code));
        Receive(Datagram("allow_ZBCoordFactoryNew", "{}", "CON", code));
        // Covers each effect the four commands could have had: device, uid record, serial frames,
        // datagrams and debug texts.
        EXPECT_TRUE(GetZigbeeDevByMacEpoint(kMac, 1));
        EXPECT_EQ(g_UidRecordNum.load(), 1);
        EXPECT_TRUE(Frames().empty());
        EXPECT_TRUE(gSent.empty());
        EXPECT_TRUE(DebugTexts().empty());
    }
}

TEST_F(Udp3320, AllowNetOpensTheJoinWindowTwice) {
    struct Case {
        const char *body;
        int seconds;
    } cases[] = {{"{}", 60}, {R"({"time": 300})", 44}, {R"({"time": "5"})", 60}, {R"({"time": 0})", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        gPublished.clear();
        Receive(Datagram("allow_net", c.body));
        std::vector<Bytes> permits = PermitFrames(Frames());
        ASSERT_EQ(permits.size(), 2u);
        // The request is sent out twice with the same bytes.
        EXPECT_EQ(permits[0], permits[1]);
        // The seconds travel in one byte: 300 becomes 300 - 256 = 44. A missing time or one given
        // as text falls back to 60, and 0 closes the window, which also leaves the flag at 0.
        EXPECT_EQ(permits[0][15], c.seconds);
        EXPECT_EQ(g_DevicePermitJoinFlag.load(), c.seconds ? 1 : 0);
        EXPECT_EQ(DebugTexts(), std::vector<std::string>{"[UDPServer_PermitJoin]time-" + std::to_string(c.seconds)});
    }
    g_DevicePermitJoinFlag = 0;
    // 255 is handled apart from the other times: no permit frame goes out and the flag is not
    // raised.
    Receive(Datagram("allow_net", R"({"time": 255})"));
    std::vector<Bytes> frames = Frames();
    EXPECT_TRUE(PermitFrames(frames).empty());
    ASSERT_EQ(frames.size(), 1u);  // the coordinator LED on
    EXPECT_EQ(frames[0][12], 0x52);
    EXPECT_EQ(Bytes(frames[0].begin() + 15, frames[0].begin() + 19), (Bytes{0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(g_DevicePermitJoinFlag.load(), 0);
}

TEST_F(Udp3320, DiscoveryWindowCountsDownInTenthsOfASecond) {
    // Taken before the first request, so the elapsed time checked at the end covers the entire
    // window.
    auto start = std::chrono::steady_clock::now();
    Receive(Datagram("allow_BroadcastDiscover", R"({"time": 3})"));
    EXPECT_EQ(DebugTexts(),
              std::vector<std::string>{R"({"UDPServer_ChangeHomeId":{"Remark":"UDPServer_ChangeHomeId"}})"});
    Receive(Datagram("allow_BroadcastDiscover", R"({"time": 4})"));  // the running task counts the new time
    // Bounds the wait, so a countdown that never reaches 0 fails the checks below instead of
    // hanging the run.
    auto deadline = start + std::chrono::seconds(5);
    while (DiscoverTimeCountDown.load() != 0 && std::chrono::steady_clock::now() < deadline)
        runtime_WaitFor(std::chrono::milliseconds(10));
    EXPECT_EQ(DiscoverTimeCountDown.load(), 0);
    EXPECT_EQ(DiscoverTime.load(), 0);
    // The window now lasts four tenths of a second. The bound is set lower, at 300 ms, so the
    // check does not depend on where in a tick the second request arrived.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(Udp3320, ResetIsAnnouncedAndHandedToTheResetKey) {
    Receive(Datagram("allow_ZBCoordFactoryNew", "{}"));
    std::vector<std::string> texts = DebugTexts();
    // The reset may publish more than the two texts checked here. Their order matters: the
    // announcement comes before the text of the reset itself.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], R"({"UDPServer_ResetGw":{"Remark":"UDPServer_ResetGw"}})");
    EXPECT_NE(texts[1].find("Device_ResetGwByKey"), std::string::npos) << texts[1];
    gPublished.clear();
    Receive(Datagram("allow_ZBCoordFactoryNew", "not json"));  // no body: dropped
    EXPECT_TRUE(DebugTexts().empty());
}

}  // namespace
