// writers: an event's time-zone definition (PidLidTimeZoneStruct, PidLidAppointmentTimeZoneDefinition*) from the archive's VTIMEZONE.
#include "writers/time_zone.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "writers/vtimezone.h"

namespace {

// One STANDARD or DAYLIGHT observance as far as it was read.
struct Observance {
    bool daylight = false;
    std::optional<int32_t> offsetTo;  // minutes east of UTC
    std::optional<OLMZoneTransition> start;  // DTSTART's date as a transition, time included
    uint16_t startYear = 0;
    uint32_t startKey = 0;  // yyyymmdd, to find the latest
    bool hasRule = false;
    bool ruleEnds = false;  // UNTIL or COUNT: a rule of the past
    std::optional<OLMZoneTransition> rule;  // month, week and day of the yearly rule
    // Set when the rule cannot be put as one weekday in one week of one month; ParseVTimeZone
    // decides whether that matters.
    bool ruleBad = false;
};

using vtz::EqualsNoCase;

// "+HHMM", "-HHMM" or with seconds: minutes east of UTC, within 18 hours.
std::optional<int32_t> ReadOffset(std::string_view text) {
    if (text.size() != 5 && text.size() != 7) return std::nullopt;
    const auto value = vtz::ParseOffset(text);
    // The bounds are exclusive at 19 hours, so "+1859" (1139 minutes) passes and "+1900" does not.
    if (!value || *value >= 19 * 60 || *value <= -19 * 60) return std::nullopt;
    return value;
}

// "yyyymmddThhmmss" (a trailing Z is not expected of a VTIMEZONE but is let through).
bool ReadStart(std::string_view text, Observance& o) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    if (text.size() != 15 || (text[8] != 'T' && text[8] != 't')) return false;
    const auto year = vtz::Digits(text, 0, 4), month = vtz::Digits(text, 4, 2), day = vtz::Digits(text, 6, 2);
    const auto hour = vtz::Digits(text, 9, 2), minute = vtz::Digits(text, 11, 2), second = vtz::Digits(text, 13, 2);
    if (!year || !month || !day || !hour || !minute || !second) return false;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) return false;
    // Only the time of day goes into the transition. Its month, week and weekday come from the
    // rule, and the date is kept as startYear and startKey.
    OLMZoneTransition t;
    t.hour = static_cast<uint16_t>(*hour);
    t.minute = static_cast<uint16_t>(*minute);
    t.second = static_cast<uint16_t>(*second);
    o.start = t;
    o.startYear = static_cast<uint16_t>(*year);
    // Puts the date in one number that sorts by time: 4 November 2007 is 20071104.
    o.startKey = static_cast<uint32_t>(*year * 10000 + *month * 100 + *day);
    return true;
}

// FREQ=YEARLY;BYMONTH=m;BYDAY=nDD (n 1-4, 5 or -1 the last), or BYDAY=DD with BYMONTHDAY days
// of one week (1-7, 8-14, 15-21, 22-28, or from 25 on: the last).
void ReadRule(std::string_view text, Observance& o) {
    // Set before parsing, so that a rule that fails can still be told from an observance without
    // one.
    o.hasRule = true;
    bool yearly = false;
    std::optional<int32_t> month, week, firstMonthDay;
    std::optional<uint16_t> day;
    for (const auto& [key, value] : vtz::RuleParts(text)) {
        if (EqualsNoCase(key, "FREQ")) {
            yearly = EqualsNoCase(value, "YEARLY");
        } else if (EqualsNoCase(key, "UNTIL") || EqualsNoCase(key, "COUNT")) {
            o.ruleEnds = true;
        } else if (EqualsNoCase(key, "BYMONTH")) {
            month = vtz::Digits(value, 0, value.size());
        } else if (EqualsNoCase(key, "BYMONTHDAY")) {
            // Only the first day of the list is looked at; the check below takes it as the start
            // of a seven-day span.
            const std::string_view first = value.substr(0, value.find(','));
            firstMonthDay = vtz::Digits(first, 0, first.size());
        } else if (EqualsNoCase(key, "BYDAY")) {
            // A transition holds a single weekday, so a list such as "SA,SU" cannot be
            // represented.
            if (value.find(',') != std::string_view::npos || value.size() < 2) {
                o.ruleBad = true;
                continue;
            }
            // The weekday is the last two characters and what stands before them is the ordinal:
            // "-1SU" splits into "-1" and "SU". An unknown weekday leaves day empty, which the
            // check after the loop rejects.
            const int weekday = vtz::WeekdayIndex(value.substr(value.size() - 2));
            day = weekday >= 0 ? std::optional<uint16_t>(static_cast<uint16_t>(weekday)) : std::nullopt;
            std::string_view n = value.substr(0, value.size() - 2);
            if (!n.empty() && n[0] == '+') n.remove_prefix(1);
            if (n == "-1") {
                week = 5;
            } else if (!n.empty()) {
                week = vtz::Digits(n, 0, n.size());
            }
        }
    }
    if (!yearly || !month || *month < 1 || *month > 12 || !day) {
        o.ruleBad = true;
        return;
    }
    // An ordinal in BYDAY takes precedence over the month days. Otherwise a span starting on the
    // 8th gives (8 - 1) / 7 + 1 = 2, the second week, and one starting on the 25th or later gives
    // 5, the last. A start on the 10th fits no week and leaves the rule bad.
    if (!week && firstMonthDay) {
        if (*firstMonthDay >= 25) {
            week = 5;
        } else if ((*firstMonthDay - 1) % 7 == 0) {
            week = (*firstMonthDay - 1) / 7 + 1;
        }
    }
    if (!week || *week < 1 || *week > 5) {
        o.ruleBad = true;
        return;
    }
    // The time stays unset here; ParseVTimeZone fills it in from DTSTART.
    OLMZoneTransition t;
    t.month = static_cast<uint16_t>(*month);
    t.dayOfWeek = *day;
    t.day = static_cast<uint16_t>(*week);
    o.rule = t;
}

