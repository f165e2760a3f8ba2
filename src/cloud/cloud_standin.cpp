#include "cloud/cloud_standin.h"

#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "runtime/standin.h"

SharedText<17> g_AESKey;
SharedText<256> g_Token;
SharedText<512> g_MqttBrokerPwd;
SharedText<256> g_MqttBrokerUserName;
SharedText<256> g_MqttClientId;
SharedText<512> g_MqttBrokerServer;
SharedText<64> macMark;
SharedText<64> g_StateCode;
SharedText<32> RequestVersion{"2.0"};
std::atomic<int> G_MqttClientEMQfd{-1};
std::atomic<int> g_IfQuenvaleSystem{1};

void cloud_ClearSessionBuffers() {
    g_AESKey.clear();
    g_Token.clear();
    g_MqttBrokerPwd.clear();
    g_MqttBrokerUserName.clear();
    g_MqttClientId.clear();
    g_MqttBrokerServer.clear();
}

void read_config_file() {
    std::FILE *f = std::fopen(platform_Path("/home/qdu/LinuxVersionInfo").c_str(), "r");
    if (!f) return;
    char line[64];
    if (std::fgets(line, sizeof line, f) && std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (line[0]) RequestVersion.set(line);
    }
    std::fclose(f);
}

void MqttClient_TimingSendHeartbeatThread() { standin_Skipped(__func__); }
void MqttClient_HttpsLoginAndMqttLoginThread() { standin_Skipped(__func__); }
void curlpost_GWRebootDataToCloudSwitchThread() { standin_Skipped(__func__); }

namespace {
void BackupInit(const char *) { standin_Skipped("auto_abckup_detector_interface.init"); }
int BackupIsAllowed() { return 0; }
void BackupHandler() {}  // nothing to watch until the backup module exists
}  // namespace

auto_abckup_detector_interface_t auto_abckup_detector_interface = {BackupInit, BackupIsAllowed, BackupHandler};

void MqttClient_Close() {
    standin_Skipped(__func__);
    G_MqttClientEMQfd = -1;
}

int Curlpost_HttpsDownloadFileInfo(const char *, const char *) {
    standin_Skipped(__func__);
    return 0;  // no downloads until the download module exists
}

void curlpost_HttpsQzkLogin(const char *, const char *, const char *, const char *) { standin_Skipped(__func__); }
void curlpost_HttpsQzkLoginNewDistributedServer(const char *, int, const char *, const char *, int, const char *,
                                                const char *) {
    standin_Skipped(__func__);
}
void curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey(const char *, int, const char *, const char *, int,
                                                            const char *, const char *) {
    standin_Skipped(__func__);
}
void MqttClient_ConnectMqttServer() { standin_Skipped(__func__); }
void MqttClient_EnablePollThread() { standin_Skipped(__func__); }
void MqttClient_SubscribeThemeUpperToLower() { standin_Skipped(__func__); }
void MqttClient_PublishTheme() { standin_Skipped(__func__); }
std::atomic<int> mqttClientConnectFlag{0};
