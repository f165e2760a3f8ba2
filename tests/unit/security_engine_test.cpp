// The alarm engine: the verdict on zone status changes by zone type and arming state, the delays with a stepped
// clock, the arming settings, refusals and open sensors, the duress disarm, logic arming and disarming, and the
// perimeter delays.
#include "security_fixture.h"

#include "store/logic_table.h"

namespace {
using namespace sectest;

struct Engine : Alarm {
    void SetUp() override {
        Alarm::SetUp();
        Sensor(kSmoke, 1);
        Sensor(kSilent, 2);
        Sensor(kDoor, 3);
        Sensor(kMotion, 4);
        Sensor(kFence, 5);
        Add(kLamp, 0x0100, "Lamp");
        Add(kSiren, 0x0403, "Siren");
        Admin(Security_UserPasswordSet, R"({"UserId":1,"Password":"1111"})");
        Admin(Security_UserPasswordSet, R"({"UserId":5,"Password":"5555"})");
        gPublished.clear();
    }
    void Arm(int mode, int setting = 1, const std::string &extra = "") {
        Request(Security_ModeDefendingMode, "{\"ModeId\":" + std::to_string(mode) +
                                                R"(,"UserPassword":"1111","Setting":)" + std::to_string(setting) +
                                                extra + "}");
    }
    void Disarm(const char *password = "1111") {
        Request(Security_ModeWithdrawMode, std::string(R"({"UserPassword":")") + password + "\"}");
    }
    static SecurityModeNode Mode(int id) { return SecurityModeListGetRecordById(static_cast<uint16_t>(id)); }
    int ArmResult() {
        auto d = Datas("Security/EnableMode_Respon");
        return d.empty() ? -9999 : Num(d[0], "Result");
    }
    // A lamp action (on/off task) in a mode's list or a zone's list.
    void ModeLamp(int mode, int list, int onOff) {
        Admin(Security_ModeAddOutputAciton, "{\"ModeId\":" + std::to_string(mode) + ",\"ActionType\":" +
                                                std::to_string(list) + R"(,"Actions":[{"Type":0,"DeviceAddr":")" +
                                                kLamp.text + R"(","Epoint":1,"TaskList":[{"TaskType":1,"Data1":)" +
                                                std::to_string(onOff) + R"(,"Data2":0}]}]})");
    }
    void ZoneTask(int actionType, const Dev &d, int taskType, long d1, long d2) {
        Admin(Security_ZoneAddOutputAction, "{\"ActionType\":" + std::to_string(actionType) +
                                                R"(,"Actions":[{"Type":0,"DeviceAddr":")" + d.text +
                                                R"(","Epoint":1,"TaskList":[{"TaskType":)" + std::to_string(taskType) +
                                                ",\"Data1\":" + std::to_string(d1) + ",\"Data2\":" +
                                                std::to_string(d2) + "}]}]})");
    }
    // (cluster, command, first data byte) of the frames to a device.
    std::vector<std::tuple<uint16_t, uint8_t, int>> FramesTo(const Dev &d) {
        std::vector<std::tuple<uint16_t, uint8_t, int>> out;
        for (const Zcl &z : ZclFrames())
            if (z.nwk == (d.nwk[0] | d.nwk[1] << 8)) out.emplace_back(z.cluster, z.command, z.data.empty() ? -1 : z.data[0]);
        return out;
    }
};

enum class Verdict { Alarm, Delay, Nothing };

TEST_F(Engine, ZoneStatusChangesByZoneTypeAndArmingState) {
    enum class State { Disarmed, Armed, ExitDelay, ArmingDelay, EntryDelay };
    auto arrange = [&](State s) {
        if (g_SecurityMode != 0) Disarm();
        security_ResetEngineForTest();
        ctimer_ResetForTest();
        if (s == State::Armed) {
            Arm(2);
            Step(11);
        } else if (s == State::ExitDelay) {
            Arm(2);
        } else if (s == State::ArmingDelay) {
            Arm(2, 1, R"(,"IsDelayStart":1)");
        } else if (s == State::EntryDelay) {
            Arm(2);
            Step(11);
            Status(kDoor, 1);
            ASSERT_EQ(Mode(2)->IsDelay, 1);
        }
        gPublished.clear();
    };
    struct Case {
        const Dev *sensor;
        State state;
        uint16_t status;
        Verdict verdict;
    };
    using S = State;
    using V = Verdict;
    const Case cases[] = {
        // 24-hour zones alarm in every state, on their trigger bits only.
        {&kSmoke, S::Disarmed, 1, V::Alarm},  {&kSmoke, S::ArmingDelay, 1, V::Alarm},
        {&kSmoke, S::EntryDelay, 1, V::Alarm}, {&kSilent, S::Disarmed, 1, V::Alarm},
        {&kSmoke, S::Disarmed, 2, V::Nothing},
        // The entry/exit zone waits out the exit delay, then starts entry delays.
        {&kDoor, S::Disarmed, 1, V::Nothing}, {&kDoor, S::ExitDelay, 1, V::Nothing},
        {&kDoor, S::ArmingDelay, 1, V::Nothing}, {&kDoor, S::Armed, 1, V::Delay},
        {&kDoor, S::EntryDelay, 1, V::Delay}, {&kDoor, S::Armed, 2, V::Nothing},
        // The interior zone alarms at once, but not while an entry delay or the arming delay runs.
        {&kMotion, S::Disarmed, 1, V::Nothing}, {&kMotion, S::Armed, 1, V::Alarm},
        {&kMotion, S::ExitDelay, 1, V::Alarm}, {&kMotion, S::ArmingDelay, 1, V::Nothing},
        {&kMotion, S::EntryDelay, 1, V::Nothing},
        // The perimeter zone alarms at once whenever it is watched.
        {&kFence, S::Armed, 1, V::Alarm}, {&kFence, S::EntryDelay, 1, V::Alarm},
        {&kFence, S::ArmingDelay, 1, V::Nothing}, {&kFence, S::Armed, 4, V::Nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sensor->text) + " state " + std::to_string(static_cast<int>(c.state)) +
                     " status " + std::to_string(c.status));
        arrange(c.state);
        const int before = Mode(2)->IsDelay;
        EXPECT_EQ(Status(*c.sensor, c.status), 1);
        const bool alarm = Count("Security_ModeTriggerReport") == 1;
        const bool delay = Mode(2)->IsDelay == before + 1;
        EXPECT_EQ(alarm ? V::Alarm : delay ? V::Delay : V::Nothing, c.verdict);
    }

