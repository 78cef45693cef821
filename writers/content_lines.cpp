// writers: content lines of iCalendar and vCard: text escaping, parameter values, folding at 75 octets.
#include "writers/content_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "halbase/date.h"

namespace clines {

namespace {

// Builds and takes apart the text lines of the calendar and card formats, working on UTF-8 bytes
// without shared state. Values are escaped first (EscapeText, ParamValue, MailtoUri, the date
// functions), then Line joins name, parameters and value and hands the whole to Fold, which adds
// the line breaks. Escaping has to come before folding, since EscapeText would turn the breaks of
// a fold into text. Dates go through ToCivil, which clamps them, and Format, which sets the
// separators.
constexpr int64_t kMillisPerDay = 86'400'000;

// Division rounded toward minus infinity, where C++ rounds toward zero. One millisecond before
// 1970 is -1: -1 / 86400000 is 0 with a remainder, the signs differ, so 1 is taken off and the
// result is day -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

Civil ToCivil(int64_t millis) {
    // Clamped to the years every format here can write and the core library can count.
    static const int64_t kMin = vesk::Date::calendarDateToMillis(1601, 1, 1, 0, 0, 0, 0);
    static const int64_t kMax = vesk::Date::calendarDateToMillis(9999, 12, 31, 23, 59, 59, 0);
    vesk::SystemTime st{};
    vesk::Date::millisToSystemTime(std::clamp(millis, kMin, kMax), st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

// The civil fields of an instant with the separators given: date, "T", time and zone mark.
std::string Format(int64_t millis, bool withTime, const char* dateSep, const char* timeSep, const char* zone) {
    const Civil c = ToCivil(millis);
    // The longest form, "9999-12-31T23:59:59Z", takes 20 characters and a terminator; the clamp in
    // ToCivil keeps the year at four digits.
    char buffer[48];
    if (withTime) {
        std::snprintf(buffer, sizeof buffer, "%04d%s%02u%s%02uT%02u%s%02u%s%02u%s", static_cast<int>(c.year), dateSep, c.month,
                      dateSep, c.day, c.hour, timeSep, c.minute, timeSep, c.second, zone);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d%s%02u%s%02u", static_cast<int>(c.year), dateSep, c.month, dateSep, c.day);
    }
    return buffer;
}

// Length of the UTF-8 sequence that starts with byte b (1 for a stray continuation byte).
size_t SequenceLength(unsigned char b) {
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::string EscapeText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 8);
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ';': out += "\\;"; break;
            case ',': out += "\\,"; break;
            case '\r':
                // Steps over the LF of a CRLF so that the pair gives one "\n" and not two.
                if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
                out += "\\n";
                break;
            case '\n': out += "\\n"; break;
            default:
                // The cast matters: where char is signed, the bytes of a UTF-8 sequence are
                // negative and would be dropped as control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
                if (c == 0x7F) break;
                out += c;
        }
    }
    return out;
}

std::string ParamValue(std::string_view utf8) {
    std::string out;
    bool quote = false;
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        // The quotes are added only after the loop, because the character that needs them may come
        // last.
        if (c == ';' || c == ':' || c == ',') quote = true;
        out += c == '"' ? '\'' : c;
    }
    return quote ? "\"" + out + "\"" : out;
}

std::string Fold(std::string_view line) {
    std::string out;
    // A fold adds three octets and a continuation holds up to 74 of the line, so one fold per 64
    // octets is a generous estimate.
    out.reserve(line.size() + line.size() / 64 * 3 + 2);
    size_t column = 0;
    size_t i = 0;
    while (i < line.size()) {
        size_t n = std::min(SequenceLength(static_cast<unsigned char>(line[i])), line.size() - i);
        // A sequence cut short, or a lead byte followed by no continuation, is taken byte by byte.
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) {
                n = 1;
                break;
            }
        }
        // Tested before the sequence is added, so a two-byte character at column 74 moves whole to
        // the next line. The space that opens a continuation counts, hence column 1: 80 ASCII
        // octets become a line of 75 and one of 6.
        if (column + n > kFoldOctets) {
            out += "\r\n ";
            column = 1;
        }
        out.append(line.substr(i, n));
        column += n;
        i += n;
    }
    out += "\r\n";
    return out;
}

std::string Line(std::string_view name, std::string_view params, std::string_view value) {
    std::string whole;
    whole.reserve(name.size() + params.size() + value.size() + 1);
    whole.append(name).append(params).append(1, ':').append(value);
    return Fold(whole);
}

std::vector<std::string> Unfold(std::string_view text) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(i, end - i);
        // Only the one leading blank belongs to the fold; further blanks are content. A
        // continuation with no line before it is kept as a line of its own.
        if (!piece.empty() && (piece[0] == ' ' || piece[0] == '\t') && !lines.empty()) {
            lines.back().append(piece.substr(1));
        } else if (!piece.empty()) {
            lines.emplace_back(piece);
        }
        i = end;
        // CR and LF are each optional here, so CRLF, CR and LF all count as one line end.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
    }
    return lines;
}

std::string TextList(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) {
        if (!out.empty()) out += ',';
        // Escaping each value first keeps its own commas apart from the separators: "a,b" and "c"
        // give "a\,b,c".
        out += EscapeText(v);
    }
    return out;
}

std::string MailtoUri(std::string_view address) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "@.-_~!$&'*+=?^`{|}/";
    std::string out = "mailto:";
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        // The percent sign is not among the kept characters, so it becomes "%25" and cannot be
        // read as the start of an escape.
        if ((u < 0x80 && std::isalnum(u)) || kKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string UtcDateTime(int64_t millis) { return Format(millis, true, "", "", "Z"); }
// No zone conversion happens here: the caller passes an instant already shifted to local time.
std::string LocalDateTime(int64_t millis) { return Format(millis, true, "", "", ""); }
std::string Date(int64_t millis) { return Format(millis, false, "", "", ""); }
std::string IsoDate(int64_t millis) { return Format(millis, false, "-", "", ""); }
std::string IsoTimestamp(int64_t millis) { return Format(millis, true, "-", ":", "Z"); }

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    const int64_t millis = vesk::Date::calendarDateToMillis(static_cast<int32_t>(year), static_cast<int32_t>(month),
                                                            static_cast<int32_t>(day), 0, 0, 0, 0);
    return FloorDiv(millis, kMillisPerDay);
}

// Goes through ToCivil, so days outside the years 1601 to 9999 come back as the nearest date of
// that range.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    const Civil c = ToCivil(days * kMillisPerDay);
    year = c.year;
    month = c.month;
    day = c.day;
}

}  // namespace clines
