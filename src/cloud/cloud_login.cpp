/*
 * Logs the gateway in to the old or the new cloud and spreads the answer over the shared session
 * texts: state, keys, broker account and domains. Each login takes the LoginGuard, clears
 * g_StateCode, builds its request, posts it and hands the answer to its own handler. The handlers
 * store member by member, and a member that is absent leaves the earlier value in place, so
 * cloud_ClearSessionBuffers is what removes an old session. Whether the cloud accepted the gateway
 * is read from g_StateCode with cloud_LoginSucceeded, as the return values differ between the
 * logins.
 */
#include "cloud/cloud_login.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <mbedtls/platform_util.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/backup_api.h"
#include "cloud/base64.h"
#include "cloud/cloud_settings.h"
#include "cloud/cloud_weather.h"
#include "cloud/crypto.h"
#include "cloud/https_client.h"
#include "cloud/gw_identity.h"
#include "platform/clock.h"
#include "runtime/gw_state.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

// Emptied when a login starts and filled from its answer; the new cloud's download also refuses to
// run while it is empty.
SharedText<65> g_StateCode;
SharedText<17> g_AESKey;
SharedText<256> g_Token;
// Taken from the old cloud's answer only, and not touched by cloud_ClearSessionBuffers.
SharedText<64> macMark;
SharedText<256> g_MqttClientId;
SharedText<256> g_MqttBrokerUserName;
SharedText<512> g_MqttBrokerPwd;
SharedText<512> g_MqttBrokerServer;
std::atomic<int> g_MqttBrokerEpoint{0};
SharedText<512> HttpsNewDomain;
SharedText<512> posturl_login_emq;
SharedText<1024> AutoDataBackupUrl_EMQ;
// 1 while a login runs. LoginGuard sets and clears it, and WaitForNoLogin watches it.
std::atomic<int> GatewayLoginHttpsFlag{0};

