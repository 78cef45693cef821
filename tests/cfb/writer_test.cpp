// cfb tests: trees, sizes, names and lifetimes written through IOCreate, checked by our reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/cfb_reader.h"
#include "support/output_files.h"
#include "writer_support.h"

using namespace cfbtest;
namespace rd = olmtest::cfb;

namespace {

// EXPECT rather than ASSERT lets the caller go on after a format problem, so its own comparisons
// are reported too. The document is returned either way.
rd::Document readBack(const olmtest::MemoryOutput &out) {
    rd::Document doc = rd::read(out.bytes());
    EXPECT_TRUE(doc.ok()) << doc.problemText();
    return doc;
}

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not run
// into a sign bit. The caller must ensure that off + 3 lies inside the buffer.
uint32_t le32(const std::vector<uint8_t> &b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

// The bytes are in file order: the first GUID field is little-endian, so 0B 0D 02 00 stands for
// 00020D0B. The same array is passed to IOSetInfo and compared with the file.
const uint8_t kMessageClsid[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

} // namespace

// The smallest file, byte by byte: header, one directory sector, one FAT sector.
TEST(CfbLayout, EmptyRootFile) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    ASSERT_NE(root, nullptr);
    // The class id has to be set before the root is closed, as a closed root refuses it.
    ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, kMessageClsid), IO_OK);
    ASSERT_EQ(root->close(root), IO_OK);
    const std::vector<uint8_t> &b = out.bytes();
    // The header takes the first 512 bytes, so sector n starts at (n + 1) * 512: the directory at
    // 512 and the FAT at 1024. The offsets below rely on this.
    ASSERT_EQ(b.size(), 3u * 512);
    const uint8_t head[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    EXPECT_EQ(std::memcmp(b.data(), head, 8), 0);
    EXPECT_EQ(b[24], 0x3E);           // minor version
    EXPECT_EQ(b[26], 3);              // major version
    // Stored as FE FF, the mark for little-endian byte order.
    EXPECT_EQ(b[28] | b[29] << 8, 0xFFFE);
    // Sector sizes are stored as powers of two: 1 << 9 is 512, and 1 << 6 below is 64.
    EXPECT_EQ(b[30], 9);              // 512-byte sectors
    EXPECT_EQ(b[32], 6);              // 64-byte mini sectors
    EXPECT_EQ(le32(b, 44), 1u);       // FAT sectors
    EXPECT_EQ(le32(b, 48), 0u);       // directory at sector 0
    EXPECT_EQ(le32(b, 56), 4096u);    // mini stream cutoff
    // 0xFFFFFFFE is the end-of-chain mark. In place of a first sector number it means that the
    // chain is empty.
    EXPECT_EQ(le32(b, 60), 0xFFFFFFFEu); // no mini FAT
    EXPECT_EQ(le32(b, 64), 0u);
    EXPECT_EQ(le32(b, 68), 0xFFFFFFFEu); // no DIFAT
    EXPECT_EQ(le32(b, 72), 0u);
    EXPECT_EQ(le32(b, 76), 1u);       // FAT at sector 1
    // The second slot of the header's FAT list is unused and holds the free mark, not zero, which
    // would name sector 0.
    EXPECT_EQ(le32(b, 80), 0xFFFFFFFFu);
    // FAT: directory chain ends, FAT sector marked, the rest free.
    EXPECT_EQ(le32(b, 1024), 0xFFFFFFFEu);
    // Entry 1 describes the FAT's own sector, which carries a special mark because it belongs to
    // no chain.
    EXPECT_EQ(le32(b, 1028), 0xFFFFFFFDu);
    EXPECT_EQ(le32(b, 1032), 0xFFFFFFFFu);
    // Root entry: "Root Entry", type 5, black, no siblings, no child, class id, empty mini stream.
    const uint8_t *root0 = &b[512];
    EXPECT_EQ(root0[0], 'R');
    // The name length is in bytes and counts the terminator: (10 + 1) * 2 = 22.
    EXPECT_EQ(root0[64], 22);
    EXPECT_EQ(root0[66], 5);
    EXPECT_EQ(root0[67], 1);
    // Offset 68 is the left sibling and offset 76 the child; 0xFFFFFFFF means no entry.
    EXPECT_EQ(le32(b, 512 + 68), 0xFFFFFFFFu);
    EXPECT_EQ(le32(b, 512 + 76), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(root0 + 80, kMessageClsid, 16), 0);
    EXPECT_EQ(le32(b, 512 + 116), 0xFFFFFFFEu);
    EXPECT_EQ(le32(b, 512 + 120), 0u);
    // Unused directory slots have no links.
    EXPECT_EQ(b[512 + 128 + 66], 0);
    // Directory entries are 128 bytes, so this is the second slot. A zero link here would point at
    // entry 0, the root.
    EXPECT_EQ(le32(b, 512 + 128 + 68), 0xFFFFFFFFu);
    readBack(out);
}

