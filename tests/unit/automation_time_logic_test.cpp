/*
 * Checks the time side of the automation logics in three layers. timeLogic_NextOccurrence finds
 * the next moment of a condition, and timeLogic_CalendarAllows decides whether a logic may act on
 * a date. The remaining tests load whole logics as JSON, look at the armed records with their
 * intervals in seconds, and move the fixture's clock with Advance until reminders, runs and window
 * ends come due. Unless a test sets the clock, it stands at 07:00 on 2024-06-21 when the logic is
 * added. Tests that expect a run wait for the logic to go idle before they count it.
 */
#include <gtest/gtest.h>

#include <string>

#include "automation/sun_lunar.h"
#include "automation_logic_fixture.h"

namespace {
using namespace logictest;

// A valid time point at the given minute. Tests that need a period or a sun time start from this
// and change the type or the date type.
ConditionsList Point(int hour, int minute) {
    ConditionsList c;
    c.ConditionId = 1;
    c.Type = kCondTimePoint;
    c.IsValid = 1;
    c.SetHour = static_cast<uint8_t>(hour);
    c.SetMin = static_cast<uint8_t>(minute);
    return c;
}

// Gives the result as local time text, so a failure shows readable dates and a missing occurrence
// compares as "none". With end set, the end of a period is asked for instead of its start.
std::string Next(const ConditionsList &c, const char *now, bool end = false, double lon = 120, double lat = 30) {
    auto t = timeLogic_NextOccurrence(c, end, LocalTime(now), lon, lat);
    return t ? LocalText(*t) : "none";
}

struct NextCase {
    const char *name;
    const char *zone;
    ConditionsList c;
    const char *now;
    const char *next;
};

// Despite the field's name, these seconds are added to a plain time point: 07:30:00 with 90
// becomes 07:31:30. The condition is taken by value, so a fresh Point can be passed in the table.
ConditionsList WithDelay(ConditionsList c, uint32_t seconds) {
    c.DoorLockOpenDelayTime = seconds;
    return c;
}

// The next moment is strictly later than now, so 07:30:00 asked at 07:30:00 gives tomorrow. In
// these zone strings the sign is reversed: CST-8 is eight hours ahead of UTC. The summer time rows
// rule out adding 86400 seconds to today's moment: 07:30 on 30 March plus that would read 08:30 on
// the 31st.
const NextCase kNextCases[] = {
    {"later today", "CST-8", Point(7, 30), "2024-06-21 07:00:00", "2024-06-21 07:30:00"},
    {"the moment itself has passed", "CST-8", Point(7, 30), "2024-06-21 07:30:00", "2024-06-22 07:30:00"},
    {"across midnight", "CST-8", Point(0, 5), "2024-06-21 23:59:00", "2024-06-22 00:05:00"},
    {"across a month end", "CST-8", Point(6, 0), "2024-01-31 08:00:00", "2024-02-01 06:00:00"},
    {"across a leap day", "CST-8", Point(6, 0), "2024-02-28 08:00:00", "2024-02-29 06:00:00"},
    {"across a year end", "CST-8", Point(6, 0), "2024-12-31 08:00:00", "2025-01-01 06:00:00"},
    {"extra seconds", "CST-8", WithDelay(Point(7, 30), 90), "2024-06-21 07:00:00", "2024-06-21 07:31:30"},
    // Central Europe: summer time starts on 2024-03-31 and ends on 2024-10-27.
    {"the day after summer time starts keeps its clock time", "CET-1CEST,M3.5.0,M10.5.0/3", Point(7, 30),
     "2024-03-30 08:00:00", "2024-03-31 07:30:00"},
    {"the day after summer time ends keeps its clock time", "CET-1CEST,M3.5.0,M10.5.0/3", Point(7, 30),
     "2024-10-26 08:00:00", "2024-10-27 07:30:00"},
};

TEST_F(LogicFixture, NextOccurrenceOfAClockTime) {
    for (const NextCase &c : kNextCases) {
        SCOPED_TRACE(c.name);
        // The zone has to be set before the call, because both the reading of now and the text of
        // the result depend on it.
        SetZone(c.zone);
        EXPECT_EQ(Next(c.c, c.now), c.next);
    }
}

// At 23:00 the start at 22:00 has passed and moves to the next day, and the end at 06:00 also lies
// on the next day. Each end is worked out from its own hour, not as a length added to the start.
TEST_F(LogicFixture, PeriodEndsUseTheirOwnTime) {
    ConditionsList p = Point(22, 0);
    p.Type = kCondPeriod;
    p.SetHour2 = 6;
    EXPECT_EQ(Next(p, "2024-06-21 23:00:00"), "2024-06-22 22:00:00");
    EXPECT_EQ(Next(p, "2024-06-21 23:00:00", true), "2024-06-22 06:00:00");
}

// Sun times: today's moment plus AdjustTime, or tomorrow's once that has passed, day after day.
TEST_F(LogicFixture, SunTimesWithAnAdjustmentOverSeveralDays) {
    // Covers a moment before the sunset and one after it.
    for (int adjust : {-30, 30}) {
        ConditionsList c = Point(0, 0);
        c.DateType = kSunSunset;
        // The field is a signed byte of minutes, so an adjustment can only lie between -128 and
        // 127.
        c.AdjustTime = static_cast<int8_t>(adjust);
        time_t t = LocalTime("2024-06-20 12:00:00");
        for (int day = 0; day < 4; ++day) {
            SCOPED_TRACE(std::to_string(adjust) + " day " + std::to_string(day));
            auto next = timeLogic_NextOccurrence(c, false, t, 120, 30);
            ASSERT_TRUE(next);
            struct tm d = platform_LocalTime(*next);
            // The first search starts at noon, ahead of either adjusted sunset, so day 0 stays on
            // the 20th. Each later one must move on by exactly one day, neither repeating nor
            // skipping one.
            EXPECT_EQ(d.tm_mday, 20 + day);
            SunTime_t sun = DoubleTimeToInt(sun_Compute(2024, 6, 20 + day, kSunSunset, 120, 30));
            // Compares seconds since midnight. An adjustment of 30 adds 1800 to the computed
            // sunset, and the match must be exact to the second.
            EXPECT_EQ(d.tm_hour * 3600 + d.tm_min * 60 + d.tm_sec, sun.hour * 3600 + sun.min * 60 + sun.sec + adjust * 60);
            t = *next;  // armed again at the moment it fired: the next one is tomorrow's
        }
    }
}

TEST_F(LogicFixture, SunTimesAreAnHourLaterInSummerTime) {
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    ConditionsList c = Point(0, 0);
    c.DateType = 1;  // sunrise
    // Starts at 00:10 so that the sunrise of the same day still lies ahead and can be compared
    // with that day's sun_Compute result.
    auto next = timeLogic_NextOccurrence(c, false, LocalTime("2024-06-21 00:10:00"), 13.4, 52.5);
    ASSERT_TRUE(next);
    SunTime_t sun = DoubleTimeToInt(sun_Compute(2024, 6, 21, 1, 13.4, 52.5));
    struct tm d = platform_LocalTime(*next);
    // sun_Compute knows nothing of summer time, so its hour is one behind the local clock here,
    // while the minutes agree.
    EXPECT_EQ(d.tm_hour, sun.hour + 1);
    EXPECT_EQ(d.tm_min, sun.min);
}

TEST_F(LogicFixture, ADayWithoutTheSunEventIsSkipped) {
    ConditionsList c = Point(0, 0);
    c.DateType = kSunSunset;
    // At 70 degrees north the sun does not set from late May until late July.
    auto next = timeLogic_NextOccurrence(c, false, LocalTime("2024-06-21 12:00:00"), 20, 70);
    ASSERT_TRUE(next);
    struct tm d = platform_LocalTime(*next);
    // tm_mon counts from zero. A result in July means the search passed over at least the nine
    // whole days from 22 to 30 June, so it must not give up after tomorrow.
    EXPECT_EQ(d.tm_mon + 1, 7);
    bool crosses = true;
    // Confirms that the starting day really has no sunset. Without this the test could pass for
    // another reason.
    sun_Compute(2024, 6, 21, kSunSunset, 20, 70, &crosses);
    EXPECT_FALSE(crosses);
}

// The selections are bit masks that count from bit 0. In monthDate and monthDay bit 20 is the
// 21st, in months bit 5 is June, and the week mask 0x41 sets bits 0 and 6 for Monday and Sunday.
struct CalendarCase {
    const char *name;
    uint8_t repeat, calendar, week;
    int32_t monthDate;
    uint16_t year, months;
    int monthDay;  // SelectMonthDate of the month of the date
    const char *date;
    bool allowed;
};
// With calendar 1 the same masks are read against the lunar date. 2024-06-21 is the 16th of the
// fifth lunar month, so 1 << 4 and 1 << 15 match it. The 1901 row selects every month and every
// day, so only the missing lunar date can refuse it.
const CalendarCase kCalendar[] = {
    {"daily", 2, 0, 0, 0, 0, 0, 0, "2024-06-21 08:00:00", true},
    {"once", 0, 0, 0, 0, 0, 0, 0, "2024-06-21 08:00:00", true},
    {"weekly Monday and Sunday, on a Monday", 5, 0, 0x41, 0, 0, 0, 0, "2024-06-17 08:00:00", true},
    {"weekly Monday and Sunday, on a Sunday", 5, 0, 0x41, 0, 0, 0, 0, "2024-06-23 08:00:00", true},
    {"weekly Monday and Sunday, on a Friday", 5, 0, 0x41, 0, 0, 0, 0, "2024-06-21 08:00:00", false},
    {"monthly on the 21st", 3, 0, 0, 1 << 20, 0, 0, 0, "2024-06-21 08:00:00", true},
    {"monthly on the 20th", 3, 0, 0, 1 << 19, 0, 0, 0, "2024-06-21 08:00:00", false},
    {"monthly on the lunar 16th", 3, 1, 0, 1 << 15, 0, 0, 0, "2024-06-21 08:00:00", true},  // lunar 2024-5-16
    {"one year, this date", 1, 0, 0, 0, 2024, 1 << 5, 1 << 20, "2024-06-21 08:00:00", true},
    {"one year, another year", 1, 0, 0, 0, 2023, 1 << 5, 1 << 20, "2024-06-21 08:00:00", false},
    {"yearly, another month", 4, 0, 0, 0, 0, 1 << 4, 1 << 20, "2024-06-21 08:00:00", false},
    {"yearly lunar fifth month, 16th", 4, 1, 0, 0, 0, 1 << 4, 1 << 15, "2024-06-21 08:00:00", true},
    {"a date with no lunar date", 4, 1, 0, 0, 0, 0xFFF, -1, "1901-01-05 08:00:00", false},
    {"an unknown repeat", 6, 0, 0, 0, 0, 0, 0, "2024-06-21 08:00:00", false},
};

TEST_F(LogicFixture, CalendarSelectsTheLogicsDays) {
    for (const CalendarCase &c : kCalendar) {
        SCOPED_TRACE(c.name);
        // Before 1902 lies outside a 32-bit clock (as on the boards): such a moment cannot be asked about there.
        if (sizeof(time_t) < 8 && std::string(c.date) < "1902") continue;
        LogicRecord_t l;
        l.IsEnable = 1;
        l.Repeat = c.repeat;
        l.Calendar = c.calendar;
        l.WeekDay = c.week;
        l.MonthDate = c.monthDate;
        l.SetYears = c.year;
        l.SelectMonth = c.months;
        // All months get the same day mask, so in the yearly rows only SelectMonth tells one month
        // from another.
        for (int32_t &d : l.SelectMonthDate) d = c.monthDay;
        EXPECT_EQ(timeLogic_CalendarAllows(l, LocalTime(c.date)), c.allowed);
        // A disabled logic must be refused on each of these dates, including those its calendar
        // allows.
        l.IsEnable = 0;
        EXPECT_FALSE(timeLogic_CalendarAllows(l, LocalTime(c.date)));
    }
}

// A daily time point at 07:30 with a five-minute reminder, armed at 07:00.
TEST_F(LogicFixture, TimePointRemindsRunsAndComesBackTheNextDay) {
    Add("{\"LogicId\":5,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},"
        "\"Conditions\":[{\"Type\":0,\"StartHour\":7,\"StartMin\":30,\"RemindTime\":300}]}");
    auto records = timeLogic_RecordsForTest();
    ASSERT_EQ(records.size(), 1u);
    // From 07:00 to the reminder at 07:25 is 25 * 60 = 1500 seconds. The record is armed for the
    // reminder first, not for the run.
    EXPECT_EQ(records[0].interval, 1500u);
    // One second short of the reminder, which shows that it does not come early.
    Advance(1499);
    EXPECT_TRUE(Events("Logic/TimingWillArrive").empty());
    Advance(1);
    ASSERT_EQ(Events("Logic/TimingWillArrive").size(), 1u) << "the reminder at 07:25";
    EXPECT_EQ(Runs(5), 0);
    Advance(300);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(5), 1) << "the run at 07:30";
    EXPECT_EQ(timeLogic_RecordsForTest()[0].interval, 86400u - 300u) << "tomorrow's reminder at 07:25";
    // TriggerTime holds the moment of the run itself, not that of the reminder, which lies 300
    // seconds before it.
    EXPECT_EQ(LocalText(Logic(5)->p_HeadCondition->TriggerTime), "2024-06-22 07:30:00");
}

