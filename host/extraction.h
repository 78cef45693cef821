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

// A run of consecutive archive entries, [first, end), or a part of one entry's items: an entry
// larger than a shard's share (a file of many contacts) is cut between shards by node number,
// and such a range holds the items from piece / pieces to (piece + 1) / pieces of the entry's
// listing (see ItemSpan).
struct EntryRange {
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t bytes = 0;   // compressed bytes of its entries (its part of them), the cost it stands for
    uint64_t piece = 0;   // for a part of one entry (pieces > 1): which part
    uint64_t pieces = 1;  // 1: the entries whole

    bool partial() const { return pieces > 1; }
};

// Node numbers [*from, *to) of range's part, when the entry lists count items (all of them for a
// whole range). The parts of one entry cover its items without gaps or overlap, in order, for any
// count, so each shard can list the entry and take its own part without knowing the others.
void ItemSpan(const EntryRange &range, uint64_t count, uint64_t *from, uint64_t *to);

// Splits [first, end) into at most parts consecutive ranges of about equal compressed bytes
// (every entry costs at least one byte, so folders and empty members count too). An entry of
// more than one share becomes as many parts of its items as the shares it spans, at most
// max_pieces (each part lists the whole file, so more parts than workers only repeat that). The ranges
// cover the span without gaps, in order; none is empty. Depends only on the archive and the
// arguments, so every machine of a batch computes the same ranges.
std::vector<EntryRange> SplitEntries(const Archive &archive, uint64_t first, uint64_t end, size_t parts,
                                     size_t max_pieces = SIZE_MAX);
// Splits one range again into at most parts ranges the same way; a part of an entry is cut into
// finer parts of the same items (a batch runner's shard shared by the workers of one machine).
std::vector<EntryRange> SplitRange(const Archive &archive, const EntryRange &range, size_t parts,
                                   size_t max_pieces = SIZE_MAX);

// The ranges again, each whole range of more than max_entries entries cut into the fewest
// consecutive ranges of about equal entry counts that hold at most max_entries each (a worker's
// listing of its shard is held until its items are written, so the entries set its memory);
// parts of one entry stay as they are. Depends only on the archive and the arguments.
std::vector<EntryRange> LimitEntries(const Archive &archive, const std::vector<EntryRange> &ranges,
                                     uint64_t max_entries);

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
    // Opens the document over a view of the entries [first, end) (see NewArchiveView): only
    // these can be listed or taken the entry way, and the view costs the module's table of them
    // only. Throws std::runtime_error (one line) when the module refuses the view.
    ExtractionSession(const Module &module, std::shared_ptr<Archive> archive, uint64_t first = 0,
                      uint64_t end = UINT64_MAX);
    ~ExtractionSession();
    ExtractionSession(const ExtractionSession &) = delete;
    ExtractionSession &operator=(const ExtractionSession &) = delete;

    // Lists entries [first, end), the part of them within the session's: the save block starts
    // the walk at first and the host answers the entry break after end - 1 with "stop". Node
    // numbers of this session count from 0 in this range. False, with *error, when the module makes no progress. stop, when given, is
    // asked after each entry: true ends the listing there, false returned with *error empty.
    bool list(uint64_t first, uint64_t end, const std::function<void(const ListedNode &)> &onNode,
              const std::function<void(const ListingFailure &)> &onFailure, std::string *error,
              const std::function<bool()> &stop = {});

    // The output format of the extractions that follow (OLM_FORMAT_*; .msg until set).
    void setFormat(uint32_t format) { format_ = format; }

    // Writes node (a node number of this session) to output. stop, when given, is asked between
    // two steps; true stops the writer (the result then has stopped set).
    ExtractResult extractNode(uint32_t node, OlmFileObject *output, const std::function<bool()> &stop = {});
    // The entry way: item (from 1) of the XML file at entry, one of the session's.
    ExtractResult extractEntry(uint64_t entry, uint32_t item, OlmFileObject *output);

private:
    class Sink;
    ExtractResult run(ExtractionRequest request, const std::function<bool()> &stop);

    std::shared_ptr<Archive> archive_;
    uint64_t first_ = 0;  // the first entry of the view
    uint64_t end_ = 0;
    std::unique_ptr<DocumentFile> file_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<Document> doc_;
    uint32_t format_ = OLM_FORMAT_MSG;
};

// An output file written without a name and given its final name only once complete, so an
// interrupted or failed item never leaves a partial file under that name. Where the file system
// can, the file has no name at all until then (an unnamed file that vanishes with its
// descriptor; one directory change per file, the final link); elsewhere it is written under a
// temporary name in its folder and renamed. Names are taken relative to the folder's descriptor
// and none is followed when it is a symbolic link, so nothing is ever written through a link
// planted where the file goes.
class StagedOutput {
public:
    // How the output holds the folder's descriptor: a copy of its own, kept open until it is
    // destroyed, or the caller's, which the caller keeps open until then (an output put in place
    // at once spares a copy and a close per file).
    enum class FolderHold { Copy, Borrow };
    // Creates the file in the open folder folderFd with mode (less the umask), the mode it keeps;
    // folder is its name for messages. Null, with *error and *err (the errno), when it cannot.
    static std::unique_ptr<StagedOutput> create(int folderFd, const std::string &folder, unsigned mode,
                                                std::string *error, int *err, FolderHold hold = FolderHold::Copy);
    // Removes the file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;

    OlmFileObject *object() { return &handle_.base; }
    // The temporary name in the folder, or "" while the file has none.
    const std::string &tempName() const { return temp_; }

    static constexpr size_t kBufferBytes = 256 * 1024;

    // The modification time finish gives the file (seconds since 1970, UTC); without it the file
    // keeps the time of its last write.
    void setModifiedTime(int64_t seconds) { modified_ = seconds; }

    // Writes out what is buffered and sets the size and time; false when that failed (error(),
    // errorNumber()). An unnamed file stays open for commit; a named one is closed.
    bool finish();
    // Outcome of putting the finished file in place.
    enum class Commit { Done, Exists, Failed };
    // Puts the finished file under name, in the same folder. Without overwrite anything of that
    // name is kept (Exists) and the file dropped; with it a file there, or a link (not what it
    // points to), is replaced.
    Commit commit(const std::string &name, bool overwrite);
    // Drops the file now.
    void discard();
    // Writes the finished file's bytes, from its start, to out (another output being filled);
    // false when a read or a write fails.
    bool copyTo(OlmFileObject *out) const;

    const std::string &error() const { return error_; }
    int errorNumber() const { return errno_; }

private:
    struct Handle {
        OlmFileObject base;
        StagedOutput *owner;
    };
    StagedOutput(int folderFd, bool ownsFolder, std::string temp, int fd);
    void noteError(const char *what, int err);
    static void Close(OlmFileObject *self);
    static int32_t Write(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count);
    static int32_t Seek(OlmFileObject *self, int64_t offset, int32_t origin);
    Commit commitUnnamed(const std::string &name, bool overwrite);
    Commit commitNamed(const std::string &name, bool overwrite);
    void closeFile();

    // Writes are gathered in one window of the file and written out when the position leaves
    // it: the compound-file writer writes sector by sector and seeks back for headers, which
    // unbuffered would cost a system call per sector.
    bool flush();
    bool put(const uint8_t *data, size_t n);

    Handle handle_{};
    int folderFd_ = -1;
    bool ownsFolder_ = true;  // closed with the output
    std::string temp_;  // name in the folder; "" for an unnamed file
    int fd_ = -1;
    bool present_ = true;  // the file exists and is not yet under its final name
    bool finished_ = false;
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
