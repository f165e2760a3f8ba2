// Thing-model operations that binding calls, until the thing-model modules are built. The property writes and
// reads still reach local clients (their local publish); the link itself is never started here.
#pragma once

struct cJSON;

// {"id":"123","objects":[{"sid","status":[{"key","value"}]}]} to all clients on "/base/gw_id/thing/property/down".
int ZBDriver_BindThingPropertyDown(const char *sid, const char *key, const char *value);
int ZBDriver_BindThingPropertyDownStatusArray(const char *sid, cJSON *StatusArray);
// {"id":"123","tag":"real","objects":[{"sid"}]} to all clients on "/base/gw_id/thing/property/read".
int ZBDriver_BindThingPropertyRead(const char *sid);

// The thing-model handler of a maker passthrough message (at most 127 bytes) from a device; caller holds
// operate_sid_list_mutex.
int QuvixDevice_PassThroughDataHandle(const unsigned char *mac, unsigned char ep, const unsigned char *data,
                                      unsigned char data_len);
