// Host tests: our own pass over the zip central directory, and the directories it leaves to libzip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/central_directory.h"
#include "support/olm_builder.h"

namespace {

// Builds zip archives in memory, writes them to a temporary file and compares what the central
// directory pass reports with what the builder knows it wrote. Read carries the bytes through the
// file and gathers the pass's result, summary and entries in one Seen for the tests to inspect.
// One test checks a large directory field by field, the other which layouts the pass accepts and
// which it refuses.
struct Seen {
    bool ok = false;
    olmhost::CentralSummary summary;
    std::vector<olmhost::CentralEntry> entries;
    std::vector<std::string> names;
};

Seen Read(const std::string& bytes) {
    const std::string path = olmtest::tempPath("central", ".zip");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    Seen seen;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // The name is copied into a string of its own while the callback runs, and the tests compare
    // that copy, so they don't rely on e.name staying valid after the pass.
    seen.ok = olmhost::ReadCentralDirectory(fd, bytes.size(), &seen.summary, [&](const olmhost::CentralEntry& e) {
        seen.entries.push_back(e);
        seen.names.emplace_back(e.name);
    });
    ::close(fd);
    std::remove(path.c_str());
    return seen;
}

// More records than the pass reads in one step (1 MiB), so records cross its window.
TEST(CentralDirectory, EveryRecordOfALargeDirectory) {
    olmtest::OlmBuilder b;
    b.folder("Local/");
    // Each record takes 46 fixed bytes plus a name of at least 76, so 40000 of them come to over
    // 4.8 million bytes, more than four steps of the pass.
    for (int i = 0; i < 40000; ++i)
        b.file("Local/com.microsoft.__Messages/Inbox/a folder with a long name/message_" + std::to_string(i) + ".xml",
               "<emails/>" + std::string(static_cast<size_t>(i % 7), 'x'), i % 5 == 0 ? olmgen::Method::Deflated
                                                                                  : olmgen::Method::Stored);
    std::vector<olmgen::ZipEntryInfo> index;
    const Seen seen = Read(b.build(&index));
    ASSERT_TRUE(seen.ok);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(seen.entries.size(), index.size());
    uint64_t names = 0;
    for (size_t i = 0; i < index.size(); ++i) {
        SCOPED_TRACE(i);
        const olmhost::CentralEntry& e = seen.entries[i];
        EXPECT_EQ(seen.names[i], index[i].name);
        EXPECT_EQ(e.local_offset, index[i].localOffset);
        EXPECT_EQ(e.crc, index[i].crc);
        EXPECT_EQ(e.size, index[i].declaredUncompressed);
        EXPECT_EQ(e.compressed_size, index[i].declaredCompressed);
        // 8 and 0 are the zip format's codes for deflated and stored.
        EXPECT_EQ(e.method, index[i].method == olmgen::Method::Deflated ? 8 : 0);
        EXPECT_FALSE(e.encrypted);
        names += index[i].name.size();
        // One slip in parsing could upset the records after it too, so the first bad one ends the
        // loop instead of flooding the log.
        if (HasFailure()) break;
    }
    EXPECT_EQ(seen.summary.count, index.size());
    EXPECT_EQ(seen.summary.name_bytes, names);
}

// Directories the pass does not vouch for go to the general reader, which reads, repairs or
// refuses them as before.
TEST(CentralDirectory, WhatItLeavesToTheGeneralReader) {
    // A new builder for each call, so classicZip() and truncateBy() change just their own row.
    auto base = [] {
        olmtest::OlmBuilder b;
        b.file("Local/Notes/Notes.xml", "<notes/>");
        b.file("Categories.xml", "<categories/>");
        return b;
    };
    struct Row {
        const char* name;
        std::string bytes;
        bool ok;
    };
    const std::string whole = base().build();
    std::string nul = whole;
    // The directory follows the members, so the last match is its copy and the local header keeps
    // the real name. Swapping one byte for one leaves lengths and offsets as they were.
    nul.replace(nul.rfind("Categories.xml"), 1, std::string(1, '\0'));  // in the directory's copy of the name
    const Row rows[] = {
        {"as exports write it", whole, true},
        {"without ZIP64 records", base().classicZip().build(), true},
        {"bytes after the end record", whole + "x", false},
        {"a stub before the zip", "MZ stub" + whole, false},
        {"cut short", base().truncateBy(1).build(), false},
        {"a NUL in a name", nul, false},
        {"no zip at all", "just text", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Seen seen = Read(row.bytes);
        EXPECT_EQ(seen.ok, row.ok);
        // Entries may already have been handed over when the pass gives up, so a refused row's
        // count is not checked.
        if (row.ok) {
            EXPECT_EQ(seen.entries.size(), 2u);
        }
    }
}

}  // namespace
