// Test support: drives one item writer over one item of an archive member, as extraction does.
#include "support/writer_harness.h"

#include "halbase/exception.h"
#include "olm/xml_reader.h"
#include "writers/registry.h"

namespace olmtest {

// Runs one item through a writer and records what happened in a WriterRun. One reader passes from
// the root tag over the unwanted items into Begin, Step and End, so each stage picks up where the
// last one left the XML. A vesk::Exception ends the run but keeps what was recorded before it;
// other exceptions reach the caller.
WriterRun RunItemWriter(OlmArchiveObject* archive, uint64_t entry, uint32_t item, OlmFileObject* output,
                        const WriterMaker& maker, size_t maxSteps, uint32_t format) {
    WriterRun run;
    ExtractionRequest request{};
    request.output = output;
    request.flags = OLM_EXTRACT_BY_ENTRY | OLM_EXTRACT_FORMAT(format);
    request.entry_index = static_cast<uint32_t>(entry);
    request.item_number = item;
    try {
        OLMXmlReader reader(archive, entry);
        OLMXmlTag root;
        reader.ReadNextTag(root);
        run.rootKind = root.TagId();
        // Items count from 1: item 3 skips two siblings, item 1 skips none.
        for (uint32_t skipped = 1; skipped < item; ++skipped) {
            OLMXmlTag tag;
            reader.ReadNextTag(tag);
            reader.SkipTag(tag);
        }
        std::unique_ptr<OLMNodeWriter> writer = maker ? maker(run.rootKind, &request, archive)
                                                      : CreateItemWriter(run.rootKind, &request, archive);
        run.beginResult = writer->Begin(reader);
        uint16_t progress = 0;
        while (progress != kStepComplete) {
            // Checked before the call, so a writer that finishes on exactly its maxSteps-th Step
            // still passes.
            if (run.steps.size() == maxSteps) {
                run.failed = true;
                run.error = "no end";
                return run;
            }
            progress = writer->Step(reader);
            run.steps.push_back(progress);
        }
        run.endResult = writer->End(reader);
        run.ended = true;
        run.warnings = writer->Warnings();
    } catch (const vesk::Exception& e) {
        run.failed = true;
        run.errorCode = e.code();
        run.error = e.what();
    }
    return run;
}

}  // namespace olmtest
