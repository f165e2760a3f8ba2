#include "cloud/cloud_weather.h"

#include "automation/logic_trigger.h"

void cloud_StoreWeather(const WeatherReport &report, bool runLogics) {
    // One step: the login answer and the weather push may each give only some fields.
    const WeatherInfo_t weather = automation_UpdateWeather([&report](WeatherInfo_t &w) {
        if (report.weather) w.Weather = static_cast<uint8_t>(*report.weather);
        if (report.temperature) w.Temperature = *report.temperature;
        if (report.pm25) w.PM25 = *report.pm25;
        if (report.humidity) w.Humidity = *report.humidity;
        if (report.airQuality) w.AirQuality = *report.airQuality;
        if (report.windDir) w.WindDir = *report.windDir;
        if (report.windLevel) w.WindLevel = *report.windLevel;
        w.IsVaile = 1;
    });
    if (runLogics) OnlogicByWeather(weather);
}
