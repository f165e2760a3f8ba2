/*
 * Moves the gateway's identity and login settings between small text files and shared texts, and
 * lets client commands replace them. The files hold one value per line with no names, so a reader
 * and its writer have to agree on the line order. A handler takes its value from the JSON data,
 * sets the shared text, rewrites the file and answers the requester. Handlers that change what a
 * login depends on also clear g_StateCode and close the MQTT client. Only a home-id change starts
 * a login of its own: its thread reads the new texts, logs in, and connects MQTT when g_StateCode
 * then says success.
 */
#include "cloud/gw_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_state.h"
#include "cloud/https_client.h"
#include "cloud/mqtt_client.h"
#include "coord/coord_readout.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/small_file.h"
#include "thing/services/driver_events.h"
#include "thing/model/thing_state.h"

SharedText<1024> HttpsNewLoginUrl;
SharedText<2048> HttpsNewLoginPrivateKey;
SharedText<64> gatewayId;
SharedText<32> g_QuvixMac;

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr const char *kIdentityFile = "/home/vtr/qzkDat/ZbGwId.dat";
constexpr const char *kLoginUrlFile = "/home/vtr/qzkDat/HttpsNewLoginUrl";
constexpr const char *kPrivateKeyFile = "/home/vtr/config/HttpsNewLoginPrivateKey";
constexpr const char *kRspGatewayIdFile = "/home/vtr/qzkDat/HttpsNewLoginRspGatewayId";

// Opens like "a+": a missing file is created empty. Secret files are owner-only.
std::FILE *OpenForReading(const char *systemPath, mode_t mode) {
    // The mode counts only when this call creates the file; an existing file keeps its
    // permissions.
    int fd = open(platform_Path(systemPath).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    std::FILE *f = fdopen(fd, "a+");
    // fdopen owns the descriptor only when it succeeds, so on failure it has to be closed here or
    // it leaks.
    if (!f) close(fd);
    return f;
}

// Up to count lines, each without its line break; a missing line is absent from the result.
std::vector<std::string> ReadLines(std::FILE *f, size_t count) {
    std::vector<std::string> lines;
    // Where reading starts in an "a+" stream is up to the C library; the rewind makes it the first
    // line.
    std::rewind(f);
    char buf[4096];
    // A value has to stay under 4096 characters, line break included, to come back as one line.
    while (lines.size() < count && std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // An empty line keeps its place, so later values don't shift: "gw\n\nsn\nacc\n" gives
        // "gw", "", "sn", "acc".
        lines.push_back(std::move(line));
    }
    return lines;
}

// Written whole: after a power cut the file holds the old text or the new one, never none. Secret files are
// owner-only whatever an older file had.
bool WriteFile(const char *systemPath, const std::string &content, mode_t mode) {
    return runtime_ReplaceFile(platform_Path(systemPath), content, mode,
                               mode == 0600 ? FileMode::Force : FileMode::KeepOld);
}
constexpr char kHomeIdTopic[] = "GwSetHomeId_Respon";
// With a 100 ms pause before each poll, the wait for the host is about two seconds.
constexpr int kHostPolls = 20;

// A text member as one file line: the files hold one value per line, so it ends at its first line break.
std::optional<std::string> LineText(const cJSON *data, const char *key) {
    std::optional<std::string> text = bus_Text(data, key);
    // Without a line break find_first_of gives npos and the minimum keeps the whole text;
    // "ab\r\ncd" is cut at 2 to "ab". A break at the very start leaves an empty text, which still
    // counts as present.
    if (text) text->resize(std::min(text->size(), text->find_first_of("\r\n")));
    return text;
}
}  // namespace

// The line order is that of Device_GwSetHomeIdWrite. Once the file is open the home id is cleared,
// so a file with fewer than two lines leaves none, while the other three texts keep what they had.
// When the file cannot be opened nothing changes.
void Device_GwGetHomeIdRead() {
    std::FILE *f = OpenForReading(kIdentityFile, 0644);
    if (!f) return;
    g_HomeIdChar.clear();
    std::vector<std::string> lines = ReadLines(f, 4);
    std::fclose(f);
    if (lines.size() > 0) g_GWId.set(lines[0]);
    if (lines.size() > 1) g_HomeIdChar.set(lines[1]);
    if (lines.size() > 2) GwSN.set(lines[2]);
    if (lines.size() > 3) AccountId.set(lines[3]);
}

