// Scene commands as clients send them: creating scenes and members, the nesting check, removing members, deleting
// a scene with its uses, renaming with the key names of bound switches, delayed runs, listings, and the records of
// the thing-model host's scenes.
#include "scene_fixture.h"

#include "store/logic_list.h"

namespace {
using namespace scenetest;
using SceneCommands = SceneFixture;

// The last message of a topic, parsed.
struct Last {
    // When the topic has had no message, json stays empty; exists() then tells so and at() returns
    // null.
    explicit Last(const std::string &topic) {
        auto all = SceneFixture::Seen(topic);
        if (!all.empty()) json.emplace(all.back().payload);
    }
    // Looks up a top-level key and, if given, one key inside it. cJSON returns null for a lookup
    // in a null object, so a missing outer key gives null as well instead of a crash.
    cJSON *at(const char *key, const char *inner = nullptr) const {
        if (!json) return nullptr;
        cJSON *item = cJSON_GetObjectItemCaseSensitive(json->get(), key);
        return inner ? cJSON_GetObjectItemCaseSensitive(item, inner) : item;
    }
    bool exists() const { return json.has_value(); }
    std::optional<JsonHolder> json;
};

// A missing item becomes -999, so that it cannot pass for a result of 0.
int Int(cJSON *item) { return item ? item->valueint : -999; }

// The check answers 1 when the scene may be nested and 0 when it must be refused. It walks down
// from the scene to be nested and compares what it meets with the ids on the path, so a loop
// already present among the stored scenes must not keep it running.
TEST_F(SceneCommands, TheNestingCheckRefusesLoopsSharedScenesAndTreesPastItsPath) {
    Put(2, {Nested(1)});
    Put(1, {Nested(2)});  // 1 and 2 already nest each other (stale ids can do this)
    // A diamond: 11 leads to 14 through both 12 and 13. Nesting 11 is refused because 14 turns up
    // twice, though nothing loops, while 12 alone reaches 14 once and is accepted.
    Put(11, {Nested(12), Nested(13)});
    Put(12, {Nested(14)});
    Put(13, {Nested(14)});
    Put(14, {});
    // Each scene names the next one, up to 59, which names 60, an id with no scene. Started at 31
    // the walk meets 29 stored scenes and the missing id; started at 20 it is eleven longer and
    // runs out of path.
    for (uint16_t id = 20; id < 60; ++id) Put(id, {Nested(static_cast<uint16_t>(id + 1))});
    struct Case {
        const char *name;
        uint16_t into, nested;
        int answer;
    };
    const Case cases[] = {
        {"a scene into itself", 14, 14, 0},
        {"a scene that contains the target", 2, 1, 0},
        {"one scene reached twice below", 15, 11, 0},
        {"one branch of it", 15, 12, 1},
        {"a chain of 30 scenes fits the path", 90, 31, 1},
        {"a chain longer than the path counts as a loop", 90, 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Element 0 holds the number of ids in use and the ids follow, hence the one extra
        // element. The path starts with the target scene as its only entry, which is how nesting a
        // scene into itself is found.
        unsigned short path[kNestPathMax + 1] = {1, c.into};
        EXPECT_EQ(Scene_CheckSceneIsNest(c.nested, path), c.answer);
        // The count must stay within the array even when the chain is too long.
        EXPECT_LE(path[0], kNestPathMax);
    }
}

TEST_F(SceneCommands, NewScenesTakeTheLowestFreeIdAndNamesAreCut) {
    for (int i = 0; i < 3; ++i) Request(Gw(800, R"({"ScenesName":"S"})"));
    // Message 803 deletes scene 2 and leaves a gap between 1 and 3, which the next new scene has
    // to fill.
    Request(Gw(803, R"({"ScenesId":2})"));
    ClearSeen();
    // The text has 25 ASCII bytes and four two-byte characters, 33 in all. A plain cut at 32 would
    // split the last character, so it is dropped whole: 25 + 3 * 2 = 31.
    const std::string longName = "Wohnzimmer-Abendstimmung-" + std::string("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4");
    Request(Gw(800, R"({"ScenesName":")" + longName + R"(","SceneType":1,"QuvixSceneSid":"sid-1"})"));
    Last reply("Scene/GetNewId_Respon");
    EXPECT_EQ(Int(reply.at("Data_ID")), 800);
    EXPECT_EQ(Int(reply.at("Data", "NewScenesId")), 2);
    ASSERT_TRUE(reply.at("Data", "ScenesName"));
    const std::string name = reply.at("Data", "ScenesName")->valuestring;
    EXPECT_EQ(name, longName.substr(0, 31)) << "32 bytes at most, never half a character";
    // Scenes 1 and 3 and the new scene 2, each with its own stored line.
    EXPECT_EQ(SceneLines().size(), 3u);
}

// A member is identified by its device address and endpoint: a second request for the same pair in
// the same scene takes the place of the first.
TEST_F(SceneCommands, ADeviceMemberIsAddedOrReplacedAndItsEndpointListed) {
    Request(AddDeviceMember(0, 1, kOn, 5));
    Last added("Scene/AddMember_Respon");
    EXPECT_EQ(Int(added.at("Data_ID")), 810);
    EXPECT_EQ(Int(added.at("Data", "Result")), 1);
    EXPECT_EQ(Int(added.at("Data", "ScenesId")), 1) << "id 0 asks for a new scene";
    EXPECT_STREQ(added.at("Data", "DeviceAddr")->valuestring, kMacText);
    EXPECT_STREQ(added.at("Data", "DeviceName")->valuestring, "Lamp");
    // The endpoint keeps its own list of the scenes it belongs to, apart from the members stored
    // in the scene.
    EXPECT_EQ(node->ScenesNum, 1);

    // Ten tasks keep eight; a non-object task counts as an empty one; a missing "Data1" is 0.
    std::string tasks = R"([{"TaskType":3,"Data2":7},5)";
    for (int i = 0; i < 8; ++i) tasks += R"(,{"TaskType":1,"Data1":1})";
    Request(AddDeviceMember(1, 1, tasks + "]", 9));
    EXPECT_EQ(MemberCount(1), 1u);
    SceneNode s = sceneListGetRecordByGSId(1);
    {
        // The member is read by reference, so the list is held for as long as the reference is in
        // use.
        ListWalkHold hold(sceneList_Guard());
        const ScenesDeviceList &m = *s->p_HeadMembers;
        EXPECT_EQ(m.TaskNum, 8);
        EXPECT_EQ(m.DelayTime, 9);
        EXPECT_EQ(m.Task[0].TaskType, 3);
        EXPECT_EQ(m.Task[0].Data1, 0);
        EXPECT_EQ(m.Task[0].Data2, 7);
        EXPECT_EQ(m.Task[1].TaskType, 0);
    }
    EXPECT_EQ(node->ScenesNum, 1) << "listed once";
    ASSERT_EQ(SceneLines().size(), 1u);
    // The stored line has the task count and then the first task in hexadecimal: type 3, the
    // missing "Data1" as 0, and 7.
    EXPECT_NE(SceneLines()[0].find("0x08, 0x03 , 0x00000000 , 0x00000007"), std::string::npos);
}

// Whether a request is answered depends on the mistake: a malformed one gets no answer, while a
// well-formed one that cannot be carried out gets a result or an error message. In either case
// neither the stored lines nor the number of scenes may change.
TEST_F(SceneCommands, BadMemberRequestsChangeNothing) {
    Put(1, {Pause(1)});
    SceneNode busy = Put(2, {});
    // Marks the scene as running without starting a worker, so it stays busy through the whole
    // table.
    busy->Isexecuting = 1;
    const std::vector<std::string> before = SceneLines();
    struct Case {
        const char *name;
        std::string request;
        const char *topic;  // null: no answer
        // Compared only when not negative: for the error topic (-1) it is enough that a message
        // came. Result 0 means that the device or scene was not found, 2 that the nesting would
        // form a loop.
        int result;
    };
    const std::string unknown = Gw(810, R"({"Type":0,"DeviceAddr":"00124b00010203ff","Epoint":1,"ScenesId":1,)"
                                        R"("TaskList":[]})");
    const Case cases[] = {
        {"unknown device", unknown, "Scene/AddMember_Respon", 0},
        {"task list not an array", AddDeviceMember(1, 1, "{}"), nullptr, 0},
        {"no scene id", Gw(810, R"({"Type":0,"DeviceAddr":"00124b0001020304","Epoint":1,"TaskList":[]})"), nullptr, 0},
        {"upper-case MAC names no device",
         Gw(810, R"({"Type":0,"DeviceAddr":"00124B0001020304","Epoint":1,"ScenesId":1,"TaskList":[]})"),
         "Scene/AddMember_Respon", 0},
        {"a scene that is running", AddDeviceMember(2, 1, kOn), "Scene/Error_Respon", -1},
        {"unknown nested scene", AddNested(1, 77), "Scene/AddMember_Respon", 0},
        {"nesting a scene into itself", AddNested(1, 1), "Scene/AddMember_Respon", 2},
        {"a string scene id", Gw(810, R"({"Type":1,"ScenesId":"1","ElseScenesId":1})"), nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearSeen();
        Request(c.request);
        // Silence is checked over all topics, not just the member one, so an unexpected error
        // message would fail the case too.
        if (!c.topic) {
            std::lock_guard<std::mutex> lock(gSeenLock);
            EXPECT_TRUE(gSeen.empty());
        } else {
            Last reply(c.topic);
            ASSERT_TRUE(reply.exists());
            if (c.result >= 0) {
                EXPECT_EQ(Int(reply.at("Data", "Result")), c.result);
            }
        }
        EXPECT_EQ(SceneLines(), before);
        EXPECT_EQ(g_SceneNum.load(), 2);
    }
    // A refused member must not leave its scene in the endpoint's list either.
    EXPECT_EQ(node->ScenesNum, 0);
}

TEST_F(SceneCommands, AThirtyThirdMembershipIsStoredButNotListedOnTheEndpoint) {
    // Naming an id that has no scene yet creates that scene, so the loop ends with 33 scenes that
    // share one endpoint.
    for (int id = 1; id <= 33; ++id) Request(AddDeviceMember(id, 1, kOn));
    EXPECT_EQ(g_SceneNum.load(), 33);
    // Only the endpoint's list is full. The scene keeps its member and runs from that, which the
    // single frame below shows.
    EXPECT_EQ(node->ScenesNum, kEndpointScenesMax);
    EXPECT_EQ(SceneLines().size(), 33u);
    // The 33rd scene still runs.
    Scene_OnScenes3Unused(sceneListGetRecordByGSId(33));
    EXPECT_EQ(Frames().size(), 1u);
    // The daemon goes on answering.
    Request(Gw(806, R"({"ScenesId":33})"));
    EXPECT_TRUE(Last("Scene/GetDeviceList_Respon").exists());
}

TEST_F(SceneCommands, NestedAndPauseMembersAtAPositionAnswerWithTheirNumber) {
    // Scene 1 already contains scene 2, so nesting 1 into 2 would close a loop and is answered
    // with result 2.
    Put(1, {Nested(2)});
    Put(2, {});
    Request(Gw(820, R"({"Type":1,"MemberNumber":4,"ScenesId":2,"ElseScenesId":1,"ScenesName":"Loop"})"));
    Last loop("Scene/AddMember_Respon");
    EXPECT_EQ(Int(loop.at("Data_ID")), 820);
    EXPECT_EQ(Int(loop.at("Data", "Result")), 2);
    EXPECT_EQ(Int(loop.at("Data", "MemberNum")), 4);
    EXPECT_EQ(MemberCount(2), 0u);
    EXPECT_EQ(std::string(sceneListGetRecordByGSId(2)->Name), "") << "a refused nesting renames nothing";

    // Scene 9 does not exist and is created by the request. The answer gives a delay of 0 although
    // 30 was asked for.
    Request(Gw(820, R"({"Type":1,"MemberNumber":1,"ScenesId":9,"ElseScenesId":1,"DelayTime":30})"));
    Last created("Scene/AddMember_Respon");
    EXPECT_EQ(Int(created.at("Data", "Result")), 1);
    EXPECT_EQ(Int(created.at("Data", "DelayTime")), 0);
    EXPECT_EQ(MemberCount(9), 1u);

    // For a pause, id 0 is a real scene id, unlike for a device member, where it asks for a new
    // scene. The two requests share position 3, so the second only changes the delay from 60 to
    // 90.
    Request(AddPause(0, 3, 60));
    Request(AddPause(0, 3, 90));
    Last pause("Scene/AddMember_Respon");
    EXPECT_EQ(Int(pause.at("Data", "ScenesId")), 0) << "a pause keeps scene id 0";
    EXPECT_EQ(Int(pause.at("Data", "DelayTime")), 90);
    EXPECT_EQ(Int(pause.at("Data", "MemberNum")), 3);
    EXPECT_EQ(MemberCount(0), 1u) << "the same position only takes the new pause";
}

// Here 0 means removed and 1 means not found, the opposite of adding, where 1 is success. The
// overall result is 0 even though one of the listed members was not there.
TEST_F(SceneCommands, RemovingMembersReportsEachAndRewritesTheScene) {
    Request(AddDeviceMember(1, 1, kOn));
    Request(AddPause(1, 2, 10));
    // Four elements: a member, the same device on an endpoint that is not in the scene, the pause
    // at position 2, and one without a type, which is passed over.
    Request(Gw(802, R"({"ScenesId":1,"DeviceList":[)"
                    R"({"Type":0,"DeviceAddr":"00124b0001020304","Epoint":1},)"
                    R"({"Type":0,"DeviceAddr":"00124b0001020304","Epoint":2},)"
                    R"({"Type":2,"MemberNumber":2,"DelayTime":10},{"Epoint":1}]})"));
    Last reply("Scene/RemoveMember_Respon");
    EXPECT_EQ(Int(reply.at("Data", "Result")), 0);
    cJSON *list = reply.at("Data", "RemoveList");
    ASSERT_EQ(cJSON_GetArraySize(list), 3) << "an element without its type has no entry";
    EXPECT_EQ(Int(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "RemoveResult")), 0);
    EXPECT_EQ(Int(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "RemoveResult")), 1);
    EXPECT_EQ(Int(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 2), "DelayTime")), 10);
    EXPECT_EQ(Int(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 2), "RemoveResult")), 0);
    EXPECT_EQ(MemberCount(1), 0u);
    // Removal also takes the scene out of the endpoint's list; a leftover entry would use up one
    // of its limited places.
    EXPECT_EQ(node->ScenesNum, 0);
    ASSERT_EQ(SceneLines().size(), 1u);
    EXPECT_NE(SceneLines()[0].find("0x0000"), std::string::npos);

    // For an unknown scene the device address stands at the top level of the answer, not inside
    // "Data".
    Request(Gw(802, R"({"ScenesId":5,"DeviceList":[]})"));
    Last missing("Scene/RemoveMember_Respon");
    EXPECT_EQ(Int(missing.at("Data_ID")), 802);
    EXPECT_EQ(Int(missing.at("Data", "Result")), 1);
    EXPECT_TRUE(missing.at("DeviceAddr"));
}

