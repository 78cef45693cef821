// writers: the recurrence element of events and tasks, read into a pattern and written as the recurrence blob.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "halbase/date.h"
#include "halbase/wstring.h"

class OLMXmlReader;
class OLMMsgWriter;

// RecurFrequency codes.
inline constexpr uint32_t kRecurFrequencyDaily = 0x200A;
inline constexpr uint32_t kRecurFrequencyWeekly = 0x200B;
inline constexpr uint32_t kRecurFrequencyMonthly = 0x200C;
inline constexpr uint32_t kRecurFrequencyYearly = 0x200D;

// PatternType values.
inline constexpr uint32_t kPatternTypeDay = 0;
inline constexpr uint32_t kPatternTypeWeek = 1;
inline constexpr uint32_t kPatternTypeMonth = 2;
inline constexpr uint32_t kPatternTypeMonthNth = 3;

// EndType values.
inline constexpr uint32_t kEndTypeAfterDate = 0x2021;
inline constexpr uint32_t kEndTypeAfterCount = 0x2022;
inline constexpr uint32_t kEndTypeNever = 0x2023;

// EndDate of a range without an end: 4500-12-31T23:59 in minutes since 1601.
inline constexpr uint32_t kRecurNoEndDate = 0x5AE980DF;

// The offset to give a pattern of an item without a zone (a task): the range start, which the
// archive gives as the UTC instant of a local midnight, tells it (06:00 UTC: -360 minutes).
inline constexpr int32_t kOffsetFromRangeStart = INT32_MIN;

// Exception codes: the recurrence tag map cannot be registered; a weekly pattern names no day.
inline constexpr int32_t kErrRecurrenceTagMap = -1000;
inline constexpr int32_t kErrRecurrenceNoDay = 15;

// One recurrence element, read and derived. Built for one blob and dropped after it.
//
// Dates that are missing or are not ISO 8601 text count as absent. Without a range start
// (OPFRecurrenceCopyStartDate) the event's start stands in for it; without either there is
// nothing to anchor the pattern to and no blob is written (HasRange() is false). An event
// without a start takes the range start as its start, an event without an end its start as
// its end, so the time offsets are then 0 rather than measured from a meaningless instant.
class RecurrencePattern {
public:
    // Registers the recurrence tag map with the reader (throws kErrRecurrenceTagMap when that
    // fails) and converts the event's start and end texts. offsetMinutes is the item's zone
    // offset, or kOffsetFromRangeStart.
    RecurrencePattern(OLMXmlReader& reader, const vesk::WString& eventStart, const vesk::WString& eventEnd,
                      int32_t offsetMinutes);

    // Reads the children of the recurrence element whose start tag was just read, up to the tag
    // with endId (the element's id in the calling writer's map; the end of the document also
    // ends it), then derives the blob's values. Throws kErrRecurrenceNoDay for a weekly pattern
    // without a day. Text that is no number reads as 0; unknown pattern texts leave the pattern
    // as it was (daily).
    void ReadRecurrence(OLMXmlReader& reader, int32_t endId);

    // Whether there is a range start, without which no blob can be written.
    bool HasRange() const { return rangeStart_.has_value(); }
    // The range start (the event's start when the element has none), milliseconds since 1970.
    int64_t rangeStartMillis() const { return rangeStart_->getTime(); }

    // The blob (76, 80 or 84 bytes, little-endian), valid after ReadRecurrence when HasRange().
    std::vector<uint8_t> EncodeBlob() const;

    // The values the blob is made of.
    uint32_t frequency() const { return frequency_; }
    uint32_t patternType() const { return patternType_; }
    uint32_t firstDateTime() const { return firstDateTime_; }
    uint32_t period() const { return period_; }
    uint32_t dayMask() const { return dayMask_; }
    uint32_t weekNumber() const { return weekNumber_; }
    uint32_t dayOfMonth() const { return dayOfMonth_; }
    uint32_t month() const { return month_; }
    uint32_t endType() const { return endType_; }
    uint32_t occurrenceCount() const { return occurrenceCount_; }
    bool hasEndDate() const { return hasEndDate_; }
    int32_t offsetMinutes() const { return offsetMinutes_; }
    uint32_t startDate() const;
    uint32_t endDate() const;
    int32_t startTimeOffset() const;
    int32_t endTimeOffset() const;

private:
    void HandleTag(int32_t id, OLMXmlReader& reader);
    void ReadDaysOfWeek(OLMXmlReader& reader);
    void CorrectOffset();
    void ComputeFirstDateTime();

    uint32_t frequency_ = kRecurFrequencyDaily;
    uint32_t patternType_ = kPatternTypeDay;
    uint32_t firstDateTime_ = 0;
    uint32_t period_ = 0;
    uint32_t dayMask_ = 0;
    uint32_t weekNumber_ = 1;
    uint32_t dayOfMonth_ = 1;
    uint32_t month_ = 0;
    uint32_t endType_ = kEndTypeNever;
    uint32_t occurrenceCount_ = 0;
    bool hasEndDate_ = false;
    int32_t offsetMinutes_ = 0;
    std::optional<vesk::Date> rangeEnd_;
    std::optional<vesk::Date> rangeStart_;
    std::optional<vesk::Date> eventStart_;
    std::optional<vesk::Date> eventEnd_;
};

// Reads the recurrence element the reader stands in (just after its start tag) and writes its
// blob as the named PtypBinary property with the canonical key (0x82160102 for events,
// 0x81160102 for tasks) in the writer's root storage. Writes nothing, and takes no
// named-property id, when the pattern has no range; skips the property silently when its
// stream cannot be created. Throws what RecurrencePattern throws, the named-property map's 15
// and -15 on a short write.
void WriteRecurrenceBlob(OLMMsgWriter& writer, OLMXmlReader& reader, const vesk::WString& eventStart,
                         const vesk::WString& eventEnd, int32_t offsetMinutes, int32_t endId, uint32_t canonicalKey);