    // Mode 1 does not watch the interior zone; a bypassed sensor updates its status and never alarms.
    arrange(S::Disarmed);
    Arm(1);
    Step(11);
    gPublished.clear();
    Status(kMotion, 1);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 0u);
    Admin(Security_ZoneInputDeviceSetByPass,
          std::string(R"({"ZoneId":1,"MacAddr":")") + kSmoke.text + R"(","Epoint":1,"IsByPass":1})");
    gPublished.clear();
    Status(kSmoke, 1);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 0u);
    EXPECT_EQ(SecurityListGetRecordById(1)->Headmembers[0].ZoneStauts, 1);
    // A sensor of no zone: the caller forgets the zone.
    uint8_t mac[8];
    std::memcpy(mac, kLamp.mac, 8);
    EXPECT_EQ(Security_ZoneStatusChangeNotificationHandle(mac, 1, 3, 1), 0);
    EXPECT_EQ(Security_ZoneStatusChangeNotificationHandle(mac, 1, 0, 1), 0);
}

TEST_F(Engine, ExitAndEntryDelaysRunTheirOwnLengths) {
    g_SecurityGoOutDelayTime = 10;
    g_SecurityDelayTime = 6;
    ZoneTask(6, kSiren, 8, 0x020101, 0x01320000 | 30);  // zone 3's alarm: the siren, mode 1, strobe 1, level 2
    Arm(2);
    EXPECT_EQ(ArmResult(), 0);
    Step(5);
    Status(kDoor, 1);
    EXPECT_EQ(Mode(2)->IsDelay, 0);  // inside the exit delay
    EXPECT_EQ(Count("Security/ZoneTriggerReport"), 1u);
    Step(6);
    EXPECT_EQ(Mode(2)->IsOnGoOutDelay, 0);
    Status(kDoor, 1);
    EXPECT_EQ(Mode(2)->IsDelay, 1);
    Step(4);
    Status(kMotion, 1);  // no interior alarm while the entry delay runs
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 0u);
    ZclFrames();
    Step(1);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 0u);
    Step(1);  // six seconds after the door
    auto alarms = Datas("Security_ModeTriggerReport");
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(Num(alarms[0], "ZoneId"), 3);
    EXPECT_EQ(Str(alarms[0], "MacAddr"), kDoor.text);
    EXPECT_EQ(Num(alarms[0], "ModeId"), 2);
    EXPECT_EQ(Mode(2)->IsDelay, 0);
    EXPECT_EQ(FramesTo(kSiren), (std::vector<std::tuple<uint16_t, uint8_t, int>>{{0x0502, 0x00, 0x16}}));
    // The alarm went to the cloud as a push with its token; the local copy has none.
    bool cloudPush = false;
    for (const CloudSent &c : gCloud)
        cloudPush |= c.topic == "Security/PushInfo" && c.payload.find("\"Data_ID\":4022") != std::string::npos &&
                     c.payload.find("LoginAccessToken") != std::string::npos;
    EXPECT_TRUE(cloudPush);
    for (const Published &p : Topic("Security/PushInfo")) EXPECT_EQ(p.payload.find("LoginAccessToken"), std::string::npos);
    // With no entry delay left, the interior zone alarms at once.
    gPublished.clear();
    Status(kMotion, 1);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 1u);
}

