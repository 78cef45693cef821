// olmhost: extraction sessions over entry ranges, the split into shards, and staged output files.
#include "host/extraction.h"

#include <cerrno>
#include <cstdio>  // renameat2
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olmhost {

namespace {

// a * b / c without overflow: byte totals times shard counts can pass 64 bits.
__extension__ typedef unsigned __int128 Wide;
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) { return static_cast<uint64_t>(static_cast<Wide>(a) * b / c); }

// Only XML files hold items; any other entry is one unit of work however large.
bool HoldsItems(const Archive &archive, uint64_t entry) {
    const Archive::NameParts name = archive.nameParts(entry);
    return name.size() > 4 && name.endsWith(".xml");
}

}  // namespace

void ItemSpan(const EntryRange &range, uint64_t count, uint64_t *from, uint64_t *to) {
    if (!range.partial()) {
        *from = 0;
        *to = count;
        return;
    }
    // The k-th cut lies at k/pieces of the items, so cuts of finer parts (SplitRange) fall on
    // the same items as the coarser ones they refine.
    const auto at = [&](uint64_t k) { return MulDiv(count, k, range.pieces); };
    *from = at(range.piece);
    *to = at(range.piece + 1);
}

std::vector<EntryRange> SplitEntries(const Archive &archive, uint64_t first, uint64_t end, size_t parts,
                                     size_t max_pieces) {
    std::vector<EntryRange> ranges;
    if (end > archive.entryCount()) end = archive.entryCount();
    if (first >= end) return ranges;
    if (parts == 0) parts = 1;
    uint64_t total = 0;
    for (uint64_t i = first; i < end; ++i) total += archive.info(i).compressed_size + 1;
    EntryRange current{first, first, 0};
    uint64_t before = 0;  // bytes of the ranges already closed
    for (uint64_t i = first; i < end; ++i) {
        const uint64_t cost = archive.info(i).compressed_size + 1;
        // The cuts at k/parts of the bytes that fall inside this entry: an item file that spans
        // them is cut into parts of its items, one per share it covers.
        const uint64_t from = before + current.bytes;
        const auto cutsUpTo = [&](uint64_t bytes) { return MulDiv(bytes, parts, total); };
        const uint64_t inside = cutsUpTo(from + cost - 1) - cutsUpTo(from);
        // Never more than parts ranges: the range before this entry and one for the entries after
        // it keep their places.
        const uint64_t open = current.end > current.first ? 1 : 0;
        const uint64_t reserved = ranges.size() + open + (i + 1 < end ? 1 : 0);
        const uint64_t pieces =
            reserved < parts ? std::min<uint64_t>({inside + 1, parts - reserved, uint64_t{max_pieces}}) : 0;
        if (pieces >= 2 && static_cast<Wide>(cost) * parts > total && HoldsItems(archive, i)) {
            if (open != 0) {
                ranges.push_back(current);
                before += current.bytes;
            }
            for (uint64_t p = 0; p < pieces; ++p) {
                const uint64_t bytes = MulDiv(cost, p + 1, pieces) - MulDiv(cost, p, pieces);
                ranges.push_back(EntryRange{i, i + 1, bytes, p, pieces});
            }
            before += cost;
            current = EntryRange{i + 1, i + 1, 0};
            continue;
        }
        current.end = i + 1;
        current.bytes += cost;
        // Close the range once it reaches its share of the whole: the k-th boundary lies at k/parts
        // of the bytes, so one huge entry does not shift every later boundary.
        const uint64_t k = ranges.size() + 1;
        if (k < parts && (before + current.bytes) * parts >= total * k) {
            before += current.bytes;
            ranges.push_back(current);
            current = EntryRange{i + 1, i + 1, 0};
        }
    }
    if (current.end > current.first) ranges.push_back(current);
    return ranges;
}

