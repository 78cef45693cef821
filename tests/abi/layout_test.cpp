// olmfilter tests: C and C++ see the same ABI records.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "abi/c_layout.h"
#include "olmfilter/olmfilter.h"

TEST(AbiLayout, CAndCxxAgreeOnEveryRecord) {
    const std::vector<size_t> cxx = {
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
    ASSERT_EQ(olm_c_layout_count, cxx.size());
    for (size_t i = 0; i < cxx.size(); ++i) EXPECT_EQ(olm_c_layout[i], cxx[i]) << "row " << i;
}
