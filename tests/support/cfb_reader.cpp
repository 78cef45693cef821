// Test support: compound-file parsing and structure checks, straight from the bytes.
#include "support/cfb_reader.h"

#include <cstring>
#include <functional>
#include <sstream>

#include "support/sha256.h"

namespace olmtest::cfb {
namespace {

// The highest 32-bit values are markers in the allocation tables, not sector numbers. They lie
// above any valid sector number, so a range check against the sector count also rejects them.
constexpr uint32_t kEnd = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu, kFatMark = 0xFFFFFFFDu, kDifMark = 0xFFFFFFFCu;
// Same value as kFree but a different role: this one means no link in the directory's left, right
// and child fields.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// These helpers assemble little-endian values byte by byte, so neither alignment nor the host's
// byte order matters. The caller has to make sure that enough bytes are there.
uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t u64(const uint8_t *p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

// Folds a to z and the Latin-1 letters from 0xE0 to 0xFE, for example 0xE9 to 0xC9. 0xF7 is the
// division sign and has no upper case. Other characters are compared as they stand.
char16_t upper(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 0x20);
    return c;
}

// A directory record as stored. left, right and child are indexes into the entry list, and start
// is a sector or mini sector number depending on the stream's size.
struct RawEntry {
    std::u16string name;
    uint8_t type, color;
    uint32_t left, right, child, start;
    uint64_t size;
    std::array<uint8_t, 16> clsid;
};

// Parses the file once and records what it finds in the Document. Each chain writes its owner's
// name into owner_ or miniOwner_ as it is followed, so shared sectors are noticed at once, and
// sectors that are allocated but unclaimed can be listed at the end.
class Parser {
public:
    Parser(std::span<const uint8_t> bytes, ReadOptions options, Document &doc)
        : b_(bytes), opt_(options), doc_(doc) {}

