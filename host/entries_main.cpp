// olmhost-entries: shows an archive's entries as the host serves them to the module.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/archive.h"
#include "host/document.h"
#include "host/file_objects.h"
#include "host/local_zone.h"
#include "host/module.h"
#include "host/recording_sink.h"

namespace {

// Returns the exit status itself, so main can end with it directly; 2 is also what main returns
// for an archive or module failure.
int Usage() {
    std::fprintf(stderr, "usage: olmhost-entries [--module LIBOLMFILTER.so] ARCHIVE.olm\n");
    return 2;
}

// Opens the document through the module, lets it define its section and closes it again: shows
// that the module accepts the archive view the host built.
bool CheckWithModule(const std::string &module_path, const std::shared_ptr<olmhost::Archive> &archive) {
    std::string error;
    auto module = olmhost::Module::load(module_path, &error);
    if (module == nullptr) {
        std::fprintf(stderr, "olmhost-entries: %s\n", error.c_str());
        return false;
    }
    // The document keeps references to the module and the sink, and its destructor still calls the
    // module, so both are declared before it and outlive it.
    olmhost::RecordingSink sink;
    olmhost::Document doc(*module, sink);
    olmhost::DocumentFile file(archive);
    const int32_t rc = doc.open(file.object());
    if (rc != OLM_OPEN_OK) {
        std::fprintf(stderr, "olmhost-entries: %s (module answered %d)\n", file.log()->last().c_str(), rc);
        return false;
    }
    // The section name arrives as a callback during a module call, not as a return value, so the
    // recorded calls are searched afterwards.
    doc.section();
    for (const auto &call : sink.calls())
        if (call.id == OLM_CB_SECTION_NAME) std::printf("module section: %s\n", call.text.c_str());
    // The file object is declared after the document and so destroyed before it; closing here lets
    // the module finish with the stream while that object still exists.
    doc.close();
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    olmhost::PinLocalZone();
    std::string module_path;
    std::string archive_path;
    for (int i = 1; i < argc; ++i) {
        // A trailing --module with no value fails this test, falls to the next branch because of
        // its dash, and ends in the usage text, as does a second archive path.
        if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
            module_path = argv[++i];
        } else if (argv[i][0] == '-' || !archive_path.empty()) {
            return Usage();
        } else {
            archive_path = argv[i];
        }
    }
    if (archive_path.empty()) return Usage();

    std::string error;
    auto archive = olmhost::Archive::open(archive_path, &error);
    if (archive == nullptr) {
        std::fprintf(stderr, "olmhost-entries: %s\n", error.c_str());
        return 2;
    }
    // A recovered archive is still listed; the note goes to stderr and leaves the table on stdout
    // unmixed.
    if (archive->recovered()) std::fprintf(stderr, "olmhost-entries: %s\n", archive->recoveryNote().c_str());
    if (!module_path.empty() && !CheckWithModule(module_path, archive)) return 2;

    std::printf("%8s %10s %-8s %s\n", "entry", "size", "method", "name");
    for (uint64_t i = 0; i < archive->entryCount(); ++i) {
        const olmhost::EntryInfo &info = archive->info(i);
        // Zip method 0 is stored and 8 is deflate.
        const char *method = info.method == 0 ? "stored" : info.method == 8 ? "deflated" : "other";
        const std::string name(archive->name(i));
        std::printf("%8" PRIu64 " %10" PRIu64 " %-8s %s\n", i, info.size, method, name.c_str());
    }
    std::printf("%" PRIu64 " entries\n", archive->entryCount());
    return 0;
}
