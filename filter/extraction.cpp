// olmfilter module: VwDoSpecial, the conversion of one listed item.
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "containers/array_list.h"
#include "boundary/archive_view.h"
#include "boundary/document_state.h"
#include "boundary/output.h"
#include "filter/extraction.h"
#include "halbase/exception.h"
#include "mervio/storage/io.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"
#include "olmfilter/olmfilter.h"
#include "writers/registry.h"

namespace {

// Codes this driver raises itself, carried to the host with callback 20.
constexpr int32_t kErrBeginFailed = kBeginNoRootStorage;  // Begin could not create the root storage
constexpr int32_t kErrEndFailed = kEndFailed;              // End could not complete the message

// What a located item failed with, for the host's one-line report.
struct Failure {
    int32_t code = 0;
    std::string reason;
};

// Skips count item elements from the reader's position. False when the file's items end first:
// the document ends, or the next tag is an end tag (the root's), so the item asked for does not
// exist and nothing may be written for it.
bool SkipItems(OLMXmlReader& reader, uint32_t count) {
    OLMXmlTag tag;
    for (uint32_t i = 0; i < count; ++i) {
        if (!reader.ReadNextTag(tag) || tag.IsEndTag()) return false;
        if (!reader.SkipTag(tag)) return false;
    }
    return true;
}

// True when an item element follows the reader's position; the position is left unchanged.
bool ItemFollows(OLMXmlReader& reader) {
    uint8_t position[OLMXmlPositionSize];
    reader.GetStateInfo(position);
    OLMXmlTag tag;
    const bool found = reader.ReadNextTag(tag) && !tag.IsEndTag();
    reader.RestoreStateInfo(position);
    return found;
}

bool IsItemKind(int32_t kind) { return kind >= OLMItemKindAppointments && kind <= OLMItemKindGroups; }

enum class Located { Found, NotFound, NodeOutOfRange };

}  // namespace

// A worker converts the items of a file one after another, and the items of one file (the
// contacts of an account, thousands of them) follow one another in it. The readers of a document
// share one cache, whose spare pull reader keeps the bytes the last item's reader held: the next
// item of that member is restored from them, without reading the file's start for its root again
// (its kind is kept here) nor what was read already. Each reader still opens and closes its own
// member stream within its call.
struct OLMExtractionInput {
    std::shared_ptr<OLMReaderCache> cache = std::make_shared<OLMReaderCache>();
    bool kindKnown = false;
    uint64_t kindEntry = 0;  // the member whose root's tag id is kind
    int32_t kind = 0;
};

void OLMReleaseExtractionInput(DocumentState& state) {
    delete std::exchange(state.input, nullptr);
}

namespace {

// A reader of entry, through the document's cache. *kind is the tag id of the member's root;
// true when the reader read the root element, false when it stands at the member's start over the
// bytes the member's last reader held (the kind known from then).
bool OpenReader(DocumentState& state, uint64_t entry, std::unique_ptr<OLMXmlReader>& reader, int32_t* kind) {
    if (state.input == nullptr) state.input = new OLMExtractionInput;
    OLMExtractionInput& input = *state.input;
    reader = std::make_unique<OLMXmlReader>(state.archive(), entry, input.cache);
    if (reader->KeptInput() && input.kindKnown && input.kindEntry == entry) {
        *kind = input.kind;
        return false;
    }
    OLMXmlTag root;
    reader->ReadNextTag(root);
    *kind = root.TagId();
    input.kindKnown = true;
    input.kindEntry = entry;
    input.kind = *kind;
    return true;
}

// The reader reads the entry's name through its record; a record that its host's own bound
// refuses is not read.
void CheckName(const DocumentState& state, uint64_t entry) {
    if (!olm::NameWithinBlock(state, entry))
        throw vesk::Exception(-4, "the entry's name lies outside the archive's name block");
}

// Opens the reader on the item's file, leaves it just before the item's element and gives the kind
// of the file's root.
Located Locate(const ExtractionRequest& request, DocumentState& state, std::unique_ptr<OLMXmlReader>& reader,
               int32_t* kind) {
    if ((request.flags & OLM_EXTRACT_BY_ENTRY) != 0) {
        if (request.item_number == 0) return Located::NotFound;
        CheckName(state, request.entry_index);
        if (!OpenReader(state, request.entry_index, reader, kind)) {
            OLMXmlTag root;
            reader->ReadNextTag(root);
        }
        if (!SkipItems(*reader, request.item_number - 1)) return Located::NotFound;
        // A message writer begun at the root's end tag would write a message of nothing. The
        // dumper copies the whole file wherever the reader stands, so any root goes to it.
        if (IsItemKind(*kind) && !ItemFollows(*reader)) return Located::NotFound;
        return Located::Found;
    }
    vesk::ArrayList<OLMNodeId*>* nodes = state.nodes;
    if (nodes == nullptr || request.node_number >= static_cast<uint32_t>(nodes->count()))
        return Located::NodeOutOfRange;
    const OLMNodeId* record = nodes->get(static_cast<int32_t>(request.node_number));
    CheckName(state, record->entry_index);
    OpenReader(state, record->entry_index, reader, kind);
    reader->RestoreStateInfo(record->position);
    return Located::Found;
}

// Callback 20, and before it the failure's code and one-line reason to a host that opened the
// diagnostics channel, as for a file that cannot be listed.
void ReportFailure(const DocumentState& state, const Failure& failure) {
    olm::output::Failure(state, failure.code, failure.reason.c_str());
}

// The storage layer's failures say more than the writer's short write that follows them.
std::string OutputFailureReason(int32_t code) {
    switch (code) {
        case IO_E_TOO_LARGE: return "the message is too large for a compound file";
        case IO_E_NEEDS_VERSION_4: return "the message is too large for a 2 GB compound file";
        case IO_E_NO_MEMORY: return "out of memory while writing the message";
        case IO_E_SPOOL: return "no temporary file for an output without seek";
        default: return "the output could not be written";
    }
}

}  // namespace

