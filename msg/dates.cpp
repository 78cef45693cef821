// msg: ISO 8601 text to FILETIME and to minutes since 1601, in exact integer arithmetic.
#include "msg/dates.h"

#include "olm/xml_reader.h"

namespace {

constexpr int64_t kMillisPerMinute = 60000;

int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

uint64_t MillisToFileTime(int64_t millisSince1970) {
    // Unsigned arithmetic: wraps instead of overflowing for instants far outside 1601..30827.
    return static_cast<uint64_t>(millisSince1970) * kFileTimeUnitsPerMillisecond + kFileTimeEpochShift;
}

std::optional<uint64_t> Iso8601ToFileTime(const vesk::WString& text) {
    int64_t millis = 0;
    if (!vesk::Date::iso8601ToMillis(text, millis) || millis < kFileTimeEpochMillis) return std::nullopt;
    return MillisToFileTime(millis);
}

std::optional<uint64_t> ReadContentAsFileTime(OLMXmlReader& reader) {
    vesk::WString content;
    if (!reader.ReadContent(content)) return uint64_t{0};
    return Iso8601ToFileTime(content);
}

uint32_t MillisToMinutesSince1601(int64_t millisSince1970) {
    const int64_t minutes = FloorDiv(millisSince1970, kMillisPerMinute);
    return static_cast<uint32_t>(static_cast<uint64_t>(minutes) + kMinutesEpochShift);
}

uint32_t MinutesSince1601(const vesk::Date& date) { return MillisToMinutesSince1601(date.getTime()); }

int32_t MinutesBetween(const vesk::Date& later, const vesk::Date& earlier, bool addOne) {
    // Wrapping difference, so invalid dates (INT64_MIN) give a meaningless value, never UB.
    uint64_t diff = static_cast<uint64_t>(later.getTime()) - static_cast<uint64_t>(earlier.getTime());
    if (addOne) diff += 1;
    const int64_t millis = static_cast<int64_t>(diff);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(millis / kMillisPerMinute)));
}
