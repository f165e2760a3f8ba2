// Alarm zones and modes: the fixed records made at start, sensors of zones, zones of modes, the mode commands,
// the whole-configuration series of 4036, device removal, and changes refused whole when a record would not fit.
#include "security_fixture.h"

namespace {
using namespace sectest;

constexpr char kZoneFile[] = "/home/qdu/qzkDat/ZbGwSecurityZoneInfoFile.dat";

struct Zones : Alarm {
    std::string ReadFile(const char *path) const {
        std::ifstream f(platform_Path(path));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The mode must exist, as its record is used directly. The ids come in list order, so the
    // expected vectors fix the order too.
    std::vector<uint16_t> ZonesOfMode(int id) {
        std::vector<uint16_t> out;
        for (const auto &z : SecurityModeListGetRecordById(static_cast<uint16_t>(id))->ZoneListHead) out.push_back(z.ZoneId);
        return out;
    }
    // Takes the key from each element of the last answer's list. An element without the key gives
    // -9999, and no answer gives an empty vector, so neither passes for a real status.
    std::vector<int> Statuses(const char *topic, const char *list, const char *key = "Status") {
        std::vector<int> out;
        auto d = Datas(topic);
        const cJSON *el = nullptr;
        if (!d.empty()) cJSON_ArrayForEach(el, cJSON_GetObjectItem(d.back(), list)) out.push_back(Num(el, key));
        return out;
    }
};

TEST_F(Zones, AFreshGatewayHasTheFixedZonesAndModesAndASecondStartAddsNone) {
    // Pairs of zone id and type. They differ for zone 5 only, whose type is 6.
    const std::pair<uint16_t, uint8_t> fixed[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {254, 254}, {253, 253}};
    for (const auto &[id, type] : fixed) {
        SCOPED_TRACE(id);
        SecurityNode z = SecurityListGetRecordById(id);
        ASSERT_TRUE(z);
        EXPECT_EQ(z->ZoneType, type);
    }
    EXPECT_EQ(g_SecurityNum, 7);
    EXPECT_EQ(ZonesOfMode(1), (std::vector<uint16_t>{3, 5}));
    EXPECT_EQ(ZonesOfMode(2), (std::vector<uint16_t>{3, 4, 5}));
    // The file's text before the second start. Comparing it afterwards catches records written
    // again even where the count in memory would stay 7.
    const std::string zones = ReadFile(kZoneFile);
    securityList_CloseDatabase();
    securityModeList_CloseDatabase();
    SecurityListInitDatabase(platform_Path(kZoneFile).c_str());
    SecurityModeListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat").c_str());
    Load();
    EXPECT_EQ(g_SecurityNum, 7);
    EXPECT_EQ(g_SecurityModeNum, 2);
    EXPECT_EQ(ReadFile(kZoneFile), zones);
}

TEST_F(Zones, ASensorBelongsToOneZone) {
    Add(kMotion);
    Sensor(kMotion, 4);
    EXPECT_EQ(Statuses("Security/AddEqToZone_Respon", "DeviceList"), (std::vector<int>{0}));
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kMotion.mac, 1)->SecurityZoneId, 4);
    gPublished.clear();
    // The sensor stays in zone 4: its element answers 2, while Result is 0 because zone 3 itself
    // exists. Result speaks for the request, Status for each device.
    Sensor(kMotion, 3);
    EXPECT_EQ(Statuses("Security/AddEqToZone_Respon", "DeviceList"), (std::vector<int>{2}));
    EXPECT_EQ(Num(Datas("Security/AddEqToZone_Respon")[0], "Result"), 0);
    gPublished.clear();
    Sensor(kMotion, 4, 1, 3);  // only the flags change
    EXPECT_EQ(Statuses("Security/AddEqToZone_Respon", "DeviceList"), (std::vector<int>{0}));
    SecurityNode four = SecurityListGetRecordById(4);
    ASSERT_EQ(four->Headmembers.size(), 1u);
    EXPECT_EQ(four->Headmembers[0].MomentStatus, 1);
    EXPECT_EQ(four->Headmembers[0].TriggerZoneStatus, 3);
    // Unknown devices, and upper-case MAC text (look-ups compare exactly), are answered per element.
    gPublished.clear();
    // Three elements but two statuses: the one without MacAddr gets no entry in the answer, so
    // statuses cannot be matched to the request by position alone.
    Admin(Security_ZoneAddInputSecurityDevice, R"({"ZoneId":3,"DeviceList":[{"MacAddr":"00124B0000000002","Epoint":1,)"
                                               R"("MomentStatus":0,"TriggerZoneStatus":1},{"MacAddr":"0000000000000099",)"
                                               R"("Epoint":1,"MomentStatus":0,"TriggerZoneStatus":1},{"Epoint":1}]})");
    EXPECT_EQ(Statuses("Security/AddEqToZone_Respon", "DeviceList"), (std::vector<int>{1, 1}));
    gPublished.clear();
    Admin(Security_ZoneAddInputSecurityDevice, R"({"ZoneId":9,"DeviceList":[]})");
    EXPECT_EQ(Num(Datas("Security/AddEqToZone_Respon")[0], "Result"), 1);