bool OLMDriveWriter(OLMNodeWriter& writer, OLMXmlReader& reader, OlmProgressFn progress, void* progressData,
                    bool* stopped, int32_t* code, std::string* reason) {
    *stopped = false;
    if (writer.Begin(reader) == kBeginNoRootStorage) {
        *code = kErrBeginFailed;
        *reason = "the output cannot hold a message (its root storage cannot be created)";
        return false;
    }
    uint16_t step = 0;
    while (step != kStepComplete) {
        step = writer.Step(reader);
        const int32_t percent = static_cast<int16_t>(step);
        if (progress != nullptr && progress(progressData, percent) != 0) {
            if (step != kStepComplete) {
                *stopped = true;
                return true;
            }
            break;
        }
    }
    if (writer.End(reader) == kEndFailed) {
        *code = kErrEndFailed;
        *reason = "the message could not be completed";
        return false;
    }
    return true;
}

extern "C" int32_t VwDoSpecial(void* /*file_handle*/, const ExtractionRequest* request, OlmProgressFn progress,
                               void* progress_data, uint16_t* status, uint32_t /*ignored*/, DocumentState* state) {
    auto setStatus = [status](uint16_t value) {
        if (status != nullptr) *status = value;
    };
    if (state == nullptr) {
        setStatus(OLM_STATUS_FAILED);
        return OLM_SPECIAL_FAILED;
    }
    if (request == nullptr) {
        ReportFailure(*state, {0, "no extraction request"});
        setStatus(OLM_STATUS_FAILED);
        return OLM_SPECIAL_FAILED;
    }
    setStatus(OLM_STATUS_OK);

    Failure failure;
    std::unique_ptr<OLMXmlReader> reader;
    std::unique_ptr<OLMNodeWriter> writer;
    // A message that outgrows the 512-byte-sector layout (2 GB) is written again from its start
    // in the 4096-byte one. The output is rewound by the storage layer (its one seek to 0) and
    // the second file is larger than the part of the first that reached it, so nothing of the
    // first is left behind.
    for (bool version4 = false;; version4 = true) {
        try {
            int32_t kind = 0;
            switch (Locate(*request, *state, reader, &kind)) {
                case Located::NotFound: setStatus(OLM_STATUS_FAILED); return OLM_SPECIAL_NOT_FOUND;
                case Located::NodeOutOfRange: setStatus(OLM_STATUS_FAILED); return OLM_SPECIAL_FAILED;
                case Located::Found: break;
            }
            writer = CreateItemWriter(kind, request, state->archive());
            if (writer == nullptr) return OLM_SPECIAL_OK;
            if (version4) writer->UseVersion4();
            bool stopped = false;
            if (OLMDriveWriter(*writer, *reader, progress, progress_data, &stopped, &failure.code, &failure.reason)) {
                // What was left out of a written item reaches a host that opted in as warnings.
                if (!stopped)
                    for (const std::string& warning : writer->Warnings()) olm::output::Warning(*state, 0, warning.c_str());
                // The writer closes its storages when destroyed; the reader after it.
                writer.reset();
                reader.reset();
                return OLM_SPECIAL_OK;
            }
        } catch (const vesk::Exception& e) {
            failure = {e.code(), e.hasMessage() ? e.message() : ""};
        } catch (const std::bad_alloc&) {
            failure = {-32, "out of memory"};
        } catch (const std::exception& e) {
            failure = {0, e.what()};
        } catch (...) {
            failure = {0, ""};
        }
        const int32_t output = writer != nullptr ? writer->OutputFailure() : 0;
        writer.reset();
        reader.reset();
        if (output == IO_E_NEEDS_VERSION_4 && !version4) continue;
        if (output != 0) failure = {output, OutputFailureReason(output)};
        break;
    }
    ReportFailure(*state, failure);
    setStatus(OLM_STATUS_FAILED);
    return OLM_SPECIAL_FAILED;
}
