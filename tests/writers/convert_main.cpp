// Test tool: converts every e-mail, contact, note and group of an archive with the writers, for the reader checks.
//
// Usage: writers_convert ARCHIVE OUTDIR [eml|mbox|ics|vcf|txt]
// Writes OUTDIR/E-N.msg for item N of entry E and OUTDIR/manifest.tsv, one line per item:
// file, entry name, item number, root kind, and "ok" or "failed CODE TEXT". With another format
// only the kinds it carries are converted, to OUTDIR/E-N.eml, .mbox, .ics, .vcf or .txt, and a manifest line that has
// warnings ends with them after a tab each.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "halbase/exception.h"
#include "host/archive.h"
#include "host/file_objects.h"
#include "olm/xml_reader.h"
#include "support/writer_harness.h"

namespace {

bool Converted(int32_t kind, uint32_t format) {
    switch (format) {
        case OLM_FORMAT_MSG:
            return kind == OLMItemKindContacts || kind == OLMItemKindEmails || kind == OLMItemKindNotes ||
                   kind == OLMItemKindGroups;
        case OLM_FORMAT_ICS: return kind == OLMItemKindAppointments || kind == OLMItemKindTasks;
        case OLM_FORMAT_VCF: return kind == OLMItemKindContacts || kind == OLMItemKindGroups;
        case OLM_FORMAT_TXT: return kind == OLMItemKindNotes;
        default: return kind == OLMItemKindEmails;
    }
}

struct FormatName {
    const char* name;
    uint32_t format;
};
constexpr FormatName kFormats[] = {{"msg", OLM_FORMAT_MSG}, {"eml", OLM_FORMAT_EML}, {"mbox", OLM_FORMAT_MBOX},
                                   {"ics", OLM_FORMAT_ICS}, {"vcf", OLM_FORMAT_VCF}, {"txt", OLM_FORMAT_TXT}};

// The root kind and the number of item elements of an XML member.
bool CountItems(OlmArchiveObject* view, uint64_t entry, int32_t* kind, uint32_t* items) {
    try {
        OLMXmlReader reader(view, entry);
        OLMXmlTag root;
        if (!reader.ReadNextTag(root)) return false;
        *kind = root.TagId();
        *items = 0;
        OLMXmlTag tag;
        while (reader.ReadNextTag(tag) && !tag.IsEndTag()) {
            ++*items;
            reader.SkipTag(tag);
        }
        return true;
    } catch (const vesk::Exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string formatName = argc == 4 ? argv[3] : "msg";
    const FormatName* known = nullptr;
    for (const FormatName& f : kFormats) {
        if (formatName == f.name) known = &f;
    }
    if ((argc != 3 && argc != 4) || known == nullptr) {
        std::cerr << "usage: writers_convert ARCHIVE OUTDIR [eml|mbox|ics|vcf|txt]\n";
        return 2;
    }
    const uint32_t format = known->format;
    const std::string outDir = argv[2];
    std::string error;
    auto archive = olmhost::Archive::open(argv[1], &error);
    if (!archive) {
        std::cerr << "writers_convert: " << argv[1] << ": " << error << "\n";
        return 2;
    }
    OlmArchiveObject* view = olmhost::NewArchiveView(archive, std::make_shared<olmhost::ErrorLog>());
    std::ofstream manifest(outDir + "/manifest.tsv");
    int failures = 0;
    for (uint64_t entry = 0; entry < archive->entryCount(); ++entry) {
        const std::string name(archive->name(entry));
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
        int32_t kind = -1;
        uint32_t items = 0;
        if (!CountItems(view, entry, &kind, &items) || !Converted(kind, format)) continue;
        for (uint32_t item = 1; item <= items; ++item) {
            const std::string file = std::to_string(entry) + "-" + std::to_string(item) + "." + formatName;
            auto output = olmhost::FileOutput::create(outDir + "/" + file, &error);
            if (!output) {
                std::cerr << "writers_convert: " << error << "\n";
                return 2;
            }
            const olmtest::WriterRun run = olmtest::RunItemWriter(view, entry, item, output->object(), {}, 10'000'000, format);
            const bool written = output->finish();
            manifest << file << '\t' << name << '\t' << item << '\t' << kind << '\t';
            if (run.failed || !written) {
                ++failures;
                manifest << "failed " << run.errorCode << ' ' << (written ? run.error : output->error()) << '\n';
            } else {
                manifest << "ok";
                for (const std::string& warning : run.warnings) manifest << '\t' << warning;
                manifest << '\n';
            }
        }
    }
    view->base.close(&view->base);
    return failures == 0 ? 0 : 1;
}