namespace {
constexpr char kLogTag[] = "Zhttps_client";
constexpr char kGatewayType[] = "ZIGBEEGATEWAY";
constexpr char kAction[] = "RemoteInfo";
constexpr size_t kSecretBuffer = 2048;

std::mutex sLoginEndLock;                 // with sLoginEnd: a login's end, for those waiting to log in
std::condition_variable sLoginEnd;
thread_local bool sRefusedHere = false;   // the last login this thread tried found another one running

// Holds the login guard for one login; a second login finds it taken.
class LoginGuard {
public:
    // The exchange sets the flag and tells its earlier value in one step, so of two threads
    // arriving together only one reads 0 and holds the guard.
    LoginGuard() : mHeld(GatewayLoginHttpsFlag.exchange(1) == 0) { sRefusedHere = !mHeld; }
    ~LoginGuard() {
        // A refused guard must leave the flag alone, because it belongs to the login that is still
        // running.
        if (!mHeld) return;
        {
            // The flag falls under the lock so that a waiter cannot read 1, miss the notification
            // and then go to sleep.
            std::lock_guard<std::mutex> lock(sLoginEndLock);
            GatewayLoginHttpsFlag = 0;
        }
        sLoginEnd.notify_all();
    }
    bool held() const { return mHeld; }

private:
    bool mHeld;
};

// Waits until no login runs; false when the daemon stops first. The stop is an eventfd, not this condition, so
// the wait looks at it between short slices.
bool WaitForNoLogin() {
    std::unique_lock<std::mutex> lock(sLoginEndLock);
    while (GatewayLoginHttpsFlag.load() != 0) {
        if (runtime_StopRequested()) return false;
        // The wait releases the lock while it sleeps, so the running login can clear the flag. The
        // slice bounds how late a stop is seen to about 200 ms.
        sLoginEnd.wait_for(lock, std::chrono::milliseconds(200));
    }
    // Asked once more, since the stop may have come together with the end of the login.
    return !runtime_StopRequested();
}

// A zero-filled buffer that is wiped when it goes, for the secret and what is made from it.
struct SecretText {
    // Must not grow after construction: a reallocation would leave an unwiped copy of the contents
    // behind.
    std::vector<char> data;
    explicit SecretText(size_t n) : data(n, '\0') {}
    ~SecretText() { mbedtls_platform_zeroize(data.data(), data.size()); }
    char *get() { return data.data(); }
};

// {"<routine>":{"<name>":"<value>"}} on the debug channel: only values that are not secrets come here.
void DebugValue(const char *routine, const char *name, const std::string &value) {
    // Returns before any JSON is built while debugging is off, as the login handlers call this for
    // many values.
    if (debug_onoff.load() != 1) return;
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(cJSON_AddObjectToObject(root.get(), routine), name, value.c_str());
    bus_Debug(bus_PrintJson(root.get(), false), DebugGate::WhenOn);
}

template <size_t N>
void TakeText(const cJSON *object, const char *name, SharedText<N> &target) {
    std::string value;
    // Without a text of that name the target keeps its value instead of becoming empty.
    if (bus_GetText(object, name, &value)) target.set(value);
}

std::string Printed(const cJSON *object, bool formatted) { return bus_PrintJson(object, formatted); }

// A domain from an answer replaces HttpsNewDomain only when it is a bare host[:port].
void TakeDomain(const cJSON *object, const char *name, const char *routine) {
    std::string domain;
    if (!bus_GetText(object, name, &domain)) return;
    // Cut before the check, so the text that is checked is exactly the text that is stored.
    domain = domain.substr(0, 511);
    if (!cloud_IsBareHost(domain)) {
        MYPRINTF("%s: %s refused, not a bare host\n", routine, name);
        return;
    }
    HttpsNewDomain.set(domain);
    DebugValue(routine, "HttpsNewDomain", domain);
}

void TakeGatewayId(const cJSON *object, const char *routine) {
    std::string id;
    if (!bus_GetText(object, "gatewayId", &id)) return;
    gatewayId.set(id.substr(0, 63));
    // Reads the shared text back, so the debug line shows the id as stored after the cut to 63
    // characters.
    DebugValue(routine, "gatewayId", gatewayId.get());
}

void DebugBroker(const char *routine) {
    DebugValue(routine, "g_MqttClientId", g_MqttClientId.get());
    DebugValue(routine, "g_MqttBrokerUserName", g_MqttBrokerUserName.get());
    DebugValue(routine, "g_MqttBrokerServer", g_MqttBrokerServer.get());
    DebugValue(routine, "g_MqttBrokerEpoint", std::to_string(g_MqttBrokerEpoint.load()));
}

// "ConnEmqDomainPort": a six-character scheme part, the host up to the second colon, then the port.
void TakeEmqDomainPort(const std::string &text) {
    size_t first = text.find(':');
    size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    // With the second colon before position 6 the length second - 6 would wrap around to a huge
    // number.
    if (second == std::string::npos || second < 6) return;
    g_MqttBrokerServer.set(text.substr(6, second - 6));
    // atoi stops at the first character that is not a digit and gives 0 when there is none.
    g_MqttBrokerEpoint = std::atoi(text.c_str() + second + 1);
}

void TakeOldWeather(const cJSON *w) {
    // Members that are missing from the answer keep the report's default values; v is read only
    // after a successful fetch, so no value slips into the next field.
    WeatherReport report;
    int v = 0;
    if (bus_GetNumber(w, "Condition", &v)) report.weather = v;
    if (bus_GetNumber(w, "Temperature", &v)) report.temperature = v;
    if (bus_GetNumber(w, "PM25", &v)) report.pm25 = v;
    if (bus_GetNumber(w, "WindDir", &v)) report.windDir = v;
    if (bus_GetNumber(w, "WindLevel", &v)) report.windLevel = v;
    cloud_StoreWeather(report, false);
}

// The bytes to post: the answer comes into a zero-filled buffer of the transport's size.
std::string Post(const std::string &url, const std::string &body, int *count) {
    std::vector<char> answer(kHttpsAnswerSize, '\0');
    *count = curlpost_HttpsPostJSON(url.c_str(), body.c_str(), answer.data());
    std::string text(answer.data());
    // A login answer can carry keys and the broker password, so the raw buffer is wiped once its
    // text has been copied.
    mbedtls_platform_zeroize(answer.data(), answer.size());
    return text;
}

void DebugUrl(const char *routine, const std::string &url) { DebugValue(routine, "url", url); }

std::string Md5Hex(const std::string &text) {
    // 32 hex digits and a closing zero. The input gets a zero as well, because md5_encrypt is
    // given no length.
    char out[33];
    std::vector<char> in(text.begin(), text.end());
    in.push_back('\0');
    md5_encrypt(in.data(), out);
    mbedtls_platform_zeroize(in.data(), in.size());
    return std::string(out, 32);
}
}  // namespace

