// cfb tests: files written through IOCreate, read back by independent readers (olefile, libolecf
// tools, npm cfb) and by our own reader; every reader must see the tree and bytes we wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/cfb_reader.h"
#include "support/output_files.h"
#include "support/shell.h"
#include "writer_support.h"

using namespace cfbtest;
namespace rd = olmtest::cfb;

namespace {

using olmtest::inCi;
using olmtest::quote;
using olmtest::run;

// An outside reader, run through the shell. Its command prints one line for each entry of the
// file, in the form that fields() splits.
struct Reader {
    const char *name;
    std::string probe;   // a command that succeeds when the reader is usable
    std::string command; // followed by the quoted file name
};

// The names double as the values that callers pass as `only` to expectReadersAgree; after a rename
// here, those calls would match no reader and compare nothing.
std::vector<Reader> readers() {
    const std::string dir = OLM_READERS_DIR;
    return {
        {"olefile", "/usr/bin/python3 -c 'import olefile' 2>/dev/null", "/usr/bin/python3 " + quote(dir + "/cfb_olefile.py")},
        {"olecf", "command -v olecfinfo >/dev/null && command -v olecfexport >/dev/null",
         "/usr/bin/python3 " + quote(dir + "/cfb_olecf.py")},
        {"npm cfb", "command -v node >/dev/null && test -d " + quote(dir + "/node_modules/cfb"),
         "node " + quote(dir + "/cfb_npm.js")},
    };
}

// "KIND SIZE SHA CLSID PATH" split into its five fields ("*" in a reader's line matches anything).
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> f;
    size_t pos = 0;
    // Only the first four spaces separate fields, so a path may contain spaces: "K 3 ab * x y"
    // gives the path "x y". A line with fewer than four spaces gives an empty result.
    for (int i = 0; i < 4; ++i) {
        const size_t sp = line.find(' ', pos);
        if (sp == std::string::npos) return {};
        f.push_back(line.substr(pos, sp - pos));
        pos = sp + 1;
    }
    f.push_back(line.substr(pos));
    return f;
}

// Keyed by path, so the order in which a reader lists entries does not matter. Lines that do not
// split are dropped, which lets a reader print other short text; a lost entry still shows up in
// the caller's size check.
std::map<std::string, std::vector<std::string>> byPath(const std::vector<std::string> &lines) {
    std::map<std::string, std::vector<std::string>> m;
    for (const std::string &l : lines) {
        std::vector<std::string> f = fields(l);
        if (!f.empty()) m[f[4]] = f;
    }
    return m;
}

// All readers, or only the one named (for files that take the others minutes).
void expectReadersAgree(const std::string &file, const Model &model, const char *only = nullptr) {
    // The model's lines go through the same parser as the readers' output, so both sides are
    // compared in one form.
    const auto expected = byPath(model.lines());
    std::string missing;
    for (const Reader &r : readers()) {
        if (only != nullptr && std::string(only) != r.name) continue;
        SCOPED_TRACE(r.name);
        int status = 0;
        run(r.probe, &status);
        if (status != 0) {
            // ADD_FAILURE does not return, so in CI the test is marked failed but the remaining
            // readers still get their turn.
            if (inCi()) {
                ADD_FAILURE() << r.name << " is not installed (scripts/install-deps.sh)";
            }
            missing += std::string(missing.empty() ? "" : ", ") + r.name;
            continue;
        }
        const std::string out = run(r.command + " " + quote(file), &status);
        // A fatal assertion here leaves this helper only: the remaining readers are not run, but
        // the calling test goes on with its next statement.
        ASSERT_EQ(status, 0) << r.name << " failed on " << file;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        const auto got = byPath(lines);
        // Equal counts, together with every expected path being found below, mean that the two
        // sets of paths are the same. The count alone catches entries that only the reader sees.
        ASSERT_EQ(got.size(), expected.size()) << out.substr(0, 2000);
        for (const auto &[path, want] : expected) {
            auto it = got.find(path);
            ASSERT_NE(it, got.end()) << "missing " << path;
            // Covers kind, size, hash and class id; field 4 is the path, already matched as the
            // key.
            for (size_t i = 0; i < 4; ++i)
                if (it->second[i] != "*") {
                    EXPECT_EQ(it->second[i], want[i]) << path << " field " << i;
                }
        }
    }
    // Outside CI a missing reader skips the test, after the readers that are there have run.
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
}

