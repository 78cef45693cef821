// mervio storage: where a compound file's bytes go: straight to a seekable host file, or via a spool file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "include/olmfilter/file_object.h"

namespace mervio::cfb {

// Receives the bytes after the header sector strictly in order, then the 512-byte header record
// itself. The first failure sticks: nothing more reaches the host file after it.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // The header sector's size (512 unless changed; 4096 in version 4). Only before the first
    // append: the header record then sits at offset 0 and zeros fill the rest of its sector.
    void setHeaderSector(size_t bytes) { headerSector_ = bytes; }
    // Appends n bytes; false once the output has failed.
    virtual bool append(const uint8_t *data, size_t n) = 0;
    // Puts the header at offset 0 and completes the output; false on failure.
    virtual bool finish(const uint8_t (&header)[512]) = 0;
    // The IO_E_ code of the first failure, or 0.
    int32_t failure() const { return failure_; }

    // Chooses the sink for a host file: direct when seek(file, 0, 0) works, else a spool file.
    // Returns null and sets *code when neither can be set up.
    static std::unique_ptr<OutputSink> forFile(OlmFileObject *file, int32_t *code);

protected:
    explicit OutputSink(OlmFileObject *file) : file_(file) {}
    // One host write of exactly n bytes (in pieces below 4 GiB); a short count is a failure.
    bool hostWrite(const uint8_t *data, size_t n);
    void fail(int32_t code) {
        if (failure_ == 0) failure_ = code;
    }

    OlmFileObject *file_;
    size_t headerSector_ = 512;
    int32_t failure_ = 0;
};

} // namespace mervio::cfb
