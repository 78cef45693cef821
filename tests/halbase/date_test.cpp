// Tests of vesk::Date: ISO 8601 forms, unreadable dates, millisecond exactness, SYSTEMTIME.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>

#include "halbase/date.h"

namespace {

using vesk::Date;
using vesk::WString;

// Checks the conversions between ISO 8601 text, milliseconds since 1970 in UTC, Julian days held
// as doubles, and SYSTEMTIME records. Integer milliseconds are the exact measure: a value that
// goes through a Julian day and back must return to the same millisecond from 1601 to the end of
// 9999. Text that cannot be read gives false with the output unchanged, or a NaN Julian day, which
// makes an invalid Date instead of some plausible instant.
struct IsoCase {
    const char* text;
    int64_t millis;
};

// A zone offset is subtracted to reach UTC: 16:30 at +02:00 is 14:30, 7200000 ms less than the row
// without a zone, and at -05:30 it is 22:00, 19800000 ms more. 24:00 means midnight at the end of
// the day, so it gives 1529280000000 + 86400000.
const IsoCase kIsoCases[] = {
    {"1970-01-01T00:00:00", 0},
    {"2010-03-04T05:00:00", 1267678800000},
    {"2018-06-18T16:30:00", 1529339400000},  // the archives' own form: no zone, UTC
    {"2018-06-18T16:30", 1529339400000},
    {"2018-06-18", 1529280000000},
    {"2018-06-18T16:30:00Z", 1529339400000},
    {"2018-06-18T16:30:00z", 1529339400000},
    {"2018-06-18t16:30:00", 1529339400000},
    {"2018-06-18 16:30:00", 1529339400000},
    {"2018-06-18T16:30Z", 1529339400000},
    {"2018-06-18T16:30:00+02:00", 1529332200000},
    {"2018-06-18T16:30:00+0200", 1529332200000},
    {"2018-06-18T16:30:00+02", 1529332200000},
    {"2018-06-18T16:30+02:00", 1529332200000},
    {"2018-06-18T16:30:00-05:30", 1529359200000},
    {"2018-06-18T16:30:00+00:00", 1529339400000},
    {"2018-06-18T16:30:00-00:00", 1529339400000},
    {"2018-01-01T00:30:00+01:00", 1514763000000},  // the offset moves it into the year before
    {"2018-06-18T16:30:00.5", 1529339400500},
    {"2018-06-18T16:30:00,25", 1529339400250},
    {"2018-06-18T16:30:00.123456789", 1529339400123},  // beyond the millisecond: dropped
    {"2018-06-18T16:30:00.999Z", 1529339400999},
    {"2018-06-18T16:30:00.5+02:00", 1529332200500},
    {"  2018-06-18T16:30:00\r\n", 1529339400000},
    {"2018-06-18 ", 1529280000000},
    {"2000-02-29", 951782400000},
    {"2018-06-18T24:00:00", 1529366400000},
    {"2018-06-18T24:00", 1529366400000},
    {"1965-06-15T00:00:00", -143510400000},
    {"1601-01-01T00:00:00", -11644473600000},
    {"9999-12-31T23:59:59.999", 253402300799999},
};

TEST(Iso8601, AcceptedForms) {
    for (const auto& c : kIsoCases) {
        SCOPED_TRACE(c.text);
        // Starts at -1 so that the expected 0 of the first row has to be written, not just left
        // there.
        int64_t ms = -1;
        ASSERT_TRUE(Date::iso8601ToMillis(WString(c.text), ms));
        EXPECT_EQ(ms, c.millis);
        const double jd = Date::iso8601ToJulian(WString(c.text));
        ASSERT_TRUE(Date::isValidJulianDay(jd));
        EXPECT_EQ(Date(jd).getTime(), c.millis);
        double viaBool = 0;
        ASSERT_TRUE(Date::iso8601ToJulian(WString(c.text), viaBool));
        // Both overloads must give the identical double, so an exact comparison is right here.
        EXPECT_EQ(viaBool, jd);
    }
}

TEST(Iso8601, UnreadableTextIsReportedNotGuessed) {
    // The rows pin down what the reader insists on: fixed digit counts, days that exist in their
    // month (1900 is no leap year), minutes after an hour, seconds before a fraction, and nothing
    // after the zone. Hour 24 is refused unless the rest of the time is zero, and second 60 is
    // refused too.
    const char* bad[] = {
        "",
        "   ",
        "garbage",
        "2018-6-18",
        "18-06-18",
        "20180618",
        "-2018-06-18",
        "2018-00-10",
        "2018-13-01",
        "2018-06-00",
        "2018-06-31",
        "2018-02-29",
        "1900-02-29",
        "2018-06-18T",
        "2018-06-18T16",
        "2018-06-18T1630",
        "2018-06-18T25:00",
        "2018-06-18T16:60",
        "2018-06-18T16:30:60",
        "2018-06-18T16:30:5",
        "2018-06-18T24:00:01",
        "2018-06-18T24:30",
        "2018-06-18T16:30:00.",
        "2018-06-18T16:30.5",
        "2018-06-18T16:30:00+",
        "2018-06-18T16:30:00+2",
        "2018-06-18T16:30:00+24:00",
        "2018-06-18T16:30:00+02:60",
        "2018-06-18T16:30:00+02:",
        "2018-06-18T16:30:00 Z",
        "2018-06-18T16:30:00Zjunk",
        "2018-06-18T16:30:00ZZ",
        "2018-06-18x",
        "2018-06-18  16:30",
        "２018-06-18",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The last row starts with a full-width digit, which takes several bytes in UTF-8, so the
        // text must be decoded and not widened byte by byte.
        const WString w = WString::fromUtf8(text);
        int64_t ms = 12345;
        EXPECT_FALSE(Date::iso8601ToMillis(w, ms));
        EXPECT_EQ(ms, 12345) << "left untouched";
        const double jd = Date::iso8601ToJulian(w);
        EXPECT_TRUE(std::isnan(jd));
        EXPECT_FALSE(Date::isValidJulianDay(jd));
        double viaBool = 7.0;
        EXPECT_FALSE(Date::iso8601ToJulian(w, viaBool));
        EXPECT_EQ(viaBool, 7.0);
        // The NaN has to survive the constructor. A Date that fell back to 0 would pass for 1
        // January 1970.
        const Date d(jd);
        EXPECT_FALSE(d.isValid());
        EXPECT_EQ(d.getTime(), Date::kInvalidTime);
        EXPECT_TRUE(std::isnan(d.julianDay()));
    }
}

TEST(Iso8601, EmbeddedNulIsNotIgnored) {
    int64_t ms = 0;
    // The explicit length carries the NUL at index 10 into the string. A reader that stopped there
    // would see the valid date 2018-06-18 and accept it.
    EXPECT_FALSE(Date::iso8601ToMillis(WString(u"2018-06-18\0T16:30", 16), ms));
}

// Every millisecond of the first and last second of the range, through the Julian day.
TEST(DateExactness, EveryMillisecondAtTheEndsOfTheRange) {
    // The range's first second, the second at the epoch, and the range's last second, where the
    // third start plus 999 is the final millisecond of 9999. Doubles near these Julian days lie
    // about 0.04 to 0.08 ms apart, so a millisecond comes back exactly only if getTime rounds to
    // the nearest one; cutting off the fraction could lose one.
    const int64_t starts[] = {-11644473600000, 0, 253402300799000};
    for (int64_t base : starts) {
        for (int64_t k = 0; k < 1000; ++k) {
            const int64_t ms = base + k;
            ASSERT_EQ(Date(Date::millisToJulian(ms)).getTime(), ms) << ms;
        }
    }
}

TEST(DateExactness, FractionsSurviveTheJulianDay) {
    // Text -> Julian day -> Date -> getTime must equal the exact integer path.
    const char* prefixes[] = {"1601-01-01T00:00:00.", "1970-01-01T00:00:00.", "9999-12-31T23:59:59."};
    for (const char* prefix : prefixes) {
        for (int f = 0; f < 1000; ++f) {
            char text[40];
            // The zero padding matters: f = 5 must become .005, since .5 would mean 500 ms.
            std::snprintf(text, sizeof text, "%s%03d", prefix, f);
            int64_t exact = 0;
            ASSERT_TRUE(Date::iso8601ToMillis(WString(text), exact));
            ASSERT_EQ(Date(Date::iso8601ToJulian(WString(text))).getTime(), exact) << text;
        }
    }
}

TEST(DateExactness, RandomInstantsFrom1601To9999) {
    // A fixed seed repeats the same instants on later runs with the same library, so a failure can
    // be reproduced. The distribution includes both of its bounds.
    std::mt19937_64 rng(20101);
    std::uniform_int_distribution<int64_t> dist(-11644473600000, 253402300799999);
    for (int i = 0; i < 200000; ++i) {
        const int64_t ms = dist(rng);
        ASSERT_EQ(Date(Date::millisToJulian(ms)).getTime(), ms) << ms;
    }
}

TEST(Date, JulianDayAnchors) {
    // Julian days turn over at noon, so a midnight ends in .5 and noon on 1 January 2000 is a
    // whole number.
    EXPECT_EQ(Date::calendarDateToJulian(1970, 1, 1, 0, 0, 0, 0), 2440587.5);
    EXPECT_EQ(Date::calendarDateToJulian(2000, 1, 1, 12, 0, 0, 0), 2451545.0);
    EXPECT_EQ(Date::calendarDateToJulian(1601, 1, 1, 0, 0, 0, 0), 2305813.5);
    EXPECT_EQ(Date(2440587.5).getTime(), 0);
    // A default Date is the epoch and valid, unlike one made from kInvalidJulianDay.
    EXPECT_EQ(Date().getTime(), 0);
    EXPECT_EQ(Date::fromMillis(86400000).julianDay(), 2440588.5);
}

// Fields outside their usual range move into the next larger field. Month 13 of 2018 is January
// 2019, month 0 is December 2017 and month -11 is January 2017. Day 0 is the last day of the month
// before, so day 0 of March gives 28 February in 2018 and 29 February in 2016.
TEST(Date, CalendarFieldsCarryOver) {
    struct Case {
        int32_t y, mo, d, h, mi, s, ms;
        int32_t ey, emo, ed, eh, emi, es, ems;
    } cases[] = {
        {2018, 13, 1, 0, 0, 0, 0, 2019, 1, 1, 0, 0, 0, 0},
        {2018, 0, 1, 0, 0, 0, 0, 2017, 12, 1, 0, 0, 0, 0},
        {2018, -11, 1, 0, 0, 0, 0, 2017, 1, 1, 0, 0, 0, 0},
        {2018, 3, 0, 0, 0, 0, 0, 2018, 2, 28, 0, 0, 0, 0},
        {2016, 3, 0, 0, 0, 0, 0, 2016, 2, 29, 0, 0, 0, 0},
        {2018, 12, 31, 25, 0, 0, 0, 2019, 1, 1, 1, 0, 0, 0},
        {2018, 1, 1, 0, 0, 0, -1, 2017, 12, 31, 23, 59, 59, 999},
        {2018, 1, 1, 0, 90, 0, 0, 2018, 1, 1, 1, 30, 0, 0},
    };
    for (const auto& c : cases) {
        // Both sides go through the same function, the right one with fields already in range, so
        // this checks the carrying alone; the anchors above check absolute values.
        EXPECT_EQ(Date::calendarDateToMillis(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms),
                  Date::calendarDateToMillis(c.ey, c.emo, c.ed, c.eh, c.emi, c.es, c.ems))
            << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(Date, ExtremeCalendarFieldsDoNotOverflow) {
    // Saturates far outside the useful range instead of wrapping.
    EXPECT_GT(Date::calendarDateToMillis(INT32_MAX, 12, 31, 23, 59, 59, 999), int64_t{0});
    EXPECT_LT(Date::calendarDateToMillis(INT32_MIN, 1, 1, 0, 0, 0, 0), int64_t{0});
    // The saturated value still converts to a number, but it lies outside what a Date accepts and
    // must not look like a usable instant.
    EXPECT_FALSE(Date(Date::calendarDateToJulian(INT32_MAX, 1, 1, 0, 0, 0, 0)).isValid());
}

TEST(Date, JulianToSystemTime) {
    struct Case {
        int64_t millis;
        // The fields follow SYSTEMTIME's order, with the day of the week between month and day and
        // Sunday as 0. The first case adds 6 min, 7 s and 89 ms to 05:00 on Thursday, 4 March
        // 2010, which gives weekday 4, day 4 and 05:06:07.089.
        vesk::SystemTime expected;
    } cases[] = {
        {1267678800000 + 6 * 60000 + 7 * 1000 + 89, {2010, 3, 4, 4, 5, 6, 7, 89}},
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {-11644473600000, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {253402300799999, {9999, 12, 5, 31, 23, 59, 59, 999}},
        {951782400000, {2000, 2, 2, 29, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        vesk::SYSTEMTIME st{};
        ASSERT_TRUE(Date::julianToSystemTime(Date::millisToJulian(c.millis), st)) << c.millis;
        EXPECT_EQ(st.wYear, c.expected.wYear);
        EXPECT_EQ(st.wMonth, c.expected.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek);
        EXPECT_EQ(st.wDay, c.expected.wDay);
        EXPECT_EQ(st.wHour, c.expected.wHour);
        EXPECT_EQ(st.wMinute, c.expected.wMinute);
        EXPECT_EQ(st.wSecond, c.expected.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds);
    }
}

TEST(Date, JulianToSystemTimeRefusesWhatTheRecordCannotHold) {
    const vesk::SystemTime untouched{1, 2, 3, 4, 5, 6, 7, 8};
    // SYSTEMTIME covers the years 1601 to 30827. The two finite values lie just outside: one
    // millisecond before 1601 begins, and the first instant of 30828.
    const double refused[] = {
        Date::kInvalidJulianDay,
        INFINITY,
        Date::calendarDateToJulian(1600, 12, 31, 23, 59, 59, 999),
        Date::calendarDateToJulian(30828, 1, 1, 0, 0, 0, 0),
    };
    for (double jd : refused) {
        vesk::SystemTime st = untouched;
        EXPECT_FALSE(Date::julianToSystemTime(jd, st)) << jd;
        // The first and last fields stand for the whole record: a refusal must not leave it partly
        // filled.
        EXPECT_EQ(st.wYear, 1);
        EXPECT_EQ(st.wMilliseconds, 8);
    }
}

TEST(Date, EqualsAndHashCode) {
    // One value comes through a Julian day and the other straight from milliseconds. They must be
    // equal and hash alike, while a single millisecond more makes a different date.
    const Date a(Date::iso8601ToJulian(WString("2018-06-18T16:30:00")));
    const Date b = Date::fromMillis(1529339400000);
    const Date c = Date::fromMillis(1529339400001);
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_FALSE(a.equals(c));
    const Date invalid(Date::kInvalidJulianDay);
    // NaN does not equal itself, so comparing the stored doubles directly would fail here. Two
    // invalid dates count as equal, and neither equals the epoch.
    EXPECT_TRUE(invalid.equals(Date(Date::kInvalidJulianDay)));
    EXPECT_FALSE(invalid.equals(Date()));
}

}  // namespace
