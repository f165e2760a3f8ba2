// Alarm actions: what each device task sends, the one-action-per-device rule of the lists, which lists a zone's
// alarm runs, the zone action types of 4030 and 4032, push numbers, and the listing forms.
#include "security_fixture.h"

namespace {
using namespace sectest;

// Adds a lamp and a siren to the alarm fixture. The tests use kDoor, which is not added here, as
// the device that the gateway does not know.
struct Actions : Alarm {
    void SetUp() override {
        Alarm::SetUp();
        Add(kLamp, 0x0100, "Lamp");
        Add(kSiren, 0x0403, "Siren");
        // Drops what the setup published, so index 0 of a reply list is the test's own first
        // reply.
        gPublished.clear();
    }
    // Builds an action with a single task for endpoint 1. The data words are passed unsigned and
    // cast, so a value such as 0xFF000005 keeps its bits although it becomes negative in the
    // signed field.
    static SecurityZoneAction_t Task(const Dev &d, uint8_t type, uint32_t d1, uint32_t d2) {
        SecurityZoneAction_t a;
        std::memcpy(a.MacAddr, d.mac, 8);
        a.Epoint = 1;
        a.TaskNum = 1;
        a.Task[0] = {type, static_cast<int32_t>(d1), static_cast<int32_t>(d2)};
        return a;
    }
    // Gives only the comma-separated objects; AddDeviceAction puts the array brackets around them.
    std::string Tasks(const std::vector<std::tuple<int, long, long>> &tasks) {
        std::string out;
        for (const auto &[t, d1, d2] : tasks)
            out += std::string(out.empty() ? "" : ",") + "{\"TaskType\":" + std::to_string(t) + ",\"Data1\":" +
                   std::to_string(d1) + ",\"Data2\":" + std::to_string(d2) + "}";
        return out;
    }
    // The head holds the leading JSON members without braces, such as the mode and action type.
    // That lets one helper serve both the mode handler and the zone handler.
    void AddDeviceAction(Handler h, const std::string &head, const Dev &d, const std::string &tasks) {
        Admin(h, "{" + head + R"(,"Actions":[{"Type":0,"DeviceAddr":")" + d.text + R"(","Epoint":1,"TaskList":[)" +
                     tasks + "]}]}");
    }
};

TEST_F(Actions, EachTaskTypeSendsItsCommand) {
    struct Case {
        const char *name;
        uint8_t type;
        uint32_t d1, d2;
        bool zoneList;
        uint16_t cluster;  // 0: nothing sent
        uint8_t command;
        Bytes data;
    };
    // Values of two bytes go out low byte first: the heating setpoint 0x0834 becomes 34 08, after
    // attribute 0x0012 and type 0x29. Start warning packs the bytes of d1 into one: 0x020101 gives
    // 1 << 4 | 1 << 2 | 2 = 0x16, and squawk packs 0x020100 the same way into 0x06. The four bytes
    // of d2 follow, lowest first, so 0x01320000 | 30 becomes 30, 0, 0x32, 0x01. With 0xFF000005
    // the top byte must still arrive as 0xFF, despite the sign.
    const Case cases[] = {
        {"on", 1, 1, 0, false, 0x0006, 0x01, {}},
        {"level", 3, 0x80, 0, false, 0x0008, 0x04, {0x80, 0x00, 0x00}},
        {"hue and saturation", 4, 0x10, 0x20, false, 0x0300, 0x06, {0x10, 0x20, 0x00, 0x00}},
        {"setpoint raise", 5, 0x01, 0x0F, false, 0x0201, 0x00, {0x01, 0x0F}},
        {"system mode", 5, 0x03, 0x04, false, 0x0201, 0x02, {0x1C, 0x00, 0x30, 0x04}},
        {"heating setpoint", 5, 0x04, 0x0834, false, 0x0201, 0x02, {0x12, 0x00, 0x29, 0x34, 0x08}},
        {"fan mode", 5, 0x06, 0x02, false, 0x0202, 0x02, {0x00, 0x00, 0x30, 0x02}},
        {"0x1000 in a zone list", 5, 0x07, 0x0100, true, 0x0201, 0x02, {0x00, 0x10, 0x29, 0x00, 0x01}},
        {"0x1000 not in a mode list", 5, 0x07, 0x0100, false, 0, 0, {}},
        {"covering stop", 6, 0x02, 0, false, 0x0102, 0x02, {}},
        {"covering lift value", 6, 0x04, 0x1234, false, 0x0102, 0x04, {0x34, 0x12}},
        {"covering tilt percentage", 6, 0x08, 0x32, false, 0x0102, 0x08, {0x32}},
        {"identify", 7, 30, 0, false, 0x0003, 0x00, {30, 0x00}},
        {"start warning", 8, 0x020101, 0x01320000 | 30, false, 0x0502, 0x00, {0x16, 30, 0x00, 0x32, 0x01}},
        {"start warning, strobe level above 2^31", 8, 0x000001, 0xFF000005, false, 0x0502, 0x00, {0x10, 5, 0, 0, 0xFF}},
        {"squawk", 9, 0x020100, 0, false, 0x0502, 0x01, {0x06}},
        {"unknown type", 12, 1, 1, false, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        security_RunActions({Task(kLamp, c.type, c.d1, c.d2)}, c.zoneList);
        // ZclFrames hands out the frames sent since its last call, so each case sees only its own.
        std::vector<Zcl> frames = ZclFrames();
        if (c.cluster == 0) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        // The short address is stored low byte first, so the second byte is shifted up.
        EXPECT_EQ(frames[0].nwk, kLamp.nwk[0] | kLamp.nwk[1] << 8);
        EXPECT_EQ(frames[0].cluster, c.cluster);
        EXPECT_EQ(frames[0].command, c.command);
        EXPECT_EQ(frames[0].data, c.data);
    }
    // A scene action and an action of an unknown device send nothing here; the rest of the list still runs.
    SecurityZoneAction_t scene;
    scene.Type = 1;
    scene.ScenesId = 3;
    // The lamp's task comes last on purpose: its Off command (0x00) is the only frame, which shows
    // that the two entries before it did not end the run.
    security_RunActions({Task(kDoor, 1, 1, 0), scene, Task(kLamp, 1, 0, 0)}, false);
    std::vector<Zcl> frames = ZclFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 0x00);
}

TEST_F(Actions, AListHoldsOneActionPerDeviceWithItsLastTasks) {
    AddDeviceAction(Security_ModeAddOutputAciton, R"("ModeId":1,"ActionType":1)", kLamp, Tasks({{1, 1, 0}}));
    // The second request for the same device replaces the tasks of the first instead of adding an
    // entry. It carries nine tasks where an action holds eight, so the eighth, with Data1 = 7, is
    // overwritten by the ninth, with Data1 = 9.
    AddDeviceAction(Security_ModeAddOutputAciton, R"("ModeId":1,"ActionType":1)", kLamp,
                    Tasks({{1, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 3, 0}, {3, 4, 0}, {3, 5, 0}, {3, 6, 0}, {3, 7, 0}, {3, 9, 0}}));
    const auto &list = SecurityModeListGetRecordById(1)->ProtectionSucceedActionsHead;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].TaskNum, 8);
    EXPECT_EQ(list[0].Task[0].TaskType, 1);
    EXPECT_EQ(list[0].Task[0].Data1, 0);
    EXPECT_EQ(list[0].Task[7].Data1, 9);  // the ninth took the eighth slot
    auto replies = Datas("Security/AddModeActon_Respon");
    ASSERT_EQ(replies.size(), 2u);
    const cJSON *entry = cJSON_GetArrayItem(cJSON_GetObjectItem(replies[1], "Actions"), 0);
    EXPECT_EQ(Num(entry, "Status"), 0);
    // The reply repeats all nine tasks of the request, although only eight are stored.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(entry, "TaskList")), 9);
    // Unknown devices and unknown modes are answered; an action type outside 1 to 6 stores nothing.
    gPublished.clear();
    AddDeviceAction(Security_ModeAddOutputAciton, R"("ModeId":1,"ActionType":1)", kDoor, Tasks({{1, 1, 0}}));
    // An unknown device is reported in the Status of its own entry, as the other entries of a
    // request could still succeed.
    EXPECT_EQ(Num(cJSON_GetArrayItem(cJSON_GetObjectItem(Datas("Security/AddModeActon_Respon")[0], "Actions"), 0), "Status"), 1);
    AddDeviceAction(Security_ModeAddOutputAciton, R"("ModeId":1,"ActionType":9)", kSiren, Tasks({{1, 1, 0}}));
    EXPECT_EQ(SecurityModeListGetRecordById(1)->ProtectionSucceedActionsHead.size(), 1u);
    gPublished.clear();
    AddDeviceAction(Security_ModeAddOutputAciton, R"("ModeId":8,"ActionType":1)", kSiren, Tasks({{1, 1, 0}}));
    // An unknown mode fails the request as a whole, so the answer is in Result at the top level
    // and not in the Status of an entry.
    EXPECT_EQ(Num(Datas("Security/AddModeActon_Respon")[0], "Result"), 1);

    // 4008 removes it; 4027 runs a list at once, the zone-action list of a mode included.
    gPublished.clear();
    // The second entry names a scene that was not added to this list. It gets Status 1, and the
    // lamp's removal goes through all the same.
    Admin(Security_ModeDeleteOutputAction, std::string(R"({"ModeId":1,"ActionType":1,"Actions":[{"Type":0,"DeviceAddr":")") +
                                               kLamp.text + R"(","Epoint":1},{"Type":1,"ScenesId":4}]})");
    const cJSON *removed = cJSON_GetObjectItem(Datas("Security/RemoveActonFromMode_Respon")[0], "Actions");
    EXPECT_EQ(Num(cJSON_GetArrayItem(removed, 0), "Status"), 0);
    EXPECT_EQ(Num(cJSON_GetArrayItem(removed, 1), "Status"), 1);
    EXPECT_TRUE(SecurityModeListGetRecordById(1)->ProtectionSucceedActionsHead.empty());
    AddDeviceAction(Security_ModeAddOutputAciton, R"("ModeId":1,"ActionType":6)", kLamp, Tasks({{1, 1, 0}}));
    // Empties the recorded frames, so the count below covers only what the test run of the list
    // sends.
    ZclFrames();
    Admin(Security_ModeOutputActionTest, R"({"ModeId":1,"ActionType":6})");
    EXPECT_EQ(ZclFrames().size(), 1u);
}