void Device_GwGetHttpsLoginUrlRead() {
    std::FILE *f = OpenForReading(kLoginUrlFile, 0644);
    if (!f) {
        qzkConnectMqttServerHttpsLogin_datVersion = 0;
        return;
    }
    std::vector<std::string> lines = ReadLines(f, 2);
    std::fclose(f);
    if (lines.size() > 0) {
        // Text that is no number gives 0, and only the low eight bits are kept: "1" gives 1, "257"
        // gives 1 too.
        qzkConnectMqttServerHttpsLogin_datVersion = static_cast<uint8_t>(std::atoi(lines[0].substr(0, 31).c_str()));
    }
    if (lines.size() > 1) HttpsNewLoginUrl.set(lines[1]);
}

// A file that cannot be opened also sets the login kind to 0. An empty first line empties the key,
// which makes Device_GwSetHomeIdThread choose the login without one.
void Device_GwGetHttpsLoginPrivateKeyRead() {
    std::FILE *f = OpenForReading(kPrivateKeyFile, 0600);
    if (!f) {
        qzkConnectMqttServerHttpsLogin_datVersion = 0;
        return;
    }
    std::vector<std::string> lines = ReadLines(f, 1);
    std::fclose(f);
    if (!lines.empty()) HttpsNewLoginPrivateKey.set(lines[0]);
}

void Device_GwGetHttpsLoginRspGatewayIdRead() {
    std::FILE *f = OpenForReading(kRspGatewayIdFile, 0644);
    if (!f) return;
    std::vector<std::string> lines = ReadLines(f, 1);
    std::fclose(f);
    if (!lines.empty()) gatewayId.set(lines[0]);
    std::string text = "Device_GwGetHttpsLoginRspGatewayIdRead:gatewayId-" + gatewayId.get();
    bus_Debug(text);
}

// Writes all four texts whichever of them changed, so they must have been loaded with
// Device_GwGetHomeIdRead before the first write; a text still empty would replace the stored value
// with an empty line. None may contain a line break, which is why the handlers take their values
// through LineText.
int Device_GwSetHomeIdWrite() {
    std::string content = g_GWId.get() + "\n" + g_HomeIdChar.get() + "\n" + GwSN.get() + "\n" + AccountId.get() + "\n";
    return WriteFile(kIdentityFile, content, 0644) ? 0 : -1;
}

void Device_GwClearHttpsLoginUrl() { WriteFile(kLoginUrlFile, "", 0644); }

void Device_GwSetHttpsLoginRspGatewayId() {
    // One copy serves both the file and the log line, so the two agree even when another thread
    // replaces gatewayId in between.
    const std::string id = gatewayId.get();
    const bool ok = WriteFile(kRspGatewayIdFile, id + "\n", 0644);
    bus_Debug("Device_GwSetHttpsLoginRspGatewayId:gatewayId-" + id + (ok ? " success" : " failsure"));
}

// Without a "GwSN" text nothing is changed and no reply goes out. The reply reads the number back
// from the shared text instead of repeating the request.
void Device_GwSetHomeIdWriteGwSN(int clientFd, cJSON *Data) {
    std::optional<std::string> sn = LineText(Data, "GwSN");
    if (!sn) return;
    GwSN.set(*sn);
    // Stored before the answer: an acknowledged number survives a power cut.
    Device_GwSetHomeIdWrite();
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 86);
    cJSON_AddStringToObject(cJSON_AddObjectToObject(root.get(), "Data"), "GwSN", GwSN.get().c_str());
    bus_PublishText(clientFd, bus_PrintJson(root.get(), false), "GwSetGwSN_Respon", 0);
}

