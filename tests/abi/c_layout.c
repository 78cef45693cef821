/* olmfilter tests: the ABI header as a C11 host sees it; the offsets are compared from C++. */
#include "olmfilter/olmfilter.h"

#include "abi/c_layout.h"

const size_t olm_c_layout[] = {
#include "abi/layout_rows.inc"
};
const size_t olm_c_layout_count = sizeof(olm_c_layout) / sizeof(olm_c_layout[0]);
