// halbase: vesk::Date, an instant in milliseconds, with ISO 8601 parsing and Julian-day arithmetic.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "halbase/wstring.h"

namespace vesk {

// The Windows calendar record: eight 16-bit fields. wDayOfWeek counts from 0 (Sunday).
struct SystemTime {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
using SYSTEMTIME = SystemTime;
static_assert(sizeof(SystemTime) == 16);

// Dates use the proleptic Gregorian calendar and no time zone: every value is a UTC instant.
// A Julian day is a double counting days from -4713-11-24T12:00 UTC; 1970-01-01T00:00 is
// 2440587.5. Doubles carry about 0.1 ms resolution at the dates in use, so every conversion
// from a Julian day rounds to the nearest millisecond: each millisecond from 1601 to 9999
// survives millis -> Julian -> Date -> getTime() unchanged. Callers that need exact values
// should use the millisecond operations (iso8601ToMillis, calendarDateToMillis) directly.
class Date {
public:
    // What iso8601ToJulian returns for text it cannot read: a quiet NaN. Test with
    // isValidJulianDay (a NaN compares unequal to everything, itself included).
    static constexpr double kInvalidJulianDay = std::numeric_limits<double>::quiet_NaN();
    // What getTime returns for a Date built from an invalid Julian day.
    static constexpr int64_t kInvalidTime = std::numeric_limits<int64_t>::min();
    static constexpr double kUnixEpochJulianDay = 2440587.5;
    static constexpr int64_t kMillisPerDay = 86400000;

    // 1970-01-01T00:00:00.000.
    Date() = default;
    // From a Julian day, rounded to the nearest millisecond. NaN, infinities and days more than
    // about 100 million years from 1970 give an invalid date (isValid() false).
    explicit Date(double julianDay);
    static Date fromMillis(int64_t millisSince1970);

    bool isValid() const noexcept { return valid_; }
    // Milliseconds since 1970-01-01T00:00:00 UTC (negative before); kInvalidTime when invalid.
    int64_t getTime() const noexcept { return valid_ ? millis_ : kInvalidTime; }
    // The Julian day of this instant; kInvalidJulianDay when invalid.
    double julianDay() const noexcept;

    bool equals(const Date& other) const noexcept { return valid_ == other.valid_ && millis_ == other.millis_; }
    int32_t hashCode() const noexcept;
    friend bool operator==(const Date& a, const Date& b) noexcept { return a.equals(b); }

    static bool isValidJulianDay(double julianDay) noexcept;

    // Reads, after optional blanks and before optional trailing blanks:
    //   YYYY-MM-DD
    //   YYYY-MM-DDTHH:MM
    //   YYYY-MM-DDTHH:MM:SS
    //   YYYY-MM-DDTHH:MM:SS.fff   (1 or more fraction digits after '.' or ','; digits beyond
    //                              the millisecond are dropped, not rounded)
    // each time form optionally followed by "Z" or an offset "+HH:MM", "-HH:MM", "+HHMM", "+HH".
    // The separator may be 'T', 't' or one space; "Z" may be lower-case. The year has exactly
    // four digits (0000 to 9999); fields are range-checked (month 1-12, the day within its
    // month, hour 0-23 or 24:00:00 for the end of a day, minute 0-59, second 0-59, offset
    // hours 0-23 and minutes 0-59). Text without a zone names a UTC instant; an offset is
    // subtracted to give UTC. Anything else is not a date.
    //
    // iso8601ToMillis gives false for text that is not a date and leaves millis untouched.
    static bool iso8601ToMillis(std::u16string_view text, int64_t& millis) noexcept;
    static bool iso8601ToMillis(const WString& text, int64_t& millis) noexcept {
        return iso8601ToMillis(text.view(), millis);
    }
    // The same as a Julian day; kInvalidJulianDay (NaN) for text that is not a date.
    static double iso8601ToJulian(std::u16string_view text) noexcept;
    static double iso8601ToJulian(const WString& text) noexcept { return iso8601ToJulian(text.view()); }
    // Bool form: false for text that is not a date, julianDay untouched.
    static bool iso8601ToJulian(const WString& text, double& julianDay) noexcept;

    // Calendar fields to milliseconds since 1970 / to a Julian day. Fields outside their usual
    // range carry over as in ordinary arithmetic: month 13 is January of the next year, day 0
    // the last day of the previous month, hour 25 one o'clock of the next day, and so on.
    static int64_t calendarDateToMillis(int32_t year, int32_t month, int32_t day, int32_t hour,
                                        int32_t minute, int32_t second, int32_t millisecond) noexcept;
    static double calendarDateToJulian(int32_t year, int32_t month, int32_t day, int32_t hour,
                                       int32_t minute, int32_t second, int32_t millisecond) noexcept;

    static double millisToJulian(int64_t millisSince1970) noexcept;

    // Fills out from a Julian day (rounded to the millisecond). False, with out untouched, for
    // an invalid Julian day or a year outside 1601 to 30827 (the range the record can hold).
    static bool julianToSystemTime(double julianDay, SystemTime& out) noexcept;
    static bool millisToSystemTime(int64_t millisSince1970, SystemTime& out) noexcept;

private:
    int64_t millis_ = 0;
    bool valid_ = true;
};

}  // namespace vesk