void Device_GwSetHomeId(int clientFd, cJSON *Data) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog("[(Device_ZbGw)Device_GwSetHomeId]...", 0);
    // The login thread started below judges its login by g_StateCode, so a "Success" left from an
    // earlier login must be gone by then.
    g_StateCode.clear();
    MqttClient_Close();
    std::optional<std::string> home = LineText(Data, "HomeId");
    if (!home) return;
    g_HomeIdChar.set(*home);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(g_HomeIdChar.get().c_str(), 0);
    // The account is optional: without it the stored one is kept, written again and reported.
    if (std::optional<std::string> account = LineText(Data, "AccountId")) AccountId.set(*account);

    // Stored before the answer: an acknowledged home id survives a power cut.
    Device_GwSetHomeIdWrite();
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 82);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddStringToObject(data, "HomeId", g_HomeIdChar.get().c_str());
    cJSON_AddStringToObject(data, "AccountId", AccountId.get().c_str());
    bus_PublishText(clientFd, bus_PrintJson(root.get(), false), kHomeIdTopic, 1);
    bus_PublishText(clientFd, "{\"Data_ID\":82,\"Data\":{\"Device_GwSetHomeId\":\"Device_GwSetHomeId\"}}", kHomeIdTopic, 1);
    // The new texts have to be set before this, because the thread copies them for its login. The
    // last message goes out only when the thread has started and the pause has run its course.
    if (!runtime_StartThread("Device_GwSetHomeIdThread", 0, Device_GwSetHomeIdThread)) return;
    if (!runtime_Pause(std::chrono::milliseconds(50))) return;
    bus_PublishText(clientFd, "{\"Data_ID\":82,\"Data\":{\"IsSame\":\"IsSame\"}}", kHomeIdTopic, 1);
}

void Device_GwSetHttpsLoginUrl(int clientFd, cJSON *Data) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog("[(ZDevice_Mgr)Device_GwSetHttpsLoginUrl]...", 0);
    std::optional<std::string> url = LineText(Data, "HttpsLoginUrl");
    // The login sends the gateway's identity and signatures to this address: only TLS is acceptable.
    const bool refused = url && strncasecmp(url->c_str(), "https://", 8) != 0;
    if (refused) {
        MYPRINTF("login URL refused: not https\n");
    } else {
        g_StateCode.clear();
        MqttClient_Close();
        const cJSON *type = cJSON_GetObjectItem(Data, "HttpsLoginType");
        if (cJSON_IsNumber(type)) {
            // Going through integers wraps the value to eight bits, 257 to 1 and -1 to 255;
            // converting such a double straight to uint8_t would be undefined.
            qzkConnectMqttServerHttpsLogin_datVersion =
                static_cast<uint8_t>(static_cast<unsigned long long>(static_cast<long long>(type->valuedouble)));
        }
        if (url) HttpsNewLoginUrl.set(*url);
    }
    // Built from the stored values, so a refused request is told the kind and URL still in force.
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 161);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", refused ? 1 : 0);
    cJSON_AddNumberToObject(data, "HttpsLoginType", qzkConnectMqttServerHttpsLogin_datVersion.load());
    cJSON_AddStringToObject(data, "HttpsLoginUrl", HttpsNewLoginUrl.get().c_str());
    if (!refused) {
        WriteFile(kLoginUrlFile,
                  std::to_string(qzkConnectMqttServerHttpsLogin_datVersion.load()) + "\n" + HttpsNewLoginUrl.get() + "\n",
                  0644);
        // A session opened by another thread since the first close could still rest on the old
        // settings; this ends it.
        MqttClient_Close();
    }
    bus_PublishText(clientFd, bus_PrintJson(root.get(), false), "GwSetHttpsLoginUrl_Respon", 1);
}

void Device_GwSetHttpsLoginPrivateKey(int clientFd, cJSON *Data) {
    g_StateCode.clear();
    MqttClient_Close();
    // Without a "PrivateKey" text the current key stays and is written again.
    if (std::optional<std::string> secret = LineText(Data, "PrivateKey")) HttpsNewLoginPrivateKey.set(*secret);
    const bool stored = WriteFile(kPrivateKeyFile, HttpsNewLoginPrivateKey.get() + "\n", 0600);
    if (stored) MqttClient_Close();
    const std::string reply = stored ? "{\"Data_ID\":163,\"Data\":{\"Result\":0}}" : "{\"Data_ID\":163,\"Data\":{\"Result\":1}}";
    bus_PublishText(clientFd, reply, "GwSetHttpsLoginPrivateKey_Respon", 1);
    // Reads the key back, so memory holds exactly what the next start will load from the file.
    if (stored) Device_GwGetHttpsLoginPrivateKeyRead();
}

