// Text forms of the archive's XML: escaping, float notation, zone-less dates, and items whose
// children come out in byte order of their names, as real exports write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olmgen::xml {

// Escapes &, < and > (quotes stay as they are in element text, as in real exports).
std::string escapeText(std::string_view text);
// Escapes &, <, > and ".
std::string escapeAttr(std::string_view text);
// "\n" to "\r\n" (text already holding "\r\n" is left alone).
std::string crlf(std::string_view text);

// The exporter's number form: 0 -> "0E0", 1 -> "1E0", 27 -> "2.7E1", 50614 -> "5.0614E4".
std::string floatNotation(std::uint64_t value);

// Seconds since 1970 as "2018-06-18T16:30:00" (UTC, no zone, no fraction).
std::string isoDate(std::int64_t unixSeconds);
// Days since 1970 of a calendar date, and back.
std::int64_t daysFromCivil(int year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day);

using Attrs = std::vector<std::pair<std::string, std::string>>;  // unescaped values

// <name xml:space="preserve">escaped text</name>
std::string textElement(std::string_view name, std::string_view text);
// <name xml:space="preserve" a="v" ...>inner</name>; attributes sorted by name, inner given as XML.
std::string element(std::string_view name, Attrs attrs, std::string_view innerXml = {});

// One item or list whose children are written in byte order of their names.
class Children {
public:
    Children& text(std::string_view name, std::string_view value);
    Children& raw(std::string_view name, std::string innerXml);  // inner XML of <name>
    Children& node(std::string_view name, std::string wholeXml);  // a complete element
    bool empty() const { return parts_.empty(); }
    // <tag xml:space="preserve">children</tag>
    std::string render(std::string_view tag) const;
    std::string renderChildren() const;
    std::size_t size() const { return parts_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> parts_;
};

}  // namespace olmgen::xml
