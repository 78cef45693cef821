// host: little-endian fields and whole reads at an offset, for the code that reads zip records itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <algorithm>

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

// Sequential reads of a region of the file through one buffer: the central directory is read
// in large steps, not once per record.
class Window {
public:
    Window(int fd, uint64_t end) : fd_(fd), end_(end) {}
    // n bytes at offset (within the region), or null.
    const uint8_t *at(uint64_t offset, size_t n) {
        if (offset > end_ || n > end_ - offset) return nullptr;
        if (offset < from_ || offset + n > from_ + buffer_.size()) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(n, 1u << 20), end_ - offset));
            buffer_.resize(want);
            if (ReadAt(fd_, offset, buffer_.data(), want) != static_cast<int64_t>(want)) {
                buffer_.clear();
                return nullptr;
            }
            from_ = offset;
        }
        return buffer_.data() + (offset - from_);
    }

private:
    int fd_;
    uint64_t end_;
    uint64_t from_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace olmhost::bytes
