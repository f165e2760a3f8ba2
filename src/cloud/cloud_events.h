// What the cloud link announces to the rules above it: its session is up (subscribed and announced) and, after the
// settling pause, settled; a login is about to replace the session; a weather report arrived (login answer or push);
// a phone said whether its user is at home. daemon/ subscribes the listeners before the cloud threads start.
#pragma once
#include "cloud/cloud_weather.h"
#include "runtime/notifier.h"

struct CloudEvent {
    enum class Kind { SessionUp, SessionSettled, LoginStarting, Weather, Presence };
    Kind kind;
    const WeatherReport *weather = nullptr;  // Weather
    bool runLogics = false;                  // Weather: the rules' weather conditions are evaluated
    int logicId = 0;                         // Presence
    bool atHome = false;                     // Presence
    const char *user = nullptr;              // Presence: the phone's user id, at most 63 characters
};

Notifier<CloudEvent> &cloud_Events();
