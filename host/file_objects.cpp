// olmhost: host file objects: the kind-39 and kind-40 opens, member streams and outputs.
#include "host/file_objects.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include "host/member_reader.h"

namespace olmhost {

// Builds the tables of callbacks through which the module reads an archive and writes its output,
// and the locked log that collects errors on the reading side. Control starts at the document's
// open function, which answers with an archive view; the view's open function answers with a
// member stream. Each object embeds a record that begins with the table the module sees and ends
// with a pointer to its C++ owner, so a callback casts its argument and follows owner. Views and
// member streams live on the heap and are freed by their own close function, while the document
// and the outputs belong to the host and survive it.
void ErrorLog::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> ErrorLog::lines() const {
    // The lines are returned by value because another thread may add to the vector, and so
    // reallocate it, as soon as the lock is released.
    std::lock_guard lock(mutex_);
    return lines_;
}

size_t ErrorLog::size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> ErrorLog::linesFrom(size_t first) const {
    std::lock_guard lock(mutex_);
    // A caller that has seen every line passes first equal to the size and gets an empty vector;
    // the test also keeps the iterator below within the vector.
    if (first >= lines_.size()) return {};
    return std::vector<std::string>(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end());
}

std::string ErrorLog::last() const {
    std::lock_guard lock(mutex_);
    return lines_.empty() ? std::string() : lines_.back();
}

namespace {

// Fills the read slot of objects that cannot be read. The count is zeroed so a caller that looks
// only at it sees no data.
int32_t NoRead(OlmFileObject *, void *, uint32_t, uint32_t *count) {
    if (count != nullptr) *count = 0;
    return kReadError;
}
int32_t NoWrite(OlmFileObject *, const void *, uint32_t, uint32_t *count) {
    if (count != nullptr) *count = 0;
    return -1;
}
int32_t NoSeek(OlmFileObject *, int64_t, int32_t) { return -1; }
int32_t NoOpen(void **, int32_t, void *, int32_t) { return -1; }
// For objects whose lifetime the host manages: a close from the module must not free them.
void NoClose(OlmFileObject *) {}

// Resolves (offset, origin) against the current position and the size; false when the result
// would be negative or the origin unknown.
bool Resolve(int64_t offset, int32_t origin, uint64_t current, uint64_t size, uint64_t *target) {
    int64_t base = 0;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<int64_t>(current); break;
        case 2: base = static_cast<int64_t>(size); break;
        default: return false;
    }
    // Both bounds are tested before the addition, so a positive offset cannot overflow it. With
    // base 10, an offset of -10 gives target 0 and is accepted, while -11 is refused because 10 <
    // 11.
    if ((offset < 0 && base < -offset) || (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset))
        return false;
    *target = static_cast<uint64_t>(base + offset);
    return true;
}

// ---- member streams ----------------------------------------------------------------------------

// The C record the module holds; owner leads back to the C++ side. Standard layout, so the
// module's OlmFileObject* converts back to it.
struct StreamHandle {
    OlmFileObject base;
    struct MemberStream *owner;
};

struct MemberStream {
    StreamHandle handle;
    std::unique_ptr<MemberReader> reader;
    std::shared_ptr<ErrorLog> log;
    // Set at the first failure, so a module that keeps reading a broken member adds one line to
    // the log, not one for each call.
    bool logged = false;

    static MemberStream *From(OlmFileObject *self) { return reinterpret_cast<StreamHandle *>(self)->owner; }

    void noteError() {
        if (!logged && log != nullptr) log->add(reader->error());
        logged = true;
    }

    // Frees the stream together with its reader and its share of the log; the module's pointer is
    // dead afterwards.
    static void Close(OlmFileObject *self) { delete From(self); }

    static int32_t Read(OlmFileObject *self, void *buffer, uint32_t size, uint32_t *count) {
        MemberStream *s = From(self);
        // Zeroed before any check, so each failing path and the end of the member report no bytes.
        if (count != nullptr) *count = 0;
        if (buffer == nullptr || count == nullptr) return kReadError;
        const int64_t got = s->reader->read(buffer, size);
        if (got < 0) {
            s->noteError();
            return kReadError;
        }
        if (got == 0) return kReadEnd;
        *count = static_cast<uint32_t>(got);
        return kReadOk;
    }