// Fixture that owns the temporary files. A test takes its paths from newPath(), and TearDown()
// removes them even when a fatal assertion ended the test early.
class ReaderFiles : public ::testing::Test {
protected:
    void TearDown() override {
        // Removing a path that was never written is no error, so a test may fail before it creates
        // its file.
        for (const std::string &p : paths_) std::filesystem::remove(p);
    }
    std::string newPath(const std::string &stem) {
        // Recorded before the caller opens anything, so a half-written file is cleaned up too. A
        // test that loops over versions or cases gets a new entry for each turn.
        paths_.push_back(olmtest::tempPath(stem) + ".cfb");
        return paths_.back();
    }
    // Our own reader: structure rules first, then the same comparison.
    static void expectOwnReaderAgrees(const std::string &file, const Model &model) {
        const std::vector<uint8_t> bytes = olmtest::readWholeFile(file);
        // The comparison goes by the size and hash in the lines, so the stream contents need not
        // stay loaded, which counts for the 200 MB case.
        const rd::Document doc = rd::read(bytes, {.loadData = false});
        ASSERT_TRUE(doc.ok()) << doc.problemText();
        EXPECT_EQ(linesOf(doc), model.lines());
    }
    std::vector<std::string> paths_;
};

const uint8_t kMessageClsid[16] = {0x0B, 0x0D, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

} // namespace

// Message-shaped: sizes around the cutoff, nested storages with class ids, a name created twice,
// streams written in turns.
// Written in both layouts: 512-byte sectors (version 3) and 4096-byte ones (version 4, for
// messages past 2 GB).
TEST_F(ReaderFiles, MessageShapedTree) {
  for (const uint32_t version : {3u, 4u}) {
    SCOPED_TRACE(version);
    const std::string file = newPath("cfb-message");
    olmtest::DiskOutput out(file);
    ASSERT_TRUE(out.ok());
    IOObject *root = openRoot(out.object());
    // The version has to be set before the first sector is written; later the call is refused with
    // IO_E_CLOSED.
    ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION, &version), IO_OK);
    Model model;
    IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, kMessageClsid);
    model.storage("", kMessageClsid);
    uint32_t seed = 1;
    // An empty stream, a one-byte one, and the three sizes around 4096, where a stream moves from
    // the mini stream to sectors of its own. Adding the size to the tag keeps the names apart:
    // 4095 gives 10001101 and 4096 gives 10001102.
    for (size_t size : {0u, 1u, 4095u, 4096u, 4097u}) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%08X", 0x10000102u + uint32_t(size));
        IOObject *s = stream(root, name);
        const std::vector<uint8_t> data = pattern(size, seed++);
        put(s, data);
        s->close(s);
        model.stream(name, data);
    }
    // The display-to stream written twice: the second one wins.
    for (int i = 0; i < 2; ++i) {
        IOObject *s = stream(root, "__substg1.0_0E04001F");
        // The first version lies above the cutoff and the second below it, so the replacement also
        // changes where the data is stored. The seeds differ, so stale bytes would change the
        // hash.
        const std::vector<uint8_t> data = pattern(i == 0 ? 9000 : 40, seed++);
        put(s, data);
        s->close(s);
        model.stream("__substg1.0_0E04001F", data);
    }
    IOObject *att = storage(root, "__attach_version1.0_#00000000");
    const uint8_t attClsid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
    IOSetInfo(att, IO_KIND_STORAGE, IO_INFO_CLASS_ID, attClsid);
    model.storage("__attach_version1.0_#00000000", attClsid);
    IOObject *embedded = storage(att, "__substg1.0_3701000D");
    model.storage("__attach_version1.0_#00000000/__substg1.0_3701000D");
    // Twelve streams stay open at once, the odd ones in the embedded storage and the even ones in
    // the attachment. The number goes into the upper half of the tag: i = 11 gives 300B001F.
    std::vector<IOObject *> open;
    std::vector<std::vector<uint8_t>> data(12);
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%08X", 0x3000001Fu + (uint32_t(i) << 16));
        open.push_back(stream(i % 2 ? embedded : att, name));
    }
    for (int turn = 0; turn < 30; ++turn)
        for (int i = 0; i < 12; ++i) {
            // Piece lengths depend on stream and turn, so writes do not line up with sectors, and
            // the first piece of stream 0 is empty. Stream i ends with 1110 * i + 1305 bytes:
            // streams 0 to 2 stay below the cutoff (the last with 3525), while stream 3 reaches
            // 4635 and has to cross it while others are being written.
            const std::vector<uint8_t> piece = pattern(size_t(i * 37 + turn * 3), seed++);
            put(open[i], piece);
            data[i].insert(data[i].end(), piece.begin(), piece.end());
        }
    for (int i = 0; i < 12; ++i) {
        char name[32];
        // Must build the same name as the loop that opened the streams. The model gets them only
        // now, when their data is complete.
        std::snprintf(name, sizeof name, "__substg1.0_%08X", 0x3000001Fu + (uint32_t(i) << 16));
        model.stream(std::string("__attach_version1.0_#00000000/") + (i % 2 ? "__substg1.0_3701000D/" : "") + name, data[i]);
        open[i]->close(open[i]);
    }
    embedded->close(embedded);
    att->close(att);
    ASSERT_EQ(root->close(root), IO_OK);
    // The output has to be finished before the file is read back, or the readers might see less
    // than was written.
    ASSERT_TRUE(out.finish());
    const std::vector<uint8_t> bytes = olmtest::readWholeFile(file);
    // The field is 16 bits, little-endian, so its low byte at offset 26 holds the whole value for
    // 3 and 4.
    EXPECT_EQ(bytes[26], version);                          // major version
    EXPECT_EQ(bytes.size() % (version == 4 ? 4096 : 512), 0u);
    expectOwnReaderAgrees(file, model);
    expectReadersAgree(file, model);
  }
}