TEST_F(Engine, ADelayOfAnEarlierArmingNeverActsOnALaterOne) {
    g_SecurityGoOutDelayTime = 10;
    g_SecurityDelayTime = 30;
    Arm(2);
    Step(11);
    Status(kDoor, 1);  // entry delay until +41
    Step(4);
    Disarm();
    EXPECT_EQ(Num(Datas("Security/WithdrawMode_Respon")[0], "Result"), 0);
    Step(1);
    Arm(2);  // exit delay until +26
    Step(11);
    Status(kDoor, 1);  // a new entry delay until +57
    gPublished.clear();
    Step(15);  // +41: the first arming's delay ends and does nothing
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 0u);
    EXPECT_EQ(Mode(2)->IsDelay, 1);
    Step(16);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 1u);
}

TEST_F(Engine, SettingsTwoAndThreeChangeWhatTheFirstTriggerDoes) {
    Arm(2, 3);
    EXPECT_EQ(ArmResult(), 5);  // mode 2 does not allow them
    EXPECT_EQ(g_SecurityMode, 0);
    Admin(Security_ModeAddNewMode, R"({"ModeName":"night","AllowDisable":1})");
    const int night = Num(Datas("Security/AddNewMode_Respon")[0], "ModeId");
    EXPECT_EQ(night, 3);
    Admin(Security_ZoneInMode, R"({"ModeId":3,"ZoneList":[{"ZoneId":4}]})");

    gPublished.clear();
    Arm(night, 3);
    Step(11);
    Status(kMotion, 1);
    EXPECT_EQ(Count("Security/ZoneTriggerReport"), 1u);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 0u);
    EXPECT_EQ(Mode(night)->Setting, 1);
    Status(kMotion, 1);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 1u);
    Disarm();

    gPublished.clear();
    Arm(night, 2);
    Step(11);
    Status(kMotion, 1);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 1u);
    EXPECT_EQ(g_SecurityMode, 0);
    EXPECT_EQ(Mode(night)->Setting, 0);
    EXPECT_EQ(Count("Security/WithdrawMode_Respon"), 0u);
    gPublished.clear();
    Security_ModeGetModeInUsing(7);
    EXPECT_EQ(Num(Datas("Security/GetModeUsing_Respon")[0], "Result"), 1);
}

