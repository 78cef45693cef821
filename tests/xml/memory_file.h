// tests xml: an in-memory host file object that hands out at most N bytes per read and can seek.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "include/olmfilter/file_object.h"

namespace xmltest {

// A string posing as the host's file: Read and Seek get the plain object pointer and cast it back
// to the whole struct, which holds as long as object stays the first member. The counters let
// tests tell whether the reader touched the file at all.
struct MemoryFile {
    OlmFileObject object{};  // first: the reader sees only this
    std::string data;
    size_t position = 0;
    size_t chunk = SIZE_MAX;
    size_t reads = 0;
    size_t seeks = 0;
    size_t bytesRead = 0;

    explicit MemoryFile(std::string bytes, size_t maxPerRead = SIZE_MAX, bool seekable = true)
        : data(std::move(bytes)), chunk(maxPerRead) {
        object.read = &Read;
        // A null seek pointer stands for a host that cannot seek.
        object.seek = seekable ? &Seek : nullptr;
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    OlmFileObject *file() { return &object; }

    static int32_t Read(OlmFileObject *self, void *buffer, uint32_t size, uint32_t *count) {
        auto *f = reinterpret_cast<MemoryFile *>(self);
        ++f->reads;
        // The inner min keeps the subtraction from wrapping when a seek went past the end: with 10
        // bytes and position 15 it gives 10 - 10 = 0, which counts as the end.
        size_t n = std::min<size_t>({size, f->chunk, f->data.size() - std::min(f->position, f->data.size())});
        *count = static_cast<uint32_t>(n);
        if (n == 0) return 1;
        std::memcpy(buffer, f->data.data() + f->position, n);
        f->position += n;
        f->bytesRead += n;
        return 0;
    }
    static int32_t Seek(OlmFileObject *self, int64_t offset, int32_t origin) {
        auto *f = reinterpret_cast<MemoryFile *>(self);
        ++f->seeks;
        int64_t from = origin == 0 ? 0 : origin == 1 ? int64_t(f->position) : int64_t(f->data.size());
        // A target before the start is refused and leaves the position alone; one past the end is
        // accepted.
        if (from + offset < 0) return 1;
        f->position = size_t(from + offset);
        return 0;
    }
};

}  // namespace xmltest
