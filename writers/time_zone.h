// writers: an event's time-zone definition (PidLidTimeZoneStruct, PidLidAppointmentTimeZoneDefinition*) from the archive's VTIMEZONE.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "halbase/wstring.h"

// When a zone changes between standard and daylight time, in the relative form of the time-zone
// structures: the day-th dayOfWeek (0 Sunday) of month, 5 meaning the last, at hour:minute:second
// of the local time before the change. All 0 for a zone without daylight time.
struct OLMZoneTransition {
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
};

// A zone's current rule.
struct OLMZoneRule {
    vesk::WString name;        // the VTIMEZONE's TZID
    int32_t bias = 0;          // minutes, UTC = local standard time + bias (420 for UTC-07:00)
    int32_t daylightBias = 0;  // minutes added to bias in daylight time (-60); 0 without it
    uint16_t year = 0;         // the year the rule took effect (the later of the two DTSTARTs)
    OLMZoneTransition standardDate;
    OLMZoneTransition daylightDate;
};

// The rule of the first VTIMEZONE in an iCalendar text (folded lines, CR LF or LF line ends):
// its latest STANDARD and DAYLIGHT observances that recur yearly without an end (TZOFFSETTO,
// DTSTART, RRULE with FREQ=YEARLY, BYMONTH and BYDAY "2SU" / "-1SU", or BYDAY "SU" with a
// BYMONTHDAY week such as 8-14). A zone whose observances do not recur has no daylight time and
// takes the latest STANDARD's offset. Empty when the text holds no VTIMEZONE or one that cannot
// be read that way (a missing or bad offset or date, a rule of another form).
std::optional<OLMZoneRule> ParseVTimeZone(const vesk::WString& ics);

// PidLidTimeZoneStruct: lBias, lStandardBias (0), lDaylightBias, then the standard and the
// daylight transition, each a year word (0) and a SYSTEMTIME. 48 bytes.
std::vector<uint8_t> TimeZoneStructBytes(const OLMZoneRule& rule);

// A time-zone definition with the rule as its one TZRule (the PidLidAppointmentTimeZone-
// Definition... layout): version 2.1, the key name (the rule's name, at most 260 units), the
// rule starting on 1 January of its year, flagged effective (2), and for a recurrence's
// definition also as the series' rule (1).
std::vector<uint8_t> TimeZoneDefinitionBytes(const OLMZoneRule& rule, bool forRecurrence);
