/*
 * Checks how scenes are written to and read from one-line text records, and how the scene list in
 * memory and its database file change together. The SceneLine tests work on single lines without a
 * file: they build a scene, compose it, and parse the text into a fresh record. The SceneTable
 * tests run against a database file in a temporary directory, so open() comes first in each of
 * them, followed by calls on the file, the list or both. The list head, g_SceneNum, OpenScenesId
 * and the queue of records handed to the link are process-wide state, which is why the fixture
 * clears part of it before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/multi_gw_link.h"
#include "platform/paths.h"
#include "store/record_chain.h"
#include "store/record_engine.h"
#include "store/scene_table.h"

namespace {
namespace fs = std::filesystem;

const uint8_t kMacA[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // text "0807060504030201"
const uint8_t kMacB[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11};

std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a member of type 0. TaskNum takes the size of the vector while the copy stops at
// kSceneTasksMax, so a longer vector would leave a count larger than the tasks stored.
ScenesDeviceList deviceMember(const uint8_t *mac, uint8_t ep, uint16_t delay, std::vector<TaskList> tasks) {
    ScenesDeviceList m;
    m.Type = 0;
    std::memcpy(m.MacAddr, mac, 8);
    m.Epoint = ep;
    m.DelayTime = delay;
    m.TaskNum = static_cast<uint8_t>(tasks.size());
    for (size_t i = 0; i < tasks.size() && i < kSceneTasksMax; ++i) m.Task[i] = tasks[i];
    return m;
}

// Builds the members that carry no address or tasks. elseId reaches the composed line for type 1
// alone; a type 2 member is written with its delay and number and nothing more.
ScenesDeviceList otherMember(uint8_t type, uint16_t delay, uint16_t number, uint16_t elseId) {
    ScenesDeviceList m;
    m.Type = type;
    m.DelayTime = delay;
    m.MemberNumber = number;
    m.ElseScenesId = elseId;
    return m;
}

// Copies each member into its own shared node and appends it, so the chain has the order of the
// vector. MemberNum is set by hand because chain_Append sees just the chain head, and the composer
// and the tests rely on the two agreeing.
SceneNode makeScene(uint16_t id, const char *name, std::vector<ScenesDeviceList> members = {}) {
    auto s = std::make_shared<SceneRecord_t>();
    s->ScenesId = id;
    std::snprintf(s->Name, sizeof s->Name, "%s", name);
    for (const auto &m : members) chain_Append(s->p_HeadMembers, std::make_shared<ScenesDeviceList>(m));
    s->MemberNum = static_cast<uint16_t>(members.size());
    return s;
}

std::vector<uint16_t> listIds() {
    std::vector<uint16_t> ids;
    for (SceneNode s = sceneList_Head(); s; s = s->next) ids.push_back(s->ScenesId);
    return ids;
}

// Gives each test its own root directory and an empty hand-over queue, so that neither files nor
// queued records pass from one test to the next.
class SceneTable : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/store_scene_XXXXXX";
        root_ = mkdtemp(tmpl);
        // The root must be switched before the platform_Path calls below, since they build the
        // directory and the file name under it.
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        path_ = platform_Path("/home/qdu/qzkDat/ZbGwScenelistFile.dat");
        std::memset(OpenScenesId, 0, sizeof OpenScenesId);
        // The result is dropped on purpose: taking the records empties the queue of whatever an
        // earlier test left there.
        multipleGW_TakeHandedRecords();
    }
    void TearDown() override {
        // The database is closed while its file still exists, before the directory is deleted.
        sceneList_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    void open(const std::string &content = "") {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the database opens it. With no content, nothing is written here.
        if (!content.empty()) std::ofstream(path_) << content;
        sceneListInitDatabase(path_.c_str());
    }
    std::string root_;
    std::string path_;
};

// Pins the exact text, uneven spaces included. The address is printed from its last byte to its
// first, and negative task data appears as its 32-bit pattern, so -1 becomes 0xffffffff. The delay
// of 30 in the type 2 member becomes 0x001e.
TEST(SceneLine, ComposesTheLayoutByteForByte) {
    SceneNode s = makeScene(3, "Evening",
                            {deviceMember(kMacA, 1, 2, {{1, 1, 0}, {3, -1, 10}}), otherMember(1, 5, 2, 7),
                             otherMember(2, 30, 3, 0)});
    s->DelayTime = 0x12;
    s->SceneType = 1;
    std::snprintf(s->QuvixSceneSid, sizeof s->QuvixSceneSid, "%s", "sid1");
    std::string line;
    ASSERT_NE(sceneListComposeRecord(s.get(), &line), nullptr);
    EXPECT_EQ(line,
              "        0x00 , 0x0003 , \"Evening\" , 0x0003"
              " , 0x00 , 0x0002 , 0x0000 ,08:07:06:05:04:03:02:01 , 0x01 , 0x02"
              ", 0x01 , 0x00000001 , 0x00000000, 0x03 , 0xffffffff , 0x0000000a"
              " , 0x01 , 0x0005 , 0x0002 , 0x0007"
              " , 0x02 , 0x001e , 0x0003"
              " , 0x0012  , 0x0001  , \"sid1\"  , \"\" \n");
}

// Composes and parses back scenes at the edges of their fields: an empty name, a 32-character
// name, id 0xFFFF, delay 65535, eight tasks, and task data at both ends of the int32 range.
TEST(SceneLine, RoundTripsEveryMemberKind) {
    struct Case {
        const char *name;
        SceneNode scene;
    };
    std::vector<Case> cases = {
        {"no members", makeScene(1, "")},
        {"device with eight tasks",
         makeScene(2, "Eight", {deviceMember(kMacB, 0xF2, 65535,
                                             {{1, 1, 2}, {3, 254, -5}, {4, 120, 200}, {5, 2100, 0}, {6, 50, 0},
                                              {1, 0, 0}, {3, 7, 7}, {4, INT32_MIN, INT32_MAX}})})},
        {"nested, delay and an unknown kind",
         makeScene(0xFFFF, "a name of thirty-two characters!",
                   {otherMember(1, 1, 9, 0xBEEF), otherMember(2, 600, 10, 0), otherMember(9, 0, 0, 0)})},
    };
    cases[2].scene->SceneType = 1;
    std::snprintf(cases[2].scene->QuvixSceneSid, sizeof cases[2].scene->QuvixSceneSid, "%s",
                  "0123456789abcdef0123456789ab");
    std::snprintf(cases[2].scene->QuvixSceneStatus, sizeof cases[2].scene->QuvixSceneStatus, "%s", "on");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        ASSERT_NE(sceneListComposeRecord(c.scene.get(), &line), nullptr);
        SceneRecord_t back;
        ASSERT_TRUE(sdb_ParseAccepted({nullptr, scene_ParseLine(line.c_str(), &back), 0}));
        EXPECT_EQ(back.ScenesId, c.scene->ScenesId);
        EXPECT_STREQ(back.Name, c.scene->Name);
        EXPECT_EQ(back.SceneType, c.scene->SceneType);
        EXPECT_STREQ(back.QuvixSceneSid, c.scene->QuvixSceneSid);
        EXPECT_STREQ(back.QuvixSceneStatus, c.scene->QuvixSceneStatus);
        EXPECT_EQ(back.MemberNum, c.scene->MemberNum);
        const ScenesDeviceList *a = c.scene->p_HeadMembers.get();
        const ScenesDeviceList *b = back.p_HeadMembers.get();
        // Stops at the end of the shorter chain. The two null checks after the loop then fail if
        // one side had members left over.
        for (; a && b; a = a->next.get(), b = b->next.get()) {
            EXPECT_EQ(b->Type, a->Type);
            if (a->Type > 2) continue;  // another kind keeps only its kind
            EXPECT_EQ(b->DelayTime, a->DelayTime);
            EXPECT_EQ(b->MemberNumber, a->MemberNumber);
            if (a->Type == 1) {
                EXPECT_EQ(b->ElseScenesId, a->ElseScenesId);
            }
            if (a->Type != 0) continue;
            EXPECT_EQ(0, std::memcmp(b->MacAddr, a->MacAddr, 8));
            EXPECT_EQ(b->Epoint, a->Epoint);
            // Must hold before the loop below, which indexes both task arrays by the count of the
            // original.
            ASSERT_EQ(b->TaskNum, a->TaskNum);
            for (int i = 0; i < a->TaskNum; ++i) {
                EXPECT_EQ(b->Task[i].TaskType, a->Task[i].TaskType);
                EXPECT_EQ(b->Task[i].Data1, a->Task[i].Data1);
                EXPECT_EQ(b->Task[i].Data2, a->Task[i].Data2);
            }
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
    }
}

// Separates what a line may lack from what makes it unusable. Missing or faulty trailing fields
// leave defaults and the line is still accepted, while a wrong member count, too many tasks or a
// 33-character name rejects it.
TEST(SceneLine, ReadsShorterLinesAndRefusesBadCounts) {
    struct Case {
        const char *name;
        const char *line;
        bool accepted;
        uint16_t sceneType;
        const char *sid;
    };
    const Case cases[] = {
        {"older line without the trailing fields", "        0x00 , 0x0005 , \"Old\" , 0x0000 , 0x0004 \n", true, 0, ""},
        {"fault in the sid: it and the status stay empty",
         "        0x00 , 0x0005 , \"X\" , 0x0000 , 0x0004 , 0x0001 , sid , \"st\" \n", true, 1, ""},
        {"more members announced than held", "        0x00 , 0x0005 , \"X\" , 0x0002 , 0x02 , 0x0001 , 0x0001 \n",
         false, 0, ""},
        {"129 members", "        0x00 , 0x0005 , \"X\" , 0x0081 , 0x02 , 0x0001 , 0x0001 \n", false, 0, ""},
        {"nine tasks",
         "        0x00 , 0x0005 , \"X\" , 0x0001 , 0x00 , 0x0000 , 0x0000 ,01:02:03:04:05:06:07:08 , 0x01 , 0x09"
         ", 0x01 , 0x1 , 0x1 , 0x0000 \n",
         false, 0, ""},
        {"name longer than 32", "        0x00 , 0x0005 , \"123456789012345678901234567890123\" , 0x0000 , 0x0004 \n",
         false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneRecord_t s;
        EXPECT_EQ(sdb_ParseAccepted({nullptr, scene_ParseLine(c.line, &s), 0}), c.accepted);
        // A rejected line leaves no promised content in the record, so its fields are not
        // compared. Both accepted lines carry the delay 0x0004, which is why that value is fixed
        // below.
        if (!c.accepted) continue;
        EXPECT_EQ(s.DelayTime, 4);
        // In the line with the unquoted sid, the scene type 0x0001 comes before the fault and is
        // kept.
        EXPECT_EQ(s.SceneType, c.sceneType);
        EXPECT_STREQ(s.QuvixSceneSid, c.sid);
    }
}

// The composer answers null for too many members, too many tasks or too long a line, instead of
// writing a shortened record.
TEST(SceneLine, ComposerRefusesWhatTheLineCannotHoldAndCleansTexts) {
    std::vector<ScenesDeviceList> many(kSceneMembersMax + 1, otherMember(2, 1, 1, 0));
    std::string line;
    EXPECT_EQ(sceneListComposeRecord(makeScene(1, "x", many).get(), &line), nullptr);
    ScenesDeviceList nine = deviceMember(kMacA, 1, 0, {});
    // Raised by hand, as the count alone has to trigger the refusal; the task array itself stays
    // unfilled.
    nine.TaskNum = 9;
    EXPECT_EQ(sceneListComposeRecord(makeScene(1, "x", {nine}).get(), &line), nullptr);
    // Members that fit the count but not the 5000-byte line.
    std::vector<ScenesDeviceList> wide(kSceneMembersMax,
                                       deviceMember(kMacA, 1, 0, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1},
                                                                  {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}));
    // A device member takes 64 characters plus 32 for each task, so eight tasks make 320. Sixteen
    // such members already need 5120 characters, more than the line can hold.
    EXPECT_EQ(sceneListComposeRecord(makeScene(1, "x", wide).get(), &line), nullptr);
    ASSERT_NE(sceneListComposeRecord(makeScene(1, "a\"b\nc").get(), &line), nullptr);
    SceneRecord_t back;
    ASSERT_TRUE(sdb_ParseAccepted({nullptr, scene_ParseLine(line.c_str(), &back), 0}));
    // A quote would end the name early and a newline would end the record, so each is replaced by
    // one space and the line still parses.
    EXPECT_STREQ(back.Name, "a b c");
}

// Loading keeps the order of the file, but a scene added later goes in front. The free id is the
// smallest one not in the list: 1 for {2, 3, 7}, then 4 once 1 is taken.
TEST_F(SceneTable, LoadKeepsFileOrderAddsGoToTheHeadAndIdsFillGaps) {
    open();
    for (uint16_t id : {2, 3, 7}) ASSERT_TRUE(sceneDbAddscene(makeScene(id, "s").get()));
    // Set before the load, which copies the open state into the records. A slot other than the
    // first shows that the load searches further into the array.
    OpenScenesId[5] = 3;
    EXPECT_EQ(dbscene_LoadDBToMem(), 3);
    EXPECT_EQ(g_SceneNum.load(), 3);
    EXPECT_EQ(listIds(), (std::vector<uint16_t>{2, 3, 7}));
    EXPECT_EQ(sceneListGetRecordByGSId(3)->IsOpen, 1);
    EXPECT_EQ(sceneListGetRecordByGSId(2)->IsOpen, 0);
    EXPECT_EQ(DBScene_GetUnusedSceneId(), 1);
    SceneListAddScene(makeScene(1, "new"));
    EXPECT_EQ(listIds(), (std::vector<uint16_t>{1, 2, 3, 7}));
    EXPECT_EQ(DBScene_GetUnusedSceneId(), 4);
    EXPECT_EQ(g_SceneNum.load(), 4);
}

// The second line announces three members and holds none, so it is rejected. The third repeats id
// 1 and replaces the first, leaving one scene.
TEST_F(SceneTable, LoadSkipsAndMarksARejectedLineAndKeepsTheLaterOfDuplicates) {
    open("        0x00 , 0x0001 , \"A\" , 0x0000 , 0x0000 \n"
         "        0x00 , 0x0002 , \"B\" , 0x0003 , 0x0000 \n"
         "        0x00 , 0x0001 , \"C\" , 0x0000 , 0x0000 \n");
    EXPECT_EQ(dbscene_LoadDBToMem(), 1);
    EXPECT_STREQ(sceneListGetRecordByGSId(1)->Name, "C");
    std::string file = readFile(path_);
    // rfind with position 0 tests the start of the file only. Together with the next check it
    // shows that the rejected line is marked in the file and that the earlier duplicate is gone
    // from there too, not just from the list.
    EXPECT_EQ(file.rfind("?3,", 0), 0u) << file;
    EXPECT_EQ(file.find("\"A\""), std::string::npos) << file;
}

// Adding a member that is already present updates it in place, so six successful adds leave three
// members in their first order. An unknown scene id gives null.
TEST_F(SceneTable, MembersMergeOrAppendInOrder) {
    open();
    SceneListAddScene(makeScene(4, "m"));
    EXPECT_EQ(SceneListAddMember(9, otherMember(2, 1, 1, 0)), nullptr);
    ASSERT_NE(SceneListAddMember(4, deviceMember(kMacA, 1, 5, {{1, 1, 0}})), nullptr);
    SceneListAddMember(4, otherMember(2, 10, 2, 0));
    SceneListAddMember(4, otherMember(1, 3, 3, 8));
    // The same device endpoint: new delay and tasks, no new member.
    SceneListAddMember(4, deviceMember(kMacA, 1, 9, {{3, 100, 0}, {4, 1, 2}}));
    // Comes with the same type and number as the earlier delay member, so its delay changes from
    // 10 to 20.
    SceneListAddMember(4, otherMember(2, 20, 2, 0));
    // Names the same scene 8 under another number. It still merges: the delay becomes 4, while the
    // number stays 3.
    SceneListAddMember(4, otherMember(1, 4, 99, 8));
    SceneNode s = sceneListGetRecordByGSId(4);
    ASSERT_EQ(s->MemberNum, 3);
    const ScenesDeviceList *m = s->p_HeadMembers.get();
    EXPECT_EQ(m->Type, 0);
    EXPECT_EQ(m->DelayTime, 9);
    EXPECT_EQ(m->TaskNum, 2);
    EXPECT_EQ(m->Task[0].TaskType, 3);
    m = m->next.get();
    EXPECT_EQ(m->Type, 2);
    EXPECT_EQ(m->DelayTime, 20);
    m = m->next.get();
    EXPECT_EQ(m->Type, 1);
    EXPECT_EQ(m->DelayTime, 4);
    EXPECT_EQ(m->MemberNumber, 3);
}

// Deleting by address removes one member per call, whatever its endpoint, so a caller must repeat
// until the answer is 0. Three of the five members have kMacA, hence three times 1 and then 0.
TEST_F(SceneTable, DeviceMembersLeaveOneCallAtATime) {
    open();
    SceneListAddScene(makeScene(1, "d",
                                {deviceMember(kMacA, 1, 0, {}), deviceMember(kMacB, 1, 0, {}),
                                 deviceMember(kMacA, 2, 0, {}), otherMember(1, 0, 4, 2), deviceMember(kMacA, 3, 0, {})}));
    std::vector<int> answers;
    for (int i = 0; i < 4; ++i) answers.push_back(SceneListDelMemberByMac(1, kMacA));
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(sceneListGetRecordByGSId(1)->MemberNum, 2);
    EXPECT_EQ(SceneListDelMember(1, "11000FFEEDDCCBBAA", 1), 0);  // upper case matches nothing
    EXPECT_EQ(SceneListDelMember(1, "1100ffeeddccbbaa", 2), 0);
    // The text form of an address is lower-case hex from the last byte to the first, and the
    // endpoint must match as well; endpoint 2 above removed nothing.
    EXPECT_EQ(SceneListDelMember(1, "1100ffeeddccbbaa", 1), 1);
    EXPECT_EQ(SceneListDelElseSceneMember(1, 3), 0);
    EXPECT_EQ(SceneListDelElseSceneMember(1, 2), 1);
    SceneNode s = sceneListGetRecordByGSId(1);
    EXPECT_EQ(s->MemberNum, 0);
    // Removing the last member must also clear the chain head, so that an empty scene has neither
    // a count nor a chain.
    EXPECT_EQ(s->p_HeadMembers, nullptr);
    EXPECT_EQ(ScencesListRemoveScene(1), 1);
    EXPECT_EQ(ScencesListRemoveScene(1), 0);
    EXPECT_EQ(g_SceneNum.load(), 0);
}

// The link receives the same bytes that were appended. The file holds just this record, so its
// whole text can be compared with the handed line.
TEST_F(SceneTable, EveryAppendIsHandedToTheLinkAndARemovalIsNot) {
    open();
    SceneNode s = makeScene(6, "linked", {otherMember(2, 1, 1, 0)});
    ASSERT_TRUE(sceneDbAddscene(s.get()));
    std::vector<MultipleGWHandedRecord> handed = multipleGW_TakeHandedRecords();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, 225);
    EXPECT_EQ(handed[0].line, readFile(path_));
    sceneDbRemoveSceneByGSId(6);
    // The queue was emptied by the take above, so anything found here would come from the removal.
    // The removal shows in the file instead, as a semicolon over the first byte of the record.
    EXPECT_TRUE(multipleGW_TakeHandedRecords().empty());
    EXPECT_EQ(readFile(path_)[0], ';');
}

// Null, two records in one text, and a line announcing nine members it does not hold are all
// refused. One full record is accepted even without its newline, which is added on writing.
TEST_F(SceneTable, LinesFromTheMasterAreTakenOnlyWhole) {
    open();
    EXPECT_FALSE(Scene_AddRecordOfDat(nullptr));
    EXPECT_FALSE(Scene_AddRecordOfDat("        0x00 , 0x0001 , \"A\" , 0x0000 , 0x0000 \n"
                                      "        0x00 , 0x0002 , \"B\" , 0x0000 , 0x0000 \n"));
    EXPECT_FALSE(Scene_AddRecordOfDat("        0x00 , 0x0001 , \"A\" , 0x0009 \n"));
    EXPECT_TRUE(Scene_AddRecordOfDat("        0x00 , 0x0001 , \"A\" , 0x0000 , 0x0000 "));
    // The file equals the one accepted line, which also proves that the refused calls wrote
    // nothing.
    EXPECT_EQ(readFile(path_), "        0x00 , 0x0001 , \"A\" , 0x0000 , 0x0000 \n");
}

// Clearing empties the file but leaves the database open for use: the next record starts at the
// very beginning of the file and loads as the single scene.
TEST_F(SceneTable, RemoveAllEmptiesListAndFile) {
    open();
    ASSERT_TRUE(sceneDbAddscene(makeScene(1, "a").get()));
    dbscene_LoadDBToMem();
    SceneListRemoveAllSceneInfo();
    EXPECT_EQ(g_SceneNum.load(), 0);
    EXPECT_EQ(sceneList_Head(), nullptr);
    EXPECT_EQ(readFile(path_), "");
    ASSERT_TRUE(sceneDbAddscene(makeScene(2, "b").get()));
    EXPECT_EQ(readFile(path_).rfind("        0x00 , 0x0002", 0), 0u);
    EXPECT_EQ(dbscene_LoadDBToMem(), 1);
}
}  // namespace
