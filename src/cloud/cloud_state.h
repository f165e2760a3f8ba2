// What the rest of the gateway reads of the cloud link: the session and broker texts of the last login, the link
// flags, the push prefix and the request version (the socket and the other topic prefixes are the fan-out's,
// bus/fanout.h). The cloud modules own and write them: texts are SharedText and flags atomics, so any thread may
// read them.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/shared_text.h"

// Login state (cloud_login).
extern SharedText<65> g_StateCode;             // "Success" after a login that worked; empty while one runs
extern SharedText<17> g_AESKey;                // session key of the cloud payloads; empty: plain payloads
extern SharedText<256> g_Token;                // old cloud's call token
extern SharedText<64> macMark;                 // old cloud's topic id
extern SharedText<256> g_MqttClientId;
extern SharedText<256> g_MqttBrokerUserName;
extern SharedText<512> g_MqttBrokerPwd;        // never shown
extern SharedText<512> g_MqttBrokerServer;     // named by the cloud; kept, not used for connecting
// The request version of old-cloud requests (https_client): line 2 of the board file, "2.0" when absent.
extern SharedText<64> RequestVersion;
// The session (mqtt_client).
extern std::atomic<int> mqttClientConnectFlag;      // 1 once connected, subscribed and the topics are built
extern std::atomic<int> g_IfQuenvaleSystem;         // the cloud switch: 1 starts the cloud threads
extern SharedText<512> PubThemeCommonPush;          // "/LowerToUpper/<id>/Push/": alarm pushes

// Start-up: empties the session state and takes the cloud hosts from the settings.
void cloud_ClearSessionBuffers();
// Reads the request version from line 2 of "/home/qdu/LinuxVersionInfo".
void read_config_file();
