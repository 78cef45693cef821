/* olmfilter tests: record offsets computed by the C compiler. */
#ifndef OLM_TESTS_ABI_C_LAYOUT_H
#define OLM_TESTS_ABI_C_LAYOUT_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
extern const size_t olm_c_layout[];
extern const size_t olm_c_layout_count;
#ifdef __cplusplus
}
#endif
#endif
