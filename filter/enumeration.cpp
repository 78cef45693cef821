// olmfilter module: VwStreamRead, the archive listing.
#include "filter/document_state.h"
#include "olmfilter/olmfilter.h"

extern "C" int32_t VwStreamRead(void * /*file_handle*/, DocumentState * /*state*/) {
    // Listing is not built yet: nothing is reported and, as always, the answer is 0.
    return 0;
}
