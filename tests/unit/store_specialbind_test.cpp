/*
 * Tests the table that binds a device endpoint and cluster to a list of sids, first as single text
 * lines and then as a list kept beside its file. List and file are changed by separate calls, so
 * replacing a bind means removing it from both and adding the new one to both. A final load and a
 * reopen show that the file alone gives the same binds back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "store/device_list.h"
#include "store/record_engine.h"
#include "store/special_bind_table.h"

namespace {
namespace fs = std::filesystem;

const uint8_t kKey[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // text "0807060504030201"

std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each sid goes to the slot at MemberNum, which then grows by one, so the count matches the sids
// given. Callers must pass at most ten.
SpecialBindNode bind(uint8_t ep, uint16_t cluster, std::initializer_list<const char *> sids) {
    auto s = std::make_shared<SpecialBindRecord_t>();
    std::memcpy(s->MacAddr, kKey, 8);
    s->Epoint = ep;
    s->ClusterId = cluster;
    std::strcpy(s->BindName, "Hall");
    std::strcpy(s->ControlType, "switch");
    for (const char *sid : sids) std::strcpy(s->BindQuvixFunctionSPKSid[s->MemberNum++], sid);
    return s;
}

class SpecialBindTable : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_specialbind_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        path_ = platform_Path("/home/qdu/qzkDat/SpecicalBindFile.dat");
    }
    void TearDown() override {
        specialBindList_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_, path_;
};

TEST(SpecialBindLine, ComposesTheLayoutAndReadsEveryLine) {
    SpecialBindNode s = bind(1, 6, {"sid.a", "sid.b"});
    std::string line;
    ASSERT_NE(specialbind::StandBindListComposeRecord(s.get(), &line), nullptr);
    // The layout has its own spacing: two blanks before the cluster, none before the comma after
    // the count, and a comma after the last sid.
    EXPECT_EQ(line, "0 , \"Hall\" , \"switch\" , 08:07:06:05:04:03:02:01 , 0x01 ,  0x0006 , 0x02, \"sid.a\" , "
                    "\"sid.b\" ,\n");
    SpecialBindRecord_t back;
    SpecialBindListParseLine(line.c_str(), &back);
    EXPECT_EQ(back.MemberNum, 2);
    EXPECT_STREQ(back.BindQuvixFunctionSPKSid[1], "sid.b");
    EXPECT_EQ(back.ClusterId, 6);

    struct Case {
        const char *name;
        std::string line;
        uint8_t count;
        const char *lastSid;
    };
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += " \"s" + std::to_string(i) + "\" ,";
    // Reading is lenient here. A line that announces two sids but holds none keeps the count of 2
    // with empty texts, and 0x0b, eleven, is lowered to 10, which makes "s9" the last sid kept.
    const Case cases[] = {
        {"sids missing", "0 , \"Hall\" , \"switch\" , 08:07:06:05:04:03:02:01 , 0x01 ,  0x0006 , 0x02,\n", 2, ""},
        {"more than ten sids are cut to ten",
         "0 , \"H\" , \"c\" , 08:07:06:05:04:03:02:01 , 0x01 ,  0x0006 , 0x0b," + eleven + "\n", 10, "s9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpecialBindRecord_t r;
        SpecialBindListParseLine(c.line.c_str(), &r);
        EXPECT_EQ(r.MemberNum, c.count);
        EXPECT_STREQ(r.BindQuvixFunctionSPKSid[c.count - 1], c.lastSid);
        EXPECT_EQ(r.Epoint, 1);
    }
    // Writing is strict where reading cuts: a count of 11 is refused with null.
    s->MemberNum = 11;
    EXPECT_EQ(specialbind::StandBindListComposeRecord(s.get(), &line), nullptr);
}

TEST_F(SpecialBindTable, SettingABindReplacesTheOldOneInListAndFile) {
    SpecialBindListInitDatabase(path_.c_str());
    SpecialBindNode first = bind(1, 6, {"a"});
    SpecialBindListAddBind(first);
    ASSERT_TRUE(SpecialBindDbAddBind(first.get()));
    SpecialBindNode other = bind(2, 6, {"b"});
    SpecialBindListAddBind(other);
    ASSERT_TRUE(SpecialBindDbAddBind(other.get()));
    EXPECT_FALSE(SpecialBindDbAddBind(nullptr));

    // The binding logic's replacement of endpoint 1: list, file, then the new bind.
    char text[17];
    devList_MacText(kKey, text);
    // This removes the bind from the list by address text, and the call after the next removes its
    // line by address bytes. Each reports a second attempt as nothing found, and endpoint 2 is
    // left alone by both.
    EXPECT_EQ(SpecialBindListDelRecordByMacCharEpoint(text, 1), 1);
    EXPECT_EQ(SpecialBindListDelRecordByMacCharEpoint(text, 1), 0);
    EXPECT_TRUE(SpecialBindListRemoveBindByMacEp(kKey, 1));
    EXPECT_FALSE(SpecialBindListRemoveBindByMacEp(kKey, 1));
    SpecialBindNode second = bind(1, 8, {"c", "d"});
    SpecialBindListAddBind(second);
    ASSERT_TRUE(SpecialBindDbAddBind(second.get()));
    EXPECT_EQ(SpecialBindListGetRecordByMacEpointCluster(kKey, 1, 8), second);
    // The old bind had cluster 6 and the new one has cluster 8, so finding nothing here shows that
    // no trace of the old one is left in the list.
    EXPECT_EQ(SpecialBindListGetRecordByMacEpointCluster(kKey, 1, 6), nullptr);

    std::string file = readFile(path_);
    EXPECT_EQ(file.substr(0, 1), ";");
    // Three lines were written and the first is marked as deleted. The new bind of endpoint 1 was
    // appended after endpoint 2, which is why endpoint 2 comes first after the load.
    EXPECT_EQ(SpecialBindLoadDBToMem(), 2);
    EXPECT_EQ(g_p_SpecialBindListHead->Epoint, 2);  // file order
    EXPECT_EQ(g_p_SpecialBindListLast->MemberNum, 2);

    specialBindList_CloseDatabase();
    SpecialBindListInitDatabase(path_.c_str());
    // Opening the table rewrites the file without its marked lines, and the two live binds must
    // survive that.
    EXPECT_EQ(readFile(path_).find(';'), std::string::npos);  // consolidated
    EXPECT_EQ(SpecialBindLoadDBToMem(), 2);
}
}  // namespace
