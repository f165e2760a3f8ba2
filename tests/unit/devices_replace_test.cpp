// Device replacement in the tables: requests that change nothing, and one home whose scenes, alarm zones, logic
// rules and standard bindings name the old device, checked after a restart from the files and on the ZDO frames.
#include "devices_removal_fixture.h"

#include <fstream>
#include <sstream>

#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "devices/device_replace.h"
#include "full_medium.h"
#include "net/multi_gw_link.h"
#include "store/logic_list.h"
#include "store/logic_table.h"
#include "store/scene_table.h"
#include "store/security_zone_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

namespace {
using namespace fx;
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1) == 0;  // the 200 ms bind pauses, read once

// MAC bytes are kept low byte first and written high byte first, so this array reads as the text
// in kOldText. Change both together.
constexpr uint8_t kOld[8] = {0x01, 0x01, 0x01, 0x01, 0x00, 0x4b, 0x12, 0x00};
constexpr char kOldText[] = "00124b0001010101";
constexpr uint8_t kOldNwk[2] = {0x11, 0x11};
constexpr uint8_t kNew[8] = {0x02, 0x02, 0x02, 0x02, 0x00, 0x4b, 0x12, 0x00};
constexpr char kNewText[] = "00124b0002020202";
constexpr uint8_t kNewNwk[2] = {0x22, 0x22};
constexpr uint8_t kSwitch[8] = {0x03, 0x03, 0x03, 0x03, 0x00, 0x4b, 0x12, 0x00};
constexpr uint8_t kSwitchNwk[2] = {0x33, 0x33};
constexpr uint8_t kLight[8] = {0x04, 0x04, 0x04, 0x04, 0x00, 0x4b, 0x12, 0x00};
constexpr uint8_t kLightNwk[2] = {0x44, 0x44};
constexpr uint8_t kCoord[8] = {0x09, 0x09, 0x09, 0x09, 0x00, 0x4b, 0x12, 0x00};

constexpr char kSceneFile[] = "/home/qdu/qzkDat/ZbGwScenelistFile.dat";
constexpr char kLogicFile[] = "/home/qdu/qzkDat/ZbGwLogiclistFile.dat";
constexpr char kZoneFile[] = "/home/qdu/qzkDat/ZbGwSecurityZoneInfoFile.dat";
constexpr char kBindFile[] = "/home/qdu/qzkDat/ZbGwBindlistFile.dat";

// The ZDO bind or unbind request, laid out field by field.
Bytes Zdo(uint8_t frameId, uint8_t command, const uint8_t srcNwk[2], const uint8_t srcMac[8], uint8_t srcEp,
          uint16_t cluster, const uint8_t dstMac[8], uint8_t dstEp) {
    // The length 37 counts what follows the first three bytes: 12 header bytes, 23 of request and
    // 2 of CRC, 40 in the whole frame. The 23 are the source address (2), source MAC (8), endpoint
    // (1), cluster (2), address mode (1), target MAC (8) and target endpoint (1).
    Bytes f{0xFE, 37, 0, frameId, 0, 0, 0, 0, 0, 1, 0x00, 0xFC, command, 23, 0, srcNwk[0], srcNwk[1]};
    f.insert(f.end(), srcMac, srcMac + 8);
    // The cluster goes low byte first. The 3 after it is the ZDO address mode for a 64-bit target
    // address with an endpoint, which is why a whole MAC follows.
    f.insert(f.end(), {srcEp, static_cast<uint8_t>(cluster & 0xFF), static_cast<uint8_t>(cluster >> 8), 3});
    f.insert(f.end(), dstMac, dstMac + 8);
    f.insert(f.end(), {dstEp, 0, 0});
    // The CRC is worked out over the part from byte 3 on; the two zeros just added are its place
    // at the end.
    calcCRC(f.data() + 3, 37);
    return f;
}

// Fields not set here keep their defaults. FrameId in particular stays 0 until a request for this
// member is sent, which the tests use to tell members that were asked about from untouched ones.
StandBindMembersRecord_t BindTo(const uint8_t mac[8], uint8_t ep, uint16_t cluster) {
    StandBindMembersRecord_t m;
    m.Type = kBindDevice;
    std::memcpy(m.MacAddr, mac, 8);
    m.Epoint = ep;
    m.ClusterId = cluster;
    return m;
}