// Puts a single storage's sibling tree under load: 5000 small streams directly below the root,
// which readers must be able to search and list in full.
TEST_F(ReaderFiles, FiveThousandSiblings) {
    const std::string file = newPath("cfb-siblings");
    olmtest::DiskOutput out(file);
    IOObject *root = openRoot(out.object());
    Model model;
    for (uint32_t i = 0; i < 5000; ++i) {
        char name[32];
        // The multiplier repeats the number in both halves of the tag: i = 4999 (0x1387) gives
        // 13871387. The product stays within 32 bits, so no two names clash.
        std::snprintf(name, sizeof name, "__substg1.0_%08X", i * 0x10001u);
        IOObject *s = stream(root, name);
        // Lengths run from 0 to 69, so every seventieth stream is empty and the others share mini
        // sectors.
        const std::vector<uint8_t> d = pattern(i % 70, i);
        put(s, d);
        s->close(s);
        model.stream(name, d);
    }
    ASSERT_EQ(root->close(root), IO_OK);
    ASSERT_TRUE(out.finish());
    expectOwnReaderAgrees(file, model);
    expectReadersAgree(file, model);
}

// Many small storages instead of many streams: each of the 2048 has a child tree of its own, and
// the same stream name recurs in all of them without clashing.
TEST_F(ReaderFiles, TwoThousandRecipientStorages) {
    const std::string file = newPath("cfb-recipients");
    olmtest::DiskOutput out(file);
    IOObject *root = openRoot(out.object());
    Model model;
    for (uint32_t i = 0; i < 2048; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", i);
        IOObject *r = storage(root, name);
        model.storage(name);
        IOObject *p = stream(r, "__properties_version1.0");
        // Between 8 and 104 bytes, with the seed taken from the number, so data attached to the
        // wrong recipient shows in the hash.
        const std::vector<uint8_t> props = pattern(8 + 16 * (i % 7), i);
        put(p, props);
        p->close(p);
        model.stream(std::string(name) + "/__properties_version1.0", props);
        r->close(r);
    }
    ASSERT_EQ(root->close(root), IO_OK);
    ASSERT_TRUE(out.finish());
    expectOwnReaderAgrees(file, model);
    expectReadersAgree(file, model);
}