void cloud_ClearSessionBuffers() {
    g_AESKey.clear();
    g_Token.clear();
    g_MqttBrokerPwd.clear();
    g_MqttBrokerUserName.clear();
    g_MqttClientId.clear();
    g_MqttBrokerServer.clear();
    g_MqttBrokerEpoint = 0;
    g_StateCode.clear();
    // The last two fall back to their configured values instead of becoming empty, which undoes a
    // domain or base taken from an earlier answer.
    HttpsNewDomain.set(cloud_HttpsHostSetting());
    posturl_login_emq.set(cloud_OldApiSetting());
}

// Returns true once login() ran without finding the guard taken, even if the cloud refused it. The
// login must run on the calling thread, as sRefusedHere is per thread. A thread that is itself
// inside a login must not call this: it would wait for its own guard until the daemon stops.
bool cloud_LoginOnceFree(const std::function<void()> &login) {
    for (;;) {
        if (!WaitForNoLogin()) return false;
        sRefusedHere = false;
        login();
        // Another login may have taken the guard between the wait and this one: wait for it too.
        if (!sRefusedHere) return true;
    }
}

bool cloud_LoginSucceeded() {
    // One copy is compared with all three spellings, so a login that changes the state meanwhile
    // cannot mix two values. Other spellings do not count as success.
    const std::string s = g_StateCode.get();
    return s == "Success" || s == "success" || s == "SUCCESS";
}

bool cloud_IsApiBase(const std::string &text) {
    // "host/api/v1" is split at the first slash: "host" has to be a bare host, and "/api/v1" is
    // checked character by character. Without a slash the whole text is the host.
    size_t slash = text.find('/');
    if (!cloud_IsBareHost(std::string_view(text).substr(0, slash))) return false;
    if (slash == std::string::npos) return true;
    for (size_t i = slash; i < text.size(); ++i) {
        const char c = text[i];
        // Characters such as "?", "#", "@" and ":" are refused in the path, so the routine's path
        // added later stays part of the path.
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("/._-~", c) == nullptr) return false;
    }
    // Refuses ".." anywhere, so the base cannot climb out of its own path; a name like "a..b" is
    // refused too.
    return text.find("..") == std::string::npos;
}

std::string cloud_OldLoginRequest(const char *requestVersion, const char *homeId, const char *gatewayName,
                                  const char *accountId, const char *mac) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "RequestVersion", requestVersion);
    cJSON_AddNumberToObject(root.get(), "QzkGatewayGatewayType", 2);
    cJSON_AddStringToObject(root.get(), "HomeId", homeId);
    cJSON_AddStringToObject(root.get(), "GatewayName", gatewayName);
    cJSON_AddStringToObject(root.get(), "AccountId", accountId);
    cJSON_AddStringToObject(root.get(), "Mac", mac);
    cJSON_AddNumberToObject(root.get(), "EncType", 1);
    return Printed(root.get(), true);
}

