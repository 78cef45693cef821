// Extraction tests: shards of work, where one file of many items is cut between shards by node number.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/extraction.h"
#include "support/loaded_module.h"
#include "support/olm_builder.h"
#include "support/output_files.h"

namespace {

// The node numbers the ranges take of an entry that lists count items, in order.
std::vector<uint64_t> Taken(const std::vector<olmhost::EntryRange>& ranges, uint64_t count) {
    std::vector<uint64_t> nodes;
    for (const olmhost::EntryRange& range : ranges) {
        uint64_t from = 0, to = 0;
        // The span is half-open, so a range that takes nothing gives from == to. Joining the spans
        // in range order makes a gap, an overlap or a swapped piece show up as a difference from 0
        // to count - 1.
        olmhost::ItemSpan(range, count, &from, &to);
        for (uint64_t n = from; n < to; ++n) nodes.push_back(n);
    }
    return nodes;
}

// The folder is entry 0, the contacts file entry 1 and the categories file entry 2, which is why
// the checks below look for first == 1.
TEST(Shards, OneLargeFileIsCutIntoPartsThatTakeEachItemOnce) {
    olmtest::OlmBuilder b;
    b.folder("Local/");
    b.file("Local/Address Book/Contacts.xml", std::string(100000, 'x'));
    b.file("Categories.xml", "<categories/>");
    const std::string path = b.writeTemp("shards");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    ASSERT_NE(archive, nullptr) << error;

    const std::vector<olmhost::EntryRange> parts = olmhost::SplitEntries(*archive, 0, archive->entryCount(), 5);
    ASSERT_LE(parts.size(), 5u);
    size_t cut = 0;
    // The condition adds 1 for a range that is a piece of the contacts file and 0 for anything
    // else.
    for (const olmhost::EntryRange& r : parts) cut += r.partial() && r.first == 1;
    EXPECT_GE(cut, 3u) << "the contacts file spans most shares";
    // Parts refined again (a batch runner's shard shared by a machine's workers), for any count.
    for (const uint64_t count : {0u, 1u, 2u, 3u, 7u, 100u, 1001u}) {
        SCOPED_TRACE(count);
        std::vector<olmhost::EntryRange> contacts, finer;
        for (const olmhost::EntryRange& r : parts) {
            if (r.first != 1) continue;
            contacts.push_back(r);
            // The finer pieces are appended in the order of the shares they come from, so they
            // must join up to the same list as the shares themselves.
            for (const olmhost::EntryRange& f : olmhost::SplitRange(*archive, r, 3)) finer.push_back(f);
        }
        std::vector<uint64_t> all;
        for (uint64_t n = 0; n < count; ++n) all.push_back(n);
        // At least three pieces exist, so with a count of 1 or 2 some of them must come out empty
        // while the rest still cover each number once. With a count of 0 both lists are empty.
        EXPECT_EQ(Taken(contacts, count), all);
        EXPECT_EQ(Taken(finer, count), all);
    }
    std::remove(path.c_str());
}

// The attachment holds 200000 of the 240000 bytes of content, far more than an eighth, and must
// still not be cut: its size alone does not make a file divisible.
TEST(Shards, SmallFilesAndOtherLargeFilesStayWhole) {
    olmtest::OlmBuilder b;
    for (int i = 0; i < 40; ++i) b.file("Local/m/message_" + std::to_string(i) + ".xml", std::string(1000, 'x'));
    b.file("Local/m/com.microsoft.__Attachments/big_0001", std::string(200000, 'a'));
    const std::string path = b.writeTemp("shards");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    ASSERT_NE(archive, nullptr) << error;
    const std::vector<olmhost::EntryRange> parts = olmhost::SplitEntries(*archive, 0, archive->entryCount(), 8);
    // Holds the end of the previous range. Each range must start exactly there, which rules out
    // gaps, overlaps and reordering, and the last must end at the entry count.
    uint64_t next = 0;
    for (const olmhost::EntryRange& r : parts) {
        EXPECT_FALSE(r.partial()) << "entry " << r.first;
        EXPECT_EQ(r.first, next);
        next = r.end;
    }
    EXPECT_EQ(next, archive->entryCount());
    std::remove(path.c_str());
}

// A session over a window of entries (a shard's) lists them under their archive numbers and
// writes the same bytes as a session over every entry; entries outside it are not its to take.
TEST(Shards, ASessionOverAWindowTakesItsOwnEntriesUnderTheirArchiveNumbers) {
    const auto note = [](const std::string& title) {
        return olmtest::elem("note", olmtest::textElem("OPFNoteCopyTitle", title) +
                                         olmtest::textElem("OPFNoteCopyNonHTMLText", "body of " + title));
    };
    olmtest::OlmBuilder b;
    b.file("Local/Notes/A.xml", olmtest::itemsFile("notes", {note("a1"), note("a2")}));
    b.file("Local/Notes/B.xml", olmtest::itemsFile("notes", {note("b1"), note("b2")}));
    b.file("Local/Notes/C.xml", olmtest::itemsFile("notes", {note("c1")}));
    const std::string path = b.writeTemp("window");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    ASSERT_NE(archive, nullptr) << error;
    olmhost::ExtractionSession whole(olmtest::TheModule(), archive);
    // The bounds are half-open: entries 1 and 2, which are B.xml and C.xml.
    olmhost::ExtractionSession window(olmtest::TheModule(), archive, 1, 3);
    std::vector<olmhost::ListedNode> nodes;
    ASSERT_TRUE(window.list(0, 3, [&](const olmhost::ListedNode& n) { nodes.push_back(n); }, {}, &error)) << error;
    ASSERT_EQ(nodes.size(), 3u);
    const std::pair<uint32_t, std::string> expected[] = {{1, "b1.msg"}, {1, "b2.msg"}, {2, "c1.msg"}};
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Node numbers start from 0 within the window, while the locator keeps the archive's own
        // entry number: b1 is node 0 but lies in entry 1.
        EXPECT_EQ(nodes[i].number, i);
        EXPECT_EQ(nodes[i].locator.entry_index, expected[i].first);
        EXPECT_EQ(nodes[i].title, expected[i].second);
    }
    // A failed extraction comes back as an empty vector, so the comparisons below need no error
    // handling of their own.
    const auto bytes = [](olmhost::ExtractionSession& session, uint64_t entry, uint32_t item) {
        olmtest::MemoryOutput out;
        const olmhost::ExtractResult result = session.extractEntry(entry, item, out.object());
        return result.ok() ? out.bytes() : std::vector<uint8_t>{};
    };
    // Two failures would both be empty and compare equal, so the window's result is first shown to
    // hold bytes.
    EXPECT_FALSE(bytes(window, 2, 1).empty());
    EXPECT_EQ(bytes(window, 2, 1), bytes(whole, 2, 1));
    EXPECT_EQ(bytes(window, 1, 2), bytes(whole, 1, 2));
    olmtest::MemoryOutput node;
    // Nodes count from 0 and items within an entry from 1, so node 1 of the window, the note b2,
    // is item 2 of entry 1.
    EXPECT_TRUE(window.extractNode(1, node.object()).ok());
    EXPECT_EQ(node.bytes(), bytes(whole, 1, 2));
    olmtest::MemoryOutput outside;
    // Entry 0 exists in the archive but lies before the window. The session must answer not found
    // and leave the output empty.
    const olmhost::ExtractResult refused = window.extractEntry(0, 1, outside.object());
    EXPECT_EQ(refused.code, OLM_SPECIAL_NOT_FOUND);
    EXPECT_TRUE(outside.bytes().empty());
    std::remove(path.c_str());
}

