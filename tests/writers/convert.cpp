// Writer tests: one item of an in-memory archive converted and decoded in one call.
#include "convert.h"

#include "halbase/wstring.h"
#include "support/olm_builder.h"
#include "support/output_files.h"

namespace writertest {

Converted Convert(olmtest::MemoryArchive& archive, uint32_t entry, uint32_t item) {
    Converted out;
    olmtest::MemoryOutput output;
    out.run = olmtest::RunItemWriter(archive.object(), entry, item, output.object());
    // The bytes are taken and parsed whether or not the run failed, so a test should look at
    // out.run.failed before it relies on out.msg.
    out.bytes = output.bytes();
    out.msg = olmtest::msg::Msg::parse(out.bytes);
    return out;
}

Converted ConvertXml(const std::string& memberName, const std::string& xml,
                     const std::vector<std::pair<std::string, std::string>>& others, uint32_t item) {
    olmtest::MemoryArchive archive;
    const uint32_t entry = archive.add(memberName, xml);
    // The XML member went in first and its number was kept, so the further members do not change
    // which entry is converted.
    for (const auto& [name, bytes] : others) archive.add(name, bytes);
    return Convert(archive, entry, item);
}

Converted ConvertEmail(const std::string& children, const std::vector<std::pair<std::string, std::string>>& others) {
    return ConvertXml("Local/com.microsoft.__Messages/Inbox/message_00000.xml", olmtest::emailFile(children), others);
}

std::vector<uint8_t> Utf16(const std::string& utf8) {
    const vesk::WString text = vesk::WString::fromUtf8(utf8);
    std::vector<uint8_t> bytes;
    for (char16_t c : text.view()) {
        // Low byte first, then high: "é" (U+00E9) gives E9 00. A character beyond U+FFFF is two
        // units and so four bytes. No terminator is appended.
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

}  // namespace writertest
