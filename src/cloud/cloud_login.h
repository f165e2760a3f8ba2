// Cloud login: the old cloud's JSON login, the new cloud's login by MAC and its login by device secret (request
// AES-encrypted with the secret and signed with MD5), and the answers that fill the login state below.
// A login runs on the caller's thread (login thread, home-id thread, cloud reader) and blocks it for the transfer;
// GatewayLoginHttpsFlag, taken by an atomic exchange, keeps a second login from starting while one runs. The texts
// are SharedText, so readers on other threads always see whole values. No secret (session key, token, MQTT
// password, device secret, macKey, sign, answers) is ever logged, printed or published.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "cloud/cloud_state.h"
#include "runtime/shared_text.h"

struct cJSON;

// The login state others read is declared in cloud_state.h; these are the cloud's own.
extern std::atomic<int> g_MqttBrokerEpoint;
extern SharedText<512> HttpsNewDomain;         // new cloud's API and backup host, "host[:port]"
extern SharedText<512> posturl_login_emq;      // old cloud's API base, "host[:port]/path"
extern SharedText<1024> AutoDataBackupUrl_EMQ; // old cloud's automatic-backup URL
extern std::atomic<int> GatewayLoginHttpsFlag; // 1 while a login runs

// "Success", "success" or "SUCCESS".
bool cloud_LoginSucceeded();
// Runs login (one of the three below) once no other login runs, waiting for the running one to end rather than
// being refused by it: a change of home id must lead to a login of its own. False when the daemon stops first.
bool cloud_LoginOnceFree(const std::function<void()> &login);

// The three logins; -1 at once when another login runs or the login address cannot be formed (its setting is
// unset). Callers judge success by g_StateCode alone.
int curlpost_HttpsQzkLogin(const char *RequestVersion, const char *HomeId, const char *GatewayName,
                           const char *GatewayId);
int curlpost_HttpsQzkLoginNewDistributedServer(const char *accountId, int encryptionType, const char *firmwareVersion,
                                               const char *gatewayName, int gatewayType, const char *homeId,
                                               const char *mac);
int curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey(const char *accountId, int encryptionType,
                                                           const char *firmwareVersion, const char *gatewayName,
                                                           int gatewayType, const char *homeId, const char *mac);

// The answers. Old: -1 for a failed state, else 0. By secret: 1 when the settings were decrypted and stored.
int curlpost_HttpsQzkLoginRSPHandle(cJSON *Json);
int curlpost_HttpsQzkLoginNewDistributedServerRSPHandle(cJSON *Json);
int curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle(const char *buffer, const char *deviceSecret);
// Lists the backup folders of gatewayId when it is known (creating the automatic-backup folder when missing).
void curlpost_HttpsQzkLoginNewDistributedServerRSPHandleGwDataBackupFolder();

// The request bodies, as the logins send them (the secret kind with the given time stamp).
std::string cloud_OldLoginRequest(const char *requestVersion, const char *homeId, const char *gatewayName,
                                  const char *accountId, const char *mac);
std::string cloud_MacLoginRequest(const char *firmwareVersion, const char *gatewayName, const char *homeId,
                                  const char *mac);
std::string cloud_SecretLoginRequest(const char *mac, const char *gatewayName, const char *firmwareVersion,
                                     const std::string &secret, const std::string &timestamp);
// The new cloud's login address: the stored login URL, else built from HttpsNewDomain and then kept; empty when
// neither is known.
std::string cloud_NewLoginUrl();
// An API base taken from an answer: a bare host[:port], optionally followed by a path of plain characters.
bool cloud_IsApiBase(const std::string &text);