    // A finding that makes the later steps meaningless returns at once; others are recorded and
    // parsing goes on. The order matters: the FAT is needed to follow the directory, and the
    // directory's root entry is needed to find the mini stream.
    void run() {
        // The header fields below are read at fixed offsets, so a full header must be present
        // first.
        if (b_.size() < 512) return problem("file shorter than a header");
        const uint8_t *h = b_.data();
        static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (std::memcmp(h, sig, 8) != 0) return problem("bad signature");
        const uint16_t major = u16(h + 26);
        if (major != 3 && major != 4) return problem("unknown major version");
        if (u16(h + 28) != 0xFFFE) problem("bad byte order mark");
        const uint16_t shift = u16(h + 30);
        // Version 3 goes with 512-byte sectors (shift 9) and version 4 with 4096-byte sectors
        // (shift 12); any other pairing is refused.
        if ((major == 3 && shift != 9) || (major == 4 && shift != 12)) return problem("bad sector shift");
        if (u16(h + 32) != 6) return problem("bad mini sector shift");
        if (u32(h + 56) != 4096) problem("bad mini stream cutoff");
        if (major == 3 && u32(h + 40) != 0) problem("directory sector count must be 0 in version 3");
        ss_ = 1u << shift;
        if ((b_.size() - ss_) % ss_ != 0 && major == 3) problem("file is not a whole number of sectors");
        // The header takes up one sector's worth of space and is not counted, while a partial last
        // sector is. With 512-byte sectors, 1300 bytes leave 788 after the header, which makes 2
        // sectors.
        nsec_ = uint32_t((b_.size() - ss_ + ss_ - 1) / ss_);
        major_ = major;

        const uint32_t numFat = u32(h + 44), firstDir = u32(h + 48), firstMini = u32(h + 60),
                       numMini = u32(h + 64), firstDifat = u32(h + 68), numDifat = u32(h + 72);
        doc_.fatSectors = numFat;
        doc_.difatSectors = numDifat;
        doc_.miniFatSectors = numMini;

        // FAT sector list: 109 in the header, then the DIFAT chain.
        std::vector<uint32_t> fatList;
        // The header has room for 109 FAT sector numbers. Slots beyond the FAT count must hold the
        // free marker.
        for (uint32_t i = 0; i < 109; ++i) {
            const uint32_t v = u32(h + 76 + 4 * i);
            if (i < numFat)
                fatList.push_back(v);
            else if (v != kFree)
                problem("header DIFAT slot past the FAT count is not free");
        }
        std::vector<uint32_t> difatList;
        uint32_t d = firstDifat;
        // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector lists
        // 127 FAT sectors, not 128.
        const uint32_t per = ss_ / 4 - 1;
        for (uint32_t n = 0; n < numDifat; ++n) {
            if (d >= nsec_) {
                problem("DIFAT chain leaves the file");
                break;
            }
            difatList.push_back(d);
            const uint8_t *s = sector(d);
            for (uint32_t i = 0; i < per; ++i) {
                const uint32_t v = u32(s + 4 * i);
                if (fatList.size() < numFat)
                    fatList.push_back(v);
                else if (v != kFree)
                    problem("DIFAT slot past the FAT count is not free");
            }
            d = u32(s + 4 * per);
        }
        if (numDifat == 0 && firstDifat != kEnd && firstDifat != kFree) problem("first DIFAT sector set without DIFAT");
        // After the counted sectors, d holds the last link read. It has to be a terminator; the
        // free marker is accepted as well as the end marker.
        if (numDifat > 0 && d != kEnd && d != kFree) problem("DIFAT chain does not end");
        if (fatList.size() != numFat) return problem("DIFAT lists fewer FAT sectors than the header counts");

        // The FAT sectors are laid end to end, so the entry for sector s is simply fat_[s]. With
        // 128 entries per sector, entry 130 comes from slot 2 of the second listed sector.
        fat_.assign(size_t(numFat) * (ss_ / 4), kFree);
        for (size_t i = 0; i < fatList.size(); ++i) {
            if (fatList[i] >= nsec_) return problem("FAT sector outside the file");
            const uint8_t *s = sector(fatList[i]);
            for (uint32_t j = 0; j < ss_ / 4; ++j) fat_[i * (ss_ / 4) + j] = u32(s + 4 * j);
        }
        // From here on fat_ can be indexed with any sector number below nsec_, which the checks
        // below and the final sweep rely on.
        if (fat_.size() < nsec_) return problem("FAT does not cover the file");
        owner_.assign(nsec_, "");
        // FAT and DIFAT sectors are not linked through the FAT, so they are claimed by hand. Doing
        // it before any chain is followed means a chain that runs into them is reported.
        for (uint32_t s : fatList) {
            if (fat_[s] != kFatMark) problem("FAT sector not marked as FAT");
            claim(s, "FAT");
        }
        for (uint32_t s : difatList) {
            if (fat_[s] != kDifMark) problem("DIFAT sector not marked as DIFAT");
            claim(s, "DIFAT");
        }
        for (size_t i = 0; i < fat_.size(); ++i) {
            const uint32_t v = fat_[i];
            // The last FAT sector can describe more sectors than the file has; those surplus
            // entries must be free.
            if (i >= nsec_) {
                if (v != kFree) problem("FAT entry past the end of the file is not free");
            } else if (v != kEnd && v != kFree && v != kFatMark && v != kDifMark && v >= nsec_) {
                problem("FAT entry " + std::to_string(i) + " points outside the file");
            }
        }

        // Directory.
        const std::vector<uint32_t> dirChain = chain(firstDir, "directory", 0);
        doc_.directorySectors = uint32_t(dirChain.size());
        std::vector<uint8_t> dirBytes = gather(dirChain, uint64_t(dirChain.size()) * ss_);
        // Unused records are kept as well, because the links between entries are positions in this
        // list and would shift if any were dropped.
        for (size_t off = 0; off + 128 <= dirBytes.size(); off += 128) entries_.push_back(parseEntry(&dirBytes[off]));
        if (entries_.empty() || entries_[0].type != kRoot) return problem("entry 0 is not the root");

        // Mini FAT and mini stream.
        const std::vector<uint32_t> miniFatChain = chain(firstMini, "mini FAT", 0);
        if (miniFatChain.size() != numMini) problem("mini FAT chain length differs from its count");
        const std::vector<uint8_t> mf = gather(miniFatChain, uint64_t(miniFatChain.size()) * ss_);
        for (size_t i = 0; i + 4 <= mf.size(); i += 4) miniFat_.push_back(u32(&mf[i]));
        const RawEntry &root = entries_[0];
        // The root entry's start and size describe the mini stream, which is stored in ordinary
        // sectors. It has to be gathered before the walk, since small streams are cut out of it.
        const std::vector<uint32_t> miniChain = chain(root.start, "mini stream", root.size);
        miniStream_ = gather(miniChain, root.size);
        miniOwner_.assign(miniFat_.size(), "");

        seen_.assign(entries_.size(), false);
        // The root belongs to no sibling tree. Marking it as seen makes a link back to it count as
        // an entry reached twice.
        seen_[0] = true;
        Entry r;
        r.name = root.name;
        r.type = kRoot;
        r.clsid = root.clsid;
        r.size = root.size;
        doc_.entries.push_back(r);
        walkStorage(0, "");

        // These sweeps work only after the walk, when each reachable entry has been marked and
        // each stream has claimed its sectors. What is in use but unmarked by then is an orphan.
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!seen_[i] && entries_[i].type != 0) problem("entry " + std::to_string(i) + " is not reachable");
        for (uint32_t i = 0; i < nsec_; ++i)
            if (owner_[i].empty() && fat_[i] != kFree) problem("sector " + std::to_string(i) + " allocated but in no chain");
        // Rounds up to whole 64-byte mini sectors: a mini stream of 100 bytes has 2.
        const uint64_t miniUsed = (root.size + 63) / 64;
        for (size_t i = 0; i < miniFat_.size(); ++i) {
            if (miniOwner_[i].empty() && miniFat_[i] != kFree)
                problem("mini sector " + std::to_string(i) + " allocated but in no stream");
            if (i >= miniUsed && miniFat_[i] != kFree) problem("mini sector past the mini stream is allocated");
        }
    }

private:
    void problem(const std::string &text) {
        // Keeps the first 50 findings, so a badly damaged file does not flood the report.
        if (doc_.problems.size() < 50) doc_.problems.push_back(text);
    }
    // The + 1 steps over the header, so sector 0 starts at offset ss_. The number is not checked
    // here; callers compare it with nsec_ first.
    const uint8_t *sector(uint32_t s) const { return b_.data() + size_t(s + 1) * ss_; }
    // The last sector may be cut short by the end of the file. Then only the bytes present are
    // counted, and a sector wholly outside counts as 0.
    size_t sectorBytes(uint32_t s) const {
        const size_t off = size_t(s + 1) * ss_;
        return off >= b_.size() ? 0 : std::min<size_t>(ss_, b_.size() - off);
    }

