/*
 * Finds sun times by iteration and converts dates between the Gregorian and lunar calendars by
 * counting days. For the sun, sun_Compute turns the date into a day number, feeds it through
 * SunRiseStep repeatedly, with noon, dawn and the horizon flags collected in a SunSteps, and
 * derives the requested kind; DoubleTimeToInt then reads the clock time out of the result. For the
 * calendars, toLunar and toSolar first check the date, then walk month lengths from the table,
 * counting from the lunar new year. That walk goes by month position, not month number, because a
 * leap month shifts the later ones.
 */
#include "automation/sun_lunar.h"

#include <cmath>
#include <cstdio>

#include "automation/logic_site.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = 206264.80624709636;  // seconds of arc per radian
// Below zero because refraction lifts the sun's image and its upper edge shows before its centre.
constexpr double kHorizonRiseSet = -3000;    // -50' in seconds of arc
constexpr double kHorizonTwilight = -21600;  // -6 degrees
constexpr int kMonthTotal[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Intermediate values of one computation: kept per call so that threads never share them.
struct SunSteps {
    double noon = 0;
    double dawn = 0;
    bool riseSetCrosses = true;   // every step crossed the sunrise horizon
    bool twilightCrosses = true;  // the last step crossed the dawn horizon
};

// January and February count as months 13 and 14 of the year before, so the leap day ends the
// year. The fixed -13 is the Julian to Gregorian gap, which holds from March 1900 to February
// 2100.
double JulianDay(int y, int M, double D) {
    if (M <= 2) {
        M += 12;
        y -= 1;
    }
    return std::floor(365.25 * (y + 4716)) + std::floor(30.60001 * (M + 1)) - 13 + D - 1524.5;
}

// The sun's apparent longitude, t in Julian centuries from 2000.0.
double SunLongitude(double t) {
    // Adds the slowly growing difference between uniform time and the earth's rotation, computed
    // in seconds and converted to centuries.
    t += (32 * (t + 1.8) * (t + 1.8) - 20) / 86400 / 36525;
    return (48950621.66 + 6283319653.318 * t + 53 * t * t - 994 + 334166 * std::cos(4.669257 + 628.307585 * t) +
            3489 * std::cos(4.6261 + 1256.61517 * t) + 2060.6 * std::cos(2.67823 + 628.307585 * t) * t) /
           10000000;
}

// x into (-pi, pi].
double Norm(double x) {
    // fmod keeps the sign of x, so a remainder can lie outside the range on either side and needs
    // both corrections.
    x = std::fmod(x, 2 * kPi);
    if (x > kPi) x -= 2 * kPi;
    if (x <= -kPi) x += 2 * kPi;
    return x;
}

// One refinement of the sunrise day number; lo is minus the longitude, all angles in radians, tz in days.
double SunRiseStep(double date, double lo, double la, double tz, SunSteps &s) {
    date -= tz;
    const double t = date / 36525;
    const double L = SunLongitude(t);
    const double e = (84381.406 - 46.836769 * t) / kRad;
    const double alpha = std::atan2(std::cos(e) * std::sin(L), std::cos(L));
    const double delta = std::asin(std::sin(e) * std::sin(L));
    // Cosine of the hour angle at which the sun stands on the horizon. At 1 or more it stays below
    // all day, at -1 or less it stays above.
    const double c0 = (std::sin(kHorizonRiseSet / kRad) - std::sin(la) * std::sin(delta)) / (std::cos(la) * std::cos(delta));
    if (c0 >= 1 || c0 <= -1) {
        // A step from -0.5 starts in another season: once one step fails the result means nothing.
        s.riseSetCrosses = false;
        return -0.5;
    }
    const double c1 =
        (std::sin(kHorizonTwilight / kRad) - std::sin(la) * std::sin(delta)) / (std::cos(la) * std::cos(delta));
    // The sun's hour angle at date: sidereal angle plus east longitude (lo is negative, so it is
    // subtracted) minus right ascension. It is zero at solar noon and minus the arc cosine at
    // sunrise, hence the additions below; Norm selects the event within half a day of date.
    const double S = (date * 1.00273781191135 + 0.779057273264) * 2 * kPi +
                     (0.014506 + 4612.15739966 * t + 1.39667721 * t * t) / kRad - lo - alpha;
    s.noon = date - Norm(S) / (2 * kPi) + tz;
    s.twilightCrosses = c1 > -1 && c1 < 1;
    // Where the sun stays above -6 degrees there is no dawn; the arc cosine would be undefined.
    s.dawn = s.twilightCrosses ? date - Norm(S + std::acos(c1)) / (2 * kPi) + tz : -0.5;
    return date - Norm(S + std::acos(c0)) / (2 * kPi) + tz;
}

int YearWord(int y) { return y >= kLunarFirstYear && y < kLunarFirstYear + kLunarYears ? static_cast<int>(lunar200y[y - kLunarFirstYear]) : -1; }

// Month positions in the lunar year; the leap month takes one of its own.
int Positions(int y) { return lunarLeapMonth(y) > 0 ? 13 : 12; }

// With leap month 4, month 4 is at position 4, leap month 4 at 5 and month 5 at 6.
int PositionOfMonth(int y, int month, bool leap) {
    const int L = lunarLeapMonth(y);
    if (leap) return L + 1;
    return (L > 0 && month > L) ? month + 1 : month;
}

// Counts from 0 for 1 January. Testing only y % 4 is enough within 1901 to 2099, since 2000 is a
// leap year; callers check the range first.
int DayOfYear(int y, int m, int d) { return kMonthTotal[m - 1] + d - 1 + ((y % 4 == 0 && m > 2) ? 1 : 0); }

// Days from 1970-01-01 of a Gregorian date, and back (proleptic calendar).
long DaysFromCivil(int y, int m, int d) {
    // Years start in March here, which puts the leap day last. For 1970-01-01 this gives year
    // 1969, era 4 and day 135080 of the era, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(long z, int *y, int *m, int *d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // Takes out the leap days accumulated so far, so that the division by 365 yields the year
    // within the era.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}
}  // namespace

double sun_Compute(int year, int month, double day, int GetType, double longitude, double latitude, bool *crosses) {
    const double lo = -longitude * kPi / 180;
    const double la = latitude * kPi / 180;
    // A whole number stands for noon on this scale: 2000-01-01 gives 0, which DoubleTimeToInt
    // reads as 12:00:00. Starting at noon makes the first step choose that day's sunrise.
    double d = JulianDay(year, month, day) - 2451544.5;
    const double zoneLongitude = longitude > 0 ? longitude : longitude + 360;
    // Rounds to the nearest whole hour, as a fraction of a day: 116.4 degrees gives 8.26 and so
    // 8/24. Western longitudes were raised by 360 because the cast rounds correctly only for
    // positive values.
    const double tz = static_cast<int>(zoneLongitude / 15 + 0.5) / 24.0;
    SunSteps s;
    // Each pass takes the sun's position at the previous estimate, so the sunrise settles.
    for (int i = 0; i < 10; ++i) d = SunRiseStep(d, lo, la, tz, s);
    const bool twilight = GetType == kSunDawn || GetType == kSunDusk;
    // Solar noon also needs a sunrise crossing, because it is computed in the same step.
    const bool ok = s.riseSetCrosses && (!twilight || s.twilightCrosses);
    if (crosses) *crosses = ok;
    if (!ok) return -0.5;
    switch (GetType) {
    // Sunset mirrors sunrise about noon: 0.75 and 1.0 give 1.25, that is 06:00, 12:00 and 18:00.
    case kSunSunset: return 2 * s.noon - d;
    case kSunNoon: return s.noon;
    case kSunDawn: return s.dawn;
    case kSunDusk: return 2 * s.noon - s.dawn;
    default: return d;
    }
}

// Passes no crosses flag, so a day without the event shows only as -0.5.
double ComputingSunNoonRiseTime(int year, int month, double day, int GetType) {
    const LogicSite site = logic_Site();
    return sun_Compute(year, month, day, GetType, site.longitude, site.latitude);
}

SunTime_t DoubleTimeToInt(double time) {
    // Converting NaN or infinity to an integer is undefined.
    if (!std::isfinite(time)) return {0, 0, 0};
    double f = (time + 0.5 - static_cast<long>(time + 0.5)) * 24;
    SunTime_t out{};
    out.hour = static_cast<int>(f);
    f = (f - out.hour) * 60;
    out.min = static_cast<int>(f);
    f = (f - out.min) * 60;
    out.sec = static_cast<int>(f);
    return out;
}

void doubleToStr(double time, char *str) {
    if (str == nullptr) return;
    SunTime_t t = DoubleTimeToInt(time);
    std::snprintf(str, 9, "%02d:%02d:%02d", t.hour, t.min, t.sec);
}

int is_gregorian_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }

