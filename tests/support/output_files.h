// Test support: host output file objects in memory or on disk, with write-failure injection.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "include/olmfilter/file_object.h"

namespace olmtest {

struct OutputOptions {
    bool seekable = true;   // false: the seek word is null
    uint64_t failAtWrite = 0; // 1-based number of the write call that fails; 0 = none
    bool failShort = false; // the failing write reports success but takes fewer bytes
};

// A host output file object over a growable byte buffer. Writes land at the current position
// (growing the buffer); seek supports the three origins. Counts calls for failure tests.
class MemoryOutput {
public:
    explicit MemoryOutput(OutputOptions options = {});
    MemoryOutput(const MemoryOutput &) = delete;
    MemoryOutput &operator=(const MemoryOutput &) = delete;

    OlmFileObject *object() { return &object_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    uint64_t writeCalls() const { return writes_; }
    // True once the injected failure has happened.
    bool failedWrite() const { return failed_; }
    // Writes attempted after the injected failure (a sound writer makes none).
    uint64_t writesAfterFailure() const { return writesAfterFailure_; }
    int closeCalls() const { return closes_; }

private:
    struct Object : OlmFileObject {
        MemoryOutput *owner;
    };
    static MemoryOutput *self(OlmFileObject *o) { return static_cast<Object *>(o)->owner; }
    static void doClose(OlmFileObject *o);
    static int32_t doRead(OlmFileObject *o, void *buffer, uint32_t size, uint32_t *count);
    static int32_t doWrite(OlmFileObject *o, const void *buffer, uint32_t size, uint32_t *count);
    static int32_t doSeek(OlmFileObject *o, int64_t offset, int32_t origin);

    Object object_{};
    OutputOptions options_;
    std::vector<uint8_t> bytes_;
    uint64_t pos_ = 0;
    uint64_t writes_ = 0;
    uint64_t writesAfterFailure_ = 0;
    bool failed_ = false;
    int closes_ = 0;
};

// The same over a file on disk (for large outputs and for external readers).
class DiskOutput {
public:
    explicit DiskOutput(const std::string &path, bool seekable = true);
    ~DiskOutput();
    DiskOutput(const DiskOutput &) = delete;
    DiskOutput &operator=(const DiskOutput &) = delete;

    bool ok() const { return file_ != nullptr; }
    OlmFileObject *object() { return &object_; }
    // Flushes and closes the file; returns false on an I/O error.
    bool finish();

private:
    struct Object : OlmFileObject {
        DiskOutput *owner;
    };
    static DiskOutput *self(OlmFileObject *o) { return static_cast<Object *>(o)->owner; }
    static int32_t doWrite(OlmFileObject *o, const void *buffer, uint32_t size, uint32_t *count);
    static int32_t doSeek(OlmFileObject *o, int64_t offset, int32_t origin);

    Object object_{};
    std::FILE *file_ = nullptr;
};

// A unique path in the temporary folder ($TMPDIR or /tmp), STEM-PID-N followed by extension;
// nothing is created, and the caller removes what it makes there.
std::string tempPath(std::string_view stem, std::string_view extension = "");
std::vector<uint8_t> readWholeFile(const std::string &path);

} // namespace olmtest