    // For sectors that no chain leads to. The first owner is kept, so later messages name the one
    // that came first.
    void claim(uint32_t s, const std::string &who) {
        if (s >= nsec_) return;
        if (!owner_[s].empty())
            problem("sector " + std::to_string(s) + " used by " + owner_[s] + " and " + who);
        else
            owner_[s] = who;
    }

    // Follows a FAT chain. expectBytes > 0 also checks the length.
    std::vector<uint32_t> chain(uint32_t first, const std::string &who, uint64_t expectBytes) {
        std::vector<uint32_t> out;
        uint32_t s = first;
        // A free or special marker in the middle of a chain is larger than any sector number and
        // is reported as leaving the file.
        while (s != kEnd) {
            if (s >= nsec_ || s >= fat_.size()) {
                problem(who + ": chain leaves the file");
                break;
            }
            // Also ends loops: a chain that comes back to its own sector finds it owned already,
            // so no sector is visited twice.
            if (!owner_[s].empty()) {
                problem(who + ": sector " + std::to_string(s) + " already used by " + owner_[s]);
                break;
            }
            owner_[s] = who;
            out.push_back(s);
            s = fat_[s];
        }
        // The expected count is rounded up: 5000 bytes in 512-byte sectors need 10.
        if (expectBytes > 0 && out.size() != (expectBytes + ss_ - 1) / ss_)
            problem(who + ": chain has " + std::to_string(out.size()) + " sectors for " + std::to_string(expectBytes) + " bytes");
        return out;
    }

    std::vector<uint8_t> gather(const std::vector<uint32_t> &sectors, uint64_t bytes) {
        std::vector<uint8_t> out;
        out.reserve(size_t(bytes));
        for (uint32_t s : sectors) {
            // Takes whole sectors until the last one, of which only the bytes still wanted are
            // copied.
            const size_t n = std::min<uint64_t>(sectorBytes(s), bytes - out.size());
            out.insert(out.end(), sector(s), sector(s) + n);
            if (out.size() >= bytes) break;
        }
        // A chain that is too short is padded with zeros, so the result has exactly the requested
        // length and callers can index it by the declared size.
        if (out.size() < bytes) out.resize(size_t(bytes), 0);
        return out;
    }

