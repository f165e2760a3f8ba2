// What the thing model announces to the services above it, which it does not name: the mapping table was rebuilt
// (the host's lists go up again), and a function's status items are ready to go up (from the built-in status
// mapping, or from a product table's rules). Listeners run on the announcing thread, in subscription order, with
// operate_sid_list_mutex held; daemon/ subscribes them before the bridge can run.
#pragma once
#include "runtime/notifier.h"

struct cJSON;
struct Zigbee_InfoList;

struct ThingModelEvent {
    enum class Kind { Rebuilt, StatusItems, TableStatusItems };
    Kind kind;
    bool devicesChanged = false;          // Rebuilt: the device file changed since the lists last went up
    const char *sid = nullptr;            // the status kinds
    Zigbee_InfoList *endpoint = nullptr;  // StatusItems: the endpoint the items describe
    const cJSON *items = nullptr;         // the status kinds: the new items (the announcer keeps them)
};

Notifier<ThingModelEvent> &thing_ModelEvents();
