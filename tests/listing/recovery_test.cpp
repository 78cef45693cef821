// Tests of cut archives: the entries rebuilt from local headers, listed through the module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/member_reader.h"
#include "listing_support.h"

namespace {

using listingtest::BuiltArchive;
using listingtest::Email;
using listingtest::TheModule;
using olmgen::ZipEntryInfo;
using olmtest::OlmBuilder;

// Reads a member whole; false (with *error) when a read fails.
bool ReadMember(olmhost::Archive& archive, uint64_t index, std::string* data, std::string* error) {
    // The same error string goes to openMember and, further down, takes the reader's own error, so
    // a caller handles a failed open and a failed read alike.
    auto reader = archive.openMember(index, error);
    if (reader == nullptr) return false;
    data->clear();
    char buffer[700];  // odd size: reads straddle the stored read-ahead chunks
    for (;;) {
        const int64_t got = reader->read(buffer, sizeof buffer);
        // A negative count is a failure and zero is the end of the member. The comma expression
        // stores the reason and then returns false. Bytes read before the failure stay in *data,
        // so check the result before using it.
        if (got < 0) return *error = reader->error(), false;
        if (got == 0) return true;
        data->append(buffer, static_cast<size_t>(got));
    }
}

// What one archive entry should hold. A folder has an empty data and is added by name alone; for
// the others, data is both what Build stores and what a full read must give back.
struct Member {
    std::string name;
    std::string data;
    bool folder = false;
};

// The order is part of the contract: kCuts reaches into the index as e[2] and e[3], and its
// damaged values are positions in this list. Inserting or moving a member means adjusting both.
// The list is built on the first call, so Email does not run during static initialization.
const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {"Inbox/", "", true},
        {"Inbox/a.xml", Email("first")},
        {"Inbox/com.microsoft.__Attachments/blob_0001", std::string(3000, 'z')},
        {"Inbox/c.xml", Email("last") + std::string(2000, '\n')},
    };
    return members;
}

// Packs Members() in order and fills index with where each entry landed. The cut offsets are
// worked out from that index, so it must come from the same build as the bytes being cut.
std::string Build(bool zip64, olmgen::Method method, std::vector<ZipEntryInfo>* index) {
    OlmBuilder builder;
    // The builder writes ZIP64 unless told otherwise, so just the classic form needs a call.
    if (!zip64) builder.classicZip();
    for (const Member& m : Members()) {
        if (m.folder) builder.folder(m.name);
        else builder.file(m.name, m.data, method);
    }
    return builder.build(index);
}

// One place to cut and what must survive there. An entry survives once its local header is whole
// up to the end of its name; if its extra field or data is short, it is still listed but counts as
// damaged.
struct Cut {
    const char* what;
    // A function and not a number, because offsets move with the header form and the compression
    // method. It returns how many leading bytes to keep.
    std::function<uint64_t(const std::vector<ZipEntryInfo>&)> at;
    size_t entries;     // entries recovered
    int damaged;        // the one damaged entry, or -1
    bool zip64Only;     // classic local headers have no extra field to cut into
};

// The central directory follows the last member's data directly: data at 500 with 200 stored bytes
// puts it at 700. The index must not be empty, since back() needs an element.
uint64_t DirectoryStart(const std::vector<ZipEntryInfo>& e) { return e.back().dataOffset + e.back().dataSize; }

// A local header is 30 fixed bytes, then the name, then the extra field. So localOffset + 2 keeps
// just "PK", + 11 stops among the fixed bytes, and + 33 keeps three characters of the name; none
// of these gives an entry. dataOffset - 6 falls in the extra field, after the whole name, so that
// entry is kept as damaged.
const Cut kCuts[] = {
    {"inside the central directory", [](auto& e) { return DirectoryStart(e) + 40; }, 4, -1, false},
    {"right after the last member", [](auto& e) { return DirectoryStart(e); }, 4, -1, false},
    {"inside the last member's data", [](auto& e) { return e[3].dataOffset + e[3].dataSize / 2; }, 4, 3, false},
    {"one byte short of the last member's end", [](auto& e) { return DirectoryStart(e) - 1; }, 4, 3, false},
    {"inside the last local header's ZIP64 field", [](auto& e) { return e[3].dataOffset - 6; }, 4, 3, true},
    {"inside the last local header's name", [](auto& e) { return e[3].localOffset + 33; }, 3, -1, false},
    {"inside the last local header's fixed part", [](auto& e) { return e[3].localOffset + 11; }, 3, -1, false},
    {"inside the last signature", [](auto& e) { return e[3].localOffset + 2; }, 3, -1, false},
    {"right after a middle member", [](auto& e) { return e[3].localOffset; }, 3, -1, false},
    {"inside the attachment's data", [](auto& e) { return e[2].dataOffset + e[2].dataSize / 2; }, 3, 2, false},
};