    gPublished.clear();
    // Same MAC, two endpoints: endpoint 1 is the member and goes with 0, endpoint 2 is not one and
    // answers 1.
    Admin(Security_ZoneDeleteInputSecurityDevice, std::string(R"({"ZoneId":4,"RemoveDeviceList":[{"MacAddr":")") +
                                                      kMotion.text + R"(","Epoint":1},{"MacAddr":")" + kMotion.text +
                                                      R"(","Epoint":2}]})");
    EXPECT_EQ(Statuses("Security/RemoveEqToZone_Respon", "RemoveDeviceList"), (std::vector<int>{0, 1}));
    // Membership is held twice, in the device's SecurityZoneId and in the zone's member list, and
    // both must be undone.
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kMotion.mac, 1)->SecurityZoneId, 0);
    EXPECT_TRUE(SecurityListGetRecordById(4)->Headmembers.empty());
}

TEST_F(Zones, ModeCommandsKeepTheFixedModesAndTheTwentyFourHourZones) {
    // Four outcomes in one request: zone 1 is a 24-hour zone and answers 3, zone 3 is in the mode
    // already and answers 2, zone 9 does not exist and answers 1, and 254 joins with 0. Mode 2
    // goes from 3, 4, 5 to 3, 4, 5, 254.
    Admin(Security_ZoneInMode, R"({"ModeId":2,"ZoneList":[{"ZoneId":1},{"ZoneId":3},{"ZoneId":9},{"ZoneId":254}]})");
    auto d = Datas("Security/ZoneJoinMode_Respon");
    const cJSON *first = cJSON_GetArrayItem(cJSON_GetObjectItem(d[0], "ZoneList"), 0);
    // For this refusal the code stands under "Stauts" and there is no "Status", which is why
    // Statuses reads -9999 for the first element.
    EXPECT_EQ(Num(first, "Stauts"), 3);
    EXPECT_FALSE(cJSON_GetObjectItem(first, "Status"));
    EXPECT_EQ(Statuses("Security/ZoneJoinMode_Respon", "ZoneList"), (std::vector<int>{-9999, 2, 1, 0}));
    EXPECT_EQ(ZonesOfMode(2), (std::vector<uint16_t>{3, 4, 5, 254}));

    gPublished.clear();
    Admin(Security_ModeAddNewMode, "{}");
    auto m = Datas("Security/AddNewMode_Respon");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(Num(m[0], "ModeId"), 3);
    EXPECT_EQ(Num(m[0], "AllowWithdraw"), 1);
    EXPECT_EQ(Num(m[0], "AllowDisable"), 0);
    EXPECT_EQ(Num(m[0], "AllowDelay"), 0);
    // Mode 1 is fixed, so adding over it and deleting it both answer 2. Searching the payload as
    // text avoids naming each command's topic.
    for (Handler h : {Security_ModeAddNewMode, Security_ModeDeleteMode}) {
        gPublished.clear();
        Admin(h, R"({"ModeId":1,"ModeName":"x"})");
        ASSERT_EQ(gPublished.size(), 1u);
        EXPECT_NE(gPublished[0].payload.find("\"Result\":2"), std::string::npos);
    }
    EXPECT_STREQ(SecurityModeListGetRecordById(1)->ModeName, "");

    // Deleting the armed mode leaves the gateway disarmed, running nothing.
    Admin(Security_ModeAddOutputAciton, std::string(R"({"ModeId":3,"ActionType":3,"Actions":[{"Type":0,"DeviceAddr":")") +
                                            kMacText + R"(","Epoint":1,"TaskList":[{"TaskType":1,"Data1":1,"Data2":0}]}]})");
    Admin(Security_UserPasswordSet, R"({"UserId":1,"Password":"1111"})");
    Request(Security_ModeDefendingMode, R"({"ModeId":3,"UserPassword":"1111","Setting":1})");
    ASSERT_EQ(g_SecurityMode, 3);
    // Drops the frames that arming sent. A frame found after the delete would then come from the
    // action given to mode 3, which must not run when the mode goes.
    Frames();
    gPublished.clear();
    Admin(Security_ModeDeleteMode, R"({"ModeId":3})");
    EXPECT_EQ(g_SecurityMode, 0);
    EXPECT_FALSE(SecurityModeListGetRecordById(3));
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(Count("Security/WithdrawMode_Respon"), 0u);

    gPublished.clear();
    Admin(Security_ZoneInputDeviceSetByPass, R"({"ZoneId":3,"MacAddr":"x","Epoint":1,"IsByPass":1})");
    EXPECT_EQ(Num(Datas("Security/EqByPass_Respon")[0], "Result"), 3);
    // The number picks the zone by id: zone 5 changes, though its own type is 6.
    Admin(Security_ZonePushMessageIfDisable, R"({"ZoneType":5,"IsDisablePushMessage":1})");
    EXPECT_EQ(SecurityListGetRecordById(5)->IsDisablePushMessage, 1);
    // Only the entrance time is sent, so the exit time must stay at 10.
    Admin(Security_ZoneEntryExitSetDelayTime, R"({"EntranceDelayTime":25})");
    EXPECT_EQ(g_SecurityDelayTime, 25);
    EXPECT_EQ(g_SecurityGoOutDelayTime, 10);
}

