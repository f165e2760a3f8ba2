// The publish fan-out's destination rules and capture slots, and the reply builders' exact texts, observed through
// recording destinations instead of sockets.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/cloud_state.h"
#include "platform/clock.h"
#include "runtime/shared_text.h"
#include "store/group_table.h"
#include "thing/model/thing_state.h"

namespace {

// One record per call to a recording destination. The prefix is filled by Cloud alone, and ThingUp
// reuses the fields in its own way: message text in topic, percentage in payload.
struct Sent {
    std::string dest, topic, payload, prefix;
};
// Every recorder appends here, so the order of entries is the order in which the fan-out called
// its destinations. Cases that share one test must clear it between publishes, or counts from the
// earlier case leak into the next.
std::vector<Sent> gSent;

// Building the string from pointer and length takes a copy that outlives the caller's buffer and
// keeps embedded NUL bytes. This port receives no topic, so that field stays empty.
int UdsAll(const char *b, int n) {
    gSent.push_back({"uds", "", std::string(b, n), ""});
    return 0;
}
int TcpAll(unsigned char *b, int n) {
    gSent.push_back({"tcp", "", std::string(reinterpret_cast<char *>(b), n), ""});
    return 0;
}
// The topic is taken by its passed length, so a wrong length from the fan-out would show up as a
// cut or overlong topic in the comparison.
void BrokerAll(char *p, int n, char *t, unsigned short tl) {
    gSent.push_back({"broker", std::string(t, tl), std::string(p, n), ""});
}
// The client descriptor is dropped, so a test can tell that the single-client path was used but
// not which client it went to.
void BrokerOne(int, char *p, int n, char *t) { gSent.push_back({"broker1", t, std::string(p, n), ""}); }
void Cloud(int, char *p, int n, char *prefix, char *t) { gSent.push_back({"cloud", t, std::string(p, n), prefix}); }
int CloudRaw(int, const char *t, const char *m, unsigned short n, unsigned char) {
    gSent.push_back({"cloudraw", t, std::string(m, n), ""});
    return 1;
}
// Both lengths come before their pointers here, unlike in the other ports.
int Thing(unsigned short tl, unsigned char *t, unsigned short n, unsigned char *p) {
    gSent.push_back(
        {"thing", std::string(reinterpret_cast<char *>(t), tl), std::string(reinterpret_cast<char *>(p), n), ""});
    return 0;
}
// The null result means there is no cJSON tree for a caller to own or free.
cJSON *ThingUp(char *pct, char *msg) {
    gSent.push_back({"thingup", msg, pct, ""});
    return nullptr;
}

// Returns copies in call order, so a result stays valid after gSent is cleared for the next step.
std::vector<Sent> To(const std::string &dest) {
    std::vector<Sent> out;
    for (const Sent &s : gSent)
        if (s.dest == dest) out.push_back(s);
    return out;
}

// Published text reprinted unformatted: same keys in the same order, whatever the builder's print style.
std::string Compact(const std::string &text) {
    // JsonPtr frees the parsed tree on return. A text that does not parse yields a marker that
    // equals none of the expected texts, so the comparison fails instead of handing null to the
    // printer.
    JsonPtr j(cJSON_Parse(text.c_str()));
    return j ? bus_PrintJson(j.get(), false) : "<not json>";
}

// Each test runs with recorders in place of the real ports and with the same starting globals:
// cloud link up, its prefixes set, capture slots free. The fan-out reads these globals directly,
// so a test that changes one affects every later publish in that test.
struct BusOutput : testing::Test {
    FanoutPorts saved{};
    void SetUp() override {
        // The recorders are matched to the members of FanoutPorts by position, so their order here
        // has to follow the struct. The call hands back the previous ports, which TearDown puts
        // back.
        saved = fanout_SetPortsForTest({UdsAll, TcpAll, BrokerAll, BrokerOne, Cloud, CloudRaw, Thing, ThingUp});
        gSent.clear();
        // Capture slots outlive a single test. Freeing them under their lock makes the first
        // publish of a test land in slot 0, which the capture test relies on.
        std::lock_guard<std::mutex> lock(fanout_CaptureLock());
        for (auto &slot : TemplateReplaceReceiveJSONArray) slot.Isused = 0;
        // Descriptor 7 stands for the cloud connection throughout: a publish to 7 is a reply to
        // the cloud, while 3, 5 and 12 are local clients.
        G_MqttClientEMQfd = 7;
        MqttConnectAckFlag = 1;
        PubThemeCommon.set("/LowerToUpper/gw1/");
        PubThemeDataCollect.set("/LowerToUpper/collect/");
        // With this flag at 0 the thing destination receives no copy; the capture test sets it to
        // 1 to see one.
        g_UdsOnOffFlag = 0;
    }
    void TearDown() override {
        fanout_SetPortsForTest(saved);
        G_MqttClientEMQfd = -1;
        MqttConnectAckFlag = 0;
    }
    // The strings are passed by value because the publish function takes writable char pointers;
    // each call then works on its own buffers and literals can be passed in.
    static void Publish(int fd, std::string payload, std::string topic, unsigned char isAll) {
        MqttClientServerUnixSocketServer_PublishMessage(fd, payload.data(), static_cast<int>(payload.size()),
                                                        topic.data(), static_cast<unsigned short>(topic.size()), isAll);
    }
};

TEST_F(BusOutput, EveryLocalClientGetsEveryMessageAndTheCloudOnlyByTheRules) {
    struct Case {
        const char *name;
        int fd;
        const char *topic;
        unsigned char isAll;
        int cloudFd;
        uint8_t ack;
        bool toCloud;
    };
    // A cloud copy needs three things together: the reply is for the cloud descriptor or marked
    // for all, the link is up and acknowledged, and the topic is not exactly DebugRsp. Row one
    // fails the first, with fd 0 against 7 and isAll 0. DebugRspX still goes out, so the topic is
    // compared whole and not as a prefix. The last two rows set isAll to 1, so that the link state
    // alone decides.
    const Case cases[] = {
        {"reply to nobody in particular", 0, "DeviceInfoRespon", 0, 7, 1, false},
        {"reply to the cloud request", 7, "DeviceInfoRespon", 0, 7, 1, true},
        {"local reply marked for all", 3, "DeviceInfoRespon", 1, 7, 1, true},
        {"debug text marked for all", 0, "DebugRsp", 1, 7, 1, false},
        {"longer topic beginning like the debug topic", 0, "DebugRspX", 1, 7, 1, true},
        {"link up but not acknowledged", 7, "DeviceInfoRespon", 1, 7, 0, false},
        {"link down", 0, "DeviceInfoRespon", 1, -1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gSent.clear();
        G_MqttClientEMQfd = c.cloudFd;
        MqttConnectAckFlag = c.ack;
        Publish(c.fd, "{\"Data_ID\":1}", c.topic, c.isAll);
        // These are ASSERTs because the element at index 0 is read next; going on with an empty
        // result would read out of bounds.
        ASSERT_EQ(To("uds").size(), 1u);
        ASSERT_EQ(To("tcp").size(), 1u);
        ASSERT_EQ(To("broker").size(), 1u);
        EXPECT_EQ(To("broker")[0].topic, c.topic);
        ASSERT_EQ(To("cloud").size(), c.toCloud ? 1u : 0u);
        if (c.toCloud) {
            EXPECT_EQ(To("cloud")[0].prefix, "/LowerToUpper/gw1/");
            EXPECT_EQ(To("cloud")[0].topic, c.topic);
        }
        // The thing destination stays silent because SetUp left g_UdsOnOffFlag at 0, whatever the
        // cloud rules decide.
        EXPECT_TRUE(To("thing").empty());
    }
}

TEST_F(BusOutput, SizeLimitCaptureAndThingCopy) {
    // 0xBFFF, or 49151 bytes, is the largest payload that is delivered; one byte more, 0xC000, is
    // refused for every destination.
    std::string big(0xBFFF, 'a');
    // Overwrites the first 12 bytes without changing the size. The text is not valid JSON as a
    // whole and is still delivered, so the size is what counts here. Seven of the 12 bytes survive
    // the blank removal, which makes the captured text 7 + 1011 = 1018 characters long.
    std::memcpy(big.data(), "{ \"A\" :\t1,\r\n", 12);
    Publish(0, big, "Big", 0);
    ASSERT_EQ(To("broker").size(), 1u);
    EXPECT_EQ(To("broker")[0].payload.size(), 0xBFFFu);
    {
        // The inner scope releases the lock before the next Publish, which has to reach the same
        // slots; a std::mutex must not be locked again by the thread that holds it.
        std::lock_guard<std::mutex> lock(fanout_CaptureLock());
        const auto &slot = TemplateReplaceReceiveJSONArray[0];
        EXPECT_EQ(slot.Isused, 1);
        EXPECT_STREQ(slot.TemplateReplaceReceiveJSONTheme, "Big");
        // First 1023 bytes, of which the 5 blanks, tab, CR and LF are removed.
        EXPECT_EQ(std::string(slot.TemplateReplaceReceiveJSONPlayload), "{\"A\":1," + std::string(1023 - 12, 'a'));
    }
    gSent.clear();
    Publish(0, std::string(0xC000, 'a'), "TooBig", 0);
    EXPECT_TRUE(gSent.empty());

    // Slot 0 still holds "Big", so counting from 1 publishes just enough messages to occupy the
    // remaining slots.
    for (int i = 1; i < kCaptureSlots; ++i) Publish(0, "{}", "Fill", 0);
    gSent.clear();
    // Turns on the thing copy for the last publish, which shows that it does not depend on a free
    // capture slot.
    g_UdsOnOffFlag = 1;
    Publish(0, "{\"x\":1}", "AfterFull", 0);
    EXPECT_EQ(To("broker").size(), 1u);  // delivered, though not captured
    ASSERT_EQ(To("thing").size(), 1u);
    EXPECT_EQ(To("thing")[0].topic, "AfterFull");
    std::lock_guard<std::mutex> lock(fanout_CaptureLock());
    for (const auto &slot : TemplateReplaceReceiveJSONArray)
        EXPECT_STRNE(slot.TemplateReplaceReceiveJSONTheme, "AfterFull");
}

TEST_F(BusOutput, FileChunksGoOnlyToTheRequesterUnencrypted) {
    // The chunk has a NUL in its middle and is built with an explicit length. Any step that
    // treated it as a C string would deliver one byte instead of three.
    std::string chunk("\xfe\x00\x01", 3), topic = "FileTransfer/Download";
    // Descriptor 7 equals the cloud descriptor and takes the raw cloud port, while 12 takes the
    // single-client broker port. The 21 is the length of the topic text. A total of two records
    // proves that neither call was also broadcast.
    MqttClientServerUnixSocketServer_PublishMessageFileTransfer(7, chunk.data(), 3, topic.data(), 21);
    MqttClientServerUnixSocketServer_PublishMessageFileTransfer(12, chunk.data(), 3, topic.data(), 21);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[0].dest, "cloudraw");
    EXPECT_EQ(gSent[0].payload, chunk);
    EXPECT_EQ(gSent[1].dest, "broker1");
    EXPECT_EQ(gSent[1].topic, topic);
}

// The bytes are stored lowest first, so the text is made by reading from index 7 down to index 0.
const uint8_t kMac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4B, 0x12, 0x00};  // text 00124b0001020304

