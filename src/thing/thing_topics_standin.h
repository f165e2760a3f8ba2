// Thing-model topic handlers and hooks of the bridge's later parts, until their modules are built. A topic handler
// takes the parsed request and returns its reply value (null: no reply).
#pragma once

struct cJSON;
struct Zigbee_InfoList;

cJSON *QuvixDevice_ThingPropertyDown(cJSON *request);

// Timer duties of the bridge: the queue's resends and time-outs, one queue worker step, a deferred scene status,
// a virtual group's configuration progress, the drying racks' time query and the gateway's upgrade-list node.
void QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle();
// Whether the queue holds thing-model work (the timer then ticks every 10 ms for its resends and time-outs).
bool QuvixDevice_ZCLCmdQueueHasEntries();
void QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
