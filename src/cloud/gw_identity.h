// Gateway identity (its texts are in runtime/gw_state.h) and login settings kept in small text files under
// "/home/vtr", the client commands that change them and the home-id login thread that logs in again after a
// home-id change.
// The texts are SharedText: the start sequence and command handlers replace them while other threads read.
// Handlers run on the requester's reader thread; the login thread is started per change and joined at stop.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/shared_text.h"

extern SharedText<1024> HttpsNewLoginUrl;
extern SharedText<2048> HttpsNewLoginPrivateKey;  // device secret: never shown, logged or echoed
extern SharedText<64> gatewayId;                  // gateway id the new cloud assigned
extern SharedText<32> g_QuvixMac;                 // MAC text the thing-model host confirmed

struct cJSON;

void Device_GwGetHomeIdRead();
void Device_GwGetHttpsLoginUrlRead();
void Device_GwGetHttpsLoginPrivateKeyRead();
void Device_GwGetHttpsLoginRspGatewayIdRead();
// Rewrites "ZbGwId.dat" from the four identity texts; 0, or -1 when the file cannot be written.
int Device_GwSetHomeIdWrite();
// Truncates "HttpsNewLoginUrl" (reset routines).
void Device_GwClearHttpsLoginUrl();
// Stores gatewayId after the login by secret.
void Device_GwSetHttpsLoginRspGatewayId();

// Client commands (cluster 0): 82, 86, 161, 162, 163, 164.
void Device_GwSetHomeId(int clientFd, cJSON *Data);
void Device_GwSetHomeIdWriteGwSN(int clientFd, cJSON *Data);
// Only an https URL is taken; anything else changes nothing and answers "Result" 1.
void Device_GwSetHttpsLoginUrl(int clientFd, cJSON *Data);
// The reply never carries the secret.
void Device_GwSetHttpsLoginPrivateKey(int clientFd, cJSON *Data);
void Device_GwSetQuvixHttpsLoginPrivateKeyAndMac(int clientFd, cJSON *Data);
void Device_GwSetHttpsLoginType(int clientFd);
// Body of the home-id login thread: logs in to the cloud of the stored kind and brings the cloud link up.
void Device_GwSetHomeIdThread();
