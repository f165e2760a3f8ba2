/*
 * Checks the sun times and the conversion between solar and lunar dates. sun_Compute returns a
 * time of day as one double and reports through an optional flag whether the sun crosses the
 * wanted height at all. toLunar and toSolar are tested as inverses of each other, with 0 for
 * success and -1 for a date outside the table. The last lunar test compares every covered day with
 * a Python package, so it needs that interpreter and package on the machine. No test depends on
 * another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "automation/sun_lunar.h"

namespace {

// The buffer has room for eight characters and the terminator. Only the first five are compared,
// so a change of seconds within the same minute does not fail a row.
std::string Clock(double t) {
    char s[9];
    doubleToStr(t, s);
    return std::string(s, 5);  // to the minute
}

// East longitudes are positive and west ones negative. No time zone is passed, so the expected
// times are in standard time of the site's own zone, without summer time. Kinds 0 and 1 both stand
// for sunrise in the rows.
struct SunCase {
    const char *name;
    double lon, lat;
    int y, m, d, kind;
    const char *hhmm;
};
const SunCase kSunCases[] = {
    {"east site sunrise", 120, 30, 2024, 6, 21, 1, "04:59"},
    {"east site noon", 120, 30, 2024, 6, 21, kSunNoon, "12:01"},
    {"east site sunset", 120, 30, 2024, 6, 21, kSunSunset, "19:04"},
    {"east site dawn", 120, 30, 2024, 6, 21, kSunDawn, "04:32"},
    {"east site dusk", 120, 30, 2024, 6, 21, kSunDusk, "19:31"},
    {"west site in its own zone, sunrise", -74, 40.7, 2024, 6, 21, 0, "04:24"},
    {"west site in its own zone, sunset", -74, 40.7, 2024, 6, 21, kSunSunset, "19:30"},
    {"polar day has no sunrise", 0, 80, 2024, 6, 21, 1, "00:00"},
};

TEST(SunTimes, GiveTheKnownTimesToTheMinute) {
    for (const SunCase &c : kSunCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Clock(sun_Compute(c.y, c.m, c.d, c.kind, c.lon, c.lat)), c.hhmm);
    }
}

TEST(SunTimes, SayWhenTheSunDoesNotCrossTheHorizon) {
    // Starts as true so that the first call has to clear it.
    bool crosses = true;
    EXPECT_EQ(sun_Compute(2024, 6, 21, kSunSunset, 0, 80, &crosses), -0.5);
    EXPECT_FALSE(crosses);
    // White nights: the sun sets but never goes 6 degrees down, so there is no dusk (and no undefined value).
    EXPECT_EQ(sun_Compute(2024, 6, 21, kSunDusk, 30, 62, &crosses), -0.5);
    EXPECT_FALSE(crosses);
    // The flag is still false from the dusk call, so this also shows that the function sets it to
    // true and does not only clear it. The same place and day has a sunset but no dusk.
    sun_Compute(2024, 6, 21, kSunSunset, 30, 62, &crosses);
    EXPECT_TRUE(crosses);
}

TEST(SunTimes, JanuaryCountsAsMonthThirteenOfTheYearBefore) {
    // Day 31 + 15 of December 2023 runs on into mid-January 2024.
    EXPECT_EQ(sun_Compute(2024, 1, 15, 1, 120, 30), sun_Compute(2023, 12, 46, 1, 120, 30));
}

// expect lists year, month, day and the leap flag. Solar 2023-03-22 gives {2023, 2, 1, 1}, the
// first day of the leap second month.
struct LunarCase {
    int y, m, d;
    lunar_t expect;
};
// The rows sit on edges: a lunar new year and the day before it, a plain and a leap month, and the
// first and last solar days that the table covers.
const LunarCase kLunarCases[] = {
    {2023, 1, 22, {2023, 1, 1, 0}},  {2023, 3, 22, {2023, 2, 1, 1}},  {2023, 1, 21, {2022, 12, 30, 0}},
    {2023, 4, 20, {2023, 3, 1, 0}},  {2025, 8, 22, {2025, 6, 29, 1}}, {1901, 2, 19, {1901, 1, 1, 0}},
    {2099, 12, 31, {2099, 11, 20, 0}},
};

TEST(LunarCalendar, ConvertsTheKnownDates) {
    for (const LunarCase &c : kLunarCases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        lunar_t l{};
        ASSERT_EQ(toLunar(c.y, c.m, c.d, &l), 0);
        EXPECT_EQ(l.year, c.expect.year);
        EXPECT_EQ(l.month, c.expect.month);
        EXPECT_EQ(l.day, c.expect.day);
        EXPECT_EQ(l.is_leap, c.expect.is_leap);
        int y = 0, m = 0, d = 0;
        // Converts back with the leap flag still set. Without it a day in the leap month would
        // come out as the same day of the ordinary month.
        ASSERT_EQ(toSolar(l, &y, &m, &d), 0);
        // Packs each date into one number, so 2023-01-22 is compared as 20230122.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}

TEST(LunarCalendar, RefusesDatesOutsideTheTable) {
    lunar_t l{};
    EXPECT_EQ(toLunar(1900, 12, 31, &l), -1);
    EXPECT_EQ(toLunar(1901, 2, 18, &l), -1);  // still the lunar year 1900, which the table does not hold
    EXPECT_EQ(toLunar(1901, 1, 1, &l), -1);
    EXPECT_EQ(toLunar(2100, 1, 1, &l), -1);
    EXPECT_EQ(toLunar(2023, 2, 29, &l), -1);
    EXPECT_EQ(toLunar(2023, 1, 1, nullptr), -1);
    // The leap flag selects a different month length, so the same day 30 is refused here and
    // accepted in the ordinary second month below.
    EXPECT_EQ(lunarDateCheck({2023, 2, 30, 1}), -1);  // the leap second month has 29 days
    EXPECT_EQ(lunarDateCheck({2023, 2, 30, 0}), 0);
    EXPECT_EQ(lunarDateCheck({2023, 3, 1, 1}), -1);  // 2023 has no leap third month
    int m, d;
    EXPECT_EQ(lunarSpringDate(2023, nullptr, &d), -1);
    ASSERT_EQ(lunarSpringDate(2023, &m, &d), 0);
    // Month 1 and day 22 give 122, the same new year as in the conversion rows.
    EXPECT_EQ(m * 100 + d, 122);
}

TEST(LunarCalendar, TableHoldsThePublishedRows) {
    const std::pair<int, uint32_t> rows[] = {{1901, 0x04AE53}, {1903, 0x5526BD}, {2000, 0x0C9645},
                                             {2023, 0x24DAB6}, {2024, 0x04B64A}, {2099, 0x2D92B5}};
    for (auto [year, word] : rows) EXPECT_EQ(lunar200y[year - kLunarFirstYear], word) << year;
}

// Every day the table covers, against Debian's python3-lunardate.
TEST(LunarCalendar, AgreesWithTheAlmanacOnEveryDay) {
    // The literals join into one shell command, and each \n ends a line of the Python program. It
    // prints seven numbers a day, in the order the scan below reads them.
    const char *script =
        "/usr/bin/python3 -c \"import datetime\n"
        "from lunardate import LunarDate\n"
        "d = datetime.date(1901, 2, 19)\n"
        "while d <= datetime.date(2099, 12, 31):\n"
        "    l = LunarDate.fromSolarDate(d.year, d.month, d.day)\n"
        "    print(d.year, d.month, d.day, l.year, l.month, l.day, int(l.isLeapMonth))\n"
        "    d += datetime.timedelta(days=1)\"";
    // pclose as the deleter closes the pipe even when the assertion below leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(script, "r"), pclose);
    ASSERT_NE(p, nullptr);
    int y, m, d, ly, lm, ld, leap, days = 0, wrong = 0;
    // Stops at the end of the output or at the first line that does not give seven numbers, so the
    // count of days must be checked afterwards.
    while (std::fscanf(p.get(), "%d %d %d %d %d %d %d", &y, &m, &d, &ly, &lm, &ld, &leap) == 7) {
        ++days;
        lunar_t l{};
        if (toLunar(y, m, d, &l) != 0 || l.year != ly || l.month != lm || l.day != ld || l.is_leap != leap) {
            // Names only the first four wrong days, while wrong goes on counting them all.
            if (++wrong < 5) ADD_FAILURE() << y << "-" << m << "-" << d;
        }
    }
    // 1901-02-19 to 2099-12-31, both included: 199 years of 365 days plus 49 leap days, less the
    // 49 days before the start. A missing package gives no lines and fails here instead of passing
    // with nothing compared.
    EXPECT_EQ(days, 72635) << "python3-lunardate gave no full list";
    EXPECT_EQ(wrong, 0);
}

TEST(SolarHelpers, MonthLengthsFollowTheYear) {
    EXPECT_EQ(GetMonthDay(2024, 2), 29);
    EXPECT_EQ(GetMonthDay(2023, 2), 28);
    // A month above 12 runs on into the next year: 14 - 12 is month 2 of 2024, a leap year.
    EXPECT_EQ(GetMonthDay(2023, 14), 29);  // February of 2024
    EXPECT_EQ(is_gregorian_leap(2000), 1);
    // 2100 divides by 100 but not by 400, so it is no leap year, while 2000 is one.
    EXPECT_EQ(is_gregorian_leap(2100), 0);
}

}  // namespace
