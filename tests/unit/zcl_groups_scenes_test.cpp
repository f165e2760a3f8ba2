// Groups, device scenes and alarms: the frames of client requests byte for byte, the group answers kept in the group
// list and its file, the gateway's group commands, and the alarm events.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "coord/dispatch.h"
#include "full_medium.h"
#include "store/group_table.h"
#include "zcl/zcl_alarms.h"
#include "zcl/zcl_groups.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;

// Adds to the control fixture what the group tests need: ways to feed a device's answer to a
// handler and to read the resulting group list both from memory and from its file.
struct GroupsScenes : ControlFixture {
    static std::string GroupFile() {
        std::ifstream f(platform_Path("/home/qdu/qzkDat/ZbGwGrouplistFile.dat"));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // A device's cluster answer as the dispatcher hands it over.
    static void Answer(void (*handler)(unsigned char *), uint16_t cluster, uint8_t command, const Bytes &data,
                       const uint8_t nwk[2] = kNwk) {
        Bytes b = Body(0, 1, cluster, command, data, nwk);
        // Body leaves this byte at 0; 1 marks the command as specific to its cluster. The handler
        // receives only a pointer, so the data length inside the body is all it has to judge the
        // size by.
        b[5] = 1;
        handler(b.data());
    }
    // Returns the lines that are neither empty nor start with a semicolon. Counting these shows
    // how many records are in force, whatever other lines the file still holds.
    std::vector<std::string> Live(const std::string &file) const {
        std::vector<std::string> out;
        std::istringstream in(file);
        for (std::string l; std::getline(in, l);)
            if (!l.empty() && l[0] != ';') out.push_back(l);
        return out;
    }
    // Ids come in list order, newest first, since groups are added at the head. The list lock is
    // held for the whole walk so that no node changes under it.
    static std::vector<uint16_t> GroupIds() {
        std::vector<uint16_t> ids;
        std::lock_guard<std::mutex> lock(groupList_Lock());
        for (GroupNode g = groupList_Head(); g; g = g->next) ids.push_back(g->id);
        return ids;
    }
};

TEST_F(GroupsScenes, RequestsPutTheseFramesOnTheLine) {
    const Bytes light{0x34, 0x12};
    // The quotes belong to the value because it is pasted into the request as JSON. A group
    // address such as 300 is pasted bare and so arrives as a number.
    const std::string unknown = "\"00124b00010203ff\"";
    // A row with nullopt must leave the line silent. Requests to a group use its id as address,
    // endpoint 0 and mode 1: 300 becomes 2C 01. The last zero of the add-group data is an empty
    // group name, as is the zero after the transition time in scene add.
    RunCases({
        {"add group 300", Req(4, 0, 2, R"({"GroupId":300})"), Expected{0, light, 1, 2, 0x0004, 0, {0x2C, 0x01, 0x00}}},
        {"view group", Req(4, 1, 2, R"({"GroupId":300})"), Expected{0, light, 1, 2, 0x0004, 1, {0x2C, 0x01}}},
        {"membership: the count alone", Req(4, 2, 2, R"({"GroupIdCount":3})"),
         Expected{0, light, 1, 2, 0x0004, 2, {0x03}}},
        {"remove group", Req(4, 3, 2, R"({"GroupId":300})"), Expected{0, light, 1, 2, 0x0004, 3, {0x2C, 0x01}}},
        {"remove all groups", Req(4, 4, 2, "{}"), Expected{0, light, 1, 2, 0x0004, 4, {}}},
        {"add if identifying keeps all 16 bits", Req(4, 5, 2, R"({"GroupId":300})"),
         Expected{0, light, 1, 2, 0x0004, 5, {0x2C, 0x01, 0x00}}},
        {"remove group 300 from the group itself", Req(4, 206, 2, "{}", "300"),
         Expected{0, {0x2C, 0x01}, 0, 1, 0x0004, 3, {0x2C, 0x01}}},
        {"add without GroupId", Req(4, 0, 2, "{}"), std::nullopt},
        {"GroupId of the wrong type", Req(4, 3, 2, R"({"GroupId":"1"})"), std::nullopt},
        {"add to an unknown device", Req(4, 0, 2, R"({"GroupId":1})", unknown), std::nullopt},
        {"scene add", Req(5, 0, 2, R"({"GroupId":2,"SceneId":7,"Trantime":10,"ExtensionData1":6,"ExtensionData2":1,"ExtensionData3":1})"),
         Expected{0, light, 1, 2, 0x0005, 0, {0x02, 0x00, 0x07, 0x0A, 0x00, 0x00, 0x06, 0x00, 0x01, 0x01}}},
        {"scene add without ExtensionData3", Req(5, 0, 2, R"({"GroupId":2,"SceneId":7,"Trantime":10,"ExtensionData1":6,"ExtensionData2":1})"),
         std::nullopt},
        {"scene view", Req(5, 1, 2, R"({"GroupId":2,"SceneId":7})"), Expected{0, light, 1, 2, 0x0005, 1, {2, 0, 7}}},
        {"scene remove", Req(5, 2, 2, R"({"GroupId":2,"SceneId":7})"), Expected{0, light, 1, 2, 0x0005, 2, {2, 0, 7}}},
        {"scene remove all", Req(5, 3, 2, R"({"GroupId":2})"), Expected{0, light, 1, 2, 0x0005, 3, {2, 0}}},
        {"scene store", Req(5, 4, 2, R"({"GroupId":2,"SceneId":7})"), Expected{0, light, 1, 2, 0x0005, 4, {2, 0, 7}}},
        {"scene recall goes to the group, whatever DeviceAddr says", Req(5, 5, 2, R"({"GroupId":2,"SceneId":7})", unknown),
         Expected{0, {0x02, 0x00}, 0, 1, 0x0005, 5, {2, 0, 7}}},
        {"scene membership", Req(5, 6, 2, R"({"GroupId":2})"), Expected{0, light, 1, 2, 0x0005, 6, {2, 0}}},
        {"scene remove all of an unknown device", Req(5, 3, 2, R"({"GroupId":2})", unknown), std::nullopt},
        {"reset alarm", Req(9, 0, 2, R"({"AlarmCode":16,"ClusterId":1})"), Expected{0, light, 1, 2, 0x0009, 0, {0x10, 0x01, 0x00}}},
        {"reset alarm without ClusterId", Req(9, 0, 2, R"({"AlarmCode":16})"), std::nullopt},
        {"reset all alarms", Req(9, 1, 2, "{}"), Expected{0, light, 1, 2, 0x0009, 1, {}}},
        {"get alarm", Req(9, 2, 2, "{}"), Expected{0, light, 1, 2, 0x0009, 2, {}}},
        {"reset alarm log", Req(9, 3, 2, "{}"), Expected{0, light, 1, 2, 0x0009, 3, {}}},
        {"alarms of an unknown device", Req(9, 2, 2, "{}", unknown), std::nullopt},
    });
}

// The four entries are a known device, an unknown one, an address of the wrong type and the known
// device again. Two frames prove that a bad entry is passed over and does not end the list.
TEST_F(GroupsScenes, ListCommandsSkipWhatTheyCannotAddress) {
    Request(R"({"Cluster_ID":4,"Command":100,"Data":{"GroupId":9,"DeviceList":[)"
            R"({"DeviceAddr":"00124b0001020304","Epoint":1},{"DeviceAddr":"00124b00010203ff","Epoint":1},)"
            R"({"DeviceAddr":1,"Epoint":1},{"DeviceAddr":"00124b0001020304","Epoint":1}]}})");
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], ExpectedFrame(Expected{0, {0x34, 0x12}, 1, 2, 0x0004, 0, {9, 0, 0}}, 0));
    // Skipped entries are silent: the client gets no error for the unknown device in the list.
    EXPECT_EQ(ErrorReplies(), 0);
    // Command 300 is the removing counterpart. It sends cluster command 3 with the group id alone,
    // without the empty name that adding carries.
    Request(R"({"Cluster_ID":4,"Command":300,"Data":{"GroupId":9,"DeviceList":[{"DeviceAddr":"00124b0001020304","Epoint":1}]}})");
    frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedFrame(Expected{0, {0x34, 0x12}, 1, 2, 0x0004, 3, {9, 0}}, 0));
    Request(R"({"Cluster_ID":4,"Command":300,"Data":{"GroupId":9,"DeviceList":{}}})");
    EXPECT_TRUE(Frames().empty());
}