    static int32_t Seek(OlmFileObject *self, int64_t offset, int32_t origin) {
        MemberStream *s = From(self);
        uint64_t target = 0;
        // A target that cannot be resolved is refused without a log line, and the reader is left
        // where it was.
        if (!Resolve(offset, origin, s->reader->tell(), s->reader->size(), &target)) return -1;
        if (!s->reader->seek(target)) {
            // A seek can be refused without an error text. Skipping noteError then leaves logged
            // unset, so a real read error later on still reaches the log.
            if (!s->reader->error().empty()) s->noteError();
            return -1;
        }
        return 0;
    }
};
// The cast in From relies on this: only in a standard-layout struct does a pointer to the first
// member convert back to the whole.
static_assert(std::is_standard_layout_v<StreamHandle>);

// ---- archive view ------------------------------------------------------------------------------

// The archive object with the host's own word appended, as the ABI allows.
struct ViewHandle {
    OlmArchiveObject abi;
    struct ArchiveView *owner;
};

// Views alive in this process. A member request names its view only by the pointer in the
// request, so the open function looks it up here rather than trusting (or reading through) a
// pointer that may not be one of ours.
class ViewRegistry {
public:
    void add(const ViewHandle *h) {
        std::lock_guard lock(mutex_);
        views_.insert(h);
    }
    // Erasing an address that is not registered does nothing.
    void remove(const ViewHandle *h) {
        std::lock_guard lock(mutex_);
        views_.erase(h);
    }
    bool contains(const void *p) const {
        // The lock covers the lookup alone and does not keep the view alive, so a view must stay
        // open while a member is being opened through it.
        std::lock_guard lock(mutex_);
        return views_.count(static_cast<const ViewHandle *>(p)) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<const ViewHandle *> views_;
};

ViewRegistry &Views() {
    // Built on first use, and the language makes that initialisation happen once even when threads
    // race to it.
    static ViewRegistry registry;
    return registry;
}
static_assert(std::is_standard_layout_v<ViewHandle>);

struct ArchiveView {
    ViewHandle handle;
    std::shared_ptr<Archive> archive;
    // Shared ownership matters here: the ABI record holds bare pointers into this table, which
    // must stay valid until the view closes.
    std::shared_ptr<const DirectoryTable> table;  // the records and names the module reads
    std::shared_ptr<ErrorLog> log;

    static void Close(OlmFileObject *self) {
        auto *h = reinterpret_cast<ViewHandle *>(self);
        // Unregistered before the delete, so the registry never lists a freed address, which a
        // later allocation could reuse.
        Views().remove(h);
        delete h->owner;
    }

