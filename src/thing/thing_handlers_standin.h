// Thing-model operations that the command bus calls, until the thing-model modules are built.
#pragma once

struct cJSON;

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
// A driver event ("unbind", "request") to the thing-model host (nothing while the link is down).
void ZBDriver_CustomDriverEventUpStr(const char *event, const char *value);
// A JSON text as a driver passthrough from one named party to another (nothing while the link is down).
void uds_UserIpcCustomDriverPassthroughSend(const char *from, const char *to, const char *json);
