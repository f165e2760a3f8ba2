/*
 * Holds one notifier for the whole process, built on first use.
 */
#include "thing/model/model_events.h"

Notifier<ThingModelEvent> &thing_ModelEvents() {
    static Notifier<ThingModelEvent> events;
    return events;
}