struct Replace : Removal {
    void SetUp() override {
        Removal::SetUp();
        OpenTables();
        // With this address known, a binding to kCoord is the device's report to its own gateway
        // and not a link to another device. The tests expect such a member to stay with the old
        // device.
        std::memcpy(ZbGwMacAddr, kCoord, 8);
        // Starting at 254 makes the ids wrap within one replacement: 255, then 1 and 2. Id 0 is
        // skipped.
        DataFrameId = 254;
        multipleGW_TakeHandedRecords();
    }
    void TearDown() override {
        CloseTables();
        std::memset(ZbGwMacAddr, 0, 8);
        DataFrameId = 1;
        Removal::TearDown();
    }
    // Opens the four files first and then loads each into memory. CloseTables followed by this
    // call plays a restart: what a test finds afterwards came from the files.
    static void OpenTables() {
        sceneListInitDatabase(platform_Path(kSceneFile).c_str());
        LogicListInitDatabase(platform_Path(kLogicFile).c_str());
        SecurityListInitDatabase(platform_Path(kZoneFile).c_str());
        StandBindListInitDatabase(platform_Path(kBindFile).c_str());
        dbscene_LoadDBToMem();
        dblogic_LoadDBToMem();
        SecurityListToMemory();
        StandBindLoadDBToMem();
    }
    static void CloseTables() {
        sceneList_CloseDatabase();
        logicList_CloseDatabase();
        securityList_CloseDatabase();
        standBindList_CloseDatabase();
    }
    static std::string File(const char *path) {
        std::ifstream f(platform_Path(path));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Joins the four files as they are, dead lines included, so comparing two results also notices
    // a record that was rewritten with the same content. The device file is not part of it.
    std::string AllFiles() const {
        return File(kSceneFile) + File(kLogicFile) + File(kZoneFile) + File(kBindFile);
    }

    // Old and new device of the same kind, a switch and a light; the old node carries back-links.
    void Devices(uint8_t oldOnline) {
        // The ids set below match the records that Scenes, Logic and Zones create: scene 1, logic
        // 7 and zone 1. The new device starts without links, so any it has later came from the
        // replacement.
        ZigbeeNode old = Stored(kOld, kOldNwk, 1);
        old->Isonline = oldOnline;
        old->ScenesNum = 1;
        old->Scenes[0] = 1;
        old->LogicActionsNum = 1;
        old->LogicActions[0] = 7;
        old->SecurityZoneId = 1;
        Stored(kNew, kNewNwk, 1)->Isonline = 1;
        Stored(kSwitch, kSwitchNwk, 1)->Isonline = 1;
        Stored(kLight, kLightNwk, 1)->Isonline = 1;
    }
    // Scene 1: two endpoints of the old device, a nested scene and the light.
    static void Scenes() {
        auto s = std::make_shared<SceneRecord_t>();
        s->ScenesId = 1;
        std::strcpy(s->Name, "Evening");
        SceneListAddScene(s);
        ScenesDeviceList m;
        m.TaskNum = 1;
        m.Task[0].TaskType = 1;
        m.Task[0].Data1 = 1;
        // Endpoint 2 of the old device has no node in the list, only a place in the scene. It must
        // move too, which shows that members are matched by MAC and keep their own endpoint.
        for (const auto &[mac, ep] : {std::pair{kOld, 1}, std::pair{kOld, 2}, std::pair{kLight, 1}}) {
            std::memcpy(m.MacAddr, mac, 8);
            m.Epoint = static_cast<uint8_t>(ep);
            SceneListAddMember(1, m);
        }
        // A nested scene has no device address, so a replacement must leave it and its place in
        // the list alone.
        ScenesDeviceList nested;
        nested.Type = 1;
        nested.ElseScenesId = 2;
        SceneListAddMember(1, nested);
        // The record is written to the file last, when it has all its members; s is the same
        // object the list holds, so the members added by scene id are in it.
        sceneDbAddscene(s.get());
    }
    // Logic 7: an attribute condition and a device action, both on the old device.
    static void Logic() {
        auto l = std::make_shared<LogicRecord_t>();
        l->LogicId = 7;
        // The record and the nodes carry a version for the loader; it is set here by hand because
        // the test builds the record itself instead of receiving it in a message.
        l->datVersion = Logic_datVersion;
        std::strcpy(l->Name, "Night");
        LogicListAddLogic(l);
        ConditionsList c;
        c.ConditionId = 1;
        c.Type = kCondAttribute;
        std::memcpy(c.Macaddr, kOld, 8);
        c.Epoint = 1;
        c.Cluster = 0x0006;
        LogicListAddConditionMember(l.get(), &c);
        ActionsList a;
        a.type = kActDevice;
        std::memcpy(a.MacAddr, kOld, 8);
        a.Epoint = 1;
        a.TaskNum = 1;
        a.Task[0].TaskType = 1;
        LogicListAddActionMember2(l.get(), &a);
        // Stored after the condition and the action were added. Written earlier, the line would
        // lack them and the check after a restart would find empty lists.
        LogicDbAddLogic(l.get());
    }
    // Zones 1 and 2 with the old device as sensor and action, 254 with it as action; zone 3 is missing.
    static void Zones() {
        // The gap at 3 matters, because the two replacement requests treat it differently:
        // Device_Replace still changes the actions of 254, while command 170 stops at the gap and
        // leaves them with the old device.
        for (uint16_t id : {1, 2, 254}) {
            auto z = std::make_shared<SecurityRecord_t>();
            z->id = id;
            SecurityListAddSecurity(z);
            // Zone 254 gets an action but no sensor, so the old device can be found there only
            // through the action list.
            if (id != 254) {
                SecurityMembersRecord_t m;
                std::memcpy(m.MacAddr, kOld, 8);
                m.endpoint = 1;
                SecurityListAddMember(id, m);
            }
            SecurityZoneAction_t a;
            std::memcpy(a.MacAddr, kOld, 8);
            a.Epoint = 1;
            a.TaskNum = 1;
            a.Task[0].TaskType = 1;
            Security_AddActionMember(id, a);
            SecurityDbAddSecurity(z.get());
        }
    }
    // The switch controls the old device; the old device controls the light and reports to the coordinator.
    static void Bindings() {
        for (const auto &[src, target] : {std::pair{kOld, kLight}, std::pair{kSwitch, kOld}}) {
            auto s = std::make_shared<StandBindRecord_t>();
            std::memcpy(s->MacAddr, src, 8);
            s->Epoint = 1;
            s->datVersion = StandBind_datVersion;
            StandBindListAddBind(s);
            StandBindMembersRecord_t m = BindTo(target, 1, 0x0006);
            StandBindListAddBindMember(s.get(), &m);
            // This compares pointers, not bytes. It works because the pair holds the address of
            // kOld itself; a copy of the same MAC would not match and the coordinator member would
            // be missing.
            if (src == kOld) {
                StandBindMembersRecord_t coord = BindTo(kCoord, 8, 0x0006);
                StandBindListAddBindMember(s.get(), &coord);
            }
            StandBindDbAddBind(s.get());
        }
    }
    void Home(uint8_t oldOnline) {
        Devices(oldOnline);
        Scenes();
        Logic();
        Zones();
        Bindings();
        // Takes away the frames that building the home may have sent, so a test sees only those of
        // its own request.
        Frames();
    }

    static void Run(const std::string &data) {
        cJSON *d = cJSON_Parse(data.c_str());
        Device_Replace(7, d);
        cJSON_Delete(d);
    }
    static std::string Request(const char *newMac, const char *oldMac) {
        return std::string("{\"NewMacAddr\":\"") + newMac + "\",\"OldMacAddr\":\"" + oldMac + "\"}";
    }
    static std::vector<int> Results() {
        std::vector<int> out;
        for (const Published &p : Topic("DeviceReplace_Respon")) {
            Json j(p.payload);
            // Builds the expected payload again from the parsed result and compares the whole
            // text, so an extra key, a changed order or another Data_ID fails as well. Result 0
            // must read {"Data_ID":6204,"Data":{"Result":0}}.
            EXPECT_EQ(p.payload, "{\"Data_ID\":6204,\"Data\":{\"Result\":" +
                                     std::to_string(cJSON_GetObjectItem(j["Data"], "Result")->valueint) + "}}");
            out.push_back(cJSON_GetObjectItem(j["Data"], "Result")->valueint);
        }
        return out;
    }
    // The switch rebinds to the new device and unbinds from the old; the new device binds to the light. Frame ids
    // 255, then 1 and 2 after the wrap.
    static std::vector<Bytes> MoveFrames() {
        // Command 2 binds and 3 unbinds. The order is part of the check: the switch is given its
        // new target before it is asked to drop the old one, so it is not left without a target in
        // between.
        return {Zdo(255, 2, kSwitchNwk, kSwitch, 1, 0x0006, kNew, 1),
                Zdo(1, 3, kSwitchNwk, kSwitch, 1, 0x0006, kOld, 1),
                Zdo(2, 2, kNewNwk, kNew, 1, 0x0006, kLight, 1)};
    }
    // Looks only at source endpoint 1, target endpoint 1 and cluster 0x0006. Null means either
    // that the source has no record or that the record has no such member; the coordinator's
    // member, on endpoint 8, needs a direct look-up.
    static StandBindMember Member(const uint8_t src[8], const uint8_t target[8]) {
        StandBindNode s = StandBindListGetRecordByMacEpoint2(src, 1);
        return s ? StandBindListGetActionMember3(s.get(), target, 1, 0x0006) : nullptr;
    }
};

TEST_F(Replace, RequestsThatChangeNothing) {
    Home(0);
    const std::string before = AllFiles();
    // An empty list means no reply at all, as for a missing or non-text address. An unknown device
    // gets one reply with result 1, and replacing a device by itself gets 0 although nothing
    // moves.
    const struct {
        std::string data;
        std::vector<int> results;
    } cases[] = {
        {Request(kNewText, "00124b00deadbeef"), {1}},
        {Request("00124b00deadbeef", kOldText), {1}},
        {Request(kNewText, "00124B0001010101"), {1}},  // upper case names no device
        {"{\"NewMacAddr\":\"00124b0002020202\"}", {}},
        {"{\"NewMacAddr\":\"00124b0002020202\",\"OldMacAddr\":5}", {}},
        {Request(kOldText, kOldText), {0}},  // in its own place: its bindings stay
    };
    for (const auto &c : cases) {
        {
            // Results reads everything published so far, so each case starts with an empty list;
            // otherwise the replies of earlier cases would be counted again.
            std::lock_guard<std::mutex> lock(gLock);
            gPublished.clear();
        }
        Run(c.data);
        EXPECT_EQ(Results(), c.results) << c.data;
        EXPECT_TRUE(Frames().empty()) << c.data;
        EXPECT_EQ(AllFiles(), before) << c.data;
        EXPECT_TRUE(Member(kSwitch, kOld)) << c.data;
        EXPECT_FALSE(Member(kSwitch, kNew)) << c.data;
    }
}

TEST_F(Replace, OfflineOldDeviceEveryTableNamesTheNewOneAfterARestart) {
    Home(0);
    ZigbeeNode newNode = GetZigbeeDevByMacEpoint(kNew, 1);
    Run(Request(kNewText, kOldText));
    EXPECT_EQ(Results(), std::vector<int>{0});

    EXPECT_EQ(Frames(), MoveFrames());  // the offline old device gets no unbind
    // Three ids were used from 254 on, 255, 1 and 2, one for each frame. A fourth frame would have
    // moved the counter to 3.
    EXPECT_EQ(DataFrameId.load(), 2);

    // In memory: pending twins, the switch's old member awaiting its unbind answer.
    StandBindMember twin = Member(kSwitch, kNew);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->IsTemp, 1);
    // Each member keeps the id of the frame sent for it: 255 for the new binding, 1 for the unbind
    // of the old one and 2 for the binding to the light. An answer that carries the id can so be
    // matched to its member.
    EXPECT_EQ(twin->FrameId, 255);
    ASSERT_TRUE(Member(kSwitch, kOld));
    EXPECT_EQ(Member(kSwitch, kOld)->FrameId, 1);
    StandBindMember moved = Member(kNew, kLight);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->IsTemp, 1);
    EXPECT_EQ(moved->FrameId, 2);
    // The old device's report to the coordinator is not copied to the new device. The look-up is
    // written out because Member searches endpoint 1 only.
    EXPECT_FALSE(StandBindListGetActionMember3(StandBindListGetRecordByMacEpoint2(kNew, 1).get(), kCoord, 8, 6));
    StandBindNode oldRecord = StandBindListGetRecordByMacEpoint2(kOld, 1);
    ASSERT_TRUE(oldRecord);
    // One member is left, the report to the coordinator. The light was dropped at once, since an
    // offline device cannot answer an unbind.
    EXPECT_EQ(oldRecord->MemberNum, 1);
    EXPECT_FALSE(Member(kOld, kLight));

    // The new node holds the old one's back-links.
    EXPECT_EQ(newNode->ScenesNum, 1);
    EXPECT_EQ(newNode->Scenes[0], 1);
    EXPECT_EQ(newNode->LogicActionsNum, 1);
    EXPECT_EQ(newNode->LogicActions[0], 7);
    EXPECT_EQ(newNode->SecurityZoneId, 1);

    CloseTables();
    OpenTables();

    SceneNode scene = sceneListGetRecordByGSId(1);
    ASSERT_TRUE(scene);
    std::vector<std::pair<std::string, int>> members;
    for (SceneMember m = scene->p_HeadMembers; m; m = m->next)
        members.emplace_back(m->Type == 0 ? bus_MacText(m->MacAddr) : "scene " + std::to_string(m->ElseScenesId),
                             m->Epoint);
    // Order and endpoints are compared too: the old device's two members change only their address
    // and keep their places before the light and the nested scene.
    EXPECT_EQ(members, (std::vector<std::pair<std::string, int>>{
                           {kNewText, 1}, {kNewText, 2}, {"00124b0004040404", 1}, {"scene 2", 0}}));

    LogicNode logic = LogicListGetRecordById(7);
    // The list heads are checked before use: a logic that came back without its condition or
    // action then fails the test instead of crashing it.
    ASSERT_TRUE(logic && logic->p_HeadCondition && logic->p_HeadAction);
    EXPECT_EQ(bus_MacText(logic->p_HeadCondition->Macaddr), kNewText);
    EXPECT_EQ(bus_MacText(logic->p_HeadAction->MacAddr), kNewText);

    {
        // Held for the whole block, because it reads the members of records that belong to the
        // shared list. The mutex is recursive, so a look-up that locks it again in the same thread
        // does not block.
        std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
        for (uint16_t id : {1, 2}) {
            SecurityNode z = SecurityListGetRecordById(id);
            ASSERT_TRUE(z && z->Headmembers.size() == 1 && z->ZoneActionHead.size() == 1) << id;
            EXPECT_EQ(bus_MacText(z->Headmembers[0].MacAddr), kNewText) << id;
            EXPECT_EQ(bus_MacText(z->ZoneActionHead[0].MacAddr), kNewText) << id;
        }
        // The shared alarm actions, reached through id 3 although zone 3 is missing.
        SecurityNode shared = SecurityListGetRecordById(254);
        ASSERT_TRUE(shared && shared->ZoneActionHead.size() == 1);
        EXPECT_EQ(bus_MacText(shared->ZoneActionHead[0].MacAddr), kNewText);
    }

    // Only the old record's removal reached the bind file; the pending twins are memory only.
    EXPECT_EQ(StandBindLoadDBToMem(), 2);
    EXPECT_TRUE(Member(kSwitch, kOld));
    EXPECT_FALSE(Member(kSwitch, kNew));
    EXPECT_FALSE(StandBindListGetRecordByMacEpoint2(kNew, 1));
    EXPECT_FALSE(Member(kOld, kLight));
    StandBindNode reloaded = StandBindListGetRecordByMacEpoint2(kOld, 1);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->MemberNum, 1);
    EXPECT_TRUE(StandBindListGetActionMember3(reloaded.get(), kCoord, 8, 0x0006));
}

