// bench writers: converting every e-mail, contact, note and group of an archive, beside reading the same members raw.
//
// Usage: bench_writers ARCHIVE [ROUNDS]
// Prints, from the fastest of ROUNDS rounds: the raw read time of every member the conversion
// reads (the items' XML files and the attachment members), the conversion time, their ratio, the
// bytes written, and the process's peak RSS.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "halbase/exception.h"
#include "host/archive.h"
#include "host/file_objects.h"
#include "olm/xml_reader.h"
#include "writers/registry.h"

namespace {

// Takes every byte and forgets it; seeks succeed (the compound-file writer seeks back once).
struct DiscardOutput : OlmFileObject {
    uint64_t bytes = 0;
    DiscardOutput() : OlmFileObject{} {
        write = [](OlmFileObject* self, const void*, uint32_t size, uint32_t* count) -> int32_t {
            static_cast<DiscardOutput*>(self)->bytes += size;
            *count = size;
            return 0;
        };
        seek = [](OlmFileObject*, int64_t, int32_t) -> int32_t { return 0; };
    }
};

bool Converted(int32_t kind) {
    return kind == OLMItemKindContacts || kind == OLMItemKindEmails || kind == OLMItemKindNotes ||
           kind == OLMItemKindGroups;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Reads a member to its end through the host, as a stream of 64 KiB reads.
uint64_t ReadRaw(OlmArchiveObject* view, const std::string& name) {
    OlmMemberOpenRequest request{};
    request.archive = view;
    name.copy(request.path, sizeof request.path - 1);
    request.entry_index = OLM_ENTRY_BY_PATH;
    request.flags = OLM_MEMBER_OPEN_FLAGS;
    void* handle = nullptr;
    view->base.open(&handle, OLM_OPEN_MEMBER, &request, OLM_OPEN_LAST_ARG);
    auto* member = static_cast<OlmFileObject*>(handle);
    if (member == nullptr) return 0;
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    uint32_t count = 0;
    while (member->read(member, buffer.data(), static_cast<uint32_t>(buffer.size()), &count) == 0 && count != 0)
        total += count;
    member->close(member);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_writers ARCHIVE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string error;
    auto archive = olmhost::Archive::open(argv[1], &error);
    if (!archive) {
        std::fprintf(stderr, "bench_writers: %s\n", error.c_str());
        return 2;
    }
    OlmArchiveObject* view = olmhost::NewArchiveView(archive, std::make_shared<olmhost::ErrorLog>());

    // The items to convert, and every member their conversion reads: the XML files and the
    // attachment members (found as entries under a __Attachments folder).
    struct Item {
        uint64_t entry;
        int32_t kind;
        uint32_t number;
        uint8_t position[OLMXmlPositionSize];  // the reader's position before the item, as listing saves it
    };
    std::vector<Item> items;
    std::vector<std::string> members;
    for (uint64_t entry = 0; entry < archive->entryCount(); ++entry) {
        const std::string name(archive->name(entry));
        if (name.find("com.microsoft.__Attachments/") != std::string::npos && name.back() != '/') members.push_back(name);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
        OLMXmlReader reader(view, entry);
        OLMXmlTag root;
        if (!reader.ReadNextTag(root) || !Converted(root.TagId())) continue;
        members.push_back(name);
        uint32_t number = 0;
        OLMXmlTag tag;
        for (;;) {
            Item item{entry, root.TagId(), number + 1, {}};
            reader.GetStateInfo(item.position);
            if (!reader.ReadNextTag(tag) || tag.IsEndTag()) break;
            items.push_back(item);
            ++number;
            reader.SkipTag(tag);
        }
    }

    double bestRaw = 1e30, bestConvert = 1e30;
    uint64_t rawBytes = 0, written = 0;
    size_t failures = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        rawBytes = 0;
        for (const std::string& name : members) rawBytes += ReadRaw(view, name);
        bestRaw = std::min(bestRaw, Seconds(std::chrono::steady_clock::now() - start));

        start = std::chrono::steady_clock::now();
        written = 0;
        failures = 0;
        for (const Item& item : items) {
            DiscardOutput output;
            ExtractionRequest request{};
            request.output = &output;
            try {
                OLMXmlReader reader(view, item.entry);
                OLMXmlTag tag;
                reader.ReadNextTag(tag);
                reader.RestoreStateInfo(item.position);
                auto writer = CreateItemWriter(item.kind, &request, view);
                writer->Begin(reader);
                while (writer->Step(reader) != kStepComplete) {
                }
                writer->End(reader);
            } catch (const vesk::Exception&) {
                ++failures;
            }
            written += output.bytes;
        }
        bestConvert = std::min(bestConvert, Seconds(std::chrono::steady_clock::now() - start));
    }
    view->base.close(&view->base);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("items %zu (failed %zu), members read %zu (%.1f MB), messages written %.1f MB\n", items.size(), failures,
                members.size(), rawBytes / 1e6, written / 1e6);
    std::printf("raw read %.3f s, conversion %.3f s, ratio %.2f\n", bestRaw, bestConvert, bestConvert / bestRaw);
    std::printf("peak RSS %.1f MB\n", usage.ru_maxrss / 1024.0);
    return failures == 0 ? 0 : 1;
}
