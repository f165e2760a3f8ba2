/*
 * Pins down the text line of a logic and the list, file and notices that go with it. The LogicLine
 * tests need no database: they compose a record, parse the line and compose again, or edit the
 * text to provoke a refusal. The LogicTable tests work on a file under a temporary root and
 * compare the list with the file and with the records handed to the gateway link. Handed records
 * and weather notices pile up in process-wide queues that are emptied by taking them, so a test
 * takes them before a step when it wants only that step's entries.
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
#include "store/logic_list.h"
#include "store/logic_table.h"
#include "store/record_chain.h"
#include "store/store_ports.h"
#include "store/record_engine.h"

namespace {
namespace fs = std::filesystem;

const uint8_t kMacA[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // text "0807060504030201"
// As text this reads from the last byte to the first, "1100ffeeddccbbaa", the form the removal by
// text address expects.
const uint8_t kMacB[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11};

// The weather subscriptions the table asked to drop (logic id, delete mark), oldest first.
std::vector<std::pair<uint16_t, int>> gWeatherNotices;
// Stores the id and not the pointer, because the logic leaves the list in the same call that sends
// the notice. The pair holds the id first, the reverse of the argument order.
void RecordWeather(int drop, const LogicRecord_t *l) { gWeatherNotices.emplace_back(l->LogicId, drop); }
// The swap hands over the collected notices and leaves the queue empty, so a second call returns
// nothing until something new is recorded.
std::vector<std::pair<uint16_t, int>> automation_TakeWeatherNotices() {
    std::vector<std::pair<uint16_t, int>> out;
    out.swap(gWeatherNotices);
    return out;
}

// A missing file gives the same empty string as an empty one.
std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A refused record comes back as an empty string, which lets the tests compare refusals and lines
// in the same way.
std::string compose(const LogicRecord_t &l) {
    std::string line;
    return LogicListComposeRecord(&l, &line) ? line : std::string();
}

// Starts out valid, so a test can see when loading clears the mark.
ConditionsList condition(uint16_t id, uint8_t type) {
    ConditionsList c;
    c.ConditionId = id;
    c.Type = type;
    c.IsValid = 1;
    return c;
}

// TaskNum has to agree with the filled Task entries; a test that wants a bad count overwrites it
// afterwards.
ActionsList deviceAction(const uint8_t *mac, uint8_t ep) {
    ActionsList a;
    a.type = kActDevice;
    std::memcpy(a.MacAddr, mac, 8);
    a.Epoint = ep;
    a.TaskNum = 1;
    a.Task[0] = {1, 1, 0};
    return a;
}

// The negative longitude shows that the sign survives the trip through hexadecimal text.
AccountsList account(const char *name, int32_t radius) {
    AccountsList a;
    std::snprintf(a.Account, sizeof a.Account, "%s", name);
    a.Radius = radius;
    a.Longitude = -120;
    std::snprintf(a.AccountName, sizeof a.AccountName, "%s", "owner");
    return a;
}

// Appends a copy at the tail, so the chain keeps the order in which a test adds. The count fields
// of the logic are left alone; a test that reads them from its own record has to set them itself.
template <typename T>
void add(std::shared_ptr<T> &head, const T &item) {
    chain_Append(head, std::make_shared<T>(item));
}

// A logic with every condition kind, every action kind and two accounts.
LogicRecord_t fullLogic() {
    LogicRecord_t l;
    l.LogicId = 0x21;
    l.LogicType = 2;
    l.LogicStatus = 7;
    l.IsEnable = 1;
    std::snprintf(l.Name, sizeof l.Name, "%s", "Night watch");
    std::snprintf(l.customPushText, sizeof l.customPushText, "%s", "Door opened");
    l.isCustomPushText = 1;
    l.Repeat = 5;
    l.WeekDay = 0x7F;
    // Values at the edge of their fields: -1 must come back signed, and the last of the twelve
    // month entries has its low 31 bits set.
    l.MonthDate = -1;
    l.SetYears = 2024;
    l.SelectMonth = 0xFFF;
    l.SelectMonthDate[11] = 0x7FFFFFFF;
    ConditionsList c0 = condition(1, kCondTimePoint);
    c0.SetHour = 23;
    c0.AdjustTime = -30;
    // 70000 does not fit in 16 bits, so a delay cut to four hex digits would show up as a
    // different number.
    c0.DelayTime = 70000;
    c0.DoorLockOpenDelayTime = 15;
    c0.FinishTime = 1700000000;
    ConditionsList c1 = condition(2, kCondAttribute);
    std::memcpy(c1.Macaddr, kMacA, 8);
    c1.Cluster = 6;
    c1.AttriButeData1 = -40;
    c1.Type1IgnoreTime = 60;
    ConditionsList c3 = condition(4, kCondCounter);
    std::memcpy(c3.Macaddr, kMacB, 8);
    c3.Number = 3;
    c3.DelayTime = 600;
    c3.Repeat = 1;
    ConditionsList c5 = condition(6, kCondPeriod);
    c5.SetHour2 = 6;
    ConditionsList c6 = condition(7, kCondAlarmMode);
    c6.ModeId = 3;
    ConditionsList c7 = condition(8, kCondAtHome);
    std::snprintf(c7.WhoSiteUId, sizeof c7.WhoSiteUId, "%s", "user-1");
    ConditionsList c8 = condition(9, kCondWeather);
    c8.Data1 = -1;
    c8.Data2 = 5;
    ConditionsList c2 = condition(3, kCondLogic);
    c2.LogicId = 5;
    ConditionsList c4 = condition(5, kCondCountdown);
    c4.DelayTime = 30;
    // The last entry has type 12, for which no named kind is used here; it must survive the round
    // trip like the others. Ids run from 1 to 10 in chain order.
    for (const ConditionsList &c : {c0, c1, c2, c3, c4, c5, c6, c7, c8, condition(10, 12)}) add(l.p_HeadCondition, c);
    ActionsList a8;
    a8.type = kActPassData;
    a8.PassDataLen = 3;
    a8.PassData[0] = 0x0A;
    a8.PassData[1] = 0x0B;
    a8.PassData[2] = 0x0C;
    ActionsList a9;
    a9.type = kActPassQuery;
    std::snprintf(a9.query_device_status_string, sizeof a9.query_device_status_string, "%s", "Q?");
    std::snprintf(a9.push_string, sizeof a9.push_string, "%s", "pushed");
    ActionsList a6;
    a6.type = kActArm;
    a6.GSId = 2;
    std::snprintf(a6.Password, sizeof a6.Password, "%s", "1234");
    ActionsList a5;
    a5.type = kActEnableCondition;
    a5.GSId = 4;
    a5.ConditionId = 2;
    ActionsList a7;
    a7.type = kActDelay;
    a7.type7DelayTime = 90;
    ActionsList a2;
    a2.type = kActScene;
    a2.GSId = 11;
    ActionsList a1 = deviceAction(kMacB, 3);
    a1.type = kActDeviceReserved;
    // Type 15 plays the same part among the actions as type 12 does among the conditions.
    ActionsList a15;
    a15.type = 15;
    for (const ActionsList &a : {deviceAction(kMacA, 1), a1, a2, a5, a6, a7, a8, a9, a15}) add(l.p_HeadAction, a);
    add(l.p_HeadAccount, account("alice@example", 100));
    add(l.p_HeadAccount, account("bob", 200));
    // Set by hand to the lengths of the three chains built above, since add does not count.
    l.ConditionNum = 10;
    l.ActionNum = 9;
    l.AccountNum = 2;
    return l;
}

// Gives each test an open, empty logic file under its own root, with timers switched off and
// weather notices recorded instead of sent.
class LogicTable : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_logic_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        path_ = platform_Path("/home/qdu/qzkDat/ZbGwLogiclistFile.dat");
        saved_ = store_UpPorts();
        StoreUpPorts ports = saved_;
        ports.TimeLogic_AddTimeLogic = nullptr;  // the table alone: no timers
        ports.SendLogicInfoCloudWeather = RecordWeather;
        // The ports are replaced before the database is opened, so nothing in a test reaches the
        // real timer or weather functions.
        store_SetUpPorts(ports);
        LogicListInitDatabase(path_.c_str());
        // Both queues outlive a single test, so leftovers of the previous one are thrown away
        // here.
        multipleGW_TakeHandedRecords();
        automation_TakeWeatherNotices();
    }
    void TearDown() override {
        store_SetUpPorts(saved_);
        logicList_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    // Adds a logic to the list the way the logic engine does, and stores it.
    LogicRecord_t *store(const LogicRecord_t &l) {
        // The list gets its own deep copy, so later changes to l do not reach it. The list keeps
        // the node alive after n goes out of scope, and the returned pointer is good only while
        // the logic stays in the list.
        LogicNode n = logic_DeepCopy(l);
        LogicListAddLogic(n);
        LogicDbAddLogic(n.get());
        return n.get();
    }
    std::string root_;
    std::string path_;
    StoreUpPorts saved_{};
};

TEST(LogicLine, RoundTripsEveryKindAndStaysTheSameWhenWrittenAgain) {
    LogicRecord_t withoutAccounts = fullLogic();
    chain_Drop(withoutAccounts.p_HeadAccount);
    // Dropping the chain does not touch the count, so it is cleared separately.
    withoutAccounts.AccountNum = 0;
    LogicRecord_t empty;
    empty.LogicId = 1;
    for (const LogicRecord_t *l : {&empty, &withoutAccounts}) {
        SCOPED_TRACE(l->LogicId);
        std::string line = compose(*l);
        ASSERT_FALSE(line.empty());
        LogicRecord_t back;
        ASSERT_TRUE(sdb_ParseAccepted({nullptr, logic_ParseLine(line.c_str(), &back), 0}));
        // The composed lines are compared, not the records: a field lost in parsing would be
        // written back as its default and change the text.
        EXPECT_EQ(compose(back), line);
    }
    LogicRecord_t full = fullLogic();
    std::string line = compose(full);
    // The kind-0 delay and the weather bounds are 32-bit values written with at least four digits.
    EXPECT_NE(line.find(" , 0x11170 , 0x0000000F"), std::string::npos) << line;
    // -1 as a 32-bit value needs eight digits, while 5 is padded to four. In the same way 70000 is
    // written as 0x11170 above, and the door delay of 15 always takes eight digits.
    EXPECT_NE(line.find(" , 0xFFFFFFFF , 0x0005 , 0x00"), std::string::npos) << line;
    EXPECT_EQ(compose(withoutAccounts).find("alice"), std::string::npos);
    LogicRecord_t back;
    ASSERT_TRUE(sdb_ParseAccepted({nullptr, logic_ParseLine(line.c_str(), &back), 0}));
    EXPECT_EQ(compose(back), line);
    EXPECT_EQ(back.datVersion, 4);
    EXPECT_EQ(back.ConditionNum, 10);
    EXPECT_EQ(back.ActionNum, 9);
    ASSERT_EQ(back.AccountNum, 2);
    EXPECT_EQ(back.MonthDate, -1);
    const ConditionsList *c0 = back.p_HeadCondition.get();
    EXPECT_EQ(c0->AdjustTime, -30);
    EXPECT_EQ(c0->DelayTime, 70000);
    // The weather lookup runs on the copy, so it also shows that a deep copy carries the
    // conditions with their values.
    LogicNode copy = logic_DeepCopy(back);
    auto weather = LogicListGetConditionByWeather(copy.get(), 1);
    ASSERT_NE(weather, nullptr);
    EXPECT_EQ(weather->Data1, -1);
    EXPECT_EQ(weather->Data2, 5);
    const ActionsList *a = back.p_HeadAction.get();
    while (a && a->type != kActPassData) a = a->next.get();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->PassDataString, "0A0B0C");
    EXPECT_EQ(back.p_HeadAccount->next->Radius, 200);
    EXPECT_EQ(back.p_HeadAccount->Longitude, -120);
}

TEST(LogicLine, OlderVersionsReadFieldByField) {
    // The part that is the same in each version: the date fields, one condition and one action
    // announced, then a kind-0 condition set to 7 hours and 0x1E, that is 30, minutes. It stops at
    // the end of that condition, where version 4 adds a field.
    const std::string tail = " , 0x00 , 0x00 , 0x0000 , 0x00 , 0x00000000 , 0x0000"
                             " , 0x0 , 0x0 , 0x0 , 0x0 , 0x0 , 0x0 , 0x0 , 0x0 , 0x0 , 0x0 , 0x0 , 0x0"
                             " , 0x0001 , 0x0001 , 0x0001 , 0x00 , 0x01 , 0x00 , 0x00 , 0x07 , 0x1E , 0x00 , 0x00000000"
                             " , 0x0000 , 0x00 , 0x0000";
    struct Case {
        int version;
        const char *head;  // the fields up to the push text, then what the version adds
        const char *kind0Extra;
        const char *actions;
        uint16_t status;
        uint8_t customFlag;
        uint32_t doorDelay;
        uint8_t passLen;
    };
    // Each step adds something: version 1 the custom text flag after the push text, version 2 the
    // status 0x0003 before the enable flag, version 3 the address, endpoint, length and bytes of a
    // pass-through action, version 4 the door delay 0x0000000C, that is 12. A value the version
    // lacks is expected to read as 0.
    const Case cases[] = {
        {0, "        0x00 , 0x0000 , 0x0009 , 0x0001 , 0x01 , 0x00 , \"v0\" , \"\"", "", " , 0x08", 0, 0, 0, 0},
        {1, "        0x01 , 0x0000 , 0x0009 , 0x0001 , 0x01 , 0x00 , \"v1\" , \"\" , 0x01", "", " , 0x08", 0, 1, 0, 0},
        {2, "        0x02 , 0x0000 , 0x0009 , 0x0001 , 0x0003 , 0x01 , 0x00 , \"v2\" , \"\" , 0x01", "", " , 0x08", 3, 1,
         0, 0},
        {3, "        0x03 , 0x0000 , 0x0009 , 0x0001 , 0x0003 , 0x01 , 0x00 , \"v3\" , \"\" , 0x01", "",
         " , 0x08 , 01:02:03:04:05:06:07:08 , 0x01 , 0x02 , 0xAA , 0xBB", 3, 1, 0, 2},
        {4, "        0x04 , 0x0000 , 0x0009 , 0x0001 , 0x0003 , 0x01 , 0x00 , \"v4\" , \"\" , 0x01", " , 0x0000000C",
         " , 0x08 , 01:02:03:04:05:06:07:08 , 0x01 , 0x01 , 0xAA", 3, 1, 12, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // The order matters: the extra field must directly follow the condition that ends the
        // tail, and the action comes after it.
        std::string line = std::string(c.head) + tail + c.kind0Extra + c.actions + " \n";
        LogicRecord_t l;
        ASSERT_TRUE(sdb_ParseAccepted({nullptr, logic_ParseLine(line.c_str(), &l), 0})) << line;
        // The record remembers the version it was read from, although composing it writes version
        // 4.
        EXPECT_EQ(l.datVersion, c.version);
        EXPECT_EQ(l.LogicId, 9);
        EXPECT_EQ(l.LogicStatus, c.status);
        EXPECT_EQ(l.isCustomPushText, c.customFlag);
        ASSERT_NE(l.p_HeadCondition, nullptr);
        EXPECT_EQ(l.p_HeadCondition->SetHour, 7);
        EXPECT_EQ(l.p_HeadCondition->SetMin, 0x1E);
        EXPECT_EQ(l.p_HeadCondition->DoorLockOpenDelayTime, c.doorDelay);
        ASSERT_NE(l.p_HeadAction, nullptr);
        EXPECT_EQ(l.p_HeadAction->PassDataLen, c.passLen);
        // Written back, the line is a version-4 line that reads back the same.
        std::string again = compose(l);
        EXPECT_EQ(again.rfind("        0x04 ,", 0), 0u);
        LogicRecord_t back;
        ASSERT_TRUE(sdb_ParseAccepted({nullptr, logic_ParseLine(again.c_str(), &back), 0}));
        // Compared with the rewritten line, not with the source, because an older line gains
        // fields when it is written back.
        EXPECT_EQ(compose(back), again);
    }
}

TEST(LogicLine, AccountPartIsOptionalAndMayBeCutShort) {
    LogicRecord_t l = fullLogic();
    std::string line = compose(l);
    size_t cut = line.find("\"alice@example\" , 0x00 , 0x00 ,");
    ASSERT_NE(cut, std::string::npos);
    // The line now ends inside the first account, after one of its numbers, and the second account
    // is gone altogether.
    std::string shortLine = line.substr(0, cut) + "\"alice@example\" , 0x00 \n";
    LogicRecord_t back;
    ASSERT_TRUE(sdb_ParseAccepted({nullptr, logic_ParseLine(shortLine.c_str(), &back), 0}));
    // The announced count stays 2 even though the line breaks off in the first account, so the
    // chain and the count can differ after such a line. The fields that were cut off keep their
    // defaults, 0 and an empty name.
    EXPECT_EQ(back.AccountNum, 2);
    ASSERT_NE(back.p_HeadAccount, nullptr);
    EXPECT_STREQ(back.p_HeadAccount->Account, "alice@example");
    EXPECT_EQ(back.p_HeadAccount->Longitude, 0);
    EXPECT_STREQ(back.p_HeadAccount->AccountName, "");
    // A fault before the account part rejects the whole line.
    std::string broken = line;
    // 13 is the length of the name with its two quotes; without them the field is no longer a
    // quoted text.
    broken.replace(broken.find("\"Night watch\""), 13, "Night watch");
    EXPECT_FALSE(sdb_ParseAccepted({nullptr, logic_ParseLine(broken.c_str(), &back), 0}));
}

TEST(LogicLine, CountsBeyondTheArraysAreRefused) {
    LogicRecord_t l = fullLogic();
    std::string line = compose(l);
    struct Case {
        const char *name;
        std::string from;
        std::string to;
    };
    // Only the count is changed, to 0x41 for 65, 0x09 for nine or 0x81 for 129, while the real
    // members stay as they were. The refusal therefore has to come from the count itself.
    const Case cases[] = {
        {"65 conditions", " , 0x000a , 0x0009 , ", " , 0x0041 , 0x0009 , "},
        {"65 actions", " , 0x000a , 0x0009 , ", " , 0x000a , 0x0041 , "},
        {"nine tasks", "01 , 0x0000 , 0x01 , 0x01 ,", "01 , 0x0000 , 0x09 , 0x01 ,"},
        {"129 pass-through bytes", " , 0x03 , 0x0a , 0x0b", " , 0x81 , 0x0a , 0x0b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = line;
        size_t at = bad.find(c.from);
        // Guards the edit: if the line format changes and the pattern is gone, the test stops here
        // before the replacement.
        ASSERT_NE(at, std::string::npos);
        bad.replace(at, c.from.size(), c.to);
        LogicRecord_t back;
        EXPECT_EQ(logic_ParseLine(bad.c_str(), &back), SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE);
    }
    LogicRecord_t tooMany;
    // ActionNum is never set, so the refusal shows that composing goes by the length of the chain.
    for (int i = 0; i < kLogicMembersMax + 1; ++i) add(tooMany.p_HeadAction, deviceAction(kMacA, 1));
    EXPECT_EQ(compose(tooMany), "");
    LogicRecord_t nineTasks;
    ActionsList a = deviceAction(kMacA, 1);
    // Writing refuses nine tasks just as reading does, so no line is produced that could not be
    // loaded again.
    a.TaskNum = 9;
    add(nineTasks.p_HeadAction, a);
    EXPECT_EQ(compose(nineTasks), "");
}

TEST_F(LogicTable, LoadKeepsFileOrderDisarmsCountdownsAndAddsGoToTheHead) {
    // Written to the file only, 3 before 1, so the list below is filled by the load alone.
    for (uint16_t id : {3, 1}) {
        LogicRecord_t l;
        l.LogicId = id;
        ConditionsList c = condition(1, kCondCountdown);
        add(l.p_HeadCondition, c);
        ASSERT_TRUE(LogicDbAddLogic(&l));
    }
    EXPECT_EQ(dblogic_LoadDBToMem(), 2);
    std::vector<uint16_t> ids;
    for (LogicNode l = logicList_Head(); l; l = l->next) ids.push_back(l->LogicId);
    EXPECT_EQ(ids, (std::vector<uint16_t>{3, 1}));
    // The mark was 1 when stored. A countdown that was pending at the last stop does not come back
    // armed.
    EXPECT_EQ(LogicListGetRecordById(3)->p_HeadCondition->IsValid, 0);
    // With 3 and 1 in use the first gap is 2; once 2 is added as well, the answer moves on to 4.
    EXPECT_EQ(LogicListGetUnusedId(), 2);
    auto n = std::make_shared<LogicRecord_t>();
    n->LogicId = 2;
    LogicListAddLogic(n);
    EXPECT_EQ(logicList_Head()->LogicId, 2);
    EXPECT_EQ(g_LogicNum.load(), 3);
    EXPECT_EQ(LogicListGetUnusedId(), 4);
}

TEST_F(LogicTable, MembersGoWhereTheEngineExpects) {
    auto n = std::make_shared<LogicRecord_t>();
    LogicListAddLogic(n);
    // Without a logic there is no id to give, and 65535 stands for that.
    EXPECT_EQ(LogicListGetUnusedConditionId(nullptr), 65535);
    for (int i = 0; i < 2; ++i) {
        // The id is asked for just before each add, because it depends on the conditions already
        // present: first 1, then 2.
        ConditionsList c = condition(LogicListGetUnusedConditionId(n.get()), kCondAttribute);
        LogicListAddConditionMember(n.get(), &c);
    }
    EXPECT_EQ(n->p_HeadCondition->ConditionId, 2);  // the later condition first
    EXPECT_EQ(n->ConditionNum, 2);
    AccountsList a = account("carol", 10);
    LogicListAddAccountMember(n.get(), &a);
    // The same account again is ignored, but with a radius of 11 in place of 10 it counts as
    // another entry. The name alone does not make a duplicate.
    LogicListAddAccountMember(n.get(), &a);
    EXPECT_EQ(n->AccountNum, 1);
    a.Radius = 11;
    LogicListAddAccountMember(n.get(), &a);
    EXPECT_EQ(n->AccountNum, 2);
    ActionsList act = deviceAction(kMacA, 1);
    EXPECT_EQ(LogicListAddActionMember2(n.get(), nullptr), nullptr);
    LogicListAddActionMember2(n.get(), &act);
    // Unlike accounts, equal actions are all kept.
    LogicListAddActionMember2(n.get(), &act);
    EXPECT_EQ(n->ActionNum, 2);
    // Starts at 2 because two actions are already in. Once the limit is reached, the add returns
    // null and leaves the count as it is.
    for (int i = 2; i < kLogicMembersMax; ++i) LogicListAddActionMember2(n.get(), &act);
    EXPECT_EQ(LogicListAddActionMember2(n.get(), &act), nullptr);
    EXPECT_EQ(n->ActionNum, kLogicMembersMax);
}

TEST_F(LogicTable, DeviceEntriesLeaveOneCallAtATime) {
    LogicRecord_t l;
    l.LogicId = 5;
    for (uint8_t ep : {1, 2}) add(l.p_HeadAction, deviceAction(kMacA, ep));
    add(l.p_HeadAction, deviceAction(kMacB, 1));
    for (int i = 0; i < 3; ++i) {
        ConditionsList c = condition(static_cast<uint16_t>(i + 1), i == 2 ? kCondCounter : kCondAttribute);
        std::memcpy(c.Macaddr, kMacA, 8);
        c.Epoint = static_cast<uint8_t>(i);
        add(l.p_HeadCondition, c);
    }
    LogicRecord_t *stored = store(l);
    std::vector<int> answers;
    // One call removes at most one action. Two match, so the third call answers 0, and a caller
    // has to repeat until then.
    for (int i = 0; i < 3; ++i) answers.push_back(LogicListDelActionMemberByMac(stored, kMacA));
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(stored->ActionNum, 1);
    // The conditions carry endpoints 0, 1 and 2, and asking for 1 finds all three in turn. The
    // loop ends only because each one found is deleted before the next lookup.
    int removed = 0;
    while (auto c = LogicListGetConditionByMacEpoint(stored, kMacA, 1)) removed += LogicListDelCondition(stored, c->ConditionId);
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(stored->ConditionNum, 0);
    EXPECT_EQ(LogicListDelCondition(nullptr, 1), 255);
    EXPECT_EQ(LogicListDelActionMember(5, "1100FFEEDDCCBBAA", 1), 0);  // upper case matches nothing
    // Drops what the earlier removals handed over, so the check below sees only the next one.
    multipleGW_TakeHandedRecords();
    EXPECT_EQ(LogicListDelActionMember(5, "1100ffeeddccbbaa", 1), 1);
    EXPECT_EQ(stored->ActionNum, 0);
    EXPECT_EQ(stored->p_HeadAction, nullptr);
    // The rewrite: a delete notice, then the new line.
    std::vector<MultipleGWHandedRecord> handed = multipleGW_TakeHandedRecords();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].id, 602);
    EXPECT_EQ(handed[0].key, 5u);
    EXPECT_EQ(handed[1].id, 226);
    std::string file = readFile(path_);
    // The search starts before the final newline and finds the end of the previous line. With a
    // single line rfind gives npos, and adding 1 wraps to 0, which takes the whole file.
    EXPECT_EQ(file.substr(file.rfind('\n', file.size() - 2) + 1), handed[1].line);
}

TEST_F(LogicTable, RemovalsByKindAndAccount) {
    LogicRecord_t l;
    l.LogicId = 8;
    ActionsList enable;
    enable.type = kActEnableCondition;
    enable.GSId = 8;
    enable.ConditionId = 2;
    ActionsList delay;
    delay.type = kActDelay;
    delay.type7DelayTime = 30;
    for (const ActionsList &a : {enable, delay, deviceAction(kMacA, 1)}) add(l.p_HeadAction, a);
    add(l.p_HeadAccount, account("0123456789abcdefLONGER", 1));
    store(l);
    // The condition id must match too: 3 is refused, 2 is removed. A device action is not handled
    // by this call, although the logic holds one.
    EXPECT_EQ(LogicListDelActionNumber_Group(8, kActEnableCondition, 8, 3), 0);
    EXPECT_EQ(LogicListDelActionNumber_Group(8, kActDevice, 0, 0), 0);
    EXPECT_EQ(LogicListDelActionNumber_Group(8, kActEnableCondition, 8, 2), 1);
    EXPECT_EQ(LogicListDelActionType7(8, kActDelay, 31), 0);
    EXPECT_EQ(LogicListDelActionType7(8, kActDelay, 30), 1);
    // The stored name has 22 characters; its first 16 are enough to find it.
    EXPECT_EQ(LogicListDelAccountsMember(8, "0123456789abcdef"), 1);
    // An unknown logic answers 2. A known one answers 1 even though its only account has just been
    // removed.
    EXPECT_EQ(LogicListClearAccountsMember(99), 2);
    EXPECT_EQ(LogicListClearAccountsMember(8), 1);
    LogicNode n = LogicListGetRecordById(8);
    EXPECT_EQ(n->ActionNum, 1);
    EXPECT_EQ(n->AccountNum, 0);
    // The file holds the logic once, as it is now.
    EXPECT_EQ(dblogic_LoadDBToMem(), 1);
    EXPECT_EQ(LogicListGetRecordById(8)->ActionNum, 1);
}

TEST_F(LogicTable, StoreAndRemoveAreHandedToTheLink) {
    LogicRecord_t l = fullLogic();
    ASSERT_TRUE(LogicDbAddLogic(&l));
    std::vector<MultipleGWHandedRecord> handed = multipleGW_TakeHandedRecords();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, 226);
    EXPECT_EQ(handed[0].line, readFile(path_));
    LogicDbRemoveLogicById(0x21);
    handed = multipleGW_TakeHandedRecords();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, 602);
    EXPECT_EQ(handed[0].key, 0x21u);
    // The removed line stays in the file, turned into a comment by the semicolon at its start.
    EXPECT_EQ(readFile(path_)[0], ';');
}

TEST_F(LogicTable, RemovingALogicTellsTheWeatherServiceOncePerWeatherCondition) {
    LogicRecord_t l;
    l.LogicId = 4;
    for (uint16_t id : {1, 2}) add(l.p_HeadCondition, condition(id, kCondWeather));
    add(l.p_HeadCondition, condition(3, kCondAttribute));
    store(l);
    EXPECT_EQ(LogicListGetLogicByWeather(logicList_Head())->LogicId, 4);
    EXPECT_EQ(LogicListRemoveLogic(4), 1);
    EXPECT_EQ(LogicListRemoveLogic(4), 0);
    auto notices = automation_TakeWeatherNotices();
    // Two weather conditions give two notices and the attribute condition none. Nothing was taken
    // after store, so the exact match also shows that adding sends no notice.
    EXPECT_EQ(notices, (std::vector<std::pair<uint16_t, int>>{{4, 1}, {4, 1}}));
    EXPECT_EQ(g_LogicNum.load(), 0);
}

TEST_F(LogicTable, LookupsFollowTheListFromAStart) {
    for (uint16_t id : {1, 2, 3}) {
        LogicRecord_t l;
        l.LogicId = id;
        // Logic 2 gets an action but no condition, so the attribute search must step over it.
        if (id != 2) {
            ConditionsList c = condition(1, kCondAttribute);
            std::memcpy(c.Macaddr, kMacA, 8);
            c.Epoint = 1;
            c.Cluster = 6;
            add(l.p_HeadCondition, c);
        }
        add(l.p_HeadAction, deviceAction(kMacA, 2));
        store(l);
    }
    std::vector<uint16_t> found;
    // Each search resumes at the successor of the last hit; starting at the hit itself would
    // return it again. Adds go to the head, so the order is 3, then 1.
    for (LogicNode l = LogicListGetLogicByAttribute(logicList_Head(), kMacA, 1, 6, 0); l;
         l = LogicListGetLogicByAttribute(l->next, kMacA, 1, 6, 0))
        found.push_back(l->LogicId);
    EXPECT_EQ(found, (std::vector<uint16_t>{3, 1}));
    EXPECT_EQ(LogicListGetLogicByAttribute(nullptr, kMacA, 1, 6, 0), nullptr);
    LogicNode two = LogicListGetRecordById(2);
    EXPECT_NE(LogicListGetLogicAction(two.get(), kMacA, 2), nullptr);
    // Here the endpoint counts: the action sits on endpoint 2, and asking for 1 finds nothing.
    EXPECT_EQ(LogicListGetLogicAction(two.get(), kMacA, 1), nullptr);
    EXPECT_NE(LogicListGetConditionById(1, 1), nullptr);
    EXPECT_EQ(LogicListGetConditionById(2, 1), nullptr);
}

TEST_F(LogicTable, RemoveAllEmptiesListAndFile) {
    LogicRecord_t l = fullLogic();
    store(l);
    LogicListRemoveAllLogic();
    EXPECT_EQ(g_LogicNum.load(), 0);
    EXPECT_EQ(logicList_Head(), nullptr);
    // Removing everything empties the file, whereas a single removal leaves a commented line.
    EXPECT_EQ(readFile(path_), "");
    EXPECT_EQ(automation_TakeWeatherNotices().size(), 1u);
}
}  // namespace