std::string cloud_MacLoginRequest(const char *firmwareVersion, const char *gatewayName, const char *homeId,
                                  const char *mac) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "encryptionType", 1);
    cJSON_AddStringToObject(root.get(), "firmwareVersion", firmwareVersion);
    cJSON_AddStringToObject(root.get(), "gatewayName", gatewayName);
    cJSON_AddStringToObject(root.get(), "gatewayType", kGatewayType);
    cJSON_AddStringToObject(root.get(), "homeId", homeId);
    cJSON_AddStringToObject(root.get(), "mac", mac);
    cJSON_AddStringToObject(root.get(), "projectName", "");
    cJSON_AddStringToObject(root.get(), "userName", "");
    cJSON_AddNumberToObject(root.get(), "deviceId", 0);
    // The id is sent as "-1" whatever gatewayId holds; the real one comes with the answer.
    cJSON_AddStringToObject(root.get(), "gatewayId", "-1");
    return Printed(root.get(), true);
}

std::string cloud_SecretLoginRequest(const char *mac, const char *gatewayName, const char *firmwareVersion,
                                     const std::string &secret, const std::string &timestamp) {
    // The buffer is zero-filled and one byte is kept free, so the key ends in a zero even when a
    // long secret is cut to 2047 bytes.
    SecretText key(kSecretBuffer);
    std::memcpy(key.get(), secret.data(), std::min(secret.size(), kSecretBuffer - 1));

    JsonPtr inner(cJSON_CreateObject());
    cJSON_AddStringToObject(inner.get(), "mac", mac);
    cJSON_AddStringToObject(inner.get(), "projectName", "");
    cJSON_AddStringToObject(inner.get(), "groupName", "");
    cJSON_AddStringToObject(inner.get(), "userName", "");
    cJSON_AddStringToObject(inner.get(), "gatewayName", gatewayName);
    cJSON_AddStringToObject(inner.get(), "encryptionType", "1");
    cJSON_AddStringToObject(inner.get(), "firmwareVersion", firmwareVersion);
    std::string plain = Printed(inner.get(), false);
    // Encryption pads the text to whole blocks, so the result is longer than the input; n, not the
    // buffer size, says how many bytes are encoded.
    SecretText cipher(plain.size() + 32);
    const int n = aes_encrypt(plain.data(), cipher.get(), key.get(), static_cast<int>(plain.size()));
    const std::string request = base64_Encode(cipher.get(), static_cast<size_t>(n));

    // Hashed twice: the 32 hex digits of the first MD5 are the text for the second, so the secret
    // itself is not sent.
    const std::string macKey = Md5Hex(Md5Hex(std::string(mac) + secret));
    // The fields stand in alphabetical order with the secret appended without a name. Request and
    // timestamp must be the same strings as in the body below, or the sign no longer fits what is
    // sent.
    const std::string sign = Md5Hex(std::string("action=") + kAction + "&gatewayType=" + kGatewayType +
                                    "&macKey=" + macKey + "&request=" + request + "&timestamp=" + timestamp + secret);
    JsonPtr body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "gatewayType", kGatewayType);
    cJSON_AddStringToObject(body.get(), "action", kAction);
    cJSON_AddStringToObject(body.get(), "timestamp", timestamp.c_str());
    cJSON_AddStringToObject(body.get(), "macKey", macKey.c_str());
    cJSON_AddStringToObject(body.get(), "request", request.c_str());
    cJSON_AddStringToObject(body.get(), "sign", sign.c_str());
    return Printed(body.get(), true);
}

std::string cloud_NewLoginUrl() {
    // A URL that is already set wins over the domain. One built here is stored and used again by
    // later logins.
    std::string url = HttpsNewLoginUrl.get();
    if (!url.empty()) return url;
    const std::string domain = HttpsNewDomain.get();
    if (domain.empty()) return {};
    url = "https://" + domain + "/iot-link/deviceAuth/authByDeviceMac";
    HttpsNewLoginUrl.set(url);
    return url;
}

