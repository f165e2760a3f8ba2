// Identity and login commands: what the files hold after each command, what a restart reads back, and what the
// replies (never) carry. The secret must not appear in any published text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/gw_identity.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "thing/model/thing_state.h"
#include "zcl_fixture.h"

namespace {
using zcltest::JsonHolder;

// A distinctive text, so that searching published messages for it cannot match by chance.
constexpr char kSecret[] = "top-secret-device-key";

// Puts the identity globals into a known state before each test, so the expected file texts can be
// written out in full. The handlers write below platform_Path, and the helpers read the files back
// and collect the replies from there.
struct Identity : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        std::filesystem::create_directories(platform_Path("/home/vtr/qzkDat"));
        std::filesystem::create_directories(platform_Path("/home/vtr/config"));
        g_GWId.set("a0b1c2d3e4f5");
        g_HomeIdChar.clear();
        GwSN.set("00000000000000000000");
        AccountId.set("account-1");
        HttpsNewLoginUrl.clear();
        HttpsNewLoginPrivateKey.clear();
        qzkConnectMqttServerHttpsLogin_datVersion = 0;
    }
    void TearDown() override {
        // Has to come before the base class is torn down, so that no login thread still runs while
        // the fixture's state goes away.
        runtime_JoinAllThreads();  // the home-id login ends by itself without a cloud
        ZclFixture::TearDown();
    }
    // Gives the raw text with its line breaks. A missing file reads as an empty string, just like
    // an empty one.
    static std::string File(const char *path) {
        std::ifstream f(platform_Path(path));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void Run(void (*handler)(int, cJSON *), const std::string &json) {
        // The holder owns the parsed request and keeps it alive until the handler has returned.
        JsonHolder d(json);
        handler(4, d.get());
    }
    // Keeps the order of publishing, so tests can compare whole lists and notice a reply too many.
    std::vector<std::string> Payloads(const char *topic) const {
        std::vector<std::string> out;
        for (const auto &p : Topic(topic)) out.push_back(p.payload);
        return out;
    }
};

TEST_F(Identity, SerialNumberAndHomeIdRewriteAllFourLines) {
    Run(Device_GwSetHomeIdWriteGwSN, R"({"GwSN":"SN-42"})");
    // A number where a text is expected is ignored completely: there is no second reply, and the
    // file still has SN-42.
    Run(Device_GwSetHomeIdWriteGwSN, R"({"GwSN":42})");
    EXPECT_EQ(Payloads("GwSetGwSN_Respon"), std::vector<std::string>{R"({"Data_ID":86,"Data":{"GwSN":"SN-42"}})"});
    // The lines are gateway id, home id, serial number and account id. The home id is still empty
    // but keeps its own blank line, because a reader finds each value by its position.
    EXPECT_EQ(File("/home/vtr/qzkDat/ZbGwId.dat"), "a0b1c2d3e4f5\n\nSN-42\naccount-1\n");

    // Without "AccountId" the stored one stays; a 40-character home id keeps its first 36; a line break would
    // shift the file's lines, so the text ends there.
    const std::string home40(40, 'h');
    Run(Device_GwSetHomeId, R"({"HomeId":")" + home40 + R"("})");
    EXPECT_EQ(File("/home/vtr/qzkDat/ZbGwId.dat"), "a0b1c2d3e4f5\n" + home40.substr(0, 36) + "\nSN-42\naccount-1\n");
    // In the raw literal "\n" is a JSON escape; it becomes a real line break only when the request
    // is parsed.
    Run(Device_GwSetHomeId, R"({"HomeId":"home-2\nx","AccountId":"acc-2"})");
    EXPECT_EQ(File("/home/vtr/qzkDat/ZbGwId.dat"), "a0b1c2d3e4f5\nhome-2\nSN-42\nacc-2\n");
    // Without a "HomeId" the command changes nothing, not even the account it carries. The read at
    // the end confirms this, as it still finds acc-2.
    Run(Device_GwSetHomeId, R"({"AccountId":"ignored"})");

    std::vector<std::string> replies = Payloads("GwSetHomeId_Respon");
    // Three home id commands lead to six replies. Index 3 reports the values stored by the second
    // command; 4 and 5 belong to the third, which ends in "IsSame".
    ASSERT_EQ(replies.size(), 6u);
    EXPECT_EQ(replies[3], R"({"Data_ID":82,"Data":{"HomeId":"home-2","AccountId":"acc-2"}})");
    EXPECT_EQ(replies[4], R"({"Data_ID":82,"Data":{"Device_GwSetHomeId":"Device_GwSetHomeId"}})");
    EXPECT_EQ(replies[5], R"({"Data_ID":82,"Data":{"IsSame":"IsSame"}})");

    // A restart reads the same values back.
    g_HomeIdChar.clear();
    GwSN.clear();
    AccountId.clear();
    Device_GwGetHomeIdRead();
    EXPECT_EQ(g_HomeIdChar.get(), "home-2");
    EXPECT_EQ(GwSN.get(), "SN-42");
    EXPECT_EQ(AccountId.get(), "acc-2");
}

