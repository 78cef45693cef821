// olmhost: the host file objects handed to the module: document, archive view, members, outputs.
#ifndef OLMHOST_FILE_OBJECTS_H
#define OLMHOST_FILE_OBJECTS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/archive.h"
#include "olmfilter/olmfilter.h"

namespace olmhost {

// One-line errors from the objects below (open failures, member read errors), in order. Shared by
// a document, its archive view and its member streams, which may outlive one another.
class ErrorLog {
public:
    void add(std::string line);
    std::vector<std::string> lines() const;
    std::string last() const;
    size_t size() const;
    // The lines from index first on (none when first >= size()).
    std::vector<std::string> linesFrom(size_t first) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The document given to VwStreamOpen. Its open function answers kind 39 with an archive view of
// the .olm file: a file that cannot be read fails plainly (the module answers 9), a file that is
// read but is no usable zip fails with the refusal bit set (the module answers 14). Either way the
// reason is in log(). The object must outlive the VwStreamOpen call only; the view it hands out
// stands on its own and is closed by the module.
class DocumentFile {
public:
    explicit DocumentFile(std::string path);
    explicit DocumentFile(std::shared_ptr<Archive> archive);  // already open: kind 39 reuses it
    DocumentFile(const DocumentFile &) = delete;
    DocumentFile &operator=(const DocumentFile &) = delete;

    OlmFileObject *object() { return &handle_.base; }
    const std::shared_ptr<ErrorLog> &log() const { return log_; }
    const std::string &path() const { return path_; }
    // The entries [first, end) the views opened from now on hold (see NewArchiveView); all of
    // them until set.
    void setWindow(uint64_t first, uint64_t end) {
        first_ = first;
        end_ = end;
    }

private:
    struct Handle {
        OlmFileObject base;
        DocumentFile *owner;
    };
    static int32_t Open(void **handle, int32_t kind, void *request, int32_t nine);

    Handle handle_{};
    std::string path_;
    std::shared_ptr<Archive> archive_;
    std::shared_ptr<ErrorLog> log_ = std::make_shared<ErrorLog>();
    uint64_t first_ = 0;
    uint64_t end_ = UINT64_MAX;
};

// Makes a heap-allocated archive view (kind 39 result) over an open archive; the view's close
// function frees it. Exposed for hosts that build the document object themselves. The view
// holds the entries [first, end) (end capped at the entry count): the module sees them as
// entries 0 to end - first - 1, and a member it opens by index i is entry first + i, while a
// member opened by path may be any entry of the archive. A window keeps what the module reads
// of the directory to its own entries (all of them take 64 bytes of record and the name each).
OlmArchiveObject *NewArchiveView(std::shared_ptr<Archive> archive, std::shared_ptr<ErrorLog> log,
                                 uint64_t first = 0, uint64_t end = UINT64_MAX);

// Output written to a file. Seekable; the storage writer seeks back once for its header.
class FileOutput {
public:
    // Creates (or truncates) path. Null, with *error, when it cannot.
    static std::unique_ptr<FileOutput> create(const std::string &path, std::string *error);
    ~FileOutput();
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    OlmFileObject *object() { return &handle_.base; }
    // Closes the file; false when a write or the close failed (see error()).
    bool finish();
    const std::string &error() const { return error_; }

private:
    struct Handle {
        OlmFileObject base;
        FileOutput *owner;
    };
    FileOutput(std::string path, int fd);
    static void Close(OlmFileObject *self);
    static int32_t Write(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count);
    static int32_t Seek(OlmFileObject *self, int64_t offset, int32_t origin);

    Handle handle_{};
    std::string path_;
    int fd_;
    std::string error_;
};

// Output kept in memory: writes at the position (overwriting or growing), seeks anywhere, and
// reads back, so tests can parse what the module wrote.
class MemoryOutput {
public:
    MemoryOutput();
    MemoryOutput(const MemoryOutput &) = delete;
    MemoryOutput &operator=(const MemoryOutput &) = delete;

    OlmFileObject *object() { return &handle_.base; }
    const std::vector<uint8_t> &data() const { return data_; }
    uint64_t position() const { return pos_; }
    size_t writes() const { return writes_; }
    bool closed() const { return closed_; }

private:
    struct Handle {
        OlmFileObject base;
        MemoryOutput *owner;
    };
    static void Close(OlmFileObject *self);
    static int32_t Read(OlmFileObject *self, void *buffer, uint32_t size, uint32_t *count);
    static int32_t Write(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count);
    static int32_t Seek(OlmFileObject *self, int64_t offset, int32_t origin);

    Handle handle_{};
    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
    size_t writes_ = 0;
    bool closed_ = false;
};

// The file object of one opened member, over a MemberReader. Exposed for tests of the stream
// semantics; the module gets these from the view's open function.
OlmFileObject *NewMemberStream(std::unique_ptr<MemberReader> reader, std::shared_ptr<ErrorLog> log);

// Result codes of the host's read function: data, end of member, failure.
constexpr int32_t kReadOk = 0;
constexpr int32_t kReadEnd = 1;
constexpr int32_t kReadError = -1;

}  // namespace olmhost

#endif
