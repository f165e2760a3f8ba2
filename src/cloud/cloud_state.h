// Cloud-link state that the rest of the gateway reads: the session and broker texts of the last login, the cloud
// switch and link flag, and the request version (the socket and topic prefixes are the fan-out's, bus/fanout.h). The cloud modules write them; texts are
// SharedText and flags atomics, so any thread may read them.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/shared_text.h"

extern SharedText<17> g_AESKey;              // cloud session key; non-empty once a login succeeded
extern SharedText<256> g_Token;
extern SharedText<512> g_MqttBrokerPwd;
extern SharedText<256> g_MqttBrokerUserName;
extern SharedText<256> g_MqttClientId;
extern SharedText<512> g_MqttBrokerServer;
extern SharedText<64> macMark;
extern SharedText<64> g_StateCode;
extern SharedText<32> RequestVersion;        // line 2 of the board file, default "2.0"
extern std::atomic<int> g_IfQuenvaleSystem;  // cloud switch
extern std::atomic<int> mqttClientConnectFlag;  // 1 once the cloud link is connected, subscribed and its topics built
extern SharedText<256> PubThemeCommonPush;       // cloud topic prefix of the pushes for the owner's phone

// Clears the cloud session buffers (start-up).
void cloud_ClearSessionBuffers();
// Reads the request version from line 2 of "/home/qdu/LinuxVersionInfo".
void read_config_file();