TEST_F(Identity, LoginUrlIsTakenOnlyAsHttps) {
    struct Case {
        const char *request;
        int result;
        const char *file;  // the URL file afterwards
    };
    // The rows build on each other, since the file carries over from one to the next. A type of
    // 257 is stored as 1. The refused http row also sends type 0, but the file keeps 1, so a
    // refusal drops the whole request. The last row has no URL and changes the type alone.
    const Case cases[] = {
        {R"({"HttpsLoginType":257,"HttpsLoginUrl":"https://cloud.example/login"})", 0, "1\nhttps://cloud.example/login\n"},
        {R"({"HttpsLoginType":0,"HttpsLoginUrl":"http://evil.example/login"})", 1, "1\nhttps://cloud.example/login\n"},
        {R"({"HttpsLoginUrl":"file:///etc/passwd"})", 1, "1\nhttps://cloud.example/login\n"},
        {R"({"HttpsLoginType":0})", 0, "0\nhttps://cloud.example/login\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Drops the replies of the previous row, so that exactly one is expected.
        zcltest::gPublished.clear();
        Run(Device_GwSetHttpsLoginUrl, c.request);
        std::vector<std::string> replies = Payloads("GwSetHttpsLoginUrl_Respon");
        ASSERT_EQ(replies.size(), 1u);
        JsonHolder r(replies[0]);
        cJSON *data = cJSON_GetObjectItem(r.get(), "Data");
        EXPECT_EQ(cJSON_GetObjectItem(r.get(), "Data_ID")->valueint, 161);
        EXPECT_EQ(cJSON_GetObjectItem(data, "Result")->valueint, c.result);
        // The reply names the URL in force, so after a refusal it shows the stored one and not the
        // one that was sent.
        EXPECT_STREQ(cJSON_GetObjectItem(data, "HttpsLoginUrl")->valuestring, "https://cloud.example/login");
        EXPECT_EQ(File("/home/vtr/qzkDat/HttpsNewLoginUrl"), c.file);
    }
    Device_GwClearHttpsLoginUrl();
    // This holds whether the file was emptied or removed, as both read as an empty string.
    EXPECT_EQ(File("/home/vtr/qzkDat/HttpsNewLoginUrl"), "");
}

TEST_F(Identity, DeviceSecretIsStoredOwnerOnlyAndNeverPublished) {
    Run(Device_GwSetHttpsLoginPrivateKey, std::string(R"({"PrivateKey":")") + kSecret + "\"}");
    const std::string path = platform_Path("/home/vtr/config/HttpsNewLoginPrivateKey");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(File("/home/vtr/config/HttpsNewLoginPrivateKey"), std::string(kSecret) + "\n");
    HttpsNewLoginPrivateKey.clear();
    Device_GwGetHttpsLoginPrivateKeyRead();
    // The stored line ends with a line break, which reading has to strip for the key to match
    // again.
    EXPECT_EQ(HttpsNewLoginPrivateKey.get(), kSecret);

    std::filesystem::remove_all(platform_Path("/home/vtr/config"));
    // A request without a key, at a time when the directory is gone as well, is answered with
    // Result 1.
    Run(Device_GwSetHttpsLoginPrivateKey, R"({})");
    EXPECT_EQ(Payloads("GwSetHttpsLoginPrivateKey_Respon"),
              (std::vector<std::string>{R"({"Data_ID":163,"Data":{"Result":0}})",
                                        R"({"Data_ID":163,"Data":{"Result":1}})"}));
    // Looks through the messages on every topic, not just the command's own reply.
    for (const auto &p : zcltest::gPublished) EXPECT_EQ(p.payload.find(kSecret), std::string::npos) << p.topic;
}

TEST_F(Identity, ThingModelMacAndSecretNeedBothConfirmations) {
    // Only the MAC given: no confirmation can complete.
    Run(Device_GwSetQuvixHttpsLoginPrivateKeyAndMac, R"({"QuvixMac":"a0b1c2d3e4f5"})");
    // Both given, and the host confirms both while the handler polls.
    std::atomic<bool> done{false};
    // Plays the host from a second thread, as the handler blocks while it polls. The flags are set
    // again and again because a single set could come before the handler starts waiting and be
    // lost if it resets them.
    std::thread host([&] {
        while (!done) {
            g_QuvixSetMacFlag = 1;
            g_QuvixSetSecretFlag = 1;
            std::this_thread::yield();
        }
    });
    Run(Device_GwSetQuvixHttpsLoginPrivateKeyAndMac,
        std::string(R"({"QuvixMac":"a0b1c2d3e4f5","QuvixPrivateKey":")") + kSecret + "\"}");
    // The loop ends only through this flag, and the join has to follow before the captured
    // variable goes out of scope.
    done = true;
    host.join();
    // The first request gets Result 1 although it holds a MAC, because one value alone is not
    // enough. The success reply repeats the MAC but leaves out the secret.
    EXPECT_EQ(Payloads("GwSetQuvixHttpsLoginPrivateKeyAndMac_Respon"),
              (std::vector<std::string>{R"({"Data_ID":164,"Data":{"Result":1}})",
                                        R"({"Data_ID":164,"Data":{"Result":0,"QuvixMac":"a0b1c2d3e4f5"}})"}));
    EXPECT_EQ(g_QuvixMac.get(), "a0b1c2d3e4f5");
    for (const auto &p : zcltest::gPublished) EXPECT_EQ(p.payload.find(kSecret), std::string::npos) << p.topic;
}
}  // namespace