// 20,000 recipient storages go past the directory entries kept in memory, so closed storages
// are spilled as they close: an embedded message's recipients too, a spilled storage replaced by
// a newer one of its name, and class ids on spilled storages, in both layouts.
TEST_F(ReaderFiles, TwentyThousandRecipientStoragesSpilled) {
    for (const uint32_t version : {3u, 4u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string file = newPath("cfb-spilled");
        olmtest::DiskOutput out(file);
        IOObject *root = openRoot(out.object());
        ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION, &version), IO_OK);
        Model model;
        // Writes one recipient and records it in the model. `at` is the parent's path, either
        // empty or ending in a slash, as the name is appended directly. `i` gives the name and
        // `seed` the contents, so the same name can be written again with other data.
        const auto recipient = [&](IOObject *parent, const std::string &at, uint32_t i, uint32_t seed) {
            char name[40];
            std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", i);
            IOObject *r = storage(parent, name);
            const std::string path = at + name;
            model.storage(path);
            // Picks numbers 7, 1007, 2007 and so on, in both parents. The class id is set while
            // the storage is open, before the close that may spill it.
            if (i % 1000 == 7) {
                EXPECT_EQ(IOSetInfo(r, IO_KIND_STORAGE, IO_INFO_CLASS_ID, kMessageClsid), IO_OK);
                model.storage(path, kMessageClsid);
            }
            const char *streams[] = {"__properties_version1.0", "__substg1.0_3001001F", "__substg1.0_3003001F",
                                     "__substg1.0_39FE001F", "__substg1.0_0FFF0102"};
            for (size_t k = 0; k < std::size(streams); ++k) {
                IOObject *s = stream(r, streams[k]);
                // The seed plus k covers five consecutive values, so exactly one of the five
                // streams gets 5000 bytes and its own sectors; the others stay between 8 and 127
                // bytes.
                const std::vector<uint8_t> data = pattern((seed + k) % 5 == 0 ? 5000 : 8 + (seed + 3 * k) % 120, seed + uint32_t(k));
                put(s, data);
                s->close(s);
                model.stream(path + "/" + streams[k], data);
            }
            r->close(r);
        };
        IOObject *attach = storage(root, "__attach_version1.0_#00000000");
        IOObject *embedded = storage(attach, "__substg1.0_3701000D");
        model.storage("__attach_version1.0_#00000000");
        model.storage("__attach_version1.0_#00000000/__substg1.0_3701000D");
        for (uint32_t i = 0; i < 20000; ++i) {
            // Every fourth recipient goes to the embedded message, numbered from 0 again (i = 5
            // becomes number 1), so the same names exist under two parents. The root's numbers
            // therefore have gaps at 1, 5, 9 and so on. Both parents stay open and their
            // recipients spill in turns.
            if (i % 4 == 1)
                recipient(embedded, "__attach_version1.0_#00000000/__substg1.0_3701000D/", i / 4, i);
            else
                recipient(root, "", i, i);
        }
        // 12000 is a multiple of 4, so the first one was also created under the root. The new seed
        // moves the 5000-byte stream from the first name to the fourth, so anything left of the
        // old storage would show in the sizes.
        recipient(root, "", 12000, 777777); // replaces a spilled storage, whose entries go unused
        embedded->close(embedded);
        attach->close(attach);
        ASSERT_EQ(root->close(root), IO_OK);
        ASSERT_TRUE(out.finish());
        expectOwnReaderAgrees(file, model);
        expectReadersAgree(file, model, "olefile");
    }
}

