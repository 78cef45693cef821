// writers: the RRULE of a recurrence pattern, read once for the .msg blob and the iCalendar rule alike.
#include "writers/recurrence_rule.h"

#include <algorithm>

#include "writers/content_lines.h"
#include "writers/recurrence.h"

namespace {

// 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134'774;
constexpr uint32_t kMinutesPerDay = 1440;

// Bit 0 is Sunday and bit 6 Saturday, so the names come out in week order: 0x22 (bits 1 and 5)
// gives "MO,FR". A mask without these bits gives "", which NthDay rules out itself and the weekly
// case leaves to ReadRecurrence, which throws for a week without a day.
std::string Days(uint32_t mask) {
    static constexpr const char* kNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::string out;
    for (int i = 0; i < 7; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        if (!out.empty()) out += ',';
        out += kNames[i];
    }
    return out;
}

// BYMONTHDAY for a day of the month; false for a day no month has.
bool MonthDay(uint32_t day, std::string& rule) {
    if (day < 1 || day > 31) return false;
    if (day < 29) {
        rule += ";BYMONTHDAY=" + std::to_string(day);
        return true;
    }
    // Lists each day from 28 up to the wanted one and lets BYSETPOS=-1 take the last that the
    // month has. Day 31 gives 28,29,30,31: the 30th in April, the 28th or 29th in February.
    rule += ";BYMONTHDAY=28";
    for (uint32_t d = 29; d <= day; ++d) rule += "," + std::to_string(d);
    rule += ";BYSETPOS=-1";
    return true;
}

// BYDAY and BYSETPOS for the nth (5: last) of the days in the mask.
bool NthDay(uint32_t mask, uint32_t week, std::string& rule) {
    if (week < 1 || week > 5 || (mask & 0x7F) == 0) return false;
    // BYSETPOS counts within the month's matching days taken together, not per weekday: mask 0x3E
    // with week 5 is the last day of the month that is Monday to Friday.
    rule += ";BYDAY=" + Days(mask) + ";BYSETPOS=" + (week == 5 ? std::string("-1") : std::to_string(week));
    return true;
}

}  // namespace

int64_t LocalDayOfPatternMinutes(uint32_t minutesSince1601) {
    // The division drops the time of day before the epoch is shifted: 194,074,560 minutes are
    // 134,774 days, hence day 0. Earlier dates come out negative, which is why the result is
    // signed.
    return static_cast<int64_t>(minutesSince1601 / kMinutesPerDay) - kDays1601To1970;
}

std::optional<std::string> RecurrenceRule(const RecurrencePattern& p,
                                          const std::function<std::string(int64_t lastLocalDay)>& until,
                                          std::string* reason) {
    std::string rule;
    bool ok = true;
    switch (p.frequency()) {
        case kRecurFrequencyDaily:
            // A daily period is in minutes: 4320 gives INTERVAL=3. Anything under one day divides
            // to 0 and is raised to 1, since INTERVAL must be positive.
            rule = "FREQ=DAILY;INTERVAL=" + std::to_string(std::max<uint32_t>(1, p.period() / kMinutesPerDay));
            break;
        case kRecurFrequencyWeekly:
            rule = "FREQ=WEEKLY;INTERVAL=" + std::to_string(std::max<uint32_t>(1, p.period())) + ";BYDAY=" + Days(p.dayMask());
            break;
        case kRecurFrequencyMonthly:
            rule = "FREQ=MONTHLY;INTERVAL=" + std::to_string(std::max<uint32_t>(1, p.period()));
            ok = p.patternType() == kPatternTypeMonthNth ? NthDay(p.dayMask(), p.weekNumber(), rule) : MonthDay(p.dayOfMonth(), rule);
            break;
        case kRecurFrequencyYearly: {
            uint32_t month = p.month();
            // Month 0 means the pattern has no month of its own, so the month is worked out from
            // the local day of the start date.
            if (month == 0) {
                int64_t year = 0;
                unsigned day = 0, m = 0;
                clines::CivilFromDays(LocalDayOfPatternMinutes(p.startDate()), year, m, day);
                month = m;
            }
            // A yearly period is in months, so 24 gives INTERVAL=2.
            rule = "FREQ=YEARLY;INTERVAL=" + std::to_string(std::max<uint32_t>(1, p.period() / 12)) + ";BYMONTH=" + std::to_string(month);
            ok = p.patternType() == kPatternTypeMonthNth ? NthDay(p.dayMask(), p.weekNumber(), rule) : MonthDay(p.dayOfMonth(), rule);
            break;
        }
        default: ok = false; break;
    }
    if (!ok) {
        if (reason != nullptr) *reason = "its recurrence names a day or week that no calendar has";
        return std::nullopt;
    }
    rule += ";WKST=SU";
    switch (p.endType()) {
        case kEndTypeAfterCount:
            if (p.occurrenceCount() == 0) {
                if (reason != nullptr) *reason = "its recurrence ends after 0 occurrences";
                return std::nullopt;
            }
            rule += ";COUNT=" + std::to_string(p.occurrenceCount());
            break;
        case kEndTypeAfterDate:
            // The no-end value counts as a rule without UNTIL, even under this end type; otherwise
            // it would come out as a date in the year 4500.
            if (p.endDate() != kRecurNoEndDate) rule += ";UNTIL=" + until(LocalDayOfPatternMinutes(p.endDate()));
            break;
        default: break;
    }
    return rule;
}
