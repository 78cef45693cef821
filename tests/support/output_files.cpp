// Test support: in-memory and on-disk host output file objects.
#include "support/output_files.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace olmtest {

// Gives code that writes through an OlmFileObject a target that tests can inspect: a byte vector
// in MemoryOutput, a stdio file in DiskOutput. Each constructor fills in function pointers and
// sets owner to this, and the static callbacks use self to get from the object pointer back to the
// instance. The instance must therefore outlive any use of object(). MemoryOutput also counts
// calls and can make one chosen write fail.
MemoryOutput::MemoryOutput(OutputOptions options) : options_(options) {
    object_.close = doClose;
    object_.read = doRead;
    object_.write = doWrite;
    object_.seek = options.seekable ? doSeek : nullptr;
    object_.owner = this;
}

void MemoryOutput::doClose(OlmFileObject *o) { ++self(o)->closes_; }

int32_t MemoryOutput::doRead(OlmFileObject *, void *, uint32_t, uint32_t *count) {
    *count = 0;
    return 1;
}

int32_t MemoryOutput::doWrite(OlmFileObject *o, const void *buffer, uint32_t size, uint32_t *count) {
    MemoryOutput *m = self(o);
    *count = 0;
    ++m->writes_;
    // Tested before failed_ can be set below, so the failing call itself is not counted: with
    // failAtWrite 3, call 4 is the first.
    if (m->failed_) ++m->writesAfterFailure_;
    uint32_t take = size;
    if (m->options_.failAtWrite != 0 && m->writes_ == m->options_.failAtWrite) {
        m->failed_ = true;
        if (!m->options_.failShort) return 5;
        // A short write of 9 bytes stores 4 and still returns 0; only count tells the caller.
        take = size / 2;
    }
    // A seek may have gone past the end; resize fills the gap with zeros.
    if (m->bytes_.size() < m->pos_ + take) m->bytes_.resize(m->pos_ + take);
    std::memcpy(m->bytes_.data() + m->pos_, buffer, take);
    m->pos_ += take;
    *count = take;
    return 0;
}

int32_t MemoryOutput::doSeek(OlmFileObject *o, int64_t offset, int32_t origin) {
    MemoryOutput *m = self(o);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(m->pos_) : int64_t(m->bytes_.size());
    if (origin < 0 || origin > 2 || base + offset < 0) return 1;
    m->pos_ = uint64_t(base + offset);
    return 0;
}

DiskOutput::DiskOutput(const std::string &path, bool seekable) : file_(std::fopen(path.c_str(), "wb")) {
    object_.write = doWrite;
    object_.seek = seekable ? doSeek : nullptr;
    object_.owner = this;
}

DiskOutput::~DiskOutput() {
    if (file_ != nullptr) std::fclose(file_);
}

bool DiskOutput::finish() {
    if (file_ == nullptr) return false;
    const bool ok = std::fclose(file_) == 0;
    // Keeps the destructor from closing the file again and makes a second finish return false.
    file_ = nullptr;
    return ok;
}

int32_t DiskOutput::doWrite(OlmFileObject *o, const void *buffer, uint32_t size, uint32_t *count) {
    DiskOutput *d = self(o);
    *count = uint32_t(std::fwrite(buffer, 1, size, d->file_));
    return *count == size ? 0 : 1;
}

int32_t DiskOutput::doSeek(OlmFileObject *o, int64_t offset, int32_t origin) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return fseeko(self(o)->file_, off_t(offset), whence) == 0 ? 0 : 1;
}

std::string tempPath(std::string_view stem, std::string_view extension) {
    static std::atomic<unsigned> counter{0};
    const auto dir = std::filesystem::temp_directory_path();
    return (dir / (std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                   std::string(extension)))
        .string();
}

std::vector<uint8_t> readWholeFile(const std::string &path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace olmtest