// Sizes around the mini-stream cutoff and sector edges, each written whole and in pieces.
TEST(CfbStreams, SizesAndChunkingRoundTrip) {
    // The values straddle the 64-byte mini sector, the 512-byte sector and the 4096-byte cutoff.
    // 70000 bytes need 137 sectors, more than the 128 entries of one FAT sector.
    const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 8191, 8192, 70000};
    // Chunks of 7 and 500 do not divide a sector, so writes cross its edges at changing offsets.
    // The 1 << 20 chunk exceeds every size and gives a single write.
    const size_t chunks[] = {1, 7, 64, 500, 512, 4095, 4096, 1 << 20};
    for (size_t chunk : chunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        olmtest::MemoryOutput out;
        IOObject *root = openRoot(out.object());
        Model model;
        uint32_t seed = 1;
        for (size_t size : sizes) {
            // Byte-wise writing skips only the 70000-byte stream, which would take 70000 calls.
            if (chunk == 1 && size > 9000) continue;
            const std::string name = "__substg1.0_" + std::to_string(1000 + size);
            const std::vector<uint8_t> data = pattern(size, seed++);
            IOObject *s = stream(root, name);
            ASSERT_NE(s, nullptr);
            // Size 0 makes no write at all, yet the stream must still appear in the file. The last
            // piece is shortened: size 513 in chunks of 500 writes 500 and then 13.
            for (size_t off = 0; off < size; off += chunk) ASSERT_EQ(put(s, data.data() + off, std::min(chunk, size - off)), 0);
            ASSERT_EQ(s->close(s), IO_OK);
            model.stream(name, data);
        }
        ASSERT_EQ(root->close(root), IO_OK);
        const rd::Document doc = readBack(out);
        EXPECT_EQ(linesOf(doc), model.lines());
    }
}

// A stream that grows past the cutoff moves out of the mini stream; one that stops short stays.
TEST(CfbStreams, MigrationAtCutoff) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    IOObject *small = stream(root, "small");
    IOObject *grown = stream(root, "grown");
    // Different seeds make the two sources distinguishable, so bytes copied from the wrong stream
    // or offset show up in the comparison.
    const std::vector<uint8_t> a = pattern(4095, 7), b = pattern(4096, 8);
    // One byte below the cutoff, so this stream stays in the mini stream and fills 64 mini
    // sectors, the last one short by a byte.
    ASSERT_EQ(put(small, a), 0);
    ASSERT_EQ(put(grown, a.data(), 4000), 0);
    // Reaching the cutoff is enough to move the stream, since only sizes below 4096 belong in the
    // mini stream.
    ASSERT_EQ(put(grown, b.data() + 4000, 96), 0); // exactly 4096 now
    // This write comes after the move and must continue in regular sectors, for 4106 bytes in
    // total.
    ASSERT_EQ(put(grown, b.data(), 10), 0);
    small->close(small);
    grown->close(grown);
    root->close(root);
    const rd::Document doc = readBack(out);
    // Rebuilds the three writes to "grown" in order: 4000 bytes of a, the last 96 of b, then the
    // first 10 of b.
    std::vector<uint8_t> expect(a.begin(), a.begin() + 4000);
    expect.insert(expect.end(), b.begin() + 4000, b.end());
    expect.insert(expect.end(), b.begin(), b.begin() + 10);
    EXPECT_EQ(doc.find("grown")->data, expect);
    EXPECT_EQ(doc.find("small")->data, a);
    // The mini stream holds only the small one: 64 mini sectors.
    EXPECT_EQ(doc.entries[0].size, 64u * 64);
}

