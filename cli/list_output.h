// olmfilter command: how "list" prints one node, as a tab-separated line or as one JSON object.
#pragma once

#include <string>

#include "host/listing.h"

namespace olmcli {

// A JSON string literal, quotes included. The listing's texts are valid UTF-8.
std::string JsonString(const std::string &s);

// The short name of a field label ("subject"), or its number in hexadecimal ("0x1367C").
std::string FieldKey(uint32_t label);

// "NODE\tKIND\tNAME\tKEY=VALUE..." and a line end; values escaped to stay on the line.
std::string TextLine(const olmhost::ListedNode &node);

// One JSON object and a line end.
std::string JsonLine(const olmhost::ListedNode &node);

}  // namespace olmcli