TEST(Recovery, ABuiltArchiveListsExactlyTheCompleteMembers) {
    // Ten cuts for ZIP64 and nine for classic, with two methods each, make 38 cut archives.
    for (const bool zip64 : {true, false}) {
        for (const olmgen::Method method : {olmgen::Method::Stored, olmgen::Method::Deflated}) {
            std::vector<ZipEntryInfo> index;
            const std::string whole = Build(zip64, method, &index);
            for (const Cut& cut : kCuts) {
                if (cut.zip64Only && !zip64) continue;
                const std::string label = std::string(cut.what) + (zip64 ? ", ZIP64" : ", classic") +
                                          (method == olmgen::Method::Stored ? ", stored" : ", deflated");
                const uint64_t at = cut.at(index);
                // A cut at or past the end would remove nothing, and the archive would open
                // normally instead of being recovered.
                ASSERT_LT(at, whole.size()) << label;
                BuiltArchive cutArchive(whole.substr(0, at));
                const auto& archive = cutArchive.archive();
                ASSERT_NE(archive, nullptr) << label << ": " << cutArchive.error();
                EXPECT_TRUE(archive->recovered()) << label;
                EXPECT_NE(archive->recoveryNote().find("damaged archive"), std::string::npos) << label;
                // This stops the test on a mismatch because the loop below uses i to index
                // Members(), which has no element for a surplus entry.
                ASSERT_EQ(archive->entryCount(), cut.entries) << label << ": " << archive->recoveryNote();

                for (uint64_t i = 0; i < archive->entryCount(); ++i) {
                    EXPECT_EQ(archive->name(i), Members()[i].name) << label;
                    std::string data, error;
                    const bool read = ReadMember(*archive, i, &data, &error);
                    // The index is cast to int so that it compares properly with -1, which then
                    // matches no entry.
                    if (static_cast<int>(i) == cut.damaged) {
                        EXPECT_FALSE(read) << label << ": entry " << i;
                        EXPECT_NE(error.find("cut off"), std::string::npos) << label << ": " << error;
                    } else {
                        EXPECT_TRUE(read) << label << ": " << error;
                        EXPECT_EQ(data, Members()[i].data) << label << ": entry " << i;
                    }
                }

                // The module lists the complete files; a damaged XML file is one failure.
                const olmhost::Listing listing = cutArchive.list();
                std::vector<std::string> titles;
                for (const auto& node : listing.nodes) titles.push_back(node.title);
                // The last XML file gives a title only when its entry is there and whole. A cut in
                // the attachment leaves three entries, so "last.msg" is missing although nothing
                // is reported about c.xml. The first XML file lies before every cut in the table,
                // so "first.msg" is expected each time.
                const bool lastComplete = cut.entries == 4 && cut.damaged != 3;
                const std::vector<std::string> expected =
                    lastComplete ? std::vector<std::string>{"first.msg", "last.msg"} : std::vector<std::string>{"first.msg"};
                EXPECT_EQ(titles, expected) << label;
                // Just a damaged XML member counts as a listing failure. The cut inside the
                // attachment has damaged == 2 and takes the other branch, where no failure is
                // expected.
                if (cut.damaged == 3) {
                    ASSERT_EQ(listing.failures.size(), 1u) << label;
                    EXPECT_EQ(listing.failures[0].entry_name, "Inbox/c.xml") << label;
                    EXPECT_NE(listing.failures[0].reason.find("cut off"), std::string::npos)
                        << label << ": " << listing.failures[0].reason;
                } else {
                    // The message indexes failures[0], which is fine because gtest evaluates the
                    // streamed part only when the expectation fails, and then the vector is not
                    // empty.
                    EXPECT_TRUE(listing.failures.empty()) << label << ": " << listing.failures[0].reason;
                }
            }
        }
    }
}

// A cut archive still checks every member: a bad CRC or a member cut inside an intact part of
// the file fails that member alone.
TEST(Recovery, DamageBeforeTheCutIsStillFound) {
    OlmBuilder builder;
    builder.file("a.xml", Email("crc")).badCrc();
    builder.file("b.xml", Email("fine"));
    // The last 30 bytes include the 22-byte end record, so the entries have to come from the local
    // headers, while the data of both members stays whole.
    builder.truncateBy(30);
    BuiltArchive cut(builder.build());
    ASSERT_NE(cut.archive(), nullptr) << cut.error();
    const olmhost::Listing listing = cut.list();
    ASSERT_EQ(listing.failures.size(), 1u);
    EXPECT_EQ(listing.failures[0].entry_name, "a.xml");
    EXPECT_NE(listing.failures[0].reason.find("CRC"), std::string::npos) << listing.failures[0].reason;
    ASSERT_EQ(listing.nodes.size(), 1u);
    EXPECT_EQ(listing.nodes[0].title, "fine.msg");
}