// Message-shaped tree with class ids on the root and on a child storage.
TEST(CfbTree, NestedStoragesAndClassIds) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, kMessageClsid), IO_OK);
    Model model;
    model.storage("", kMessageClsid);
    IOObject *nameid = storage(root, "__nameid_version1.0");
    model.storage("__nameid_version1.0");
    for (const char *n : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"}) {
        IOObject *s = stream(nameid, n);
        s->close(s);
        // An empty stream is modelled with the hash of zero bytes, not with the "-" of a storage.
        model.stream(std::string("__nameid_version1.0/") + n, {});
    }
    IOObject *att = storage(root, "__attach_version1.0_#00000000");
    const uint8_t attClsid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The kind passed must match the handle, so a child storage needs IO_KIND_STORAGE here where
    // the root took IO_KIND_ROOT.
    ASSERT_EQ(IOSetInfo(att, IO_KIND_STORAGE, IO_INFO_CLASS_ID, attClsid), IO_OK);
    model.storage("__attach_version1.0_#00000000", attClsid);
    IOObject *embedded = storage(att, "__substg1.0_3701000D");
    model.storage("__attach_version1.0_#00000000/__substg1.0_3701000D");
    IOObject *deep = stream(embedded, "__substg1.0_0037001F");
    // 5000 bytes lie above the cutoff, so the deepest stream uses regular sectors while the other
    // streams of this tree are empty.
    const std::vector<uint8_t> text = pattern(5000, 3);
    put(deep, text);
    model.stream("__attach_version1.0_#00000000/__substg1.0_3701000D/__substg1.0_0037001F", text);
    // Closed in an unusual order: the deepest stream after its storages, the root last.
    embedded->close(embedded);
    att->close(att);
    deep->close(deep);
    nameid->close(nameid);
    ASSERT_EQ(root->close(root), IO_OK);
    EXPECT_EQ(linesOf(readBack(out)), model.lines());
}

// Sibling trees of every small size and a large one stay balanced red-black trees in name order.
TEST(CfbTree, SiblingTreesInNameOrder) {
    // A fixed seed keeps the shuffles repeatable from run to run, so a failing count can be run
    // again.
    std::mt19937 rng(42);
    // Many counts sit next to powers of two, such as 7, 8, 9 and 15, 16, 17, where a balanced tree
    // needs another level.
    for (size_t count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 100u, 5000u}) {
        SCOPED_TRACE(count);
        olmtest::MemoryOutput out;
        IOObject *root = openRoot(out.object());
        std::vector<std::u16string> names;
        for (size_t i = 0; i < count; ++i) {
            // Mixed lengths and cases, so length-first and case-folded order both matter.
            std::string n = (i % 3 == 0 ? "__substg1.0_" : i % 3 == 1 ? "x" : "Ab") + std::to_string(i * 7919 % 100003);
            // Multiplying by 7919 modulo 100003 gives a different number for each i used, so no
            // name replaces another. For i = 13 the result is 2944 and the name "x2944".
            names.push_back(rd::fromAscii(n));
        }
        // Without the shuffle, names would arrive in the regular pattern of the loop above, and
        // the writer would see just one kind of insertion order.
        std::shuffle(names.begin(), names.end(), rng);
        for (const auto &n : names) {
            const IOChildDesc d = childDesc(root, n);
            IOObject *s = nullptr;
            ASSERT_EQ(IOCreate(&s, IO_KIND_STREAM, &d, IO_FLAGS_STREAM), IO_OK);
            s->close(s);
        }
        root->close(root);
        const rd::Document doc = readBack(out);
        // The expected order comes from the reader's comparison function, so the writer's own
        // ordering is not used to check itself.
        std::sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return rd::compareNames(a, b) < 0; });
        std::vector<std::u16string> got;
        // The entries are taken as children() returns them. Sorting got as well would hide a wrong
        // order in the tree.
        for (const rd::Entry *e : doc.children("")) got.push_back(e->name);
        EXPECT_EQ(got, names);
    }
}

