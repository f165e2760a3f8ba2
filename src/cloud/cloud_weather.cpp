#include "cloud/cloud_weather.h"

#include "runtime/standin.h"

// The logic engine owns the weather record; until it is built the report goes nowhere.
void cloud_StoreWeather(const WeatherReport &, bool) { standin_Skipped("g_Weather"); }