    RawEntry parseEntry(const uint8_t *p) {
        RawEntry e{};
        const uint16_t nameBytes = u16(p + 64);
        e.type = p[66];
        e.color = p[67];
        e.left = u32(p + 68);
        e.right = u32(p + 72);
        e.child = u32(p + 76);
        std::memcpy(e.clsid.data(), p + 80, 16);
        e.start = u32(p + 116);
        e.size = u64(p + 120);
        // An unused record has no meaningful name, so it is returned before the name checks.
        if (e.type == 0) return e;
        // The length is in bytes and includes the two-byte terminator: a four-letter name has 10.
        // After a bad length the name stays empty, but the entry keeps its place in the list.
        if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 != 0) {
            problem("bad name length");
            return e;
        }
        for (uint16_t i = 0; i + 2 < nameBytes; i += 2) e.name.push_back(char16_t(u16(p + i)));
        if (u16(p + nameBytes - 2) != 0) problem("name without terminator");
        for (char16_t c : e.name)
            if (c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!') problem("illegal character in a name");
        if (e.type != kStorage && e.type != kStream && e.type != kRoot) problem("bad entry type");
        if (e.color > 1) problem("bad colour");
        if (major_ == 3 && e.type == kStream && (e.size >> 32) != 0) problem("stream size above 32 bits in version 3");
        if (e.type == kStream && e.child != kNone) problem("stream with a child");
        return e;
    }

    // Checks one sibling tree: strict order, red-black rules. Returns its black height and
    // appends the members in order.
    int checkTree(uint32_t id, const std::u16string *lo, const std::u16string *hi, bool parentRed,
                  std::vector<uint32_t> &inOrder, int depth) {
        // An absent child counts as black, which gives black height 1 and ends the recursion.
        if (id == kNone) return 1;
        if (id >= entries_.size() || depth > 10000) {
            problem("sibling link out of range");
            return 1;
        }
        // Catches both loops and entries shared between two trees, so each entry is expanded once.
        if (seen_[id]) {
            problem("entry " + std::to_string(id) + " reached twice");
            return 1;
        }
        seen_[id] = true;
        const RawEntry &e = entries_[id];
        if (e.type != kStorage && e.type != kStream) problem("sibling of a bad type");
        // lo and hi are the nearest names to the left and right among all ancestors, not just the
        // parent. An entry deep in a subtree is thus held to the whole tree's order. Equal names
        // are reported too, since the bounds are exclusive.
        if ((lo && compareNames(*lo, e.name) >= 0) || (hi && compareNames(e.name, *hi) >= 0))
            problem("sibling order broken at " + toUtf8(e.name));
        const bool red = e.color == 0;
        if (red && parentRed) problem("red entry with a red parent: " + toUtf8(e.name));
        // Left subtree, the entry itself, then the right subtree: this sequence is what puts
        // inOrder into sorted order.
        const int l = checkTree(e.left, lo, &e.name, red, inOrder, depth + 1);
        inOrder.push_back(id);
        const int r = checkTree(e.right, &e.name, hi, red, inOrder, depth + 1);
        if (l != r) problem("unequal black heights under " + toUtf8(e.name));
        // Only black entries add to the height. A black entry with two red leaves gets 1 from each
        // side and returns 2.
        return l + (red ? 0 : 1);
    }

    void walkStorage(uint32_t id, const std::string &path) {
        const RawEntry &s = entries_[id];
        std::vector<uint32_t> kids;
        // checkTree starts with parentRed false and would let a red top entry pass, so that rule
        // is checked here.
        if (s.child != kNone && s.child < entries_.size() && entries_[s.child].color == 0)
            problem("sibling tree root is red under " + (path.empty() ? std::string("root") : path));
        checkTree(s.child, nullptr, nullptr, false, kids, 0);
        for (uint32_t k : kids) {
            const RawEntry &e = entries_[k];
            Entry out;
            out.name = e.name;
            out.path = path.empty() ? toUtf8(e.name) : path + "/" + toUtf8(e.name);
            out.type = e.type;
            out.clsid = e.clsid;
            out.id = k;
            if (e.type == kStream) {
                out.size = e.size;
                // The data is read even when loadData is off, because the hash needs it and
                // because following the chain is what claims the stream's sectors for the final
                // sweep.
                std::vector<uint8_t> data = streamData(e, out.path);
                out.sha256 = sha256Hex(data.data(), data.size());
                if (opt_.loadData) out.data = std::move(data);
                doc_.entries.push_back(std::move(out));
            } else {
                const std::string childPath = out.path; // entries grows during the walk
                // A storage is added before its children, so a parent always precedes its contents
                // in the list.
                doc_.entries.push_back(std::move(out));
                walkStorage(k, childPath);
            }
        }
    }

