// olmfilter tests: C and C++ see the same ABI records.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "abi/c_layout.h"
#include "olmfilter/olmfilter.h"

TEST(AbiLayout, CAndCxxAgreeOnEveryRecord) {
    const std::vector<size_t> cxx = {
#include "abi/layout_rows.inc"
    };
    ASSERT_EQ(olm_c_layout_count, cxx.size());
    for (size_t i = 0; i < cxx.size(); ++i) EXPECT_EQ(olm_c_layout[i], cxx[i]) << "row " << i;
}
