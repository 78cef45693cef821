// olmfilter module: the heap the document state comes from (the process heap on Windows).
#ifndef OLMFILTER_BOUNDARY_PROCESS_HEAP_H
#define OLMFILTER_BOUNDARY_PROCESS_HEAP_H

#include <cstddef>

namespace olm {

// A zero-filled block of size bytes, or null when the heap has no room.
void *ProcessHeapAllocZeroed(std::size_t size);
// Returns a block from ProcessHeapAllocZeroed; null is ignored.
void ProcessHeapFree(void *block);

}  // namespace olm

#endif