TEST_F(Actions, AZonesAlarmRunsTheSharedActionsFirst) {
    // The action type picks the zone that stores the action: 3 goes to zone 254, whose list is
    // shared, while 4 and 1 go to the zones of the same number. Each action sends to a different
    // cluster, so a frame tells which list it came from.
    AddDeviceAction(Security_ZoneAddOutputAction, R"("ActionType":3)", kLamp, Tasks({{1, 1, 0}}));   // zone 254
    AddDeviceAction(Security_ZoneAddOutputAction, R"("ActionType":4)", kSiren, Tasks({{9, 0, 0}}));  // zone 4
    AddDeviceAction(Security_ZoneAddOutputAction, R"("ActionType":1)", kSiren, Tasks({{7, 5, 0}}));  // zone 1
    ASSERT_EQ(SecurityListGetRecordById(254)->ZoneActionHead.size(), 1u);
    ZclFrames();
    SecurityNode four = SecurityListGetRecordById(4);
    // The MAC passed is that of the triggering device, which must be known for any action to run.
    // The cast only fits the parameter type, as the test's constant is const.
    Security_OnZoneAction(four.get(), const_cast<uint8_t *>(kLamp.mac), 1);
    std::vector<Zcl> f = ZclFrames();
    ASSERT_EQ(f.size(), 2u);
    // The order matters here: the lamp's On from the shared list goes first, then the siren's
    // squawk from zone 4's own list.
    EXPECT_EQ(f[0].cluster, 0x0006);
    EXPECT_EQ(f[1].cluster, 0x0502);
    SecurityNode one = SecurityListGetRecordById(1);
    Security_OnZoneAction(one.get(), const_cast<uint8_t *>(kLamp.mac), 1);
    f = ZclFrames();
    ASSERT_EQ(f.size(), 2u);  // its own list, twice
    // Both frames are Identify from zone 1's own list. The lamp's On is absent, so the shared list
    // does not run for this zone.
    EXPECT_EQ(f[0].cluster, 0x0003);
    EXPECT_EQ(f[1].cluster, 0x0003);
    // A triggering device that is gone: nothing at all.
    Security_OnZoneAction(four.get(), const_cast<uint8_t *>(kDoor.mac), 1);
    EXPECT_TRUE(ZclFrames().empty());
    // The perimeter alarm runs the shared list once.
    Security_OnZoneActionPerimeterDelayTrigger(four.get());
    // A single frame means that the squawk in zone 4's own list is left out.
    EXPECT_EQ(ZclFrames().size(), 1u);
}