// The postponement comes after the reminder has gone out. DelayTime 600 moves the run from 07:30
// to 07:40, so a second reminder is due at 07:35.
TEST_F(LogicFixture, APostponedTimePointRunsLater) {
    Add("{\"LogicId\":5,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},\"Conditions\":"
        "[{\"Type\":0,\"StartHour\":7,\"StartMin\":30,\"RemindTime\":300,\"EnDelay\":1,\"DelayTime\":600}]}");
    Advance(1500);  // the reminder at 07:25
    {
        // What a postponement does to the condition.
        std::lock_guard<std::mutex> lock(logic_StateLock());
        ConditionsList &c = *Logic(5)->p_HeadCondition;
        c.IsDelay = 1;
        c.TriggerTime += c.DelayTime;
    }
    Advance(300);
    EXPECT_EQ(Runs(5), 0) << "nothing at 07:30";
    // Stops at 07:34:59, one second before the new reminder.
    Advance(299);
    EXPECT_EQ(Events("Logic/TimingWillArrive").size(), 1u);
    Advance(1);
    EXPECT_EQ(Events("Logic/TimingWillArrive").size(), 2u) << "a new reminder at 07:35";
    Advance(300);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(5), 1) << "the run at 07:40";
}

TEST_F(LogicFixture, ATimePointNearerThanItsReminderRemindsAtOnce) {
    SetClock("2024-06-21 07:28:00");
    Add("{\"LogicId\":5,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},"
        "\"Conditions\":[{\"Type\":0,\"StartHour\":7,\"StartMin\":30,\"RemindTime\":300}]}");
    // The reminder time 07:25 has passed three minutes ago, so the interval becomes 1 second
    // instead of a negative number.
    EXPECT_EQ(timeLogic_RecordsForTest()[0].interval, 1u);
    Advance(1);
    EXPECT_EQ(Events("Logic/TimingWillArrive").size(), 1u);
    // 1 + 119 seconds after 07:28 is 07:30: the late reminder does not delay the run.
    Advance(119);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(5), 1);
}