// Scene 4 is used by a logic, a security zone, a switch binding and a delayed run, and deleting it
// has to clear each of them. Scene 5 is the control: the logic's action on it must survive.
TEST_F(SceneCommands, DeletingASceneRemovesItsUsesAndClearsTheKeyNamesOfBoundSwitches) {
    Put(4, {Pause(1)});
    Put(5, {Pause(1)});
    // A logic with actions on scenes 4 and 5.
    auto logic = std::make_shared<LogicRecord_t>();
    // The record goes into the database as well as the list, as do the zone and the binding below,
    // so the deletion finds each use in both places.
    logic->LogicId = 1;
    for (uint16_t scene : {4, 5}) {
        auto a = std::make_shared<ActionsList>();
        a->type = kActScene;
        a->GSId = scene;
        chain_Append(logic->p_HeadAction, a);
    }
    logic->ActionNum = 2;
    LogicDbAddLogic(logic.get());
    LogicListAddLogic(logic);
    // Zone 1 runs scene 4.
    auto zone = std::make_shared<SecurityRecord_t>();
    zone->id = 1;
    SecurityZoneAction_t act;
    act.Type = 1;
    act.ScenesId = 4;
    zone->ZoneActionHead.push_back(act);
    zone->ZoneActionNum = 1;
    SecurityDbAddSecurity(zone.get());
    SecurityListAddSecurity(zone);
    // The light's endpoint 2 is a switch bound to scene 4 on the on/off cluster.
    auto bind = std::make_shared<StandBindRecord_t>();
    std::memcpy(bind->MacAddr, kMac, 8);
    bind->Epoint = 2;
    bind->datVersion = StandBind_datVersion;
    auto member = std::make_shared<StandBindMembersRecord_t>();
    member->Type = kBindScene;
    member->ClusterId = 0x0006;
    member->ScenesId = 4;
    bind->Headmembers = member;
    bind->MemberNum = 1;
    StandBindDbAddBind(bind.get());
    StandBindListAddBind(bind);
    // Schedules the delayed run that the deletion has to cancel.
    Request(Gw(808, R"({"ScenesId":4,"DelayTime":1})"));
    // Empties the serial line, so that the frames read after the deletion come from the deletion
    // alone.
    Frames();

    Request(Gw(803, R"({"ScenesId":4})"));
    Last reply("Scene/Remove_Respon");
    EXPECT_EQ(Int(reply.at("Data", "Result")), 1);
    EXPECT_FALSE(sceneListGetRecordByGSId(4));
    EXPECT_EQ(SceneLines().size(), 1u);
    // Of two actions the one on scene 5 is left and has moved up to the head, and the count went
    // down with it.
    EXPECT_EQ(logic->ActionNum, 1);
    EXPECT_EQ(logic->p_HeadAction->GSId, 5);
    EXPECT_EQ(SecurityListGetRecordById(1)->ZoneActionNum, 0);
    EXPECT_FALSE(bind->Headmembers);
    EXPECT_EQ(bind->MemberNum, 0);
    // The length byte 18 is 14 plus the four data bytes. The frame goes to endpoint 2, the one
    // that is bound, and writes to cluster 0x0000. The comparison leaves out the last two bytes,
    // the checksum.
    const Bytes cleared = {0xFE, 18, 0, 0, 0, kNwk[0], kNwk[1], 2, 2, 0, 0x00, 0x00, 0x02, 4, 0,
                           0x10, 0x00, 0x42, 0x01};
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u) << "the cleared name is written twice";
    for (const Bytes &f : frames) EXPECT_EQ(Bytes(f.begin(), f.end() - 2), cleared);

    // Its delayed run is gone: nothing fires, nothing is listed.
    ctimer_FireDue(platform_Now() + std::chrono::seconds(3));
    // A run would happen on a worker thread, so the line may be called quiet only after the
    // workers are done.
    WaitWorkersDone();
    EXPECT_TRUE(Frames().empty());
    Request(Gw(811, "{}"));
    EXPECT_EQ(cJSON_GetArraySize(Last("Scene/CatDelayScene_Respon").at("Data", "DelayScenesList")), 0);

    // The second deletion finds no scene and answers 2 instead of 1.
    Request(Gw(803, R"({"ScenesId":4})"));
    EXPECT_EQ(Int(Last("Scene/Remove_Respon").at("Data", "Result")), 2);
}

