// mervio storage: sector allocation, write-through streams and the closing metadata of a compound file (version 3 or 4).
#include "mervio/storage/compound_file.h"

#include <algorithm>
#include <cstring>

#include "mervio/storage/cfb_layout.h"
#include "mervio/storage/io.h"

namespace mervio::cfb {

char16_t upcaseUnit(char16_t c) {
    // The names this library is given are ASCII; the Latin-1, Latin Extended-A, Greek and Cyrillic
    // letters are mapped too so that such names still order and collide as case-insensitive names.
    if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
    if (c < 0xE0) return c;
    if (c <= 0xFE) return c == 0xF7 ? c : char16_t(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x137) return char16_t(c & ~1u);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1u) ? c : char16_t(c - 1);
    if (c >= 0x14A && c <= 0x177) return char16_t(c & ~1u);
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    return c;
}

std::u16string foldName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t &c : folded) c = upcaseUnit(c);
    return folded;
}

std::unique_ptr<CompoundFile> CompoundFile::create(OlmFileObject *file, int32_t *code) {
    std::unique_ptr<OutputSink> sink = OutputSink::forFile(file, code);
    if (!sink) return nullptr;
    return std::unique_ptr<CompoundFile>(new CompoundFile(std::move(sink)));
}

CompoundFile::CompoundFile(std::unique_ptr<OutputSink> sink) : sink_(std::move(sink)) {
    root_.type = kTypeRoot;
    root_.name = u"Root Entry";
    miniContainer_.type = kTypeStream;
    miniContainer_.big = true;
}

int32_t CompoundFile::addChild(Node *parent, std::u16string name, bool storage, Node **out) {
    if (finished_) return IO_E_CLOSED;
    if (failure_ != 0) return failure_;
    if (parent->replaced) return IO_E_REPLACED;
    auto node = std::make_unique<Node>();
    node->type = storage ? kTypeStorage : kTypeStream;
    std::u16string key = foldName(name);
    node->name = std::move(name);
    // A storage opened in create mode replaces an element of the same name, whatever its type.
    auto it = parent->children.find(key);
    if (it != parent->children.end()) {
        // The move below must not throw: open handles may point into `old`.
        if (replaced_.size() == replaced_.capacity()) replaced_.reserve(2 * replaced_.size() + 4);
        std::unique_ptr<Node> old = std::move(it->second);
        parent->children.erase(it);
        dropSubtree(*old);
        replaced_.push_back(std::move(old));
    }
    *out = node.get();
    parent->children.emplace(std::move(key), std::move(node));
    return IO_OK;
}

void CompoundFile::freeChain(std::vector<uint32_t> &table, uint32_t sector) {
    while (sector < table.size() && sector <= kMaxRegSect) {
        const uint32_t next = table[sector];
        table[sector] = kFreeSect;
        sector = next;
    }
}

void CompoundFile::dropSubtree(Node &node) {
    if (node.type == kTypeStream) {
        // Sectors already written stay in the file, marked free; pending bytes are discarded.
        if (node.big)
            freeChain(fat_, node.first);
        else if (node.sealed)
            freeChain(miniFat_, node.first);
        std::vector<uint8_t>().swap(node.pending);
    }
    for (auto &[childName, child] : node.children) dropSubtree(*child);
    node.replaced = true;
    node.sealed = true;
}

bool CompoundFile::outgrows(uint64_t count) {
    const uint64_t sectors = uint64_t(nextSector_) + count;
    if (version_ == 3 && kHeaderSize + sectors * sectorSize_ > version3Limit_) {
        fail(IO_E_NEEDS_VERSION_4);
        return true;
    }
    if (sectors > uint64_t(kMaxRegSect) + 1) {
        fail(IO_E_TOO_LARGE);
        return true;
    }
    return false;
}

bool CompoundFile::emitSectors(Node &chain, const uint8_t *data, size_t count) {
    if (count == 0) return true;
    if (outgrows(count)) return false;
    const uint32_t start = nextSector_;
    fat_.resize(size_t(start) + count);
    if (chain.last != kEndOfChain)
        fat_[chain.last] = start;
    else
        chain.first = start;
    for (size_t i = 0; i + 1 < count; ++i) fat_[start + i] = uint32_t(start + i + 1);
    chain.last = uint32_t(start + count - 1);
    fat_[chain.last] = kEndOfChain;
    nextSector_ = uint32_t(start + count);
    if (!sink_->append(data, count * sectorSize_)) {
        fail(sink_->failure());
        return false;
    }
    return true;
}