TEST_F(Actions, PushNumbersAreHeldOnceAndListedLast) {
    // The number 111 appears twice in one request. The repeat is ignored and does not move the
    // number to the front, so the list ends as 222, 111.
    const char *add = R"({"ActionType":253,"Actions":[{"Type":2,"PushTarget":[{"PushNumber":"111"},{"PushNumber":"222"},{"PushNumber":"111"}]}]})";
    Admin(Security_ZoneAddOutputAction, add);
    SecurityNode duress = SecurityListGetRecordById(253);
    ASSERT_EQ(duress->PushNumberHead.size(), 2u);
    EXPECT_STREQ(duress->PushNumberHead[0].PushNumber, "222");  // newest first
    Admin(Security_ZonePushNumberAddRemarkNote, R"({"ActionType":253,"PushNumber":"111","PushNumberNote":"mum"})");
    EXPECT_EQ(Num(Datas("Security/AddPushNumberNote_Respon")[0], "Result"), 0);
    // A note can be added only to a number already in the list, so 333 gets Result 1. Nothing was
    // cleared in between, which makes this the second reply.
    Admin(Security_ZonePushNumberAddRemarkNote, R"({"ActionType":253,"PushNumber":"333","PushNumberNote":"x"})");
    EXPECT_EQ(Num(Datas("Security/AddPushNumberNote_Respon")[1], "Result"), 1);

    AddDeviceAction(Security_ZoneAddOutputAction, R"("ActionType":253)", kLamp, Tasks({{1, 1, 0}}));
    gPublished.clear();
    Request(Security_ZoneGetOutputAction, R"({"ActionType":253})");  // no login needed
    auto d = Datas("Security/CatZoneAction_Respon");
    ASSERT_EQ(d.size(), 1u);
    const cJSON *actions = cJSON_GetObjectItem(d[0], "Actions");
    // The device action is one entry, and all push numbers together form one more at the end.
    ASSERT_EQ(cJSON_GetArraySize(actions), 2);
    // Unlike the mode listing, the zone listing carries no device name.
    EXPECT_FALSE(cJSON_GetObjectItem(cJSON_GetArrayItem(actions, 0), "ESName"));
    const cJSON *push = cJSON_GetArrayItem(actions, 1);
    EXPECT_EQ(Num(push, "Type"), 2);
    // Index 1 is the number 111, since the newest, 222, is listed first.
    EXPECT_EQ(Str(cJSON_GetArrayItem(cJSON_GetObjectItem(push, "PushTarget"), 1), "PushNumberNote"), "mum");

    gPublished.clear();
    Admin(Security_ZoneDeleteOutputAction, R"({"ActionType":253,"Actions":[{"Type":2,"PushTarget":[{"PushNumber":"111"},{"PushNumber":"999"}]}]})");
    const cJSON *entry = cJSON_GetArrayItem(cJSON_GetObjectItem(Datas("Security/DelZoneAction_Respon")[0], "Actions"), 0);
    // Only the number that was really removed is repeated in the reply; 999 was not in the list
    // and is left out. The number 222 stays stored.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(entry, "PushTarget")), 1);
    EXPECT_EQ(SecurityListGetRecordById(253)->PushNumberHead.size(), 1u);

    // Action type 6 lists zone 3; an unknown zone answers Result 1.
    gPublished.clear();
    AddDeviceAction(Security_ZoneAddOutputAction, R"("ActionType":6)", kSiren, Tasks({{8, 1, 0}}));
    EXPECT_EQ(SecurityListGetRecordById(3)->ZoneActionHead.size(), 1u);
    Request(Security_ZoneGetOutputAction, R"({"ActionType":77})");
    EXPECT_EQ(Num(Datas("Security/CatZoneAction_Respon")[0], "Result"), 1);
}

