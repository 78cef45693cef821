// writers: the RRULE of a recurrence pattern, read once for the .msg blob and the iCalendar rule alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class RecurrencePattern;

// Days since 1970 of the local day a pattern's minutes since 1601 fall on.
int64_t LocalDayOfPatternMinutes(uint32_t minutesSince1601);

// The RRULE value that means what the pattern's blob means: FREQ and INTERVAL from the frequency
// and period (a yearly period is 12 months: INTERVAL=1), BYDAY from the day mask, BYMONTHDAY from
// the day of the month (a day past the end of a shorter month falls on its last day, as in the
// blob: 28 to 31 with BYSETPOS=-1), BYDAY with BYSETPOS from the week of the month (5: the last),
// BYMONTH from the month (else the month of the range start), WKST=SU (the blob's first day of
// the week), and the end: COUNT, or UNTIL from the end date's local day, written by until (it is
// given the day, as days since 1970, and returns the UNTIL text), or none.
//
// nullopt, with *reason set, when the pattern holds what no rule can mean: a week of the month
// out of 1 to 5, a day of the month out of 1 to 31, a relative pattern without a day, an end
// after 0 occurrences.
std::optional<std::string> RecurrenceRule(const RecurrencePattern& pattern,
                                          const std::function<std::string(int64_t lastLocalDay)>& until,
                                          std::string* reason);