// Appends to a stream kept in regular sectors; `pending` holds the incomplete tail.
bool CompoundFile::appendRegular(Node &s, const uint8_t *data, size_t n) {
    if (!s.pending.empty()) {
        const size_t gap = (sectorSize_ - s.pending.size() % sectorSize_) % sectorSize_;
        const size_t take = std::min(gap, n);
        s.pending.insert(s.pending.end(), data, data + take);
        data += take;
        n -= take;
        if (s.pending.size() % sectorSize_ != 0) return true;
        const bool ok = emitSectors(s, s.pending.data(), s.pending.size() / sectorSize_);
        s.pending.clear();
        if (!ok) return false;
    }
    const size_t full = n / sectorSize_;
    if (!emitSectors(s, data, full)) return false;
    s.pending.assign(data + full * sectorSize_, data + n);
    return true;
}

int32_t CompoundFile::write(Node *s, const uint8_t *data, uint32_t n) {
    if (failure_ != 0) return failure_;
    if (finished_) return IO_E_CLOSED;
    if (s->replaced) return IO_E_REPLACED;
    if (s->sealed) return IO_E_CLOSED;
    if (n == 0) return IO_OK;
    // A stream lies inside its file, so the file's limit bounds it in version 3; version 4 sizes
    // are 64-bit and only the sector numbers end.
    s->size += n;
    if (!s->big) {
        if (s->pending.size() + n < kMiniStreamCutoff) {
            s->pending.insert(s->pending.end(), data, data + n);
            return IO_OK;
        }
        // Reaching the cutoff: the stream moves to regular sectors for good, and from now on
        // only an incomplete sector waits in memory.
        s->big = true;
        if (!appendRegular(*s, data, n)) return failure_;
        std::vector<uint8_t> tail;
        tail.reserve(sectorSize_);
        tail.assign(s->pending.begin(), s->pending.end());
        s->pending.swap(tail);
        return IO_OK;
    }
    if (!appendRegular(*s, data, n)) return failure_;
    return IO_OK;
}

bool CompoundFile::sealStream(Node &s) {
    if (s.sealed) return true;
    s.sealed = true;
    std::vector<uint8_t> data;
    data.swap(s.pending);
    if (failure_ != 0) return false;
    if (s.big) {
        if (data.empty()) return true;
        data.resize(sectorSize_, 0);
        return emitSectors(s, data.data(), 1);
    }
    if (data.empty()) return true;
    const uint32_t count = uint32_t((data.size() + kMiniSectorSize - 1) / kMiniSectorSize);
    const uint32_t start = nextMini_;
    miniFat_.resize(size_t(start) + count);
    for (uint32_t i = 0; i + 1 < count; ++i) miniFat_[start + i] = start + i + 1;
    miniFat_[start + count - 1] = kEndOfChain;
    nextMini_ = start + count;
    s.first = start;
    s.last = start + count - 1;
    data.resize(size_t(count) * kMiniSectorSize, 0);
    return appendRegular(miniContainer_, data.data(), data.size());
}

int32_t CompoundFile::seal(Node *s) {
    if (!finished_ && !s->replaced) sealStream(*s);
    return failure_;
}

int32_t CompoundFile::setClassId(Node *storage, const uint8_t (&clsid)[16]) {
    if (finished_) return IO_E_CLOSED;
    if (storage->replaced) return IO_E_REPLACED;
    std::memcpy(storage->clsid, clsid, sizeof clsid);
    return IO_OK;
}

int32_t CompoundFile::setVersion(uint32_t version) {
    if (version != 3 && version != 4) return IO_E_ARGUMENT;
    if (finished_ || nextSector_ != 0) return IO_E_CLOSED;
    if (failure_ != 0) return failure_;
    // No sector is written yet, so every big stream's tail is still below 512 bytes and no chain
    // has a sector number: the size can change under them.
    version_ = version;
    sectorSize_ = version == 4 ? kSectorSizeV4 : kSectorSizeV3;
    sink_->setHeaderSector(sectorSize_);
    return IO_OK;
}