// The clock stands inside a period that runs from 22:00 over midnight to 06:00. Its start has
// passed, so it is armed to begin in 3 seconds instead of waiting for the next evening.
TEST_F(LogicFixture, PeriodInProgressBeginsOnLoadAndEndsOnAnEdit) {
    SetClock("2024-06-21 23:00:00");
    Add("{\"LogicId\":5,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},"
        "\"Conditions\":[{\"Type\":5,\"StartHour\":22,\"StartMin\":0,\"StopHour\":6,\"StopMin\":0}]}");
    auto records = timeLogic_RecordsForTest();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].interval, 3u) << "the start";
    EXPECT_EQ(records[0].interval, 7u * 3600) << "the end at 06:00";
    Advance(3);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(5), 1);
    EXPECT_EQ(Logic(5)->p_HeadCondition->IsTure, 1) << "a period keeps its truth after the run";

    // An edit takes the records away and adds them again from the same condition, which is still
    // true from the run. That is why the end is now armed at 3 seconds instead of the start.
    TimeLogic_DelTimeLogicByLogicId(5);
    TimeLogic_AddTimeLogicByConditions(5, Logic(5)->p_HeadCondition.get());
    records = timeLogic_RecordsForTest();
    EXPECT_EQ(records[0].interval, 3u) << "an edit closes it at once";
    // The clock reads 23:00:03, so the start at 22:00 is 23 hours less 3 seconds away, 82797
    // seconds.
    EXPECT_EQ(records[1].interval, 23u * 3600 - 3) << "and it begins again at 22:00";
}

