// writers: element contents read as the decimal numbers and truth values of the export, attributes as UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "olm/xml_reader.h"

// The content as a decimal number (0 when it is not one, or when the element is empty).
inline int32_t ReadNumber(OLMXmlReader& reader) {
    vesk::WString text;
    reader.ReadContent(text);
    return text.toLong(0, nullptr, 10);
}

// The content as a truth value.
inline bool ReadFlag(OLMXmlReader& reader) {
    vesk::WString text;
    reader.ReadContent(text);
    return text.toBoolean(0, nullptr);
}

// An attribute's value as UTF-8 ("" when the tag has no such attribute).
inline std::string AttributeUtf8(const OLMXmlTag& tag, const char* name) {
    const vesk::WString* value = tag.FindAttribute(name);
    return value != nullptr ? value->toUtf8() : std::string();
}