// A rename has to reach the switches as well, since a bound key carries the name of its scene.
TEST_F(SceneCommands, RenamingWritesTheNameToBoundSwitches) {
    Put(4, {});
    auto bind = std::make_shared<StandBindRecord_t>();
    std::memcpy(bind->MacAddr, kMac, 8);
    bind->Epoint = 1;
    auto member = std::make_shared<StandBindMembersRecord_t>();
    member->Type = kBindScene;
    member->ClusterId = 0x0006;
    member->ScenesId = 4;
    bind->Headmembers = member;
    bind->MemberNum = 1;
    StandBindListAddBind(bind);

    Request(Gw(804, R"({"ScenesId":4,"ScenesName":"Kino"})"));
    Last reply("Scene/Rename_Respon");
    EXPECT_EQ(Int(reply.at("Data", "Result")), 1);
    EXPECT_STREQ(reply.at("Data", "ScenesName")->valuestring, "Kino");
    auto frames = Frames();
    // The name is written twice, as it is when a key name is cleared.
    ASSERT_EQ(frames.size(), 2u);
    // Skips the 15 head bytes and the two of the attribute id and drops the checksum. What remains
    // is the string type 0x42, the length 4 and the letters.
    const Bytes value(frames[0].begin() + 17, frames[0].end() - 2);
    EXPECT_EQ(value, (Bytes{0x42, 4, 'K', 'i', 'n', 'o'}));
    EXPECT_NE(SceneLines().at(0).find("\"Kino\""), std::string::npos);

    // An unknown scene answers 2 and returns the requested name, and no scene is created, unlike
    // when a member is added.
    Request(Gw(804, R"({"ScenesId":8,"ScenesName":"Nothing here"})"));
    Last missing("Scene/Rename_Respon");
    EXPECT_EQ(Int(missing.at("Data", "Result")), 2);
    EXPECT_STREQ(missing.at("Data", "ScenesName")->valuestring, "Nothing here");
}

