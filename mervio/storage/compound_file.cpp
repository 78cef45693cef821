// mervio storage: sector allocation, write-through streams and the closing metadata of a compound file (version 3 or 4).
#include "mervio/storage/compound_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "mervio/storage/cfb_layout.h"
#include "mervio/storage/io.h"

namespace mervio::cfb {

// Maps one UTF-16 unit to one unit, so folding keeps a name's length; findGeneral and addNumbered
// rely on that when they compare lengths or cut a prefix. Units outside the listed ranges come
// back unchanged.
char16_t upcaseUnit(char16_t c) {
    // The names this library is given are ASCII; the Latin-1, Latin Extended-A, Greek and Cyrillic
    // letters are mapped too so that such names still order and collide as case-insensitive names.
    if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
    if (c < 0xE0) return c;
    // 0xF7 is the division sign, which has no capital; its neighbours do, so 0xE9 becomes 0xC9.
    if (c <= 0xFE) return c == 0xF7 ? c : char16_t(c - 0x20);
    // The capital of this letter lies outside Latin-1, so the fixed distance of 0x20 does not work
    // for it.
    if (c == 0xFF) return 0x178;
    // Capitals sit on even codes here: 0x101 becomes 0x100.
    if (c >= 0x100 && c <= 0x137) return char16_t(c & ~1u);
    // In these two ranges the capitals sit on odd codes instead, so an even code steps down by
    // one: 0x13A becomes 0x139.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1u) ? c : char16_t(c - 1);
    if (c >= 0x14A && c <= 0x177) return char16_t(c & ~1u);
    // 0x3C2, the final sigma, is left alone: 0x20 below it there is no letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    return c;
}

// Builds the key under which children are stored and spilled names are looked up. Two names that
// fold alike count as the same element of a storage.
std::u16string foldName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t &c : folded) c = upcaseUnit(c);
    return folded;
}

namespace {

// The base for each entry before its fields are set. The whole struct is zeroed because its bytes
// go to the file as they are, and the links need kNoStream because 0 is a real id, the root's.
DirEntry unusedEntry() {
    DirEntry e;
    std::memset(&e, 0, sizeof e);
    e.left.set(kNoStream);
    e.right.set(kNoStream);
    e.child.set(kNoStream);
    e.color = kBlack;
    return e;
}

// Chooses the slot where a probe starts; the names themselves are compared afterwards, so a
// collision costs time and not correctness. The value is not written to the file, but addGeneral
// and findGeneral must both use this function.
uint64_t hashFolded(const char16_t *units, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ units[i]) * 1099511628211ull;
    // Mixed down, as the table is indexed by the low bits and numbered names differ at their end.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

} // namespace

// Reserves count consecutive mini sectors as one chain and returns the first. The count must be at
// least 1, or the end mark would land on the entry before the chain; sealStream returns early for
// empty data.
uint32_t MiniFat::appendChain(uint32_t count) {
    // Entries past the end are zero (kNext), so only the chain's end is set.
    const uint32_t first = size_;
    size_ += count;
    // Two bits per entry, 32 entries per word, rounded up: 33 entries need 2 words.
    words_.resize((size_t(size_) + 31) / 32, 0);
    set(size_ - 1, kEnd);
    return first;
}

// Expands the two-bit states into 32-bit table entries; out must hold 4 * count bytes. As chains
// are consecutive, a "next" state at index i simply becomes i + 1.
void MiniFat::serialize(uint32_t from, uint32_t count, uint8_t *out) const {
    const uint32_t end = from + count;
    for (uint32_t i = from; i < end;) {
        // Brings entry i to the low two bits: entry 35 is in word 1, shifted by 3 * 2 = 6.
        uint64_t w = words_[i / 32] >> (i % 32 * 2);
        // Runs to the end of this word or of the range, whichever is first. The inner loop
        // advances i, so the outer one has no step of its own and just loads the next word.
        for (const uint32_t stop = std::min(end, (i / 32 + 1) * 32); i < stop; ++i, w >>= 2, out += 4) {
            const unsigned v = unsigned(w) & 3u;
            putLe32(out, v == kNext ? i + 1 : v == kEnd ? kEndOfChain : kFreeSect);
        }
    }
}

// Frees from i through the chain's end by walking consecutive entries. Starting on an entry that
// is already free touches that one entry and stops, so it does not run into the following chain.
void MiniFat::freeChain(uint32_t i) {
    for (; i < size_; ++i) {
        // The state is read before it is overwritten, since it tells whether the chain goes on.
        const unsigned v = unsigned(words_[i / 32] >> (i % 32 * 2)) & 3u;
        set(i, kFree);
        if (v != kNext) return;
    }
}