TEST_F(LogicFixture, CountdownFiresOnceAndCounterWindowsRestart) {
    Add("{\"LogicId\":5,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":4,\"Time\":60}]}");
    Advance(60);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(5), 1);
    // A countdown uses itself up: the condition becomes invalid and its record is gone, so it
    // cannot fire again.
    EXPECT_EQ(Logic(5)->p_HeadCondition->IsValid, 0);
    EXPECT_TRUE(timeLogic_RecordsForTest().empty());

    // Cycle 0 is the repeating one: its window opens again and the condition stays valid. With
    // cycle 1 the window runs once and leaves no record. The second pass adds the same LogicId
    // again, and the empty list at its end shows that the first pass's record did not stay behind.
    for (int cycle : {0, 1}) {
        SCOPED_TRACE(cycle);
        Add("{\"LogicId\":6,\"IsEnable\":1,\"Relationship\":1,\"Conditions\":[{\"Type\":3,\"MacAddr\":\"" +
            std::string(zcltest::kMacText) +
            "\",\"Epoint\":1,\"Cluster_ID\":6,\"AttriButeId\":0,\"AttriButeData1\":1,\"AttriButeData2\":0,"
            "\"Range\":1,\"Number\":3,\"Time\":30,\"Cycle\":" + std::to_string(cycle) + "}]}");
        // One matching report of the three the counter needs, so the window ends unfilled and the
        // count must fall back to 0.
        Onlogic_Counter(node.get(), nullptr, 6, 0, 1);
        EXPECT_EQ(Logic(6)->p_HeadCondition->TriggerNumber, 1);
        Advance(30);
        EXPECT_EQ(Logic(6)->p_HeadCondition->TriggerNumber, 0);
        EXPECT_EQ(Logic(6)->p_HeadCondition->IsValid, cycle == 0 ? 1 : 0);
        EXPECT_EQ(timeLogic_RecordsForTest().size(), cycle == 0 ? 1u : 0u);
    }
}