std::vector<EntryRange> SplitRange(const Archive &archive, const EntryRange &range, size_t parts,
                                   size_t max_pieces) {
    if (!range.partial()) return SplitEntries(archive, range.first, range.end, parts, max_pieces);
    parts = std::max<size_t>(1, std::min(parts, max_pieces));
    std::vector<EntryRange> ranges;
    for (uint64_t q = 0; q < parts; ++q) {
        const uint64_t bytes = MulDiv(range.bytes, q + 1, parts) - MulDiv(range.bytes, q, parts);
        ranges.push_back(EntryRange{range.first, range.end, std::max<uint64_t>(bytes, 1), range.piece * parts + q,
                                    range.pieces * parts});
    }
    return ranges;
}

std::vector<EntryRange> LimitEntries(const Archive &archive, const std::vector<EntryRange> &ranges,
                                     uint64_t max_entries) {
    if (max_entries == 0) max_entries = 1;
    std::vector<EntryRange> limited;
    for (const EntryRange &range : ranges) {
        const uint64_t n = range.end - range.first;
        if (range.partial() || n <= max_entries) {
            limited.push_back(range);
            continue;
        }
        const uint64_t count = (n + max_entries - 1) / max_entries;
        for (uint64_t k = 0; k < count; ++k) {
            EntryRange part{range.first + MulDiv(n, k, count), range.first + MulDiv(n, k + 1, count), 0};
            for (uint64_t i = part.first; i < part.end; ++i) part.bytes += archive.info(i).compressed_size + 1;
            limited.push_back(part);
        }
    }
    return limited;
}

// ---- session -----------------------------------------------------------------------------------

// Listing callbacks go to the listing model; during an extraction, callback 20 carries the
// reason of the item's failure.
class ExtractionSession::Sink : public olmhost::Sink {
public:
    Sink(std::shared_ptr<Archive> archive, std::shared_ptr<ErrorLog> log) : listing(std::move(archive), log), log_(std::move(log)) {}

    intptr_t output(const Call &call) override {
        if (!extracting) return listing.output(call);
        if (call.id == OLM_CB_ERROR) {
            code = static_cast<int32_t>(call.b);
            reason = call.c != 0 ? reinterpret_cast<const char *>(call.c) : "";
            reported = true;
        }
        return 0;
    }

    void warning(int32_t warningCode, const char *text) override {
        if (extracting) warnings.emplace_back(text);
        else listing.warning(warningCode, text);
    }

    void beginExtraction() {
        extracting = true;
        warnings.clear();
        reported = false;
        code = 0;
        reason.clear();
        logSeen = log_ != nullptr ? log_->lines().size() : 0;
    }

    // The host's own errors since beginExtraction (a CRC mismatch, a cut member), then the module's.
    std::string failureText() const {
        std::string text;
        if (log_ != nullptr) {
            const std::vector<std::string> lines = log_->lines();
            for (size_t i = logSeen; i < lines.size(); ++i) text += (text.empty() ? "" : "; ") + lines[i];
        }
        std::string module = reason;
        if (module.empty() && code != 0) module = "error code " + std::to_string(code);
        if (text.empty()) return module;
        return module.empty() ? text : text + " (" + module + ")";
    }

    ListingSink listing;
    bool extracting = false;
    bool reported = false;
    int32_t code = 0;
    std::string reason;
    std::vector<std::string> warnings;
    size_t logSeen = 0;

private:
    std::shared_ptr<ErrorLog> log_;
};

ExtractionSession::ExtractionSession(const Module &module, std::shared_ptr<Archive> archive, uint64_t first,
                                     uint64_t end)
    : archive_(std::move(archive)) {
    end_ = std::min(end, archive_->entryCount());
    first_ = std::min(first, end_);
    file_ = std::make_unique<DocumentFile>(archive_);
    file_->setWindow(first_, end_);
    sink_ = std::make_unique<Sink>(archive_, file_->log());
    sink_->listing.setWindow(first_, true);
    doc_ = std::make_unique<Document>(module, *sink_);
    const int32_t rc = doc_->open(file_->object());
    if (rc != OLM_OPEN_OK) {
        const std::string last = file_->log()->last();
        throw std::runtime_error(!last.empty() ? last
                                               : archive_->path() + ": the module refused the archive (" +
                                                     std::to_string(rc) + ")");
    }
    doc_->section();
}

ExtractionSession::~ExtractionSession() = default;

