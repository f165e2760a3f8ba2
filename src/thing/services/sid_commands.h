// Local "cmd" requests that address a device function by its sid: "read" (Read Attributes of the sid's attribute),
// "write" (one attribute translated into a local command by the kind's rule file) and "connect". The sid is found
// in the board's "/home/qdu/sid/ZBtoSid"; writes and connects are acknowledged to every local client. Runs on the
// thread of the server that delivered the request; reads board files and the device list, takes no lock of its own.
#pragma once
#include <string>

struct cJSON;

int MqttServer_SidReadCmd(cJSON *Data);
int MqttServer_SidWriteCmd(cJSON *Data);
int MqttServer_SidConncetCmd(cJSON *Data);
// The ZBtoSid look-up: 1 found, 0 not found or the file cannot be opened, -1 for no sid or a malformed line.
// Outputs whose sub-field is not in place are left as they were.
int MqttServer_GetZBInfoBySid(char *sid, char *macAddr, int *epoint, int *inOut, int *cluster, int *type);
// The computing steps of a rule line ("* 255 / 100 ") applied to value, left to right.
long long thing_SidRuleSteps(long long value, const std::string &steps);
