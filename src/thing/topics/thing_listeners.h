// The thing model's side of device control's and membership's events: property ups of attribute values, the
// oid and function lists that follow firmware, range and membership changes, the 0-10 V dimmer's function rebuild,
// sub-device sessions, the door-lock events and service replies; and the few requests the floors below make of it.
// Runs on the announcing thread. Each listener takes operate_sid_list_mutex itself (recursive: the door answers
// arrive with it held), around each step that the handling makes one step, and never holds it across a wait;
// the device list's guard is taken after it, for a node's fields only.
#pragma once

struct zcl_AttributeEvent;
struct zcl_DoorEvent;
struct devices_Event;

void thing_OnAttributeEvent(const zcl_AttributeEvent &event);
void thing_OnDoorEvent(const zcl_DoorEvent &event);
void thing_OnMembershipEvent(const devices_Event &event);

// A 0-10 V dimmer (MAC text, endpoint 1) changes its output mode: the function it leaves behind is noted and the
// host's function list asked for; the dimmer's read answer of its mode then rebuilds the mapping. After a written
// mode (0 to 3 note it; others only look the oid up), or before the start-up read of the mode (which also marks the
// list as awaited).
void thing_NoteOutputModeWrite(const char *macText, int mode);
void thing_NoteOutputModeRead(const char *macText);

// An upgrade's progress to the host, as one step under the lock (the fan-out's thing port).
struct cJSON;
cJSON *thing_ReportUpgradeProgress(char *percentage, char *message);