bool ExtractionSession::list(uint64_t first, uint64_t end, const std::function<void(const ListedNode &)> &onNode,
                             const std::function<void(const ListingFailure &)> &onFailure, std::string *error,
                             const std::function<bool()> &stop) {
    Sink &sink = *sink_;
    sink.extracting = false;
    sink.listing.onNode = onNode;
    sink.listing.onFailure = onFailure;
    // Only the session's entries are listed; the module counts them from the view's first.
    first = std::max(first, first_);
    end = std::min(end, end_);
    sink.listing.stopAfter = [end, &stop](uint64_t entry) { return entry + 1 >= end || (stop && stop()); };
    OlmSaveBlock block{};
    block.next_entry = first - first_;
    doc_->setSaveBlock(block);
    uint64_t before = first;
    // One call normally covers the range; a module that stops early is called again.
    while (before < end && !sink.listing.ended()) {
        sink.listing.beginRead(before);
        doc_->read();
        if (stop && stop()) {
            error->clear();
            return false;
        }
        const uint64_t after = first_ + doc_->saveBlock().next_entry;
        if (after <= before) {
            *error = archive_->path() + ": the module stopped listing at entry " + std::to_string(before);
            return false;
        }
        before = after;
    }
    return true;
}

namespace {

int32_t AskStop(void *data, int32_t /*percent*/) {
    const auto *stop = static_cast<const std::function<bool()> *>(data);
    return (*stop)() ? 1 : 0;
}

}  // namespace

ExtractResult ExtractionSession::run(ExtractionRequest request, const std::function<bool()> &stop) {
    request.flags |= OLM_EXTRACT_FORMAT(format_);
    ExtractResult result;
    bool asked = false;
    const std::function<bool()> ask = [&] { return asked = stop && stop(); };
    sink_->beginExtraction();
    uint16_t status = 0;
    result.code = doc_->doSpecial(request, &AskStop, const_cast<std::function<bool()> *>(&ask), &status);
    result.status = status;
    result.stopped = asked;
    result.warnings = std::move(sink_->warnings);
    if (!result.ok() && !result.stopped) {
        result.reason = sink_->failureText();
        if (result.reason.empty())
            result.reason = result.code == OLM_SPECIAL_NOT_FOUND ? "no such item" : "the module could not convert it";
    }
    sink_->extracting = false;
    return result;
}

ExtractResult ExtractionSession::extractNode(uint32_t node, OlmFileObject *output, const std::function<bool()> &stop) {
    ExtractionRequest request{};
    request.output = output;
    request.node_number = node;
    return run(request, stop);
}

ExtractResult ExtractionSession::extractEntry(uint64_t entry, uint32_t item, OlmFileObject *output) {
    ExtractionRequest request{};
    request.output = output;
    request.flags = OLM_EXTRACT_BY_ENTRY;
    if (entry < first_ || entry >= end_ || entry - first_ > UINT32_MAX) {
        ExtractResult result;
        result.code = OLM_SPECIAL_NOT_FOUND;
        result.status = OLM_STATUS_FAILED;
        result.reason = entry >= end_ || entry < first_ ? "entry index outside the session's entries"
                                                        : "entry index beyond what a request can name";
        return result;
    }
    request.entry_index = static_cast<uint32_t>(entry - first_);
    request.item_number = item;
    return run(request, {});
}

// ---- staged output -----------------------------------------------------------------------------

bool IsOutputFailure(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EROFS:
        case EIO:
        case EACCES:
        case EPERM:
        case ENOTDIR:
        case ENOENT:
        case EMFILE:
        case ENFILE: return true;
        default: return false;
    }
}

namespace {

// Unnamed files need the kernel's support and /proc to give them a name later; checked once.
std::atomic<bool> g_unnamed{true};

bool UnnamedFilesLinkable() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc;
}

// mkstemp's kind of name, ".olmfilter-XXXXXX.tmp"; whoever takes it does so with O_EXCL or a
// link, which fail when it is taken already, and never through a link standing under it.
std::string TempName() {
    static std::atomic<uint64_t> counter{0};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint64_t x = (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    std::string name = ".olmfilter-XXXXXX.tmp";
    for (size_t i = 11; i < 17; ++i, x /= 62) name[i] = kDigits[x % 62];
    return name;
}

}  // namespace