TEST_F(Replace, OnlineOldDeviceIsAskedToUnbindAndKeepsItsMembersUntilItAnswers) {
    Home(1);
    // The new device already belongs to zone 2. The old device's zone 1 may fill only an empty
    // link, as it does in the offline test; here 2 has to stay.
    GetZigbeeDevByMacEpoint(kNew, 1)->SecurityZoneId = 2;  // its own zone link stays
    Run(Request(kNewText, kOldText));
    EXPECT_EQ(Results(), std::vector<int>{0});
    std::vector<Bytes> expected = MoveFrames();
    // An online old device gets a fourth frame, with the next id, 3, sent to its own address and
    // asking it to drop the light.
    expected.push_back(Zdo(3, 3, kOldNwk, kOld, 1, 0x0006, kLight, 1));
    EXPECT_EQ(Frames(), expected);
    auto debug = Topic("DebugRsp");
    // One debug text goes out for each of the four bind and unbind requests; the last belongs to
    // the unbind of the old device.
    ASSERT_EQ(debug.size(), 4u);
    EXPECT_EQ(debug[3].payload, "[(Zbind)Bind_ZDOBindUnBindRequestSPSend]MacAddr1=00124b0001010101,endpoint1=1,"
                                "MacAddr2=00124b0004040404,endpoint2=1");
    ASSERT_TRUE(Member(kOld, kLight));
    EXPECT_EQ(Member(kOld, kLight)->FrameId, 3);
    // The light and the coordinator are both still there. The light's member waits with frame id 3
    // and no answer comes in this test.
    EXPECT_EQ(StandBindListGetRecordByMacEpoint2(kOld, 1)->MemberNum, 2);
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kNew, 1)->SecurityZoneId, 2);
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kNew, 1)->ScenesNum, 1);
}

