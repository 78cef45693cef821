// fuzz calendar: any item XML through the calendar and task writers, the recurrence blob included: no crash or leak, every Step ends, members are closed, output is sound, a blob decodes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "halbase/exception.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/msg_reader.h"
#include "support/recurrence_decoder.h"
#include "writers/registry.h"

namespace {

[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "calendar writers fuzz: %s\n", what);
    std::abort();
}

// The first input byte picks the root; the rest is what stands inside it.
const char* const kRoots[] = {"appointments", "tasks"};

struct Output : OlmFileObject {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    Output() {
        std::memset(static_cast<OlmFileObject*>(this), 0, sizeof(OlmFileObject));
        write = [](OlmFileObject* self, const void* buffer, uint32_t size, uint32_t* count) -> int32_t {
            auto* o = static_cast<Output*>(self);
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

bool HasDuplicateTags(const olmtest::msg::Storage& storage) {
    std::set<uint32_t> tags;
    for (uint32_t tag : storage.tags())
        if (!tags.insert(tag).second) return true;
    return false;
}

// The blob's own structure must hold whatever the input: its length matches its pattern type.
void CheckBlob(const olmtest::msg::Msg& msg, const olmtest::msg::Guid& set, uint32_t lid) {
    if (msg.namedTag(set, lid) == 0) return;
    const olmtest::msg::Prop& p = msg.named(set, lid);
    const olmtest::DecodedRecurrence r = olmtest::DecodeRecurrence(p.stream);
    if (r.size != p.stream.size()) failed("recurrence blob length does not match its pattern type");
    if (p.low() != p.stream.size()) failed("recurrence blob size differs from its stream");
    if (r.readerVersion != 0x3004 || r.readerVersion2 != 0x3006 || r.exceptionCount != 0)
        failed("recurrence blob constants");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* root = kRoots[data[0] % (sizeof kRoots / sizeof kRoots[0])];
    const std::string member = std::string("<") + root + ">" +
                               std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "</" + root + ">";
    olmtest::MemoryArchive archive;
    archive.add("Local/Fuzz/items.xml", member);
    Output output;
    ExtractionRequest request{};
    request.output = &output;
    bool written = false;
    try {
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag rootTag;
        if (!reader.ReadNextTag(rootTag)) failed("no root");
        auto writer = CreateItemWriter(rootTag.TagId(), &request, archive.object());
        if (dynamic_cast<OLMMsgWriter*>(writer.get()) == nullptr) failed("no message writer for the root");
        if (writer->Begin(reader) != 0) failed("Begin without an output failure");
        const size_t limit = member.size() + 64;
        for (size_t steps = 0;; ++steps) {
            if (steps > limit) failed("Step does not end");
            const uint16_t progress = writer->Step(reader);
            if (progress == kStepComplete) break;
            if (progress > 99) failed("progress above 99 before the end");
        }
        written = writer->End(reader) == 0;
    } catch (const vesk::Exception&) {
        // A broken item is a failure of that item, nothing more.
    }
    if (archive.openStreams() != 0) failed("a member stream left open");
    if (!written) return 0;

    const olmtest::msg::Msg msg = olmtest::msg::Msg::parse(output.bytes);
    if (!msg.doc.ok()) failed(("unsound compound file: " + msg.doc.problemText()).c_str());
    if (!HasDuplicateTags(msg) && !msg.ok()) failed(("inconsistent message: " + msg.problemText()).c_str());
    if (msg.clsid != olmtest::msg::guid::CLSID_Message) failed("class id");
    CheckBlob(msg, olmtest::msg::guid::PSETID_Appointment, 0x8216);
    CheckBlob(msg, olmtest::msg::guid::PSETID_Task, 0x8116);
    return 0;
}