// Spilled storages with numbered names are kept as runs of numbers: every order and mix must
// still give each its own entry, in name order, and a newer entry of a name (in any spelling)
// must replace the older one wherever it is kept. Each storage spills as it closes.
TEST_F(ReaderFiles, NumberedSpilledStoragesInAnyOrder) {
    // Eight upper-case hex digits after a 20-character prefix; the substr(20) below relies on that
    // length to cut out the digits.
    const auto recip = [](uint32_t n) {
        char name[40];
        std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", n);
        return std::string(name);
    };
    struct Case {
        const char *what;
        std::vector<std::string> names; // created (and closed) in this order
    };
    // Twelve prefixes with two numbers each, such as "p0#00000001" and "p0#00000002", so that each
    // prefix has a run of its own.
    std::vector<std::string> manyPrefixes;
    for (int p = 0; p < 12; ++p)
        for (uint32_t n : {1u, 2u}) manyPrefixes.push_back("p" + std::to_string(p) + "#" + recip(n).substr(20));
    // Names that only look numbered matter as well: "0000000G" is not hex and "000000" has too few
    // digits, yet both must sort correctly among the runs. In the spelling case seven storages are
    // created and three remain: 00000009, 0000000A and 0000000b. The highest number stands beside
    // 0 because adding one to it in 32 bits wraps round to 0.
    const Case cases[] = {
        {"out of order", {recip(5), recip(3), recip(4), recip(1), recip(2), recip(0)}},
        {"gaps", {recip(0), recip(1), recip(2), recip(10), recip(11), recip(0x1000)}},
        {"other names between",
         {recip(1), "__recip_version1.0_#0000000G", recip(2), "__recip_version1.0_#000000", recip(3), "__recip_zz",
          "__attach_version1.0_#00000001", recip(4), "__attach_version1.0_#00000000"}},
        {"replaced inside, at the ends and again",
         {recip(0), recip(1), recip(2), recip(3), recip(4), recip(2), recip(0), recip(4), recip(5), recip(2), recip(6)}},
        {"other spellings replace", {recip(9), "__recip_version1.0_#0000000a", recip(10), "__RECIP_version1.0_#00000009",
                                     recip(11), "__recip_version1.0_#0000000b", recip(9)}},
        {"highest numbers", {recip(0xFFFFFFFF), recip(0xFFFFFFFE), recip(0), recip(0xFFFFFFFF)}},
        {"more prefixes than groups", manyPrefixes},
    };
    for (const uint32_t version : {3u, 4u})
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version));
        const std::string file = newPath("cfb-numbered");
        olmtest::DiskOutput out(file);
        IOObject *root = openRoot(out.object());
        const uint32_t inMemory = 0;
        ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION, &version), IO_OK);
        ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_DIRECTORY_MEMORY, &inMemory), IO_OK);
        Model model;
        // The writer matches names without regard to case, while the model keeps the spelling it
        // was given. This map finds the older spelling, so that it can be erased before the new
        // one is added; otherwise both would be expected.
        std::map<std::string, std::string> spelling; // upper-cased name: the live spelling
        uint32_t seed = 0;
        for (const std::string &name : c.names) {
            std::string key = name;
            for (char &ch : key) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            if (auto it = spelling.find(key); it != spelling.end()) model.erase(it->second);
            spelling[key] = name;
            IOObject *r = storage(root, name);
            ASSERT_NE(r, nullptr) << name;
            model.storage(name);
            IOObject *s = stream(r, "__properties_version1.0");
            // A new seed for every storage, even for a repeated name, so the data tells the newer
            // one from the one it replaced.
            ++seed;
            const std::vector<uint8_t> data = pattern(8 + seed % 70, seed);
            put(s, data);
            s->close(s);
            model.stream(name + "/__properties_version1.0", data);
            // Closed before the next name is created, so a repeated name meets an entry that has
            // already been spilled.
            ASSERT_EQ(r->close(r), IO_OK);
        }
        ASSERT_EQ(root->close(root), IO_OK);
        ASSERT_TRUE(out.finish());
        expectOwnReaderAgrees(file, model);
        expectReadersAgree(file, model, "olefile");
    }
}

// Past 109 FAT sectors (about 7 MB) the FAT list continues in DIFAT sectors; and one 200 MB
// stream, written through without being held in memory.
TEST_F(ReaderFiles, LargeStreams) {
    struct Case {
        const char *what;
        uint32_t megabytes;
    };
    // In 512-byte sectors a FAT sector holds 128 entries, so 109 of them cover 109 * 128 * 512 =
    // 7,143,424 bytes. Eight blocks make 8,388,660 bytes, just past that.
    for (const Case &c : {Case{"difat", 8}, Case{"200 MB", 200}}) {
        SCOPED_TRACE(c.what);
        const std::string file = newPath("cfb-large");
        olmtest::DiskOutput out(file);
        IOObject *root = openRoot(out.object());
        Model model;
        IOObject *big = stream(root, "__substg1.0_37010102");
        // The 13 extra bytes are written on even turns and left out on odd ones, so the block
        // borders drift against the sector borders instead of always falling on them.
        const std::vector<uint8_t> block = pattern((1 << 20) + 13, c.megabytes);
        // Hashes the data as it is written, with the same lengths as the writes, so the test need
        // not hold the whole stream either.
        olmtest::Sha256 sha;
        uint64_t total = 0;
        for (uint32_t i = 0; i < c.megabytes; ++i) {
            ASSERT_EQ(put(big, block.data(), block.size() - 13 * (i % 2)), 0);
            sha.update(block.data(), block.size() - 13 * (i % 2));
            total += block.size() - 13 * (i % 2);
        }
        // Created and closed while the big stream is still open, so a small stream has to find its
        // place beside a long sector chain.
        IOObject *small = stream(root, "__substg1.0_0037001F");
        put(small, "Subject", 7);
        small->close(small);
        big->close(big);
        // Records size and hash in place of the bytes; the entry is then compared like the others.
        model.stream("__substg1.0_37010102", total, sha.hex());
        model.stream("__substg1.0_0037001F", std::vector<uint8_t>{'S', 'u', 'b', 'j', 'e', 'c', 't'});
        ASSERT_EQ(root->close(root), IO_OK);
        ASSERT_TRUE(out.finish());
        expectOwnReaderAgrees(file, model);
        expectReadersAgree(file, model, "olefile");
    }
}
