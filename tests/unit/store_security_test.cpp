/*
 * Exercises the alarm's zone, mode and user tables against real files below a temporary root
 * directory. Some tests take a single text line through compose and parse; the others open a
 * table, change the list in memory, write to the file and load it back. Adding to the list and
 * adding to the file are separate calls, so a test that reloads must have done the second one. The
 * lists, the global settings and the queue of records handed to the link outlive a test, which is
 * why the fixture drains, resets and closes them around each one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/multi_gw_link.h"
#include "platform/paths.h"
#include "store/record_engine.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"

namespace {
namespace fs = std::filesystem;

const uint8_t kPir[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // text "0807060504030201"
// The text forms run from the last byte to the first, so this address reads
// 11:00:FF:EE:DD:CC:BB:AA in a file line and "1100ffeeddccbbaa" as a look-up key.
const uint8_t kSiren[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11};

std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets only what the tests compare. The address and the endpoint together identify a sensor, while
// the two statuses are what a second add of the same sensor updates.
SecurityMembersRecord_t sensor(const uint8_t *mac, uint8_t ep, uint8_t moment = 0, uint16_t trigger = 1) {
    SecurityMembersRecord_t m;
    std::memcpy(m.MacAddr, mac, 8);
    m.endpoint = ep;
    m.MomentStatus = moment;
    m.TriggerZoneStatus = trigger;
    return m;
}

// Builds a type 0 action with exactly one task whose second data value is 0. A test that needs two
// tasks raises TaskNum and fills Task[1] itself.
SecurityZoneAction_t deviceAction(const uint8_t *mac, uint8_t ep, uint8_t taskType, int32_t d1) {
    SecurityZoneAction_t a;
    a.Type = 0;
    std::memcpy(a.MacAddr, mac, 8);
    a.Epoint = ep;
    a.TaskNum = 1;
    a.Task[0] = {taskType, d1, 0};
    return a;
}

// A type 1 action is identified by its scene id alone. Its line form has just the type and the id,
// so the address, endpoint and tasks keep their defaults.
SecurityZoneAction_t sceneAction(uint16_t id) {
    SecurityZoneAction_t a;
    a.Type = 1;
    a.ScenesId = id;
    return a;
}

// Gives each test an empty data directory of its own. The tables are not opened here, because some
// tests have to write a file before the open reads it.
class SecurityTables : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_security_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        zones_ = platform_Path("/home/qdu/qzkDat/ZbGwSecurityZoneInfoFile.dat");
        modes_ = platform_Path("/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat");
        users_ = platform_Path("/home/qdu/qzkDat/ZbGwSecurityUserInfoFile.dat");
        // Taking the records empties the queue. Without this, records left by an earlier test
        // would shift the sizes and indexes that the tests compare.
        multipleGW_TakeHandedRecords();
        g_SecurityMode.store(0);
        g_SecurityDelayTime.store(kSecurityDefaultDelay);
        g_SecurityGoOutDelayTime.store(kSecurityDefaultDelay);
        store_ClearSecurityUsers();
    }
    // The tables are closed while their files still exist; only then is the root setting cleared
    // and the directory deleted.
    void TearDown() override {
        securityList_CloseDatabase();
        securityModeList_CloseDatabase();
        securityUser_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    static void write(const std::string &path, const std::string &content) { std::ofstream(path) << content; }
    std::string root_, zones_, modes_, users_;
};

TEST(SecurityZoneLine, ComposesTheLayoutAndRoundTrips) {
    SecurityRecord_t z;
    z.id = 3;
    z.ZoneType = 2;
    std::strcpy(z.name, "Entry");
    z.Bypass = 1;
    z.ElasticBypass = 1;
    z.Headmembers.push_back(sensor(kPir, 1, 0, 0x0001));
    // This status and ElasticBypass are set on purpose although the line does not carry them. Both
    // are expected to be 0 in the record parsed back.
    z.Headmembers.back().ZoneStauts = 0x21;
    SecurityZoneAction_t a = deviceAction(kSiren, 2, 8, 1);
    a.TaskNum = 2;
    // A negative value is written as its 32-bit pattern, 0xffffffff, and has to come back as -1
    // and not as a large positive number.
    a.Task[1] = {9, -1, 7};
    z.ZoneActionHead.push_back(a);
    z.ZoneActionHead.push_back(sceneAction(0x12));
    PushMember_t n;
    std::strcpy(n.PushNumber, "555");
    std::strcpy(n.PushNumberNote, "Mum");
    z.PushNumberHead.push_back(n);
    std::string line;
    ASSERT_NE(SecurityListComposeRecord(&z, &line), nullptr);
    // After the name come type 2, bypass 1 and a zero, then the three counts: 1 sensor, 2 actions
    // and 1 push number. The entries follow in that same order. The counts come from the lists
    // themselves, as the test pushed entries without setting the count fields.
    EXPECT_EQ(line, "        0x00 , 0x0003 , \"Entry\" , 0x02 , 0x01 , 0x00 , 0x01 , 0x02 , 0x01"
                    " , 08:07:06:05:04:03:02:01 , 0x01 , 0x00 , 0x0001 , 0x00"
                    " , 0x00 , 11:00:FF:EE:DD:CC:BB:AA , 0x02 , 0x02 , 0x08 , 0x00000001 , 0x00000000"
                    ", 0x09 , 0xffffffff , 0x00000007"
                    " , 0x01 , 0x0012"
                    " , \"555\" , \"Mum\"\n");
    SecurityRecord_t back;
    ASSERT_TRUE(sdb_ParseAccepted({nullptr, security_ParseLine(line.c_str(), &back), 0}));
    EXPECT_EQ(back.ElasticBypass, 0);
    EXPECT_EQ(back.Headmembers.at(0).ZoneStauts, 0);
    EXPECT_EQ(back.ZoneActionHead.at(0).Task[1].Data1, -1);
    std::string again;
    SecurityListComposeRecord(&back, &again);
    // Composing the parsed record again must give the same bytes, which covers the fields that
    // have no check of their own.
    EXPECT_EQ(again, line);
}

TEST(SecurityZoneLine, RefusesCountsBeyondTheArraysAndUnfitTexts) {
    // The first four rows go one past a limit: 128 sensors, 128 actions, 32 push numbers and 8
    // tasks are the largest accepted counts. The last row has a count within range but announces a
    // sensor that the line does not contain.
    const char *cases[] = {
        "        0x00 , 0x0001 , \"Z\" , 0x00 , 0x00 , 0x00 , 0x81 , 0x00 , 0x00\n",  // 129 sensors
        "        0x00 , 0x0001 , \"Z\" , 0x00 , 0x00 , 0x00 , 0x00 , 0x81 , 0x00\n",  // 129 actions
        "        0x00 , 0x0001 , \"Z\" , 0x00 , 0x00 , 0x00 , 0x00 , 0x00 , 0x21\n",  // 33 push numbers
        "        0x00 , 0x0001 , \"Z\" , 0x00 , 0x00 , 0x00 , 0x00 , 0x01 , 0x00 , 0x00 , 11:00:FF:EE:DD:CC:BB:AA"
        " , 0x02 , 0x09 \n",  // 9 tasks
        "        0x00 , 0x0001 , \"Z\" , 0x00 , 0x00 , 0x00 , 0x01 , 0x00 , 0x00\n",  // a sensor missing
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        SecurityRecord_t z;
        EXPECT_FALSE(sdb_ParseAccepted({nullptr, security_ParseLine(c, &z), 0}));
        // A refused line must leave no half-read entries in the record, even when the fault
        // appears in the middle of an action.
        EXPECT_TRUE(z.Headmembers.empty() && z.ZoneActionHead.empty());
    }
    SecurityRecord_t z;
    // A quote or a line feed inside a name would break the quoted, one-line layout. Each is
    // replaced by a blank, so this name is written as "a b c".
    std::strcpy(z.name, "a\"b\nc");
    // Writing keeps the same limit as reading: 33 entries make the compose return null, and the
    // same record is accepted once the list is cleared.
    for (int i = 0; i < kSecurityPushMax + 1; ++i) z.PushNumberHead.emplace_back();
    std::string line;
    EXPECT_EQ(SecurityListComposeRecord(&z, &line), nullptr);
    z.PushNumberHead.clear();
    ASSERT_NE(SecurityListComposeRecord(&z, &line), nullptr);
    EXPECT_NE(line.find("\"a b c\""), std::string::npos);
}

TEST_F(SecurityTables, ZoneChangesReachFileListAndLink) {
    SecurityListInitDatabase(zones_.c_str());
    auto z = std::make_shared<SecurityRecord_t>();
    // The lowest free id is handed out without reserving it. It becomes taken only when the zone
    // is added to the list, after which the next answer is 2.
    z->id = SecurityListGetUnusedId();
    EXPECT_EQ(z->id, 1);
    SecurityListAddSecurity(z);
    EXPECT_EQ(SecurityListGetUnusedId(), 2);
    ASSERT_EQ(SecurityListAddMember(1, sensor(kPir, 1, 0, 1)), z);
    ASSERT_EQ(SecurityListAddMember(1, sensor(kPir, 1, 1, 4)), z);  // same sensor: statuses only
    ASSERT_EQ(SecurityListAddMember(1, sensor(kPir, 2)), z);
    // There is no zone 9, so nothing is added and null is returned in place of the zone.
    EXPECT_EQ(SecurityListAddMember(9, sensor(kPir, 1)), nullptr);
    EXPECT_EQ(z->memberNum, 2);
    EXPECT_EQ(z->Headmembers[0].MomentStatus, 1);
    EXPECT_EQ(z->Headmembers[0].TriggerZoneStatus, 4);

    Security_AddActionMember(1, deviceAction(kSiren, 1, 8, 1));
    // Address and endpoint match the first action, so its tasks are exchanged and no entry is
    // added. Endpoint 2 below counts as a different action, and the repeated scene 7 is held once,
    // which turns five calls into three entries.
    Security_AddActionMember(1, deviceAction(kSiren, 1, 9, 2));  // same endpoint: tasks replaced
    Security_AddActionMember(1, deviceAction(kSiren, 2, 1, 1));
    Security_AddActionMember(1, sceneAction(7));
    Security_AddActionMember(1, sceneAction(7));
    EXPECT_EQ(z->ZoneActionNum, 3);
    EXPECT_EQ(z->ZoneActionHead[0].Task[0].TaskType, 9);

    SecurityListAddPushNumber(z.get(), "A");
    SecurityListAddPushNumber(z.get(), "B");
    // The 40 digits are cut to 32 when stored. The second call must compare the cut form as well,
    // or the same number would be added again.
    SecurityListAddPushNumber(z.get(), std::string(40, '9').c_str());
    SecurityListAddPushNumber(z.get(), std::string(40, '9').c_str());  // held cut: still one entry
    ASSERT_EQ(z->PushNum, 3);
    EXPECT_STREQ(z->PushNumberHead[1].PushNumber, "B");  // newest first
    EXPECT_STREQ(z->PushNumberHead[2].PushNumber, "A");

    ASSERT_TRUE(SecurityDbAddSecurity(z.get()));
    // Add, remove and add again leave two lines in the file: the first marked as deleted, the
    // second live. The name is changed in between so that the two lines differ.
    SecurityDbRemoveSecurityById(1);
    z->name[0] = 'N';
    ASSERT_TRUE(SecurityDbAddSecurity(z.get()));
    auto handed = multipleGW_TakeHandedRecords();
    // Each file change hands one record to the link, in the order of the changes: 228 with the
    // line for an add, 604 with the zone id as key for a removal.
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].id, 228);
    EXPECT_EQ(handed[1].id, 604);
    EXPECT_EQ(handed[1].key, 1u);
    EXPECT_EQ(handed[2].id, 228);
    std::string file = readFile(zones_);
    // A removal overwrites the first character of the line with ';' and leaves the rest in place.
    // The live line therefore starts after the first line feed, and it must equal the text handed
    // to the link.
    EXPECT_EQ(file[0], ';');
    EXPECT_EQ(file.substr(file.find('\n') + 1), handed[2].line);

    // The load returns the number of zones read, which is 1 because the marked line is skipped.
    EXPECT_EQ(SecurityListToMemory(), 1);
    SecurityNode loaded = SecurityListGetRecordById(1);
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(loaded->PushNumberHead[0].PushNumber, std::string(32, '9').c_str());
    EXPECT_EQ(loaded->Headmembers.size(), 2u);

    // One removal per call: every sensor of a MAC, whatever its endpoint, then nothing.
    EXPECT_EQ(SecurityListRemoveSecurityMemberByMac(loaded.get(), kPir), 1);
    EXPECT_EQ(SecurityListRemoveSecurityMemberByMac(loaded.get(), kPir), 1);
    EXPECT_EQ(SecurityListRemoveSecurityMemberByMac(loaded.get(), kPir), 0);
    // Two device actions share this address, on endpoints 1 and 2. Each call takes one away, so a
    // caller that wants all of them gone must repeat until it gets 0.
    EXPECT_EQ(SecurityListDelZoneActionMember2(loaded.get(), kSiren, 0, 0), 1);
    EXPECT_EQ(SecurityListDelZoneActionMember2(loaded.get(), kSiren, 0, 0), 1);
    EXPECT_EQ(SecurityListDelZoneActionMember2(loaded.get(), kSiren, 0, 0), 0);
    // A scene action is found by its id, 7, and its type, 1. It has no device address, so null is
    // passed for the text.
    EXPECT_EQ(SecurityListDelZoneActionMember(1, nullptr, 0, 7, 1), 1);
    EXPECT_EQ(loaded->ZoneActionNum, 0);
    EXPECT_EQ(SecurityListDelPushNumber(loaded.get(), "B"), 1);
    EXPECT_EQ(loaded->PushNum, 2);
    SecurityListRemoveSecurity(1);
    EXPECT_EQ(g_SecurityNum.load(), 0);
    EXPECT_EQ(SecurityListGetRecordById(1), nullptr);
}

TEST_F(SecurityTables, ZoneMemberLookupsByMacText) {
    SecurityListInitDatabase(zones_.c_str());
    auto z = std::make_shared<SecurityRecord_t>();
    z->id = 2;
    SecurityListAddSecurity(z);
    SecurityListAddMember(2, sensor(kPir, 1));
    Security_AddActionMember(2, deviceAction(kSiren, 3, 1, 1));
    EXPECT_NE(SecurityListGetIASMember2(z.get(), "0807060504030201", 1), nullptr);
    EXPECT_EQ(SecurityListGetIASMember2(z.get(), "08070605040302", 1), nullptr);  // the text must be whole
    EXPECT_EQ(SecurityListGetIASMember2(z.get(), "0807060504030201", 2), nullptr);
    EXPECT_EQ(SecurityListRemoveSecurityMember2(z.get(), "0807060504030201", 1), 1);
    // The address text uses lower-case hex digits, and the scene id is 0 because a type 0 action
    // is found by address and endpoint.
    EXPECT_EQ(SecurityListDelZoneActionMember(2, "1100ffeeddccbbaa", 3, 0, 0), 1);
    EXPECT_EQ(z->memberNum + z->ZoneActionNum, 0);
}

TEST_F(SecurityTables, ManagerTokensAreHeldOnce) {
    SecurityTokenListAddToken("tok");
    SecurityTokenListAddToken("tok");
    EXPECT_EQ(SecurityStrcmpToken("tok"), 1);
    // The token was added twice, yet one removal is enough: the second removal finds nothing and
    // returns 0.
    EXPECT_EQ(SecurityTokenListDelToken("tok"), 1);
    EXPECT_EQ(SecurityTokenListDelToken("tok"), 0);
    EXPECT_EQ(SecurityStrcmpToken("tok"), 0);
}

TEST_F(SecurityTables, ModeLinesRoundTripAndTheLoadSetsTheArmedMode) {
    SecurityModeListInitDatabase(modes_.c_str());
    auto m = std::make_shared<SecurityModeRecord_t>();
    m->ModeId = 1;
    m->Setting = 1;
    std::strcpy(m->ModeName, "Home");
    SecurityModeListAddMode(m);
    // The result is 0 when the zone was added and 1 when the mode already had it. In the second
    // case the count stays at 1.
    EXPECT_EQ(SecurityModeAddZoneMember(m.get(), 3), 0);
    EXPECT_EQ(SecurityModeAddZoneMember(m.get(), 3), 1);
    EXPECT_EQ(m->ZoneNum, 1);
    // The last argument selects the action list of the mode. Here 4 stands for the withdraw-fail
    // list, whose count is checked below.
    EXPECT_EQ(SecurityModeListAddActionMember(1, deviceAction(kSiren, 1, 1, 1), 4), m);
    EXPECT_EQ(SecurityModeListAddActionMember(1, deviceAction(kSiren, 1, 3, 5), 4), m);  // replaces the tasks
    EXPECT_EQ(SecurityModeListAddActionMember(1, sceneAction(9), 4), m);
    // A list number of 7 is refused with null, and so is the call below, which names a mode that
    // is not in the list.
    EXPECT_EQ(SecurityModeListAddActionMember(1, sceneAction(9), 7), nullptr);
    EXPECT_EQ(SecurityModeListAddActionMember(2, sceneAction(9), 1), nullptr);
    EXPECT_EQ(m->WithdrawFailActionsNum, 2);
    std::string line;
    ASSERT_NE(SecurityModeListComposeRecord(m.get(), &line), nullptr);
    // The zone count 0x01 is followed by six action counts, one per list. The 2 stands in the
    // fourth place, for list 4. After the counts come zone 3 and then the actions, with the device
    // action showing the replaced task 3 and value 5.
    EXPECT_EQ(line, "        0x00 , 0x0001 , 0x01 , \"Home\" , 0x00 , 0x00 , 0x00 , 0x01"
                    " , 0x00 , 0x00 , 0x00 , 0x02 , 0x00 , 0x00 , 0x0003 , 0x00"
                    " , 0x00 , 11:00:FF:EE:DD:CC:BB:AA , 0x01 , 0x01 , 0x03 , 0x00000005 , 0x00000000"
                    " , 0x01 , 0x0009 \n");
    ASSERT_TRUE(SecurityModeDbAddMode(m.get()));
    auto other = std::make_shared<SecurityModeRecord_t>();
    other->ModeId = 2;
    ASSERT_TRUE(SecurityModeDbAddMode(other.get()));
    other->ModeId = 255;
    other->Setting = 2;
    ASSERT_TRUE(SecurityModeDbAddMode(other.get()));
    SecurityModeDbRemoveModeById(255);
    auto handed = multipleGW_TakeHandedRecords();
    // Three adds and one removal make four records. The removal comes last as 605 and carries mode
    // id 255 as its key.
    ASSERT_EQ(handed.size(), 4u);
    EXPECT_EQ(handed[0].id, 229);
    EXPECT_EQ(handed[3].id, 605);
    EXPECT_EQ(handed[3].key, 255u);
    other->ModeId = 255;
    ASSERT_TRUE(SecurityModeDbAddMode(other.get()));  // mode 255 armed never counts

    // The removed line of mode 255 is skipped, but the one added afterwards counts, so modes 1, 2
    // and 255 are loaded. The armed mode is taken from mode 1, whose Setting is 1.
    EXPECT_EQ(SecurityModeDbToMemory(), 3);
    EXPECT_EQ(g_SecurityMode.load(), 1);
    SecurityModeNode back = SecurityModeListGetRecordById(1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->WithdrawFailActionsHead.size(), 2u);
    EXPECT_TRUE(back->WithdrawSucceedActionsHead.empty());
    // The same action is asked for in list 7 and is not found. Only list 4 holds it, so the next
    // call returns 1.
    EXPECT_EQ(SecurityModeListDelActionMember(1, "1100ffeeddccbbaa", 1, 0, 0, 7), 0);
    EXPECT_EQ(SecurityModeListDelActionMember(1, "1100ffeeddccbbaa", 1, 0, 0, 4), 1);
    EXPECT_EQ(SecurityModeListDelActionMember2(back.get(), nullptr, 9, 1, 4), 1);
    EXPECT_EQ(back->WithdrawFailActionsNum, 0);
    EXPECT_EQ(SecurityModeRemoveZoneMember(back.get(), 3), 1);
    EXPECT_EQ(SecurityModeRemoveZoneMember(back.get(), 3), 0);
    EXPECT_EQ(SecurityModeListRemoveMode(1), 1);
    EXPECT_EQ(SecurityModeListRemoveMode(1), 0);
    // Modes 2 and 255 are still in the list, so the answer is the lowest free id and not the
    // highest one plus one.
    EXPECT_EQ(SecurityModeListGetUnusedId(), 1);

    SecurityModeListRemoveAllMode();
    EXPECT_EQ(readFile(modes_), "");
    EXPECT_EQ(g_SecurityModeNum.load(), 0);
    ASSERT_TRUE(SecurityModeDbAddMode(m.get()));  // the engine's view survives the truncation
    EXPECT_EQ(SecurityModeDbToMemory(), 1);
}

// 0x81 asks for 129 zones and 0x21 for 33 actions in the third list. Both rows must fail on the
// count.
TEST(SecurityModeLine, RefusesCountsBeyondTheArrays) {
    const char *cases[] = {
        "        0x00 , 0x0001 , 0x00 , \"M\" , 0x00 , 0x00 , 0x00 , 0x81 , 0x00 , 0x00 , 0x00 , 0x00 , 0x00 , 0x00\n",
        "        0x00 , 0x0001 , 0x00 , \"M\" , 0x00 , 0x00 , 0x00 , 0x00 , 0x00 , 0x00 , 0x21 , 0x00 , 0x00 , 0x00\n",
    };
    for (const char *c : cases) {
        SecurityModeRecord_t m;
        EXPECT_FALSE(sdb_ParseAccepted({nullptr, securityMode_ParseLine(c, &m), 0})) << c;
    }
}

TEST_F(SecurityTables, UserFileFillsSlotsInFileOrderAndKeepsTheDelays) {
    struct Case {
        const char *name;
        std::string file;
        uint8_t ids[kSecurityUsers];
        // An empty text means that the row does not check the last slot's password.
        const char *slot6Password;
        int32_t entry, exit;
    };
    // Users take the slots in the order of their lines, so the ids 3, 1, 6 fill the first three.
    // When no line holds user 6, the last slot is given that user with a default password. The
    // delay line holds entry before exit: 0x001E is 30 and 0x003C is 60.
    const Case cases[] = {
        {"empty file", "", {0, 0, 0, 0, 0, 6}, "qutep", 10, 10},
        {"users 3, 1, 6",
         "      0x01 , 0x03 , \"p3\" , \"t\"\n      0x01 , 0x01 , \"p1\" , \"\"\n      0x01 , 0x06 , \"boss\" , \"\"\n",
         {3, 1, 6, 0, 0, 0}, "", 10, 10},
        {"delay line", "      0x02 , 0x001E , 0x003C\n      0x01 , 0x02 , \"p\" , \"\"\n", {2, 0, 0, 0, 0, 6},
         "qutep", 30, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(users_, c.file);
        // Both delays are put back for each row. A file without a delay line leaves them as they
        // are, so the values of an earlier row would otherwise remain.
        g_SecurityDelayTime.store(10);
        g_SecurityGoOutDelayTime.store(10);
        SecurityUserInfoListInitDatabase(users_.c_str());
        EXPECT_EQ(SecurityUserInfoToMemory(), 0);
        for (int i = 0; i < kSecurityUsers; ++i) EXPECT_EQ(g_SecurityUser[i].UserId, c.ids[i]) << i;
        if (*c.slot6Password) {
            EXPECT_STREQ(g_SecurityUser[5].Password, c.slot6Password);
        }
        EXPECT_EQ(g_SecurityDelayTime.load(), c.entry);
        EXPECT_EQ(g_SecurityGoOutDelayTime.load(), c.exit);
        securityUser_CloseDatabase();
    }
    // The last row left the ids {2, 0, 0, 0, 0, 6}. Asking for id 0 therefore finds index 1, which
    // is how a free slot can be looked up.
    EXPECT_EQ(Security_GetUserInfoByUserId(0), &g_SecurityUser[1]);  // the first empty slot
}

TEST_F(SecurityTables, UserAndDelayChangesReachTheFileAndTheLink) {
    SecurityUserInfoListInitDatabase(users_.c_str());
    struct stat st {};
    ASSERT_EQ(stat(users_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SecurityUserInfo_t u;
    u.UserId = 2;
    std::strcpy(u.Password, "1234");
    // Fills the tips with kSecurityTipsMax characters, the full length, which must reach the line
    // uncut.
    std::memset(u.PassWordTips, 'h', kSecurityTipsMax);
    ASSERT_TRUE(SecurityUserInfoDbAddUser(&u));
    // The delay line holds both values, but SecurityDelayChangeDb is given only the entry delay
    // and takes the exit delay from this global. The first change thus writes 0x0014 for 20 and
    // 0x002D for 45.
    g_SecurityGoOutDelayTime.store(45);
    SecurityDelayChangeDb(20);
    SecurityDelayChangeDb(25);
    SecurityUserInfoDbRemoveUser(2);
    auto handed = multipleGW_TakeHandedRecords();
    // One record for the user add, two for each delay change and one for the user removal make
    // six. A delay change hands over a 607 first and then its new line.
    ASSERT_EQ(handed.size(), 6u);
    EXPECT_EQ(handed[0].id, 230);
    EXPECT_EQ(handed[0].line, "      0x01 , 0x02 , \"1234\" , \"" + std::string(kSecurityTipsMax, 'h') + "\"\n");
    EXPECT_EQ(handed[1].id, 607);
    EXPECT_EQ(handed[2].line, "      0x02 , 0x0014 , 0x002D\n");
    EXPECT_EQ(handed[5].id, 606);
    EXPECT_EQ(handed[5].key, 2u);
    std::string file = readFile(users_);
    // The file holds one live delay line, since each change marks the line before it. The ';'
    // takes the place of the first of six blanks, so a marked line keeps its length.
    EXPECT_EQ(file, ";     0x01 , 0x02 , \"1234\" , \"" + std::string(kSecurityTipsMax, 'h') +
                        "\"\n;     0x02 , 0x0014 , 0x002D\n      0x02 , 0x0019 , 0x002D\n");

    // The consolidation at the next open replaces the file and keeps it owner-only.
    securityUser_CloseDatabase();
    SecurityUserInfoListInitDatabase(users_.c_str());
    ASSERT_EQ(stat(users_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(users_), "      0x02 , 0x0019 , 0x002D\n");

    SecurityUserInfoToMemory();
    // Clears the file and the slots, including user 6. The delay in memory stays at 25 although
    // its line has gone from the file.
    SecurityUser_RemoveAllUserInfo();
    EXPECT_EQ(readFile(users_), "");
    EXPECT_EQ(Security_GetUserInfoByUserId(6), nullptr);
    EXPECT_EQ(g_SecurityDelayTime.load(), 25);
}

TEST_F(SecurityTables, PeerLinesAreTakenOnlyWhole) {
    SecurityListInitDatabase(zones_.c_str());
    SecurityUserInfoListInitDatabase(users_.c_str());
    const std::string zone = "        0x00 , 0x0005 , \"P\" , 0x00 , 0x00 , 0x00 , 0x00 , 0x00 , 0x00\n";
    EXPECT_TRUE(Security_AddRecordOfDat(zone.c_str()));
    // Two lines in one text are refused as a whole, although each would be accepted alone. The
    // file check below shows that neither was added.
    EXPECT_FALSE(Security_AddRecordOfDat((zone + zone).c_str()));
    // The password has no closing quote and the second text is missing, so the line is refused.
    EXPECT_FALSE(SecurityUser_AddRecordOfDat("      0x01 , 0x01 , \"x\n"));
    EXPECT_TRUE(SecurityUser_AddRecordOfDat("      0x01 , 0x01 , \"x\" , \"\"\n"));
    EXPECT_EQ(readFile(zones_), zone);
    // Lines that came from a peer are not handed to the link again, which keeps two gateways from
    // sending the same record back and forth.
    EXPECT_TRUE(multipleGW_TakeHandedRecords().empty());
}
}  // namespace