int32_t CompoundFile::setVersion3Limit(uint64_t bytes) {
    if (bytes < 4 * kSectorSizeV3 || bytes > kVersion3Limit) return IO_E_ARGUMENT;
    if (finished_ || nextSector_ != 0) return IO_E_CLOSED;
    version3Limit_ = bytes;
    return IO_OK;
}

void CompoundFile::sealTree(Node &storage) {
    for (auto &[childName, child] : storage.children) {
        if (child->type == kTypeStream)
            sealStream(*child);
        else
            sealTree(*child);
    }
}

namespace {

// Lays the sorted siblings out as a balanced tree: the middle one is the subtree root. Leaf depths
// then differ by at most one, so colouring the deepest level red (below the root) and everything
// else black satisfies the red-black rules.
uint32_t layoutSiblings(std::vector<DirEntry> &dir, const std::vector<Node *> &sorted, size_t lo, size_t hi,
                        unsigned depth, unsigned height) {
    if (lo >= hi) return kNoStream;
    const size_t mid = lo + (hi - lo) / 2;
    DirEntry &e = dir[sorted[mid]->sid];
    e.color = (depth + 1 == height && depth > 0) ? kRed : kBlack;
    e.left.set(layoutSiblings(dir, sorted, lo, mid, depth + 1, height));
    e.right.set(layoutSiblings(dir, sorted, mid + 1, hi, depth + 1, height));
    return sorted[mid]->sid;
}

unsigned treeHeight(size_t n) {
    unsigned h = 0;
    while (n > 0) {
        ++h;
        n >>= 1;
    }
    return h;
}

} // namespace

bool CompoundFile::writeDirectory(uint32_t *firstSector) {
    // Entry ids in breadth-first order: the root first, each storage's children together.
    std::vector<Node *> order{&root_};
    for (size_t i = 0; i < order.size(); ++i)
        for (auto &[childName, child] : order[i]->children) order.push_back(child.get());
    for (size_t i = 0; i < order.size(); ++i) order[i]->sid = uint32_t(i);

    const size_t perSector = sectorSize_ / kDirEntrySize;
    const size_t slots = (order.size() + perSector - 1) / perSector * perSector;
    std::vector<DirEntry> dir(slots);
    std::memset(dir.data(), 0, slots * sizeof(DirEntry));
    for (DirEntry &e : dir) {
        e.left.set(kNoStream);
        e.right.set(kNoStream);
        e.child.set(kNoStream);
        e.color = kBlack; // siblings get their colour from their parent's layout below
    }
    std::vector<Node *> sorted;
    for (Node *n : order) {
        DirEntry &e = dir[n->sid];
        for (size_t i = 0; i < n->name.size(); ++i) e.name[i].set(n->name[i]);
        e.nameBytes.set(uint16_t((n->name.size() + 1) * 2));
        e.type = n->type;
        if (n->type == kTypeStream) {
            e.startSector.set(n->size == 0 ? kEndOfChain : n->first);
            e.size.set(n->size);
            continue;
        }
        std::memcpy(e.clsid, n->clsid, sizeof n->clsid);
        if (n->type == kTypeRoot) {
            e.startSector.set(miniContainer_.first);
            e.size.set(uint64_t(nextMini_) * kMiniSectorSize);
        }
        sorted.clear();
        for (auto &[childName, child] : n->children) sorted.push_back(child.get());
        e.child.set(layoutSiblings(dir, sorted, 0, sorted.size(), 0, treeHeight(sorted.size())));
    }
    Node chain;
    const bool ok = emitSectors(chain, reinterpret_cast<const uint8_t *>(dir.data()), slots / perSector);
    *firstSector = chain.first;
    dirSectors_ = uint32_t(slots / perSector);
    return ok;
}

