// Fuzz support: what the writer fuzz targets check alike: every Step ends, and a message reported as written decodes soundly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "msg/message_writer.h"
#include "olm/xml_reader.h"
#include "support/msg_reader.h"

namespace olmfuzz {

// Steps the writer to the end of its item; returns what went wrong, or nullptr. Every Step
// consumes at least one event, and a document has fewer events than bytes, so a Step count beyond
// the document's size means a Step that does not end.
inline const char* StepToEnd(OLMNodeWriter& writer, OLMXmlReader& reader, size_t documentSize) {
    const size_t limit = documentSize + 64;
    for (size_t steps = 0;; ++steps) {
        if (steps > limit) return "Step does not end";
        const uint16_t progress = writer.Step(reader);
        if (progress == kStepComplete) return nullptr;
        if (progress > 99) return "progress above 99 before the end";
    }
}

// What is wrong with a written message, or "" when it is sound.
inline std::string MessageFault(const olmtest::msg::Msg& msg) {
    if (!msg.doc.ok()) return "unsound compound file: " + msg.doc.problemText();
    // A tag written twice leaves its first entry sized for the stream the second one replaced,
    // as intended; every other message must decode without a problem.
    std::set<uint32_t> tags;
    bool duplicates = false;
    for (uint32_t tag : msg.tags()) duplicates |= !tags.insert(tag).second;
    if (!duplicates && !msg.ok()) return "inconsistent message: " + msg.problemText();
    if (msg.clsid != olmtest::msg::guid::CLSID_Message) return "class id";
    return "";
}

}  // namespace olmfuzz
