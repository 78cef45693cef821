// writers: the VTIMEZONE of an event's zone data: its lines to copy, its TZID, and UTC offsets from its rules.
#include "writers/vtimezone.h"

#include <algorithm>
#include <cctype>

#include "writers/content_lines.h"

namespace {

constexpr int64_t kMillisPerMinute = 60'000;
constexpr int64_t kMillisPerDay = 86'400'000;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y)); });
}

struct Property {
    std::string_view name;
    std::string_view value;
};

// Name and value of a content line (the value follows the first colon outside quotes).
Property Split(std::string_view line) {
    bool quoted = false;
    size_t nameEnd = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if ((c == ';' || c == ':') && nameEnd == std::string_view::npos) nameEnd = i;
        if (c == ':') return {line.substr(0, nameEnd), line.substr(i + 1)};
    }
    return {line, {}};
}

int Digits(std::string_view text, size_t at, size_t n, bool* ok) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
            *ok = false;
            return 0;
        }
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "YYYYMMDD[THHMMSS[Z]]" as milliseconds (local or UTC, as written).
std::optional<int64_t> ParseDateTime(std::string_view text) {
    bool ok = true;
    const int year = Digits(text, 0, 4, &ok), month = Digits(text, 4, 2, &ok), day = Digits(text, 6, 2, &ok);
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    int64_t millis = clines::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kMillisPerDay;
    if (text.size() >= 15 && (text[8] == 'T' || text[8] == 't')) {
        const int h = Digits(text, 9, 2, &ok), m = Digits(text, 11, 2, &ok), s = Digits(text, 13, 2, &ok);
        if (!ok || h > 23 || m > 59 || s > 60) return std::nullopt;
        millis += ((h * 60 + m) * 60 + s) * 1000LL;
    }
    return millis;
}

// "+HHMM[SS]" / "-HHMM[SS]" as minutes east of UTC.
std::optional<int32_t> ParseOffset(std::string_view text) {
    if (text.size() < 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    bool ok = true;
    const int h = Digits(text, 1, 2, &ok), m = Digits(text, 3, 2, &ok);
    if (!ok || h > 23 || m > 59) return std::nullopt;
    const int32_t minutes = h * 60 + m;
    return text[0] == '-' ? -minutes : minutes;
}

int WeekdayIndex(std::string_view two) {
    static constexpr const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    for (int i = 0; i < 7; ++i) {
        if (EqualsNoCase(two, kDays[i])) return i;
    }
    return -1;
}

// 0 Sunday to 6 Saturday of days since 1970 (a Thursday).
int WeekdayOf(int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }

unsigned DaysInMonth(int64_t year, unsigned month) {
    const int64_t first = clines::DaysFromCivil(year, month, 1);
    const int64_t next = month == 12 ? clines::DaysFromCivil(year + 1, 1, 1) : clines::DaysFromCivil(year, month + 1, 1);
    return static_cast<unsigned>(next - first);
}

}  // namespace

