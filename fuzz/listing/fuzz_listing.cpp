// fuzz listing: any XML member through VwStreamRead: no crash or leak, node callbacks well formed, the next file still listed, every stream closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "containers/array_list.h"
#include "boundary/document_state.h"
#include "olmfilter/olmfilter.h"
#include "support/memory_archive.h"
#include "support/row_callbacks.h"

namespace {

// Wraps the fuzz input in a root element as the first archive member, adds a fixed e-mail file as
// the second, and lets VwStreamRead list both. The callbacks arrive at Checker::Record, which
// checks their order as they come; the totals are compared once the read has returned. The Checker
// lives on the entry point's stack and is reached through state->user1, so it has to outlive both
// the read and the close. A broken rule prints one line and aborts, which the fuzzer records as a
// crash.
[[noreturn]] void Failed(const char* what) {
    std::fprintf(stderr, "listing fuzz: %s\n", what);
    std::abort();
}

// The first input byte picks the root; the rest is what stands inside it.
const char* const kRoots[] = {"emails", "contacts", "appointments", "tasks", "notes", "groups", "categories"};

// Checks the shape of what the module reports, call by call.
struct Checker {
    int nodes = 0;
    int entryBreaks = 0;
    int endBreaks = 0;
    int errors = 0;
    bool reasonNamed = false;  // a failure diagnostic since the last callback 20
    // Within the current node:
    uint32_t fieldsOpen = 0;   // field begins without their end
    uint32_t fieldsDone = 0;   // fields ended, which is the next field counter
    int dataBlocks = 0;

    // The meaning of a, b and c depends on id. Ids without a case of their own are accepted in any
    // order.
    void Call(int id, intptr_t a, intptr_t b, intptr_t c) {
        switch (id) {
            case OLM_CB_FIELD_BEGIN:
                // b must equal the number of fields already ended, so the first field of a node is
                // 0 and the next is 1. An open field blocks another begin, so fields cannot nest.
                if (a != 0x290004 || static_cast<uint32_t>(b) != fieldsDone || fieldsOpen != 0 || c == 0)
                    Failed("field begin out of order");
                fieldsOpen = 1;
                break;
            case OLM_CB_FIELD_END:
                if (fieldsOpen != 1 || static_cast<uint32_t>(b) != fieldsDone) Failed("field end out of order");
                fieldsOpen = 0;
                ++fieldsDone;
                break;
            case OLM_CB_TEXT:
                // A null pointer is allowed only with length 0.
                if (b < 0 || (b > 0 && a == 0)) Failed("bad text");
                // Touches each of the b UTF-16 units. The volatile read keeps the compiler from
                // dropping the loop, so a memory checker sees a length that runs past the text.
                for (intptr_t i = 0; i < b; ++i) (void)reinterpret_cast<const volatile char16_t*>(a)[i];
                break;
            case OLM_CB_DATA:
                if (a == 0) Failed("null data block");
                ++dataBlocks;
                break;
            case OLM_CB_BREAK:
                if (a == OLM_BREAK_NODE) {
                    // A node is complete with exactly three data blocks, no field left open and at
                    // most ten fields. The counters restart below, so nothing carries over into
                    // the next node.
                    if (dataBlocks != 3 || fieldsOpen != 0 || fieldsDone > 10) Failed("node incomplete");
                    ++nodes;
                    fieldsDone = 0;
                    dataBlocks = 0;
                } else if (a == OLM_BREAK_ENTRY) {
                    ++entryBreaks;
                } else if (a == OLM_BREAK_END_OF_ARCHIVE) {
                    ++endBreaks;
                }
                break;
            case OLM_CB_ERROR:
                // Clearing the flag afterwards means a second error needs a failure diagnostic of
                // its own.
                if (a != OLM_ERROR_ITEM || !reasonNamed) Failed("error without its reason");
                reasonNamed = false;
                ++errors;
                // What the failed item had reported is not a node.
                fieldsOpen = 0;
                fieldsDone = 0;
                dataBlocks = 0;
                break;
            default: break;
        }
    }

    // Static, so that it can serve as a plain callback; the Checker comes back through user1.
    static intptr_t Record(int id, intptr_t a, intptr_t b, intptr_t c, intptr_t, void* user1, void*) {
        static_cast<Checker*>(user1)->Call(id, a, b, c);
        return 0;
    }
    static void Diagnostic(int32_t kind, int32_t, const char* text, void* user1, void*) {
        if (text == nullptr) Failed("diagnostic without text");
        if (kind == OLM_DIAG_FAILURE) static_cast<Checker*>(user1)->reasonNamed = true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The modulo maps any byte to a root: 9 % 7 = 2 gives "appointments".
    const char* root = kRoots[data[0] % (sizeof kRoots / sizeof kRoots[0])];
    olmtest::MemoryArchive archive;
    // An input of one byte leaves the root element empty.
    archive.add("Folder/x.xml", std::string("<") + root + ">" +
                                    std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "</" + root +
                                    ">");
    // This member is well formed whatever the input holds, so at least one node is expected in
    // every run.
    archive.add("y.xml", "<emails><email><OPFMessageCopySubject>after</OPFMessageCopySubject></email></emails>");

    Checker checker;
    // Zeroed memory leaves the callback slots that are not assigned below null.
    auto* state = static_cast<DocumentState*>(std::calloc(1, sizeof(DocumentState)));
    state->self = state;
    state->user1 = &checker;
    state->archive_handle = archive.object();
    state->diagnostics = &Checker::Diagnostic;
    state->nodes = new vesk::ArrayList<OLMNodeId*>;
    // Each slot is instantiated with its own id, which is how the single Record function can tell
    // the callbacks apart.
    state->callbacks[OLM_CB_CHARACTER] = olmtest::RowCallback<OLM_CB_CHARACTER, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_SPECIAL_CHAR] = olmtest::RowCallback<OLM_CB_SPECIAL_CHAR, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_BREAK] = olmtest::RowCallback<OLM_CB_BREAK, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_DATA] = olmtest::RowCallback<OLM_CB_DATA, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_ERROR] = olmtest::RowCallback<OLM_CB_ERROR, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_FIELD_BEGIN] = olmtest::RowCallback<OLM_CB_FIELD_BEGIN, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_FIELD_END] = olmtest::RowCallback<OLM_CB_FIELD_END, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_CHARSET] = olmtest::RowCallback<OLM_CB_CHARSET, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_TEXT_BEGIN] = olmtest::RowCallback<OLM_CB_TEXT_BEGIN, &Checker::Record>::Slot();
    state->callbacks[OLM_CB_TEXT] = olmtest::RowCallback<OLM_CB_TEXT, &Checker::Record>::Slot();

    VwStreamRead(nullptr, state);
    // One entry break for each of the two members, even when the first one fails, and a single end
    // of archive.
    if (checker.entryBreaks != 2 || checker.endBreaks != 1) Failed("entry or end breaks missing");
    if (checker.errors > 1) Failed("more than one failure for one file");
    // The list in the state must hold one record for each node break that was reported.
    if (checker.nodes < 1 || state->nodes->count() != checker.nodes) Failed("records and nodes differ");
    // Entry indexes start at 0, so 1 is y.xml; its record must come last.
    if (state->nodes->get(state->nodes->count() - 1)->entry_index != 1) Failed("the next file was not listed");
    // Tested before VwStreamClose, so the read itself must have closed what it opened.
    if (archive.openStreams() != 0) Failed("a member stream was left open");

    VwStreamClose(nullptr, state);  // frees the records; the memory archive's close does nothing
    VwFreeProc(state);
    return 0;
}
