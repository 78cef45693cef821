// fuzz openformats: any item XML through the .ics, .vcf and .txt writers: no crash or leak, every Step ends, members are closed, and what is written is CRLF lines of UTF-8, folded at 75 octets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/support/writer_checks.h"
#include "halbase/exception.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/output_files.h"
#include "writers/registry.h"

namespace {

[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "open formats fuzz: %s\n", what);
    std::abort();
}

struct Root {
    const char* name;
    uint32_t format;
    const char* begins;  // the first line of what is written
};
// The first input byte picks the root; the rest is what stands inside it.
constexpr Root kRoots[] = {
    {"appointments", OLM_FORMAT_ICS, "BEGIN:VCALENDAR\r\n"}, {"tasks", OLM_FORMAT_ICS, "BEGIN:VCALENDAR\r\n"},
    {"contacts", OLM_FORMAT_VCF, "BEGIN:VCARD\r\n"},         {"groups", OLM_FORMAT_VCF, "BEGIN:VCARD\r\n"},
    {"notes", OLM_FORMAT_TXT, ""},
};

// Whether bytes are well-formed UTF-8 (the reader turns what is not into U+FFFD, so output must be).
bool WellFormed(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// Content lines: each ends in CRLF, holds no other CR or LF, is at most 75 octets and whole UTF-8.
void CheckLines(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) failed("a line without CRLF");
        const std::string_view line = text.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string_view::npos) failed("a bare CR or LF inside a line");
        if (line.size() > 75) failed("a line longer than 75 octets");
        if (!WellFormed(line)) failed("a line that is not whole UTF-8");
        start = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Root& root = kRoots[data[0] % (sizeof kRoots / sizeof kRoots[0])];
    const std::string member = std::string("<") + root.name + ">" +
                               std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "</" + root.name + ">";
    olmtest::MemoryArchive archive;
    archive.add("Local/Fuzz/items.xml", member);
    olmtest::MemoryOutput output;
    ExtractionRequest request{};
    request.output = output.object();
    request.flags = OLM_EXTRACT_FORMAT(root.format);
    bool written = false;
    try {
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag rootTag;
        if (!reader.ReadNextTag(rootTag)) failed("no root");
        auto writer = CreateItemWriter(rootTag.TagId(), &request, archive.object());
        if (writer->Begin(reader) != 0) failed("Begin without an output failure");
        if (const char* fault = olmfuzz::StepToEnd(*writer, reader, member.size())) failed(fault);
        written = writer->End(reader) == 0;
    } catch (const vesk::Exception&) {
        // A broken item is a failure of that item, nothing more.
    }
    if (archive.openStreams() != 0) failed("a member stream left open");
    const std::vector<uint8_t> bytes = output.bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!written) return 0;
    if (text.substr(0, std::string_view(root.begins).size()) != root.begins) failed("output does not begin as its format");
    if (root.format == OLM_FORMAT_TXT) {
        if (!WellFormed(text)) failed("a note that is not UTF-8");
        return 0;
    }
    CheckLines(text);
    return 0;
}