// Gives -1 when there is no state or it is not a success, and 0 otherwise, even if the answer
// brought no "ResponseData".
int curlpost_HttpsQzkLoginRSPHandle(cJSON *Json) {
    constexpr char kRoutine[] = "curlpost_HttpsQzkLoginRSPHandle";
    std::string state;
    if (!bus_GetText(Json, "StateCode", &state)) return -1;
    g_StateCode.set(state.substr(0, 64));
    DebugValue(kRoutine, "g_StateCode", g_StateCode.get());
    if (!cloud_LoginSucceeded()) return -1;
    const cJSON *data = cJSON_GetObjectItem(Json, "ResponseData");
    if (!cJSON_IsObject(data)) return 0;
    TakeText(data, "AesKey", g_AESKey);
    TakeText(data, "CallHttpsInterfaceToken", g_Token);
    // Only the presence of the member is noted in the log; the time itself is not used here.
    if (cJSON_IsNumber(cJSON_GetObjectItem(data, "CloudTimestamp")))
        debuglog_TmpZbGwDebugZbGwDebugLog("CloudTimestamp", "", 0);
    TakeText(data, "MacMark", macMark);
    std::string base;
    if (bus_GetText(data, "CallInterfaceBaseUrl", &base))
        AutoDataBackupUrl_EMQ.set(base.substr(0, 1023) + "/QzkGateway/HomeGatewayAutoDataBackup");
    std::string other;
    if (bus_GetText(data, "OtherCenterDomain", &other)) {
        other = other.substr(0, 511);
        if (cloud_IsApiBase(other)) {
            // curlpost_HttpsQzkLogin reads this text at its start, so the next old-cloud login
            // goes to the new base.
            posturl_login_emq.set(other);
            DebugValue(kRoutine, "posturl_login_emq", other);
        } else {
            MYPRINTF("OtherCenterDomain refused, not a host and path\n");
        }
    }
    const cJSON *mqtt = cJSON_GetObjectItem(data, "MqttInfo");
    if (cJSON_IsObject(mqtt)) {
        std::string domainPort;
        if (bus_GetText(mqtt, "ConnEmqDomainPort", &domainPort)) TakeEmqDomainPort(domainPort);
        TakeText(mqtt, "ConnEmqClientId", g_MqttClientId);
        TakeText(mqtt, "ConnEmqUserName", g_MqttBrokerUserName);
        TakeText(mqtt, "ConnEmqPwd", g_MqttBrokerPwd);
        DebugBroker(kRoutine);
    }
    const cJSON *weather = cJSON_GetObjectItem(data, "WeatherResDto");
    if (cJSON_IsObject(weather)) TakeOldWeather(weather);
    return 0;
}

int curlpost_HttpsQzkLoginNewDistributedServerRSPHandle(cJSON *Json) {
    constexpr char kRoutine[] = "curlpost_HttpsQzkLoginNewDistributedServerRSPHandle";
    int code = -1;
    // Any other code leaves the state as the login left it, which is empty, so
    // cloud_LoginSucceeded stays false.
    if (bus_GetNumber(Json, "code", &code) && code == 0) g_StateCode.set("Success");
    DebugValue(kRoutine, "g_StateCode", g_StateCode.get());
    const cJSON *data = cJSON_GetObjectItem(Json, "data");
    if (!cJSON_IsObject(data)) return 0;
    TakeDomain(data, "server", kRoutine);
    TakeGatewayId(data, kRoutine);
    // Has to follow the two lines above: the folder listing builds its URL from HttpsNewDomain and
    // asks for the folders of gatewayId.
    curlpost_HttpsQzkLoginNewDistributedServerRSPHandleGwDataBackupFolder();
    TakeText(data, "aesKey", g_AESKey);
    const cJSON *mqtt = cJSON_GetObjectItem(data, "mqttInfo");
    if (cJSON_IsObject(mqtt)) {
        TakeText(mqtt, "clientId", g_MqttClientId);
        TakeText(mqtt, "username", g_MqttBrokerUserName);
        TakeText(mqtt, "password", g_MqttBrokerPwd);
        TakeText(mqtt, "server", g_MqttBrokerServer);
        int port = 0;
        if (bus_GetNumber(mqtt, "port", &port)) g_MqttBrokerEpoint = port;
        DebugBroker(kRoutine);
    }
    return 0;
}