// Command 170: the old device's place goes to an identical new one.
struct ReplaceCommand : Replace {
    void SetUp() override {
        Replace::SetUp();
        // The resend counter lives for the whole process: other values start it again at 0.
        const uint8_t none[8] = {};
        DeviceBindUnbindSendCount(none, 0, none, 0, 0);
    }
    // Command 170 accepts a new device only if model and image type equal the old one's, so tests
    // that should get past the checks call this after Home. It changes the nodes in memory and
    // writes nothing to the device file.
    void Models() {
        for (const uint8_t *mac : {kOld, kNew}) {
            ZigbeeNode n = GetZigbeeDevByMacEpoint(mac, 1);
            std::strcpy(n->ZigbeeDev->ModelIdentifier, "door.sensor.2");
            n->ZigbeeDev->ImgTypeId = 0x0102;
        }
    }
    static void Run170(const std::string &data) {
        cJSON *d = cJSON_Parse(data.c_str());
        Device_ReplaceHandle(7, d);
        cJSON_Delete(d);
    }
    // The keys are NewMac and OldMac here, not NewMacAddr and OldMacAddr as in Request.
    static std::string Request170(const char *newMac, const char *oldMac) {
        return std::string("{\"NewMac\":\"") + newMac + "\",\"OldMac\":\"" + oldMac + "\"}";
    }
    static std::vector<std::string> Replies() {
        std::vector<std::string> out;
        for (const Published &p : Topic("DeviceReplace_Respon")) out.push_back(p.payload);
        return out;
    }
    // Puts the addresses in without escaping, so a caller must pass them as they should stand in
    // the JSON text.
    static std::string Reply(int result, const std::string &newMac, const std::string &oldMac) {
        return "{\"Data_ID\":171,\"Data\":{\"Result\":" + std::to_string(result) + ",\"NewMac\":\"" + newMac +
               "\",\"OldMac\":\"" + oldMac + "\"}}";
    }
    // Mgmt_Bind from start index 0.
    static Bytes MgmtBind(const uint8_t nwk[2]) {
        // The length 15 is 12 header bytes, 1 byte for the start index and 2 of CRC. Byte 3, where
        // Zdo has its frame id, is 0: these requests use up no id, and the first bind after them
        // still gets 255.
        Bytes f{0xFE, 15, 0, 0, 0, nwk[0], nwk[1], 0, 2, 1, 0x00, 0xFC, 4, 1, 0, 0, 0, 0};
        calcCRC(f.data() + 3, 15);
        return f;
    }
};