namespace {

// A numbered name's prefix length (up to and with its '#') and number, or 0 for another name.
size_t numberedPrefix(std::u16string_view name, uint32_t *number) {
    // The shortest match is one character, '#' and eight digits. "Item_#0000001F" has 14 units,
    // gives prefix length 6 and number 31.
    if (name.size() < 10 || name[name.size() - 9] != u'#') return 0;
    uint32_t n = 0;
    // Lower-case digits are refused because putNumber writes capitals, and the original spelling
    // could not be rebuilt from the number.
    for (const char16_t c : name.substr(name.size() - 8)) {
        if (c >= u'0' && c <= u'9')
            n = n << 4 | uint32_t(c - u'0');
        else if (c >= u'A' && c <= u'F')
            n = n << 4 | uint32_t(c - u'A' + 10);
        else
            return 0;
    }
    *number = n;
    return name.size() - 8;
}

// The inverse of numberedPrefix: eight capital hexadecimal digits, filled from the right, without
// a terminator.
size_t putNumber(char16_t *out, uint32_t n) {
    for (int i = 7; i >= 0; --i, n >>= 4) out[i] = u"0123456789ABCDEF"[n & 15];
    return 8;
}

// The directory's name order: the shorter name first, then unit by unit, so "Z" comes before "AA".
// Both arguments must already be folded. The merge in DirectoryLayout needs the live children in
// this same order.
bool foldedBefore(std::u16string_view a, std::u16string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

} // namespace

// Unpacks a stored name in its original spelling and returns its length. Narrow names take one
// byte per unit, wide ones two with the low byte first. The buffers passed in hold kMaxNameUnits,
// so stored names must not be longer.
size_t SpilledStorages::name(const Entry &e, char16_t *out) const {
    const uint8_t *p = names_.data() + e.nameAt;
    for (size_t i = 0; i < e.nameLen; ++i) out[i] = e.wide ? char16_t(p[2 * i] | p[2 * i + 1] << 8) : char16_t(p[i]);
    return e.nameLen;
}

size_t SpilledStorages::folded(const Entry &e, char16_t *out) const {
    const size_t n = name(e, out);
    for (size_t i = 0; i < n; ++i) out[i] = upcaseUnit(out[i]);
    return n;
}

// Looks up a folded key by linear probing and returns its index in list_, or SIZE_MAX. A table
// slot holds index + 1, so 0 can mean empty. The probe ends because addGeneral keeps at least half
// of the slots empty.
size_t SpilledStorages::findGeneral(std::u16string_view key) const {
    if (table_.empty()) return SIZE_MAX;
    // The table size is 16 doubled some number of times, so size - 1 works as a bit mask.
    const size_t mask = table_.size() - 1;
    char16_t units[kMaxNameUnits];
    for (size_t at = hashFolded(key.data(), key.size()) & mask;; at = (at + 1) & mask) {
        if (table_[at] == 0) return SIZE_MAX;
        const Entry &e = list_[table_[at] - 1];
        // A removed entry is stepped over and does not end the search: names inserted after it may
        // lie further along the same probe.
        if (!e.live || e.nameLen != key.size()) continue;
        if (std::u16string_view(units, folded(e, units)) == key) return table_[at] - 1;
    }
}

// A plain scan; addNumbered limits the number of groups to kMaxGroups.
SpilledStorages::Group *SpilledStorages::groupOf(std::u16string_view foldedPrefix) {
    for (Group &g : groups_)
        if (g.foldedPrefix == foldedPrefix) return &g;
    return nullptr;
}

// Takes a folded key. On success it forgets the name and hands its subtree's root id to the
// caller, who must release those entries, as addChild does with dropSpilled. When the name is not
// here, childTree is left as it was.
bool SpilledStorages::remove(std::u16string_view key, uint32_t *childTree) {
    uint32_t n = 0;
    if (const size_t p = numberedPrefix(key, &n); p != 0) {
        if (Group *g = groupOf(key.substr(0, p)); g != nullptr) {
            // The run that could hold n is the last one starting at or before it, one step back
            // from upper_bound.
            auto it = g->runs.upper_bound(n);
            if (it != g->runs.begin()) {
                --it;
                const uint32_t first = it->first;
                // Copied, because the run in the map is erased or shortened below while its old
                // count and position are still needed.
                const Run r = it->second;
                // The sum is taken in 64 bits because a run may reach up to number 0xFFFFFFFF.
                if (uint64_t(n) < uint64_t(first) + r.count) {
                    // Split around it, so runs stay free of holes.
                    const uint32_t k = n - first;
                    *childTree = g->trees[r.at + k];
                    // With a run of 5 to 8 and n = 7, k is 2: the run shrinks to 5 and 6, and a
                    // new run holds 8.
                    if (k == 0)
                        g->runs.erase(it);
                    else
                        it->second.count = k;
                    // The tail refers to the same places in trees as before. The removed number's
                    // slot there stays behind unused, so the positions kept by other runs remain
                    // valid.
                    if (k + 1 < r.count) g->runs.emplace(n + 1, Run{r.count - k - 1, r.at + k + 1});
                    --live_;
                    return true;
                }
            }
        }
    }
    // A key that looks numbered can still be here: one with a class id, with lower-case digits or
    // another spelling of the prefix, or one that came when the groups were full.
    const size_t at = findGeneral(key);
    if (at == SIZE_MAX) return false;
    // The entry and its table slot stay, which keeps later indexes and probe paths intact.
    list_[at].live = false;
    *childTree = list_[at].childTree;
    --live_;
    return true;
}

// Records a storage whose subtree is already in the spill file. The key must be the folded name,
// and the name must not be present already; addChild removes an older one before a new node takes
// its place.
void SpilledStorages::add(std::u16string_view name, std::u16string_view key, const uint8_t (&clsid)[16],
                          uint32_t childTree) {
    const bool zeroClsid = std::all_of(std::begin(clsid), std::end(clsid), [](uint8_t b) { return b == 0; });
    // Groups have no room for a class id. When addNumbered returns false it has changed nothing,
    // so the general list can take the name.
    if (!(zeroClsid && addNumbered(name, key, childTree))) addGeneral(name, key, clsid, childTree);
    ++live_;
}

// A name joins its group when it is spelt as the group's first one was (the group holds names
// of one folded prefix, in one spelling, with no class id).
bool SpilledStorages::addNumbered(std::u16string_view name, std::u16string_view key, uint32_t childTree) {
    uint32_t n = 0;
    // Parsed from the name as spelt, not from the key: folding would turn lower-case digits into
    // capitals and hide the difference.
    const size_t p = numberedPrefix(name, &n);
    if (p == 0) return false;
    // The prefix length found in the name also fits the key, as folding keeps lengths.
    Group *g = groupOf(key.substr(0, p));
    if (g == nullptr) {
        if (groups_.size() == kMaxGroups) return false;
        g = &groups_.emplace_back();
        g->prefix = name.substr(0, p);
        g->foldedPrefix = key.substr(0, p);
    } else if (g->prefix != name.substr(0, p)) {
        // One group keeps one spelling, so a name differing in case goes to the general list to
        // keep its own.
        return false;
    }
    auto it = g->runs.upper_bound(n);
    if (it != g->runs.begin()) {
        Run &r = std::prev(it)->second;
        // A run grows only if n is the very next number and its last tree id is also the last in
        // trees, since a run's ids must lie side by side. Otherwise a new run starts.
        if (uint64_t(std::prev(it)->first) + r.count == n && r.at + r.count == g->trees.size()) {
            g->trees.push_back(childTree);
            ++r.count;
            return true;
        }
    }
    // The run's position is the size of trees before the push below, so these two lines must keep
    // their order.
    g->runs.emplace_hint(it, n, Run{1, uint32_t(g->trees.size())});
    g->trees.push_back(childTree);
    return true;
}

void SpilledStorages::addGeneral(std::u16string_view name, std::u16string_view key, const uint8_t (&clsid)[16],
                                 uint32_t childTree) {
    // Removed entries count too, as they still occupy slots. The first name creates 16 slots; the
    // ninth would need 18, so the table grows to 32.
    if ((list_.size() + 1) * 2 > table_.size()) {
        std::vector<uint32_t> bigger(std::max<size_t>(16, table_.size() * 2), 0);
        const size_t mask = bigger.size() - 1;
        char16_t units[kMaxNameUnits];
        for (uint32_t slot : table_) {
            if (slot == 0) continue;
            // Slots keep their values when they move; the hash is worked out again from the stored
            // name.
            const size_t n = folded(list_[slot - 1], units);
            size_t at = hashFolded(units, n) & mask;
            while (bigger[at] != 0) at = (at + 1) & mask;
            bigger[at] = slot;
        }
        table_.swap(bigger);
    }
    Entry e;
    e.nameAt = uint32_t(names_.size());
    e.nameLen = uint8_t(name.size());
    // One unit above 0xFF makes the whole name two bytes per unit; otherwise the high bytes are
    // left out.
    e.wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
    for (char16_t c : name) {
        names_.push_back(uint8_t(c));
        if (e.wide) names_.push_back(uint8_t(c >> 8));
    }
    e.childTree = childTree;
    if (std::any_of(std::begin(clsid), std::end(clsid), [](uint8_t b) { return b != 0; })) {
        clsids_.emplace_back();
        std::memcpy(clsids_.back().data(), clsid, 16);
        // The size after the push is the index plus 1, which leaves 0 to mean "no class id".
        e.clsid = uint32_t(clsids_.size());
    }
    list_.push_back(e);
    const size_t mask = table_.size() - 1;
    size_t at = hashFolded(key.data(), key.size()) & mask;
    while (table_[at] != 0) at = (at + 1) & mask;
    // Again index + 1, taken after the entry was added to list_.
    table_[at] = uint32_t(list_.size());
}

// Prepares a walk over the names in directory order, merging the sorted general list with the
// numbered groups. It holds a reference and iterators, so the SpilledStorages must stay unchanged
// while the cursor is in use.
SpilledStorages::Cursor::Cursor(const SpilledStorages &s) : s_(s) {
    for (uint32_t i = 0; i < s.list_.size(); ++i)
        if (s.list_[i].live) order_.push_back(i);
    char16_t x[kMaxNameUnits], y[kMaxNameUnits];
    const auto less = [&](uint32_t a, uint32_t c) {
        return foldedBefore({x, s.folded(s.list_[a], x)}, {y, s.folded(s.list_[c], y)});
    };
    // Names added in order need no sort, and the check is one pass.
    if (!std::is_sorted(order_.begin(), order_.end(), less)) std::sort(order_.begin(), order_.end(), less);
    // A group's names all have one length and its folded prefix, so groups never interleave.
    for (uint32_t g = 0; g < s.groups_.size(); ++g)
        if (!s.groups_[g].runs.empty()) groups_.push_back(g);
    std::sort(groups_.begin(), groups_.end(), [&](uint32_t a, uint32_t c) {
        return foldedBefore(s.groups_[a].foldedPrefix, s.groups_[c].foldedPrefix);
    });
    // Groups without runs were left out above, so a group's first run can be dereferenced.
    if (!groups_.empty()) run_ = s.groups_[groups_[0]].runs.begin();
}

// Rebuilds the current numbered name from its prefix and number. Valid only while a group is left.
size_t SpilledStorages::Cursor::numberedName(char16_t *out, bool fold) const {
    const Group &g = s_.groups_[groups_[group_]];
    const std::u16string &prefix = fold ? g.foldedPrefix : g.prefix;
    std::copy(prefix.begin(), prefix.end(), out);
    return prefix.size() + putNumber(out + prefix.size(), run_->first + offset_);
}

// Decides which side of the merge holds the smaller name. When the groups are used up the answer
// is false, so callers must first know that some name is left.
bool SpilledStorages::Cursor::numberedFirst() const {
    if (group_ == groups_.size()) return false;
    if (!generalLeft()) return true;
    char16_t x[kMaxNameUnits], y[kMaxNameUnits];
    return foldedBefore({x, numberedName(x, true)}, {y, s_.folded(s_.list_[order_[general_]], y)});
}

// Looks at the next name without advancing, so the caller can compare it with a live child first.
size_t SpilledStorages::Cursor::folded(char16_t *out) const {
    return numberedFirst() ? numberedName(out, true) : s_.folded(s_.list_[order_[general_]], out);
}

// Fills in the next storage's name, type, class id and child link, then advances. The entry must
// come from unusedEntry: the name's terminator and the fields not set here are expected to be in
// place.
void SpilledStorages::Cursor::take(DirEntry &e) {
    char16_t units[kMaxNameUnits];
    size_t len = 0;
    if (numberedFirst()) {
        const Group &g = s_.groups_[groups_[group_]];
        len = numberedName(units, false);
        e.child.set(g.trees[run_->second.at + offset_]);
        // Steps through the run, then to the next run, then to the next group. After the last
        // group run_ is stale, and group_ equal to the number of groups marks the end.
        if (++offset_ == run_->second.count) {
            offset_ = 0;
            if (++run_ == g.runs.end() && ++group_ < groups_.size()) run_ = s_.groups_[groups_[group_]].runs.begin();
        }
    } else {
        const Entry &se = s_.list_[order_[general_++]];
        len = s_.name(se, units);
        if (se.clsid != 0) std::memcpy(e.clsid, s_.clsids_[se.clsid - 1].data(), 16);
        e.child.set(se.childTree);
    }
    for (size_t i = 0; i < len; ++i) e.name[i].set(units[i]);
    // Counted in bytes with the terminator: a name of 5 units gives 12.
    e.nameBytes.set(uint16_t((len + 1) * 2));
    e.type = kTypeStorage;
}

// The spill file comes from tmpfile, so closing it also removes it.
CompoundFile::~CompoundFile() {
    if (spill_ != nullptr) std::fclose(spill_);
}

std::unique_ptr<CompoundFile> CompoundFile::create(OlmFileObject *file, int32_t *code) {
    std::unique_ptr<OutputSink> sink = OutputSink::forFile(file, code);
    if (!sink) return nullptr;
    return std::unique_ptr<CompoundFile>(new CompoundFile(std::move(sink)));
}

// The container of the mini sectors starts out big: its own data goes to regular sectors however
// little there is.
CompoundFile::CompoundFile(std::unique_ptr<OutputSink> sink) : sink_(std::move(sink)) {
    root_.type = kTypeRoot;
    root_.name = u"Root Entry";
    miniContainer_.type = kTypeStream;
    miniContainer_.big = true;
}

// Creates a storage or stream under parent, replacing any element of the same folded name, live or
// spilled. The node belongs to the parent's map; the pointer handed out stays good while the map
// grows, as the node itself does not move.
int32_t CompoundFile::addChild(Node *parent, std::u16string name, bool storage, Node **out) {
    if (finished_) return IO_E_CLOSED;
    if (failure_ != 0) return failure_;
    if (parent->replaced) return IO_E_REPLACED;
    auto node = std::make_unique<Node>();
    node->type = storage ? kTypeStorage : kTypeStream;
    node->parent = parent;
    std::u16string key = foldName(name);
    node->name = std::move(name);
    // An older storage of this name may exist only in the spill file; its entries and sectors are
    // released there.
    if (uint32_t tree = 0; parent->spilled && parent->spilled->remove(key, &tree)) dropSpilled(tree);
    // A storage opened in create mode replaces an element of the same name, whatever its type.
    auto it = parent->children.find(key);
    if (it != parent->children.end()) {
        // The move below must not throw: open handles may point into `old`.
        if (replaced_.size() == replaced_.capacity()) replaced_.reserve(2 * replaced_.size() + 4);
        // The replaced node is kept rather than destroyed, so a handle still pointing to it finds
        // the replaced flag and gets IO_E_REPLACED.
        std::unique_ptr<Node> old = std::move(it->second);
        parent->children.erase(it);
        dropSubtree(*old);
        replaced_.push_back(std::move(old));
    }
    *out = node.get();
    parent->children.emplace(std::move(key), std::move(node));
    ++liveNodes_;
    return IO_OK;
}

// Marks a chain of regular sectors free. The end mark and the free mark both lie above kMaxRegSect
// and stop the walk, so an empty chain is accepted. The next link is read before it is
// overwritten.
void CompoundFile::freeChain(uint32_t sector) {
    while (sector < fat_.size() && sector <= kMaxRegSect) {
        const uint32_t next = fat_[sector];
        fat_[sector] = kFreeSect;
        sector = next;
    }
}

// Releases what a replaced element and everything below it held, and marks each node so that later
// writes are refused. The nodes stay allocated.
void CompoundFile::dropSubtree(Node &node) {
    if (node.type == kTypeStream) {
        // Sectors already written stay in the file, marked free; pending bytes are discarded.
        if (node.big)
            freeChain(node.first);
        else if (node.sealed)
            miniFat_.freeChain(node.first);
        // Swapping with an empty vector gives the memory back; clear would keep the capacity.
        std::vector<uint8_t>().swap(node.pending);
    }
    for (auto &[childName, child] : node.children) dropSubtree(*child);
    dropStubs(node);
    node.replaced = true;
    node.sealed = true;
    // Counted down once per node, as the recursion reaches each of them; closeStorage compares
    // this count with its limit.
    --liveNodes_;
}

// Releases the subtrees of the storages that were already spilled from under this one, then their
// names.
void CompoundFile::dropStubs(Node &storage) {
    if (!storage.spilled) return;
    storage.spilled->forEachTree([this](uint32_t tree) { dropSpilled(tree); });
    storage.spilled.reset();
}

// The spill file's offsets are off_t, 32 bits on some 32-bit builds.
static bool spillOffsetFits(uint32_t id) {
    return uint64_t(id) * kDirEntrySize < uint64_t(std::numeric_limits<off_t>::max());
}

bool CompoundFile::readSpilled(uint32_t id, DirEntry *e) {
    // Forgets the write position: after a read, the next write must seek again, which C also
    // requires when a stream changes from reading to writing.
    spillAt_ = UINT32_MAX;
    if (fseeko(spill_, off_t(id) * off_t(kDirEntrySize), SEEK_SET) != 0 || std::fread(e, sizeof *e, 1, spill_) != 1) {
        fail(IO_E_SPOOL);
        return false;
    }
    return true;
}

// Writes one entry at its id's place, the id times 128 bytes. Consecutive ids need no seek,
// because spillAt_ remembers which id the file position stands at.
bool CompoundFile::writeSpilled(uint32_t id, const DirEntry &e) {
    // Tests the next id because the end of this record must be addressable, not just its start.
    if (!spillOffsetFits(id + 1)) {
        fail(IO_E_TOO_LARGE);
        return false;
    }
    if (spillAt_ != id && fseeko(spill_, off_t(id) * off_t(kDirEntrySize), SEEK_SET) != 0) {
        fail(IO_E_SPOOL);
        return false;
    }
    if (std::fwrite(&e, sizeof e, 1, spill_) != 1) {
        // After a failed write the position is unknown, so it must not be taken for a known id.
        spillAt_ = UINT32_MAX;
        fail(IO_E_SPOOL);
        return false;
    }
    spillAt_ = id + 1;
    return true;
}

// Frees what a spilled subtree held (its entries become unused, its streams' sectors free), for a
// storage replaced by a newer entry of its name.
void CompoundFile::dropSpilled(uint32_t id) {
    if (id == kNoStream || id >= nextSpillId_ || spill_ == nullptr || failure_ != 0) return;
    DirEntry e;
    // An unused entry was dropped before, so its links are not followed again.
    if (!readSpilled(id, &e) || e.type == kTypeUnused) return;
    if (e.type == kTypeStream && e.size.get() > 0) {
        // The same boundary as in write: 4095 bytes lie in mini sectors, 4096 in regular ones.
        if (e.size.get() < kMiniStreamCutoff)
            miniFat_.freeChain(e.startSector.get());
        else
            freeChain(e.startSector.get());
    }
    const uint32_t left = e.left.get(), right = e.right.get(), child = e.child.get();
    // The id is not given out again, since entries refer to each other by id; it ends up in the
    // directory as an unused entry.
    if (!writeSpilled(id, unusedEntry())) return;
    dropSpilled(left);
    dropSpilled(right);
    dropSpilled(child);
}

// Tells whether count more sectors would pass a limit, and records the failure if so. It must run
// before sector numbers are assigned; the sums are 64-bit so they cannot wrap.
bool CompoundFile::outgrows(uint64_t count) {
    const uint64_t sectors = uint64_t(nextSector_) + count;
    // The header counts too: with the full 2 GB limit, 4194303 sectors of 512 bytes plus the
    // header reach it exactly, and one more fails.
    if (version_ == 3 && kHeaderSize + sectors * sectorSize_ > version3Limit_) {
        fail(IO_E_NEEDS_VERSION_4);
        return true;
    }
    // Numbers run from 0 to kMaxRegSect, so one more sector than that value is possible.
    if (sectors > uint64_t(kMaxRegSect) + 1) {
        fail(IO_E_TOO_LARGE);
        return true;
    }
    return false;
}

// Gives count whole sectors the next free numbers, links them to the chain's end and writes them
// out at once. Data must hold count full sectors. Other chains may have written in between, so a
// chain can consist of several separate stretches.
bool CompoundFile::emitSectors(Node &chain, const uint8_t *data, size_t count) {
    if (count == 0) return true;
    if (outgrows(count)) return false;
    const uint32_t start = nextSector_;
    fat_.resize(size_t(start) + count);
    if (chain.last != kEndOfChain)
        fat_[chain.last] = start;
    else
        chain.first = start;
    // If the chain ended at 4 and three sectors start at 9, the links are 4 to 9, 9 to 10 and 10
    // to 11, and 11 gets the end mark.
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
        // What is missing to a sector edge: with 700 bytes pending and 512-byte sectors, 700 % 512
        // is 188 and the gap 324. At the cutoff pending can hold several sectors.
        const size_t gap = (sectorSize_ - s.pending.size() % sectorSize_) % sectorSize_;
        const size_t take = std::min(gap, n);
        s.pending.insert(s.pending.end(), data, data + take);
        data += take;
        n -= take;
        // The input ran out before the edge, so everything is now in pending.
        if (s.pending.size() % sectorSize_ != 0) return true;
        const bool ok = emitSectors(s, s.pending.data(), s.pending.size() / sectorSize_);
        s.pending.clear();
        if (!ok) return false;
    }
    const size_t full = n / sectorSize_;
    if (!emitSectors(s, data, full)) return false;
    // Whatever is left is shorter than a sector and waits for the next write or for sealStream.
    s.pending.assign(data + full * sectorSize_, data + n);
    return true;
}