// A scene has at most one pending run. A new request replaces the delay, and one with the same
// delay leaves the file as it was.
TEST_F(SceneCommands, ALaterDelayedRunReplacesThePendingOne) {
    Put(3, {Device(1, {{1, 1, 0}})});
    Request(Gw(808, R"({"ScenesId":3,"DelayTime":10})"));
    EXPECT_EQ(Int(Last("Scene/Open_Respon").at("Data_ID")), 821);
    // Messages 808 and 821 both ask for a run, and the answer to 808 carries the number 821.
    Request(Gw(821, R"({"ScenesId":3,"DelayTime":30})"));
    const size_t lines = SceneLines().size();
    const std::string file = FileText(kSceneFile);
    Request(Gw(808, R"({"ScenesId":3,"DelayTime":30})"));
    EXPECT_EQ(FileText(kSceneFile), file) << "an unchanged delay is not rewritten";
    EXPECT_EQ(SceneLines().size(), lines);
    Request(Gw(811, "{}"));
    Last pending("Scene/CatDelayScene_Respon");
    cJSON *list = pending.at("Data", "DelayScenesList");
    // One entry, not two: the 10 s run was replaced and is not waiting beside the 30 s one.
    ASSERT_EQ(cJSON_GetArraySize(list), 1);
    const int remain = Int(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "RemainTime"));
    // A second boundary may pass between the request and the listing, so 29 is accepted as well as
    // 30.
    EXPECT_GE(remain, 29);
    EXPECT_LE(remain, 30);
    Request(Gw(808, R"({"ScenesId":99})"));
    EXPECT_EQ(Int(Last("Scene/Open_Respon").at("Data", "Result")), 0);

    // Due: the worker runs it.
    ctimer_FireDue(platform_Now() + std::chrono::seconds(31));
    WaitFor("Scene/Exec_Respon");
    EXPECT_FALSE(Frames().empty());
}