// Finds the observance of one kind with the latest start; on equal dates the later entry wins.
// With recurring set, only rules that were parsed and have no UNTIL or COUNT qualify, so a rule
// that ended in 2006 gives way to its successor. The result points into the list, which must not
// change while it is used.
const Observance* Latest(const std::vector<Observance>& list, bool daylight, bool recurring) {
    const Observance* best = nullptr;
    for (const Observance& o : list) {
        if (o.daylight != daylight || (recurring && (!o.rule || o.ruleEnds))) continue;
        if (best == nullptr || o.startKey >= best->startKey) best = &o;
    }
    return best;
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Least significant byte first, through unsigned so that the shifts are well defined for negative
// values: -60 is written as C4 FF FF FF.
void PutI32(std::vector<uint8_t>& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A SYSTEMTIME in the relative form (year 0).
void PutTransition(std::vector<uint8_t>& out, const OLMZoneTransition& t) {
    // Eight words, 16 bytes. With year 0 the day field is the week of the month, 5 meaning the
    // last, rather than a date.
    for (uint16_t word : {uint16_t{0}, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, uint16_t{0}}) PutU16(out, word);
}

constexpr int32_t kMaxKeyName = 260;

}  // namespace

// Reads the observances, then reduces them to one rule. If both a standard and a daylight
// observance have a yearly rule still in force, the latest of each make up the two transitions;
// otherwise the zone becomes a fixed offset. Gives nullopt when the text is incomplete or cannot
// be reduced without guessing.
std::optional<OLMZoneRule> ParseVTimeZone(const vesk::WString& ics) {
    const std::optional<VTimeZoneText> zone = VTimeZoneText::Read(ics.toUtf8());
    if (!zone || !zone->complete || zone->observances.empty()) return std::nullopt;
    std::vector<Observance> observances;
    for (const VTimeZoneText::Observance& read : zone->observances) {
        Observance& o = observances.emplace_back();
        o.daylight = read.daylight;
        for (const VTimeZoneText::Property& p : read.properties) {
            if (EqualsNoCase(p.name, "TZOFFSETTO")) {
                o.offsetTo = ReadOffset(p.value);
                // A bad offset or start rejects the whole zone at once, whereas a bad rule is only
                // marked, since it may belong to a period that has ended.
                if (!o.offsetTo) return std::nullopt;
            } else if (EqualsNoCase(p.name, "DTSTART")) {
                if (!ReadStart(p.value, o)) return std::nullopt;
            } else if (EqualsNoCase(p.name, "RRULE")) {
                ReadRule(p.value, o);
            }
        }
    }
    for (const Observance& o : observances)
        if (!o.offsetTo || !o.start) return std::nullopt;

    OLMZoneRule rule;
    rule.name = vesk::WString::fromUtf8(zone->tzid);
    if (rule.name.length() > kMaxKeyName) rule.name.setLength(kMaxKeyName);
    const Observance* standard = Latest(observances, false, true);
    const Observance* daylight = Latest(observances, true, true);
    // Both are needed: a yearly change to daylight time with no yearly change back falls through
    // to the fixed offset.
    if (standard != nullptr && daylight != nullptr) {
        // An observance can hold a parsed rule and still be marked bad, when one BYDAY part was
        // unusable and another was usable.
        if (standard->ruleBad || daylight->ruleBad) return std::nullopt;
        // The bias is what is added to local time to get UTC, the opposite sign of the offset:
        // -300 minutes east gives 300.
        rule.bias = -*standard->offsetTo;
        // Relative to the standard bias: offsets of -300 and -240 give -60, so daylight time lies
        // 300 - 60 = 240 minutes behind UTC.
        rule.daylightBias = *standard->offsetTo - *daylight->offsetTo;
        // The later start year, as the two rules hold together only once both have begun.
        rule.year = std::max(standard->startYear, daylight->startYear);
        for (auto [o, date] : {std::pair{standard, &rule.standardDate}, std::pair{daylight, &rule.daylightDate}}) {
            *date = *o->rule;
            // The time must be set after the rule is copied, because the copy overwrites the whole
            // transition.
            date->hour = o->start->hour;
            date->minute = o->start->minute;
            date->second = o->start->second;
        }
        return rule;
    }
    // No yearly change in force: standard time all year, at the latest standard offset. A rule
    // that cannot be read leaves the zone unknown rather than wrong.
    for (const Observance& o : observances)
        if (o.hasRule && !o.ruleEnds && o.ruleBad) return std::nullopt;
    // Here observances without a rule or with an ended one count too. With daylight entries alone
    // there is no standard offset to use, and the zone stays unknown.
    const Observance* last = Latest(observances, false, false);
    if (last == nullptr) return std::nullopt;
    rule.bias = -*last->offsetTo;
    rule.year = last->startYear;
    return rule;
}

// Always 48 bytes: three biases (12), then twice a year word and a transition (2 + 16). The
// standard bias is 0 because rule.bias already is the standard offset.
std::vector<uint8_t> TimeZoneStructBytes(const OLMZoneRule& rule) {
    std::vector<uint8_t> out;
    PutI32(out, rule.bias);
    PutI32(out, 0);
    PutI32(out, rule.daylightBias);
    PutU16(out, 0);
    PutTransition(out, rule.standardDate);
    PutU16(out, 0);
    PutTransition(out, rule.daylightDate);
    return out;
}

// Writes a header with the key name and exactly one rule, 76 bytes plus two for each UTF-16 unit
// of the name: a name of 10 units gives 96. The two sizes written must match the fields that
// follow them, so a field added here changes kRuleSize or the header size.
std::vector<uint8_t> TimeZoneDefinitionBytes(const OLMZoneRule& rule, bool forRecurrence) {
    constexpr uint16_t kValidKeyName = 0x0002;
    constexpr uint16_t kRuleSize = 0x003E;  // the bytes of a rule after this field
    constexpr uint16_t kEffective = 0x0002, kRecurCurrent = 0x0001;
    // Limits the name again, as the rule need not come from ParseVTimeZone. With 260 units the
    // header size is 526, well within its 16-bit field.
    const auto units = static_cast<uint16_t>(std::min(rule.name.length(), kMaxKeyName));
    std::vector<uint8_t> out = {0x02, 0x01};
    PutU16(out, static_cast<uint16_t>(6 + 2 * units));  // flags, key name length and text, rule count
    PutU16(out, kValidKeyName);
    PutU16(out, units);
    for (int32_t i = 0; i < units; ++i) PutU16(out, rule.name.charAt(i));
    PutU16(out, 1);
    out.push_back(0x02);
    out.push_back(0x01);
    PutU16(out, kRuleSize);
    // The flags are 3 for a recurrence and 2 otherwise; nothing else in the bytes depends on
    // forRecurrence.
    PutU16(out, forRecurrence ? kEffective | kRecurCurrent : kEffective);
    // When the rule starts, as a SYSTEMTIME: 1 January of its year.
    for (uint16_t word : {rule.year, uint16_t{1}, uint16_t{0}, uint16_t{1}, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0}})
        PutU16(out, word);
    PutI32(out, rule.bias);
    PutI32(out, 0);
    PutI32(out, rule.daylightBias);
    PutTransition(out, rule.standardDate);
    PutTransition(out, rule.daylightDate);
    return out;
}