// Appends to a stream. A recorded failure of the whole file is returned first and stays, so once
// something failed no later write goes through.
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
        // Small streams stay whole in memory, as their final size decides where they go: 4000 + 95
        // bytes still wait, 4000 + 96 reach the cutoff.
        if (s->pending.size() + n < kMiniStreamCutoff) {
            s->pending.insert(s->pending.end(), data, data + n);
            return IO_OK;
        }
        // Reaching the cutoff: the stream moves to regular sectors for good, and from now on
        // only an incomplete sector waits in memory.
        s->big = true;
        if (!appendRegular(*s, data, n)) return failure_;
        // The old buffer may have room for nearly 4096 bytes; the tail moves to one sized for a
        // single sector.
        std::vector<uint8_t> tail;
        tail.reserve(sectorSize_);
        tail.assign(s->pending.begin(), s->pending.end());
        s->pending.swap(tail);
        return IO_OK;
    }
    if (!appendRegular(*s, data, n)) return failure_;
    return IO_OK;
}

// Ends a stream and writes what was still in memory: a big stream's last partial sector, or a
// small stream as mini sectors. A second call does nothing.
bool CompoundFile::sealStream(Node &s) {
    if (s.sealed) return true;
    // Set before the failure check, so the stream also counts as sealed, and its memory is
    // released, when nothing can be written any more.
    s.sealed = true;
    std::vector<uint8_t> data;
    data.swap(s.pending);
    if (failure_ != 0) return false;
    if (s.big) {
        if (data.empty()) return true;
        // The padding is not counted: the stream's size field keeps the real length.
        data.resize(sectorSize_, 0);
        return emitSectors(s, data.data(), 1);
    }
    if (data.empty()) return true;
    // Rounded up: 100 bytes take 2 mini sectors and are padded to 128 below.
    const uint32_t count = uint32_t((data.size() + kMiniSectorSize - 1) / kMiniSectorSize);
    const uint32_t start = miniFat_.appendChain(count);
    nextMini_ = start + count;
    s.first = start;
    s.last = start + count - 1;
    data.resize(size_t(count) * kMiniSectorSize, 0);
    // The bytes must enter the container in the order the numbers were given out, since mini
    // sector k is found at byte k * 64 of it.
    return appendRegular(miniContainer_, data.data(), data.size());
}