TEST_F(Zones, TheWholeConfigurationComesInItsOrder) {
    Security_ZoneGetAllZoneListInfo(7, nullptr);
    std::vector<std::string> topics;
    std::vector<int> types;
    for (const Published &p : gPublished) {
        topics.push_back(p.topic);
        JsonHolder j(p.payload);
        EXPECT_EQ(Num(j.get(), "Data_ID"), 4036);
        if (p.topic == "Security/GetZoneAction_Respon") types.push_back(Num(cJSON_GetObjectItem(j.get(), "Data"), "ActionType"));
    }
    std::vector<std::string> expected;
    // Six pairs of device list and action, then the current mode: thirteen messages, in which
    // ActionType 3 comes last, after 6.
    for (int i = 0; i < 6; ++i) {
        expected.push_back("Security/GetZoneDeviceList_Respon");
        expected.push_back("Security/GetZoneAction_Respon");
    }
    expected.push_back("Security/GetCurrentMode_Respon");
    EXPECT_EQ(topics, expected);
    EXPECT_EQ(types, (std::vector<int>{1, 2, 4, 5, 6, 3}));
    auto inputs = Datas("Security/GetZoneDeviceList_Respon");
    // Index 4 is the fifth pair, zone 5 with type 6. The sixth names zone 6, which is not among
    // the fixed zones, so its device list answers 1.
    EXPECT_EQ(Num(inputs[4], "ZoneType"), 6);
    EXPECT_EQ(Num(inputs[5], "Result"), 1);
    EXPECT_EQ(Num(inputs[5], "ZoneId"), 6);
    EXPECT_EQ(Num(Datas("Security/GetCurrentMode_Respon")[0], "Result"), 1);

    // An armed-mode id that names no mode is repaired to disarmed.
    g_SecurityMode = 77;
    gPublished.clear();
    Security_ZoneGetAllZoneListInfo(7, nullptr);
    EXPECT_EQ(Num(Datas("Security/GetCurrentMode_Respon")[0], "Result"), 1);
    // Asking for the configuration also writes: the stale 77 becomes 0, and the answer is the same
    // Result 1 as for a disarmed gateway.
    EXPECT_EQ(g_SecurityMode, 0);
}

