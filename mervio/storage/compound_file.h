// mervio storage: the compound-file model: directory tree, sector allocation, write-through streams.
#pragma once

#include <cstdint>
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

struct Node {
    uint8_t type = 0; // kTypeRoot, kTypeStorage or kTypeStream
    std::u16string name;
    uint8_t clsid[16] = {};
    std::map<std::u16string, std::unique_ptr<Node>, FoldedLess> children; // storages only, by folded name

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

    Node *root() { return &root_; }

    // Creates (or replaces) a child of a storage. Returns an IO_ code; *out on success.
    int32_t addChild(Node *parent, std::u16string name, bool storage, Node **out);
    int32_t write(Node *stream, const uint8_t *data, uint32_t n);
    // Ends a stream's data (its handle was closed). Returns the file's failure, or 0.
    int32_t seal(Node *stream);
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

    uint32_t entriesPerFatSector() const { return sectorSize_ / 4; }
    // True, after marking the file failed, when count more sectors do not fit the layout.
    bool outgrows(uint64_t count);
    // Appends count sectors of data as the continuation of the chain of `chain`.
    bool emitSectors(Node &chain, const uint8_t *data, size_t count);
    bool appendRegular(Node &stream, const uint8_t *data, size_t n);
    bool sealStream(Node &stream);
    void sealTree(Node &storage);
    void dropSubtree(Node &node);
    void freeChain(std::vector<uint32_t> &table, uint32_t first);
    bool writeDirectory(uint32_t *firstSector);
    void fail(int32_t code) {
        if (failure_ == 0) failure_ = code;
    }

    std::unique_ptr<OutputSink> sink_;
    Node root_;
    Node miniContainer_; // the chain of regular sectors that holds the mini stream
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<std::unique_ptr<Node>> replaced_; // kept alive for handles that still point into them
    uint32_t version_ = 3;
    uint32_t sectorSize_ = kSectorSizeV3;
    uint64_t version3Limit_ = kVersion3Limit;
    uint32_t dirSectors_ = 0;
    uint32_t nextSector_ = 0;
    uint32_t nextMini_ = 0;
    bool finished_ = false;
    int32_t failure_ = 0;
};

} // namespace mervio::cfb
