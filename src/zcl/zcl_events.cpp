/*
 * Creates each notifier on its first call, so early subscribers find it ready.
 */
#include "zcl/zcl_events.h"

Notifier<zcl_AttributeEvent> &zcl_AttributeEvents() {
    static Notifier<zcl_AttributeEvent> events;
    return events;
}

Notifier<zcl_DoorEvent> &zcl_DoorEvents() {
    static Notifier<zcl_DoorEvent> events;
    return events;
}
