// olmfilter command: item dates: reading ISO 8601 texts, the one date an item is known by, UTC output.
#include "cli/item_dates.h"

#include <cstdio>

namespace olmcli {

namespace {

// Turns ISO 8601 text into seconds since 1970 and back, and picks the date that stands for a
// listed item. ParseIsoDate moves one index through the text from left to right, checks the ranges
// and hands the civil date to DaysFromCivil; FormatUtc undoes that arithmetic. ItemDate finds a
// field by its label and passes its text to ParseIsoDate, so a missing field and an unreadable one
// both come out empty.
constexpr uint32_t kSent = 0x13683, kReceived = 0x1367F, kModified = 0x13681;
constexpr uint32_t kTo = 0x1366A, kCc = 0x1366B;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end of a year, where it
    // shifts no later month.
    y -= m <= 2;
    // Integer division rounds toward zero, so negative years are moved down first: year -1 belongs
    // to era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01: era 4 gives 584388, and year
    // 369 of it with day 306 gives 135080.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n digits. Callers may pass a position past the end, as the length is checked
// before any character is read; *value stays unchanged on failure.
bool Digits(std::string_view s, size_t at, size_t n, int *value) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

// m must be 1 to 12, as it indexes the table; ParseIsoDate tests the month before it calls this.
unsigned DaysInMonth(int y, int m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

std::optional<int64_t> ParseIsoDate(std::string_view t, bool *dateOnly) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length test has to stand before t[4] and t[7] are read.
    if (!Digits(t, 0, 4, &y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, &mo) || t[7] != '-' ||
        !Digits(t, 8, 2, &d))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > DaysInMonth(y, mo)) return std::nullopt;
    size_t i = 10;
    const bool timeGiven = i < t.size() && (t[i] == 'T' || t[i] == 't' || t[i] == ' ');
    if (timeGiven) {
        if (!Digits(t, i + 1, 2, &h) || i + 3 >= t.size() || t[i + 3] != ':' || !Digits(t, i + 4, 2, &mi))
            return std::nullopt;
        i += 6;
        if (i < t.size() && t[i] == ':') {
            if (!Digits(t, i + 1, 2, &s)) return std::nullopt;
            i += 3;
            // The fraction must have a digit but is then dropped: 12:00:00.9 gives the same second
            // as 12:00:00.
            if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
                const size_t start = ++i;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
                if (i == start) return std::nullopt;
            }
        }
        // Hour 24 is accepted for the end of a day only: 2018-06-21T24:00 gives the same value as
        // 2018-06-22T00:00.
        if (h > 24 || mi > 59 || s > 60 || (h == 24 && (mi != 0 || s != 0))) return std::nullopt;
    }
    int64_t offset = 0;
    if (i < t.size()) {
        if (!timeGiven) return std::nullopt;
        if ((t[i] == 'Z' || t[i] == 'z') && i + 1 == t.size()) {
            ++i;
        } else if (t[i] == '+' || t[i] == '-') {
            const int sign = t[i] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!Digits(t, i + 1, 2, &oh)) return std::nullopt;
            size_t j = i + 3;
            if (j < t.size() && t[j] == ':') ++j;
            if (j < t.size() && !Digits(t, j, 2, &om)) return std::nullopt;
            if (j < t.size()) j += 2;
            if (j != t.size() || oh > 23 || om > 59) return std::nullopt;
            // The sign covers the minutes too: -05:30 gives -19800.
            offset = sign * (oh * 3600 + om * 60);
            i = j;
        } else {
            return std::nullopt;
        }
    }
    if (dateOnly != nullptr) *dateOnly = !timeGiven;
    // The offset is subtracted because the text gives local time: 14:30+02:00 is 12:30 UTC.
    return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s -
           offset;
}

std::string FormatUtc(int64_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Times before 1970 leave a negative remainder: -1 becomes day -1 with 86399 seconds, which
    // prints as 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The inverse of DaysFromCivil.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes
    // 145999 and so stays in year 399 instead of reaching 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 were counted with the March-based year before, so the calendar year is one
    // higher.
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

bool IsDateField(uint32_t label) { return label == kSent || label == kReceived || label == kModified; }

bool IsAddressListField(uint32_t label) { return label == kTo || label == kCc; }

std::optional<int64_t> ItemDate(const olmhost::ListedNode &node) {
    auto date = [&node](uint32_t label) -> std::optional<int64_t> {
        const olmhost::ListedField *field = node.field(label);
        return field == nullptr ? std::nullopt : ParseIsoDate(field->value);
    };
    if (node.kind == olmhost::ItemKind::Email) {
        if (auto received = date(kReceived)) return received;
        return date(kSent);
    }
    return date(kModified);
}

}  // namespace olmcli