TEST_F(ReplaceCommand, ChecksAnswerBeforeAnythingMoves) {
    Home(1);
    Models();
    static const uint8_t kThird[8] = {0x05, 0x05, 0x05, 0x05, 0x00, 0x4b, 0x12, 0x00};
    static const uint8_t kThirdNwk[2] = {0x55, 0x55};
    // This device matches the old one in model and image type but has two endpoints against one,
    // so the endpoint count alone can be the reason for refusing it.
    for (uint8_t ep : {1, 2}) {
        ZigbeeNode n = Stored(kThird, kThirdNwk, ep);
        n->Isonline = 1;
        std::strcpy(n->ZigbeeDev->ModelIdentifier, "door.sensor.2");
        n->ZigbeeDev->ImgTypeId = 0x0102;
    }
    const std::string before = AllFiles();
    const auto setModel = [](const char *model, uint16_t image) {
        ZigbeeNode n = GetZigbeeDevByMacEpoint(kNew, 1);
        std::strcpy(n->ZigbeeDev->ModelIdentifier, model);
        n->ZigbeeDev->ImgTypeId = image;
    };
    // Result 4 stands for an address that is missing, not a text or unknown, and 1 for two devices
    // that do not fit or are the same. An unknown old device gives 4 even when the new one is
    // offline. Addresses come back as they were received, empty when unusable and with quotes
    // escaped.
    const struct {
        const char *what;
        std::string data;
        uint8_t newOnline;
        const char *model;
        uint16_t image;
        std::string reply;
    } cases[] = {
        {"no NewMac", "{\"OldMac\":\"00124b0001010101\"}", 1, "door.sensor.2", 0x0102,
         Reply(4, "", kOldText)},
        {"OldMac not a text", "{\"NewMac\":\"00124b0002020202\",\"OldMac\":7}", 1, "door.sensor.2", 0x0102,
         Reply(4, kNewText, "")},
        {"unknown new", Request170("00124b00deadbeef", kOldText), 1, "door.sensor.2", 0x0102,
         Reply(4, "00124b00deadbeef", kOldText)},
        {"new offline, old unknown", Request170(kNewText, "00124b00deadbeef"), 0, "door.sensor.2", 0x0102,
         Reply(4, kNewText, "00124b00deadbeef")},
        {"unknown old", Request170(kNewText, "00124b00deadbeef"), 1, "door.sensor.2", 0x0102,
         Reply(4, kNewText, "00124b00deadbeef")},
        {"itself", Request170(kNewText, kNewText), 1, "door.sensor.2", 0x0102, Reply(1, kNewText, kNewText)},
        {"other model", Request170(kNewText, kOldText), 1, "door.sensor.3", 0x0102, Reply(1, kNewText, kOldText)},
        {"other image type", Request170(kNewText, kOldText), 1, "door.sensor.2", 0x0103,
         Reply(1, kNewText, kOldText)},
        {"2 and 1 endpoints", Request170("00124b0005050505", kOldText), 1, "door.sensor.2", 0x0102,
         Reply(1, "00124b0005050505", kOldText)},
        {"text escaped", "{\"NewMac\":\"a\\\"b\",\"OldMac\":\"\"}", 1, "door.sensor.2", 0x0102,
         Reply(4, "a\\\"b", "")},
    };
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> lock(gLock);
            gPublished.clear();
        }
        // Set for every case and not only where it differs, because all cases share one home and
        // would otherwise inherit the state of the one before.
        GetZigbeeDevByMacEpoint(kNew, 1)->Isonline = c.newOnline;
        setModel(c.model, c.image);
        Run170(c.data);
        EXPECT_EQ(Replies(), std::vector<std::string>{c.reply}) << c.what;
        EXPECT_TRUE(Frames().empty()) << c.what;
        EXPECT_EQ(AllFiles(), before) << c.what;
        EXPECT_FALSE(Member(kSwitch, kNew)) << c.what;
    }
}

