// olmhost: extraction through the module: a document kept open over a range of entries, shards, output files.
#ifndef OLMHOST_EXTRACTION_H
#define OLMHOST_EXTRACTION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/document.h"
#include "host/file_objects.h"
#include "host/listing.h"
#include "host/module.h"
#include "olmfilter/olmfilter.h"

namespace olmhost {

// A run of consecutive archive entries, [first, end).
struct EntryRange {
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t bytes = 0;  // compressed bytes of its entries, the cost it stands for
};

// Splits [first, end) into at most parts consecutive ranges of about equal compressed bytes
// (every entry costs at least one byte, so folders and empty members count too). The ranges cover
// the span without gaps, in order; none is empty. Depends only on the archive and the arguments,
// so every machine of a batch computes the same ranges.
std::vector<EntryRange> SplitEntries(const Archive &archive, uint64_t first, uint64_t end, size_t parts);

// What one VwDoSpecial call gave.
struct ExtractResult {
    int32_t code = -1;       // 0, 15 or 18
    uint16_t status = 0;     // the status word: 0 or 2
    bool stopped = false;    // the progress function asked to stop
    std::string reason;      // for a failure: the module's reason and the host's own errors
    std::vector<std::string> warnings;  // what the module left out of the item it wrote

    bool ok() const { return code == OLM_SPECIAL_OK && status == OLM_STATUS_OK && !stopped; }
};

// One document over its own view of an archive, listed over one range of entries and then kept
// open, so its items can be extracted by node number (the restore way, whose cost follows the
// item, not its place in its file). Not thread-safe; parallel work makes one session per thread,
// each over its own Archive.
class ExtractionSession {
public:
    // Opens the document. Throws std::runtime_error (one line) when the module refuses the view.
    ExtractionSession(const Module &module, std::shared_ptr<Archive> archive);
    ~ExtractionSession();
    ExtractionSession(const ExtractionSession &) = delete;
    ExtractionSession &operator=(const ExtractionSession &) = delete;

    // Lists entries [first, end): the save block starts the walk at first and the host answers
    // the entry break after end - 1 with "stop". Node numbers of this session count from 0 in
    // this range. False, with *error, when the module makes no progress. stop, when given, is
    // asked after each entry: true ends the listing there, false returned with *error empty.
    bool list(uint64_t first, uint64_t end, const std::function<void(const ListedNode &)> &onNode,
              const std::function<void(const ListingFailure &)> &onFailure, std::string *error,
              const std::function<bool()> &stop = {});

    // Writes node (a node number of this session) to output. stop, when given, is asked between
    // two steps; true stops the writer (the result then has stopped set).
    ExtractResult extractNode(uint32_t node, OlmFileObject *output, const std::function<bool()> &stop = {});
    // The entry way: item (from 1) of the XML file at entry.
    ExtractResult extractEntry(uint64_t entry, uint32_t item, OlmFileObject *output);

private:
    class Sink;
    ExtractResult run(const ExtractionRequest &request, const std::function<bool()> &stop);

    std::shared_ptr<Archive> archive_;
    std::unique_ptr<DocumentFile> file_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<Document> doc_;
};

// An output file created under a temporary name in its folder and put under its final name only
// once complete, so an interrupted or failed item never leaves a partial file under that name.
// Both names are taken relative to the folder's descriptor and neither is followed when it is a
// symbolic link, so nothing is ever written through a link planted where the file goes.
class StagedOutput {
public:
    // Creates ".olmfilter-XXXXXX.tmp" in the open folder folderFd (kept open, as a copy, until
    // the output is destroyed); folder is its name for messages. Null, with *error and *err (the
    // errno), when it cannot.
    static std::unique_ptr<StagedOutput> create(int folderFd, const std::string &folder, std::string *error, int *err);
    // Removes the temporary file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;

    OlmFileObject *object() { return &handle_.base; }
    const std::string &tempName() const { return temp_; }

    static constexpr size_t kBufferBytes = 256 * 1024;

    // The modification time finish gives the file (seconds since 1970, UTC); without it the file
    // keeps the time of its last write.
    void setModifiedTime(int64_t seconds) { modified_ = seconds; }

    // Flushes and closes the file; false when a write, the flush or the close failed (error(),
    // errorNumber()). The file keeps the mode that new files get (0666 less the umask).
    bool finish(unsigned mode);
    // Outcome of putting the finished file in place.
    enum class Commit { Done, Exists, Failed };
    // Renames the finished file to name, in the same folder. Without overwrite anything of that
    // name is kept (Exists) and the temporary file removed; with it a file there, or a link (not
    // what it points to), is replaced.
    Commit commit(const std::string &name, bool overwrite);
    // Removes the temporary file now.
    void discard();

    const std::string &error() const { return error_; }
    int errorNumber() const { return errno_; }

private:
    struct Handle {
        OlmFileObject base;
        StagedOutput *owner;
    };
    StagedOutput(int folderFd, std::string temp, int fd);
    void noteError(const char *what, int err);
    static void Close(OlmFileObject *self);
    static int32_t Write(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count);
    static int32_t Seek(OlmFileObject *self, int64_t offset, int32_t origin);

    // Writes are gathered in one window of the file and written out when the position leaves
    // it: the compound-file writer writes sector by sector and seeks back for headers, which
    // unbuffered would cost a system call per sector.
    bool flush();
    bool put(const uint8_t *data, size_t n);

    Handle handle_{};
    int folderFd_ = -1;
    std::string temp_;  // name in the folder
    int fd_ = -1;
    bool present_ = true;  // the temporary file exists
    std::vector<uint8_t> buffer_;
    uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    uint64_t pos_ = 0;
    uint64_t size_ = 0;         // file size, the buffer included
    uint64_t flushedEnd_ = 0;   // end of the bytes written to the file so far
    std::string error_;
    int errno_ = 0;
    std::optional<int64_t> modified_;
};

// True for an errno that says the output itself is unusable (full, read-only, over a size limit,
// gone), which ends a whole run, as opposed to one item's failure.
bool IsOutputFailure(int err);

}  // namespace olmhost

#endif