// The steps build on each other: group 300 is created, gains a second member, then loses both.
// Messages are never cleared in between, so the expected counts on a topic are running totals.
TEST_F(GroupsScenes, AnswersKeepTheGroupListAndItsFile) {
    // Duplicate counts as joined: the unknown group is made with this one member.
    Answer(Device_ZCL7XGroupAddGroupResponse, 4, 0, {0x8A, 0x2C, 0x01});
    auto joins = Topic("Group/Join_Respon");
    ASSERT_EQ(joins.size(), 1u);
    JsonHolder j(joins[0].payload);
    EXPECT_EQ(Path(j.get(), {"Data", "Status"})->valueint, 138);
    EXPECT_EQ(Path(j.get(), {"Data", "GroupId"})->valueint, 300);
    EXPECT_EQ(Path(j.get(), {"Data_ID"})->valueint, 40);
    // The new group stands at the head, before the fixture's group 5. That one was never written
    // to the file, which is why only one live line is expected below.
    EXPECT_EQ(GroupIds(), (std::vector<uint16_t>{300, 5}));
    auto lines = Live(GroupFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("0x012C"), std::string::npos);
    EXPECT_NE(lines[0].find("00:12:4B:00:01:02:03:04 , 0x01"), std::string::npos);

    // A refusal changes no group but is still reported.
    Answer(Device_ZCL7XGroupAddGroupResponse, 4, 0, {0x89, 0x07, 0x00});
    EXPECT_EQ(GroupIds(), (std::vector<uint16_t>{300, 5}));
    // The second message is the report of the refusal, status 0x89 for group 7.
    EXPECT_EQ(Topic("Group/Join_Respon").size(), 2u);

    // The same member again is not stored twice; a second member rewrites the line.
    Answer(Device_ZCL7XGroupAddGroupResponse, 4, 0, {0x00, 0x2C, 0x01});
    ZigbeeNode two = AddDevice(0x0100, 1, 2);
    Bytes b = Body(0, 1, 4, 0, {0x00, 0x2C, 0x01});
    // Byte 4 is the sender's endpoint. Both endpoints share MAC and short address, so this byte
    // alone tells the two members apart.
    b[4] = 2;
    Device_ZCL7XGroupAddGroupResponse(b.data());
    EXPECT_EQ(groupListGetRecordByGroupId(300)->Headmembers.size(), 2u);
    lines = Live(GroupFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(", 0x02 ,"), std::string::npos);

    // Removal of the last members deletes the group, from the list and from the file.
    Answer(Device_ZCL7XGroupRemoveGroupResponse, 4, 3, {0x00, 0x2C, 0x01});
    EXPECT_EQ(Live(GroupFile()).size(), 1u);
    // The body is reused for a removal: byte 8 is the command and byte 11 the first data byte, the
    // status. Endpoint 2 and group 300 stay in place from the join.
    b[8] = 3;
    b[11] = 0x85;
    Device_ZCL7XGroupRemoveGroupResponse(b.data());  // a failed removal still takes the member out
    EXPECT_EQ(GroupIds(), (std::vector<uint16_t>{5}));
    EXPECT_TRUE(Live(GroupFile()).empty());
    auto removes = Topic("Group/Remove");
    ASSERT_EQ(removes.size(), 2u);
    // The temporary JsonHolder lives until the end of the full expression, so the tree still
    // exists when valueint is compared. A pointer kept from it would dangle on the next line.
    EXPECT_EQ(Path(JsonHolder(removes[0].payload).get(), {"Data_ID"})->valueint, 43);

    // Unknown senders and short answers change nothing.
    const uint8_t other[2] = {0x99, 0x99};
    // The first answer comes from an address no device has, the second holds a status and only
    // half a group id. Had either been accepted, group 1 would appear in the list.
    Answer(Device_ZCL7XGroupAddGroupResponse, 4, 0, {0x00, 0x01, 0x00}, other);
    Answer(Device_ZCL7XGroupAddGroupResponse, 4, 0, {0x00, 0x01});
    EXPECT_EQ(GroupIds(), (std::vector<uint16_t>{5}));
}

