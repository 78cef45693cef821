// olmfilter command: how "list" prints one node, as a tab-separated line or as one JSON object.
#pragma once

#include <string>

#include "host/listing.h"

namespace olmcli {

// A JSON string literal, quotes included. The listing's texts are valid UTF-8.
std::string JsonString(const std::string &s);

// The short name of a field label ("subject"), or its number in hexadecimal ("0x1367C").
std::string FieldKey(uint32_t label);

// A field's value as printed: dates as "YYYY-MM-DDTHH:MM:SSZ", anything else as listed.
std::string FieldValue(const olmhost::ListedField &field);

// "NODE\tKIND\tNAME\tKEY=VALUE..." and a line end, name being the path extract writes; values
// escaped to stay on the line.
std::string TextLine(const olmhost::ListedNode &node, const std::string &name);

// One JSON object and a line end: the archive as given, the node, the name extract writes, the
// folder and title as listed, and the fields, address lists ("to", "cc") as arrays.
std::string JsonLine(const olmhost::ListedNode &node, const std::string &name, const std::string &archive);

}  // namespace olmcli
