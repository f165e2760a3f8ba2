/*
 * Holds the one shared notifier, built when first asked for.
 */
#include "devices/device_events.h"

Notifier<devices_Event> &devices_Events() {
    static Notifier<devices_Event> events;
    return events;
}