// A group change whose new line the medium refuses (as a power cut after its first step would) leaves the stored
// group as it was: the answers and the rename store the new line before the old one goes.
TEST_F(GroupsScenes, AGroupChangeThatCannotBeWrittenKeepsTheStoredGroup) {
    AddDevice(0x0100, 1, 2);
    auto answer = [](uint8_t command, uint8_t endpoint) {
        Bytes b = Body(0, 1, 4, command, {0x00, 0x2C, 0x01});
        b[4] = endpoint;
        b[5] = 1;
        return b;
    };
    // twoMembers adds endpoint 2 before the change. The removal needs it: with a single member the
    // group would rightly disappear and the case would prove nothing.
    struct Case {
        const char *name;
        bool twoMembers;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"an Add Group answer of a second member", false,
         [&] { Device_ZCL7XGroupAddGroupResponse(answer(0, 2).data()); }},
        {"a Remove Group answer that leaves a member", true,
         [&] { Device_ZCL7XGroupRemoveGroupResponse(answer(3, 2).data()); }},
        {"a rename", false,
         [&] { Request(R"({"DeviceAddr":300,"Cluster_ID":0,"Command":203,"Data":{"GroupName":"Hall"}})"); }},
    };
    const std::string path = platform_Path("/home/qdu/qzkDat/ZbGwGrouplistFile.dat");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new file. The database is closed before the file is deleted and
        // opened again on the fresh path, so no record of an earlier case can satisfy the check.
        groupList_CloseDatabase();
        std::filesystem::remove(path);
        groupListInitDatabase(path.c_str());
        Answer(Device_ZCL7XGroupAddGroupResponse, 4, 0, {0x00, 0x2C, 0x01});
        if (c.twoMembers) Device_ZCL7XGroupAddGroupResponse(answer(0, 2).data());
        {
            // The block limits the refusing medium to the change itself. The joins before it must
            // be stored, and the file must be usable again when it is reopened after it.
            FullMedium full(path);
            c.change();
        }
        // Closing, reopening and loading again makes the lookup depend on what the file holds, not
        // on what the change left in memory.
        groupList_CloseDatabase();
        groupListInitDatabase(path.c_str());
        EXPECT_EQ(groupListToMemory(), 1);
        EXPECT_TRUE(groupListGetRecordByGroupId(300)) << "group 300 lost";
    }
}

