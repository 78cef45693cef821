// writers: the one reader of VTIMEZONE text (for .ics and .msg alike), and the zone as the .ics writer uses it: its lines, TZID and UTC offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text of the first VTIMEZONE component of a calendar text, read once for the .ics writer
// (VTimeZone below) and the .msg time-zone structures (writers/time_zone.h), each of which gives
// the values its own meaning.
struct VTimeZoneText {
    // A content line of an observance: its name (before parameters) and its value (after the
    // first colon outside double quotes). A line without a colon is no property.
    struct Property {
        std::string name;
        std::string value;
    };
    struct Observance {
        bool daylight = false;  // DAYLIGHT, else STANDARD
        std::vector<Property> properties;  // in the order written
    };
    // The component's lines, unfolded, from BEGIN:VTIMEZONE to END:VTIMEZONE.
    std::vector<std::string> lines;
    std::string tzid;  // the last TZID outside the observances
    std::vector<Observance> observances;
    bool complete = false;  // END:VTIMEZONE was seen

    // nullopt when text (folded lines, CR LF or LF line ends) holds no BEGIN:VTIMEZONE. Any END
    // line ends the observance it stands in.
    static std::optional<VTimeZoneText> Read(std::string_view text);
};

namespace vtz {
bool EqualsNoCase(std::string_view a, std::string_view b);
// The KEY=VALUE parts of an RRULE value, in order; a part without "=" is left out.
std::vector<std::pair<std::string_view, std::string_view>> RuleParts(std::string_view rrule);
// 0 Sunday to 6 Saturday of a two-letter weekday code (SU, MO, ...); -1 for another text.
int WeekdayIndex(std::string_view code);
// The value of text's n digits from at; nullopt when one is not a digit, text ends first or n
// is more than 8 (no zone value is that long).
std::optional<int> Digits(std::string_view text, size_t at, size_t n);
// "+HHMM[SS]" / "-HHMM[SS]" as minutes east of UTC (hours up to 23; seconds not read).
std::optional<int32_t> ParseOffset(std::string_view text);
}  // namespace vtz

// One VTIMEZONE component taken from a calendar text (the archive gives each event's zone as a
// whole VCALENDAR), read as a reader of the .ics reads it: every observance counts from its
// DTSTART on. (The .msg time-zone structures of writers/time_zone.h take only the latest yearly
// rule, which a reader of them applies to the years before it too.) Understands what zone
// definitions hold: STANDARD and DAYLIGHT observances with DTSTART, TZOFFSETFROM, TZOFFSETTO and
// a yearly RRULE by month and (nth or last) weekday, month day, or weekday among the days of one
// week (BYDAY=SU;BYMONTHDAY=8,...,14), with or without UNTIL; RDATE and other rule forms are not
// evaluated, and such an observance counts only at its DTSTART.
class VTimeZone {
public:
    // The first VTIMEZONE of text; nullopt when there is none, it has no TZID or no observance
    // with a readable offset.
    static std::optional<VTimeZone> Parse(std::string_view text);

    const std::string& tzid() const { return tzid_; }
    // The component's lines, unfolded, from BEGIN:VTIMEZONE to END:VTIMEZONE.
    const std::vector<std::string>& lines() const { return lines_; }

    // Minutes east of UTC in force at a UTC instant (milliseconds since 1970). Before the first
    // onset the offset the earliest observance changes from.
    int32_t OffsetAtUtc(int64_t utcMillis) const;
    // The UTC instant of a local wall-clock time; a time in a gap or an overlap takes the offset
    // in force before the change.
    int64_t LocalToUtc(int64_t localMillis) const;

private:
    struct Observance {
        int64_t start = 0;  // DTSTART as local time, in milliseconds
        int32_t offsetFrom = 0, offsetTo = 0;
        bool yearly = false;
        unsigned month = 0;        // BYMONTH
        int nth = 0;               // BYDAY's ordinal: 1 to 5, -1 to -5; 0 with BYMONTHDAY
        int weekday = -1;          // 0 Sunday to 6 Saturday
        int monthDay = 0;          // BYMONTHDAY
        unsigned interval = 1;
        std::optional<int64_t> until;  // UTC milliseconds
    };
    // The onset of an observance in a year as a UTC instant, if it has one there.
    std::optional<int64_t> OnsetInYear(const Observance& o, int64_t year) const;

    std::string tzid_;
    std::vector<std::string> lines_;
    std::vector<Observance> observances_;
};