TEST(Shards, LimitedRangesCoverTheSameEntriesWithBoundedCounts) {
    olmtest::OlmBuilder b;
    // Sizes run from 100 to 400 bytes in steps of 50, so ranges with equal entry counts can differ
    // in bytes. The messages take entries 0 to 29 and the contacts file entry 30.
    for (int i = 0; i < 30; ++i) b.file("Local/m/message_" + std::to_string(i) + ".xml", std::string(100 + 50 * (i % 7), 'x'));
    b.file("Local/Address Book/Contacts.xml", std::string(20000, 'x'));
    const std::string path = b.writeTemp("shards");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    ASSERT_NE(archive, nullptr) << error;
    const std::vector<olmhost::EntryRange> coarse = olmhost::SplitEntries(*archive, 0, archive->entryCount(), 4);
    for (const uint64_t max : {1u, 4u, 7u, 30u, 1000u}) {
        SCOPED_TRACE(max);
        const std::vector<olmhost::EntryRange> limited = olmhost::LimitEntries(*archive, coarse, max);
        size_t expected = 0;
        // Whole ranges are divided rounding up: 10 entries with a bound of 4 need (10 + 3) / 4 = 3
        // ranges. A piece of a file counts as one, since it cannot be limited by entries.
        for (const olmhost::EntryRange& r : coarse) expected += r.partial() ? 1 : (r.end - r.first + max - 1) / max;
        EXPECT_EQ(limited.size(), expected) << "the fewest ranges that hold the bound";
        uint64_t next = 0, bytes = 0, total = 0;
        // Limiting must share out the byte counts without loss, so the sum over the coarse ranges
        // is the figure the limited ones have to reach.
        for (const olmhost::EntryRange& r : coarse) total += r.bytes;
        for (size_t i = 0; i < limited.size(); ++i) {
            const olmhost::EntryRange& r = limited[i];
            bytes += r.bytes;
            if (r.partial()) {
                // The parts of the contacts file pass as they are.
                EXPECT_EQ(r.first, 30u);
                // Pieces of one file share the same first entry, so the position is checked and
                // moved on only at the last of them. With three pieces, 0 and 1 are skipped here
                // and 2 goes on to the check.
                if (r.piece + 1 < r.pieces) continue;
            } else {
                EXPECT_LE(r.end - r.first, max);
                EXPECT_GT(r.end, r.first);
            }
            EXPECT_EQ(r.first, next);
            next = r.end;
        }
        EXPECT_EQ(next, archive->entryCount());
        EXPECT_EQ(bytes, total);
    }
    std::remove(path.c_str());
}

}  // namespace