    std::vector<uint8_t> streamData(const RawEntry &e, const std::string &who) {
        if (e.size == 0) return {};
        // Streams of 4096 bytes or more live in ordinary sectors, smaller ones in the mini stream.
        // The limit is fixed here; a header that states another one is only reported.
        if (e.size >= 4096) return gather(chain(e.start, who, e.size), e.size);
        std::vector<uint8_t> out;
        uint32_t m = e.start;
        const uint64_t want = (e.size + 63) / 64;
        uint64_t n = 0;
        // One step beyond the expected count is allowed so that an overlong chain shows up as a
        // mismatch, while a loop still ends. For 100 bytes, want is 2 and the walk stops after 3.
        while (m != kEnd && n < want + 1) {
            if (m >= miniFat_.size() || uint64_t(m) * 64 + 64 > miniStream_.size()) {
                problem(who + ": mini chain leaves the mini stream");
                break;
            }
            if (!miniOwner_[m].empty()) {
                problem(who + ": mini sector shared with " + miniOwner_[m]);
                break;
            }
            miniOwner_[m] = who;
            out.insert(out.end(), miniStream_.begin() + m * 64, miniStream_.begin() + m * 64 + 64);
            m = miniFat_[m];
            ++n;
        }
        if (n != want) problem(who + ": mini chain length does not match its size");
        // Cuts off the unused tail of the last mini sector, or pads with zeros if the chain broke
        // off early.
        out.resize(size_t(e.size), 0);
        return out;
    }

    std::span<const uint8_t> b_;
    ReadOptions opt_;
    Document &doc_;
    uint32_t ss_ = 512, nsec_ = 0;
    uint16_t major_ = 3;
    std::vector<uint32_t> fat_, miniFat_;
    std::vector<std::string> owner_, miniOwner_;
    std::vector<RawEntry> entries_;
    std::vector<uint8_t> miniStream_;
    std::vector<bool> seen_;
};

} // namespace

// Length decides first and letters second, so Z sorts before AA. Names that differ only in the
// case of letters handled by upper() compare as equal, which checkTree reports as broken order.
int compareNames(const std::u16string &a, const std::u16string &b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string toUtf8(const std::u16string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // Joins a surrogate pair into one code point and steps past its second half: D83D DE00
        // becomes 0x1F600. A lone surrogate is not joined and goes through the three-byte branch
        // below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 + 6 bits, so 0xE9 becomes C3 A9; the longer forms add six bits per
            // further byte.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 63));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 63));
            out += char(0x80 | (c & 63));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 63));
            out += char(0x80 | ((c >> 6) & 63));
            out += char(0x80 | (c & 63));
        }
    }
    return out;
}

// Widens each char as it is, without decoding, so it is meant for ASCII input only.
std::u16string fromAscii(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Findings do not stop the caller from getting a result: a damaged file yields the entries read so
// far together with its problems.
Document read(std::span<const uint8_t> bytes, ReadOptions options) {
    Document doc;
    Parser(bytes, options, doc).run();
    return doc;
}

void Document::buildIndex() const {
    // The number of entries serves as the sign that the index is current. Changing an entry's path
    // without changing the count would leave the old index in use.
    if (indexedCount_ == entries.size()) return;
    byPath_.clear();
    byParent_.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // emplace keeps the first entry when a path occurs twice. The root is stored under the
        // empty path.
        byPath_.emplace(e.path, i);
        if (e.type == kRoot) continue;
        const size_t slash = e.path.rfind('/');
        // The parent is everything before the last slash, so a/b/c goes under a/b and top-level
        // entries go under the empty string.
        byParent_[slash == std::string::npos ? "" : e.path.substr(0, slash)].push_back(i);
    }
    indexedCount_ = entries.size();
}

// Returns null for an unknown path. The pointer refers into entries and is valid only until that
// vector changes.
const Entry *Document::find(const std::string &path) const {
    buildIndex();
    const auto it = byPath_.find(path);
    return it == byPath_.end() ? nullptr : &entries[it->second];
}

// The result keeps the order of entries, which is the sibling tree's order. An unknown path and an
// empty storage both give an empty list.
std::vector<const Entry *> Document::children(const std::string &path) const {
    buildIndex();
    std::vector<const Entry *> out;
    const auto it = byParent_.find(path);
    if (it != byParent_.end())
        for (size_t i : it->second) out.push_back(&entries[i]);
    return out;
}

std::string Document::problemText() const {
    std::ostringstream o;
    for (const std::string &p : problems) o << p << "\n";
    return o.str();
}

} // namespace olmtest::cfb
