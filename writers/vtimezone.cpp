// writers: the one reader of VTIMEZONE text (for .ics and .msg alike), and the zone as the .ics writer uses it: its lines, TZID and UTC offsets.
#include "writers/vtimezone.h"

#include <algorithm>

#include "writers/content_lines.h"

namespace {

// Reads the first VTIMEZONE of an iCalendar text and computes UTC offsets from it.
// VTimeZoneText::Read collects the raw lines and each observance's properties, and
// VTimeZone::Parse turns these into numbers: times in milliseconds since 1970, offsets in minutes
// east of UTC. OnsetInYear finds the instant an observance takes effect in a year, OffsetAtUtc
// takes the latest onset up to an instant, and LocalToUtc calls OffsetAtUtc repeatedly to invert
// it. Parse refuses a zone without observances, on which OffsetAtUtc relies.
constexpr int64_t kMillisPerMinute = 60'000;
constexpr int64_t kMillisPerDay = 86'400'000;

// "YYYYMMDD[THHMMSS[Z]]" as milliseconds (local or UTC, as written).
std::optional<int64_t> ParseDateTime(std::string_view text) {
    // Fields sit at fixed positions: "20070311T020000" is 11 March 2007 plus 7,200,000 ms. A text
    // without a time part means midnight. The trailing Z is not looked at, so the caller must know
    // whether the value is local or UTC. A second of 60 is let through and runs into the next
    // minute.
    const auto year = vtz::Digits(text, 0, 4), month = vtz::Digits(text, 4, 2), day = vtz::Digits(text, 6, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    int64_t millis = clines::DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * kMillisPerDay;
    if (text.size() >= 15 && (text[8] == 'T' || text[8] == 't')) {
        const auto h = vtz::Digits(text, 9, 2), m = vtz::Digits(text, 11, 2), s = vtz::Digits(text, 13, 2);
        if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
        millis += ((*h * 60 + *m) * 60 + *s) * 1000LL;
    }
    return millis;
}

// 0 Sunday to 6 Saturday of days since 1970 (a Thursday).
int WeekdayOf(int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }

unsigned DaysInMonth(int64_t year, unsigned month) {
    const int64_t first = clines::DaysFromCivil(year, month, 1);
    const int64_t next = month == 12 ? clines::DaysFromCivil(year + 1, 1, 1) : clines::DaysFromCivil(year, month + 1, 1);
    return static_cast<unsigned>(next - first);
}

// Name and value of a content line (the value follows the first colon outside quotes).
bool Split(std::string_view line, std::string_view& name, std::string_view& value) {
    // Parameters are dropped: DTSTART;TZID="A:B":20070311T020000 gives DTSTART and the date, as
    // the quoted colon is passed over. Both results are views into the line's text and live no
    // longer than it; without a colon they stay unset.
    bool quoted = false;
    size_t nameEnd = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if ((c == ';' || c == ':') && nameEnd == std::string_view::npos) nameEnd = i;
        if (c == ':') {
            name = line.substr(0, nameEnd);
            value = line.substr(i + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace vtz {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

std::vector<std::pair<std::string_view, std::string_view>> RuleParts(std::string_view rrule) {
    std::vector<std::pair<std::string_view, std::string_view>> parts;
    while (!rrule.empty()) {
        const size_t semi = rrule.find(';');
        const std::string_view part = rrule.substr(0, semi);
        rrule = semi == std::string_view::npos ? std::string_view() : rrule.substr(semi + 1);
        const size_t eq = part.find('=');
        if (eq != std::string_view::npos) parts.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    return parts;
}

int WeekdayIndex(std::string_view code) {
    static constexpr std::string_view kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    for (int i = 0; i < 7; ++i) {
        if (EqualsNoCase(code, kDays[i])) return i;
    }
    return -1;
}

// Each of the n characters must exist and be a digit. An n of 0 gives 0, which the range checks in
// VTimeZone::Parse turn away.
std::optional<int> Digits(std::string_view text, size_t at, size_t n) {
    if (n > 8) return std::nullopt;  // no value of a zone has more; more could overflow
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "-0730" gives -450. Positive is east of UTC, so local time is UTC plus the offset, the reverse
// of the sign of OLMZoneRule's bias. Digits after the minutes are ignored.
std::optional<int32_t> ParseOffset(std::string_view text) {
    if (text.size() < 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    const auto h = Digits(text, 1, 2), m = Digits(text, 3, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    const int32_t minutes = *h * 60 + *m;
    return text[0] == '-' ? -minutes : minutes;
}

}  // namespace vtz

std::optional<VTimeZoneText> VTimeZoneText::Read(std::string_view text) {
    VTimeZoneText zone;
    bool inside = false;
    // Points into zone.observances, which may move its elements when it grows, so it is set anew
    // at each BEGIN of an observance. It is null between observances, which is how the zone's own
    // TZID is told from properties inside one.
    Observance* current = nullptr;
    for (const std::string& line : clines::Unfold(text)) {
        std::string_view name, value;
        const bool property = Split(line, name, value);
        if (!inside) {
            if (property && vtz::EqualsNoCase(name, "BEGIN") && vtz::EqualsNoCase(value, "VTIMEZONE")) {
                inside = true;
                zone.lines.push_back(line);
            }
            continue;
        }
        zone.lines.push_back(line);
        if (!property) continue;
        // Tested before the general END below, which would otherwise take it for the end of an
        // observance and read on past the zone.
        if (vtz::EqualsNoCase(name, "END") && vtz::EqualsNoCase(value, "VTIMEZONE")) {
            zone.complete = true;
            break;
        }
        if (vtz::EqualsNoCase(name, "BEGIN") && (vtz::EqualsNoCase(value, "STANDARD") || vtz::EqualsNoCase(value, "DAYLIGHT"))) {
            zone.observances.emplace_back();
            current = &zone.observances.back();
            current->daylight = vtz::EqualsNoCase(value, "DAYLIGHT");
        } else if (vtz::EqualsNoCase(name, "END")) {
            current = nullptr;
        } else if (current != nullptr) {
            current->properties.push_back({std::string(name), std::string(value)});
        } else if (vtz::EqualsNoCase(name, "TZID")) {
            zone.tzid = std::string(value);
        }
    }
    if (!inside) return std::nullopt;
    return zone;
}

std::optional<VTimeZone> VTimeZone::Parse(std::string_view text) {
    std::optional<VTimeZoneText> read = VTimeZoneText::Read(text);
    if (!read) return std::nullopt;
    VTimeZone zone;
    zone.tzid_ = std::move(read->tzid);
    zone.lines_ = std::move(read->lines);
    for (const VTimeZoneText::Observance& observance : read->observances) {
        Observance& o = zone.observances_.emplace_back();
        // INT32_MIN marks an offset not read; ParseOffset stays within 1439 minutes either way, so
        // no real offset equals it.
        o.offsetFrom = o.offsetTo = INT32_MIN;
        for (const VTimeZoneText::Property& p : observance.properties) {
            if (vtz::EqualsNoCase(p.name, "DTSTART")) {
                if (auto start = ParseDateTime(p.value)) o.start = *start;
            } else if (vtz::EqualsNoCase(p.name, "TZOFFSETFROM")) {
                if (auto offset = vtz::ParseOffset(p.value)) o.offsetFrom = *offset;
            } else if (vtz::EqualsNoCase(p.name, "TZOFFSETTO")) {
                if (auto offset = vtz::ParseOffset(p.value)) o.offsetTo = *offset;
            } else if (vtz::EqualsNoCase(p.name, "RRULE")) {
                bool yearly = false;
                for (const auto& [key, value] : vtz::RuleParts(p.value)) {
                    if (vtz::EqualsNoCase(key, "FREQ")) {
                        yearly = vtz::EqualsNoCase(value, "YEARLY");
                    } else if (vtz::EqualsNoCase(key, "BYMONTH")) {
                        const auto m = vtz::Digits(value, 0, value.size());
                        if (m && *m >= 1 && *m <= 12) o.month = static_cast<unsigned>(*m);
                    } else if (vtz::EqualsNoCase(key, "BYDAY") && value.size() >= 2) {
                        // "2SU" gives nth 2, "-1SU" gives -1 and a bare "SU" gives 0, which leaves
                        // the choice of the week to BYMONTHDAY.
                        const std::string_view ordinal = value.substr(0, value.size() - 2);
                        o.weekday = vtz::WeekdayIndex(value.substr(value.size() - 2));
                        int n = 0;
                        bool negative = false;
                        for (const char c : ordinal) {
                            if (c == '-') negative = true;
                            // Past 5 no ordinal has a day; the bound only keeps n from overflowing.
                            else if (c >= '0' && c <= '9' && n < 1000) n = n * 10 + (c - '0');
                        }
                        o.nth = negative ? -n : n;
                    } else if (vtz::EqualsNoCase(key, "BYMONTHDAY")) {
                        // One day, or the days of one week (8,9,...,14) that a weekday picks from.
                        const std::string_view first = value.substr(0, value.find(','));
                        const bool negative = !first.empty() && first[0] == '-';
                        const auto d = vtz::Digits(first, negative ? 1 : 0, first.size() - (negative ? 1 : 0));
                        if (d && *d >= 1 && *d <= 31) o.monthDay = negative ? -*d : *d;
                    } else if (vtz::EqualsNoCase(key, "INTERVAL")) {
                        const auto i = vtz::Digits(value, 0, value.size());
                        // A 0 is refused because OnsetInYear takes a remainder by the interval.
                        if (i && *i >= 1) o.interval = static_cast<unsigned>(*i);
                    } else if (vtz::EqualsNoCase(key, "UNTIL")) {
                        o.until = ParseDateTime(value);
                    }
                }
                // A rule of another frequency leaves yearly false, and OnsetInYear then counts the
                // observance once, at its DTSTART.
                o.yearly = yearly;
            }
        }
    }
    // An observance without its offsets says nothing; one missing only its "from" changes from
    // what it changes to.
    std::erase_if(zone.observances_, [](const Observance& o) { return o.offsetTo == INT32_MIN; });
    for (Observance& o : zone.observances_) {
        if (o.offsetFrom == INT32_MIN) o.offsetFrom = o.offsetTo;
    }
    if (zone.tzid_.empty() || zone.observances_.empty()) return std::nullopt;
    return zone;
}

// Gives the onset as a UTC instant, or nothing when the observance has none that year. Take
// DTSTART 20070311T020000, BYMONTH=3, BYDAY=2SU and TZOFFSETFROM -0500, for 2024: 1 March is a
// Friday, the first Sunday is the 3rd, the second the 10th, and 02:00 local becomes 07:00 UTC.
std::optional<int64_t> VTimeZone::OnsetInYear(const Observance& o, int64_t year) const {
    int64_t startYear = 0;
    unsigned startMonth = 0, startDay = 0;
    // Rounds down for a start before 1970, so that timeOfDay is never negative: an hour before
    // 1970 is day -1 at 23:00.
    const int64_t startDays = o.start >= 0 ? o.start / kMillisPerDay : (o.start - kMillisPerDay + 1) / kMillisPerDay;
    clines::CivilFromDays(startDays, startYear, startMonth, startDay);
    const int64_t timeOfDay = o.start - startDays * kMillisPerDay;
    int64_t local = 0;
    if (!o.yearly) {
        if (year != startYear) return std::nullopt;
        local = o.start;
    } else {
        if (year < startYear || (year - startYear) % o.interval != 0) return std::nullopt;
        const unsigned month = o.month != 0 ? o.month : startMonth;
        const unsigned length = DaysInMonth(year, month);
        int64_t day = 0;
        if (o.weekday >= 0 && o.nth == 0 && o.monthDay > 0) {
            // BYDAY=SU;BYMONTHDAY=8,...,14: that weekday on or after the first of the days.
            const int64_t from = clines::DaysFromCivil(year, month, static_cast<unsigned>(o.monthDay));
            day = from + (o.weekday - WeekdayOf(from) + 7) % 7;
            if (day >= clines::DaysFromCivil(year, month, 1) + length) return std::nullopt;
        } else if (o.weekday >= 0 && o.nth != 0) {
            const int64_t first = clines::DaysFromCivil(year, month, 1);
            if (o.nth > 0) {
                day = first + (o.weekday - WeekdayOf(first) + 7) % 7 + 7 * (o.nth - 1);
                if (day >= first + length) return std::nullopt;
            } else {
                const int64_t last = first + length - 1;
                // Counts back from the month's end: 31 October 2024 is a Thursday, four days back
                // is Sunday the 27th, and nth -1 adds no further week while -2 goes one back.
                day = last - (WeekdayOf(last) - o.weekday + 7) % 7 + 7 * (o.nth + 1);
                if (day < first) return std::nullopt;
            }
        } else {
            // A negative day counts from the end, -1 in a 30-day month being 30 + 1 - 1 = 30; with
            // no day given the one of DTSTART is used.
            const int d = o.monthDay > 0 ? o.monthDay : o.monthDay < 0 ? static_cast<int>(length) + 1 + o.monthDay : static_cast<int>(startDay);
            if (d < 1 || d > static_cast<int>(length)) return std::nullopt;
            day = clines::DaysFromCivil(year, month, static_cast<unsigned>(d));
        }
        local = day * kMillisPerDay + timeOfDay;
        // In the first year the rule may fall before DTSTART, where it does not apply yet.
        if (local < o.start) return std::nullopt;
    }
    // The onset's wall time is in the offset before the change, so offsetFrom applies, not
    // offsetTo. UNTIL is compared as UTC and includes an onset at that very instant.
    const int64_t utc = local - o.offsetFrom * kMillisPerMinute;
    if (o.until && utc > *o.until) return std::nullopt;
    return utc;
}

int32_t VTimeZone::OffsetAtUtc(int64_t utcMillis) const {
    const int64_t days = utcMillis >= 0 ? utcMillis / kMillisPerDay : (utcMillis - kMillisPerDay + 1) / kMillisPerDay;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    clines::CivilFromDays(days, year, month, day);
    std::optional<int64_t> best;
    int32_t offset = 0;
    for (const Observance& o : observances_) {
        // The latest onset at or before the instant: this year's or, early in the year, last
        // year's (and, for a rule without recurrence, its one onset in whatever year it lies).
        std::vector<int64_t> onsets;
        if (o.yearly) {
            // Next year is tried too because year is the UTC one: an onset at 00:00 on 1 January
            // at +0500 is 19:00 UTC on 31 December.
            for (int64_t y = year + 1; y >= year - 1; --y) {
                if (auto onset = OnsetInYear(o, y)) onsets.push_back(*onset);
            }
            // A rule that ended (UNTIL) before the instant: its last onset still counts.
            if (onsets.empty() && o.until && *o.until <= utcMillis) {
                const int64_t untilDays = *o.until / kMillisPerDay;
                int64_t untilYear = 0;
                clines::CivilFromDays(untilDays, untilYear, month, day);
                for (int64_t y = untilYear; y >= untilYear - 1; --y) {
                    if (auto onset = OnsetInYear(o, y)) {
                        onsets.push_back(*onset);
                        break;
                    }
                }
            }
        } else {
            onsets.push_back(o.start - o.offsetFrom * kMillisPerMinute);
        }
        for (const int64_t onset : onsets) {
            // Onsets still to come are passed over; of two at the same instant the first
            // observance read wins.
            if (onset <= utcMillis && (!best || onset > *best)) {
                best = onset;
                offset = o.offsetTo;
            }
        }
    }
    if (best) return offset;
    // Before the first change the zone still has the offset that change starts from. The
    // dereference needs a non-empty observances_, which Parse guarantees.
    const auto earliest = std::min_element(observances_.begin(), observances_.end(),
                                           [](const Observance& a, const Observance& b) { return a.start < b.start; });
    return earliest->offsetFrom;
}

// Takes the local time as if it were UTC for a first guess, then corrects the offset once. With
// -0500 changing to -0400 at 07:00 UTC, local 03:30 that day is first put at 08:30 UTC, where
// -0400 holds, and so corrected to 07:30 UTC. Local 02:30, which the clock skips, gives 07:30 and
// then 06:30 UTC, where -0500 still holds; the check fails and 07:30 stays.
int64_t VTimeZone::LocalToUtc(int64_t localMillis) const {
    const int32_t guess = OffsetAtUtc(localMillis);
    const int64_t first = localMillis - guess * kMillisPerMinute;
    const int32_t second = OffsetAtUtc(first);
    const int64_t candidate = localMillis - second * kMillisPerMinute;
    return OffsetAtUtc(candidate) == second ? candidate : first;
}
