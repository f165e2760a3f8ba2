// The weather the cloud reports (login answer, weather push), handed to the logic engine's weather record.
#pragma once
#include <optional>

struct WeatherReport {
    std::optional<int> weather, temperature, pm25, humidity, airQuality, windDir, windLevel;
};
// Updates the fields that are given and marks the weather valid; with runLogics the logics' weather conditions
// are then evaluated against it.
void cloud_StoreWeather(const WeatherReport &report, bool runLogics);