    // Kind 40: a member by index (of the view's entries), or by exact entry name (any entry of
    // the archive). The name is looked up among the archive's entries only; nothing here
    // touches the file system.
    static int32_t Open(void **handle, int32_t kind, void *request, int32_t) {
        // The handle is written only on success; every failing path below leaves it as it came.
        if (handle == nullptr || kind != OLM_OPEN_MEMBER || request == nullptr) return -1;
        const auto *req = static_cast<const OlmMemberOpenRequest *>(request);
        // Must come before the cast and the read of owner below, since only a registered pointer
        // is known to lead to a live view.
        if (!Views().contains(req->archive)) return -1;
        auto *h = reinterpret_cast<ViewHandle *>(req->archive);
        ArchiveView *view = h->owner;
        Archive &archive = *view->archive;
        uint64_t index = req->entry_index;
        if (req->path[0] == '\0') {
            // Checked against the view's own entries, not the archive's. For a view of entries 100
            // to 149, index 3 passes and becomes entry 103 below, while index 50 is refused.
            if (index >= view->table->records.size()) {
                view->log->add(archive.path() + ": no entry " + std::to_string(index));
                return -1;
            }
            index += view->table->first;
        } else {
            // The search is bounded by the size of the field, so a path that fills it without a
            // zero byte is refused rather than read beyond its end.
            const void *end = std::memchr(req->path, '\0', sizeof req->path);
            if (end == nullptr) {
                view->log->add(archive.path() + ": member path without its end (over 511 bytes)");
                return -1;
            }
            const std::string_view path(req->path, static_cast<size_t>(static_cast<const char *>(end) - req->path));
            auto found = archive.find(path);
            if (!found) {
                view->log->add(archive.path() + ": no member named \"" + std::string(path) + "\"");
                return -1;
            }
            // The name lookup already gives an index into the whole archive, so the view's first
            // entry is not added here.
            index = *found;
        }
        std::string error;
        std::unique_ptr<MemberReader> reader = archive.openMember(index, &error);
        if (reader == nullptr) {
            view->log->add(error);
            return -1;
        }
        *handle = NewMemberStream(std::move(reader), view->log);
        return 0;
    }
};

}  // namespace

// The reader must not be null, as Read and Seek use it unchecked; the log may be, and errors then
// go unrecorded. The caller owns the result through its close function, which is what frees it.
OlmFileObject *NewMemberStream(std::unique_ptr<MemberReader> reader, std::shared_ptr<ErrorLog> log) {
    auto *s = new MemberStream{};
    // The slots are filled by position, so their order must match the declaration of
    // OlmFileObject.
    s->handle.base = {&MemberStream::Close, &MemberStream::Read, &NoWrite, &MemberStream::Seek, nullptr, nullptr, &NoOpen};
    s->handle.owner = s;
    s->reader = std::move(reader);
    s->log = std::move(log);
    return &s->handle.base;
}

OlmArchiveObject *NewArchiveView(std::shared_ptr<Archive> archive, std::shared_ptr<ErrorLog> log, uint64_t first,
                                 uint64_t end) {
    auto *view = new ArchiveView{};
    // Taken while archive still holds its pointer, which is moved into the view further down.
    view->table = archive->table(first, end);
    OlmArchiveObject &abi = view->handle.abi;
    abi.base = {&ArchiveView::Close, &NoRead, &NoWrite, &NoSeek, nullptr, nullptr, &ArchiveView::Open};
    // These pointers reach into the table's own storage, with no copy made; view->table keeps it
    // alive.
    abi.records = view->table->records.data();
    abi.entry_count = view->table->records.size();
    abi.name_block_size = static_cast<uint32_t>(view->table->names.size());
    abi.name_block = view->table->names.data();
    view->handle.owner = view;
    // Registered by the address of the handle, which is also the address of the abi record
    // returned below, so the pointer the module sends back in a request matches.
    Views().add(&view->handle);
    view->archive = std::move(archive);
    // The view's open function logs without testing for null, so a missing log is replaced by a
    // private one.
    view->log = log != nullptr ? std::move(log) : std::make_shared<ErrorLog>();
    return &abi;
}

// ---- document ----------------------------------------------------------------------------------

DocumentFile::DocumentFile(std::string path) : path_(std::move(path)) {
    handle_.base = {&NoClose, &NoRead, &NoWrite, &NoSeek, nullptr, nullptr, &DocumentFile::Open};
    // The handle points at this very object, so it must stay at its address; the deleted copy
    // operations in the class ensure that.
    handle_.owner = this;
}

// The delegated constructor runs first and reads the path, and only then is the pointer moved. The
// archive must not be null.
DocumentFile::DocumentFile(std::shared_ptr<Archive> archive) : DocumentFile(archive->path()) {
    archive_ = std::move(archive);
}

// Kind 39: *handle holds the document object on the way in (the module stores it there first)
// and the view on the way out.
int32_t DocumentFile::Open(void **handle, int32_t kind, void *request, int32_t) {
    if (handle == nullptr || *handle == nullptr || kind != OLM_OPEN_ARCHIVE) return -1;
    DocumentFile *self = reinterpret_cast<Handle *>(*handle)->owner;
    // A local copy: an archive opened from the path below is not stored back, so each such open
    // reads the file afresh and the view alone keeps the result.
    std::shared_ptr<Archive> archive = self->archive_;
    if (archive == nullptr) {
        std::string error;
        OpenFailure failure = OpenFailure::None;
        archive = Archive::open(self->path_, &error, &failure);
        if (archive == nullptr) {
            self->log_->add(error);
            // Other failures leave the request's flags as they came, which is how the module tells
            // the two cases apart.
            if (failure == OpenFailure::NotAnArchive && request != nullptr)
                static_cast<OlmArchiveOpenRequest *>(request)->flags |= 0x1u;
            return -1;
        }
    }
    *handle = NewArchiveView(std::move(archive), self->log_, self->first_, self->end_);
    return 0;
}

// ---- file output -------------------------------------------------------------------------------

std::unique_ptr<FileOutput> FileOutput::create(const std::string &path, std::string *error) {
    // An existing file loses its contents here, before anything is written. O_CLOEXEC keeps the
    // descriptor from leaking into programs the host starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error != nullptr) *error = path + ": cannot create: " + std::strerror(errno);
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<FileOutput>(new FileOutput(path, fd));
}

FileOutput::FileOutput(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
    handle_.base = {&FileOutput::Close, &NoRead, &FileOutput::Write, &FileOutput::Seek, nullptr, nullptr, &NoOpen};
    handle_.owner = this;
}

// A close error found here is lost with the object; a host that needs the verdict calls finish()
// first.
FileOutput::~FileOutput() { finish(); }

// May be called repeatedly: the descriptor is closed once, and later calls return the same
// verdict.
bool FileOutput::finish() {
    if (fd_ >= 0) {
        // An earlier write error is kept, since it is nearer to the cause than a failing close.
        if (::close(fd_) != 0 && error_.empty()) error_ = path_ + ": close failed: " + std::strerror(errno);
        // Reset even when close fails, because the descriptor number may already be in use
        // elsewhere and must not be closed again.
        fd_ = -1;
    }
    return error_.empty();
}

// Closes the descriptor but keeps the object, so the host can still ask for error() afterwards.
void FileOutput::Close(OlmFileObject *self) { reinterpret_cast<Handle *>(self)->owner->finish(); }

int32_t FileOutput::Write(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count) {
    FileOutput *out = reinterpret_cast<Handle *>(self)->owner;
    if (count != nullptr) *count = 0;
    if (out->fd_ < 0 || (buffer == nullptr && size != 0)) return -1;
    const auto *p = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    // write may take fewer bytes than asked. Of 1000 bytes, if the first call takes 600, the next
    // one starts at p + 600 with 400 left.
    while (done < size) {
        const ssize_t n = ::write(out->fd_, p + done, size - done);
        if (n < 0) {
            // A signal arrived before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            if (out->error_.empty()) out->error_ = out->path_ + ": write failed: " + std::strerror(errno);
            // Reports the bytes that did reach the file before the failure.
            if (count != nullptr) *count = done;
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    if (count != nullptr) *count = done;
    return 0;
}

// The system resolves the origin here, not Resolve. A refused seek is told to the caller only and
// leaves error_ alone.
int32_t FileOutput::Seek(OlmFileObject *self, int64_t offset, int32_t origin) {
    FileOutput *out = reinterpret_cast<Handle *>(self)->owner;
    if (out->fd_ < 0) return -1;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    return ::lseek(out->fd_, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

// ---- memory output -----------------------------------------------------------------------------

MemoryOutput::MemoryOutput() {
    handle_.base = {&MemoryOutput::Close, &MemoryOutput::Read, &MemoryOutput::Write, &MemoryOutput::Seek,
                    nullptr, nullptr, &NoOpen};
    handle_.owner = this;
}

// Only Write looks at this flag; the data can still be read and sought after the close.
void MemoryOutput::Close(OlmFileObject *self) { reinterpret_cast<Handle *>(self)->owner->closed_ = true; }

int32_t MemoryOutput::Read(OlmFileObject *self, void *buffer, uint32_t size, uint32_t *count) {
    MemoryOutput *m = reinterpret_cast<Handle *>(self)->owner;
    if (count != nullptr) *count = 0;
    if (buffer == nullptr || count == nullptr) return kReadError;
    // A request for zero bytes also answers kReadEnd, even with data left.
    if (m->pos_ >= m->data_.size() || size == 0) return kReadEnd;
    // With 10 bytes held and the position at 8, a request for 5 copies 2, and the next read
    // reports the end.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m->data_.size() - m->pos_));
    std::memcpy(buffer, m->data_.data() + m->pos_, n);
    m->pos_ += n;
    *count = static_cast<uint32_t>(n);
    return kReadOk;
}

int32_t MemoryOutput::Write(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count) {
    MemoryOutput *m = reinterpret_cast<Handle *>(self)->owner;
    if (count != nullptr) *count = 0;
    if (m->closed_ || (buffer == nullptr && size != 0)) return -1;
    ++m->writes_;
    const uint64_t end = m->pos_ + size;
    // Grows only when the write passes the end: with 10 bytes held and the position at 8, writing
    // 4 overwrites two bytes and extends the data to 12. Even a write of zero bytes extends the
    // data when the position lies past the end.
    if (end > m->data_.size()) m->data_.resize(static_cast<size_t>(end));
    // A null buffer is accepted with size 0, and memcpy must not be given one.
    if (size != 0) std::memcpy(m->data_.data() + m->pos_, buffer, size);
    m->pos_ = end;
    if (count != nullptr) *count = size;
    return 0;
}

int32_t MemoryOutput::Seek(OlmFileObject *self, int64_t offset, int32_t origin) {
    MemoryOutput *m = reinterpret_cast<Handle *>(self)->owner;
    uint64_t target = 0;
    if (!Resolve(offset, origin, m->pos_, m->data_.size(), &target)) return -1;
    m->pos_ = target;  // past the end is allowed; the next write fills the gap with zeros
    return 0;
}

}  // namespace olmhost
