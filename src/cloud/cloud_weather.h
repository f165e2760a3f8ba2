// The weather the cloud reports (login answer, weather push), announced to the logic engine's weather record.
#pragma once
#include <optional>

struct WeatherReport {
    std::optional<int> weather, temperature, pm25, humidity, airQuality, windDir, windLevel;
};
// Announces the report (cloud_events.h): the rules' weather record takes the fields that are given and is marked
// valid; with runLogics the rules' weather conditions are then evaluated against it.
void cloud_StoreWeather(const WeatherReport &report, bool runLogics);