TEST_F(SceneCommands, ListingsDescribeScenesAndTheirMembers) {
    Request(AddDeviceMember(1, 1, R"([{"TaskType":3,"Data1":100,"Data2":0}])"));
    Request(AddPause(1, 2, 15));
    // Creates scene 2, whose only member is scene 1, so the listing below has a nested member to
    // describe.
    Request(Gw(810, R"({"Type":1,"ScenesId":2,"ElseScenesId":1,"DelayTime":3})"));
    Request(Gw(806, R"({"ScenesId":1})"));
    Last one("Scene/GetDeviceList_Respon");
    EXPECT_EQ(Int(one.at("Data", "DeviceSum")), 2);
    cJSON *device = cJSON_GetArrayItem(one.at("Data", "DeviceList"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(device, "DeviceName")->valuestring, "Lamp");
    EXPECT_EQ(Int(Path(cJSON_GetArrayItem(cJSON_GetObjectItem(device, "TaskList"), 0), {"Data1"})), 100);

    Request(Gw(807, "{}"));
    auto all = Seen("Scene/GetAllInfo_Respon");
    // One message for each scene, the newest first, so index 0 is scene 2.
    ASSERT_EQ(all.size(), 2u);
    JsonHolder newest(all[0].payload);
    EXPECT_EQ(Int(Path(newest.get(), {"Data", "ScenesId"})), 2);
    EXPECT_EQ(Int(Path(newest.get(), {"Data", "ScenesNum"})), 1);
    EXPECT_EQ(Int(Path(cJSON_GetArrayItem(Path(newest.get(), {"Data", "DeviceList"}), 0), {"ElseScenesId"})), 1);
    // A single refresh notice belongs to the whole listing, however many scenes it had.
    EXPECT_EQ(Seen("Scene_GetAllSceneInfoWithMemberQuvixSceneSidRefresh").size(), 1u);

    Request(Gw(805, "{}"));
    Last list("Scene/GetInfo_Respon");
    EXPECT_EQ(Int(list.at("Data", "ScenesSum")), 2);
    EXPECT_EQ(cJSON_GetArraySize(list.at("Data", "ScenesList")), 2);
}

// The host's own scene id is the identity here: a second call with the same one changes the name
// and status of the existing scene and announces no new one.
TEST_F(SceneCommands, TheThingModelHostsScenesAreRecordedOnce) {
    Scene_AddQuvixScene(1, "0123456789012345678901234567", "off", "Host scene");
    Scene_AddQuvixScene(1, "0123456789012345678901234567", "on", "Renamed");
    EXPECT_EQ(g_SceneNum.load(), 1);
    EXPECT_EQ(Seen("Scene/GetNewId_Respon").size(), 1u);
    // An empty name means "not given", so only the status goes back to "off".
    Scene_AddQuvixSceneStatusUpgrade(1, "0123456789012345678901234567", "off", "");
    SceneNode s = sceneListGetRecordByGSId(1);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->Name, "Renamed") << "a status report without a name keeps the name";
    EXPECT_STREQ(s->QuvixSceneStatus, "off");
    EXPECT_EQ(s->QuvixSceneSidReflash, 1);
    EXPECT_EQ(SceneLines().size(), 1u) << "host updates stay in memory";
}

