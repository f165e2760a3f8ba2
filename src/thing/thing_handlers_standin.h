// Thing-model operations that the command bus calls, until the thing-model modules are built.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

struct cJSON;

extern std::atomic<uint8_t> g_UdsOnOffFlag;      // 1 while the thing-model host asked for a copy of local traffic
extern std::recursive_mutex operate_sid_list_mutex;  // guards the thing-model mapping tables

// The sid commands of a request's "cmd" (write, read, connect), given the whole request.
int MqttServer_SidWriteCmd(cJSON *Data);
int MqttServer_SidReadCmd(cJSON *Data);
int MqttServer_SidConncetCmd(cJSON *Data);
// Topic and payload to the thing-model host in its passthrough frame (nothing while the link is down).
int uds_UdsPassthroughDataUp(unsigned short ThemeLen, unsigned char *Theme, unsigned short PayloadLen,
                             unsigned char *Payload);
// Firmware progress to the thing-model host; the result is not used.
cJSON *QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp(char *percentage, char *message);

int ConfigTable_ClearAndResetConfigTable(int clientFd);
int ConfigTable_get_table_dir(int clientFd);
int ConfigTable_RemoveFile(int clientFd, cJSON *Data);
int ConfigTable_GetTableAllFileName(int clientFd);
