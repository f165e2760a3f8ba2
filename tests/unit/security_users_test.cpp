// Alarm users and the administrator login: the login with its token and its wrong-try limit, the user password
// rules, the hint and the list, the administrator password change and reset, and what the user file keeps.
#include "security_fixture.h"

#include <sys/stat.h>

#include "cloud/gw_identity.h"

namespace {
using namespace sectest;

constexpr char kUserFile[] = "/home/qdu/qzkDat/ZbGwSecurityUserInfoFile.dat";

struct Users : Alarm {
    // Reads the last answer on the topic, so a test may send several requests without clearing
    // gPublished in between. No answer at all gives -9999, which none of the expected codes
    // equals, so silence cannot pass for a result.
    int Result(const char *topic) {
        auto d = Datas(topic);
        return d.empty() ? -9999 : Num(d.back(), "Result");
    }
    // Clears what was published first, so checks after a login see that login's answer only.
    // Password and token are pasted into the JSON unescaped and must hold no quote or backslash.
    int Login(const std::string &password, const std::string &token = kToken) {
        gPublished.clear();
        Request(Security_AdminLogin, R"({"Password":")" + password + R"(","LoginToken":")" + token + "\"}");
        return Result("Security/AdminLogin_Respon");
    }
    // 4025: (Result, UserId) of the answer.
    std::pair<int, int> Set(int userId, const std::string &password) {
        gPublished.clear();
        Admin(Security_UserPasswordSet, "{\"UserId\":" + std::to_string(userId) + R"(,"Password":")" + password + "\"}");
        auto d = Datas("Security/SetUserPassword_Respon");
        if (d.empty()) return {-1, -1};
        return {Num(d[0], "Result"), Num(d[0], "UserId")};
    }
    // Uses the list request as a probe, since it is answered only under a token that is logged in.
    // It clears gPublished too, so an error checked afterwards belongs to the last probe alone.
    bool LoggedInWith(const std::string &token) {
        gPublished.clear();
        Request(Security_UserPasswordGetList, R"({"LoginToken":")" + token + "\"}");
        return Count("Security/CatUserPassword_Respon") == 1;
    }
    std::string UserFile() const {
        std::ifstream f(platform_Path(kUserFile));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(Users, TheDefaultAdministratorPasswordLogsInAndItsTokenIsComparedWhole) {
    EXPECT_EQ(Login("qutep", "tok-1"), 0);
    EXPECT_EQ(Str(Datas("Security/AdminLogin_Respon")[0], "Remark"), "AdminLoginSuccess");
    EXPECT_TRUE(LoggedInWith("tok-1"));
    // One character too many, then one too few: comparing only the common prefix would let either
    // through.
    EXPECT_FALSE(LoggedInWith("tok-1 "));
    EXPECT_FALSE(LoggedInWith("tok-"));
    EXPECT_TRUE(LoggedInWith(kToken));  // 36 characters, from the fixture's login
    EXPECT_EQ(Count("Security/Error_Respon"), 0u);
    LoggedInWith("other");
    auto err = Datas("Security/Error_Respon");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(Num(err[0], "Error"), 2);

    // Logged out, the token no longer opens the configuration.
    gPublished.clear();
    Request(Security_AdminLogout, R"({"LoginToken":"tok-1"})");
    EXPECT_EQ(Result("Security/AdminLogOut_Respon"), 0);
    // A second logout with the same token finds it gone and answers 1; Result reads this later
    // answer, not the first 0 still in gPublished.
    Request(Security_AdminLogout, R"({"LoginToken":"tok-1"})");
    EXPECT_EQ(Result("Security/AdminLogOut_Respon"), 1);
    EXPECT_FALSE(LoggedInWith("tok-1"));
}

TEST_F(Users, FiveWrongPasswordsLockTheRequesterOutForThirtySeconds) {
    // Every wrong try answers 1, the fifth included, so the code alone does not show the lock. The
    // right password refused afterwards does.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Login("wrong"), 1) << i;
    EXPECT_EQ(Str(Datas("Security/AdminLogin_Respon")[0], "Remark"), "AdminLoginFailsure");
    EXPECT_EQ(Login("qutep", "tok-2"), 1);  // not checked while locked out
    EXPECT_FALSE(LoggedInWith("tok-2"));
    // The old password of 4023 is the same secret: it is refused unchecked too.
    gPublished.clear();
    Admin(Security_AdminModifyPassword, R"({"OldPassword":"qutep","Password":"newpass"})");
    EXPECT_EQ(Result("Security/ChangeAdminPassword_Respon"), 1);
    // One second past the lock. The login that follows with "qutep" also shows that the refused
    // change above did not store "newpass".
    Step(31);
    EXPECT_EQ(Login("qutep", "tok-2"), 0);
    // A right try clears the count: four wrong ones then do not lock.
    for (int i = 0; i < 4; ++i) Login("wrong");
    // The login above cleared the count, so the four tries reach 4, one below the lock. Had the
    // five earlier ones still counted, this right password would be refused.
    EXPECT_EQ(Login("qutep", "tok-3"), 0);
}

TEST_F(Users, UserPasswordsFollowTheSlotRules) {
    // Slots as the user file leaves them: ids in use, then the request and its answer.
    struct Case {
        const char *name;
        std::vector<int> ids;  // users 1 to 5 made first, password "pw<id>0"
        int userId;
        const char *password;
        std::pair<int, int> answer;
    };
    // UserId 0 asks for a new user: with 1, 2 and 4 held it gets 3, and with 1 to 4 held it gets
    // code 1 although 5 is free. Code 2 is a length outside 4 to 32, tried with 3 and 33
    // characters, and code 3 a password that a slot already holds, even the addressed one. A
    // failure gives back the id that was asked for.
    const Case cases[] = {
        {"a new user takes the smallest free id", {1, 2, 4}, 0, "abcd", {0, 3}},
        {"a new user never takes the duress slot", {1, 2, 3, 4}, 0, "abcd", {1, 0}},
        {"the duress slot only by its id", {1, 2, 3, 4}, 5, "abcd", {0, 5}},
        {"shorter than four", {}, 1, "abc", {2, 1}},
        {"longer than thirty-two", {}, 1, "123456789012345678901234567890123", {2, 1}},
        {"a password of another user", {1, 5}, 2, "pw50", {3, 2}},
        {"the slot's own password", {5}, 5, "pw50", {3, 5}},
        {"an id not yet held takes a free slot", {}, 4, "abcd", {0, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stops at 5 so that the administrator's record, id 6, outlives the cases. The slot is
        // blanked in memory and its record removed from the file, by the loop's id because the
        // slot's own id is wiped by then.
        for (int id = 1; id <= 5; ++id) {
            if (SecurityUserInfo_t *slot = Security_GetUserInfoByUserId(static_cast<uint8_t>(id))) {
                *slot = SecurityUserInfo_t{};
                SecurityUserInfoDbRemoveUser(static_cast<uint8_t>(id));
            }
        }
        for (int id : c.ids) ASSERT_EQ(Set(id, "pw" + std::to_string(id) + "0"), std::make_pair(0, id));
        EXPECT_EQ(Set(c.userId, c.password), c.answer);
    }
}

TEST_F(Users, AUserIdWithNoFreeSlotIsAFailure) {
    // Closed before the file is replaced beneath it, then opened and loaded again. The six lines
    // hold ids 1, 2, 3, 4, 7 and 6: id 7 takes the place 5 would need, so 5 is neither held nor
    // free to make.
    securityUser_CloseDatabase();
    std::ofstream(platform_Path(kUserFile)) << "      0x01 , 0x01 , \"aaaa\" , \"\"\n      0x01 , 0x02 , \"bbbb\" , \"\"\n"
                                               "      0x01 , 0x03 , \"cccc\" , \"\"\n      0x01 , 0x04 , \"dddd\" , \"\"\n"
                                               "      0x01 , 0x07 , \"eeee\" , \"\"\n      0x01 , 0x06 , \"qutep\" , \"\"\n";
    SecurityUserInfoListInitDatabase(platform_Path(kUserFile).c_str());
    SecurityUserInfoToMemory();
    EXPECT_EQ(Set(5, "ffff"), std::make_pair(1, 5));
    EXPECT_EQ(Security_GetUserInfoByUserId(5), nullptr);
}

TEST_F(Users, DeleteListAndHintsNeverShowOrLoseTheAdministrator) {
    Set(1, "1111");
    Set(5, "5555");
    gPublished.clear();
    // Id 6 is the administrator: deleting it answers 1, and the login below shows that the record
    // is still there.
    Admin(Security_UserPasswordDelete, R"({"UserId":6})");
    EXPECT_EQ(Result("Security/DelUserPassword_Respon"), 1);
    EXPECT_EQ(Login("qutep", "t"), 0);
    gPublished.clear();
    Admin(Security_UserPasswordDelete, R"({"UserId":7})");
    EXPECT_EQ(gPublished.size(), 0u);

    Admin(Security_UserPassWordAddTips, R"({"UserId":1,"Password":"1111","PassWordTips":"the year"})");
    EXPECT_EQ(Result("Security/AddPassWordTips_Respon"), 0);
    Admin(Security_UserPassWordAddTips, R"({"UserId":2,"Password":"1111","PassWordTips":"x"})");
    EXPECT_EQ(Result("Security/AddPassWordTips_Respon"), 1);  // a free slot
    Admin(Security_UserPassWordAddTips, R"({"UserId":1,"Password":"11111","PassWordTips":"x"})");
    EXPECT_EQ(Result("Security/AddPassWordTips_Respon"), 1);  // compared whole

    gPublished.clear();
    Admin(Security_UserPasswordGetList, "{}");
    auto list = Datas("Security/CatUserPassword_Respon");
    ASSERT_EQ(list.size(), 1u);
    const cJSON *users = cJSON_GetObjectItem(list[0], "UserPasswordList");
    ASSERT_EQ(cJSON_GetArraySize(users), 2);
    EXPECT_EQ(Num(cJSON_GetArrayItem(users, 0), "UserId"), 1);
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 0), "PassWordTips"), "the year");
    EXPECT_EQ(Num(cJSON_GetArrayItem(users, 1), "UserId"), 5);
    // The quote in the pattern matters: it finds a key ending in "Password", while
    // UserPasswordList and PassWordTips do not match. The next check looks for the value itself
    // under any key.
    EXPECT_EQ(gPublished[0].payload.find("Password\""), std::string::npos);
    EXPECT_EQ(gPublished[0].payload.find("1111"), std::string::npos);

    // The file keeps the slots, owner-only, and a restart reads them back.
    struct stat st {};
    ASSERT_EQ(stat(platform_Path(kUserFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    store_ClearSecurityUsers();
    SecurityUserInfoToMemory();
    ASSERT_NE(Security_UserPasswordCheckIfExist("5555"), nullptr);
    EXPECT_EQ(Security_UserPasswordCheckIfExist("5555")->UserId, 5);
    EXPECT_STREQ(Security_GetUserInfoByUserId(1)->PassWordTips, "the year");
    EXPECT_EQ(Security_UserPasswordCheckIfExist("qutep"), nullptr);  // the administrator is no user
}

TEST_F(Users, TheAdministratorPasswordChangesAndIsResetOnlyWithTheHomeId) {
    gPublished.clear();
    Request(Security_AdminModifyPassword, R"({"OldPassword":"wrong","Password":"abc"})");
    EXPECT_EQ(Result("Security/ChangeAdminPassword_Respon"), 2);  // the length first
    Request(Security_AdminModifyPassword, R"({"OldPassword":"wrong","Password":"abcd"})");
    EXPECT_EQ(Result("Security/ChangeAdminPassword_Respon"), 1);
    Request(Security_AdminModifyPassword, R"({"OldPassword":"qutep","Password":"abcd"})");
    EXPECT_EQ(Result("Security/ChangeAdminPassword_Respon"), 0);
    EXPECT_EQ(Login("qutep"), 1);
    EXPECT_EQ(Login("abcd"), 0);

    g_HomeIdChar.set("");
    gPublished.clear();
    // The two empty ids are equal, so a plain comparison would accept this request.
    Request(Security_AdminResetPassword, R"({"HomeId":"","Password":"zzzz"})");
    EXPECT_TRUE(gPublished.empty());  // a gateway of no home is never reset this way
    g_HomeIdChar.set("home-1234");
    Request(Security_AdminResetPassword, R"({"HomeId":"home-9999","Password":"zzzz"})");
    EXPECT_TRUE(gPublished.empty());
    // A short password answers 1 here, where the change command answers 2.
    Request(Security_AdminResetPassword, R"({"HomeId":"home-1234","Password":"zzz"})");
    EXPECT_EQ(Result("Security/AdminSetNewPassword_Respon"), 1);
    Request(Security_AdminResetPassword, R"({"HomeId":"home-1234","Password":"zzzz"})");
    EXPECT_EQ(Result("Security/AdminSetNewPassword_Respon"), 0);
    EXPECT_EQ(Login("zzzz"), 0);
    // The whole text is searched, so the old password may not linger even in a line marked as
    // deleted.
    EXPECT_EQ(UserFile().find("qutep"), std::string::npos);
    g_HomeIdChar.set("");
}

TEST_F(Users, RequestsWithMissingOrMistypedKeysGetNoAnswer) {
    struct Case {
        Handler h;
        const char *data;
        bool token;
    };
    // Each row breaks one thing: a key left out, a wrong type, or a UserId of 9, well typed but
    // outside the slots. The rows of user commands carry the token, so its absence is not what
    // silences them.
    const Case cases[] = {
        {Security_AdminLogin, R"({"Password":"qutep"})", false},
        {Security_AdminLogin, R"({"Password":1,"LoginToken":"t"})", false},
        {Security_AdminModifyPassword, R"({"Password":"abcd"})", false},
        {Security_UserPasswordSet, R"({"UserId":"1","Password":"abcd"})", true},
        {Security_UserPasswordSet, R"({"UserId":9,"Password":"abcd"})", true},
        {Security_UserPassWordAddTips, R"({"UserId":1,"Password":"abcd"})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        gPublished.clear();
        Request(c.h, c.data, c.token);
        EXPECT_TRUE(gPublished.empty());
    }
}
}  // namespace