// The names are chosen so that a plain comparison of code units fails: "_" (0x5F) would come
// before "b" (0x62), and "ZZ" before "aB". Length outranks both, which puts "abc" last although it
// starts with an A.
TEST(CfbTree, NameOrderIsLengthFirstThenUpperCase) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    for (const char *n : {"b", "B_", "a_", "ZZ", "abc", "_", "aB"}) {
        IOObject *s = stream(root, n);
        ASSERT_NE(s, nullptr) << n;
        s->close(s);
    }
    root->close(root);
    std::vector<std::string> got;
    const rd::Document doc = readBack(out);
    for (const rd::Entry *e : doc.children("")) got.push_back(e->path);
    // Upper-cased, '_' (0x5F) sorts after the letters.
    EXPECT_EQ(got, (std::vector<std::string>{"b", "_", "aB", "a_", "B_", "ZZ", "abc"}));
}

// 2,048 recipient-like storages, each with a property stream and two value streams.
TEST(CfbTree, ManyRecipientStorages) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    Model model;
    char name[40];
    // With three streams each, this makes 8192 entries plus the root. At four entries per sector,
    // the directory grows to a chain of 2049 sectors.
    for (uint32_t i = 0; i < 2048; ++i) {
        std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", i);
        IOObject *r = storage(root, name);
        ASSERT_NE(r, nullptr);
        model.storage(name);
        const std::string base = std::string(name) + "/";
        // Sizes run through 8, 24, 40, 56 and 72 bytes, so every fifth property stream spills into
        // a second mini sector.
        const std::vector<uint8_t> props = pattern(8 + 16 * (i % 5), i);
        // Lengths range from 20 to 79 bytes. The seed offset of 9999 keeps these seeds apart from
        // all those used for props.
        const std::vector<uint8_t> addr = pattern(20 + i % 60, i + 9999);
        IOObject *p = stream(r, "__properties_version1.0");
        put(p, props);
        IOObject *a = stream(r, "__substg1.0_3003001F");
        put(a, addr);
        // Never written to, so it must end up as an entry of size zero.
        IOObject *e = stream(r, "__substg1.0_0FFF0102");
        p->close(p);
        a->close(a);
        e->close(e);
        r->close(r);
        model.stream(base + "__properties_version1.0", props);
        model.stream(base + "__substg1.0_3003001F", addr);
        model.stream(base + "__substg1.0_0FFF0102", {});
    }
    ASSERT_EQ(root->close(root), IO_OK);
    EXPECT_EQ(linesOf(readBack(out)), model.lines());
}

