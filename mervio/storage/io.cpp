// mervio storage: compound-file writer (placeholder until the writer lands; every call fails cleanly).
#include "mervio/storage/io.h"

extern "C" int32_t IOCreate(IOObject **handle, int32_t, const void *, uint32_t) {
    if (handle != nullptr) *handle = nullptr;
    return IO_E_NOT_SUPPORTED;
}

extern "C" int32_t IOSetInfo(IOObject *, int32_t, int32_t, const void *) { return IO_E_NOT_SUPPORTED; }
