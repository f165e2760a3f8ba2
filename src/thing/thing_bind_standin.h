// Thing-model operations that binding calls, until the thing-model modules are built. The property writes and
// reads still reach local clients (their local publish); the link itself is never started here.
#pragma once

struct cJSON;

// {"id":"123","objects":[{"sid","status":[{"key","value"}]}]} to all clients on "/base/gw_id/thing/property/down".
int ZBDriver_BindThingPropertyDown(const char *sid, const char *key, const char *value);
int ZBDriver_BindThingPropertyDownStatusArray(const char *sid, cJSON *StatusArray);
// {"id":"123","tag":"real","objects":[{"sid"}]} to all clients on "/base/gw_id/thing/property/read".
int ZBDriver_BindThingPropertyRead(const char *sid);
