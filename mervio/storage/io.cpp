// mervio storage: the C entry points IOCreate / IOSetInfo and the IO object handles over CompoundFile.
#include "mervio/storage/io.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "mervio/storage/cfb_layout.h"
#include "mervio/storage/compound_file.h"

namespace {

using mervio::cfb::CompoundFile;
using mervio::cfb::Node;

constexpr uint32_t kHandleMagic = 0x4D564346u;

struct FileState;

struct Handle : IOObject {
    uint32_t magic = kHandleMagic;
    int32_t kind = 0;
    bool closed = false;
    FileState *state = nullptr;
    Node *node = nullptr;
    size_t slot = 0; // in FileState::handles
};

// One compound file and its handles. Until the file spills its directory, handles stay
// allocated until the last one is closed, so a late write or a second close on a closed handle
// finds a live object; once it spills, a handle is released at its close (freeSlots) and must
// not be used again (io.h).
struct FileState {
    std::unique_ptr<CompoundFile> file;
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<size_t> freeSlots; // of handles released at their close
    size_t open = 0;
};

int32_t handleClose(IOObject *self);
int32_t handleRead(IOObject *self, void *buffer, uint32_t size, uint32_t *count);
int32_t handleWrite(IOObject *self, const void *buffer, uint32_t size, uint32_t *count);

// Room for one more handle, so that registering it cannot throw.
void reserveHandle(FileState &state) {
    if (state.freeSlots.empty() && state.handles.size() == state.handles.capacity()) {
        state.handles.reserve(2 * state.handles.size() + 8);
        state.freeSlots.reserve(state.handles.capacity());
    }
}

Handle *newHandle(FileState &state, int32_t kind, Node *node) {
    auto h = std::make_unique<Handle>();
    h->close = handleClose;
    h->read = handleRead;
    h->write = handleWrite;
    h->kind = kind;
    h->state = &state;
    h->node = node;
    reserveHandle(state);
    Handle *raw = h.get();
    if (!state.freeSlots.empty()) {
        raw->slot = state.freeSlots.back();
        state.freeSlots.pop_back();
        state.handles[raw->slot] = std::move(h);
    } else {
        raw->slot = state.handles.size();
        state.handles.push_back(std::move(h));
    }
    ++state.open;
    return raw;
}

Handle *asHandle(IOObject *object) {
    auto *h = static_cast<Handle *>(object);
    return (h != nullptr && h->magic == kHandleMagic) ? h : nullptr;
}

int32_t handleClose(IOObject *self) {
    Handle *h = asHandle(self);
    if (h == nullptr || h->closed) return IO_OK; // closing twice is a caller fault; it changes nothing
    h->closed = true;
    FileState *state = h->state;
    int32_t rc = IO_OK;
    try {
        if (h->kind == IO_KIND_ROOT)
            rc = state->file->finish();
        else if (h->kind == IO_KIND_STREAM)
            rc = state->file->seal(h->node);
        else
            rc = state->file->closeStorage(h->node);
    } catch (const std::bad_alloc &) {
        rc = IO_E_NO_MEMORY;
        state->file->failWith(rc); // a stream's tail, a spilled subtree or the file's end is lost
    }
    if (--state->open == 0) {
        delete state; // releases this handle too
    } else if (h->kind != IO_KIND_ROOT && state->file->spilling()) {
        // A file this large would hold every handle ever opened: a closed child handle goes now.
        const size_t slot = h->slot;
        state->handles[slot].reset();
        state->freeSlots.push_back(slot);
    }
    return rc;
}

int32_t handleRead(IOObject *, void *, uint32_t, uint32_t *count) {
    if (count != nullptr) *count = 0;
    return IO_E_NOT_SUPPORTED;
}

int32_t handleWrite(IOObject *self, const void *buffer, uint32_t size, uint32_t *count) {
    if (count != nullptr) *count = 0;
    Handle *h = asHandle(self);
    if (h == nullptr || (buffer == nullptr && size > 0)) return IO_E_ARGUMENT;
    if (h->closed) return IO_E_CLOSED;
    if (h->kind != IO_KIND_STREAM) return IO_E_KIND;
    int32_t rc;
    try {
        rc = h->state->file->write(h->node, static_cast<const uint8_t *>(buffer), size);
    } catch (const std::bad_alloc &) {
        rc = IO_E_NO_MEMORY;
        h->state->file->failWith(rc); // the stream would miss these bytes
    }
    if (rc == IO_OK && count != nullptr) *count = size;
    return rc;
}

int32_t nameFromDescriptor(const uint16_t (&units)[IO_DESC_NAME_UNITS], std::u16string *name) {
    size_t n = 0;
    while (n < IO_DESC_NAME_UNITS && units[n] != 0) ++n;
    if (n == 0 || n > mervio::cfb::kMaxNameUnits) return IO_E_NAME;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t c = units[i];
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return IO_E_NAME;
    }
    name->assign(units, units + n);
    return IO_OK;
}