TEST_F(ReplaceCommand, BindingsScenesLogicZonesAndNamesMoveAndSurviveARestart) {
    Home(1);
    Models();
    ZigbeeNode oldNode = GetZigbeeDevByMacEpoint(kOld, 1);
    // The names are given to the old node only, so finding them on the new device after the reload
    // shows that they were taken over.
    std::strcpy(oldNode->ZigbeeDev->MacName, "Hall door");
    std::strcpy(oldNode->ZigbeeDev->deviceName, "Door sensor");
    ZigbeeNode newNode = GetZigbeeDevByMacEpoint(kNew, 1);
    Run170(Request170(kNewText, kOldText));
    EXPECT_EQ(Replies(), std::vector<std::string>{Reply(0, kNewText, kOldText)});

    // Both bind sources refresh their tables; the switch binds to the new device, the new device to the light.
    EXPECT_EQ(Frames(), (std::vector<Bytes>{MgmtBind(kSwitchNwk), MgmtBind(kOldNwk),
                                            Zdo(255, 2, kSwitchNwk, kSwitch, 1, 0x0006, kNew, 1),
                                            Zdo(1, 2, kNewNwk, kNew, 1, 0x0006, kLight, 1)}));
    StandBindMember twin = Member(kSwitch, kNew);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->IsTemp, 1);
    EXPECT_EQ(twin->FrameId, 255);
    ASSERT_TRUE(Member(kNew, kLight));
    EXPECT_EQ(Member(kNew, kLight)->FrameId, 1);
    // Old bindings stay as they are.
    ASSERT_TRUE(Member(kSwitch, kOld));
    // Frame id 0 shows that no request was sent for this member, so nothing is waiting to remove
    // it.
    EXPECT_EQ(Member(kSwitch, kOld)->FrameId, 0);
    EXPECT_TRUE(Member(kOld, kLight));

    // The new sensor takes the old one's back-links, so it raises the zone's alarm at once.
    EXPECT_EQ(newNode->SecurityZoneId, 1);
    EXPECT_EQ(newNode->LogicActionsNum, 1);
    EXPECT_EQ(newNode->LogicActions[0], 7);
    EXPECT_EQ(newNode->ScenesNum, 1);
    EXPECT_EQ(newNode->Scenes[0], 1);

    CloseTables();
    OpenTables();
    SceneNode scene = sceneListGetRecordByGSId(1);
    ASSERT_TRUE(scene);
    std::vector<std::string> members;
    for (SceneMember m = scene->p_HeadMembers; m; m = m->next)
        members.push_back(m->Type == 1 ? "scene" : bus_MacText(m->MacAddr));
    EXPECT_EQ(members, (std::vector<std::string>{kNewText, kNewText, "00124b0004040404", "scene"}));
    LogicNode logic = LogicListGetRecordById(7);
    ASSERT_TRUE(logic && logic->p_HeadCondition && logic->p_HeadAction);
    EXPECT_EQ(bus_MacText(logic->p_HeadCondition->Macaddr), kNewText);
    EXPECT_EQ(bus_MacText(logic->p_HeadAction->MacAddr), kNewText);
    {
        std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
        for (uint16_t id : {1, 2}) {
            SecurityNode z = SecurityListGetRecordById(id);
            ASSERT_TRUE(z && z->Headmembers.size() == 1 && z->ZoneActionHead.size() == 1) << id;
            EXPECT_EQ(bus_MacText(z->Headmembers[0].MacAddr), kNewText) << id;
            EXPECT_EQ(bus_MacText(z->ZoneActionHead[0].MacAddr), kNewText) << id;
        }
        // The walk stops at the missing zone 3: the shared actions keep the old device.
        SecurityNode shared = SecurityListGetRecordById(254);
        ASSERT_TRUE(shared && shared->ZoneActionHead.size() == 1);
        EXPECT_EQ(bus_MacText(shared->ZoneActionHead[0].MacAddr), kOldText);
    }
    // The list is emptied first, so the names checked below can only come from the device file.
    devList_Clear();
    ASSERT_GT(dbdevice_LoadDBToMemDeviceList(), 0);
    ZigbeeNode reloaded = GetZigbeeDevByMacEpoint(kNew, 1);
    ASSERT_TRUE(reloaded);
    EXPECT_STREQ(reloaded->ZigbeeDev->MacName, "Hall door");
    EXPECT_STREQ(reloaded->ZigbeeDev->deviceName, "Door sensor");
}

