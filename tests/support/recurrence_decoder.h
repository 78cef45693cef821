// Test support: parses a recurrence blob (the appointment recurrence structure) back into its fields, independently of the module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace olmtest {

struct DecodedRecurrence {
    uint16_t readerVersion = 0, writerVersion = 0;
    uint16_t frequency = 0, patternType = 0, calendarType = 0;
    uint32_t firstDateTime = 0, period = 0, slidingFlag = 0;
    uint32_t dayMask = 0;      // pattern types 1 and 3
    uint32_t dayOfMonth = 0;   // pattern type 2
    uint32_t weekNumber = 0;   // pattern type 3
    uint32_t endType = 0, occurrenceCount = 0, firstDow = 0;
    std::vector<uint32_t> deletedInstances, modifiedInstances;
    uint32_t startDate = 0, endDate = 0;
    uint32_t readerVersion2 = 0, writerVersion2 = 0;
    int32_t startTimeOffset = 0, endTimeOffset = 0;
    uint16_t exceptionCount = 0;
    uint32_t reservedBlock1Size = 0, reservedBlock2Size = 0;
    size_t size = 0;           // bytes consumed

    // Everything that does not hold in the structure: truncation, bytes left over, unknown
    // codes, versions other than the fixed ones, list counts that overrun.
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
    std::string problemText() const;
};

DecodedRecurrence DecodeRecurrence(std::span<const uint8_t> blob);

// The local days (days since 1970-01-01) on which the pattern's occurrences fall, as a reader of
// the structure takes them: from StartDate's day, every Period days (daily), the days of the
// mask in every Period-th week from the Sunday of StartDate's week (weekly; FirstDOW 0), the
// day of the month (a day past a shorter month's end on its last day) or the nth of the mask's
// days (5: the last) in every Period-th month from StartDate's month (monthly; yearly every 12
// months), on or after StartDate's day; up to EndDate's day (end after a date), OccurrenceCount
// occurrences (end after a count), and never more than limit.
std::vector<int64_t> ExpandRecurrence(const DecodedRecurrence& r, size_t limit);

// Minutes since 1601-01-01 of a UTC calendar instant (exact, for building expectations).
uint32_t MinutesSince1601Utc(int year, int month, int day, int hour, int minute);

}  // namespace olmtest
