// olmfilter module: the document state's heap. On Windows it is the process heap, so a host
// engine that inspects or tears down its heap sees the states there; elsewhere the C allocator.
#include "boundary/process_heap.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace olm {

void *ProcessHeapAllocZeroed(std::size_t size) {
#ifdef _WIN32
    HANDLE heap = GetProcessHeap();
    return heap != nullptr ? HeapAlloc(heap, HEAP_ZERO_MEMORY, size) : nullptr;
#else
    return std::calloc(1, size);
#endif
}

void ProcessHeapFree(void *block) {
    if (block == nullptr) return;
#ifdef _WIN32
    HeapFree(GetProcessHeap(), 0, block);
#else
    std::free(block);
#endif
}

}  // namespace olm