// The zones that name the old device are stored again in one step: when the medium refuses their new lines (as a
// power cut between the two steps would), the zones keep their old ones.
TEST_F(ReplaceCommand, ZonesThatCannotBeStoredAgainKeepTheirLines) {
    Home(1);
    Models();
    {
        // The full medium lasts only to the end of this block. The tables are closed and opened
        // again after it, so the reload is not affected by it.
        FullMedium full(platform_Path(kZoneFile));
        Run170(Request170(kNewText, kOldText));
    }
    CloseTables();
    OpenTables();
    std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
    for (uint16_t id : {1, 2}) {
        SecurityNode z = SecurityListGetRecordById(id);
        ASSERT_TRUE(z) << "zone " << id << " lost";
        // Checks only that the sensor is still there, not which device it names: what matters is
        // that a refused write loses neither the zone nor its member.
        EXPECT_EQ(z->Headmembers.size(), 1u) << id;
    }
}

TEST_F(ReplaceCommand, AnOfflineTargetAnswersTwo) {
    Home(1);
    Models();
    // The light is offline: the new device's bind to it waits; the switch's goes out.
    GetZigbeeDevByMacEpoint(kLight, 1)->Isonline = 0;
    Run170(Request170(kNewText, kOldText));
    // The offline light turns the reply into 2 but does not stop the rest: the switch still gets
    // its bind. For the light no frame is sent and no member is made, not even a pending one.
    EXPECT_EQ(Replies(), std::vector<std::string>{Reply(2, kNewText, kOldText)});
    EXPECT_EQ(Frames(), (std::vector<Bytes>{MgmtBind(kSwitchNwk), MgmtBind(kOldNwk),
                                            Zdo(255, 2, kSwitchNwk, kSwitch, 1, 0x0006, kNew, 1)}));
    EXPECT_FALSE(Member(kNew, kLight));
}

