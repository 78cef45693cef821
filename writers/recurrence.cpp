// writers: the recurrence element of events and tasks, read into a pattern and written as the recurrence blob.
#include "writers/recurrence.h"

#include <array>
#include <iterator>

#include "halbase/exception.h"
#include "msg/dates.h"
#include "msg/message_writer.h"
#include "msg/property_streams.h"
#include "olm/xml_reader.h"
#include "writers/content_values.h"

namespace {

enum RecurrenceTag : int32_t {
    kTagEndDate = 10,
    kTagStartDate = 11,
    kTagOccurrenceCount = 12,
    kTagHasEndDate = 13,
    kTagIsNoEnd = 14,
    kTagIsNumbered = 15,
    kTagPattern = 16,
    kTagDaysOfWeek = 17,
    kTagInterval = 18,
    kTagPatternType = 19,
    kTagWeek = 20,
    kTagMonth = 21,
    kTagDayOfMonth = 22,
    kTagFirstDay = 23,  // allDays; the day elements run from here to kTagLastDay
    kTagLastDay = 32,
};

// Ascending byte order of the names, as the reader requires.
constexpr OLMTagMapEntry kRecurrenceTagMap[] = {
    {kTagEndDate, "OPFRecurrenceCopyEndDate"},
    {kTagStartDate, "OPFRecurrenceCopyStartDate"},
    {kTagOccurrenceCount, "OPFRecurrenceGetOccurenceCount"},
    {kTagHasEndDate, "OPFRecurrenceHasEndDate"},
    {kTagIsNoEnd, "OPFRecurrenceIsNoEnd"},
    {kTagIsNumbered, "OPFRecurrenceIsNumbered"},
    {kTagPattern, "OPFRecurrencePattern"},
    {kTagDayOfMonth, "OPFRecurrencePatternDayOfMonth"},
    {kTagDaysOfWeek, "OPFRecurrencePatternDaysOfWeek"},
    {kTagInterval, "OPFRecurrencePatternInterval"},
    {kTagMonth, "OPFRecurrencePatternMonth"},
    {kTagPatternType, "OPFRecurrencePatternType"},
    {kTagWeek, "OPFRecurrencePatternWeek"},
    {23, "allDays"},
    {24, "friday"},
    {25, "monday"},
    {26, "saturday"},
    {27, "sunday"},
    {28, "thursday"},
    {29, "tuesday"},
    {30, "wednesday"},
    {31, "weekdays"},
    {32, "weekenddays"},
};
static_assert(std::size(kRecurrenceTagMap) == 23);

// Day mask bits of the day elements, indexed by tag id - kTagFirstDay.
constexpr uint32_t kDayBits[] = {0x7F, 0x20, 0x02, 0x40, 0x01, 0x10, 0x04, 0x08, 0x3E, 0x41};
static_assert(std::size(kDayBits) == kTagLastDay - kTagFirstDay + 1);
constexpr uint32_t kAllDays = 0x7F;

struct PatternKind {
    const char* text;
    uint32_t frequency;
    uint32_t patternType;
};
constexpr PatternKind kPatternKinds[] = {
    {"OPFRecurrencePatternDaily", kRecurFrequencyDaily, kPatternTypeDay},
    {"OPFRecurrencePatternWeekly", kRecurFrequencyWeekly, kPatternTypeWeek},
    {"OPFRecurrencePatternRelativeMonthly", kRecurFrequencyMonthly, kPatternTypeMonthNth},
    {"OPFRecurrencePatternAbsoluteMonthly", kRecurFrequencyMonthly, kPatternTypeMonth},
    {"OPFRecurrencePatternRelativeYearly", kRecurFrequencyYearly, kPatternTypeMonthNth},
    {"OPFRecurrencePatternAbsoluteYearly", kRecurFrequencyYearly, kPatternTypeMonth},
};

constexpr uint32_t kMinutesPerDay = 1440;
constexpr uint32_t kMinutesPerWeek = 10080;

// Blob constants.
constexpr uint16_t kReaderVersion = 0x3004;
constexpr uint16_t kWriterVersion = 0x3004;
constexpr uint32_t kReaderVersion2 = 0x3006;
constexpr uint32_t kWriterVersion2 = 0x3009;

// A date text that is ISO 8601 and lies where minutes since 1601 can count it; absent otherwise.
std::optional<vesk::Date> ParseDate(const vesk::WString& text) {
    int64_t millis = 0;
    if (!vesk::Date::iso8601ToMillis(text, millis)) return std::nullopt;
    vesk::SystemTime unused{};
    if (!vesk::Date::millisToSystemTime(millis, unused)) return std::nullopt;
    return vesk::Date::fromMillis(millis);
}

class BlobBuilder {
public:
    void u16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

RecurrencePattern::RecurrencePattern(OLMXmlReader& reader, const vesk::WString& eventStart,
                                     const vesk::WString& eventEnd, int32_t offsetMinutes)
    : offsetMinutes_(offsetMinutes), eventStart_(ParseDate(eventStart)), eventEnd_(ParseDate(eventEnd)) {
    if (reader.AddTagMap(kRecurrenceTagMap, std::size(kRecurrenceTagMap)) != 0)
        throw vesk::Exception(kErrRecurrenceTagMap);
}

void RecurrencePattern::ReadRecurrence(OLMXmlReader& reader, int32_t endId) {
    OLMXmlTag tag;
    while (reader.ReadNextTag(tag)) {
        if (!tag.IsEndTag()) HandleTag(tag.TagId(), reader);
        if (tag.TagId() == endId) break;
    }

    // A range without its own start begins with the event; an event without a start or an end
    // has no length of its own (see the class comment).
    if (!rangeStart_) rangeStart_ = eventStart_;
    if (!rangeStart_) return;
    if (!eventStart_) eventStart_ = rangeStart_;
    if (!eventEnd_) eventEnd_ = eventStart_;

    if (offsetMinutes_ == kOffsetFromRangeStart) {
        // Minutes east of UTC that make the range start a local midnight: from -12 to +12 hours.
        const int64_t tod = ((rangeStart_->getTime() % vesk::Date::kMillisPerDay) + vesk::Date::kMillisPerDay) %
                            vesk::Date::kMillisPerDay / 60000;
        offsetMinutes_ = static_cast<int32_t>(tod <= 720 ? -tod : 1440 - tod);
    }
    CorrectOffset();
    // An interval of 0 would divide the first date-time by zero; it means every day or week.
    if (period_ == 0 && (frequency_ == kRecurFrequencyDaily || frequency_ == kRecurFrequencyWeekly)) period_ = 1;
    if (period_ != 0) {
        if (frequency_ == kRecurFrequencyDaily) period_ *= kMinutesPerDay;
        if (frequency_ == kRecurFrequencyYearly) period_ = 12;
    }
    ComputeFirstDateTime();
}

void RecurrencePattern::HandleTag(int32_t id, OLMXmlReader& reader) {
    switch (id) {
        case kTagEndDate:
        case kTagStartDate: {
            vesk::WString text;
            reader.ReadContent(text);
            (id == kTagEndDate ? rangeEnd_ : rangeStart_) = ParseDate(text);
            break;
        }
        case kTagOccurrenceCount: occurrenceCount_ = static_cast<uint32_t>(ReadNumber(reader)); break;
        case kTagHasEndDate: hasEndDate_ = ReadNumber(reader) != 0; break;
        case kTagIsNoEnd:
            // Looks at has end date as it stands now, so only an earlier OPFRecurrenceHasEndDate counts.
            endType_ = ReadNumber(reader) != 0 ? kEndTypeNever : (hasEndDate_ ? kEndTypeAfterDate : kEndTypeAfterCount);
            break;
        case kTagDaysOfWeek: ReadDaysOfWeek(reader); break;
        case kTagInterval: period_ = static_cast<uint32_t>(ReadNumber(reader)); break;
        case kTagPatternType: {
            vesk::WString text;
            reader.ReadContent(text);
            for (const PatternKind& kind : kPatternKinds) {
                if (text.equalsIgnoreCase(kind.text)) {
                    frequency_ = kind.frequency;
                    patternType_ = kind.patternType;
                    break;
                }
            }
            break;
        }
        case kTagWeek: {
            const int32_t week = ReadNumber(reader);
            weekNumber_ = week >= 1 && week <= 5 ? static_cast<uint32_t>(week) : 0;
            break;
        }
        case kTagMonth: {
            // A month outside the year means none, as the week of the month does.
            const int32_t month = ReadNumber(reader);
            month_ = month >= 1 && month <= 12 ? static_cast<uint32_t>(month) : 0;
            break;
        }
        case kTagDayOfMonth: dayOfMonth_ = static_cast<uint32_t>(ReadNumber(reader)); break;
        default: break;
    }
}

void RecurrencePattern::ReadDaysOfWeek(OLMXmlReader& reader) {
    uint32_t mask = 0;
    OLMXmlTag tag;
    while (reader.ReadNextTag(tag) && tag.TagId() != kTagDaysOfWeek) {
        if (tag.IsEndTag() || mask == kAllDays) continue;
        const int32_t id = tag.TagId();
        if (ReadNumber(reader) != 0 && id >= kTagFirstDay && id <= kTagLastDay) mask |= kDayBits[id - kTagFirstDay];
    }
    dayMask_ = mask;
}

void RecurrencePattern::CorrectOffset() {
    vesk::SystemTime st{};
    vesk::Date::millisToSystemTime(rangeStart_->getTime(), st);  // in range: ParseDate checked it
    const int32_t minute = st.wMinute == 29 ? 30 : st.wMinute;
    const int32_t hours = offsetMinutes_ / 60;
    const int32_t rest = offsetMinutes_ % 60;
    int32_t localHour = st.wHour;
    if (rest > 0 && minute + rest == 60) ++localHour;
    // A range that starts at local midnight keeps the offset; any other start hour is taken to
    // be one hour off (a daylight-saving shift) and gets an hour more.
    const auto shifted = static_cast<uint16_t>(localHour + hours);
    if (shifted != 0 && shifted != 24) offsetMinutes_ = static_cast<int32_t>(static_cast<uint32_t>(offsetMinutes_) + 60);
}

void RecurrencePattern::ComputeFirstDateTime() {
    if (patternType_ == kPatternTypeMonthNth) {
        firstDateTime_ = 0;
        return;
    }
    // The products are taken in 64 bits so that an absurd interval cannot wrap to a zero divisor.
    switch (frequency_) {
        case kRecurFrequencyDaily:
            firstDateTime_ = static_cast<uint32_t>(startDate() % static_cast<uint64_t>(period_));
            break;
        case kRecurFrequencyWeekly: {
            uint32_t index = 0;
            while (index < 7 && (dayMask_ & (1u << index)) == 0) ++index;
            if (index == 7) throw vesk::Exception(kErrRecurrenceNoDay);
            const uint32_t weekStart = startDate() - index * kMinutesPerDay;
            firstDateTime_ = static_cast<uint32_t>(weekStart % (static_cast<uint64_t>(period_) * kMinutesPerWeek));
            break;
        }
        default:
            // Monthly and yearly: the minutes from 1601-01-01 to the first day of that month of 1601.
            firstDateTime_ = month_ == 0 ? 0
                                         : static_cast<uint32_t>(
                                               (vesk::Date::calendarDateToMillis(1601, static_cast<int32_t>(month_), 1, 0, 0, 0, 0) -
                                                vesk::Date::calendarDateToMillis(1601, 1, 1, 0, 0, 0, 0)) /
                                               60000);
            break;
    }
}

uint32_t RecurrencePattern::startDate() const {
    return MinutesSince1601(*rangeStart_) + static_cast<uint32_t>(offsetMinutes_);
}

uint32_t RecurrencePattern::endDate() const {
    if (!hasEndDate_ || !rangeEnd_) return kRecurNoEndDate;
    return MinutesSince1601(*rangeEnd_) + static_cast<uint32_t>(offsetMinutes_);
}

// Both offsets are measured between the unshifted instants, so the zone offset cancels out.
int32_t RecurrencePattern::startTimeOffset() const { return MinutesBetween(*eventStart_, *rangeStart_, true); }
int32_t RecurrencePattern::endTimeOffset() const { return MinutesBetween(*eventEnd_, *rangeStart_, false); }

std::vector<uint8_t> RecurrencePattern::EncodeBlob() const {
    BlobBuilder b;
    b.u16(kReaderVersion);
    b.u16(kWriterVersion);
    b.u16(static_cast<uint16_t>(frequency_));
    b.u16(static_cast<uint16_t>(patternType_));
    b.u16(0);  // CalendarType: Gregorian
    b.u32(firstDateTime_);
    b.u32(period_);
    b.u32(0);  // SlidingFlag
    switch (patternType_) {
        case kPatternTypeWeek: b.u32(dayMask_); break;
        case kPatternTypeMonth: b.u32(dayOfMonth_); break;
        case kPatternTypeMonthNth:
            b.u32(dayMask_);
            b.u32(weekNumber_);
            break;
        default: break;
    }
    b.u32(endType_);
    b.u32(occurrenceCount_);
    b.u32(0);  // FirstDOW: Sunday
    b.u32(0);  // DeletedInstanceCount
    b.u32(0);  // ModifiedInstanceCount
    b.u32(startDate());
    b.u32(endDate());
    b.u32(kReaderVersion2);
    b.u32(kWriterVersion2);
    b.u32(static_cast<uint32_t>(startTimeOffset()));
    b.u32(static_cast<uint32_t>(endTimeOffset()));
    b.u16(0);  // ExceptionCount
    b.u32(0);  // ReservedBlock1Size
    b.u32(0);  // ReservedBlock2Size
    return b.take();
}

void WriteRecurrenceBlob(OLMMsgWriter& writer, OLMXmlReader& reader, const vesk::WString& eventStart,
                         const vesk::WString& eventEnd, int32_t offsetMinutes, int32_t endId, uint32_t canonicalKey) {
    RecurrencePattern pattern(reader, eventStart, eventEnd, offsetMinutes);
    pattern.ReadRecurrence(reader, endId);
    if (!pattern.HasRange()) return;
    const std::vector<uint8_t> blob = pattern.EncodeBlob();

    const uint32_t tag = writer.GetNamedPropertyTag(canonicalKey);
    ScopedIO stream = CreatePropertyStream(writer.rootStorage(), tag);
    if (!stream) return;
    const auto size = static_cast<uint32_t>(blob.size());
    if (WriteBytes(stream.get(), blob.data(), size) != size) throw vesk::Exception(kErrShortWrite);
    writer.AddProperty(tag, size, 0);
}
