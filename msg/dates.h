// msg: ISO 8601 text to FILETIME and to minutes since 1601, in exact integer arithmetic.
#pragma once

#include <cstdint>
#include <optional>

#include "halbase/date.h"
#include "halbase/wstring.h"

class OLMXmlReader;

// FILETIME: 100-ns units since 1601-01-01T00:00:00 UTC.
inline constexpr uint64_t kFileTimeUnitsPerMillisecond = 10000;
// 1601-01-01 to 1970-01-01 in FILETIME units (369 years, 89 of them leap years).
inline constexpr uint64_t kFileTimeEpochShift = 116444736000000000ULL;
// 1601-01-01T00:00:00 in milliseconds since 1970.
inline constexpr int64_t kFileTimeEpochMillis = -11644473600000LL;
// 1601-01-01 to 1970-01-01 in minutes.
inline constexpr uint32_t kMinutesEpochShift = 194074560;

// The FILETIME of an instant given in milliseconds since 1970 (negative before), wrapping in
// 64 bits: 1601-01-01 gives 0, earlier instants wrap to large values.
uint64_t MillisToFileTime(int64_t millisSince1970);

// The FILETIME of an ISO 8601 text (any form vesk::Date::iso8601ToMillis reads; a text without
// a zone is UTC). Empty when the text is not a date, or names an instant before 1601-01-01 that
// a FILETIME cannot hold: callers then write no property.
std::optional<uint64_t> Iso8601ToFileTime(const vesk::WString& text);

// Reads the whole text content of the current element and converts it. An element without
// text gives 0 (queued like any other value); text that is not a date gives nothing.
std::optional<uint64_t> ReadContentAsFileTime(OLMXmlReader& reader);

// Whole minutes since 1601-01-01, rounded down (an instant before a whole minute belongs to
// the minute before it), modulo 2^32. For an invalid date the result is meaningless: check
// date.isValid() first where it matters.
uint32_t MinutesSince1601(const vesk::Date& date);
uint32_t MillisToMinutesSince1601(int64_t millisSince1970);

// Whole minutes from earlier to later, truncated toward zero, low 32 bits; with addOne one
// millisecond is added to the later instant first.
int32_t MinutesBetween(const vesk::Date& later, const vesk::Date& earlier, bool addOne);