TEST_F(ReplaceCommand, ABindThatNeverHoldsIsAskedSevenTimesThenAnswersThreeAndTheRestStillMoves) {
    Home(1);
    Models();
    // The switch's record is full, so the new member never stays.
    StandBindNode sw = StandBindListGetRecordByMacEpoint2(kSwitch, 1);
    // Fills the record up to its limit with members that differ only in the endpoint. Starting at
    // 10 keeps them apart from the existing member on endpoint 1.
    for (uint8_t ep = 10; chain_Count(sw->Headmembers) < kStandBindMembersMax; ++ep) {
        StandBindMembersRecord_t m = BindTo(kLight, ep, 0x0006);
        StandBindListAddBindMember(sw.get(), &m);
    }
    Run170(Request170(kNewText, kOldText));
    EXPECT_EQ(Replies(), std::vector<std::string>{Reply(3, kNewText, kOldText)});
    std::vector<Bytes> sent = Frames();
    // Two table refreshes and seven tries of the same bind. ASSERT guards the loop below, which
    // reads byte 3 of each frame.
    ASSERT_EQ(sent.size(), 2u + 7u);  // the move ends there: the new device never binds to the light
    for (size_t i = 2; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], Zdo(sent[i][3], 2, kSwitchNwk, kSwitch, 1, 0x0006, kNew, 1)) << i;
    // Result 3 ends the binding part only: the scene and the zone link are moved all the same.
    SceneNode scene = sceneListGetRecordByGSId(1);
    ASSERT_TRUE(scene && scene->p_HeadMembers);
    EXPECT_EQ(bus_MacText(scene->p_HeadMembers->MacAddr), kNewText);
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kNew, 1)->SecurityZoneId, 1);
}

TEST_F(ReplaceCommand, TheNewDevicesOwnBindingsAreUnboundFirstAtMost400Times) {
    Home(1);
    Models();
    auto own = std::make_shared<StandBindRecord_t>();
    std::memcpy(own->MacAddr, kNew, 8);
    own->Epoint = 1;
    own->datVersion = StandBind_datVersion;
    StandBindListAddBind(own);
    // Cluster 0x0008 is used nowhere else in this home, so these unbinds cannot be mistaken for
    // requests about the moved bindings.
    StandBindMembersRecord_t m = BindTo(kSwitch, 1, 0x0008);
    StandBindListAddBindMember(own.get(), &m);
    Run170(Request170(kNewText, kOldText));
    EXPECT_EQ(Replies(), std::vector<std::string>{Reply(0, kNewText, kOldText)});
    std::vector<Bytes> sent = Frames();
    // Three refreshes, then the unbind again and again while no answer removes the member.
    ASSERT_EQ(sent.size(), 3u + 400u + 2u);
    // Frames 0 to 2 are the refreshes, 3 to 402 the unbinds, and the last two the binds of the
    // switch and the new device. The id is taken from the frame itself, as it changes with every
    // try. ASSERT ends the loop at the first wrong frame instead of reporting up to 400.
    for (size_t i = 3; i < 403; ++i) {
        ASSERT_EQ(sent[i], Zdo(sent[i][3], 3, kNewNwk, kNew, 1, 0x0008, kSwitch, 1)) << i;
    }
}

}  // namespace
