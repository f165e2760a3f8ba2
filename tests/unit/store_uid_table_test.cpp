// The uid table: exact uid look-ups on the in-memory list, and the file side once it has been opened.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "scratch_dir.h"
#include "store/uid_table.h"

namespace {

// Least significant byte first: the composed file line in the last test shows these bytes
// reversed, as 00:12:4B:00:01:02:03:04.
constexpr uint8_t kMac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};

UidNode Record(uint8_t endpoint, const char *uid) {
    auto r = std::make_shared<uidRecord_t>();
    std::memcpy(r->MacAddr, kMac, 8);
    r->Endpoint = endpoint;
    // strncpy stops after kUidMax characters and writes no terminator at that limit, the case
    // covered by the uid of kUidMax x's in the first test.
    std::strncpy(r->Uid, uid, kUidMax);
    return r;
}

struct UidTable : testing::Test {
    // The list, its count and the file are global, so they are closed after each test; exact
    // counts and the not-open case need a start with nothing left over.
    void TearDown() override { uidList_CloseDatabase(); }
};

TEST_F(UidTable, LookupsMatchTheWholeUidOnly) {
    UidListAddRecord(Record(1, "123"));
    UidListAddRecord(Record(2, "12"));
    UidListAddRecord(Record(3, std::string(kUidMax, 'x').c_str()));
    EXPECT_EQ(g_UidRecordNum.load(), 3);
    // "12" is a prefix of "123", and "1" of both, so comparing only up to the shorter length would
    // return a wrong record.
    struct Case {
        const char *uid;
        int endpoint;  // 0: none found
    } cases[] = {{"12", 2}, {"123", 1}, {"1", 0}, {"1234", 0}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        UidNode r = UidListGetRecordByUid(c.uid);
        EXPECT_EQ(r ? r->Endpoint : 0, c.endpoint);
    }
    EXPECT_TRUE(UidListGetRecordByUid(std::string(kUidMax, 'x').c_str()));
    EXPECT_FALSE(UidListGetRecordByUid(nullptr));
    // A prefix or an empty uid removes nothing and returns 0; only the exact match returns 1,
    // taking the count from 3 to 2.
    EXPECT_EQ(UidListRemoveRecord("1"), 0);
    EXPECT_EQ(UidListRemoveRecord(""), 0);
    EXPECT_EQ(UidListRemoveRecord("12"), 1);
    EXPECT_FALSE(UidListGetRecordByUid("12"));
    EXPECT_TRUE(UidListGetRecordByUid("123"));
    EXPECT_EQ(g_UidRecordNum.load(), 2);
}

TEST_F(UidTable, RemovalByEndpointHandsBackTheUidAndKeepsTheTailRight) {
    UidListAddRecord(Record(1, "first"));
    UidListAddRecord(Record(2, "second"));  // now the head; "first" is the tail
    EXPECT_EQ(UidListGetRecordByMacEpoint(kMac, 2)->Uid, std::string("second"));
    char uid[kUidMax + 1] = "stale";
    // No record has endpoint 9, so the caller's buffer must keep its old text.
    EXPECT_EQ(UidListRemoveRecordByMacEpoint(kMac, 9, uid), 0);
    EXPECT_STREQ(uid, "stale");
    EXPECT_EQ(UidListRemoveRecordByMacEpoint(kMac, 1, uid), 1);
    EXPECT_STREQ(uid, "first");
    // Removing the tail must move the tail pointer to the one record left. New records go in at
    // the head, so "second" is still the tail once "third" is added.
    EXPECT_EQ(g_p_UidRecordListLast, g_p_UidRecordListHead);
    UidListAddRecord(Record(3, "third"));
    EXPECT_EQ(g_p_UidRecordListLast->Uid, std::string("second"));
    EXPECT_EQ(g_UidRecordNum.load(), 2);
}

TEST_F(UidTable, WhileTheFileIsNotOpenOnlyTheListKeepsEntries) {
    UidNode r = Record(1, "lamp");
    EXPECT_FALSE(UidDbAddRecord(r.get()));
    UidListAddRecord(r);
    EXPECT_TRUE(UidListGetRecordByUid("lamp"));
    EXPECT_EQ(UidDbGetRecordByuid("lamp"), nullptr);
    EXPECT_EQ(UidListToMemory(), 0);  // a restart: nothing comes back
    EXPECT_FALSE(UidListGetRecordByUid("lamp"));
}

TEST_F(UidTable, FileKeepsOneLinePerEntryInFileOrder) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path() + "/uid.dat";
    uidListInitDatabase(path.c_str());
    std::string line;
    ASSERT_NE(uidListComposeRecord(Record(0x0B, "lamp").get(), &line), nullptr);
    EXPECT_EQ(line, "         00:12:4B:00:01:02:03:04 , 0x0B , \"lamp\" \n");
    // Quotes delimit the uid in the file line, so each one inside a uid becomes a space: b"quoted"
    // is read back as "b quoted ".
    for (const char *uid : {"a", "b\"quoted\"", "c"}) ASSERT_TRUE(UidDbAddRecord(Record(1, uid).get()));
    UidDbRemoveRecordByuid("a");
    ASSERT_EQ(UidListToMemory(), 2);
    // The reload keeps file order, b before c, whereas UidListAddRecord puts the newest record at
    // the head.
    EXPECT_EQ(g_p_UidRecordListHead->Uid, std::string("b quoted "));  // a quote never reaches the file
    EXPECT_EQ(g_p_UidRecordListLast->Uid, std::string("c"));
    EXPECT_EQ(std::memcmp(g_p_UidRecordListLast->MacAddr, kMac, 8), 0);
    uidRecord_t *c = UidDbGetRecordByuid("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Endpoint, 1);
    EXPECT_EQ(UidDbGetRecordByuid(""), nullptr);
}

}  // namespace