TEST_F(Engine, ArmingIsRefusedForWrongPasswordsArmedModesAndOpenSensors) {
    ModeLamp(2, 2, 1);  // arming refused: the lamp goes on
    Request(Security_ModeDefendingMode, R"({"ModeId":2,"UserPassword":"5555","Setting":1})");
    EXPECT_EQ(ArmResult(), 2);  // the duress password never arms
    gPublished.clear();
    Request(Security_ModeDefendingMode, R"({"ModeId":2,"UserPassword":"qutep","Setting":1})");
    EXPECT_EQ(ArmResult(), 2);
    gPublished.clear();
    Arm(9);
    EXPECT_EQ(ArmResult(), 1);
    gPublished.clear();
    Arm(2, 0);
    EXPECT_TRUE(gPublished.empty());

    Status(kDoor, 1);  // left open while disarmed
    ZclFrames();
    for (const char *check : {"1", "7"}) {  // any non-zero check checks
        SCOPED_TRACE(check);
        gPublished.clear();
        Arm(2, 1, std::string(",\"CheckIASStatus\":") + check);
        EXPECT_EQ(ArmResult(), 3);
        auto d = Datas("Security/EnableMode_Respon")[0];
        EXPECT_EQ(Str(d, "IASMac"), kDoor.text);
        EXPECT_EQ(Num(d, "IASStatus"), 1);
        EXPECT_EQ(Num(d, "ZoneId"), 3);
        EXPECT_EQ(g_SecurityMode, 0);
        EXPECT_EQ(Mode(2)->Setting, 0);
        EXPECT_EQ(FramesTo(kLamp), (std::vector<std::tuple<uint16_t, uint8_t, int>>{{0x0006, 0x01, -1}}));
    }
    // A momentary sensor is not checked.
    Sensor(kDoor, 3, 1);
    gPublished.clear();
    Arm(2, 1, R"(,"CheckIASStatus":1)");
    EXPECT_EQ(ArmResult(), 0);
    gPublished.clear();
    Arm(1);
    auto d = Datas("Security/EnableMode_Respon");
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(Num(d[0], "Result"), 4);
    EXPECT_EQ(Num(d[0], "ModeIdBeUsing"), 2);
}

TEST_F(Engine, TheDuressPasswordDisarmsAndRaisesTheSilentAlarm) {
    Admin(Security_ZoneAddOutputAction, R"({"ActionType":253,"Actions":[{"Type":2,"PushTarget":[{"PushNumber":"13800000000"}]}]})");
    ZoneTask(2, kSiren, 9, 0x020100, 0);  // zone 2: squawk
    Arm(1);
    gPublished.clear();
    gCloud.clear();
    ZclFrames();
    Disarm("5555");
    auto w = Datas("Security/WithdrawMode_Respon");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(Num(w[0], "Result"), 0);
    EXPECT_EQ(Num(w[0], "PasswordType"), 1);
    EXPECT_EQ(g_SecurityMode, 0);
    auto trig = Datas("Security/ZoneTriggerReport");
    ASSERT_EQ(trig.size(), 1u);
    EXPECT_EQ(Num(trig[0], "ZoneId"), 2);
    EXPECT_EQ(Num(trig[0], "ForceToWithdraw"), 1);
    auto alarm = Datas("Security_ModeTriggerReport");
    ASSERT_EQ(alarm.size(), 1u);
    EXPECT_EQ(Num(alarm[0], "ModeId"), 0);
    EXPECT_EQ(Num(alarm[0], "ZoneId"), 2);
    EXPECT_EQ(Str(cJSON_GetArrayItem(cJSON_GetObjectItem(alarm[0], "PushTarget"), 0), "PushNumber"), "13800000000");
    // Zone 2's own list runs twice; no device of the alarm.
    EXPECT_EQ(FramesTo(kSiren), (std::vector<std::tuple<uint16_t, uint8_t, int>>{{0x0502, 0x01, 0x06}, {0x0502, 0x01, 0x06}}));
    // The duress push: the cloud's copy carries the token, the local one does not.
    std::string duress;
    for (const CloudSent &c : gCloud)
        if (c.payload.find("PhoneNumList[0]") != std::string::npos) duress = c.payload;
    ASSERT_FALSE(duress.empty());
    JsonHolder push(duress);
    EXPECT_EQ(Str(push.get(), "PhoneNumList[0]"), "13800000000");
    EXPECT_EQ(Str(push.get(), "SnsTemplateParamValList[0]"), "无");
    EXPECT_EQ(Str(push.get(), "SnsTemplateParamValList[1]"), "24小时静音防区");
    EXPECT_EQ(Str(push.get(), "SnsTemplateParamValList[3]"), "胁迫密码撤防");
    EXPECT_TRUE(cJSON_GetObjectItem(push.get(), "LoginAccessToken"));
    bool local = false;
    for (const Published &p : Topic("Security/PushInfo")) {
        EXPECT_EQ(p.payload.find("LoginAccessToken"), std::string::npos);
        local |= p.payload.find("PhoneNumList[0]") != std::string::npos;
    }
    EXPECT_TRUE(local);
}

