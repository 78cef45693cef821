// Test support: an archive view held in memory, serving members by index or by path as seekable streams.
#include "support/memory_archive.h"

#include <algorithm>
#include <cstring>

namespace olmtest {

namespace {

// Serves strings held in memory through the function-pointer objects of a host archive view.
// Adding a member marks the archive object stale, and the next request for it rebuilds the records
// and name block. An open call gets back to the archive through the owner pointer stored behind
// the object, then hands out a heap-allocated stream that frees itself on close. Streams borrow
// the member's bytes and the archive's close counter, so the archive must outlive them and no
// member may be added while one is open.
struct MemberStream : OlmFileObject {
    int* closed;
    const std::string* bytes;
    uint64_t pos;
};

int32_t streamRead(OlmFileObject* self, void* buffer, uint32_t size, uint32_t* count);
int32_t streamSeek(OlmFileObject* self, int64_t offset, int32_t origin);

}  // namespace

MemoryArchive::~MemoryArchive() = default;

uint32_t MemoryArchive::add(std::string name, std::string bytes) {
    members_.push_back(Member{std::move(name), std::move(bytes)});
    dirty_ = true;
    return static_cast<uint32_t>(members_.size() - 1);
}

void MemoryArchive::rebuild() {
    records_.assign(members_.size(), OlmDirRecord{});
    nameBlock_.clear();
    for (size_t i = 0; i < members_.size(); ++i) {
        // The offset is taken before the name is appended: "a" and "bc" get offsets 0 and 2, and
        // their lengths 1 and 2 leave out the terminators.
        records_[i].name_offset = static_cast<uint32_t>(nameBlock_.size());
        records_[i].name_length = static_cast<uint16_t>(members_[i].name.size());
        nameBlock_ += members_[i].name;
        nameBlock_.push_back('\0');
    }
    object_ = Object{};
    object_.base.close = &MemoryArchive::closeArchive;
    object_.base.open = &MemoryArchive::open;
    // Pointers are taken only after the loop, since growing the name block can move it.
    object_.records = records_.data();
    object_.entry_count = members_.size();
    object_.name_block_size = static_cast<uint32_t>(nameBlock_.size());
    object_.name_block = nameBlock_.data();
    object_.owner = this;
    dirty_ = false;
}

OlmArchiveObject* MemoryArchive::object() {
    if (dirty_) rebuild();
    return &object_;
}

void MemoryArchive::closeArchive(OlmFileObject* /*self*/) {}

int32_t MemoryArchive::open(void** handle, int32_t kind, void* request, int32_t /*nine*/) {
    if (handle == nullptr) return 1;
    *handle = nullptr;
    if (kind != OLM_OPEN_MEMBER || request == nullptr) return 1;
    const auto* req = static_cast<const OlmMemberOpenRequest*>(request);
    auto* archive = static_cast<Object*>(req->archive)->owner;
    const Member* member = nullptr;
    if (req->entry_index == OLM_ENTRY_BY_PATH) {
        const size_t length = strnlen(req->path, OLM_MEMBER_PATH_MAX);
        const std::string path(req->path, length);
        // There is no early exit, so among members of equal name the last one added is served.
        for (const Member& m : archive->members_)
            if (m.name == path) member = &m;
    } else if (req->entry_index < archive->members_.size()) {
        member = &archive->members_[req->entry_index];
    }
    if (member == nullptr) return 1;
    auto* stream = new MemberStream{};
    stream->close = [](OlmFileObject* self) {
        auto* s = static_cast<MemberStream*>(self);
        // The counter is reached through the stream, so it is bumped before the delete.
        ++*s->closed;
        delete s;
    };
    stream->read = &streamRead;
    stream->seek = &streamSeek;
    stream->closed = &archive->closed_;
    stream->bytes = &member->bytes;
    stream->pos = 0;
    ++archive->opened_;
    *handle = stream;
    return 0;
}

namespace {

int32_t streamRead(OlmFileObject* self, void* buffer, uint32_t size, uint32_t* count) {
    auto* s = static_cast<MemberStream*>(self);
    // The comparison keeps the subtraction from wrapping when setBytes has shortened the member
    // below the current position.
    const uint64_t left = s->bytes->size() > s->pos ? s->bytes->size() - s->pos : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, size));
    *count = n;
    // With 10 bytes and position 8, a read of 4 yields 2 bytes and returns 0; the next yields none
    // and returns 1.
    if (n == 0) return 1;
    std::memcpy(buffer, s->bytes->data() + s->pos, n);
    s->pos += n;
    return 0;
}

int32_t streamSeek(OlmFileObject* self, int64_t offset, int32_t origin) {
    auto* s = static_cast<MemberStream*>(self);
    int64_t base = 0;
    if (origin == 1) base = static_cast<int64_t>(s->pos);
    else if (origin == 2) base = static_cast<int64_t>(s->bytes->size());
    else if (origin != 0) return 1;
    const int64_t target = base + offset;
    // Seeking exactly to the end is allowed, and a refused seek leaves the position as it was.
    if (target < 0 || target > static_cast<int64_t>(s->bytes->size())) return 1;
    s->pos = static_cast<uint64_t>(target);
    return 0;
}

}  // namespace

}  // namespace olmtest
