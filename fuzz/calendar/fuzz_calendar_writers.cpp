// fuzz calendar: any item XML through the calendar and task writers, the recurrence blob included: no crash or leak, every Step ends, members are closed, output is sound, a blob decodes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/writer_checks.h"
#include "halbase/exception.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/msg_reader.h"
#include "support/output_files.h"
#include "support/recurrence_decoder.h"
#include "writers/registry.h"

namespace {

[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "calendar writers fuzz: %s\n", what);
    std::abort();
}

// The first input byte picks the root; the rest is what stands inside it.
const char* const kRoots[] = {"appointments", "tasks"};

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
    olmtest::MemoryOutput output;
    ExtractionRequest request{};
    request.output = output.object();
    bool written = false;
    try {
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag rootTag;
        if (!reader.ReadNextTag(rootTag)) failed("no root");
        auto writer = CreateItemWriter(rootTag.TagId(), &request, archive.object());
        if (dynamic_cast<OLMMsgWriter*>(writer.get()) == nullptr) failed("no message writer for the root");
        if (writer->Begin(reader) != 0) failed("Begin without an output failure");
        if (const char* fault = olmfuzz::StepToEnd(*writer, reader, member.size())) failed(fault);
        written = writer->End(reader) == 0;
    } catch (const vesk::Exception&) {
        // A broken item is a failure of that item, nothing more.
    }
    if (archive.openStreams() != 0) failed("a member stream left open");
    if (!written) return 0;

    const olmtest::msg::Msg msg = olmtest::msg::Msg::parse(output.bytes());
    const std::string fault = olmfuzz::MessageFault(msg);
    if (!fault.empty()) failed(fault.c_str());
    CheckBlob(msg, olmtest::msg::guid::PSETID_Appointment, 0x8216);
    CheckBlob(msg, olmtest::msg::guid::PSETID_Task, 0x8116);
    return 0;
}