TEST_F(Engine, LogicActionsArmAndDisarmWithTheModesPermissions) {
    ModeLamp(2, 3, 0);  // mode 2 disarmed: lamp off
    ModeLamp(1, 1, 1);  // mode 1 armed: lamp on
    ModeLamp(1, 4, 2);  // mode 1 refuses to disarm: toggle
    Arm(2);
    gPublished.clear();
    ZclFrames();
    ActionsList action;
    action.GSId = 1;
    action.SecuritySetting = 1;
    Security_ModeDefendingOrWithdrawModeIsLogicAction(&action);
    EXPECT_EQ(g_SecurityMode, 1);
    EXPECT_EQ(Mode(2)->Setting, 0);
    EXPECT_EQ(FramesTo(kLamp), (std::vector<std::tuple<uint16_t, uint8_t, int>>{{0x0006, 0x00, -1}, {0x0006, 0x01, -1}}));
    auto way = Datas("Security/EnOrWithdrawSucceedReport");
    ASSERT_EQ(way.size(), 1u);
    EXPECT_EQ(Num(way[0], "EnOrWithdraw"), 0);
    EXPECT_EQ(Num(way[0], "ModeId"), 1);
    EXPECT_EQ(Mode(1)->IsOnGoOutDelay, 0);  // no exit delay for a logic arming
    // The logic-action push puts the time first.
    const std::string text = Topic("Security/PushInfo").back().payload;
    EXPECT_LT(text.find("\"Time\""), text.find("\"Data_ID\""));

    // Mode 1 does not let a logic rule disarm it.
    action.SecuritySetting = 0;
    action.GSId = 0;
    Security_ModeDefendingOrWithdrawModeIsLogicAction(&action);
    EXPECT_EQ(g_SecurityMode, 1);
    EXPECT_EQ(FramesTo(kLamp), (std::vector<std::tuple<uint16_t, uint8_t, int>>{{0x0006, 0x02, -1}}));
    action.GSId = 255;
    action.SecuritySetting = 1;
    Security_ModeDefendingOrWithdrawModeIsLogicAction(&action);
    EXPECT_EQ(g_SecurityMode, 1);
}

TEST_F(Engine, APerimeterZoneWithDelayChecksAfterArmingAndAlarmsAfterItsDelay) {
    g_SecurityDelayTime = 5;
    auto zone = std::make_shared<SecurityRecord_t>();
    zone->id = 6;
    zone->ZoneType = 7;
    std::strcpy(zone->name, "garden");
    SecurityListAddSecurity(zone);
    Sensor(kLamp, 6);  // any endpoint can be a sensor
    Admin(Security_ModeAddNewMode, R"({"ModeName":"away","AllowDelay":1})");
    Admin(Security_ZoneInMode, R"({"ModeId":3,"ZoneList":[{"ZoneId":6}]})");
    ModeLamp(3, 5, 1);
    Status(kLamp, 1);  // open before arming
    gPublished.clear();
    Arm(3, 1, R"(,"CheckIASStatus":1)");
    EXPECT_EQ(ArmResult(), 0);  // the delayed perimeter is not an open sensor at arming
    ZclFrames();
    Step(5);
    auto trig = Datas("Security/ZoneTriggerReport");
    ASSERT_EQ(trig.size(), 1u);
    EXPECT_EQ(Num(trig[0], "ZoneId"), 6);
    EXPECT_EQ(Str(trig[0], "ZoneName"), "garden");
    EXPECT_EQ(Num(trig[0], "ZoneType"), 7);
    EXPECT_EQ(Mode(3)->IsDelay, 1);
    EXPECT_EQ(FramesTo(kLamp).size(), 1u);  // the delay actions
    Step(5);
    auto alarm = Datas("Security_ModeTriggerReport");
    ASSERT_EQ(alarm.size(), 1u);
    EXPECT_EQ(Num(alarm[0], "ZoneId"), 6);
    EXPECT_EQ(Str(alarm[0], "ZoneName"), "garden");
    EXPECT_EQ(Mode(3)->IsDelay, 0);
}
}  // namespace