// Many streams open at once, written in turns, some growing past the cutoff meanwhile.
TEST(CfbStreams, ManyOpenStreamsWrittenInTurns) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    IOObject *sub = storage(root, "__attach_version1.0_#0000000A");
    constexpr int kStreams = 64;
    std::vector<IOObject *> handles;
    std::vector<std::vector<uint8_t>> data(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%08X", 0x10000000u + i);
        // Odd streams go into the storage and even ones into the root, so two sibling trees grow
        // side by side.
        handles.push_back(stream(i % 2 ? sub : root, name));
    }
    std::mt19937 rng(7);
    for (int turn = 0; turn < 40; ++turn)
        for (int i = 0; i < kStreams; ++i) {
            // Every fourth stream gets at least 300 bytes a turn, so 40 turns bring it to 12000 or
            // more, past the cutoff. The others get at most 89 a turn, 3560 in all, and stay in
            // the mini stream. A piece may be empty, which put must accept.
            const size_t n = (i % 4 == 0) ? 300 + rng() % 900 : rng() % 90;
            // As i stays below 64, turn * 1000 + i is unique, so a piece that lands in the wrong
            // stream or turn is noticed.
            const std::vector<uint8_t> piece = pattern(n, uint32_t(turn * 1000 + i));
            // This also catches a failed create above, because put returns an error for a null
            // handle.
            ASSERT_EQ(put(handles[i], piece), 0);
            data[i].insert(data[i].end(), piece.begin(), piece.end());
        }
    Model model;
    model.storage("__attach_version1.0_#0000000A");
    for (int i = 0; i < kStreams; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%08X", 0x10000000u + i);
        model.stream((i % 2 ? "__attach_version1.0_#0000000A/" : "") + std::string(name), data[i]);
        if (i % 3 == 0) handles[i]->close(handles[i]); // the rest stay open across the root close
    }
    sub->close(sub);
    // Closing the root completes the file although about two thirds of the streams are still open;
    // their data must be in it.
    ASSERT_EQ(root->close(root), IO_OK);
    for (int i = 0; i < kStreams; ++i)
        if (i % 3 != 0) handles[i]->close(handles[i]);
    // The output is read only after the last handle is closed, so a late close that damaged the
    // file would be seen here.
    EXPECT_EQ(linesOf(readBack(out)), model.lines());
}