TEST_F(BusOutput, BuildersWriteTheirKeysInOrderOnTheirTopics) {
    // Static storage zeroes both records, so members[1] keeps an all-zero address and must print
    // as sixteen zeros. It also lets the lambdas below reach the data without capturing, which
    // they need in order to convert to plain function pointers.
    static groupMembersRecord_t members[2];
    std::memcpy(members[0].MacAddr, kMac, 8);
    members[0].endpoint = 1;
    members[1].endpoint = 2;
    // The ten flags are printed in array order, from Alarm1 to BatteryDefect. Here 0, 2 and 9 are
    // set, while the ZoneStatus argument 37 has bits 0, 2 and 5, so the test would notice if one
    // were derived from the other.
    static const unsigned char bits[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char *name;
        void (*build)();
        const char *topic;
        const char *text;
    };
    static groupMembersRecord_t *sMembers;
    static const unsigned char *sBits;
    sMembers = members;
    sBits = bits;
    // Several rows pin down choices made inside one builder. A null group name prints as an empty
    // string. SendJoinGroupResult picks its topic from the data id, 40 against 41, and
    // SendRepConfResult does the same with 126 and 120. A non-zero status changes the shape:
    // SendRepConf then drops the attribute and interval keys, whereas SendRepConfResult adds
    // AttributeId.
    const Case cases[] = {
        {"endpoint rename, name escaped", [] { SendEqRenameResult(5, 256, kMac, 1, "Lamp \"A\"\\"); },
         "DeviceRenameRespon",
         R"({"Device_ID":256,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":96,"Data":{"Result":0,"DeviceName":"Lamp \"A\"\\"}})"},
        {"group rename", [] { SendGroupRenameResult(5, 3, "Hall"); }, "Group/Rename_Respon",
         R"({"DeviceAddr":3,"Data_ID":43,"Data":{"Result":1,"GroupName":"Hall"}})"},
        {"group list", [] { SendGroupMessage(5, 3, 1, 2, nullptr, 2, sMembers); }, "Group/GetAllInfo_Respon",
         R"({"DeviceAddr":3,"Data_ID":202,"Data":{"GroupSum":2,"GroupNum":1,"GroupName":"","DeviceNum":2,"DeviceList":[{"MacAddr":"00124b0001020304","Epoint":1},{"MacAddr":"0000000000000000","Epoint":2}]}})"},
        {"group members", [] { SendGroupMemberMessage(5, 3, "Hall", 1, sMembers); }, "Group/GetDeviceList_Respon",
         R"({"Device_ID":null,"DeviceAddr":3,"Epoint":0,"Data_ID":205,"Data":{"Result":1,"GroupName":"Hall","DeviceNum":1,"DeviceList":[{"MacAddr":"00124b0001020304","Epoint":1}]}})"},
        {"zone status", [] { SendIASStatus(1026, kMac, 1, 37, 0, 2, 0, sBits); }, "IASInfoReport",
         R"({"Device_ID":1026,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":1280,"Data":{"ZoneStatus":37,"ExtendedStatus":0,"ZoneId":2,"Delay":0,"Alarm1":1,"Alarm2":0,"Tamper":1,"Battery":0,"SupervisionReports":0,"RestoreReports":0,"Trouble":0,"AC_Mains":0,"Test":0,"BatteryDefect":1}})"},
        {"lock response", [] { SendDoorLockLockUnlockDoorRespondCommand(1, 0, 10, kMac, 1); },
         "DoorLock/DoorLockLockUnlockDoorRespondCommand",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":1,"Data":{"Status":0}})"},
        {"programming event",
         [] { SendDoorLockProgrammingEventNotificationCommand(10, kMac, 1, 0, 2, 3, 0, 1, 1, 99); },
         "DoorLock/DoorLockProgrammingEventNotificationCommand",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":2758,"Data":{"ProgramEventSoure":0,"ProgramEventCode":2,"UserID":3,"PIN":0,"UserType":1,"UserStatus":1,"ZigbeeLocalTime":99}})"},
        {"log record", [] { SendDoorLockGetLogRecordResponseCommand(10, kMac, 1, 4, 5, 6, 7, 8, 9, 10); },
         "DoorLock/DoorLockGetLogRecordResponseCommand",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":2759,"Data":{"LogEntryID":4,"Timestamp":5,"EventType":6,"Source":7,"EventIDAlarmCode":8,"UserID":9,"PINRFIDLen":10}})"},
        {"join group", [] { SendJoinGroupResult(0, 40, 3, 10, kMac, 1); }, "Group/Join_Respon",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":40,"Data":{"GroupId":3,"Status":0}})"},
        {"leave group", [] { SendJoinGroupResult(0, 41, 3, 10, kMac, 1); }, "Group/Remove",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":41,"Data":{"GroupId":3,"Status":0}})"},
        {"group id removed", [] { SendRemoveGroupIdResult(3); }, "Group/RemoveGroupId_Respon",
         R"({"DeviceAddr":3,"Data_ID":430})"},
        {"new group id", [] { sendGroupId(5, 9); }, "Group/GetNewId_Respon",
         R"({"Data_ID":201,"Data":{"NewGroupId":9}})"},
        {"reporting configuration, status 0", [] { SendRepConf(10, kMac, 1, 6, 0, 0, 1, 300, 0); },
         "ReadReportConfig_Respon",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":128,"Data":{"Cluster":6,"Status":0,"AttributeId":0,"MiniInterval":1,"MaxInterval":300,"ReportableChange":0}})"},
        {"reporting configuration, failed", [] { SendRepConf(10, kMac, 1, 6, 134, 0, 1, 300, 0); },
         "ReadReportConfig_Respon",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":128,"Data":{"Cluster":6,"Status":134}})"},
        {"configure reporting ok", [] { SendRepConfResult(10, kMac, 1, 6, 0, 0, 126); }, "SetReportParameter_Respon",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":126,"Data":{"Cluster":6,"Status":0}})"},
        {"write attributes failed", [] { SendRepConfResult(10, kMac, 1, 6, 136, 16, 120); }, "SetWritableValue_Respon",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":120,"Data":{"Cluster":6,"Status":136,"AttributeId":16}})"},
        {"raw bind", [] { SendBindDeviceResult(10, kMac, 1, 152, 0); }, "DeviceBind_AddBind_Ack",
         R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":152,"Data":{"Status":0}})"},
        {"firmware progress", [] { SendUpdatePercent(40); }, "ZbGwOperation/Upgrade_Respon",
         R"({"Data_ID":502,"Data":{"Flag":2,"Percent":40}})"},
        {"error reply", [] { SendErrorResult(5, 3); }, "Error_Respon", R"({"Data_ID":404,"Data":{"Error":3}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gSent.clear();
        c.build();
        // Each of these builders must publish exactly once; the operating event, which sends
        // several messages, has its own test.
        ASSERT_EQ(To("broker").size(), 1u);
        EXPECT_EQ(To("broker")[0].topic, c.topic);
        EXPECT_EQ(Compact(To("broker")[0].payload), c.text);
    }
}

