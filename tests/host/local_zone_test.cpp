// Host tests: the programs' zone pinning keeps the zone (and any TZ the user set) as it was.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/local_zone.h"

namespace {

// Broken-down local times of a few instants around the year, as one line.
std::string LocalTimes() {
    std::string out;
    for (time_t t : {time_t{0}, time_t{1530000000}, time_t{1546300800}, time_t{1711846800}}) {
        struct tm tm {};
        localtime_r(&t, &tm);
        char line[96];
        std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d %d %ld %s;", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_isdst, tm.tm_gmtoff, tm.tm_zone);
        out += line;
    }
    return out;
}

// Runs in a child (a death test), so the test process's own environment is untouched.
[[noreturn]] void PinAndCheck(const char *tz, const char *expected_tz) {
    if (tz == nullptr) {
        unsetenv("TZ");
    } else {
        setenv("TZ", tz, 1);
    }
    tzset();
    const std::string before = LocalTimes();
    olmhost::PinLocalZone();
    tzset();
    const char *now = getenv("TZ");
    if (now == nullptr || std::strcmp(now, expected_tz) != 0) {
        std::fprintf(stderr, "TZ is \"%s\", expected \"%s\"\n", now == nullptr ? "(unset)" : now, expected_tz);
        _exit(1);
    }
    const std::string after = LocalTimes();
    if (after != before) {
        std::fprintf(stderr, "local times changed:\n%s\n%s\n", before.c_str(), after.c_str());
        _exit(1);
    }
    _exit(0);
}

TEST(LocalZoneTest, PinningKeepsTheZoneAndAnyTzTheUserSet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *tz;  // nullptr: unset
        const char *expected;
    };
    const Case cases[] = {
        {nullptr, ":/etc/localtime"},
        {"Asia/Tokyo", "Asia/Tokyo"},
        {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0"},
        {"", ""},  // empty means UTC to the C library: a choice, kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz == nullptr ? "(unset)" : c.tz);
        EXPECT_EXIT(PinAndCheck(c.tz, c.expected), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