// A name created twice in one storage replaces the first entry, whatever either one is.
TEST(CfbNames, CreatingAnExistingNameReplaces) {
    // The size applies only when the first entry is a stream. The text in what labels the trace of
    // a failing case.
    struct Case {
        const char *what;
        int32_t firstKind;
        size_t firstSize;
        const char *secondName;
        int32_t secondKind;
    };
    // The first sizes cover both kinds of allocation: 100 and 300 bytes lie in the mini stream,
    // 5000 and 20000 in regular sectors. The last case changes only letter case and must still hit
    // the same entry.
    const Case cases[] = {
        {"small stream by stream", IO_KIND_STREAM, 100, "__substg1.0_0E04001F", IO_KIND_STREAM},
        {"large stream by stream", IO_KIND_STREAM, 20000, "__substg1.0_0E04001F", IO_KIND_STREAM},
        {"stream by storage", IO_KIND_STREAM, 5000, "__substg1.0_0E04001F", IO_KIND_STORAGE},
        {"storage by stream", IO_KIND_STORAGE, 0, "__substg1.0_0E04001F", IO_KIND_STREAM},
        {"case-insensitive name", IO_KIND_STREAM, 300, "__SUBSTG1.0_0e04001f", IO_KIND_STREAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        olmtest::MemoryOutput out;
        IOObject *root = openRoot(out.object());
        IOObject *first = create(root, "__substg1.0_0E04001F", c.firstKind);
        ASSERT_NE(first, nullptr);
        if (c.firstKind == IO_KIND_STREAM) {
            put(first, pattern(c.firstSize, 1));
            first->close(first);
        } else {
            // The storage gets two streams above the cutoff and a nested storage, so replacing it
            // has to release a whole subtree and not just one entry.
            for (const char *n : {"__properties_version1.0", "__substg1.0_3001001F"}) {
                IOObject *s = stream(first, n);
                put(s, pattern(6000, 2));
                s->close(s);
            }
            IOObject *inner = storage(first, "__recip_version1.0_#00000000");
            inner->close(inner);
            first->close(first);
        }
        IOObject *second = create(root, c.secondName, c.secondKind);
        ASSERT_NE(second, nullptr);
        const std::vector<uint8_t> data = pattern(77, 3);
        if (c.secondKind == IO_KIND_STREAM) put(second, data);
        second->close(second);
        root->close(root);
        const rd::Document doc = readBack(out); // also: no sector or mini sector left allocated
        const auto kids = doc.children("");
        // One child shows that the second create replaced the entry instead of adding a sibling.
        ASSERT_EQ(kids.size(), 1u);
        // The new spelling must win, which matters in the case-insensitive case.
        EXPECT_EQ(kids[0]->path, c.secondName);
        EXPECT_EQ(kids[0]->type, c.secondKind == IO_KIND_STREAM ? rd::kStream : rd::kStorage);
        if (c.secondKind == IO_KIND_STREAM) {
            EXPECT_EQ(kids[0]->data, data);
        } else {
            // A storage that takes over a name starts empty and inherits no children.
            EXPECT_TRUE(doc.children(kids[0]->path).empty());
        }
    }
}

// Handles on a replaced entry stay safe to use and to close; their writes are refused.
TEST(CfbNames, OpenHandlesOfReplacedEntries) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    IOObject *oldStorage = storage(root, "__recip_version1.0_#00000001");
    IOObject *oldInner = stream(oldStorage, "__properties_version1.0");
    put(oldInner, pattern(5000, 1));
    IOObject *oldStream = stream(root, "__substg1.0_0037001F");
    put(oldStream, pattern(10, 1));
    // Replacing the storage also detaches the stream still open inside it, although that stream's
    // own name is never created again.
    IOObject *newStorage = storage(root, "__recip_version1.0_#00000001");
    IOObject *newStream = stream(root, "__substg1.0_0037001F");
    // Refused because an ancestor was replaced; the next line covers a stream that was replaced
    // itself.
    EXPECT_EQ(put(oldInner, "x", 1), IO_E_REPLACED);
    EXPECT_EQ(put(oldStream, "x", 1), IO_E_REPLACED);
    int32_t rc = 0;
    // A replaced storage takes no new children either: the handle is null and rc tells why.
    EXPECT_EQ(create(oldStorage, "more", IO_KIND_STREAM, &rc), nullptr);
    EXPECT_EQ(rc, IO_E_REPLACED);
    // The old and new handles share a name but not an entry, so the refused write above leaves
    // this stream untouched.
    EXPECT_EQ(put(newStream, "ok", 2), 0);
    for (IOObject *h : {oldInner, oldStream, oldStorage, newStorage, newStream}) EXPECT_EQ(h->close(h), IO_OK);
    ASSERT_EQ(root->close(root), IO_OK);
    const rd::Document doc = readBack(out);
    ASSERT_NE(doc.find("__substg1.0_0037001F"), nullptr);
    // Only the two new bytes remain, with nothing left of the ten written through the old handle.
    EXPECT_EQ(doc.find("__substg1.0_0037001F")->data, (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_TRUE(doc.children("__recip_version1.0_#00000001").empty());
}

// Handle lifetime: late writes, second closes and children outliving the root.
TEST(CfbLifetime, ClosedHandlesAndLateChildren) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    IOObject *a = stream(root, "a");
    IOObject *b = stream(root, "b");
    IOObject *st = storage(root, "st");
    put(a, "abc", 3);
    EXPECT_EQ(a->close(a), IO_OK);
    // The handle is used again after its close, here and in the next line, so closing must not
    // free the object while the file is in use.
    EXPECT_EQ(a->close(a), IO_OK); // ignored
    EXPECT_EQ(put(a, "x", 1), IO_E_CLOSED);
    put(b, "0123456789", 10);
    st->close(st);
    int32_t rc = 0;
    // A closed storage refuses new children even though the root is still open.
    EXPECT_EQ(create(st, "late", IO_KIND_STREAM, &rc), nullptr);
    EXPECT_EQ(rc, IO_E_CLOSED);
    EXPECT_EQ(root->close(root), IO_OK);
    // This has to be a copy: a reference to the output's buffer would follow later changes, and
    // the comparison below would prove nothing.
    const std::vector<uint8_t> finished = out.bytes();
    // After the root is closed nothing more reaches the output.
    EXPECT_EQ(put(b, "more", 4), IO_E_CLOSED);
    EXPECT_EQ(create(root, "late", IO_KIND_STREAM, &rc), nullptr);
    EXPECT_EQ(rc, IO_E_CLOSED);
    EXPECT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, kMessageClsid), IO_E_CLOSED);
    // The second close of the root comes while b is still open, because closing the last handle
    // releases the file.
    EXPECT_EQ(root->close(root), IO_OK);
    EXPECT_EQ(b->close(b), IO_OK); // the last handle: releases the file
    EXPECT_EQ(out.bytes(), finished);
    const rd::Document doc = rd::read(finished);
    ASSERT_TRUE(doc.ok()) << doc.problemText();
    // b was open when the root was closed, so closing the root must store what its open streams
    // have received so far.
    EXPECT_EQ(doc.find("b")->data, (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    EXPECT_EQ(out.closeCalls(), 0); // the host file belongs to its opener
}

// Bad calls get their own code and change nothing.
TEST(CfbErrors, RejectedCalls) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    IOObject *s = stream(root, "s");
    // A junk value instead of null, so that the null check below proves that a failed IOCreate
    // clears the handle.
    IOObject *h = reinterpret_cast<IOObject *>(0x1);
    // A valid descriptor, so each call that uses it has one wrong argument and its code can be
    // tied to that argument.
    const IOChildDesc good = childDesc(root, u"name");
    EXPECT_EQ(IOCreate(nullptr, IO_KIND_STREAM, &good, IO_FLAGS_STREAM), IO_E_ARGUMENT);
    EXPECT_EQ(IOCreate(&h, IO_KIND_STREAM, nullptr, IO_FLAGS_STREAM), IO_E_ARGUMENT);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(IOCreate(&h, 36, &good, IO_FLAGS_STREAM), IO_E_KIND);
    // The write flag alone is not enough for a stream. The next two lines try flags that belong to
    // another kind and an extra bit.
    EXPECT_EQ(IOCreate(&h, IO_KIND_STREAM, &good, IO_FLAG_WRITE), IO_E_FLAGS);
    EXPECT_EQ(IOCreate(&h, IO_KIND_STREAM, &good, IO_FLAGS_STORAGE), IO_E_FLAGS);
    EXPECT_EQ(IOCreate(&h, IO_KIND_STORAGE, &good, IO_FLAGS_STORAGE | 0x40), IO_E_FLAGS);

    struct NameCase {
        std::u16string name;
        int32_t rc;
    };
    // 31 units is the longest name, as the entry's 32-unit field also holds the terminating zero.
    // The four refused characters are reserved by the format, while letters outside ASCII are
    // accepted.
    const NameCase names[] = {
        {u"", IO_E_NAME},
        {std::u16string(31, u'x'), IO_OK},
        {std::u16string(32, u'x'), IO_E_NAME},
        {std::u16string(128, u'x'), IO_E_NAME},
        {u"a/b", IO_E_NAME},
        {u"a\\b", IO_E_NAME},
        {u"a:b", IO_E_NAME},
        {u"a!b", IO_E_NAME},
        {u"\u00C4rger \u0416", IO_OK},
    };
    for (const NameCase &c : names) {
        const IOChildDesc d = childDesc(root, c.name);
        EXPECT_EQ(IOCreate(&h, IO_KIND_STREAM, &d, IO_FLAGS_STREAM), c.rc) << rd::toUtf8(c.name);
        // h is reused between cases, so this relies on each refused call setting it to null;
        // otherwise the handle of an earlier case would be closed again.
        if (h != nullptr) h->close(h);
    }
    const IOChildDesc underStream = childDesc(s, u"x");
    EXPECT_EQ(IOCreate(&h, IO_KIND_STREAM, &underStream, IO_FLAGS_STREAM), IO_E_KIND);

    // Value initialisation leaves target at zero. The first call has a file but no target and the
    // second a target but no file, so each tests one field.
    IORootDesc rootDesc{};
    rootDesc.file = out.object();
    EXPECT_EQ(IOCreate(&h, IO_KIND_ROOT, &rootDesc, IO_FLAGS_STORAGE), IO_E_ARGUMENT); // target unset
    rootDesc.file = nullptr;
    rootDesc.target = IO_ROOT_ON_FILE_OBJECT;
    EXPECT_EQ(IOCreate(&h, IO_KIND_ROOT, &rootDesc, IO_FLAGS_STORAGE), IO_E_ARGUMENT);

    // The kind must match the handle in both directions: a stream addressed as root here, the root
    // addressed as stream in the next line.
    EXPECT_EQ(IOSetInfo(s, IO_KIND_ROOT, IO_INFO_CLASS_ID, kMessageClsid), IO_E_KIND);
    EXPECT_EQ(IOSetInfo(root, IO_KIND_STREAM, IO_INFO_CLASS_ID, kMessageClsid), IO_E_KIND);
    EXPECT_EQ(IOSetInfo(root, IO_KIND_ROOT, 99, kMessageClsid), IO_E_NOT_SUPPORTED);
    EXPECT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, nullptr), IO_E_ARGUMENT);
    // The starting value of 99 makes it visible that the refused read sets the count to zero.
    uint32_t count = 99;
    char buf[4];
    EXPECT_EQ(s->read(s, buf, 4, &count), IO_E_NOT_SUPPORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(root->write(root, "x", 1, &count), IO_E_KIND);
    EXPECT_EQ(s->write(s, nullptr, 1, &count), IO_E_ARGUMENT);
    // Null data is an error only when there are bytes to write. Empty vectors passed to put depend
    // on this, since their data pointer may be null.
    EXPECT_EQ(s->write(s, nullptr, 0, &count), IO_OK);
    s->close(s);
    ASSERT_EQ(root->close(root), IO_OK);
    const rd::Document doc = readBack(out);
    EXPECT_EQ(doc.children("").size(), 3u); // s, the 31-unit name and the non-ASCII one
}