// Seeks in a recovered member go straight to the offset, and the CRC is still checked at the end.
TEST(Recovery, RecoveredMembersSeekAndCheckTheirCrc) {
    for (const olmgen::Method method : {olmgen::Method::Stored, olmgen::Method::Deflated}) {
        std::string data;
        // The numbers run 0, 7919, 5831 and so on, over 97,000 bytes in all, which leaves room for
        // the seek to 50000. Neighbouring stretches differ, so a read from a slightly wrong offset
        // shows up in the comparison.
        for (int i = 0; i < 20000; ++i) data += std::to_string(i * 7919 % 10007) + ",";
        OlmBuilder good, bad;
        // The second member keeps the cut away from m.bin: the ten bytes lost belong to the end
        // record. The two archives differ only in the CRC of m.bin.
        good.file("m.bin", data, method).file("n.bin", "tail").truncateBy(10);
        bad.file("m.bin", data, method).badCrc().file("n.bin", "tail").truncateBy(10);
        for (OlmBuilder* builder : {&good, &bad}) {
            BuiltArchive cut(builder->build());
            ASSERT_NE(cut.archive(), nullptr) << cut.error();
            std::string error;
            auto reader = cut.archive()->openMember(0, &error);
            ASSERT_NE(reader, nullptr) << error;
            ASSERT_EQ(reader->size(), data.size());
            std::string got(100, '\0');
            // A read in the middle succeeds for both archives, since a wrong CRC can be told only
            // once the end is reached.
            ASSERT_TRUE(reader->seek(50000));
            ASSERT_EQ(reader->read(got.data(), got.size()), 100);
            EXPECT_EQ(got, data.substr(50000, 100));
            ASSERT_TRUE(reader->seek(data.size() - 100));
            // This read reaches the end of the member. With the bad CRC it must return -1 instead
            // of the last 100 bytes, although the caller skipped most of the data and the CRC
            // covers all of it.
            const int64_t last = reader->read(got.data(), got.size());
            if (builder == &good) {
                EXPECT_EQ(last, 100) << reader->error();
                EXPECT_EQ(got, data.substr(data.size() - 100));
            } else {
                EXPECT_EQ(last, -1);
                EXPECT_NE(reader->error().find("CRC"), std::string::npos) << reader->error();
            }
        }
    }
}

TEST(Recovery, AFileThatDoesNotStartWithALocalHeaderIsNoArchive) {
    OlmBuilder builder;
    // The truncation removes the end record, so the cases below cannot be opened through the
    // central directory either. The one with garbage in front still holds intact local headers
    // further on, and must be refused because recovery needs one at offset 0.
    builder.file("a.xml", Email("x")).truncateBy(30);
    const std::string zip = builder.build();
    const std::string cases[] = {
        "", "PK", "plain text, long enough to hold a local header and a name and more",
        "garbage before the zip " + zip, zip.substr(1),
    };
    for (const std::string& bytes : cases) {
        BuiltArchive cut(bytes);
        EXPECT_EQ(cut.archive(), nullptr) << bytes.substr(0, 20);
        EXPECT_FALSE(cut.error().empty());
    }
}

// A ZIP64 field may claim any size; nothing is allocated or read for it beyond the file.
TEST(Recovery, HugeDeclaredSizesMakeACutEntry) {
    std::vector<ZipEntryInfo> index;
    OlmBuilder builder;
    builder.file("a.xml", Email("first")).file("b.xml", Email("x"));
    std::string bytes = builder.build(&index);
    // Dropping everything from the central directory on leaves two whole members, so the sizes
    // written below are the only reason for b.xml to fail.
    bytes.resize(DirectoryStart(index));
    // The last local header's ZIP64 field: uncompressed then compressed size, 8 bytes each.
    const uint64_t field = index[1].dataOffset - 16;
    // Sizes are little-endian, so 0x7F goes in the last byte of each, at k = 7 and k = 15. Both
    // sizes become 0x7FFFFFFFFFFFFFFF, the largest signed 64-bit value; adding an offset to it
    // would overflow a signed sum.
    for (size_t k = 0; k < 16; ++k) bytes[field + k] = k % 8 == 7 ? '\x7F' : '\xFF';
    BuiltArchive cut(bytes);
    ASSERT_NE(cut.archive(), nullptr) << cut.error();
    ASSERT_EQ(cut.archive()->entryCount(), 2u);
    EXPECT_TRUE(cut.archive()->info(1).cut);
    const olmhost::Listing listing = cut.list();
    ASSERT_EQ(listing.nodes.size(), 1u);
    ASSERT_EQ(listing.failures.size(), 1u);
    EXPECT_EQ(listing.failures[0].entry_name, "b.xml");
}