TEST_F(GroupsScenes, MembershipAnswerReadsOnlyWhatTheFrameCarries) {
    // Count 200, two ids present.
    Answer(Device_ZCL7XGroupGetGroupMembershipResponse, 4, 2, {0x05, 200, 0x2C, 0x01, 0x05, 0x00});
    // The data is six bytes: capacity, count and two ids. The text repeats the claimed count c8
    // but lists only 012c and 0005, so the id loop is bounded by the data length as well.
    auto debug = Topic("DebugRsp");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].payload, "[(ZDevice_Mgr)Device_ZCL7XGroupGetGroupMembershipResponse]Lo_Capacity=05,"
                                "Lo_Groupcount=c8,Lo_GroupListStr=012c 0005 ");
    // A view answer that ends after the group id has no name field; the name must come out empty.
    Answer(Device_ZCL7XGroupViewResponse, 4, 1, {0x00, 0x2C, 0x01});
    debug = Topic("DebugRsp");
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[1].payload,
              "[(ZDevice_Mgr)Device_ZCL7XGroupViewResponse]Lo_Status=00,Lo_GroupId=012c,Lo_GroupNameStr=");
}

TEST_F(GroupsScenes, GatewayGroupCommands) {
    auto gateway = [](int command, const std::string &addr, const std::string &data) {
        Request("{\"DeviceAddr\":" + addr + ",\"Cluster_ID\":0,\"Command\":" + std::to_string(command) +
                ",\"Data\":" + data + "}");
    };
    // Added at the head one after another, these give the order 4, 2, 1 and then the fixture's 5.
    // The gap at 3 is what the request for a new id must find.
    for (uint16_t id : {1, 2, 4}) GroupListAddGroup(std::make_shared<groupRecord_t>(groupRecord_t{id, 0, "", 0, {}, nullptr}));
    gateway(201, "0", "{}");
    auto ids = Topic("Group/GetNewId_Respon");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Path(JsonHolder(ids[0].payload).get(), {"Data", "NewGroupId"})->valueint, 3);

    const std::string forty(40, 'n');
    gateway(203, "4", "{\"GroupName\":\"" + forty + "\"}");
    // The name of 40 characters is cut to 31. The file check looks for the closing quote right
    // after the 31st, so a longer stored name would fail.
    EXPECT_EQ(groupListGetRecordByGroupId(4)->name, std::string(31, 'n'));
    EXPECT_NE(GroupFile().find("\"" + std::string(31, 'n') + "\""), std::string::npos);
    auto renamed = Topic("Group/Rename_Respon");
    ASSERT_EQ(renamed.size(), 1u);
    // Group 77 does not exist and earns an error, while a name that is not text is ignored.
    // Neither adds a rename reply, so that count stays at 1.
    gateway(203, "77", R"({"GroupName":"x"})");
    EXPECT_EQ(ErrorReplies(), 1);
    gateway(203, "4", R"({"GroupName":5})");
    EXPECT_EQ(Topic("Group/Rename_Respon").size(), 1u);

    // Command 202 publishes one message per group, whereas 204 below puts all groups into a single
    // message with their sum.
    gateway(202, "0", "{}");
    EXPECT_EQ(Topic("Group/GetAllInfo_Respon").size(), 4u);  // 4, 2, 1 and the fixture's 5
    gateway(204, "0", "{}");
    auto list = Topic("Group/GetInfoNotMemberr_Respon");
    ASSERT_EQ(list.size(), 1u);
    JsonHolder l(list[0].payload);
    EXPECT_EQ(Path(l.get(), {"Data", "GroupSum"})->valueint, 4);
    EXPECT_EQ(cJSON_GetArraySize(Path(l.get(), {"Data", "GroupList"})), 4);
    gateway(205, "300", "{}");
    auto members = Topic("Group/GetDeviceList_Respon");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].payload, R"({"DeviceAddr":300,"Data_ID":205,"Data":{"Result":0}})");

    for (uint16_t id : {1, 2, 4, 5}) GroupListRemoveGroup(id);
    // The four earlier messages on this topic must go first. With no groups left, the command
    // still answers once, with a sum of 0.
    gPublished.clear();
    gateway(202, "0", "{}");
    auto none = Topic("Group/GetAllInfo_Respon");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].payload, R"({"DeviceAddr":0,"Data_ID":202,"Data":{"GroupSum":0}})");
}

