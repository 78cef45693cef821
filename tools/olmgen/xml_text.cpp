// Text forms of the archive's XML.
#include "olmgen/xml_text.h"

#include <algorithm>
#include <cstdio>

namespace olmgen::xml {

// Builds XML strings from the leaves up: the escaping functions feed textElement and element,
// which wrap one tag each, and Children gathers finished elements under their names and joins them
// in sorted order. Text is escaped once, where it enters an element, while inner XML is copied
// verbatim, so escaping it again would turn its tags into visible text. Nothing here applies crlf,
// floatNotation or isoDate to a value by itself; callers convert first and pass the result in.
std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The quote needs escaping here because element() puts each value between double quotes; an
// apostrophe can stay as it is.
std::string escapeAttr(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looks back at the input rather than at out, so "\n\n" becomes two full pairs while
        // "\r\n" passes unchanged. A lone '\r' is kept.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string floatNotation(std::uint64_t value) {
    if (value == 0) return "0E0";
    std::string digits = std::to_string(value);
    // Taken before the trailing zeros go, since it counts every digit after the first: 50600 has
    // exponent 4, is trimmed to "506" and gives "5.06E4".
    const std::size_t exponent = digits.size() - 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out(1, digits[0]);
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
}

// Proleptic Gregorian day counts, computed per 400-year era so no table is needed.
std::int64_t daysFromCivil(int year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // 1 January 1970 has y = 1969, era 4, yoe 369 and doy 306, so doe is 135080 and the result is
    // 4 * 146097 + 135080 - 719468 = 0.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes daysFromCivil step by step. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
// which is 1 January 1970.
void civilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to make the era round
    // down and keep doe within 0..146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

std::string isoDate(std::int64_t unixSeconds) {
    std::int64_t days = unixSeconds / 86400;
    std::int64_t rest = unixSeconds % 86400;
    // The remainder takes the sign of the dividend, so times before 1970 borrow a day: -1 becomes
    // day -1 with 86399 seconds, 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, m, d, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buf;
}

std::string textElement(std::string_view name, std::string_view text) {
    std::string out;
    out.reserve(name.size() * 2 + text.size() + 32);
    out += '<';
    out += name;
    out += " xml:space=\"preserve\">";
    out += escapeText(text);
    out += "</";
    out += name;
    out += '>';
    return out;
}

std::string element(std::string_view name, Attrs attrs, std::string_view innerXml) {
    // attrs is this function's own copy, so sorting leaves the caller's order alone.
    std::stable_sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    out += '<';
    out += name;
    out += " xml:space=\"preserve\"";
    for (const auto& [k, v] : attrs) {
        out += ' ';
        out += k;
        out += "=\"";
        out += escapeAttr(v);
        out += '"';
    }
    out += '>';
    out += innerXml;
    out += "</";
    out += name;
    out += '>';
    return out;
}

Children& Children::text(std::string_view name, std::string_view value) {
    parts_.emplace_back(std::string(name), textElement(name, value));
    return *this;
}

Children& Children::raw(std::string_view name, std::string innerXml) {
    parts_.emplace_back(std::string(name), element(name, {}, innerXml));
    return *this;
}

// The name serves only as the sort key and is not compared with the tag inside wholeXml.
Children& Children::node(std::string_view name, std::string wholeXml) {
    parts_.emplace_back(std::string(name), std::move(wholeXml));
    return *this;
}

std::string Children::renderChildren() const {
    std::vector<const std::pair<std::string, std::string>*> order;
    order.reserve(parts_.size());
    for (const auto& p : parts_) order.push_back(&p);
    // Sorts pointers, so the parts stay in place and can be rendered again. Being stable, it keeps
    // children of the same name in the order they were added.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::size_t total = 0;
    for (auto* p : order) total += p->second.size();
    std::string out;
    out.reserve(total);
    for (auto* p : order) out += p->second;
    return out;
}

std::string Children::render(std::string_view tag) const { return element(tag, {}, renderChildren()); }

}  // namespace olmgen::xml