int32_t CompoundFile::finish() {
    if (finished_) return failure_;
    finished_ = true;
    if (failure_ != 0) return failure_;

    sealTree(root_);
    if (failure_ != 0) return failure_;
    if (!miniContainer_.pending.empty()) {
        miniContainer_.pending.resize(sectorSize_, 0);
        if (!emitSectors(miniContainer_, miniContainer_.pending.data(), 1)) return failure_;
    }

    const uint32_t perFat = entriesPerFatSector();
    const uint32_t perDifat = perFat - 1; // the last word chains to the next DIFAT sector

    // Mini FAT.
    Node miniFatChain;
    uint32_t miniFatSectors = 0;
    if (nextMini_ > 0) {
        miniFatSectors = (nextMini_ + perFat - 1) / perFat;
        std::vector<uint8_t> bytes(size_t(miniFatSectors) * sectorSize_, 0xFF);
        for (uint32_t i = 0; i < nextMini_; ++i) putLe32(&bytes[size_t(i) * 4], miniFat_[i]);
        if (!emitSectors(miniFatChain, bytes.data(), miniFatSectors)) return failure_;
    }

    uint32_t dirStart = kEndOfChain;
    if (!writeDirectory(&dirStart)) return failure_;

    // FAT and DIFAT: enough FAT sectors to describe every sector including themselves.
    const uint64_t dataSectors = nextSector_;
    uint64_t fatSectors = 0, difatSectors = 0;
    for (;;) {
        const uint64_t total = dataSectors + fatSectors + difatSectors;
        const uint64_t f = (total + perFat - 1) / perFat;
        const uint64_t d = f > kHeaderDifatEntries ? (f - kHeaderDifatEntries + perDifat - 1) / perDifat : 0;
        if (f == fatSectors && d == difatSectors) break;
        fatSectors = f;
        difatSectors = d;
    }
    if (outgrows(fatSectors + difatSectors)) return failure_;
    const uint32_t fatStart = uint32_t(dataSectors);
    const uint32_t difatStart = uint32_t(dataSectors + fatSectors);
    fat_.resize(size_t(fatSectors) * perFat, kFreeSect);
    for (uint32_t i = 0; i < fatSectors; ++i) fat_[fatStart + i] = kFatSect;
    for (uint32_t i = 0; i < difatSectors; ++i) fat_[difatStart + i] = kDifSect;

    std::vector<uint8_t> sector(sectorSize_);
    for (uint32_t s = 0; s < fatSectors; ++s) {
        for (uint32_t i = 0; i < perFat; ++i) putLe32(&sector[i * 4], fat_[size_t(s) * perFat + i]);
        if (!sink_->append(sector.data(), sectorSize_)) {
            fail(sink_->failure());
            return failure_;
        }
    }
    for (uint32_t s = 0; s < difatSectors; ++s) {
        for (uint32_t i = 0; i < perDifat; ++i) {
            const uint64_t fatIndex = kHeaderDifatEntries + uint64_t(s) * perDifat + i;
            putLe32(&sector[i * 4], fatIndex < fatSectors ? uint32_t(fatStart + fatIndex) : kFreeSect);
        }
        putLe32(&sector[perDifat * 4], s + 1 < difatSectors ? difatStart + s + 1 : kEndOfChain);
        if (!sink_->append(sector.data(), sectorSize_)) {
            fail(sink_->failure());
            return failure_;
        }
    }
    nextSector_ = uint32_t(dataSectors + fatSectors + difatSectors);

    Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.signature, kSignature, sizeof kSignature);
    h.minorVersion.set(0x003E);
    h.majorVersion.set(uint16_t(version_));
    h.byteOrder.set(0xFFFE);
    h.sectorShift.set(version_ == 4 ? 12 : 9);
    h.miniSectorShift.set(6);
    if (version_ == 4) h.numDirSectors.set(dirSectors_);
    h.numFatSectors.set(uint32_t(fatSectors));
    h.firstDirSector.set(dirStart);
    h.miniStreamCutoff.set(kMiniStreamCutoff);
    h.firstMiniFatSector.set(miniFatSectors ? miniFatChain.first : kEndOfChain);
    h.numMiniFatSectors.set(miniFatSectors);
    h.firstDifatSector.set(difatSectors ? difatStart : kEndOfChain);
    h.numDifatSectors.set(uint32_t(difatSectors));
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) h.difat[i].set(i < fatSectors ? fatStart + i : kFreeSect);

    std::vector<uint32_t>().swap(fat_);
    std::vector<uint32_t>().swap(miniFat_);
    uint8_t raw[512];
    std::memcpy(raw, &h, sizeof raw);
    if (!sink_->finish(raw)) fail(sink_->failure());
    return failure_;
}

} // namespace mervio::cfb
