// fuzz writers: any item XML through the e-mail, contact, note and group writers and the dumper: no crash or leak, every Step ends, members are closed, output is sound.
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
#include "writers/registry.h"

namespace {

[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "item writers fuzz: %s\n", what);
    std::abort();
}

// The first input byte picks the root; the rest is what stands inside it.
const char* const kRoots[] = {"emails", "contacts", "notes", "groups", "categories"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* root = kRoots[data[0] % (sizeof kRoots / sizeof kRoots[0])];
    const std::string member = std::string("<") + root + ">" +
                               std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "</" + root + ">";
    olmtest::MemoryArchive archive;
    archive.add("Local/Fuzz/items.xml", member);
    // Attachment members that URLs in the input can name.
    archive.add("a0", "");
    archive.add("a1", std::string(1500, 'x'));
    olmtest::MemoryOutput output;
    ExtractionRequest request{};
    request.output = output.object();
    bool written = false;
    bool message = false;
    try {
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag rootTag;
        if (!reader.ReadNextTag(rootTag)) failed("no root");
        auto writer = CreateItemWriter(rootTag.TagId(), &request, archive.object());
        message = dynamic_cast<OLMMsgWriter*>(writer.get()) != nullptr;
        if (writer->Begin(reader) != 0) failed("Begin without an output failure");
        if (const char* fault = olmfuzz::StepToEnd(*writer, reader, member.size())) failed(fault);
        written = writer->End(reader) == 0;
    } catch (const vesk::Exception&) {
        // A broken item is a failure of that item, nothing more.
    }
    if (archive.openStreams() != 0) failed("a member stream left open");
    if (!written) return 0;
    if (!message) {
        if (std::string(output.bytes().begin(), output.bytes().end()) != member) failed("the dump is not the member");
        return 0;
    }

    const std::string fault = olmfuzz::MessageFault(olmtest::msg::Msg::parse(output.bytes()));
    if (!fault.empty()) failed(fault.c_str());
    return 0;
}
