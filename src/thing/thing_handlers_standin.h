// Thing-model operations that the command bus calls, until the thing-model modules are built.
#pragma once

struct cJSON;

// The sid commands of a request's "cmd" (write, read, connect), given the whole request.
int MqttServer_SidWriteCmd(cJSON *Data);
int MqttServer_SidReadCmd(cJSON *Data);
int MqttServer_SidConncetCmd(cJSON *Data);

// A driver event ("unbind", "request") to the thing-model host (nothing while the link is down).
void ZBDriver_CustomDriverEventUpStr(const char *event, const char *value);
