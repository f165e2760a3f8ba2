// Sun times of a site (sunrise, solar noon, sunset, dawn, dusk) and the Chinese lunar calendar of 1901 to 2099.
// Pure computations: no state between calls, callable from any thread. The site itself lives in logic_site.
#pragma once
#include <cstdint>

// A sun time as a day number: days since 2000-01-01 00:00 in the site's nominal zone; the fraction after adding
// 0.5 is the time of day.
struct SunTime_t {
    int hour;
    int min;
    int sec;
};

// Sun-time kinds (a time condition's DateType): 2 sunset, 3 solar noon, 4 dawn, 5 dusk, anything else sunrise.
enum : int { kSunSunset = 2, kSunNoon = 3, kSunDawn = 4, kSunDusk = 5 };

// The sun time of that kind at a site (degrees, east and north positive). The day may run past the month's end.
// Where the sun does not cross the kind's horizon that day the day number comes out as -0.5 (00:00:00) and
// *crosses, when given, is false.
double sun_Compute(int year, int month, double day, int GetType, double longitude, double latitude,
                   bool *crosses = nullptr);
// The same at the gateway's site.
double ComputingSunNoonRiseTime(int year, int month, double day, int GetType);
SunTime_t DoubleTimeToInt(double time);
// "%02d:%02d:%02d" of DoubleTimeToInt into str (at least 9 bytes).
void doubleToStr(double time, char *str);

struct lunar_t {
    int year;
    int month;
    int day;
    int is_leap;  // 1 for a day of the year's leap month
};

constexpr int kLunarFirstYear = 1901;
constexpr int kLunarYears = 199;  // 1901 to 2099
// One word per lunar year: bits 23..20 leap month (0 none), bits 19..7 the month lengths by position
// (position p at bit 19 - (p - 1), 1 = 30 days), bits 6..5 and 4..0 the Gregorian month and day of new year.
extern const uint32_t lunar200y[kLunarYears];

// Gregorian to lunar: 0, or -1 for an invalid date, a date before the lunar new year of 1901 or after 2099,
// or a null result.
int toLunar(int year, int month, int day, lunar_t *lunar);
// Lunar to Gregorian: 0, or -1 for an invalid lunar date or a null result.
int toSolar(lunar_t lunar, int *y, int *m, int *d);
// 0 valid, -1 not.
int lunarDateCheck(lunar_t lunar);
int solarDateCheck(int year, int month, int day);

// Table readers for years 1901 to 2099 (0 or -1 outside).
int lunarLeapMonth(int y);
// Length of position m (1 to 13) of year y: regular months up to the leap month at their own number, the leap
// month at its number + 1, later months at their number + 1.
int lunarMonthDays(int y, int m);
// 0 when the year has no leap month.
int lunarLeapMonthDays(int y);
// The Gregorian month and day of the lunar new year; -1 for null pointers or a year outside the table.
int lunarSpringDate(int y, int *month, int *day);
int is_gregorian_leap(int year);
// Days of month ((Month - 1) mod 12) + 1; February by the year, which is Year + 1 when Month is above 12.
unsigned char GetMonthDay(int Year, int Month);