// Every cut and a few thousand flipped bytes of a small archive: the open either fails with a
// reason or gives entries that read and list without crashing (the sanitizer build checks the
// rest).
TEST(Recovery, AnyCutOrFlippedByteIsHandled) {
    OlmBuilder builder;
    builder.folder("F/").file("F/a.xml", Email("a")).file("F/b.xml", Email("b"), olmgen::Method::Deflated);
    builder.file("F/c.xml", Email("c"));
    const std::string whole = builder.build();
    uint32_t seed = 12345;
    // A fixed seed and wrapping 32-bit arithmetic give the same sequence on each run, so a failing
    // round can be repeated. Callers shift the result right because the low bits of such a
    // generator repeat after short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // The first whole.size() rounds take each shorter prefix once, from empty to one byte short.
    // The 600 after them take a random prefix and overwrite one to four bytes in it.
    for (size_t round = 0; round < whole.size() + 600; ++round) {
        std::string bytes;
        if (round < whole.size()) {
            bytes = whole.substr(0, round);
        } else {
            bytes = whole.substr(0, (next() >> 8) % (whole.size() + 1));
            // The check for empty bytes keeps the modulo below from dividing by zero when the
            // random prefix has length 0.
            for (int flips = 1 + static_cast<int>((next() >> 8) % 4); flips > 0 && !bytes.empty(); --flips)
                bytes[(next() >> 8) % bytes.size()] = static_cast<char>(next() >> 16);
        }
        BuiltArchive cut(bytes);
        if (cut.archive() == nullptr) {
            EXPECT_FALSE(cut.error().empty());
            continue;
        }
        for (uint64_t i = 0; i < cut.archive()->entryCount(); ++i) {
            std::string data, error;
            // The result is ignored on purpose: a failed read is a fine outcome here, as long as
            // the call returns.
            ReadMember(*cut.archive(), i, &data, &error);
        }
        if (round % 8 == 0) {
            olmhost::Listing listing;
            std::string error;
            olmhost::ListArchive(TheModule(), cut.archive(), &listing, &error);
        }
    }
}

// The real export cut in half lists the items of every member before the cut.
TEST(Recovery, TheRealExportCutInHalf) {
    const std::string path = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << path << " is absent";
    std::ostringstream s;
    s << in.rdbuf();
    const std::string whole = s.str();

    std::string error;
    auto full = olmhost::Archive::open(path, &error);
    ASSERT_NE(full, nullptr) << error;
    olmhost::Listing fullListing;
    ASSERT_TRUE(olmhost::ListArchive(TheModule(), full, &fullListing, &error)) << error;

    BuiltArchive cut(whole.substr(0, whole.size() / 2));
    const auto& half = cut.archive();
    ASSERT_NE(half, nullptr) << cut.error();
    ASSERT_TRUE(half->recovered());
    ASSERT_GT(half->entryCount(), 0u);
    ASSERT_LE(half->entryCount(), full->entryCount());
    // The entries that survive are the full archive's first ones, and all but a cut last one read.
    uint64_t complete = 0;
    for (uint64_t i = 0; i < half->entryCount(); ++i) {
        EXPECT_EQ(half->name(i), full->name(i));
        // Counts the whole entries. A CRC is compared only for these.
        if (!half->info(i).cut && half->info(i).damage.empty()) {
            ++complete;
            EXPECT_EQ(half->info(i).crc, full->info(i).crc);
        }
    }
    // At most one entry may be incomplete: of 12, at least 11 must be whole. The code below then
    // uses complete as a boundary, with whole entries before it and the damaged one after, which
    // relies on the damaged one being last.
    EXPECT_GE(complete + 1, half->entryCount());

    std::vector<std::string> expected;
    std::set<std::string> damagedXml;
    for (const auto& node : fullListing.nodes)
        if (node.locator.entry_index < complete) expected.push_back(node.path());
    // Runs at most once when the check above holds. Only XML names are collected, as a damaged
    // attachment gives no listing failure.
    for (uint64_t i = complete; i < half->entryCount(); ++i) {
        const std::string name(half->name(i));
        if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") damagedXml.insert(name);
    }
    const olmhost::Listing listing = cut.list();
    std::vector<std::string> listed;
    // Items from whole entries must match the full listing in content and order. A damaged XML
    // member may still give the items read before its cut, so those are accepted if they come from
    // such a member.
    for (const auto& node : listing.nodes) {
        if (node.locator.entry_index < complete) listed.push_back(node.path());
        else EXPECT_EQ(damagedXml.count(std::string(half->name(node.locator.entry_index))), 1u) << node.path();
    }
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(expected.empty());
    ASSERT_EQ(listing.failures.size(), damagedXml.size());
    for (const auto& failure : listing.failures) EXPECT_EQ(damagedXml.count(failure.entry_name), 1u) << failure.entry_name;
}

}  // namespace