// Does nothing for a finished file or a replaced stream; the result is the file's recorded
// failure, or 0.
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
    // Once a sector is written its size is fixed, so this must come before the first one.
    if (finished_ || nextSector_ != 0) return IO_E_CLOSED;
    if (failure_ != 0) return failure_;
    // No sector is written yet, so every big stream's tail is still below 512 bytes and no chain
    // has a sector number: the size can change under them.
    version_ = version;
    sectorSize_ = version == 4 ? kSectorSizeV4 : kSectorSizeV3;
    sink_->setHeaderSector(sectorSize_);
    return IO_OK;
}

// Lowers the size at which a version-3 file is refused; accepted are 2048 bytes up to the full 2
// GB, and only before the first sector.
int32_t CompoundFile::setVersion3Limit(uint64_t bytes) {
    if (bytes < 4 * kSectorSizeV3 || bytes > kVersion3Limit) return IO_E_ARGUMENT;
    if (finished_ || nextSector_ != 0) return IO_E_CLOSED;
    version3Limit_ = bytes;
    return IO_OK;
}

// Seals the streams still open below a storage. Spilled storages need no visit, as subtreeClosed
// required their streams to be sealed.
void CompoundFile::sealTree(Node &storage) {
    for (auto &[childName, child] : storage.children) {
        if (child->type == kTypeStream)
            sealStream(*child);
        else
            sealTree(*child);
    }
}

