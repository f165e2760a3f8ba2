// What the logic rules store stays on the medium whole: a rule stored again (a run's status, a replace) and the
// alarm modes a rule changes keep their old line when the new one cannot be written, as after a power cut between
// the two steps of a change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "automation_logic_fixture.h"
#include "full_medium.h"
#include "automation/time_logic.h"
#include "store/security_mode_table.h"

namespace {
using namespace logictest;

const char kLogicFile[] = "/home/qdu/qzkDat/ZbGwLogiclistFile.dat";
const char kModeFile[] = "/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat";

struct LogicStore : LogicFixture {
    // The rules as the next start reads them.
    static std::vector<std::string> StoredNames() {
        logicList_CloseDatabase();
        LogicListInitDatabase(platform_Path(kLogicFile).c_str());
        dblogic_LoadDBToMem();
        std::vector<std::string> names;
        for (LogicNode l = logicList_Head(); l; l = l->next) names.push_back(std::to_string(l->LogicId) + " " + l->Name);
        return names;
    }
};

TEST_F(LogicStore, ARuleStoredAgainKeepsItsLineWhenTheNewOneCannotBeWritten) {
    ASSERT_NE(Add("{\"LogicId\":4,\"IsEnable\":1,\"Relationship\":1,\"LogicName\":\"porch\",\"Conditions\":[]}"), nullptr);
    LogicNode l = Logic(4);
    ASSERT_TRUE(l);
    {
        LogicStateHold hold;
        l->IsEnable = 0;  // what a one-shot run stores
        FullMedium full(platform_Path(kLogicFile));
        EXPECT_FALSE(logic_SaveLocked(*l));
    }
    EXPECT_EQ(StoredNames(), std::vector<std::string>{"4 porch"});
    LogicNode back = Logic(4);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->IsEnable, 1);
}

TEST_F(LogicStore, AReplaceKeepsTheOldRuleUntilTheNewOneIsStored) {
    ASSERT_NE(Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"LogicName\":\"old\",\"Conditions\":[]}"), nullptr);
    {
        FullMedium full(platform_Path(kLogicFile));
        Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"LogicName\":\"new\",\"Conditions\":[]}");
    }
    EXPECT_EQ(StoredNames(), std::vector<std::string>{"2 old"});
    // With room again the replace stores the new rule in the old one's place: one line.
    ASSERT_NE(Add("{\"LogicId\":2,\"IsEnable\":1,\"Relationship\":1,\"LogicName\":\"new\",\"Conditions\":[]}"), nullptr);
    EXPECT_EQ(StoredNames(), std::vector<std::string>{"2 new"});
}

TEST_F(LogicStore, TheDisarmPermissionOfTheFixedModesIsStoredInOneStep) {
    SecurityModeListInitDatabase(platform_Path(kModeFile).c_str());
    for (uint16_t id : {1, 2}) {
        auto m = std::make_shared<SecurityModeRecord_t>();
        m->ModeId = id;
        SecurityModeListAddMode(m);
        ASSERT_TRUE(SecurityModeDbAddMode(m.get()));
    }
    {
        FullMedium full(platform_Path(kModeFile));
        Add("{\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[],\"Actions\":[{\"LinkType\":6,\"SecuritySetting\":0,"
            "\"SecurityModeId\":0,\"Password\":\"111111\"}]}");
    }
    securityModeList_CloseDatabase();
    SecurityModeListInitDatabase(platform_Path(kModeFile).c_str());
    SecurityModeDbToMemory();
    EXPECT_TRUE(SecurityModeListGetRecordById(1)) << "mode 1 lost";
    EXPECT_TRUE(SecurityModeListGetRecordById(2)) << "mode 2 lost";
    securityModeList_CloseDatabase();
}
TEST_F(LogicStore, ALoadOfTheRulesAgainArmsEachTimeConditionOnce) {
    ASSERT_NE(Add("{\"LogicId\":3,\"IsEnable\":1,\"Relationship\":1,\"LogicName\":\"dawn\",\"Conditions\":["
                  "{\"Type\":0,\"StartHour\":8},{\"Type\":0,\"StartHour\":20}]}"),
              nullptr);
    ASSERT_EQ(timeLogic_RecordsForTest().size(), 2u);
    // The gateway becomes master again: the lists are loaded once more over the running ones.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        ASSERT_EQ(dblogic_LoadDBToMem(), 1);
        EXPECT_EQ(timeLogic_RecordsForTest().size(), 2u);
    }
}
}  // namespace
