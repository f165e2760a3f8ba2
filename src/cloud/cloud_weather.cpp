/*
 * Announces weather reports through one notifier built on first use; the event points at the
 * caller's report rather than holding a copy.
 */
#include "cloud/cloud_weather.h"

#include "cloud/cloud_events.h"

Notifier<CloudEvent> &cloud_Events() {
    static Notifier<CloudEvent> events;
    return events;
}

void cloud_StoreWeather(const WeatherReport &report, bool runLogics) {
    CloudEvent event{CloudEvent::Kind::Weather};
    event.weather = &report;
    event.runLogics = runLogics;
    cloud_Events().announce(event);
}