// The directory entries below one storage (not its own), numbered from a first id in
// breadth-first order with each storage's children together and in name order, as one balanced
// red-black tree per storage: the middle child is the subtree root, leaf depths differ by at most
// one, so colouring the deepest level red (below the root) and everything else black satisfies
// the red-black rules. Written out in id order, so the entries never sit in memory together.
class DirectoryLayout {
public:
    // Assigns id ranges only. With first id 1 and three children the top takes 1 to 3, and its
    // first child storage continues at 4. Spilled children take an id here but get no block, as
    // their own subtrees are already written.
    DirectoryLayout(Node &top, uint32_t firstId) {
        blocks_.push_back(Block{&top, firstId, childCount(top)});
        // Kept in 64 bits so that spillChildren can see through end() that the ids ran out.
        uint64_t next = uint64_t(firstId) + blocks_[0].count;
        // Indexed, because blocks_ grows inside the loop; reaching the end means no storage is
        // left to number.
        for (size_t i = 0; i < blocks_.size(); ++i) {
            for (auto &[key, child] : blocks_[i].storage->children) {
                if (child->type == kTypeStream) continue;
                // The block's index, by which inorder later finds the root id of this storage's
                // children.
                child->sid = uint32_t(blocks_.size());
                blocks_.push_back(Block{child.get(), uint32_t(next), childCount(*child)});
                next += blocks_.back().count;
            }
        }
        end_ = next;
    }

