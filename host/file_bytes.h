// host: little-endian fields and whole reads at an offset, for the code that reads zip records itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace olmhost::bytes {

inline uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t *p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
inline uint64_t Le64(const uint8_t *p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Reads up to n bytes at offset: fewer only at the file's end. -1 on a read error.
inline int64_t ReadAt(int fd, uint64_t offset, void *buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, static_cast<uint8_t *>(buffer) + done, n - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace olmhost::bytes