TEST_F(BusOutput, BuildersReachTheRightDestinations) {
    struct Case {
        const char *name;
        void (*build)();
        bool cloud;
    };
    // The client descriptor 5 differs from the cloud's 7, so a cloud copy in these rows can come
    // only from the builder marking its message for all.
    const Case cases[] = {
        {"rename reply to a local client is marked for all", [] { SendEqRenameResult(5, 1, kMac, 1, "x"); }, true},
        {"group list answers the client only", [] { SendGroupMessage(5, 3, 1, 1, "g", 0, nullptr); }, false},
        {"join result is local", [] { SendJoinGroupResult(0, 40, 3, 10, kMac, 1); }, false},
        {"reporting result is for all", [] { SendRepConfResult(10, kMac, 1, 6, 0, 0, 126); }, true},
        {"error reply to a local client stays local", [] { SendErrorResult(5, 1); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gSent.clear();
        c.build();
        EXPECT_EQ(To("cloud").size(), c.cloud ? 1u : 0u);
    }
}

TEST_F(BusOutput, DoorLockEventsReportToDataCollectionAndHistory) {
    // A fixed clock makes both time fields predictable. It is released right after the call,
    // before any ASSERT could leave the test early and keep the fixed time for later tests.
    platform_SetClockForTest(std::chrono::system_clock::from_time_t(1700000000));
    SendDoorLockOperatingEventNotificationCommand(10, kMac, 1, 0, 2, 3, 0, 99);  // keypad unlock
    platform_SetClockForTest(std::nullopt);
    // Kept as a copy, since the second half of the test clears gSent. The indexes below depend on
    // the order in which the event code publishes.
    auto cloud = To("cloud");
    ASSERT_EQ(cloud.size(), 3u);  // the all-clients event, data collection, history
    EXPECT_EQ(
        Compact(cloud[0].payload),
        R"({"Device_ID":10,"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":2757,"Data":{"OperationEventSoure":0,"OperationEventCode":2,"UserID":3,"PIN":0,"ZigbeeLocalTime":99}})");
    // The data collection message reuses the event's topic under the other prefix. It leaves out
    // Device_ID, PIN and ZigbeeLocalTime and adds the gateway's own time. Its text is compared
    // without Compact, so the unformatted print style is part of what is checked.
    EXPECT_EQ(cloud[1].prefix, "/LowerToUpper/collect/");
    EXPECT_EQ(cloud[1].topic, "DoorLock/DoorLockOperatingEventNotificationCommand");
    EXPECT_EQ(
        cloud[1].payload,
        R"({"DeviceAddr":"00124b0001020304","Epoint":1,"Data_ID":2757,"Data":{"OperationEventSoure":0,"OperationEventCode":2,"UserID":3,"OperatLockTime":1700000000}})");
    EXPECT_EQ(cloud[2].topic, "DoorLock/AddDoorLockHistory");
    // The lock id joins the address text and the endpoint with an underscore, and the time is a
    // string here but a number in the data collection message.
    EXPECT_EQ(
        cloud[2].payload,
        R"({"DoorLockId":"00124b0001020304_1","DoorLockLocalUserId":3,"OpenLockMode":0,"UnlockTime":"1700000000","UnlockIsSuccess":1})");

    gSent.clear();
    // Source 2 with code 1 is classed as 2 by OperatLockResult, while the earlier 0 with 2 is
    // classed as 1. The event and the data collection message are still sent, which leaves two.
    SendDoorLockOperatingEventNotificationCommand(10, kMac, 1, 2, 1, 3, 0, 99);  // manual lock: no history
    EXPECT_EQ(To("cloud").size(), 2u);
}

TEST(BusReplies, OperationEventClasses) {
    struct Case {
        int source, code, result;
    };
    // Source and code must be judged together: code 2 gives 1 under sources 0, 2, 3 and 15 but 2
    // under source 1, and code 3 gives 0 under source 0 but 2 under source 15.
    const Case cases[] = {{0, 2, 1}, {0, 3, 0}, {0, 15, 0}, {0, 1, 2},  {2, 2, 1},  {2, 9, 1},  {2, 14, 1}, {2, 1, 2},
                          {3, 2, 1}, {3, 1, 2}, {3, 7, 0},  {15, 2, 1}, {15, 0, 0}, {15, 3, 2}, {1, 2, 2},  {4, 0, 2}};
    for (const Case &c : cases) EXPECT_EQ(OperatLockResult(c.source, c.code), c.result) << c.source << "/" << c.code;
}

TEST_F(BusOutput, UpdateResultsChooseTheTopicAndAlwaysReportToTheThingModel) {
    struct Case {
        int dataId, result, isAll;
        const char *topic;  // null: nothing published
        const char *message;
        bool toCloud;
    };
    // The data id selects the topic and the result selects the message, independently of each
    // other. Row 503 has no topic, so even its isAll of 1 brings no cloud copy, yet the thing
    // model is still told. The message texts are compared letter for letter.
    const Case cases[] = {
        {500, 0, 0, "ZbGwOperation/SaveNVFile_Respon", "success", false},
        {501, 1, 1, "ZbGwOperation/RestoreNV_Respon", "failsure:can not find file", true},
        {502, 3, 0, "ZbGwOperation/Upgrade_Respon", "failsure:other", false},
        {503, 0, 1, nullptr, "success", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataId);
        gSent.clear();
        SendUpDateResult(5, c.dataId, c.result, c.isAll);
        if (c.topic) {
            ASSERT_EQ(To("broker").size(), 1u);
            EXPECT_EQ(To("broker")[0].topic, c.topic);
            // Compared raw, so key order and the absence of whitespace both count. For the first
            // row the text is {"Data_ID":500,"Data":{"Flag":0}}.
            EXPECT_EQ(To("broker")[0].payload, "{\"Data_ID\":" + std::to_string(c.dataId) +
                                                   ",\"Data\":{\"Flag\":" + std::to_string(c.result) + "}}");
        } else {
            EXPECT_TRUE(To("broker").empty());
        }
        EXPECT_EQ(To("cloud").size(), c.toCloud ? 1u : 0u);
        ASSERT_EQ(To("thingup").size(), 1u);
        // ThingUp stored the message in the topic field, so this checks the text and not a topic.
        EXPECT_EQ(To("thingup")[0].topic, c.message);
    }
}

}  // namespace