// Hands both values to the thing-model host and waits for the two flags to become 1. Both values
// must be present for a confirmation, so a request with only one waits out all polls and answers
// 1. A pause that returns false ends the handler without a reply. The secret is not part of the
// reply.
void Device_GwSetQuvixHttpsLoginPrivateKeyAndMac(int clientFd, cJSON *Data) {
    std::optional<std::string> mac = bus_Text(Data, "QuvixMac");
    std::optional<std::string> secret = bus_Text(Data, "QuvixPrivateKey");
    if (mac) {
        // Lowered before the event goes out: afterwards it could wipe a quick confirmation, and
        // without it an old 1 would count as one.
        g_QuvixSetMacFlag = 0;
        ZBDriver_CustomDriverEventUpStr("set_mac", mac->c_str());
    }
    if (secret) {
        g_QuvixSetSecretFlag = 0;
        if (!runtime_Pause(std::chrono::milliseconds(300))) return;
        ZBDriver_CustomDriverEventUpStr("set_secret", secret->c_str());
    }
    bool confirmed = false;
    for (int i = 0; i < kHostPolls && !confirmed; ++i) {
        if (!runtime_Pause(std::chrono::milliseconds(100))) return;
        confirmed = mac && secret && g_QuvixSetMacFlag == 1 && g_QuvixSetSecretFlag == 1;
    }
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 164);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", confirmed ? 0 : 1);
    if (confirmed) {
        cJSON_AddStringToObject(data, "QuvixMac", mac->c_str());
        g_QuvixSetMacFlag = 0;
        g_QuvixSetSecretFlag = 0;
        // Set only here, so a MAC the host did not confirm never replaces the last confirmed one.
        g_QuvixMac.set(*mac);
    }
    bus_PublishText(clientFd, bus_PrintJson(root.get(), false), "GwSetQuvixHttpsLoginPrivateKeyAndMac_Respon", 1);
}

void Device_GwSetHttpsLoginType(int) {}

void Device_GwSetHomeIdThread() {
    // Read once, so the login and the steps after it follow the same kind even when a command
    // changes it meanwhile. Kinds other than 0 and 1 get no login.
    const uint8_t kind = qzkConnectMqttServerHttpsLogin_datVersion.load();
    if (kind != 0 && kind != 1) return;
    // A login still running (one that stalls, say) took the old home id: this one waits for it and then goes.
    const bool ran = cloud_LoginOnceFree([kind] {
        // Copied inside the callback, after the wait, so the login takes the texts current at that
        // moment. The locals also keep the c_str() pointers valid during the call.
        const std::string home = g_HomeIdChar.get(), name = g_GwName.get(), id = g_GWId.get();
        if (kind == 0) {
            curlpost_HttpsQzkLogin(RequestVersion.get().c_str(), home.c_str(), name.c_str(), id.c_str());
            return;
        }
        const std::string fw = std::to_string(FwVersion.load());
        const std::string account = AccountId.get();
        // Both routines must keep the same signature, since one pointer calls either.
        auto login = HttpsNewLoginPrivateKey.empty() ? curlpost_HttpsQzkLoginNewDistributedServer
                                                     : curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey;
        login(account.c_str(), 1, fw.c_str(), name.c_str(), 3, home.c_str(), id.c_str());
    });
    if (!ran) return;
    // The login's verdict is read from g_StateCode, and only these three spellings count as
    // success.
    const std::string state = g_StateCode.get();
    if (state != "Success" && state != "success" && state != "SUCCESS") return;
    MqttClient_ConnectMqttServer();
    const int fd = G_MqttClientEMQfd.load();
    // A negative descriptor means there is no connection: the flag is lowered and
    // MqttClient_SessionCameUp is not reached.
    if (fd < 0) {
        mqttClientConnectFlag = 0;
        return;
    }
    if (kind == 1) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "{\"MqttClient_HttpsLoginAndConnectMqttServer\":{\"G_MqttClientEMQfd\":%d,\"Remark\":"
                      "\"G_MqttClientEMQfd>=0\"}}",
                      fd);
        bus_Debug(text);
    }
    MqttClient_SessionCameUp();
}
