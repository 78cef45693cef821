// mervio storage: the compound-file model: directory tree, sector allocation, write-through streams.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "include/olmfilter/file_object.h"
#include "mervio/storage/cfb_layout.h"
#include "mervio/storage/output_sink.h"

namespace mervio::cfb {

// The format's name order is: shorter names first, then code units compared after upper-casing;
// two names comparing equal are the same name. Folding once (foldName) and ordering the folded
// names by length, then by unit (FoldedLess), gives that order.
char16_t upcaseUnit(char16_t c);
std::u16string foldName(std::u16string_view name);

// Orders folded names (see foldName), so lookups do not upper-case on every comparison.
struct FoldedLess {
    bool operator()(const std::u16string &a, const std::u16string &b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// A table that grows in fixed chunks: no reallocation, so no moment with the old and the new
// copy both held, and no slack beyond one chunk.
template <class T> class ChunkedTable {
public:
    static constexpr size_t kChunk = 4096;
    size_t size() const { return size_; }
    T &operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    const T &operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    void resize(size_t n, T fill = T()) {
        while (chunks_.size() * kChunk < n) chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
        for (size_t i = size_; i < n;) {
            const size_t end = std::min(n, (i / kChunk + 1) * kChunk);
            std::fill(&(*this)[i], &(*this)[i] + (end - i), fill);
            i = end;
        }
        size_ = n;
    }
    // The entries from i to the end of its chunk, in one piece.
    const T *run(size_t i) const { return &chunks_[i / kChunk][i % kChunk]; }
    void push_back(T v) {
        resize(size_ + 1);
        (*this)[size_ - 1] = v;
    }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t size_ = 0;
};

// The mini FAT. A small stream's mini sectors are allocated together, so every entry is "the
// next sector", "end of chain" or "free": two bits an entry instead of four bytes.
class MiniFat {
public:
    uint32_t size() const { return size_; }
    // Appends a chain of count sectors; its first sector.
    uint32_t appendChain(uint32_t count);
    // Entries from .. from+count-1 (all below size()) as little-endian words at out.
    void serialize(uint32_t from, uint32_t count, uint8_t *out) const;
    void freeChain(uint32_t first);

private:
    enum : unsigned { kNext = 0, kEnd = 1, kFree = 2 };
    void set(uint32_t i, unsigned v) {
        uint64_t &w = words_[i / 32];
        w = (w & ~(uint64_t(3) << (i % 32 * 2))) | uint64_t(v) << (i % 32 * 2);
    }
    ChunkedTable<uint64_t> words_;
    uint32_t size_ = 0;
};

// Closed storages whose subtree went to the directory spill file (see CompoundFile), as their
// parent still needs them: the name (for order and clashes), the class id and the entry number of
// their children's tree. Numbered names (a prefix ending in '#' and eight upper-case hex digits,
// as recipients and attachments are named) of one prefix and no class id are kept as runs of
// consecutive numbers, 4 bytes each (the tree number); any other name costs about 16 bytes, its
// units and its slot in a name index.
class SpilledStorages {
private:
    struct Entry {
        uint32_t nameAt = 0;
        uint8_t nameLen = 0;
        bool wide = false; // units stored as two bytes
        bool live = true;  // false once replaced
        uint32_t childTree = kNoStream;
        uint32_t clsid = 0; // 1 + index into clsids_, or 0 for the zero class id
    };
    struct Run {
        uint32_t count = 0;
        uint32_t at = 0; // the first one's tree number in trees
    };
    struct Group {
        std::u16string prefix, foldedPrefix; // up to and with the '#'
        std::map<uint32_t, Run> runs; // by first number; never overlapping
        ChunkedTable<uint32_t> trees;
    };

public:
    // Takes the live entry of that folded name out; its tree number, or false when there is none.
    bool remove(std::u16string_view folded, uint32_t *childTree);
    void add(std::u16string_view name, std::u16string_view folded, const uint8_t (&clsid)[16], uint32_t childTree);
    size_t live() const { return live_; }
    // Calls f(childTree) for every live entry.
    template <class F> void forEachTree(F &&f) const {
        for (const Entry &e : list_)
            if (e.live) f(e.childTree);
        for (const Group &g : groups_)
            for (const auto &[first, run] : g.runs)
                for (uint32_t i = 0; i < run.count; ++i) f(g.trees[run.at + i]);
    }

    // The live entries in name order, one at a time.
    class Cursor {
    public:
        explicit Cursor(const SpilledStorages &s);
        bool done() const { return !generalLeft() && group_ == groups_.size(); }
        // The current entry's folded name (its units in out, at most 31; their count).
        size_t folded(char16_t *out) const;
        // Sets the current entry's name, class id and child tree; moves on.
        void take(DirEntry &e);

    private:
        bool generalLeft() const { return general_ < order_.size(); }
        bool numberedFirst() const;
        size_t numberedName(char16_t *out, bool fold) const;
        const SpilledStorages &s_;
        std::vector<uint32_t> order_; // live general entries, sorted
        size_t general_ = 0;
        std::vector<uint32_t> groups_; // groups in name order
        size_t group_ = 0;
        std::map<uint32_t, Run>::const_iterator run_;
        uint32_t offset_ = 0;
    };

private:
    static constexpr size_t kMaxGroups = 8;

    size_t name(const Entry &e, char16_t *out) const; // its units (at most 31); the count
    size_t folded(const Entry &e, char16_t *out) const;
    size_t findGeneral(std::u16string_view folded) const; // the live entry's index, or SIZE_MAX
    Group *groupOf(std::u16string_view foldedPrefix);
    bool addNumbered(std::u16string_view name, std::u16string_view folded, uint32_t childTree);
    void addGeneral(std::u16string_view name, std::u16string_view folded, const uint8_t (&clsid)[16], uint32_t childTree);

    std::vector<Entry> list_;
    std::vector<uint8_t> names_;
    std::vector<std::array<uint8_t, 16>> clsids_;
    std::vector<uint32_t> table_; // open addressing by folded name: 1 + index into list_, 0 free
    std::vector<Group> groups_;
    size_t live_ = 0;
};

struct Node {
    uint8_t type = 0; // kTypeRoot, kTypeStorage or kTypeStream
    std::u16string name;
    uint8_t clsid[16] = {};
    std::map<std::u16string, std::unique_ptr<Node>, FoldedLess> children; // storages only, by folded name
    std::unique_ptr<SpilledStorages> spilled; // storages only: closed children already spilled
    Node *parent = nullptr;
    bool closed = false; // a storage whose handle was closed: it takes no more children

    // Streams. Below the cutoff the data waits in `pending` until the stream is sealed, then goes
    // to the mini stream; at the cutoff it moves to regular sectors and `pending` keeps only the
    // tail of an incomplete sector.
    uint64_t size = 0;
    uint32_t first = 0xFFFFFFFEu; // regular sector when `big`, else mini sector
    uint32_t last = 0xFFFFFFFEu;
    bool big = false;
    bool sealed = false;   // no more data will come
    bool replaced = false; // taken out of the tree by a newer entry of the same name
    std::vector<uint8_t> pending;

    uint32_t sid = 0; // assigned when the directory is written
};

class CompoundFile {
public:
    // Sets up the output; null with *code set when that fails.
    static std::unique_ptr<CompoundFile> create(OlmFileObject *file, int32_t *code);
    ~CompoundFile();
    CompoundFile(const CompoundFile &) = delete;
    CompoundFile &operator=(const CompoundFile &) = delete;

    Node *root() { return &root_; }

    // Creates (or replaces) a child of a storage. Returns an IO_ code; *out on success.
    int32_t addChild(Node *parent, std::u16string name, bool storage, Node **out);
    int32_t write(Node *stream, const uint8_t *data, uint32_t n);
    // Ends a stream's data (its handle was closed). Returns the file's failure, or 0.
    int32_t seal(Node *stream);
    // A storage's handle was closed. Once the file holds more directory entries than it keeps in
    // memory, a closed storage whose whole subtree is closed has its children's entries written
    // to the spill file at once, and its parent keeps only a SpilledStorages entry of it (the
    // storage's Node is freed). Returns the file's failure, or 0.
    int32_t closeStorage(Node *storage);
    // Entries kept in memory before closed storages are spilled (4096 by default, enough for
    // every ordinary message, whose output therefore never depends on it).
    int32_t setDirectoryMemory(uint32_t entries);
    // True once the file spills: closed handles are then released at once.
    bool spilling() const { return spilling_; }
    int32_t setClassId(Node *storage, const uint8_t (&clsid)[16]);
    // Version 3 (512-byte sectors, the default) or 4 (4096-byte sectors). Only before the first
    // sector is written: IO_E_CLOSED after that, IO_E_ARGUMENT for another number.
    int32_t setVersion(uint32_t version);
    // A version-3 file that would grow past `bytes` (at most 2 GB, the layout's own limit) fails
    // with IO_E_NEEDS_VERSION_4 instead. Same timing rule as setVersion.
    int32_t setVersion3Limit(uint64_t bytes);
    // Turns the file failed with code (the first failure sticks).
    void failWith(int32_t code) { fail(code); }
    // Writes everything that is not yet written, ending with the header. Idempotent.
    int32_t finish();

    bool finished() const { return finished_; }
    int32_t failure() const { return failure_; }

private:
    explicit CompoundFile(std::unique_ptr<OutputSink> sink);
    friend class DirectoryLayout;

    uint32_t entriesPerFatSector() const { return sectorSize_ / 4; }
    // True, after marking the file failed, when count more sectors do not fit the layout.
    bool outgrows(uint64_t count);
    // Appends count sectors of data as the continuation of the chain of `chain`.
    bool emitSectors(Node &chain, const uint8_t *data, size_t count);
    bool appendRegular(Node &stream, const uint8_t *data, size_t n);
    bool sealStream(Node &stream);
    void sealTree(Node &storage);
    void dropSubtree(Node &node);
    void freeChain(uint32_t first);
    bool writeDirectory(uint32_t *firstSector);
    bool subtreeClosed(const Node &storage) const;
    bool spillChildren(Node &storage);
    void dropSpilled(uint32_t id);
    bool readSpilled(uint32_t id, DirEntry *e);
    bool writeSpilled(uint32_t id, const DirEntry &e);
    void dropStubs(Node &storage);
    void fail(int32_t code) {
        if (failure_ == 0) failure_ = code;
    }

    std::unique_ptr<OutputSink> sink_;
    Node root_;
    Node miniContainer_; // the chain of regular sectors that holds the mini stream
    ChunkedTable<uint32_t> fat_;
    MiniFat miniFat_;
    std::vector<std::unique_ptr<Node>> replaced_; // kept alive for handles that still point into them
    uint32_t version_ = 3;
    uint32_t sectorSize_ = kSectorSizeV3;
    uint64_t version3Limit_ = kVersion3Limit;
    uint32_t dirSectors_ = 0;
    uint32_t nextSector_ = 0;
    uint32_t nextMini_ = 0;
    size_t liveNodes_ = 1;            // Nodes in the tree, the root included
    size_t directoryMemory_ = 4096;   // see setDirectoryMemory
    bool spilling_ = false;
    std::FILE *spill_ = nullptr;      // entries 1 .. nextSpillId_-1, at id * 128 bytes
    uint32_t nextSpillId_ = 1;
    uint32_t spillAt_ = UINT32_MAX;   // the entry the spill file's position is at, if known
    bool finished_ = false;
    int32_t failure_ = 0;
};

} // namespace mervio::cfb