int32_t createRoot(IOObject **handle, const IORootDesc *desc) {
    if (desc->file == nullptr || desc->file->write == nullptr || desc->target != IO_ROOT_ON_FILE_OBJECT)
        return IO_E_ARGUMENT;
    auto state = std::make_unique<FileState>();
    int32_t code = IO_OK;
    state->file = CompoundFile::create(desc->file, &code);
    if (!state->file) return code;
    *handle = newHandle(*state, IO_KIND_ROOT, state->file->root());
    state.release(); // owned by its handles from now on
    return IO_OK;
}

int32_t createChild(IOObject **handle, int32_t kind, const IOChildDesc *desc) {
    Handle *parent = asHandle(desc->parent);
    if (parent == nullptr) return IO_E_ARGUMENT;
    if (parent->kind == IO_KIND_STREAM) return IO_E_KIND;
    if (parent->closed) return IO_E_CLOSED;
    std::u16string name;
    if (int32_t rc = nameFromDescriptor(desc->name, &name); rc != IO_OK) return rc;
    FileState &state = *parent->state;
    reserveHandle(state); // before the entry exists, so a failure here leaves the tree as it was
    Node *node = nullptr;
    if (int32_t rc = state.file->addChild(parent->node, std::move(name), kind == IO_KIND_STORAGE, &node); rc != IO_OK)
        return rc;
    *handle = newHandle(state, kind, node);
    return IO_OK;
}

} // namespace

extern "C" int32_t IOCreate(IOObject **handle, int32_t kind, const void *descriptor, uint32_t flags) {
    if (handle == nullptr) return IO_E_ARGUMENT;
    *handle = nullptr;
    if (descriptor == nullptr) return IO_E_ARGUMENT;
    if (kind != IO_KIND_ROOT && kind != IO_KIND_STORAGE && kind != IO_KIND_STREAM) return IO_E_KIND;
    if ((flags & IO_FLAGS_STREAM) != IO_FLAGS_STREAM || (flags & ~uint32_t(IO_FLAGS_STORAGE)) != 0 ||
        (kind == IO_KIND_STREAM && (flags & IO_FLAG_STORAGE) != 0))
        return IO_E_FLAGS;
    try {
        if (kind == IO_KIND_ROOT) return createRoot(handle, static_cast<const IORootDesc *>(descriptor));
        return createChild(handle, kind, static_cast<const IOChildDesc *>(descriptor));
    } catch (const std::bad_alloc &) {
        *handle = nullptr;
        return IO_E_NO_MEMORY;
    }
}

extern "C" int32_t IOSetInfo(IOObject *object, int32_t kind, int32_t infoId, const void *info) {
    Handle *h = asHandle(object);
    if (h == nullptr || info == nullptr) return IO_E_ARGUMENT;
    if (kind != IO_KIND_ROOT && kind != IO_KIND_STORAGE) return IO_E_KIND;
    if (h->kind == IO_KIND_STREAM) return IO_E_KIND;
    if (h->closed) return IO_E_CLOSED;
    CompoundFile &file = *h->state->file;
    switch (infoId) {
        case IO_INFO_CLASS_ID: {
            uint8_t clsid[16];
            std::memcpy(clsid, info, sizeof clsid);
            return file.setClassId(h->node, clsid);
        }
        case IO_INFO_VERSION:
        case IO_INFO_VERSION_3_LIMIT:
        case IO_INFO_DIRECTORY_MEMORY: {
            if (h->kind != IO_KIND_ROOT) return IO_E_KIND;
            if (infoId == IO_INFO_DIRECTORY_MEMORY) {
                uint32_t entries;
                std::memcpy(&entries, info, sizeof entries);
                return file.setDirectoryMemory(entries);
            }
            if (infoId == IO_INFO_VERSION) {
                uint32_t version;
                std::memcpy(&version, info, sizeof version);
                return file.setVersion(version);
            }
            uint64_t limit;
            std::memcpy(&limit, info, sizeof limit);
            return file.setVersion3Limit(limit);
        }
        default: return IO_E_NOT_SUPPORTED;
    }
}

extern "C" int32_t IOGetFailure(IOObject *object) {
    Handle *h = asHandle(object);
    if (h == nullptr) return IO_E_ARGUMENT;
    return h->state->file->failure();
}
