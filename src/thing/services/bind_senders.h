// The bridge's messages for bound switches and product-table rules: a thing-model property read or write of a
// function, by sid. Each goes to every local client (marked for all) and to the host while the link is
// registered. Any thread.
#pragma once

struct cJSON;

// {"id":"123","objects":[{"sid","status":[{"key","value"}]}]} on "/base/gw_id/thing/property/down". Returns 0.
int ZBDriver_BindThingPropertyDown(const char *sid, const char *key, const char *value);
// The same with the given status array (copied; the caller keeps its own). Returns 0.
int ZBDriver_BindThingPropertyDownStatusArray(const char *sid, cJSON *StatusArray);
// {"id":"123","tag":"real","objects":[{"sid"}]} on "/base/gw_id/thing/property/read". Returns 0.
int ZBDriver_BindThingPropertyRead(const char *sid);