// Returns 1 only when decrypted settings were stored; every earlier exit gives 0. In the other two
// handlers 0 is the good end.
int curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle(const char *buffer, const char *deviceSecret) {
    constexpr char kRoutine[] = "curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle";
    JsonPtr answer(cJSON_Parse(buffer ? buffer : ""));
    if (!answer) return 0;
    int code = -1;
    bus_GetNumber(answer.get(), "code", &code);
    // This code brings another center domain but no session, so the state stays empty and a later
    // login is needed.
    if (code == 10406) {
        TakeDomain(answer.get(), "centerDomain", kRoutine);
        return 0;
    }
    if (code != 0) return 0;
    g_StateCode.set("Success");
    DebugValue(kRoutine, "g_StateCode", g_StateCode.get());
    std::string data;
    if (!bus_GetText(answer.get(), "data", &data)) return 0;
    std::optional<std::string> cipher = base64_Decode(data);
    // AES works on blocks of 16 bytes, so an empty or partly filled last block cannot be a valid
    // text and is refused before decryption.
    if (!cipher || cipher->empty() || cipher->size() % 16 != 0) return 0;
    SecretText key(kSecretBuffer);
    std::strncpy(key.get(), deviceSecret ? deviceSecret : "", kSecretBuffer - 1);
    // One byte more than the cipher text, 33 for 32, so the decrypted text still ends in a zero
    // for cJSON_Parse.
    SecretText plain(cipher->size() + 1);
    int n = aes_decrypt(cipher->data(), plain.get(), key.get(), static_cast<int>(cipher->size()));
    mbedtls_platform_zeroize(cipher->data(), cipher->size());
    if (n <= 0) return 0;
    JsonPtr settings(cJSON_Parse(plain.get()));
    if (!cJSON_IsObject(settings.get())) return 0;
    const cJSON *s = settings.get();
    int port = 0;
    if (bus_GetNumber(s, "port", &port)) g_MqttBrokerEpoint = port;
    TakeText(s, "clientId", g_MqttClientId);
    TakeText(s, "userName", g_MqttBrokerUserName);
    TakeText(s, "password", g_MqttBrokerPwd);
    TakeText(s, "aesKey", g_AESKey);
    TakeText(s, "emqdoomainresolveip", g_MqttBrokerServer);
    DebugBroker(kRoutine);
    if (cJSON_IsString(cJSON_GetObjectItem(s, "gatewayId"))) {
        TakeGatewayId(s, kRoutine);
        // Called after the new id is stored, and only if the settings carried one as text.
        Device_GwSetHttpsLoginRspGatewayId();
    }
    curlpost_HttpsQzkLoginNewDistributedServerRSPHandleGwDataBackupFolder();
    TakeDomain(s, "centerDomain", kRoutine);
    return 1;
}

// Builds the request that a client would send for a folder listing and blocks until it is
// answered. The listing's result is dropped, so a failure there does not fail the login.
void curlpost_HttpsQzkLoginNewDistributedServerRSPHandleGwDataBackupFolder() {
    const std::string id = gatewayId.get();
    if (id.empty()) return;
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "gatewayId", id.c_str());
    curlpost_HttpsVelmoraGatewayFolderList(0, request.get());
}

