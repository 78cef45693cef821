// Tests: ISO 8601 text to FILETIME and to minutes since 1601.
#include <gtest/gtest.h>

#include "msg/dates.h"

namespace {

struct DateCase {
    const char* text;
    uint64_t fileTime;
    uint32_t minutes;
};

// Whole-minute instants on both sides of 1970 must land exactly: no second early, no minute late.
const DateCase kDates[] = {
    {"2010-03-04T05:00:00", 129121524000000000ULL, 215202540},
    {"1970-01-01T00:00:00", 116444736000000000ULL, 194074560},
    {"1965-06-15T00:00:00", 116444736000000000ULL - 143510400000ULL * 10000, 191682720},
    {"1601-01-01T00:00:00", 0, 0},
    {"1601-01-01T00:00:00.001", 10000, 0},
    // Minutes since 1601 pass 2^32 in 9767 and keep their low 32 bits.
    {"9999-12-31T23:59:59.999", 2650467743999990000ULL, 4417446239u - 4294967296u},
    // Instants between whole minutes round down, before 1970 as after it.
    {"1969-12-31T23:59:59.999", 116444735999990000ULL, 194074559},
    {"1970-01-01T00:00:59.999", 116444736000000000ULL + 59999 * 10000ULL, 194074560},
    // A zone offset names the same UTC instant.
    {"2010-03-04T06:00:00+01:00", 129121524000000000ULL, 215202540},
    {"2010-03-04T05:00:00Z", 129121524000000000ULL, 215202540},
};

TEST(Dates, IsoTextToFileTimeAndMinutes) {
    for (const DateCase& c : kDates) {
        SCOPED_TRACE(c.text);
        const std::optional<uint64_t> fileTime = Iso8601ToFileTime(c.text);
        ASSERT_TRUE(fileTime.has_value());
        EXPECT_EQ(*fileTime, c.fileTime);
        int64_t millis = 0;
        ASSERT_TRUE(vesk::Date::iso8601ToMillis(vesk::WString(c.text), millis));
        EXPECT_EQ(MinutesSince1601(vesk::Date::fromMillis(millis)), c.minutes);
    }
}

TEST(Dates, TextThatIsNoDateGivesNothing) {
    // Before 1601 a FILETIME would wrap to a date tens of thousands of years ahead.
    for (const char* text : {"", "not a date", "2010-13-01T00:00:00", "2010-03-04T25:00:00", "12:00",
                             "1600-12-31T23:59:59", "0001-01-01T00:00:00", "1601-01-01T00:30:00+01:00"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Iso8601ToFileTime(text).has_value());
    }
}

TEST(Dates, MinutesBetweenTruncatesTowardZero) {
    struct Case {
        int64_t later;
        int64_t earlier;
        bool addOne;
        int32_t minutes;
    } const cases[] = {
        {60000, 0, false, 1},
        {59999, 0, false, 0},
        {59999, 0, true, 1},
        {-59999, 0, false, 0},      // toward zero, not down
        {-60000, 0, false, -1},
        {-60001, 0, true, -1},
        {0, 60000 * 90, false, -90},
        {1262304000000, 1262304000000 - 30 * 60000, true, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later - c.earlier);
        EXPECT_EQ(MinutesBetween(vesk::Date::fromMillis(c.later), vesk::Date::fromMillis(c.earlier), c.addOne),
                  c.minutes);
    }
}

}  // namespace
