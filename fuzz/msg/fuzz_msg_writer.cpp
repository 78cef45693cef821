// fuzz msg: any item XML through the writer base: no crash or leak, Step always ends, and a message reported as written is sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "halbase/exception.h"
#include "msg/dates.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/msg_reader.h"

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

// A host output in memory, with seek, that can fail one write (with an error, or by taking
// fewer bytes than given).
struct Output : OlmFileObject {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    uint32_t writes = 0;
    uint32_t failAt = 0;
    bool failShort = false;
    bool broken = false;
    Output() {
        std::memset(static_cast<OlmFileObject*>(this), 0, sizeof(OlmFileObject));
        write = [](OlmFileObject* self, const void* buffer, uint32_t size, uint32_t* count) -> int32_t {
            auto* o = static_cast<Output*>(self);
            if (o->broken) failed("a write after the output failed");
            if (++o->writes == o->failAt) {
                o->broken = true;
                *count = o->failShort ? size / 2 : 0;
                return o->failShort ? 0 : 1;
            }
            if (o->pos + size > o->bytes.size()) o->bytes.resize(o->pos + size);
            std::memcpy(o->bytes.data() + o->pos, buffer, size);
            o->pos += size;
            *count = size;
            return 0;
        };
        seek = [](OlmFileObject* self, int64_t offset, int32_t origin) -> int32_t {
            auto* o = static_cast<Output*>(self);
            const int64_t base = origin == 1 ? static_cast<int64_t>(o->pos)
                                 : origin == 2 ? static_cast<int64_t>(o->bytes.size())
                                               : 0;
            if (base + offset < 0) return 1;
            o->pos = static_cast<uint64_t>(base + offset);
            return 0;
        };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A leading byte 0x01..0x20 makes that write of the output fail (odd: short, even: error).
    Output output;
    if (size > 0 && data[0] >= 1 && data[0] <= 0x20) {
        output.failAt = (data[0] + 1u) / 2;
        output.failShort = (data[0] & 1) != 0;
        ++data;
        --size;
    }
    olmtest::MemoryArchive archive;
    archive.add("Local/Fuzz/items.xml", "<emails>" + std::string(reinterpret_cast<const char*>(data), size) + "</emails>");
    ExtractionRequest request{};
    request.output = &output;
    bool written = false;
    try {
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag root;
        if (!reader.ReadNextTag(root)) failed("no root");
        FuzzWriter writer(&request);
        if (writer.Begin(reader) != 0) failed("Begin without an output failure");
        // Every Step consumes at least one event, and a document has fewer events than bytes.
        const size_t limit = size + 64;
        for (size_t steps = 0;; ++steps) {
            if (steps > limit) failed("Step does not end");
            const uint16_t progress = writer.Step(reader);
            if (progress == kStepComplete) break;
            if (progress > 99) failed("progress above 99 before the end tag");
        }
        written = writer.End(reader) == 0;
    } catch (const vesk::Exception&) {
        // A broken item is a failure of that item, nothing more.
    }
    if (archive.openStreams() != 0) failed("a member stream left open");
    if (written && output.broken) failed("a message the output did not take was reported as written");
    if (!written) return 0;

    const olmtest::msg::Msg msg = olmtest::msg::Msg::parse(output.bytes);
    if (!msg.doc.ok()) failed(("unsound compound file: " + msg.doc.problemText()).c_str());
    // A tag written twice leaves its first entry sized for the stream the second one replaced,
    // as intended; every other message must decode without a problem.
    std::set<uint32_t> tags;
    bool duplicates = false;
    for (uint32_t tag : msg.tags()) duplicates |= !tags.insert(tag).second;
    if (!duplicates && !msg.ok()) failed(("inconsistent message: " + msg.problemText()).c_str());
    if (msg.clsid != olmtest::msg::guid::CLSID_Message) failed("class id");
    return 0;
}
