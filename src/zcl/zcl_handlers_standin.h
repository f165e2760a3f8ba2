// Request handlers of device control and reports that the command table reaches, until their modules are built.
// Each records that it ran and answers the stand-in error reply.
#pragma once

struct cJSON;

void Device_ReplaceHandle(int clientFd, cJSON *Data);
