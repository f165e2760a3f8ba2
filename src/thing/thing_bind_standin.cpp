/*
 * Builds property write and read requests as JSON and publishes them to local clients. All three
 * entry points go through PublishObjects, which ends by naming the omitted link write to
 * standin_Skipped.
 */
#include "thing/thing_bind_standin.h"

#include <cjson/cJSON.h>

#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/standin.h"

namespace {
// Takes ownership of status: it joins the tree that root frees, so a caller must pass an item of
// its own. A null status leaves the "status" key out, as a read needs.
void PublishObjects(const char *sid, cJSON *status, bool read, const char *topic) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "id", "123");
    if (read) cJSON_AddStringToObject(root.get(), "tag", "real");
    cJSON *objects = cJSON_AddArrayToObject(root.get(), "objects");
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid ? sid : "");
    if (status) cJSON_AddItemToObject(o, "status", status);
    cJSON_AddItemToArray(objects, o);
    bus_PublishText(0, bus_PrintJson(root.get(), false), topic, 1);
    standin_Skipped("thing-model link write");
}

}  // namespace

int ZBDriver_BindThingPropertyDown(const char *sid, const char *key, const char *value) {
    cJSON *status = cJSON_CreateArray();
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "key", key ? key : "");
    cJSON_AddStringToObject(item, "value", value ? value : "");
    cJSON_AddItemToArray(status, item);
    PublishObjects(sid, status, false, "/base/gw_id/thing/property/down");
    return 0;
}

int ZBDriver_BindThingPropertyDownStatusArray(const char *sid, cJSON *StatusArray) {
    // StatusArray stays the caller's, so a deep copy enters the message. A null array becomes an
    // empty "status" list, not a missing key.
    PublishObjects(sid, StatusArray ? cJSON_Duplicate(StatusArray, 1) : cJSON_CreateArray(), false,
                   "/base/gw_id/thing/property/down");
    return 0;
}

int ZBDriver_BindThingPropertyRead(const char *sid) {
    PublishObjects(sid, nullptr, true, "/base/gw_id/thing/property/read");
    return 0;
}

