// Test support: parses a recurrence blob (the appointment recurrence structure) back into its fields, independently of the module.
#include "support/recurrence_decoder.h"

#include <algorithm>

namespace olmtest {

namespace {

// Reads a recurrence blob into a DecodedRecurrence and can list the days it describes.
// DecodeRecurrence walks the bytes front to back with a Cursor, which shares the result's problems
// list, and then checks the values; bad input adds to that list instead of stopping the decoding.
// ExpandRecurrence takes the decoded fields and steps through days, weeks or months, with the
// civil date helpers for the calendar arithmetic. Blob dates are minutes since 1601, while the
// returned days count from 1970-01-01.
class Cursor {
public:
    Cursor(std::span<const uint8_t> bytes, std::vector<std::string>& problems) : bytes_(bytes), problems_(problems) {}

    uint32_t take(size_t width, const char* field) {
        if (pos_ + width > bytes_.size()) {
            if (!truncated_) problems_.push_back(std::string("truncated at ") + field);
            truncated_ = true;
            // Jumping to the end makes later reads fail too, so leftover bytes are not taken for
            // another field. Only the first failure is reported.
            pos_ = bytes_.size();
            return 0;
        }
        uint32_t value = 0;
        // Little-endian: the bytes 04 30 give 0x3004.
        for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += width;
        return value;
    }
    uint16_t u16(const char* field) { return static_cast<uint16_t>(take(2, field)); }
    uint32_t u32(const char* field) { return take(4, field); }
    size_t pos() const { return pos_; }
    bool truncated() const { return truncated_; }

private:
    std::span<const uint8_t> bytes_;
    std::vector<std::string>& problems_;
    size_t pos_ = 0;
    bool truncated_ = false;
};

// Counts days from 1970-01-01. The year is taken to begin in March, which puts the leap day last.
// For 1970-01-01 that is year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
// 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::string DecodedRecurrence::problemText() const {
    std::string text;
    for (const std::string& p : problems) text += p + "; ";
    return text;
}

DecodedRecurrence DecodeRecurrence(std::span<const uint8_t> blob) {
    DecodedRecurrence r;
    Cursor c(blob, r.problems);
    r.readerVersion = c.u16("ReaderVersion");
    r.writerVersion = c.u16("WriterVersion");
    r.frequency = c.u16("RecurFrequency");
    r.patternType = c.u16("PatternType");
    r.calendarType = c.u16("CalendarType");
    r.firstDateTime = c.u32("FirstDateTime");
    r.period = c.u32("Period");
    r.slidingFlag = c.u32("SlidingFlag");
    // The pattern type decides how many bytes follow: none for 0, four for 1 and 2, eight for 3.
    // An unknown type takes none, so the next field is read from this same position.
    switch (r.patternType) {
        case 0: break;
        case 1: r.dayMask = c.u32("PatternTypeSpecific"); break;
        case 2: r.dayOfMonth = c.u32("PatternTypeSpecific"); break;
        case 3:
            r.dayMask = c.u32("PatternTypeSpecific");
            r.weekNumber = c.u32("PatternTypeSpecific.N");
            break;
        default: r.problems.push_back("unknown PatternType " + std::to_string(r.patternType)); break;
    }
    r.endType = c.u32("EndType");
    r.occurrenceCount = c.u32("OccurrenceCount");
    r.firstDow = c.u32("FirstDOW");
    const uint32_t deleted = c.u32("DeletedInstanceCount");
    // The count comes from the blob, so the loop also stops at truncation; the read that fails
    // still adds one 0.
    for (uint32_t i = 0; i < deleted && !c.truncated(); ++i) r.deletedInstances.push_back(c.u32("DeletedInstanceDates"));
    const uint32_t modified = c.u32("ModifiedInstanceCount");
    for (uint32_t i = 0; i < modified && !c.truncated(); ++i) r.modifiedInstances.push_back(c.u32("ModifiedInstanceDates"));
    r.startDate = c.u32("StartDate");
    r.endDate = c.u32("EndDate");
    r.readerVersion2 = c.u32("ReaderVersion2");
    r.writerVersion2 = c.u32("WriterVersion2");
    r.startTimeOffset = static_cast<int32_t>(c.u32("StartTimeOffset"));
    r.endTimeOffset = static_cast<int32_t>(c.u32("EndTimeOffset"));
    r.exceptionCount = c.u16("ExceptionCount");
    if (r.exceptionCount != 0) r.problems.push_back("exceptions are not decoded");
    r.reservedBlock1Size = c.u32("ReservedBlock1Size");
    r.reservedBlock2Size = c.u32("ReservedBlock2Size");
    r.size = c.pos();
    if (!c.truncated() && c.pos() != blob.size())
        r.problems.push_back(std::to_string(blob.size() - c.pos()) + " bytes after the structure");

    // These checks also run on a truncated blob, where the zeros of missing fields can add further
    // problems.
    if (r.readerVersion != 0x3004 || r.writerVersion != 0x3004) r.problems.push_back("ReaderVersion/WriterVersion not 0x3004");
    if (r.readerVersion2 != 0x3006) r.problems.push_back("ReaderVersion2 not 0x3006");
    if (r.writerVersion2 < 0x3006) r.problems.push_back("WriterVersion2 below 0x3006");
    if (r.frequency < 0x200A || r.frequency > 0x200D) r.problems.push_back("unknown RecurFrequency " + std::to_string(r.frequency));
    if (r.endType < 0x2021 || r.endType > 0x2023) r.problems.push_back("unknown EndType " + std::to_string(r.endType));
    if (r.firstDow > 6) r.problems.push_back("FirstDOW beyond Saturday");
    if (r.patternType == 3 && (r.weekNumber < 1 || r.weekNumber > 5)) r.problems.push_back("week of the month not 1..5");
    if ((r.patternType == 1 || r.patternType == 3) && (r.dayMask == 0 || r.dayMask > 0x7F))
        r.problems.push_back("day mask names no day or other bits");
    if (r.endDate != 0x5AE980DF && r.endDate < r.startDate) r.problems.push_back("EndDate before StartDate");
    return r;
}

// 1970-01-01 00:00 gives 134774 * 1440 = 194074560.
uint32_t MinutesSince1601Utc(int year, int month, int day, int hour, int minute) {
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                         DaysFromCivil(1601, 1, 1);
    return static_cast<uint32_t>(days * 1440 + hour * 60 + minute);
}

namespace {

// Undoes DaysFromCivil with the same March-based year: mp 0 is March, while 10 and 11 are January
// and February of the next civil year, hence the m <= 2 added to y.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Sunday is 0, so the result is also the bit number in dayMask. Adding 11 keeps the sum positive
// before 1970: day -1 gives 10 % 7 = 3, a Wednesday.
int WeekdayOf(int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }  // 1970-01-01: Thursday

constexpr int64_t kDays1601To1970 = 134774;

}  // namespace

// Returns days in rising order, at most limit of them. Deleted and modified instances are not
// applied, and an unknown frequency gives an empty list.
std::vector<int64_t> ExpandRecurrence(const DecodedRecurrence& r, size_t limit) {
    std::vector<int64_t> days;
    const int64_t start = static_cast<int64_t>(r.startDate / 1440) - kDays1601To1970;
    const int64_t last = static_cast<int64_t>(r.endDate / 1440) - kDays1601To1970;
    size_t cap = limit;
    if (r.endType == 0x2022) cap = std::min<size_t>(cap, r.occurrenceCount);
    // Accepts a day in order; false once the series is over.
    const auto take = [&](int64_t day) {
        if (day < start) return true;
        if (r.endType == 0x2021 && day > last) return false;
        if (days.size() >= cap) return false;
        days.push_back(day);
        return days.size() < cap;
    };
    if (cap == 0 || r.period == 0) return days;
    switch (r.frequency) {
        case 0x200A:
            for (int64_t day = start;; day += r.period / 1440) {
                if (!take(day)) break;
            }
            break;
        case 0x200B: {
            // Weeks begin on Sunday here so that mask bit i is the day week + i. For a Wednesday
            // start the first week begins three days earlier, and take passes over the days before
            // the start.
            const int64_t firstWeek = start - WeekdayOf(start);
            for (int64_t week = firstWeek;; week += 7 * static_cast<int64_t>(r.period)) {
                bool more = true;
                for (int i = 0; i < 7 && more; ++i) {
                    if (r.dayMask & (1u << i)) more = take(week + i);
                }
                // With no day bit set, take is never called and could not end the loop.
                if (!more || (r.dayMask & 0x7F) == 0) break;
            }
            break;
        }
        case 0x200C:
        case 0x200D: {
            const int64_t step = r.frequency == 0x200D ? 12 : r.period;
            int64_t year = 0;
            unsigned month = 0, dayOfStart = 0;
            CivilFromDays(start, year, month, dayOfStart);
            // Months are counted in one number so that a step can cross years: November 2023 is
            // 24286, and three months on, 24289 splits into year 2024, month 2.
            for (int64_t index = year * 12 + (month - 1);; index += step) {
                const int64_t y = index / 12;
                const auto m = static_cast<unsigned>(index % 12 + 1);
                const int64_t first = DaysFromCivil(y, m, 1);
                const int64_t next = m == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, m + 1, 1);
                int64_t day = -1;
                if (r.patternType == 2) {
                    // A day beyond the end of the month falls on its last day: 31 in April gives
                    // the 30th.
                    day = first + std::min<int64_t>(r.dayOfMonth, next - first) - 1;
                } else {
                    std::vector<int64_t> matching;
                    for (int64_t d = first; d < next; ++d) {
                        if (r.dayMask & (1u << WeekdayOf(d))) matching.push_back(d);
                    }
                    if (matching.empty() || r.weekNumber < 1 || r.weekNumber > 5) break;
                    // Week 5 means the last match. The matches of all mask days are numbered
                    // together: Monday to Friday (0x3E) with week 1 is the first weekday, the 3rd
                    // in a month that begins on a Saturday.
                    day = r.weekNumber == 5 ? matching.back() : matching.size() >= r.weekNumber ? matching[r.weekNumber - 1] : -1;
                }
                if (day >= 0 && !take(day)) break;
                if (y > 9999) break;
            }
            break;
        }
        default: break;
    }
    return days;
}

}  // namespace olmtest
