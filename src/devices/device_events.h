// What membership announces to the floors above it: an interview added an endpoint, an interview ended, a device's
// removal began and its configuration is purged, an endpoint's online state changed. The announcer names
// no listener; daemon/ subscribes them once, in their order, before any thread that announces runs.
// Thread: every listener runs on the announcing thread (the interview task, a reader thread, the request's thread of
// a deletion, an OTA task), one after the other, in subscription order.
// Locks: announced with no device-list guard, no record-engine lock and no thing-model lock held; a listener takes
// what it needs itself (the thing model its operate_sid_list_mutex, first in its lock order).
#pragma once
#include <cstdint>

#include "runtime/notifier.h"
#include "store/device_types.h"

struct devices_Event {
    enum class Kind : uint8_t {
        EndpointAdded,  // an interview added the endpoint (once stored; an Ovaro router before its binds)
        Interviewed,    // an interview stored its endpoints (announced before its join record goes)
        Removing,       // a deletion or leave of the device began (the text may name no device)
        Removed,        // the device is purged from the home's configuration; its endpoints leave next
        OnlineChanged,  // an endpoint came online or went offline
    };
    Kind kind;
    Zigbee_InfoList *node;  // EndpointAdded, OnlineChanged: held by the announcer while the listeners run
    uint8_t mac[8];         // Removed, OnlineChanged: as stored
    const char *macText;    // Removing: as the deletion gave it; OnlineChanged: the endpoint's
    uint8_t online;         // OnlineChanged: 1 online, 0 offline
};

Notifier<devices_Event> &devices_Events();