std::unique_ptr<StagedOutput> StagedOutput::create(int folderFd, const std::string &folder, unsigned mode,
                                                   std::string *error, int *err, FolderHold hold) {
    const bool own = hold == FolderHold::Copy;
    const int copy = own ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : folderFd;
    auto fail = [&](int e) {
        if (own && copy >= 0) ::close(copy);
        *err = e;
        *error = folder + ": cannot create a file there: " + std::strerror(e);
        return nullptr;
    };
    if (copy < 0) return fail(errno);
    if (g_unnamed.load(std::memory_order_relaxed) && UnnamedFilesLinkable()) {
        const int fd = ::openat(copy, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) return std::unique_ptr<StagedOutput>(new StagedOutput(copy, own, std::string(), fd));
        // A file system (or kernel) without unnamed files: named temporary files from now on.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
        g_unnamed.store(false, std::memory_order_relaxed);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TempName();
        const int fd = ::openat(copy, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(mode));
        if (fd >= 0) return std::unique_ptr<StagedOutput>(new StagedOutput(copy, own, std::move(name), fd));
        if (errno != EEXIST) return fail(errno);
    }
    return fail(EEXIST);
}

bool StagedOutput::copyTo(OlmFileObject *out) const {
    // An unnamed file is opened again for reading through its descriptor.
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    const int in = temp_.empty() ? ::open(self, O_RDONLY | O_CLOEXEC)
                                 : ::openat(folderFd_, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    std::vector<char> buffer(kBufferBytes);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        uint32_t written = 0;
        if (out->write(out, buffer.data(), static_cast<uint32_t>(n), &written) != 0 || written != static_cast<uint32_t>(n)) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok;
}

StagedOutput::StagedOutput(int folderFd, bool ownsFolder, std::string temp, int fd)
    : folderFd_(folderFd), ownsFolder_(ownsFolder), temp_(std::move(temp)), fd_(fd) {
    handle_.base.close = &StagedOutput::Close;
    handle_.base.write = &StagedOutput::Write;
    handle_.base.seek = &StagedOutput::Seek;
    handle_.owner = this;
}

StagedOutput::~StagedOutput() {
    discard();
    if (ownsFolder_) ::close(folderFd_);
}

void StagedOutput::noteError(const char *what, int err) {
    if (errno_ != 0) return;  // the first error is the cause
    errno_ = err;
    error_ = std::string(what) + ": " + std::strerror(err);
}

void StagedOutput::Close(OlmFileObject *) {
    // The module never closes the request's output; finish() does.
}

bool StagedOutput::flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                   static_cast<off_t>(bufferStart_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            noteError("cannot write", n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (bufferStart_ + buffer_.size() > flushedEnd_) flushedEnd_ = bufferStart_ + buffer_.size();
    buffer_.clear();
    return true;
}

bool StagedOutput::put(const uint8_t *data, size_t n) {
    const uint64_t bufferEnd = bufferStart_ + buffer_.size();
    // The write must land inside the window or right after it, and keep it within its size.
    if (buffer_.empty() || pos_ < bufferStart_ || pos_ > bufferEnd || pos_ + n - bufferStart_ > kBufferBytes) {
        if (!flush()) return false;
        bufferStart_ = pos_;
    }
    const size_t at = static_cast<size_t>(pos_ - bufferStart_);
    if (at + n > buffer_.size()) buffer_.resize(at + n);
    std::memcpy(buffer_.data() + at, data, n);
    pos_ += n;
    if (pos_ > size_) size_ = pos_;
    return true;
}

int32_t StagedOutput::Write(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count) {
    StagedOutput *out = reinterpret_cast<Handle *>(self)->owner;
    if (count != nullptr) *count = 0;
    if (out->fd_ < 0 || out->errno_ != 0 || (buffer == nullptr && size != 0)) return -1;
    const auto *p = static_cast<const uint8_t *>(buffer);
    // Large writes go out in window-sized parts, so the window never grows past its size.
    for (uint32_t done = 0; done < size;) {
        const size_t part = std::min<size_t>(size - done, kBufferBytes);
        if (!out->put(p + done, part)) return -1;
        done += static_cast<uint32_t>(part);
        if (count != nullptr) *count = done;
    }
    return 0;
}

int32_t StagedOutput::Seek(OlmFileObject *self, int64_t offset, int32_t origin) {
    StagedOutput *out = reinterpret_cast<Handle *>(self)->owner;
    if (out->fd_ < 0) return -1;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(out->pos_)
                                     : origin == 2 ? static_cast<int64_t>(out->size_) : -1;
    if (base < 0 || (offset < 0 && -offset > base)) return -1;
    out->pos_ = static_cast<uint64_t>(base + offset);
    return 0;
}

void StagedOutput::closeFile() {
    if (fd_ >= 0 && ::close(fd_) != 0 && errno_ == 0 && !temp_.empty()) noteError("cannot close", errno);
    fd_ = -1;
}

bool StagedOutput::finish() {
    if (finished_) return errno_ == 0;
    finished_ = true;
    if (errno_ == 0) flush();
    std::vector<uint8_t>().swap(buffer_);  // a finished file waiting for its name keeps no window
    // A seek past the end followed by no write still sets the size.
    if (errno_ == 0 && size_ > flushedEnd_ && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) noteError("cannot set the size", errno);
    if (errno_ == 0 && modified_) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified_), 0}};
        if (::futimens(fd_, times) != 0) noteError("cannot set the modification time", errno);
    }
    if (!temp_.empty()) closeFile();  // an unnamed file lives as long as its descriptor
    return errno_ == 0;
}

