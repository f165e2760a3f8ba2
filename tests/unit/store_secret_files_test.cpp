// The record files that can hold a secret (alarm passwords and arm codes in logic actions, alarm user passwords,
// what door locks report of their PINs) are readable by their owner only: created so, narrowed when found wider,
// and still so after the consolidation rewrote them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "store/doorlock_log_table.h"
#include "store/doorlock_user_table.h"
#include "store/logic_table.h"
#include "store/security_user_table.h"

namespace {
namespace fs = std::filesystem;

struct SecretTable {
    const char *file;
    void (*open)(const char *path);
    void (*close)();
    const char *line;  // a live line and a deleted one, so the consolidation rewrites the file
};

const SecretTable kTables[] = {
    {"/home/qdu/qzkDat/ZbGwLogiclistFile.dat", LogicListInitDatabase, logicList_CloseDatabase,
     "        0x04 , 0x0000 , 0x0001 , 0x0000 , 0x0000 , 0x01 , 0x01 , \"arm\" , \"\" , 0x00 , 0x00 , 0x00 , 0x0000 , "
     "0x00 , 0x00000000 , 0x0000 , 0x00000000 , 0x00000000 , 0x00000000 , 0x00000000 , 0x00000000 , 0x00000000 , "
     "0x00000000 , 0x00000000 , 0x00000000 , 0x00000000 , 0x00000000 , 0x00000000 , 0x0000 , 0x0001 , 0x06 , 0x0001 , "
     "0x00 , 0x00 , 0x00 , \"123456\"\n"},
    {"/home/qdu/qzkDat/ZbGwSecurityUserInfoFile.dat", SecurityUserInfoListInitDatabase, securityUser_CloseDatabase,
     "      0x01 , 0x01 , \"2468\" , \"\"\n"},
    {"/home/qdu/qzkDat/doorlockUserInfoFile.dat", dbdoorlockUserInfoInitDatabase, doorlockUserInfo_CloseDatabase,
     "        0x02 , 0x0001 , \"Ann\" , 0x00 , 0x01 , 0x00 , 0x00 , 0x34 , 0x00000000 , 08:07:06:05:04:03:02:01 , "
     "0x01\n"},
    {"/home/qdu/qzkDat/doorlockLogInfoFile.dat", [](const char *p) { dbdoorlockLogInfoInitDatabase(p); },
     doorlockLogInfo_CloseDatabase,
     "        0x02 , 0x0001 , \"Ann\" , 0x00 , 0x00 , 0x34 , 0x00000000 , 08:07:06:05:04:03:02:01 , 0x01\n"},
};

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class SecretFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_secret_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
    }
    void TearDown() override {
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_;
};

TEST_F(SecretFiles, AreOwnerOnlyWhenCreatedWhenFoundWiderAndAfterTheirConsolidation) {
    for (const SecretTable &t : kTables) {
        SCOPED_TRACE(t.file);
        const std::string path = platform_Path(t.file);
        t.open(path.c_str());
        EXPECT_EQ(ModeOf(path), 0600u) << "created";
        t.close();

        std::string deleted = t.line;
        deleted[0] = ';';
        std::ofstream(path) << deleted << t.line;
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        t.open(path.c_str());
        EXPECT_EQ(ModeOf(path), 0600u) << "found readable by others";
        std::ifstream in(path);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first + "\n", t.line) << "the consolidation dropped the deleted line";
        t.close();
    }
}
}  // namespace
