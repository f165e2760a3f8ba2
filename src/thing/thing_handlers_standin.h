// Thing-model operations that the command bus calls, until the thing-model modules are built.
#pragma once

struct cJSON;

// A driver event ("unbind", "request") to the thing-model host (nothing while the link is down).
void ZBDriver_CustomDriverEventUpStr(const char *event, const char *value);
