/* olmfilter tests: the ABI header as a C11 host sees it; the offsets are compared from C++. */
#include "olmfilter/olmfilter.h"

#include "abi/c_layout.h"

const size_t olm_c_layout[] = {
    sizeof(OlmArchiveObject),
    offsetof(OlmArchiveObject, records),
    offsetof(OlmArchiveObject, entry_count),
    offsetof(OlmArchiveObject, name_block_size),
    offsetof(OlmArchiveObject, name_block),
    sizeof(OlmMemberOpenRequest),
    offsetof(OlmMemberOpenRequest, entry_index),
    offsetof(OlmMemberOpenRequest, flags),
    sizeof(ExtractionRequest),
    offsetof(ExtractionRequest, flags),
    offsetof(ExtractionRequest, node_number),
    offsetof(ExtractionRequest, entry_index),
    offsetof(ExtractionRequest, item_number),
    sizeof(OlmDirRecord),
    sizeof(OlmSaveBlock),
    sizeof(NodeLocator),
    sizeof(OlmArchiveOpenRequest),
};
const size_t olm_c_layout_count = sizeof(olm_c_layout) / sizeof(olm_c_layout[0]);
