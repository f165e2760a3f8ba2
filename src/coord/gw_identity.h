// Gateway identity and login settings kept in small text files under "/home/vtr".
// The texts are SharedText: the start sequence and command handlers replace them while other threads read.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/shared_text.h"

extern SharedText<17> g_GWId;          // gateway id: the MAC as 12 hex digits once known
extern SharedText<37> g_HomeIdChar;    // home id; empty: the gateway belongs to no home
extern SharedText<64> GwSN;            // serial number
extern SharedText<128> AccountId;
extern std::atomic<uint8_t> qzkConnectMqttServerHttpsLogin_datVersion;  // cloud kind: 0 old, 1 new
extern SharedText<1024> HttpsNewLoginUrl;
extern SharedText<2048> HttpsNewLoginPrivateKey;  // device secret: never shown, logged or echoed
extern SharedText<64> gatewayId;                  // gateway id the new cloud assigned

void Device_GwGetHomeIdRead();
void Device_GwGetHttpsLoginUrlRead();
void Device_GwGetHttpsLoginPrivateKeyRead();
void Device_GwGetHttpsLoginRspGatewayIdRead();
// Rewrites "ZbGwId.dat" from the four identity texts; 0, or -1 when the file cannot be written.
int Device_GwSetHomeIdWrite();