    uint32_t tree() const { return treeOf(blocks_[0]); }
    uint64_t end() const { return end_; }
    // Live Nodes below the top.
    size_t liveNodes() const {
        // Spilled children are left out, as they were taken off the live count when they were
        // spilled.
        size_t n = 0;
        for (const Block &b : blocks_) n += b.storage->children.size();
        return n;
    }

    // Calls put(const DirEntry &) for every entry, in id order; stops at the first false.
    template <class Put> bool emit(Put &&put) const {
        // The blocks follow each other in id order, so writing them in turn puts each entry at the
        // id the links refer to.
        for (const Block &b : blocks_) {
            Children kids(*b.storage);
            if (!inorder(b, kids, 0, b.count, 0, height(b.count), put)) return false;
        }
        return true;
    }

private:
    struct Block {
        Node *storage;
        uint32_t base;
        uint32_t count; // its children, live and spilled
    };

    // A storage's children in name order, one at a time: the live ones (the map's order) merged
    // with the spilled ones.
    class Children {
    public:
        explicit Children(const Node &s) : it_(s.children.begin()), end_(s.children.end()) {
            if (s.spilled) stubs_.emplace(*s.spilled);
        }
        // The next child: a live Node, or null after its entry's fields were set from a stub.
        const Node *take(DirEntry &e) {
            if (stubs_ && !stubs_->done()) {
                char16_t units[kMaxNameUnits];
                const size_t n = stubs_->folded(units);
                // The two names cannot be equal: addChild removes a spilled name before it adds a
                // live one.
                if (it_ == end_ || foldedBefore({units, n}, it_->first)) {
                    stubs_->take(e);
                    return nullptr;
                }
            }
            return (it_++)->second.get();
        }

    private:
        std::map<std::u16string, std::unique_ptr<Node>, FoldedLess>::const_iterator it_, end_;
        std::optional<SpilledStorages::Cursor> stubs_;
    };

    static uint32_t childCount(const Node &s) {
        return uint32_t(s.children.size() + (s.spilled ? s.spilled->live() : 0));
    }
    // The number of levels of the balanced tree, which is n's bit length: 3 children give 2
    // levels, 4 give 3.
    static unsigned height(size_t n) {
        unsigned h = 0;
        for (; n > 0; n >>= 1) ++h;
        return h;
    }
    // The id of the middle child of a range, or kNoStream for an empty one: base 10 and range 0 to
    // 5 give 12. It must split exactly as inorder does, or the links would point at other entries.
    static uint32_t mid(const Block &b, size_t lo, size_t hi) {
        return lo < hi ? b.base + uint32_t(lo + (hi - lo) / 2) : kNoStream;
    }
    uint32_t treeOf(const Block &b) const { return mid(b, 0, b.count); }