int curlpost_HttpsQzkLogin(const char *RequestVersion, const char *HomeId, const char *GatewayName,
                           const char *GatewayId) {
    constexpr char kRoutine[] = "curlpost_HttpsQzkLogin";
    const std::string base = posturl_login_emq.get();
    if (base.empty()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_OLD_API");
        return -1;
    }
    LoginGuard guard;
    // A refused login leaves before the state is cleared, so it does not disturb the one that is
    // running.
    if (!guard.held()) return -1;
    g_StateCode.clear();
    const std::string account = AccountId.get();
    // The GatewayId parameter goes into the request's "Mac" member; the account comes from the
    // shared text.
    const std::string body = cloud_OldLoginRequest(RequestVersion, HomeId, GatewayName, account.c_str(), GatewayId);
    bus_Debug(body, DebugGate::WhenOn);
    const std::string url = "https://" + base + "/QzkGateway/Login";
    DebugUrl(kRoutine, url);
    int count = 0;
    const std::string text = Post(url, body, &count);
    JsonPtr answer(cJSON_Parse(text.c_str()));
    // Stays -1 when the answer is not JSON, which covers a failed transfer as well.
    int result = -1;
    if (answer) result = curlpost_HttpsQzkLoginRSPHandle(answer.get());
    MYPRINTF("login %s\n", cloud_LoginSucceeded() ? "succeeded" : "failed");
    return result;
}

int curlpost_HttpsQzkLoginNewDistributedServer(const char *, int, const char *firmwareVersion,
                                               const char *gatewayName, int, const char *homeId, const char *mac) {
    constexpr char kRoutine[] = "curlpost_HttpsQzkLoginNewDistributedServer";
    // Taken before the URL is asked for, because cloud_NewLoginUrl may store one.
    LoginGuard guard;
    if (!guard.held()) return -1;
    const std::string url = cloud_NewLoginUrl();
    if (url.empty()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_HTTPS_HOST");
        return -1;
    }
    g_StateCode.clear();
    const std::string body = cloud_MacLoginRequest(firmwareVersion, gatewayName, homeId, mac);
    bus_Debug(body, DebugGate::WhenOn);
    DebugUrl(kRoutine, url);
    int count = 0;
    const std::string text = Post(url, body, &count);
    JsonPtr answer(cJSON_Parse(text.c_str()));
    int result = -1;
    // 0 says that a JSON answer was handled, not that the cloud accepted the gateway;
    // cloud_LoginSucceeded tells that.
    if (answer) result = curlpost_HttpsQzkLoginNewDistributedServerRSPHandle(answer.get());
    MYPRINTF("login %s\n", cloud_LoginSucceeded() ? "succeeded" : "failed");
    return result;
}

int curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey(const char *, int, const char *firmwareVersion,
                                                           const char *gatewayName, int, const char *,
                                                           const char *mac) {
    constexpr char kRoutine[] = "curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey";
    LoginGuard guard;
    if (!guard.held()) return -1;
    const std::string url = cloud_NewLoginUrl();
    if (url.empty()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_HTTPS_HOST");
        return -1;
    }
    g_StateCode.clear();
    // One copy serves both the request and the decryption of its answer, so a change of the stored
    // key in between cannot split them.
    std::string secret = HttpsNewLoginPrivateKey.get();
    const std::string body =
        cloud_SecretLoginRequest(mac, gatewayName, firmwareVersion, secret, std::to_string(platform_Time()));
    // Only the URL goes to the debug channel; the other two logins show their body there as well.
    DebugUrl(kRoutine, url);
    int count = 0;
    std::string text = Post(url, body, &count);
    const int result = curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle(text.c_str(), secret.c_str());
    // Wiped only now, because the handler above still needs the secret to decrypt the answer.
    mbedtls_platform_zeroize(secret.data(), secret.size());
    mbedtls_platform_zeroize(text.data(), text.size());
    MYPRINTF("login %s\n", cloud_LoginSucceeded() ? "succeeded" : "failed");
    return result;
}
