// olmfilter command: how "list" prints one node, as a tab-separated line or as one JSON object.
#include "cli/list_output.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "cli/item_dates.h"
#include "cli/output_names.h"

namespace olmcli {

// JSON string contents. The listing's texts are valid UTF-8 (the host decodes the module's
// UTF-16), so only quotes, backslashes and control characters need escapes.
std::string JsonString(const std::string &s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (const char ch : s) {
        // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and would
        // pass the "below 0x20" test; as unsigned values they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04X", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string FieldKey(uint32_t label) {
    // A label without a name still gets a key, so its value is not lost from the output.
    if (const char *name = olmhost::FieldName(label)) return name;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", label);
    return hex;
}

// A date field that is no date is not shown: the .msg leaves it out too (with a warning).
bool Shown(const olmhost::ListedField &field) {
    // An empty date field counts as shown, so its key is printed with an empty value; only text
    // that is present but unreadable hides the field.
    return !IsDateField(field.label) || field.value.empty() || ParseIsoDate(field.value).has_value();
}

std::string FieldValue(const olmhost::ListedField &field) {
    // Dates with an offset come out in UTC, and a bare date gets midnight: 2018-06-21 prints as
    // 2018-06-21T00:00:00Z. Text that does not parse falls through unchanged; after the Shown test
    // in the callers that can only be an empty value.
    if (IsDateField(field.label))
        if (const std::optional<int64_t> at = ParseIsoDate(field.value)) return FormatUtc(*at);
    return field.value;
}

// Cuts the value at each semicolon, trims spaces from both ends of a piece and drops pieces with
// nothing left: "a; ;b " gives "a" and "b".
std::vector<std::string> AddressList(const std::string &value) {
    std::vector<std::string> out;
    size_t start = 0;
    // When the value is empty or ends in a semicolon, start equals the size for one more pass; its
    // piece is empty and dropped, and start then moves past the size, which ends the loop.
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) end = value.size();
        size_t b = start, e = end;
        while (b < e && value[b] == ' ') ++b;
        while (e > b && value[e - 1] == ' ') --e;
        if (e > b) out.push_back(value.substr(b, e - b));
        start = end + 1;
    }
    return out;
}

// A skipped field leaves no empty column, so readers must find the columns after the third by
// their key, not by position.
std::string TextLine(const olmhost::ListedNode &node, const std::string &name) {
    std::string line = std::to_string(node.number);
    line += '\t';
    line += olmhost::KindName(node.kind);
    line += '\t';
    line += EscapeForLine(name);
    for (const olmhost::ListedField &field : node.fields) {
        if (!Shown(field)) continue;
        line += '\t';
        line += FieldKey(field.label);
        line += '=';
        line += EscapeForLine(FieldValue(field));
    }
    line += '\n';
    return line;
}

// The folder array keeps the levels as listed, while name is the output path handed in by the
// caller; the two can differ.
std::string JsonLine(const olmhost::ListedNode &node, const std::string &name, const std::string &archive) {
    std::string line = "{\"archive\":" + JsonString(archive);
    line += ",\"node\":" + std::to_string(node.number);
    line += ",\"kind\":\"";
    // The kind is put between plain quotes without JsonString, so kind names must not need
    // escaping.
    line += olmhost::KindName(node.kind);
    line += "\",\"name\":" + JsonString(name);
    line += ",\"folder\":[";
    for (size_t i = 0; i < node.folder.size(); ++i) {
        if (i != 0) line += ',';
        line += JsonString(node.folder[i]);
    }
    line += "],\"title\":" + JsonString(node.title);
    line += ",\"entry\":" + std::to_string(node.locator.entry_index);
    line += ",\"item\":" + std::to_string(node.locator.item_number);
    line += ",\"kind_code\":" + std::to_string(node.kind_code);
    line += ",\"class_code\":" + std::to_string(node.class_code);
    line += ",\"fields\":{";
    bool first = true;
    for (const olmhost::ListedField &field : node.fields) {
        if (!Shown(field)) continue;
        if (!first) line += ',';
        // Cleared only once a field has passed the Shown test, so a hidden first field does not
        // leave a comma at the front of the object.
        first = false;
        line += JsonString(FieldKey(field.label));
        line += ':';
        // Address fields are arrays whatever they hold: one address gives one element and an empty
        // value gives [], so the type under a key stays the same.
        if (IsAddressListField(field.label)) {
            line += '[';
            const std::vector<std::string> addresses = AddressList(field.value);
            for (size_t k = 0; k < addresses.size(); ++k) {
                if (k != 0) line += ',';
                line += JsonString(addresses[k]);
            }
            line += ']';
        } else {
            line += JsonString(FieldValue(field));
        }
    }
    line += "}}\n";
    return line;
}

}  // namespace olmcli