TEST_F(Actions, TheModeListingNamesDevicesAndScenes) {
    AddDeviceAction(Security_ModeAddOutputAciton, R"("ModeId":2,"ActionType":5)", kSiren, Tasks({{8, 1, 2}}));
    // Put into the list directly, because a request for an unknown device is answered with Status
    // 1 and would not store it.
    SecurityModeAction_t gone = Task(kDoor, 1, 1, 0);
    SecurityModeListAddActionMember(2, gone, 5);  // a device that is no longer known
    gPublished.clear();
    Request(Security_ModeGetModeInfoById, R"({"ModeId":2})");
    auto d = Datas("Security/GetModeInfoById_Respon");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(Num(d[0], "ZoneNum"), 3);
    const cJSON *delay = cJSON_GetObjectItem(d[0], "DelayActions");
    // The entry of the unknown device is still listed, after the siren, but with an empty name.
    ASSERT_EQ(cJSON_GetArraySize(delay), 2);
    const cJSON *siren = cJSON_GetArrayItem(delay, 0);
    EXPECT_EQ(Str(siren, "DeviceAddr"), kSiren.text);
    EXPECT_EQ(Str(siren, "ESName"), "Siren");
    // Follows the sibling links from the first member to the fourth. The check is on the order of
    // the members, which a lookup by name would not show.
    EXPECT_STREQ(siren->child->next->next->next->string, "ESName");  // before "TaskList"
    EXPECT_EQ(Str(cJSON_GetArrayItem(delay, 1), "ESName"), "");
    // These lists were not filled in this test, yet each must be present as an array, so a client
    // need not handle a missing member.
    for (const char *list : {"ProtectionSucceedActions", "ProtectionFailActions", "WithdrawSucceedActions",
                             "WithdrawFailActions", "ZoneActions"})
        EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(d[0], list))) << list;
}
}  // namespace
