// olmfilter module: VwDoSpecial, the conversion of one listed item.
#include "filter/document_state.h"
#include "olmfilter/olmfilter.h"

extern "C" int32_t VwDoSpecial(void * /*file_handle*/, const ExtractionRequest * /*request*/,
                               OlmProgressFn /*progress*/, void * /*progress_data*/, uint16_t *status,
                               uint32_t /*ignored*/, DocumentState * /*state*/) {
    // Extraction is not built yet: every request fails, the way any failed extraction reports.
    if (status != nullptr) *status = OLM_STATUS_FAILED;
    return OLM_SPECIAL_FAILED;
}