TEST_F(Zones, ARemovedDeviceLeavesEveryZoneAndModeList) {
    // Two endpoints of one device go to different places: endpoint 1 to zone 3, endpoint 2 to zone
    // 4 and to an action of mode 2. The removal gets only the MAC, so it must find them all.
    Add(kDoor, 0x0402, "Door", 1);
    Add(kDoor, 0x0402, "Door", 2);
    Sensor(kDoor, 3);
    Admin(Security_ZoneAddInputSecurityDevice, std::string(R"({"ZoneId":4,"DeviceList":[{"MacAddr":")") + kDoor.text +
                                                   R"(","Epoint":2,"MomentStatus":0,"TriggerZoneStatus":1}]})");
    Admin(Security_ModeAddOutputAciton, std::string(R"({"ModeId":2,"ActionType":1,"Actions":[{"Type":0,"DeviceAddr":")") +
                                            kDoor.text + R"(","Epoint":2,"TaskList":[{"TaskType":1,"Data1":1,"Data2":0}]}]})");
    // Both lists must hold something first, or the empty checks below would prove nothing.
    ASSERT_EQ(SecurityListGetRecordById(4)->Headmembers.size(), 1u);
    ASSERT_EQ(SecurityModeListGetRecordById(2)->ProtectionSucceedActionsHead.size(), 1u);
    Security_ModeAndZoneDeleteEPDevice(kDoor.mac);
    EXPECT_TRUE(SecurityListGetRecordById(3)->Headmembers.empty());
    EXPECT_TRUE(SecurityListGetRecordById(4)->Headmembers.empty());
    EXPECT_TRUE(SecurityModeListGetRecordById(2)->ProtectionSucceedActionsHead.empty());
    // And so does the file.
    securityList_CloseDatabase();
    SecurityListInitDatabase(platform_Path(kZoneFile).c_str());
    SecurityListToMemory();
    EXPECT_TRUE(SecurityListGetRecordById(3)->Headmembers.empty());
}

TEST_F(Zones, ASensorThatWouldNotFitTheZoneRecordIsRefusedAndNothingIsLost) {
    std::string list;
    for (int i = 0; i < 100; ++i) {
        Dev d = kDoor;
        // Byte 1 runs from 1 to 100 here and from 0x20 to 0x83 in nwk, so the hundred devices are
        // distinct and both values fit a byte.
        d.mac[1] = static_cast<uint8_t>(i + 1);
        d.nwk[1] = static_cast<uint8_t>(0x20 + i);
        Add(d);
        char text[17];
        devList_MacText(d.mac, text);
        list += std::string(list.empty() ? "" : ",") + R"({"MacAddr":")" + text +
                R"(","Epoint":1,"MomentStatus":0,"TriggerZoneStatus":1})";
    }
    Admin(Security_ZoneAddInputSecurityDevice, R"({"ZoneId":3,"DeviceList":[)" + list + "]}");
    std::vector<int> st = Statuses("Security/AddEqToZone_Respon", "DeviceList");
    ASSERT_EQ(st.size(), 100u);
    const size_t kept = SecurityListGetRecordById(3)->Headmembers.size();
    // The exact number depends on the length of the record line, so only bounds are checked. The
    // upper one matters most: with all 100 kept, the limit would not have been reached.
    EXPECT_GT(kept, 40u);
    EXPECT_LT(kept, 100u);
    // There are as many zeros as members, so the answer does not report a sensor as added that was
    // left out.
    EXPECT_EQ(static_cast<size_t>(std::count(st.begin(), st.end(), 0)), kept);
    EXPECT_EQ(st.back(), 1);
    securityList_CloseDatabase();
    SecurityListInitDatabase(platform_Path(kZoneFile).c_str());
    SecurityListToMemory();
    // The same number after reopening shows that the line was stored whole and that the refusals
    // did not cost the accepted members.
    EXPECT_EQ(SecurityListGetRecordById(3)->Headmembers.size(), kept);
}
}  // namespace
