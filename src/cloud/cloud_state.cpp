/*
 * Holds the shared texts and flags of the cloud link, empties the session texts, and takes the
 * request version from the board file.
 */
#include "cloud/cloud_state.h"

#include <cstdio>
#include <cstring>

#include "platform/paths.h"

SharedText<17> g_AESKey;
SharedText<256> g_Token;
SharedText<512> g_MqttBrokerPwd;
SharedText<256> g_MqttBrokerUserName;
SharedText<256> g_MqttClientId;
SharedText<512> g_MqttBrokerServer;
SharedText<64> macMark;
SharedText<64> g_StateCode;
SharedText<32> RequestVersion{"2.0"};
std::atomic<int> g_IfQuenvaleSystem{1};

std::atomic<int> mqttClientConnectFlag{0};
SharedText<256> PubThemeCommonPush;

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