// A scene is stored as one line of limited length. A member that no longer fits has to be refused
// before anything changes, or the line would be cut and the scene could not be read back.
TEST_F(SceneCommands, AMemberThatWouldOverflowTheLineIsRefusedAndTheStoredLineStays) {
    std::string eight = "[";
    // Eight tasks are the most a member keeps, so the line fills with as few members as possible.
    for (int i = 0; i < 8; ++i) eight += std::string(i ? "," : "") + R"({"TaskType":1,"Data1":1,"Data2":0})";
    eight += "]";
    for (uint8_t ep = 3; ep < 40; ++ep) AddDevice(0x0100, 1, ep);
    int stored = 0;
    for (int ep = 1; ep < 40; ++ep) {
        ClearSeen();
        Request(AddDeviceMember(1, ep, eight));
        // An error message marks the first member that did not fit, and the loop stops there, so
        // the checks below see the state right after the refusal.
        if (!Seen("Scene/Error_Respon").empty()) break;
        ++stored;
    }
    ASSERT_GT(stored, 1);
    ASSERT_LT(stored, 39) << "the line limit was never reached";
    EXPECT_EQ(MemberCount(1), static_cast<size_t>(stored));
    ASSERT_EQ(SceneLines().size(), 1u);
    SceneRecord_t parsed;
    // Parsing the stored line shows that it is whole: it must give as many members as were
    // accepted, without a trace of the refused one.
    ASSERT_EQ(scene_ParseLine(SceneLines()[0].c_str(), &parsed), 0);
    EXPECT_EQ(parsed.MemberNum, stored);
}

}  // namespace
