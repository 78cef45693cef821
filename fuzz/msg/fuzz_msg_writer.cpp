// fuzz msg: any item XML through the writer base: no crash or leak, Step always ends, and a message reported as written is sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/writer_checks.h"
#include "halbase/exception.h"
#include "msg/dates.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/msg_reader.h"
#include "support/output_files.h"

namespace {

[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "msg writer fuzz: %s\n", what);
    std::abort();
}

// Sorted by name. Covers every handler of the base: categories, a named property taken by the
// item writer, strings, an integer, a date, and a type no handler takes.
const OLMTagMapEntry kMap[] = {
    {0x1000001F, "body"}, {1, "cats"},          {0x0E070003, "flags"}, {0, "item"},
    {0x85020040, "reminder"}, {0x0E1F000B, "rich"}, {0x00390040, "sent"}, {0x0037001F, "subject"},
};

class FuzzWriter : public OLMMsgWriter {
public:
    using OLMMsgWriter::OLMMsgWriter;
    int32_t Begin(OLMXmlReader& reader) override {
        if (reader.AddTagMap(kMap, static_cast<uint32_t>(std::size(kMap))) != 0) failed("tag map");
        const int32_t result = OLMMsgWriter::Begin(reader);
        if (result != 0) return result;
        SetMessageClass("IPM.Fuzz");
        expectedTagCount_ = 3;
        return 0;
    }
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override {
        if (tag.TagId() == 1) {
            HandleCategories(reader, 1);
            return true;
        }
        if (static_cast<uint32_t>(tag.TagId()) == 0x85020040) {
            const std::optional<uint64_t> value = ReadContentAsFileTime(reader);
            if (!value) return false;
            AddProperty64(GetNamedPropertyTag(0x85020040), *value);
            return true;
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A leading byte 0x01..0x20 makes that write of the output fail (odd: short, even: error).
    olmtest::OutputOptions failure;
    if (size > 0 && data[0] >= 1 && data[0] <= 0x20) {
        failure.failAtWrite = (data[0] + 1u) / 2;
        failure.failShort = (data[0] & 1) != 0;
        ++data;
        --size;
    }
    olmtest::MemoryOutput output(failure);
    olmtest::MemoryArchive archive;
    archive.add("Local/Fuzz/items.xml", "<emails>" + std::string(reinterpret_cast<const char*>(data), size) + "</emails>");
    ExtractionRequest request{};
    request.output = output.object();
    bool written = false;
    try {
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag root;
        if (!reader.ReadNextTag(root)) failed("no root");
        FuzzWriter writer(&request);
        if (writer.Begin(reader) != 0) failed("Begin without an output failure");
        if (const char* fault = olmfuzz::StepToEnd(writer, reader, size)) failed(fault);
        written = writer.End(reader) == 0;
    } catch (const vesk::Exception&) {
        // A broken item is a failure of that item, nothing more.
    }
    if (archive.openStreams() != 0) failed("a member stream left open");
    if (output.writesAfterFailure() != 0) failed("a write after the output failed");
    if (written && output.failedWrite()) failed("a message the output did not take was reported as written");
    if (!written) return 0;

    const std::string fault = olmfuzz::MessageFault(olmtest::msg::Msg::parse(output.bytes()));
    if (!fault.empty()) failed(fault.c_str());
    return 0;
}
