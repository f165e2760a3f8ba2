/*
 * Checks the cloud logins from both ends: the request texts they build and how parsed answers
 * change the session globals. Three kinds of login appear, the old one, one by MAC and one by
 * device secret, whose request and answer are encrypted. The answer handlers write to shared
 * globals for keys, broker data and server addresses, so the fixture resets these and the tests
 * compare them after each answer. No real server is needed, since answers are passed in as text
 * and addresses that might be contacted point to loopback.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/cloud_login.h"
#include "cloud/gw_identity.h"
#include "platform/paths.h"
#include "scratch_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Members in order, each value as printed by cJSON (texts without quotes).
Pairs Members(const std::string &json) {
    // Text that does not parse gives a null root and so an empty list, and the comparison fails
    // without a crash.
    JsonPtr root(cJSON_Parse(json.c_str()));
    Pairs out;
    // A list of pairs and not a map, because the order of the keys is part of what is compared. A
    // text "2" and a number 2 both come out as 2, so the comparison covers values and not JSON
    // types.
    for (cJSON *item = root ? root->child : nullptr; item; item = item->next) {
        if (cJSON_IsString(item)) {
            out.emplace_back(item->string, item->valuestring);
        } else {
            // The printed text is allocated by cJSON and has to be given back through cJSON_free
            // once it has been copied.
            char *text = cJSON_PrintUnformatted(item);
            out.emplace_back(item->string, text);
            cJSON_free(text);
        }
    }
    return out;
}

// The session lives in globals, so each test starts from cleared buffers, a scratch root for the
// files a login writes, and silent ports.
class CloudLogin : public ::testing::Test {
protected:
    ScratchDir dir{"meshhubd_login"};
    FanoutPorts saved{};
    void SetUp() override {
        platform_SetRootForTest(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/vtr/qzkDat");
        saved = fanout_SetPortsForTest(fanout_SilentPortsForTest());
        // Comes before the single settings below, so that clearing cannot wipe the values the
        // tests rely on.
        cloud_ClearSessionBuffers();
        // Loopback's discard port: nothing listens, so the folder listing after a login fails at once.
        HttpsNewDomain.set("127.0.0.1:9");
        gatewayId.clear();
        HttpsNewLoginUrl.clear();
        // A value of 1 means a login is under way and makes further ones return -1, so it has to
        // start at 0.
        GatewayLoginHttpsFlag = 0;
    }
    void TearDown() override {
        fanout_SetPortsForTest(saved);
        platform_SetRootForTest("");
    }
    // Parses an answer and keeps it alive while the old login's handler reads it; ByMac does the
    // same for the handler of the login by MAC.
    static int Old(const char *answer) {
        JsonPtr json(cJSON_Parse(answer));
        return curlpost_HttpsQzkLoginRSPHandle(json.get());
    }
    static int ByMac(const char *answer) {
        JsonPtr json(cJSON_Parse(answer));
        return curlpost_HttpsQzkLoginNewDistributedServerRSPHandle(json.get());
    }
};

TEST_F(CloudLogin, RequestsCarryTheirKeysInOrderAndTheSecretKindIsSigned) {
    EXPECT_EQ(Members(cloud_OldLoginRequest("2.0", "home-1", "Home GW", "acc-9", "a1b2c3d4e5f6")),
              (Pairs{{"RequestVersion", "2.0"}, {"QzkGatewayGatewayType", "2"}, {"HomeId", "home-1"},
                     {"GatewayName", "Home GW"}, {"AccountId", "acc-9"}, {"Mac", "a1b2c3d4e5f6"}, {"EncType", "1"}}));
    EXPECT_EQ(Members(cloud_MacLoginRequest("258", "Home GW", "home-1", "a1b2c3d4e5f6")),
              (Pairs{{"encryptionType", "1"}, {"firmwareVersion", "258"}, {"gatewayName", "Home GW"},
                     {"gatewayType", "ZIGBEEGATEWAY"}, {"homeId", "home-1"}, {"mac", "a1b2c3d4e5f6"},
                     {"projectName", ""}, {"userName", ""}, {"deviceId", "0"}, {"gatewayId", "-1"}}));

    // Expected values made with openssl enc -aes-128-cbc (key = IV = the secret, zero-filled or cut to 16) and
    // Python's hashlib.
    struct {
        const char *secret, *request, *macKey, *sign;
    } cases[] = {
        {"s3cret",
         "DD3vjirE7lyNBGf/7OUvG6bvbsCfVoCfBVCvrVPLver60/yP+JoASytPwGuBt1cQn71jLhS/dHpxhAsXQJ6s0nOGjUizcaj+qU/yiBaOfobt"
         "7t0tR7jLUN6sHz/PC/QgHtHpYcBOGl/ZrbdiH5AQOTrO2gjUk5XBG229QnpaAlQm+7BCd34M3lBSmOfC7SOP",
         "93947aa584aff039815110eff7de385c", "01a7c83560a5fca714d2710a3a4fe53f"},
        {"0123456789abcdefTAIL-IGNORED-IN-KEY",
         "aD0BbWSAnYDnm7kq2/MbyrEgKqErQi01QzE3yD94nDy7HV5VbmyQq082rOJePkaNmup3Wr25NMN0f0XNM8z15vhIgAxvu9ixr0qPAsZxeR/6"
         "8yH+wOA6qkFv6ca1VgZZZwJxc+uRVWt632oLHS1cAL5z5I4ueaVVe2MqoxUq6xXzCawgidJb683LF5QvcDhb",
         "8310e7ebd868ce2df340fc62b2e11276", "0d384192c217e42312c562d433685129"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secret);
        // The timestamp is passed in and the IV is taken from the secret, so nothing in the
        // request is random and the whole ciphertext and signature can be compared with fixed
        // texts.
        EXPECT_EQ(Members(cloud_SecretLoginRequest("a1b2c3d4e5f6", "Home GW", "258", c.secret, "1767225600")),
                  (Pairs{{"gatewayType", "ZIGBEEGATEWAY"}, {"action", "RemoteInfo"}, {"timestamp", "1767225600"},
                         {"macKey", c.macKey}, {"request", c.request}, {"sign", c.sign}}));
    }
}

TEST_F(CloudLogin, OldAnswersFillTheStateAndBadFieldsChangeNothing) {
    // A known value, to show later whether an answer touched the key.
    g_AESKey.set("kept-key");
    // Success without "ResponseData" is still a login; what is not sent keeps its old value.
    EXPECT_EQ(Old(R"({"StateCode":"Success"})"), 0);
    EXPECT_TRUE(cloud_LoginSucceeded());
    EXPECT_EQ(g_AESKey.get(), "kept-key");

    // A failed answer stores its state code but ignores the rest, so the key "abc" it carries is
    // not taken over.
    EXPECT_EQ(Old(R"({"StateCode":"Fail","ResponseData":{"AesKey":"abc"}})"), -1);
    EXPECT_EQ(g_StateCode.get(), "Fail");
    EXPECT_EQ(g_AESKey.get(), "kept-key");
    // A state code that is not a text cannot be judged and gives -1.
    EXPECT_EQ(Old(R"({"StateCode":7})"), -1);

    // A valid address set beforehand, so that the bad "OtherCenterDomain" below can be seen to
    // leave it alone.
    posturl_login_emq.set("old.example.com/ProposedProductionApi");
    EXPECT_EQ(Old(R"({"StateCode":"success","ResponseData":{"AesKey":"0123456789abcdefXXXX",
        "CallHttpsInterfaceToken":"tok","MacMark":"mark-1","CallInterfaceBaseUrl":"https://b.example.com",
        "OtherCenterDomain":"evil.example.com@x/y",
        "MqttInfo":{"ConnEmqDomainPort":"tcp://:/broker.example.com:1884","ConnEmqClientId":"cid",
                    "ConnEmqUserName":"user","ConnEmqPwd":"pw"}}})"),
              0);
    // The key was sent with 20 characters and is cut to the 16 that AES-128 uses. A shorter one
    // such as "short" below is stored as it is.
    EXPECT_EQ(g_AESKey.get(), "0123456789abcdef");
    EXPECT_EQ(g_Token.get(), "tok");
    EXPECT_EQ(macMark.get(), "mark-1");
    // The answer supplies only the base, and the path of the backup call is appended to it.
    EXPECT_EQ(AutoDataBackupUrl_EMQ.get(), "https://b.example.com/QzkGateway/HomeGatewayAutoDataBackup");
    EXPECT_EQ(posturl_login_emq.get(), "old.example.com/ProposedProductionApi");  // not a host and path
    EXPECT_EQ(g_MqttClientId.get(), "cid");
    EXPECT_EQ(g_MqttBrokerUserName.get(), "user");
    EXPECT_EQ(g_MqttBrokerPwd.get(), "pw");

    // The order matters: the first row sets port 1883, and the second has no port, so its expected
    // 1883 is the value left by the first.
    struct {
        const char *domainPort, *host;
        int port;
    } ports[] = {
        {"tcp://broker.example.com:1883", "broker.example.com", 1883},
        {"mqtt:/broker.example.com", "broker.example.com", 1883},  // one colon: unchanged
    };
    for (const auto &p : ports) {
        SCOPED_TRACE(p.domainPort);
        std::string answer = std::string(R"({"StateCode":"SUCCESS","ResponseData":{"AesKey":"short",)") +
                             R"("OtherCenterDomain":"other.example.com:8080/Api","MqttInfo":{"ConnEmqDomainPort":")" +
                             p.domainPort + "\"}}}";
        // Together with the answers above, "Success", "success" and "SUCCESS" are all accepted, so
        // letter case plays no part.
        EXPECT_EQ(Old(answer.c_str()), 0);
        EXPECT_EQ(g_MqttBrokerServer.get(), p.host);
        EXPECT_EQ(g_MqttBrokerEpoint.load(), p.port);
        EXPECT_EQ(g_AESKey.get(), "short");
        EXPECT_EQ(posturl_login_emq.get(), "other.example.com:8080/Api");
    }
}

TEST_F(CloudLogin, NewAnswersTakeOnlyBareHostsAndAFailedCodeStillUpdates) {
    EXPECT_EQ(ByMac(R"({"code":3,"data":{"server":"api.example.com:8443","gatewayId":"GW-1","aesKey":"k1",
        "mqttInfo":{"clientId":"c1","username":"u1","password":"p1","server":"s1","port":1990}}})"),
              0);
    // Code 3 means not logged in, yet the handler returned 0 and the fields below were stored:
    // here the return value does not tell whether the login worked.
    EXPECT_FALSE(cloud_LoginSucceeded());
    EXPECT_EQ(HttpsNewDomain.get(), "api.example.com:8443");
    EXPECT_EQ(gatewayId.get(), "GW-1");
    EXPECT_EQ(g_AESKey.get(), "k1");
    EXPECT_EQ(g_MqttBrokerPwd.get(), "p1");
    EXPECT_EQ(g_MqttBrokerEpoint.load(), 1990);

    // Each of these would bend an address built from it: a path with a query, a user part before
    // the host, a port above 65535, a scheme of its own, or no host at all. The login itself still
    // succeeds, and only the domain keeps the value from the first answer.
    for (const char *hostile : {"evil.example.com/steal?x=", "user@evil.example.com", "evil.example.com:99999",
                                "https://evil.example.com", ""}) {
        SCOPED_TRACE(hostile);
        std::string answer = std::string(R"({"code":0,"data":{"server":")") + hostile + "\"}}";
        EXPECT_EQ(ByMac(answer.c_str()), 0);
        EXPECT_TRUE(cloud_LoginSucceeded());
        EXPECT_EQ(HttpsNewDomain.get(), "api.example.com:8443");
    }
}

TEST_F(CloudLogin, SecretAnswersAreDecryptedWithTheSecretAndRedirectsChangeOnlyTheDomain) {
    char secret[] = "s3cret";
    // Code 10406 moves the gateway to another centre: only the domain changes, and the "data" that
    // comes with it, not even valid Base64, does no harm. The result is 0, as no login took place.
    EXPECT_EQ(curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle(
                  R"({"code":10406,"centerDomain":"center2.example.com","data":"x"})", secret),
              0);
    EXPECT_EQ(HttpsNewDomain.get(), "center2.example.com");
    EXPECT_FALSE(cloud_LoginSucceeded());

    // Back to the closed loopback port, so that nothing after this tries to reach the redirect's
    // host.
    HttpsNewDomain.set("127.0.0.1:9");
    // Four ways for the data to be unusable: missing, not Base64, only 3 bytes and so no whole AES
    // block, and one whole block that gives no usable answer. The code 0 already counts as
    // success, but the return value stays 0 and no broker password is set.
    for (const char *bad : {R"({"code":0})", R"({"code":0,"data":"not base64!"})", R"({"code":0,"data":"QUJD"})",
                            R"({"code":0,"data":"AAAAAAAAAAAAAAAAAAAAAA=="})"}) {
        SCOPED_TRACE(bad);
        // Without this the success of the previous row would still be there and the check below
        // would prove nothing.
        g_StateCode.clear();
        EXPECT_EQ(curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle(bad, secret), 0);
        EXPECT_TRUE(cloud_LoginSucceeded());
        EXPECT_TRUE(g_MqttBrokerPwd.empty());
    }
    EXPECT_EQ(curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle("not json", secret), 0);

    // Made with openssl enc -aes-128-cbc, key = IV = "s3cret" zero-filled.
    const char *answer =
        R"({"code":0,"data":"dcD4MFiqk1Qx3sU1Y00LcworjRabowBkrUeGauJkuiNCXQlOIcHjpy/DCU7MazvBw+WxD3PJeRXRCIXC2/SQZTh4mCWbecoiPotRtJPTH82VMmsEHTAQdQIw+J7VOiYQDh9BngVT1QlUlErqim74cqIOEei6gumL7JbpqBsQgHJpHD2Yt8uC1FxyZEpohn8HpDdLtV2ixuhekxthyxXxrw9AcJhdPxphOiswSsV/R9iyEWDCNud8gPA27i0N+ohT0OZo1tAk+jDPSkFYneo3v/F9aATN5vgacGEwrExWhvdAcnorsXrUoKCNf0vtL+8n"})";
    g_StateCode.clear();
    // The return value 1 stands for an answer that was decrypted and used, in contrast to the 0 of
    // all the calls above.
    EXPECT_EQ(curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle(answer, secret), 1);
    EXPECT_TRUE(cloud_LoginSucceeded());
    EXPECT_EQ(g_MqttBrokerEpoint.load(), 1884);
    EXPECT_EQ(g_MqttClientId.get(), "cid-7");
    EXPECT_EQ(g_MqttBrokerUserName.get(), "gw-user");
    EXPECT_EQ(g_MqttBrokerPwd.get(), "pw-9");
    EXPECT_EQ(g_AESKey.get(), "0123456789abcdef");
    EXPECT_EQ(g_MqttBrokerServer.get(), "10.0.0.5");
    EXPECT_EQ(gatewayId.get(), "GW-42");
    EXPECT_EQ(HttpsNewDomain.get(), "api2.example.net:8443");
    // The gateway id is also written to a file, as one line, so it outlasts the process.
    std::ifstream saved(dir.path() + "/home/vtr/qzkDat/HttpsNewLoginRspGatewayId");
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_EQ(text.str(), "GW-42\n");
}

TEST_F(CloudLogin, ASecondLoginWhileOneRunsChangesNothing) {
    // Starting from a successful state shows that the refused calls do not reset the session on
    // their way out.
    g_StateCode.set("Success");
    // Should a call get past the flag, it would run into the closed loopback port and not reach a
    // real host.
    posturl_login_emq.set("127.0.0.1:9/Api");
    GatewayLoginHttpsFlag = 1;
    EXPECT_EQ(curlpost_HttpsQzkLogin("2.0", "home", "gw", "a1b2c3d4e5f6"), -1);
    EXPECT_EQ(curlpost_HttpsQzkLoginNewDistributedServer("", 1, "1", "gw", 3, "home", "a1b2c3d4e5f6"), -1);
    EXPECT_EQ(curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey("", 1, "1", "gw", 3, "home", "a1b2"), -1);
    EXPECT_TRUE(cloud_LoginSucceeded());
    // Still empty, so the refusal comes before the login URL is built and remembered.
    EXPECT_TRUE(HttpsNewLoginUrl.empty());
}

TEST_F(CloudLogin, TheLoginUrlIsBuiltOnceFromTheDomainAndKept) {
    HttpsNewDomain.set("api.example.com");
    EXPECT_EQ(cloud_NewLoginUrl(), "https://api.example.com/iot-link/deviceAuth/authByDeviceMac");
    HttpsNewDomain.set("api2.example.com");
    // The first result was stored in HttpsNewLoginUrl and wins over the new domain. Code that
    // changes the domain has to clear that URL too, or logins keep going to the old host.
    EXPECT_EQ(cloud_NewLoginUrl(), "https://api.example.com/iot-link/deviceAuth/authByDeviceMac");
    HttpsNewLoginUrl.clear();
    HttpsNewDomain.clear();
    // With neither a stored URL nor a domain the result is empty, not a URL without a host.
    EXPECT_EQ(cloud_NewLoginUrl(), "");
}

}  // namespace
