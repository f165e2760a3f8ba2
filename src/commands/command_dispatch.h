// The JSON command dispatcher: the one entry of every request of every transport. It applies the run-mode and size
// gates, removes a broker client's AES layer, parses the envelope, runs the sid "cmd" path, then looks the command
// up in the command table and applies the master-only gates. It runs on the thread of the transport that called
// it, and each handler guards what it touches; its one lock guards the start's hold (below) and is never held
// while a handler runs.
#pragma once
#include <cstdint>
#include <string>

#include "commands/command_table.h"

struct cJSON;

// Handles one request text (NUL-terminated; playload_length is only compared with the size limit, except for a
// broker client with an AES key, whose payload is decrypted by exactly that length) from the client with
// descriptor clinetFd (0: no particular client).
void MqttServer_PublishTopicNormalHandle(int clinetFd, char *RevJsonData, int playload_length);

// The start's hold. Clients can reach the servers before the start has loaded the tables only a master keeps;
// from commands_HoldMasterTableCommands until commands_ReleaseMasterTableCommands a request whose handler uses them
// (commandtable_UsesMasterTables), and every later request of the same client, waits in arrival order instead of
// meeting half of them; the transport's call returns at once. Requests their gate refuses on this gateway are
// refused at once as ever; a full hold refuses (the family's error, else error 4). The release runs the waiting
// requests on its caller's thread, in order, then ends the hold; after a stop it drops them.
void commands_HoldMasterTableCommands();
void commands_ReleaseMasterTableCommands();

// The dispatcher's own handlers.
void MqttServer_GetAppVersion(int Client);            // 92
void MqttServer_GetRSAPublicKeyPEM(int clientFd);     // 101
void MqttServer_GetClientAESKeyAndIP(int clintfd);    // 303
void commands_SetDebugOnOff(int on);                  // 304 and 305
void commands_Rs485TestDisable(int clientFd);         // 314
void commands_Rs485TestEnable(int clientFd);          // 315

// Tests only: told every table entry the dispatcher selects, before it runs; returning false skips the handler.
using commands_RouteObserver = bool (*)(const CommandEntry &entry, const Envelope &envelope);
void commands_SetRouteObserverForTest(commands_RouteObserver observer);