    // Visits the children in order (left subtree, middle, right subtree), so they are taken from
    // `kids` one after the other.
    template <class Put>
    bool inorder(const Block &b, Children &kids, size_t lo, size_t hi, unsigned depth, unsigned h, Put &put) const {
        if (lo >= hi) return true;
        const size_t m = lo + (hi - lo) / 2;
        if (!inorder(b, kids, lo, m, depth + 1, h, put)) return false;
        DirEntry e = unusedEntry();
        // With 4 children there are 3 levels and just the first child, at depth 2, is red. A lone
        // child is the root and stays black.
        e.color = (depth + 1 == h && depth > 0) ? kRed : kBlack;
        e.left.set(mid(b, lo, m));
        e.right.set(mid(b, m + 1, hi));
        // Must be taken between the two recursive calls, once per entry, so that the m-th child
        // meets the m-th id.
        if (const Node *c = kids.take(e); c != nullptr) {
            const Node &n = *c;
            // Length and units read once: the byte stores below may alias anything.
            const std::u16string_view name = n.name;
            for (size_t i = 0; i < name.size(); ++i) e.name[i].set(name[i]);
            e.nameBytes.set(uint16_t((n.name.size() + 1) * 2));
            e.type = n.type;
            if (n.type == kTypeStream) {
                // An empty stream has no sectors, so its start is the end mark.
                e.startSector.set(n.size == 0 ? kEndOfChain : n.first);
                e.size.set(n.size);
            } else {
                std::memcpy(e.clsid, n.clsid, sizeof n.clsid);
                e.child.set(treeOf(blocks_[n.sid]));
            }
        }
        if (!put(e)) return false;
        return inorder(b, kids, m + 1, hi, depth + 1, h, put);
    }

    std::vector<Block> blocks_;
    uint64_t end_ = 0;
};

// True when each stream below is sealed and each storage below was closed, so nothing there can
// still change through an open handle. The storage itself is not tested; closeStorage has just
// marked it.
bool CompoundFile::subtreeClosed(const Node &storage) const {
    for (const auto &[key, child] : storage.children) {
        if (child->type == kTypeStream ? !child->sealed : !(child->closed && subtreeClosed(*child))) return false;
    }
    return true;
}

// Moves the entries below s to the spill file and leaves in the parent just its name, class id and
// tree id. After success s no longer exists; after a failure it is still in the tree.
bool CompoundFile::spillChildren(Node &s) {
    if (spill_ == nullptr) {
        spill_ = std::tmpfile();
        if (spill_ == nullptr) {
            fail(IO_E_SPOOL);
            return false;
        }
    }
    const DirectoryLayout layout(s, nextSpillId_);
    if (layout.end() > kMaxRegSect) {
        fail(IO_E_TOO_LARGE);
        return false;
    }
    uint32_t id = nextSpillId_;
    if (!layout.emit([&](const DirEntry &e) { return writeSpilled(id++, e); })) return false;
    // Advanced after all entries were written, so the ids count as used only when their records
    // exist.
    nextSpillId_ = uint32_t(layout.end());
    const uint32_t tree = layout.tree();
    Node *parent = s.parent;
    if (!parent->spilled) parent->spilled = std::make_unique<SpilledStorages>();
    // A copy made while s is alive; the erase below destroys the node, so the name and class id
    // must be added first.
    const std::u16string key = foldName(s.name);
    parent->spilled->add(s.name, key, s.clsid, tree);
    // The extra one is s itself.
    liveNodes_ -= layout.liveNodes() + 1;
    parent->children.erase(key); // frees s and everything below it
    return true;
}

// Marks a storage closed and spills it when memory calls for it. The pointer may be dead
// afterwards and must not be used again.
int32_t CompoundFile::closeStorage(Node *s) {
    if (finished_ || s->replaced || s->type != kTypeStorage) return failure_;
    s->closed = true;
    if (failure_ != 0) return failure_;
    // Spilling begins when the live nodes exceed the limit, and from then on the count no longer
    // matters: further closed storages go out too.
    if (!spilling_ && liveNodes_ <= directoryMemory_) return IO_OK;
    spilling_ = true;
    // With something still open below, the storage stays in memory; it goes out with an enclosing
    // storage or is written by finish.
    if (subtreeClosed(*s)) spillChildren(*s);
    return failure_;
}

int32_t CompoundFile::setDirectoryMemory(uint32_t entries) {
    if (finished_) return IO_E_CLOSED;
    directoryMemory_ = entries;
    return IO_OK;
}