unsigned char GetMonthDay(int Year, int Month) {
    static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Month < 1) return 0;
    const int m = (Month - 1) % 12 + 1;
    // Month 14 of 2023 is February 2024 and has 29 days.
    const int y = Month > 12 ? Year + 1 : Year;
    return m == 2 && is_gregorian_leap(y) ? 29 : kDays[m - 1];
}

int lunarLeapMonth(int y) {
    const int w = YearWord(y);
    return w < 0 ? -1 : (w >> 20) & 0xF;
}

int lunarMonthDays(int y, int m) {
    const int w = YearWord(y);
    if (w < 0 || m < 1 || m > 13) return -1;
    return (w >> (19 - (m - 1))) & 1 ? 30 : 29;
}

int lunarLeapMonthDays(int y) {
    const int L = lunarLeapMonth(y);
    return L > 0 ? lunarMonthDays(y, L + 1) : 0;
}

int lunarSpringDate(int y, int *month, int *day) {
    const int w = YearWord(y);
    if (month == nullptr || day == nullptr || w < 0) return -1;
    *month = (w >> 5) & 0x3;
    *day = w & 0x1F;
    return 0;
}

int solarDateCheck(int year, int month, int day) {
    if (year < 1901 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return -1;
    if (month == 2 && day > (is_gregorian_leap(year) ? 29 : 28)) return -1;
    return 0;
}

int lunarDateCheck(lunar_t lunar) {
    if (lunar.year < 1901 || lunar.year > 2099 || lunar.month < 1 || lunar.month > 12 || lunar.day < 1 ||
        lunar.day > 30)
        return -1;
    if (lunar.is_leap) {
        if (lunarLeapMonth(lunar.year) != lunar.month) return -1;
        return lunar.day <= lunarLeapMonthDays(lunar.year) ? 0 : -1;
    }
    return lunar.day <= lunarMonthDays(lunar.year, PositionOfMonth(lunar.year, lunar.month, false)) ? 0 : -1;
}

int toLunar(int year, int month, int day, lunar_t *lunar) {
    if (lunar == nullptr || solarDateCheck(year, month, day) != 0) return -1;
    int springMonth = 0, springDay = 0;
    lunarSpringDate(year, &springMonth, &springDay);
    // Day of the year of the lunar new year, counted from 0 like DayOfYear: 10 February gives 40.
    const int N = springMonth == 1 ? springDay - 1 : springDay + 30;
    const int D = DayOfYear(year, month, day);
    if (D >= N) {
        // Whole days since new year. For 2024-03-01 it is 60 - 40 = 20, less than the first
        // month's length, so the result is month 1, day 21.
        int k = D - N;
        const int L = lunarLeapMonth(year);
        int position = 1;
        while (k >= lunarMonthDays(year, position)) k -= lunarMonthDays(year, position++);
        *lunar = {year, (L > 0 && position > L) ? position - 1 : position, k + 1, (L > 0 && position == L + 1) ? 1 : 0};
        return 0;
    }
    // Before this year's new year: the date belongs to the lunar year before, which must be in the table.
    const int prev = year - 1;
    if (YearWord(prev) < 0) return -1;
    // Counts backwards, 1 being the last day of the previous lunar year; the loop walks from its
    // last position towards the first.
    int k = N - D;
    int position = Positions(prev);
    while (lunarMonthDays(prev, position) < k) k -= lunarMonthDays(prev, position--);
    const int L = lunarLeapMonth(prev);
    *lunar = {prev, (L > 0 && position > L) ? position - 1 : position, lunarMonthDays(prev, position) - k + 1,
              (L > 0 && position == L + 1) ? 1 : 0};
    return 0;
}

int toSolar(lunar_t lunar, int *y, int *m, int *d) {
    if (y == nullptr || m == nullptr || d == nullptr || lunarDateCheck(lunar) != 0) return -1;
    const int target = PositionOfMonth(lunar.year, lunar.month, lunar.is_leap != 0);
    long offset = lunar.day - 1;
    for (int p = 1; p < target; ++p) offset += lunarMonthDays(lunar.year, p);
    int springMonth = 0, springDay = 0;
    lunarSpringDate(lunar.year, &springMonth, &springDay);
    // Goes through a continuous day count because the end of a lunar year falls in the next
    // Gregorian year, for 2099 even in 2100, which has no leap day.
    CivilFromDays(DaysFromCivil(lunar.year, springMonth, springDay) + offset, y, m, d);
    return 0;
}