// IsValid carries one-shot states here. 3 skips a single occurrence and then returns to 1, and 2
// allows a single run and then becomes 0.
TEST_F(LogicFixture, SkippedAndOneTimePointsConsumeTheirState) {
    Add("{\"LogicId\":5,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},"
        "\"Conditions\":[{\"Type\":0,\"StartHour\":7,\"StartMin\":30,\"IsValid\":3}]}");
    EXPECT_EQ(timeLogic_RecordsForTest()[0].interval, 1800u) << "state 3 arms the point itself";
    Advance(1800);
    EXPECT_EQ(Logic(5)->p_HeadCondition->IsValid, 1) << "this occurrence is skipped";
    EXPECT_EQ(Runs(5), 0);

    Add("{\"LogicId\":6,\"IsEnable\":1,\"Relationship\":1,\"TimeAttribute\":{\"Repeat\":2},"
        "\"Conditions\":[{\"Type\":0,\"StartHour\":8,\"StartMin\":0,\"IsValid\":2}]}");
    // The clock is at 07:30, so 08:00 is 1800 seconds away, and this goes one second past it.
    Advance(1801);
    ASSERT_TRUE(logic_WaitIdleForTest(5000));
    EXPECT_EQ(Runs(6), 1);
    EXPECT_EQ(Logic(6)->p_HeadCondition->IsValid, 0);
    // Only logic 6 must be gone from the list, so records of the daily logic 5 are allowed to
    // remain.
    for (const auto &r : timeLogic_RecordsForTest()) EXPECT_NE(r.LogicId, 6);
}

}  // namespace