// Through the received-frame dispatcher: an answer is taken as the endpoint's that sent it, even when another endpoint
// of the same address comes first in the list.
TEST_F(GroupsScenes, TheDispatcherHandsTheSendingEndpointOn) {
    // The two answers differ in cluster and data only; both are sent as command 0 by endpoint 1.
    const struct {
        const char *name;
        uint16_t cluster;
        Bytes data;
        const char *topic;
    } cases[] = {
        {"group joined", 0x0004, {0x00, 0x2C, 0x01}, "Group/Join_Respon"},
        {"alarm", 0x0009, {0xD8, 0x01, 0x01}, "Alarms/SendAlarmInform"},
    };
    AddDevice(0x0100, 1, 2);  // at the head, before endpoint 1
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gPublished.clear();
        Bytes b = Body(0, 1, c.cluster, 0, c.data);
        b[5] = 1;
        mscomm_ZBCoordRxInNormalResolveMsCommData(b.data(), static_cast<unsigned short>(b.size()), 0);
        auto events = Topic(c.topic);
        ASSERT_EQ(events.size(), 1u);
        JsonHolder j(events[0].payload);
        EXPECT_EQ(Path(j.get(), {"Epoint"})->valueint, 1);
    }
    // The first case created this group, and the check after the loop shows the same choice of
    // endpoint in the stored member as in the published event.
    GroupNode g = groupListGetRecordByGroupId(300);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Headmembers.size(), 1u);
    EXPECT_EQ(g->Headmembers[0].endpoint, 1);
}

// The alarm data is the code, then the cluster id: D8 is 216 and 01 01 is 0x0101. The record cases
// below cover the answers to a get-alarm request.
TEST_F(GroupsScenes, AlarmsBecomeEvents) {
    Answer(Device_ZCLAlarmsGetAlarmInformHandle, 9, 0, {0xD8, 0x01, 0x01});
    auto alarms = Topic("Alarms/SendAlarmInform");
    ASSERT_EQ(alarms.size(), 1u);
    JsonHolder a(alarms[0].payload);
    EXPECT_EQ(Path(a.get(), {"Data_ID"})->valueint, 9003);
    EXPECT_STREQ(Path(a.get(), {"DeviceAddr"})->valuestring, kMacText);
    EXPECT_EQ(Path(a.get(), {"Data", "AlarmCode"})->valueint, 216);
    EXPECT_EQ(Path(a.get(), {"Data", "ClusterId"})->valueint, 0x0101);

    struct RecordCase {
        const char *name;
        Bytes data;
        std::string data_json;  // "" when nothing is published
    };
    // A complete success needs eight bytes: status, code, two of cluster and four of time. 78 56
    // 34 12 is read low byte first as 0x12345678, or 305419896.
    const RecordCase cases[] = {
        {"a failure carries the status only", {0x80}, R"({"Status":128})"},
        {"a success carries the record", {0x00, 0x10, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12},
         R"({"Status":0,"AlarmCode":16,"ClusterId":1,"TimeStamp":305419896})"},
        {"a success cut short is dropped", {0x00, 0x10, 0x01}, ""},
        {"no status at all", {}, ""},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        gPublished.clear();
        Answer(Device_ZCLAlarmsGetRecordHandle, 9, 1, c.data);
        auto records = Topic("Alarms/GetRecord_Respon");
        if (c.data_json.empty()) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        JsonHolder r(records[0].payload);
        EXPECT_EQ(Path(r.get(), {"Data_ID"})->valueint, 9002);
        // Comparing the printed text also fixes the order of the fields and rules out extra ones.
        // cJSON allocates the text, so it has to be released after the comparison.
        char *data = cJSON_PrintUnformatted(Path(r.get(), {"Data"}));
        EXPECT_EQ(std::string(data), c.data_json);
        cJSON_free(data);
    }
}
}  // namespace
