/*
 * Tests the door lock user table and log table, from the text line of a record through the file to
 * the in-memory list. Both follow the same course: open a path, append records, load them, then
 * find or remove them by address, endpoint and user id. A record owns a chain of accounts next to
 * a count, and the two have to agree. Adding to the file and adding to the list are separate
 * calls, so a test that needs a record in both places makes both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "store/doorlock_log_table.h"
#include "store/doorlock_user_table.h"
#include "store/record_chain.h"
#include "store/record_engine.h"

namespace {
namespace fs = std::filesystem;

const uint8_t kLock[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // text "0807060504030201"

// Returns the whole file as text, or an empty string when it cannot be opened.
std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

AccountsList account(const char *text, uint8_t type, uint8_t status) {
    AccountsList a;
    std::strcpy(a.Account, text);
    a.Type = type;
    a.Status = status;
    return a;
}

// The users built here share the lock address and endpoint 1, so the user id alone tells them
// apart unless a test changes EP.
DoorlockUserNode user(uint16_t id) {
    auto u = std::make_shared<doorlockUserInfoRecord_t>();
    u->UserId = id;
    std::strcpy(u->UserName, "Ann");
    u->UserType = 1;
    u->UserStatus = 1;
    u->ProgramEventSource = 2;
    u->ProgramEventCode = 3;
    u->PIN = 0x34;
    u->ZigbeeLocalTime = 0x12345678;
    std::memcpy(u->MAC, kLock, 8);
    u->EP = 1;
    return u;
}

// Prepares the paths but opens neither table, so that a test can put a file in place first.
// TearDown closes both tables although a test opens at most one, so closing an unopened table has
// to be allowed.
class DoorlockTables : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_doorlock_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        users_ = platform_Path("/home/qdu/qzkDat/doorlockUserInfoFile.dat");
        log_ = platform_Path("/home/qdu/qzkDat/doorlockLogInfoFile.dat");
    }
    void TearDown() override {
        doorlockUserInfo_CloseDatabase();
        doorlockLogInfo_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_, users_, log_;
};

// Checks the written form with and without accounts, then feeds the parser lines whose optional
// tail is complete, absent or damaged.
TEST(DoorlockUserLine, WritesAccountsOnlyWhenThereAreAnyAndReadsTheOptionalTail) {
    DoorlockUserNode u = user(5);
    std::string line;
    ASSERT_NE(dbdoorlockUserInfoComposeRecord(u.get(), &line), nullptr);
    // Without accounts the line stops after the endpoint; not even a count of zero is written. The
    // address is printed from its highest byte down.
    EXPECT_EQ(line, "        0x02 , 0x0005 , \"Ann\" , 0x01 , 0x01 , 0x02 , 0x03 , 0x34 , 0x12345678 , "
                    "08:07:06:05:04:03:02:01 , 0x01\n");
    AccountsList a = account("app1", 1, 0), b = account("app2", 2, 1);
    dbdoorlockUserInfoAddAccountMember(u.get(), &a);
    dbdoorlockUserInfoAddAccountMember(u.get(), &b);
    ASSERT_NE(dbdoorlockUserInfoComposeRecord(u.get(), &line), nullptr);
    // After the endpoint come the count and then text, type and status for each account, in the
    // order in which they were added.
    EXPECT_NE(line.find("0x01 , 0x0002 , \"app1\" , 0x01 , 0x00 , \"app2\" , 0x02 , 0x01\n"), std::string::npos);

    struct Case {
        const char *name;
        std::string line;
        bool accepted;
        uint8_t ep;
        uint16_t accounts;
    };
    // A line may stop here and still be accepted; address, endpoint and accounts make up the
    // optional tail.
    const std::string head = "        0x02 , 0x0005 , \"Ann\" , 0x01 , 0x01 , 0x02 , 0x03 , 0x34 , 0x12345678";
    // A faulty address also costs the endpoint behind it, so EP reads 0. Where the count says 2
    // but the second account breaks off after its text, one account is kept. A count of 0x0041,
    // which is 65, refuses the whole record, although accounts that are merely missing would not.
    const Case cases[] = {
        {"written with two accounts", line, true, 1, 2},
        {"no tail", head + "\n", true, 0, 0},
        {"faulty MAC", head + " , 08:07 , 0x01\n", true, 0, 0},
        {"an account cut short", head + " , 08:07:06:05:04:03:02:01 , 0x01 , 0x0002 , \"x\" , 0x01 , 0x00 , \"y\"\n",
         true, 1, 1},
        {"65 accounts", head + " , 08:07:06:05:04:03:02:01 , 0x01 , 0x0041\n", false, 0, 0},
        {"mandatory field missing", "        0x02 , 0x0005 , \"Ann\" , 0x01\n", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doorlockUserInfoRecord_t r;
        // The parser returns a bare code, so it is wrapped in a result with no location and field
        // 0 to ask the engine whether it counts as accepted.
        EXPECT_EQ(sdb_ParseAccepted({nullptr, doorlockUser_ParseLine(c.line.c_str(), &r), 0}), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(r.EP, c.ep);
        EXPECT_EQ(r.AccountNum, c.accounts);
        // AccountNum is a stored number; counting the chain proves that it matches the accounts
        // really linked.
        EXPECT_EQ(chain_Count(r.p_HeadAccount), c.accounts);
    }
}

// Takes two users through storing, closing, reopening and loading, then removes them from memory
// and file, checking the file mode after each open.
TEST_F(DoorlockTables, UsersSurviveARestartInOrderAndTheFileIsOwnerOnly) {
    dbdoorlockUserInfoInitDatabase(users_.c_str());
    struct stat st {};
    ASSERT_EQ(stat(users_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    DoorlockUserNode a = user(1), b = user(2);
    AccountsList x = account("app1", 1, 0), y = account("app1", 1, 1);
    ASSERT_EQ(dbdoorlockUserInfoAddAccountMember(b.get(), &x), b.get());
    // An account is recognised by text, type and status together, which is why the same text with
    // another status below counts as new.
    dbdoorlockUserInfoAddAccountMember(b.get(), &x);  // identical: nothing changes
    dbdoorlockUserInfoAddAccountMember(b.get(), &y);  // another status: a second account
    EXPECT_EQ(b->AccountNum, 2);
    ASSERT_TRUE(dbdoorlockUserInfoAddRecordToDB(a.get()));
    ASSERT_TRUE(dbdoorlockUserInfoAddRecordToDB(b.get()));
    // Each insert goes to the front, so memory holds user 2 before user 1 while the file has them
    // the other way round.
    dbdoorlockUserInfoAddRecordToMemListHead(a);
    dbdoorlockUserInfoAddRecordToMemListHead(b);
    EXPECT_EQ(g_doorlockUserInfoHead, b);

    doorlockUserInfo_CloseDatabase();
    dbdoorlockUserInfoInitDatabase(users_.c_str());
    ASSERT_EQ(stat(users_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dbdoorlockUserInfoLoadDBToMemList(), 2);
    EXPECT_EQ(g_doorlockUserInfoHead->UserId, 1);  // file order
    DoorlockUserNode back = dbdoorlockUserInfoGetRecordByMACStrEPUserId("0807060504030201", 1, 2);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->AccountNum, 2);
    EXPECT_EQ(back->p_HeadAccount->Status, 0);
    EXPECT_EQ(back->p_HeadAccount->next->Status, 1);
    EXPECT_EQ(dbdoorlockUserInfoGetRecordByMACEPUserId(kLock, 2, 2), nullptr);

    EXPECT_EQ(dbdoorlockUserInfoClearAccountMemberToMemListByMACEPUserId(back.get()), 0);
    EXPECT_EQ(back->AccountNum, 0);
    EXPECT_EQ(dbdoorlockUserInfoClearAccountMemberToMemListByMACEPUserId(nullptr), -1);
    EXPECT_EQ(dbdoorlockUserInfoRemoveRecordToMemListByMACEPUserId(kLock, 1, 1), 0);
    EXPECT_EQ(dbdoorlockUserInfoRemoveRecordToMemListByMACEPUserId(kLock, 1, 1), -1);
    EXPECT_EQ(g_doorlockUserInfoLast, back);
    // Removing the user from the list left its line in the file, so this first removal still finds
    // one and the second does not.
    EXPECT_TRUE(dbdoorlockUserInfoRemoveRecordToDBByMACEPUserId(kLock, 1, 1));
    EXPECT_FALSE(dbdoorlockUserInfoRemoveRecordToDBByMACEPUserId(kLock, 1, 1));

    EXPECT_EQ(dbdoorlockUserInfoRemoveAllRecordToMemListAndDBByHead(), 1);
    EXPECT_EQ(g_doorlockUserInfoNum.load(), 0);
    EXPECT_EQ(g_doorlockUserInfoHead, nullptr);
    std::string file = readFile(users_);
    // A live line starts with a space, so a space after a line break would betray one. The first
    // line is not covered by this search, but it belongs to user 1, deleted above.
    EXPECT_EQ(file.find("\n "), std::string::npos);  // every line deleted
    EXPECT_EQ(dbdoorlockUserInfoLoadDBToMemList(), 0);
}

// A change cut short between its append and its delete leaves two live lines of one user: the open keeps the later.
TEST_F(DoorlockTables, TwoLiveLinesOfOneUserLoadAsTheLaterOne) {
    DoorlockUserNode first = user(1), other = user(2), elsewhere = user(1), later = user(1);
    elsewhere->EP = 2;  // the same user id at another endpoint is another user
    std::strcpy(first->UserName, "Old");
    std::strcpy(elsewhere->UserName, "Cy");
    std::strcpy(later->UserName, "Bob");
    std::string file, line;
    // This order puts the two copies of user 1 at the first and last place, with two other users
    // between them.
    for (const DoorlockUserNode &u : {first, other, elsewhere, later}) {
        ASSERT_NE(dbdoorlockUserInfoComposeRecord(u.get(), &line), nullptr);
        file += line;
    }
    // The file has to be complete before the open, since that is where copies are settled. The
    // temporary stream is closed at the end of this statement.
    std::ofstream(users_) << file;
    dbdoorlockUserInfoInitDatabase(users_.c_str());
    EXPECT_EQ(dbdoorlockUserInfoLoadDBToMemList(), 3);
    DoorlockUserNode back = dbdoorlockUserInfoGetRecordByMACEPUserId(kLock, 1, 1);
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->UserName, "Bob");
    ASSERT_TRUE(dbdoorlockUserInfoGetRecordByMACEPUserId(kLock, 2, 1));
    EXPECT_STREQ(dbdoorlockUserInfoGetRecordByMACEPUserId(kLock, 2, 1)->UserName, "Cy");
    // The older copy is gone from the file, not just marked as deleted.
    EXPECT_EQ(readFile(users_).find("\"Old\""), std::string::npos);
}

// Covers the log table's own line layout, its list and count, and the removal of a record together
// with its accounts.
TEST_F(DoorlockTables, LogTableWorksOnceGivenAPath) {
    EXPECT_TRUE(dbdoorlockLogInfoInitDatabase(log_.c_str()));
    auto r = std::make_shared<doorlockLogInfoRecord_t>();
    r->UserId = 3;
    r->OperationEventSource = 1;
    r->OperationEventCode = 2;
    r->PIN = 9;
    std::memcpy(r->MAC, kLock, 8);
    r->EP = 1;
    std::string line;
    ASSERT_NE(dbdoorlockLogInfoComposeRecord(r.get(), &line), nullptr);
    // An empty name is written as a pair of quotes and a zero time in full, so the later fields
    // keep their positions.
    EXPECT_EQ(line, "        0x02 , 0x0003 , \"\" , 0x01 , 0x02 , 0x09 , 0x00000000 , 08:07:06:05:04:03:02:01 , 0x01\n");
    ASSERT_TRUE(dbdoorlockLogInfoAddRecordToDB(r.get()));
    // Copied while r has no accounts, so the two records do not share a chain.
    auto other = std::make_shared<doorlockLogInfoRecord_t>(*r);
    other->UserId = 4;
    AccountsList a = account("app", 0, 0);
    dbdoorlockLogInfoAddAccountMember(other.get(), &a);
    ASSERT_TRUE(dbdoorlockLogInfoAddRecordToDB(other.get()));
    EXPECT_EQ(dbdoorlockLogInfoLoadDBToMemList(), 2);
    EXPECT_EQ(dbdoorlockLogInfoGetRecordNum(), 2);
    auto last = std::make_shared<doorlockLogInfoRecord_t>();
    last->UserId = 9;
    // This record goes into the list only, which raises the count to 3 while the file keeps two
    // lines.
    dbdoorlockLogInfoAddRecordToMemListLast(last);
    EXPECT_EQ(g_doorlockLogInfoLast, last);
    EXPECT_EQ(dbdoorlockLogInfoGetRecordNum(), 3);
    DoorlockLogNode four = dbdoorlockLogInfoGetRecordByMACEPUserId(kLock, 1, 4);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->AccountNum, 1);
    EXPECT_EQ(dbdoorlockLogInfoRemoveRecordToMemListByMACStrEPUserId("0807060504030201", 1, 4), 0);
    EXPECT_EQ(dbdoorlockLogInfoRemoveRecordToMemListByMACStrEPUserId("0807060504030201", 1, 4), -1);
    // The test still holds the removed record, so it can look inside and see that the chain was
    // let go.
    EXPECT_EQ(four->p_HeadAccount, nullptr);  // released with its accounts
    EXPECT_EQ(dbdoorlockLogInfoGetRecordNum(), 2);
    struct stat st {};
    ASSERT_EQ(stat(log_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
}  // namespace
