// writers: content lines of iCalendar and vCard: text escaping, parameter values, folding at 75 octets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clines {

// The longest line, in octets without its CRLF, that the calendar and card formats allow.
inline constexpr size_t kFoldOctets = 75;

// A TEXT value: backslash, semicolon and comma escaped with a backslash, every line end (CRLF,
// LF or a lone CR) as "\n", other control characters but tab dropped (no reader accepts them).
std::string EscapeText(std::string_view utf8);

// A list of TEXT values (CATEGORIES): each escaped, joined by commas.
std::string TextList(const std::vector<std::string>& values);

// A parameter value: as it is when it holds none of ";:,", else in double quotes. A double quote
// cannot be carried by either form and becomes an apostrophe; control characters are dropped.
std::string ParamValue(std::string_view utf8);

// One content line "NAME;PARAMS:value" (params already joined, each with its leading ";")
// folded: CRLF and a space before any octet that would make a line longer than kFoldOctets,
// never inside a UTF-8 sequence. Ends with CRLF.
std::string Line(std::string_view name, std::string_view params, std::string_view value);

// The same fold over a line given whole (a line copied from the archive).
std::string Fold(std::string_view line);

// Lines of text with folded continuations joined again (RFC 5545 unfolding), any line end.
std::vector<std::string> Unfold(std::string_view text);

// "mailto:" and the address, with what a URI cannot hold percent-encoded (UTF-8 bytes too).
std::string MailtoUri(std::string_view address);

// "YYYYMMDDTHHMMSSZ", "YYYYMMDDTHHMMSS" (local time, no zone mark) and "YYYYMMDD" for
// milliseconds since 1970; instants outside the years 1601 to 9999 are clamped into them.
std::string UtcDateTime(int64_t millis);
std::string LocalDateTime(int64_t millis);
std::string Date(int64_t millis);
// "YYYY-MM-DD" (a vCard date) and "YYYY-MM-DDTHH:MM:SSZ" (a vCard 3.0 timestamp).
std::string IsoDate(int64_t millis);
std::string IsoTimestamp(int64_t millis);

// Days since 1970-01-01 for a civil date and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

}  // namespace clines