// Writes the directory as one chain of whole sectors, with entries in id order because an entry's
// id is its position. The streams must be sealed and the mini container written out before, as the
// entries hold their start sectors.
bool CompoundFile::writeDirectory(uint32_t *firstSector) {
    // Entry 0 is the root, then the spilled entries (1 .. nextSpillId_-1), then the rest.
    const DirectoryLayout layout(root_, nextSpillId_);
    const size_t perSector = sectorSize_ / kDirEntrySize;
    // A multiple of the entries in a sector, so a full buffer flushes without remainder and
    // padding is needed at the end alone.
    const size_t batch = perSector * 64;
    std::vector<DirEntry> buffer;
    buffer.reserve(batch);
    Node chain;
    const auto flush = [&]() {
        const size_t count = buffer.size() / perSector;
        const bool ok = emitSectors(chain, reinterpret_cast<const uint8_t *>(buffer.data()), count);
        dirSectors_ += uint32_t(count);
        buffer.clear();
        return ok;
    };
    const auto put = [&](const DirEntry &e) {
        buffer.push_back(e);
        return buffer.size() < batch || flush();
    };

    DirEntry r = unusedEntry();
    for (size_t i = 0; i < root_.name.size(); ++i) r.name[i].set(root_.name[i]);
    r.nameBytes.set(uint16_t((root_.name.size() + 1) * 2));
    r.type = kTypeRoot;
    std::memcpy(r.clsid, root_.clsid, sizeof root_.clsid);
    // The root entry describes the container of the mini sectors: its first regular sector and its
    // length.
    r.startSector.set(miniContainer_.first);
    // Counted in mini sectors, without the padding of the last regular sector: 3 mini sectors give
    // 192.
    r.size.set(uint64_t(nextMini_) * kMiniSectorSize);
    r.child.set(layout.tree());
    bool ok = put(r);
    if (ok && nextSpillId_ > 1) {
        // Flushed and positioned before reading, as the file was last written; record 0 is skipped
        // because spilled ids start at 1.
        if (std::fflush(spill_) != 0 || fseeko(spill_, off_t(kDirEntrySize), SEEK_SET) != 0) {
            fail(IO_E_SPOOL);
            return false;
        }
        spillAt_ = UINT32_MAX;
        for (uint32_t id = 1; ok && id < nextSpillId_; ++id) {
            DirEntry e;
            if (std::fread(&e, sizeof e, 1, spill_) != 1) {
                fail(IO_E_SPOOL);
                return false;
            }
            ok = put(e);
        }
    }
    ok = ok && layout.emit(put);
    while (ok && buffer.size() % perSector != 0) buffer.push_back(unusedEntry());
    ok = ok && flush();
    *firstSector = chain.first;
    return ok;
}

// Closes the file: streams, mini container, mini FAT, directory, FAT, DIFAT, then the header. Each
// part needs sector numbers from those before it, so the order matters. A further call writes
// nothing and returns the same result.
int32_t CompoundFile::finish() {
    if (finished_) return failure_;
    finished_ = true;
    if (failure_ != 0) return failure_;

    sealTree(root_);
    if (failure_ != 0) return failure_;
    if (!miniContainer_.pending.empty()) {
        // Appends left less than a sector here; it must go out before the directory, whose root
        // entry names the container's first sector.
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
        // A sector at a time, each right after the one before: one run of sectors, as if whole.
        std::vector<uint8_t> bytes(sectorSize_);
        for (uint32_t s = 0; s < miniFatSectors; ++s) {
            const uint32_t from = s * perFat, count = std::min(perFat, nextMini_ - from);
            miniFat_.serialize(from, count, bytes.data());
            // Bytes of 0xFF make the unused entries read as kFreeSect.
            std::fill(bytes.begin() + count * 4, bytes.end(), 0xFF);
            if (!emitSectors(miniFatChain, bytes.data(), 1)) return failure_;
        }
    }

    uint32_t dirStart = kEndOfChain;
    if (!writeDirectory(&dirStart)) return failure_;

    // FAT and DIFAT: enough FAT sectors to describe every sector including themselves.
    const uint64_t dataSectors = nextSector_;
    uint64_t fatSectors = 0, difatSectors = 0;
    // The tables also describe themselves, so the counts are repeated until they settle. With 128
    // entries per sector and 128 data sectors: first 1 FAT sector, then 129 sectors need 2, and
    // 130 still need 2.
    for (;;) {
        const uint64_t total = dataSectors + fatSectors + difatSectors;
        const uint64_t f = (total + perFat - 1) / perFat;
        // The header lists the first 109 FAT sectors; the 110th calls for one DIFAT sector.
        const uint64_t d = f > kHeaderDifatEntries ? (f - kHeaderDifatEntries + perDifat - 1) / perDifat : 0;
        if (f == fatSectors && d == difatSectors) break;
        fatSectors = f;
        difatSectors = d;
    }
    // Checked here because these sectors go straight to the sink and not through emitSectors.
    if (outgrows(fatSectors + difatSectors)) return failure_;
    const uint32_t fatStart = uint32_t(dataSectors);
    const uint32_t difatStart = uint32_t(dataSectors + fatSectors);
    // Rounds the table up to whole sectors; entries beyond the last sector of the file are marked
    // free.
    fat_.resize(size_t(fatSectors) * perFat, kFreeSect);
    for (uint32_t i = 0; i < fatSectors; ++i) fat_[fatStart + i] = kFatSect;
    for (uint32_t i = 0; i < difatSectors; ++i) fat_[difatStart + i] = kDifSect;

    std::vector<uint8_t> sector(sectorSize_);
    static_assert(ChunkedTable<uint32_t>::kChunk % (kSectorSizeV4 / 4) == 0);
    for (uint32_t s = 0; s < fatSectors; ++s) {
        // One FAT sector's entries are read through a single pointer; the assertion above ensures
        // they do not cross a chunk's end.
        const uint32_t *entries = fat_.run(size_t(s) * perFat);
        for (uint32_t i = 0; i < perFat; ++i) putLe32(&sector[i * 4], entries[i]);
        if (!sink_->append(sector.data(), sectorSize_)) {
            fail(sink_->failure());
            return failure_;
        }
    }
    for (uint32_t s = 0; s < difatSectors; ++s) {
        for (uint32_t i = 0; i < perDifat; ++i) {
            // Continues after the header's list: with 127 entries per DIFAT sector, the second one
            // starts at FAT sector 109 + 127 = 236.
            const uint64_t fatIndex = kHeaderDifatEntries + uint64_t(s) * perDifat + i;
            putLe32(&sector[i * 4], fatIndex < fatSectors ? uint32_t(fatStart + fatIndex) : kFreeSect);
        }
        // The last word links to the following DIFAT sector, which lies directly behind this one.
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
    // Sizes are stored as powers of two: 12 for 4096 bytes, 9 for 512; the 6 below stands for
    // 64-byte mini sectors.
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

    fat_.clear();
    miniFat_ = MiniFat();
    uint8_t raw[512];
    std::memcpy(raw, &h, sizeof raw);
    // The header goes last because its start sectors and counts are known only now.
    if (!sink_->finish(raw)) fail(sink_->failure());
    return failure_;
}

} // namespace mervio::cfb
