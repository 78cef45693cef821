// halbase: vesk::Date: civil-calendar arithmetic in integers, ISO 8601 reading, Julian days.
#include "halbase/date.h"

#include <cmath>

namespace vesk {
namespace {

// Converts between ISO 8601 text, calendar fields, Julian days and SystemTime, with milliseconds
// since 1970 as the common form. Text passes through parseIso, which reads it with a Cursor and
// hands checked fields to calendarDateToMillis. Calendar arithmetic rests on daysFromCivil and its
// inverse civilFromDays, and floorDiv keeps both right for dates before 1970. Input that cannot be
// converted gives false or the invalid Julian day.
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;
// Julian days farther than this from 1970 are rejected; milliseconds then stay far from
// the 64-bit limits.
constexpr double kMaxDaysFromEpoch = 1e8;
// The day limit for millisToSystemTime; calendarDateToMillis saturates at a hundred times this,
// which still fits 64 bits in milliseconds.
constexpr int64_t kMaxAbsDays = 100000000;

// C++ division rounds toward zero, while dates need rounding down: -1 ms divided by a day must
// give day -1, not day 0. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, any day offset).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Days before the month, with March as 0: April gives (153 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399 rather than 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 become January
    // and February, which the next line moves into the following year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, since it indexes the table.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A small cursor over the text of one date.
class Cursor {
public:
    explicit Cursor(std::u16string_view text) : t_(text) {}
    bool atEnd() const { return i_ >= t_.size(); }
    // Gives 0 past the end, so comparing with a real character simply fails there.
    char16_t peek() const { return atEnd() ? char16_t(0) : t_[i_]; }
    bool take(char16_t c) {
        if (atEnd() || peek() != c) return false;
        ++i_;
        return true;
    }
    // Exactly n decimal digits.
    bool digits(int n, int& out) {
        // On failure the digits read so far stay consumed, so the caller has to give up rather
        // than try another form.
        out = 0;
        for (int k = 0; k < n; ++k) {
            const char16_t c = peek();
            if (atEnd() || c < u'0' || c > u'9') return false;
            out = out * 10 + (c - u'0');
            ++i_;
        }
        return true;
    }
    bool isDigit() const { return isDigitAt(0); }
    bool isDigitAt(size_t k) const { return i_ + k < t_.size() && t_[i_ + k] >= u'0' && t_[i_ + k] <= u'9'; }
    void skipBlanks() {
        while (!atEnd() && (peek() == u' ' || peek() == u'\t' || peek() == u'\r' || peek() == u'\n')) ++i_;
    }
    void advance() { ++i_; }

private:
    std::u16string_view t_;
    size_t i_ = 0;
};

bool parseIso(std::u16string_view text, int64_t& millis) {
    Cursor c(text);
    c.skipBlanks();
    int year, month, day;
    if (!c.digits(4, year) || !c.take(u'-') || !c.digits(2, month) || !c.take(u'-') || !c.digits(2, day)) return false;
    // The month test comes first because daysInMonth relies on it. 2023-02-29 is refused here.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    int hour = 0, minute = 0, second = 0, ms = 0, offsetMinutes = 0;
    bool hasTime = c.take(u'T') || c.take(u't');
    if (!hasTime && c.peek() == u' ' && c.isDigitAt(1)) {
        // A space separates a time only when a time follows; trailing blanks are fine too.
        c.advance();
        hasTime = true;
    }
    if (hasTime) {
        if (!c.digits(2, hour) || !c.take(u':') || !c.digits(2, minute)) return false;
        if (c.take(u':')) {
            if (!c.digits(2, second)) return false;
            if (c.take(u'.') || c.take(u',')) {
                if (!c.isDigit()) return false;
                // The first three decimals count and further ones are cut off, as scale reaches 0:
                // ".5" gives 500 ms, ".1239" gives 123 ms.
                int scale = 100;
                while (c.isDigit()) {
                    ms += (c.peek() - u'0') * scale;
                    scale /= 10;
                    c.advance();
                }
            }
        }
        if (hour > 24 || minute > 59 || second > 59) return false;
        // 24:00:00 is accepted as the end of the day and comes out as midnight of the next one.
        if (hour == 24 && (minute != 0 || second != 0 || ms != 0)) return false;
        if (c.take(u'Z') || c.take(u'z')) {
        } else if (c.peek() == u'+' || c.peek() == u'-') {
            const bool negative = c.peek() == u'-';
            c.advance();
            int oh, om = 0;
            if (!c.digits(2, oh)) return false;
            // Accepts +05, +05:30 and +0530.
            if (c.take(u':')) {
                if (!c.digits(2, om)) return false;
            } else if (c.isDigit()) {
                if (!c.digits(2, om)) return false;
            }
            if (oh > 23 || om > 59) return false;
            offsetMinutes = (negative ? -1 : 1) * (oh * 60 + om);
        }
    }
    c.skipBlanks();
    if (!c.atEnd()) return false;
    // Local time minus its offset is UTC: 12:00+02:00 becomes 10:00. Without an offset the time is
    // taken as UTC. millis is written only on success.
    millis = Date::calendarDateToMillis(year, month, day, hour, minute, second, ms) - offsetMinutes * kMsPerMinute;
    return true;
}

}  // namespace

Date::Date(double julianDay) {
    // Must precede the cast below, because converting NaN or a huge double to int64_t is
    // undefined.
    if (!isValidJulianDay(julianDay)) {
        valid_ = false;
        return;
    }
    // Split off the whole day first: the fraction of a double is exact, so the only rounding
    // is the final one to the millisecond.
    const double whole = std::floor(julianDay);
    const double fraction = julianDay - whole;
    const auto day = static_cast<int64_t>(whole);
    // Julian days begin at noon, hence the half day taken off: 2440587.5 gives 0 - 43200000 +
    // 43200000 = 0, midnight of 1970-01-01.
    millis_ = (day - 2440587) * kMillisPerDay - kMillisPerDay / 2 + std::llround(fraction * double(kMillisPerDay));
}

Date Date::fromMillis(int64_t millisSince1970) {
    Date d;
    d.millis_ = millisSince1970;
    return d;
}

double Date::julianDay() const noexcept { return valid_ ? millisToJulian(millis_) : kInvalidJulianDay; }

int32_t Date::hashCode() const noexcept {
    const auto bits = static_cast<uint64_t>(getTime());
    // Folds the upper half into the lower, so times that differ only in the high bits can still
    // hash differently.
    return static_cast<int32_t>(static_cast<uint32_t>(bits ^ (bits >> 32)));
}

bool Date::isValidJulianDay(double julianDay) noexcept {
    return std::isfinite(julianDay) && std::fabs(julianDay - kUnixEpochJulianDay) <= kMaxDaysFromEpoch;
}

bool Date::iso8601ToMillis(std::u16string_view text, int64_t& millis) noexcept {
    return parseIso(text, millis);
}

double Date::iso8601ToJulian(std::u16string_view text) noexcept {
    int64_t ms = 0;
    return parseIso(text, ms) ? millisToJulian(ms) : kInvalidJulianDay;
}

bool Date::iso8601ToJulian(const WString& text, double& julianDay) noexcept {
    int64_t ms = 0;
    // julianDay keeps its old value when the text is refused.
    if (!parseIso(text.view(), ms)) return false;
    julianDay = millisToJulian(ms);
    return true;
}

int64_t Date::calendarDateToMillis(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                   int32_t second, int32_t millisecond) noexcept {
    // Months outside 1 to 12 carry into the year: month 13 of 2020 becomes January 2021, and month
    // 0 becomes December 2019.
    const int64_t m0 = int64_t{month} - 1;
    const int64_t y = int64_t{year} + floorDiv(m0, 12);
    const int64_t m = m0 - floorDiv(m0, 12) * 12 + 1;
    // The day is added as a plain offset from the first, so day 0 is the last day of the month
    // before.
    int64_t days = daysFromCivil(y, m, 1) + (int64_t{day} - 1);
    // Years near the 32-bit limits would overflow the millisecond count; such dates saturate.
    if (days > kMaxAbsDays * 100) days = kMaxAbsDays * 100;
    if (days < -kMaxAbsDays * 100) days = -kMaxAbsDays * 100;
    return days * kMillisPerDay + hour * kMsPerHour + minute * kMsPerMinute + second * int64_t{1000} + millisecond;
}

double Date::calendarDateToJulian(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                  int32_t second, int32_t millisecond) noexcept {
    return millisToJulian(calendarDateToMillis(year, month, day, hour, minute, second, millisecond));
}

double Date::millisToJulian(int64_t millisSince1970) noexcept {
    const int64_t days = floorDiv(millisSince1970, kMillisPerDay);
    // Rounding down keeps the remainder at 0 or above, also before 1970.
    const int64_t rest = millisSince1970 - days * kMillisPerDay;
    return (kUnixEpochJulianDay + static_cast<double>(days)) + static_cast<double>(rest) / double(kMillisPerDay);
}

bool Date::julianToSystemTime(double julianDay, SystemTime& out) noexcept {
    const Date d(julianDay);
    return d.isValid() && millisToSystemTime(d.getTime(), out);
}

bool Date::millisToSystemTime(int64_t millisSince1970, SystemTime& out) noexcept {
    const int64_t days = floorDiv(millisSince1970, kMillisPerDay);
    if (days > kMaxAbsDays || days < -kMaxAbsDays) return false;
    int64_t rest = millisSince1970 - days * kMillisPerDay;
    int64_t y, m, d;
    civilFromDays(days, y, m, d);
    // The years a Windows SYSTEMTIME can hold. out is still untouched when this or the day check
    // fails.
    if (y < 1601 || y > 30827) return false;
    out.wYear = static_cast<uint16_t>(y);
    out.wMonth = static_cast<uint16_t>(m);
    out.wDay = static_cast<uint16_t>(d);
    // The second modulo handles negative days: for day -5, -1 becomes 6, a Saturday.
    out.wDayOfWeek = static_cast<uint16_t>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    out.wHour = static_cast<uint16_t>(rest / kMsPerHour);
    rest %= kMsPerHour;
    out.wMinute = static_cast<uint16_t>(rest / kMsPerMinute);
    rest %= kMsPerMinute;
    out.wSecond = static_cast<uint16_t>(rest / 1000);
    out.wMilliseconds = static_cast<uint16_t>(rest % 1000);
    return true;
}

}  // namespace vesk