StagedOutput::Commit StagedOutput::commit(const std::string &name, bool overwrite) {
    if (!finish() || !present_) return Commit::Failed;
    return temp_.empty() ? commitUnnamed(name, overwrite) : commitNamed(name, overwrite);
}

// The link gives the file its name and, like a rename without replacement, never replaces what
// is there (a link under the name included). Only when replacing is asked for does the file take
// a temporary name first, to be renamed over what is there.
StagedOutput::Commit StagedOutput::commitUnnamed(const std::string &name, bool overwrite) {
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        present_ = false;
        closeFile();
        return Commit::Done;
    }
    if (errno != EEXIST) {
        noteError("cannot rename", errno);
        return Commit::Failed;
    }
    if (!overwrite) {
        discard();
        return Commit::Exists;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TempName();
        if (::linkat(AT_FDCWD, self, folderFd_, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            noteError("cannot rename", errno);
            return Commit::Failed;
        }
        closeFile();
        temp_ = std::move(temp);
        return commitNamed(name, true);
    }
    noteError("cannot rename", EEXIST);
    return Commit::Failed;
}

StagedOutput::Commit StagedOutput::commitNamed(const std::string &name, bool overwrite) {
    const char *path = name.c_str();
    if (overwrite) {
        // A rename replaces the name itself: a link there is replaced, never written through.
        if (::renameat(folderFd_, temp_.c_str(), folderFd_, path) != 0) {
            noteError("cannot rename", errno);
            return Commit::Failed;
        }
        present_ = false;
        return Commit::Done;
    }
    // Neither a rename without replacement nor a hard link replaces what is there, so an existing
    // file is kept even if it appears after any check.
    if (::renameat2(folderFd_, temp_.c_str(), folderFd_, path, RENAME_NOREPLACE) == 0) {
        present_ = false;
        return Commit::Done;
    }
    if (errno == EEXIST) {
        discard();
        return Commit::Exists;
    }
    // File systems without that rename: a hard link, then the temporary name is dropped.
    if (errno != EINVAL && errno != ENOSYS) {
        noteError("cannot rename", errno);
        return Commit::Failed;
    }
    if (::linkat(folderFd_, temp_.c_str(), folderFd_, path, 0) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            discard();
            return Commit::Exists;
        }
        noteError("cannot rename", err);
        return Commit::Failed;
    }
    ::unlinkat(folderFd_, temp_.c_str(), 0);
    present_ = false;
    return Commit::Done;
}

void StagedOutput::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (present_) {
        if (!temp_.empty()) ::unlinkat(folderFd_, temp_.c_str(), 0);
        present_ = false;
    }
}

}  // namespace olmhost