std::optional<VTimeZone> VTimeZone::Parse(std::string_view text) {
    VTimeZone zone;
    bool inside = false;
    Observance* current = nullptr;
    for (const std::string& line : clines::Unfold(text)) {
        const Property p = Split(line);
        if (!inside) {
            if (EqualsNoCase(p.name, "BEGIN") && EqualsNoCase(p.value, "VTIMEZONE")) {
                inside = true;
                zone.lines_.push_back(line);
            }
            continue;
        }
        zone.lines_.push_back(line);
        if (EqualsNoCase(p.name, "END") && EqualsNoCase(p.value, "VTIMEZONE")) break;
        if (EqualsNoCase(p.name, "BEGIN") && (EqualsNoCase(p.value, "STANDARD") || EqualsNoCase(p.value, "DAYLIGHT"))) {
            zone.observances_.emplace_back();
            current = &zone.observances_.back();
            current->offsetFrom = current->offsetTo = INT32_MIN;
            continue;
        }
        if (EqualsNoCase(p.name, "END")) {
            current = nullptr;
            continue;
        }
        if (current == nullptr) {
            if (EqualsNoCase(p.name, "TZID")) zone.tzid_ = std::string(p.value);
            continue;
        }
        if (EqualsNoCase(p.name, "DTSTART")) {
            if (auto start = ParseDateTime(p.value)) current->start = *start;
        } else if (EqualsNoCase(p.name, "TZOFFSETFROM")) {
            if (auto o = ParseOffset(p.value)) current->offsetFrom = *o;
        } else if (EqualsNoCase(p.name, "TZOFFSETTO")) {
            if (auto o = ParseOffset(p.value)) current->offsetTo = *o;
        } else if (EqualsNoCase(p.name, "RRULE")) {
            std::string_view rest = p.value;
            bool yearly = false;
            while (!rest.empty()) {
                const size_t semi = rest.find(';');
                const std::string_view part = rest.substr(0, semi);
                rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
                const size_t eq = part.find('=');
                if (eq == std::string_view::npos) continue;
                const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
                if (EqualsNoCase(key, "FREQ")) {
                    yearly = EqualsNoCase(value, "YEARLY");
                } else if (EqualsNoCase(key, "BYMONTH")) {
                    bool ok = true;
                    const int m = Digits(value, 0, value.size(), &ok);
                    if (ok && m >= 1 && m <= 12) current->month = static_cast<unsigned>(m);
                } else if (EqualsNoCase(key, "BYDAY") && value.size() >= 2) {
                    const std::string_view ordinal = value.substr(0, value.size() - 2);
                    current->weekday = WeekdayIndex(value.substr(value.size() - 2));
                    int n = 0;
                    bool negative = false;
                    for (const char c : ordinal) {
                        if (c == '-') negative = true;
                        else if (std::isdigit(static_cast<unsigned char>(c))) n = n * 10 + (c - '0');
                    }
                    current->nth = negative ? -n : n;
                } else if (EqualsNoCase(key, "BYMONTHDAY")) {
                    // One day, or the days of one week (8,9,...,14) that a weekday picks from.
                    const std::string_view first = value.substr(0, value.find(','));
                    const bool negative = !first.empty() && first[0] == '-';
                    bool ok = true;
                    const int d = Digits(first, negative ? 1 : 0, first.size() - (negative ? 1 : 0), &ok);
                    if (ok && d >= 1 && d <= 31) current->monthDay = negative ? -d : d;
                } else if (EqualsNoCase(key, "INTERVAL")) {
                    bool ok = true;
                    const int i = Digits(value, 0, value.size(), &ok);
                    if (ok && i >= 1) current->interval = static_cast<unsigned>(i);
                } else if (EqualsNoCase(key, "UNTIL")) {
                    current->until = ParseDateTime(value);
                }
            }
            current->yearly = yearly;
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

std::optional<int64_t> VTimeZone::OnsetInYear(const Observance& o, int64_t year) const {
    int64_t startYear = 0;
    unsigned startMonth = 0, startDay = 0;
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
                day = last - (WeekdayOf(last) - o.weekday + 7) % 7 + 7 * (o.nth + 1);
                if (day < first) return std::nullopt;
            }
        } else {
            const int d = o.monthDay > 0 ? o.monthDay : o.monthDay < 0 ? static_cast<int>(length) + 1 + o.monthDay : static_cast<int>(startDay);
            if (d < 1 || d > static_cast<int>(length)) return std::nullopt;
            day = clines::DaysFromCivil(year, month, static_cast<unsigned>(d));
        }
        local = day * kMillisPerDay + timeOfDay;
        if (local < o.start) return std::nullopt;
    }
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
            if (onset <= utcMillis && (!best || onset > *best)) {
                best = onset;
                offset = o.offsetTo;
            }
        }
    }
    if (best) return offset;
    const auto earliest = std::min_element(observances_.begin(), observances_.end(),
                                           [](const Observance& a, const Observance& b) { return a.start < b.start; });
    return earliest->offsetFrom;
}

int64_t VTimeZone::LocalToUtc(int64_t localMillis) const {
    const int32_t guess = OffsetAtUtc(localMillis);
    const int64_t first = localMillis - guess * kMillisPerMinute;
    const int32_t second = OffsetAtUtc(first);
    const int64_t candidate = localMillis - second * kMillisPerMinute;
    return OffsetAtUtc(candidate) == second ? candidate : first;
}