// More than 109 FAT sectors: the FAT list continues in a chain of DIFAT sectors.
TEST(CfbLarge, DifatChain) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    // 236 FAT sectors fit the header plus one DIFAT sector; 17 MB needs a second one.
    const std::vector<uint8_t> block = pattern(1 << 20, 5);
    IOObject *big = stream(root, "__substg1.0_37010102");
    // The hash is updated block by block, so the test needs no second copy of the 17 MB.
    olmtest::Sha256 sha;
    // 17 MiB is 34816 sectors, and at 128 entries per FAT sector that takes at least 272 FAT
    // sectors. The header lists 109 and a DIFAT sector 127, so the other 163 need two DIFAT
    // sectors.
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(put(big, block), 0);
        sha.update(block.data(), block.size());
    }
    // Created while the big stream is still open. Its four bytes belong in the mini stream, so
    // both kinds of storage occur in one large file.
    IOObject *after = stream(root, "__substg1.0_0037001F");
    put(after, "tail", 4);
    after->close(after);
    big->close(big);
    ASSERT_EQ(root->close(root), IO_OK);
    // Stream contents are not loaded for a file of this size, so the checks below use the hash and
    // the size instead of data.
    const rd::Document doc = rd::read(out.bytes(), {.loadData = false});
    ASSERT_TRUE(doc.ok()) << doc.problemText();
    EXPECT_GT(doc.fatSectors, 236u);
    EXPECT_EQ(doc.difatSectors, 2u);
    EXPECT_EQ(doc.find("__substg1.0_37010102")->sha256, sha.hex());
    EXPECT_EQ(doc.find("__substg1.0_0037001F")->size, 4u);
}
