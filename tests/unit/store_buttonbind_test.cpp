/*
 * Checks the bindings of a panel's buttons to devices and scenes on three levels: the member list
 * in memory, its text line, and the table on file. The line tests compose and parse lone records
 * without a file. The table test runs under a temporary root and follows bindings from list and
 * file to the records handed to the gateway link, then reloads to prove that the file agrees. The
 * link's records outlive a test, so the set-up takes and drops them before counting starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/multi_gw_link.h"
#include "platform/paths.h"
#include "store/button_bind_table.h"
#include "store/record_engine.h"

namespace {
namespace fs = std::filesystem;

const uint8_t kPanel[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // text "0807060504030201"
const uint8_t kLamp[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11};
const uint8_t kOther[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

BindListMembersRecord_t device(const uint8_t *mac, uint8_t ep, uint8_t status = 0, uint8_t dataId = 0) {
    BindListMembersRecord_t m;
    m.type = 0;
    std::memcpy(m.BindMacAddr, mac, 8);
    m.BindEpoint = ep;
    m.BindStatus = status;
    m.DataId = dataId;
    return m;
}

BindListMembersRecord_t scene(uint16_t id) {
    BindListMembersRecord_t m;
    m.type = 2;
    m.BindScenceId = id;
    return m;
}

// Every binding sits on endpoint 1 of kPanel, so point, mode and type are all that tell two apart.
// The parameter value is negative to test that its sign survives the file.
QzkBindNode binding(uint8_t point, uint16_t mode, uint8_t type = 1) {
    auto b = std::make_shared<qzkBindRecord_t>();
    std::memcpy(b->MacAddr, kPanel, 8);
    b->Epoint = 1;
    b->ButtonPoint = point;
    b->ButtonMode = mode;
    b->ButtonType = type;
    std::strcpy(b->name, "Key");
    b->ButtonAttribute.ClusterId = 6;
    b->ButtonAttribute.CmdId = 2;
    b->ButtonAttribute.ParameterNum = 1;
    b->ButtonAttribute.Parameter[0] = {1, -2};
    return b;
}

class ButtonBindTable : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_buttonbind_XXXXXX";
        // mkdtemp overwrites the X's in place, so the template must be a writable array.
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        path_ = platform_Path("/home/qdu/qzkDat/ZbGwQzkButtonBindFile.dat");
        multipleGW_TakeHandedRecords();
    }
    void TearDown() override {
        qzkBindList_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_, path_;
};

TEST(ButtonBindLine, MembersGoToTheHeadAndTheCountMatchesThePiecesWritten) {
    QzkBindNode b = binding(3, 0x0001);
    BindListMembersRecord_t lamp = device(kLamp, 1);
    EXPECT_EQ(qzkBindAddMember(b.get(), &lamp), kQzkBindMemberAdded);
    BindListMembersRecord_t pending = device(kOther, 2, 1, 7);
    BindListMembersRecord_t waiting = device(kOther, 3, 2, 8);
    BindListMembersRecord_t sc = scene(0x12);
    qzkBindAddMember(b.get(), &pending);
    qzkBindAddMember(b.get(), &sc);
    qzkBindAddMember(b.get(), &waiting);
    // Status 0 counts in memberNum, here the lamp and the scene; statuses 1 and 2 count in
    // tmpmemberNum.
    EXPECT_EQ(b->memberNum, 2);
    EXPECT_EQ(b->tmpmemberNum, 2);
    std::string line;
    ASSERT_NE(qzkBindListComposeRecord(b.get(), &line), nullptr);
    // Newest first; the pending member is left out and the count says three.
    EXPECT_EQ(line, "        0x00 , \"Key\" , 08:07:06:05:04:03:02:01 , 0x01 , 0x03 , 0x0001 , 0x01 , 0x0006 , 0x02 , 0x01 "
                    ", 0x01 , 0xfffffffe , 0x03 "
                    ", 0x00 , 80:70:60:50:40:30:20:10 , 0x03 , 0x0000 "
                    ", 0x02 , 00:00:00:00:00:00:00:00 , 0x00 , 0x0012 "
                    ", 0x00 , 11:00:FF:EE:DD:CC:BB:AA , 0x01 , 0x0000 \n");
    qzkBindRecord_t back;
    ASSERT_TRUE(sdb_ParseAccepted({nullptr, qzkBind_ParseLine(line.c_str(), &back), 0}));
    ASSERT_EQ(back.Headmembers.size(), 3u);
    // The line has no status field, so the member that waited with status 2 comes back with 0 and
    // counts as a full member: memberNum was 2 and is now 3.
    EXPECT_EQ(back.memberNum, 3);
    EXPECT_EQ(back.Headmembers[0].BindEpoint, 3);
    EXPECT_EQ(back.Headmembers[0].BindStatus, 0);
    EXPECT_EQ(back.ButtonAttribute.Parameter[0].Value, -2);
}

TEST(ButtonBindLine, AddMemberAnswersPresentOrThePendingDataId) {
    QzkBindNode b = binding(1, 1);
    BindListMembersRecord_t lamp = device(kLamp, 1);
    BindListMembersRecord_t pending = device(kOther, 1, 1, 7);
    BindListMembersRecord_t sc = scene(4);
    EXPECT_EQ(qzkBindAddMember(b.get(), &lamp), kQzkBindMemberAdded);
    EXPECT_EQ(qzkBindAddMember(b.get(), &lamp), kQzkBindMemberPresent);
    EXPECT_EQ(qzkBindAddMember(b.get(), &pending), kQzkBindMemberAdded);
    EXPECT_EQ(qzkBindAddMember(b.get(), &pending), 7);
    EXPECT_EQ(qzkBindAddMember(b.get(), &sc), kQzkBindMemberAdded);
    EXPECT_EQ(qzkBindAddMember(b.get(), &sc), kQzkBindMemberPresent);
    // The look-up takes the text form, kLamp's bytes in reverse and in lower case. A scene is
    // found by its id and type 2, so it needs no MAC.
    EXPECT_NE(qzkBindGetBindListMember(b.get(), "1100ffeeddccbbaa", 1, 0, 0), nullptr);
    EXPECT_NE(qzkBindGetBindListMember(b.get(), nullptr, 0, 4, 2), nullptr);
    EXPECT_EQ(qzkBindRemoveMember(b.get(), &pending), 1);
    EXPECT_EQ(qzkBindRemoveMember(b.get(), &pending), 0);
    EXPECT_EQ(b->tmpmemberNum, 0);
    EXPECT_EQ(b->memberNum, 2);
}

TEST(ButtonBindLine, RefusesCountsBeyondTheArrays) {
    // Ends just before the parameter count. The cases then claim 9 parameters, 65 members, and one
    // member that does not follow.
    const std::string head = "        0x00 , \"K\" , 08:07:06:05:04:03:02:01 , 0x01 , 0x01 , 0x0001 , 0x01 , 0x0006 , 0x01 , ";
    const std::string cases[] = {head + "0x09 \n", head + "0x00 , 0x41 \n", head + "0x00 , 0x01 \n"};
    for (const std::string &c : cases) {
        qzkBindRecord_t rec;
        EXPECT_FALSE(sdb_ParseAccepted({nullptr, qzkBind_ParseLine(c.c_str(), &rec), 0})) << c;
    }
    QzkBindNode b = binding(1, 1);
    // One scene past the limit: the record can hold it in memory only, as composing its line
    // fails.
    for (int i = 0; i < kQzkBindMembersMax + 1; ++i) {
        BindListMembersRecord_t m = scene(static_cast<uint16_t>(i));
        qzkBindAddMember(b.get(), &m);
    }
    std::string line;
    EXPECT_EQ(qzkBindListComposeRecord(b.get(), &line), nullptr);
    b->ButtonAttribute.ParameterNum = 9;
    // Members are emptied so that the 9 parameters are the only reason left to refuse.
    b->Headmembers.clear();
    EXPECT_EQ(qzkBindListComposeRecord(b.get(), &line), nullptr);
}

TEST_F(ButtonBindTable, ChangesReachFileLinkAndReload) {
    qzkBindListInitDatabase(path_.c_str());
    QzkBindNode a = binding(2, 0x0001);
    QzkBindNode b = binding(2, 0x0002);
    QzkBindNode c = binding(2, 0x0004);
    for (const QzkBindNode &n : {a, b, c}) {
        qzkBindListAddBind(n);
        ASSERT_TRUE(qzkBindDbAddBind(n.get()));
    }
    EXPECT_EQ(g_p_qzkBindListHead, c);  // added at the head
    EXPECT_EQ(qzkBindListGetRecord2("0807060504030201", 9, 2, 0x0002, 1), b);  // the endpoint is not compared
    EXPECT_EQ(qzkBindListGetRecord(kPanel, 1, 2, 0x0002, 2), nullptr);

    // The mode works as a bit mask: 0x0003 takes modes 1 and 2 and leaves 4.
    qzkBindDelMemberByButtonModeEpoint(kPanel, 1, 2, 0x0003);
    EXPECT_EQ(g_qzkBindNum.load(), 1);
    EXPECT_EQ(g_p_qzkBindListHead, c);
    auto handed = multipleGW_TakeHandedRecords();
    // Three adds with id 227, then two deletes with id 603. A delete's key is the mode with the
    // type 16 bits higher: mode 2 and type 1 give 0x10002.
    ASSERT_EQ(handed.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(handed[i].id, 227);
    EXPECT_EQ(handed[3].id, 603);
    EXPECT_EQ(handed[3].line, "0807060504030201");
    EXPECT_EQ(handed[3].epoint, 2);
    EXPECT_EQ(handed[3].key, 0x0002u | (1u << 16));  // the list is newest first: mode 2 goes first
    EXPECT_EQ(handed[4].key, 0x0001u | (1u << 16));
    std::string file = readFile(path_);
    // First characters of the first and second lines. The two oldest records, modes 1 and 2, stay
    // in the file marked with ';' rather than being cut out.
    EXPECT_EQ(file.substr(0, 1) + file.substr(file.find('\n') + 1, 1), ";;");

    EXPECT_EQ(qzkButtonBindToMemory(), 1);
    ASSERT_TRUE(g_p_qzkBindListHead);
    EXPECT_EQ(g_p_qzkBindListHead->ButtonMode, 0x0004);
    EXPECT_FALSE(qzkBindRemoveDevice(kPanel, 1, 2, 0x0001, 1));  // already gone

    // The line of the first add, mode 1, played back as if another gateway had sent it. One line
    // is accepted, two lines in one text are refused, so the table ends with modes 4 and 1.
    const std::string peer = handed[0].line;
    EXPECT_TRUE(Bind_AddRecordOfDat(peer.c_str()));
    EXPECT_FALSE(Bind_AddRecordOfDat((peer + peer).c_str()));
    EXPECT_EQ(qzkButtonBindToMemory(), 2);
}
}  // namespace
