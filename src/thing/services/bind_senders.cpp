/*
 * Builds one JSON message per request and gives the same object first to the local clients, as
 * text, and then to the uplink, both under the same topic. The public functions choose the topic
 * and the status array, and Send does the rest.
 */
#include "thing/services/bind_senders.h"

#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "thing/link/uplink.h"

namespace {
constexpr char kTopicDown[] = "/base/gw_id/thing/property/down";
constexpr char kTopicRead[] = "/base/gw_id/thing/property/read";

// The host answers these by sid, not by id: the id is always the same text.
int Send(const char *topic, const char *sid, cJSON *status, bool read) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "id", "123");
    if (read) cJSON_AddStringToObject(root.get(), "tag", "real");
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid ? sid : "");
    // The message takes ownership of status and frees it with the root, so callers pass an array
    // they no longer need. Null leaves the member out, as a read wants.
    if (status) cJSON_AddItemToObject(o, "status", status);
    cJSON_AddItemToArray(cJSON_AddArrayToObject(root.get(), "objects"), o);
    bus_PublishText(0, bus_PrintJson(root.get(), false), topic, 1);
    thing_SendUplink(topic, root.get());
    return 0;
}
}  // namespace

int ZBDriver_BindThingPropertyDown(const char *sid, const char *key, const char *value) {
    cJSON *status = cJSON_CreateArray();
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "key", key ? key : "");
    cJSON_AddStringToObject(item, "value", value ? value : "");
    cJSON_AddItemToArray(status, item);
    return Send(kTopicDown, sid, status, false);
}

int ZBDriver_BindThingPropertyDownStatusArray(const char *sid, cJSON *StatusArray) {
    // Duplicated because Send gives its array away; a null array is sent as an empty one.
    return Send(kTopicDown, sid, StatusArray ? cJSON_Duplicate(StatusArray, 1) : cJSON_CreateArray(), false);
}

int ZBDriver_BindThingPropertyRead(const char *sid) { return Send(kTopicRead, sid, nullptr, true); }
