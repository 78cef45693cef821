// olmfilter module: the per-document state and the record of one listed item.
#ifndef OLMFILTER_BOUNDARY_DOCUMENT_STATE_H
#define OLMFILTER_BOUNDARY_DOCUMENT_STATE_H

#include <cstdint>
#include <type_traits>

#include "olmfilter/olmfilter.h"

struct OLMExtractionInput;  // filter/extraction.cpp

namespace vesk {
template <class T>
class ArrayList;
}

// Where one listed item lies: the reader position saved just before the item's element, the
// archive entry of its XML file and its 1-based number in that file.
struct OLMNodeId {
    uint8_t position[48];
    uint64_t entry_index;
    uint32_t item_number;
};

// Allocated zero-filled by VwAllocProc from the process heap (boundary/process_heap.h) and released
// by VwFreeProc, so it must stay a trivial record: no constructors, no owning members other than
// raw pointers.
struct DocumentState {
    OlmSaveBlock save;
    // The document's file object until the kind-39 open replaces it with the archive view; null
    // when no document is open. Kept as void* because the host's open writes it through void**.
    void *archive_handle;
    vesk::ArrayList<OLMNodeId *> *nodes;    // owned, with its elements, until VwStreamClose
    // What the conversions of the document share (filter/extraction.cpp): the readers' cache,
    // which keeps the bytes of the last member read, and the kind of that member's root; owned,
    // null until the first conversion, until VwStreamClose.
    OLMExtractionInput *input;
    OlmOutputFn callbacks[OLM_CB_MAX + 1];  // by id, each of its row's type; slot 0 unused
    void *user1;
    void *user2;
    // The diagnostics channel, null until the host opens it (OLM_DIAGNOSTICS_ID): until then the
    // module adds nothing to the documented calls and reads no undocumented field.
    OlmDiagnosticFn diagnostics;
    DocumentState *self;  // the block VwFreeProc returns to the heap

    OlmArchiveObject *archive() const { return static_cast<OlmArchiveObject *>(archive_handle); }
};

static_assert(std::is_trivial_v<DocumentState>, "DocumentState is allocated as raw zeroed memory");
static_assert(std::is_standard_layout_v<DocumentState>);

#endif
