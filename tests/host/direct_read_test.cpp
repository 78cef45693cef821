// Host tests: members read straight from the file at their data offsets, by many threads at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/archive.h"
#include "host/member_reader.h"
#include "support/olm_builder.h"

namespace {

using olmgen::Method;

// Writes built archives to temporary files, opens them with Archive and compares the bytes its
// member readers return with the strings that went in. Bytes makes that content from a seed,
// mixing repeated words with random bytes, so the same arguments give the same data again.
// ReadWhole drains a member from start to end, while the threaded test seeks and reads by itself.
// The tests cover the directory's layouts, one damaged local header, and eight threads sharing an
// archive.
std::string Bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size);
    static const char *words[] = {"<contact>", "</contact>", "Hello ", "2018-06-18 ", "&amp; ", "\r\n"};
    while (s.size() < size) {
        if (rng() % 7 == 0) s.push_back(static_cast<char>(rng()));
        else s += words[rng() % 6];
    }
    // The last word can overshoot: for a size of 5, "<contact>" alone gives 9 bytes, cut here to
    // 5.
    s.resize(size);
    return s;
}

// Removes the file when the test ends, also when an ASSERT returns early. The tests declare it
// before the archive, so the archive is destroyed first and the file goes after it.
struct TempArchive {
    std::string path;
    ~TempArchive() {
        if (!path.empty()) std::filesystem::remove(path);
    }
};

// Returns an empty string both for an empty member and for a failure, so callers must look at
// error to tell them apart. It does not clear error on success; text from an earlier failure stays
// unless the caller clears it.
std::string ReadWhole(olmhost::Archive &archive, uint64_t index, std::string *error) {
    auto reader = archive.openMember(index, error);
    if (reader == nullptr) return {};
    std::string out;
    // Much smaller than the large members, so 70000 bytes take at least 24 reads and the reader
    // has to keep its position between them.
    std::vector<char> buffer(3000);
    for (int64_t got; (got = reader->read(buffer.data(), buffer.size())) != 0;) {
        if (got < 0) {
            *error = reader->error();
            return {};
        }
        out.append(buffer.data(), static_cast<size_t>(got));
    }
    return out;
}

// The directory's layouts the members must be found in: ZIP64 records or not, and an archive
// comment after the end record, so the end record is not the file's last 22 bytes.
TEST(DirectReadTest, MembersAreFoundInEveryDirectoryLayout) {
    struct Layout {
        const char *what;
        bool classic;
        size_t comment;
    };
    const Layout layouts[] = {{"zip64", false, 0}, {"classic", true, 0}, {"zip64 with a comment", false, 300},
                              {"classic with a comment", true, 40}};
    // Even positions are stored and odd ones deflated below, so the empty member is a deflated one
    // and the 5-byte member a stored one.
    const std::vector<std::string> data = {Bytes(70000, 1), "", Bytes(5, 2), Bytes(200000, 3)};
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        olmtest::OlmBuilder builder;
        builder.folder("d/");
        for (size_t k = 0; k < data.size(); ++k)
            builder.file("d/" + std::to_string(k), data[k], k % 2 == 0 ? Method::Stored : Method::Deflated);
        if (layout.classic) builder.classicZip();
        std::string bytes = builder.build();
        if (layout.comment != 0) {
            // An end record without a comment finishes with its two-byte comment length, low byte
            // first: 300 is 0x012C, written as 0x2C then 0x01. This has to come before the append,
            // after which the last two bytes would belong to the comment.
            bytes[bytes.size() - 2] = static_cast<char>(layout.comment & 0xFF);
            bytes[bytes.size() - 1] = static_cast<char>(layout.comment >> 8);
            bytes.append(layout.comment, 'c');
        }
        TempArchive file{olmtest::tempPath("direct", ".olm")};
        olmtest::writeFile(file.path, bytes);
        std::string error;
        auto archive = olmhost::Archive::open(file.path, &error);
        ASSERT_NE(archive, nullptr) << error;
        // Without this, a layout that opened just through recovery could still pass the byte
        // checks below.
        ASSERT_FALSE(archive->recovered());
        for (size_t k = 0; k < data.size(); ++k) {
            // The folder "d/" is entry 0, so data[k] is entry k + 1.
            const std::string got = ReadWhole(*archive, k + 1, &error);
            EXPECT_EQ(error, "") << k;
            // Compared as a bool so that a mismatch doesn't print up to 200000 bytes.
            EXPECT_TRUE(got == data[k]) << k;
        }
    }
}

// A member whose local header is overwritten cannot be opened, with a reason; its neighbours read.
TEST(DirectReadTest, AMissingLocalHeaderFailsOnlyItsMember) {
    olmtest::OlmBuilder builder;
    builder.file("a.xml", "first").file("b.xml", Bytes(1000, 4), Method::Deflated).file("c.xml", "third");
    std::vector<olmgen::ZipEntryInfo> index;
    std::string bytes = builder.build(&index);
    ASSERT_EQ(index.size(), 3u);
    // Overwrites the four signature bytes that start the local header. The length stays the same
    // and the directory is untouched, so the archive still opens and the damage shows when the
    // member is opened.
    bytes.replace(static_cast<size_t>(index[1].localOffset), 4, "XXXX");
    TempArchive file{olmtest::tempPath("direct", ".olm")};
    olmtest::writeFile(file.path, bytes);
    std::string error;
    auto archive = olmhost::Archive::open(file.path, &error);
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_EQ(archive->openMember(1, &error), nullptr);
    EXPECT_NE(error.find("b.xml"), std::string::npos) << error;
    EXPECT_NE(error.find("local header"), std::string::npos) << error;
    for (uint64_t k : {0u, 2u}) {
        // Still holds the reason from the refused b.xml, which would fail the check below.
        error.clear();
        EXPECT_EQ(ReadWhole(*archive, k, &error), k == 0 ? "first" : "third");
        EXPECT_EQ(error, "");
    }
}

// Many readers of one archive at once, the same members included, seeking both ways: each gets its
// member's bytes, and the access points one reader leaves serve the others (run under TSan too).
TEST(DirectReadTest, ParallelReadersOfOneArchiveGetTheirOwnBytes) {
    constexpr size_t kMembers = 6;
    std::vector<std::string> data;
    olmtest::OlmBuilder builder;
    for (size_t k = 0; k < kMembers; ++k) {
        // Even members are 300000 stored bytes, odd ones 3 MiB plus k deflated, so seeks run over
        // both methods and the odd sizes differ from each other.
        data.push_back(Bytes(k % 2 == 0 ? 300000 : (3u << 20) + k, static_cast<uint32_t>(10 + k)));
        builder.file("m" + std::to_string(k), data.back(), k % 2 == 0 ? Method::Stored : Method::Deflated);
    }
    TempArchive file{builder.writeTemp("direct")};
    std::string error;
    auto archive = olmhost::Archive::open(file.path, &error);
    ASSERT_NE(archive, nullptr) << error;
    // One slot per thread, sized before any thread starts, so threads write without a lock and the
    // vector doesn't move under them. The main thread reads the slots after the joins.
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            // Seeded by thread number, so a thread's jumps repeat from run to run even though the
            // interleaving does not.
            std::mt19937_64 rng(t);
            std::vector<char> buffer(4000);
            for (int round = 0; round < 3; ++round) {
                for (size_t k = 0; k < kMembers; ++k) {
                    // Threads start on different members and go round: thread 2 takes 2, 3, 4, 5,
                    // 0, 1. Threads 6 and 7 start on members 0 and 1, the same as threads 0 and 1.
                    const size_t member = (k + t) % kMembers;
                    std::string why;
                    auto reader = archive->openMember(member, &why);
                    if (reader == nullptr) {
                        failures[t] = why;
                        return;
                    }
                    // At a spacing of 64 KiB a 3 MiB member wants about 48 points, which fits
                    // under the limit of 64.
                    reader->setIndexLimits(1u << 16, 64);
                    for (int jump = 0; jump < 4; ++jump) {
                        const uint64_t at = rng() % data[member].size();
                        // Shortened near the end: at 299000 of 300000 bytes, want is 1000 rather
                        // than 4000. As at is below the size, want is at least 1.
                        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), data[member].size() - at));
                        size_t done = 0;
                        if (!reader->seek(at)) {
                            failures[t] = reader->error();
                            return;
                        }
                        while (done < want) {
                            const int64_t got = reader->read(buffer.data() + done, want - done);
                            // A read may return less than asked, hence the loop. Since want stops
                            // at the member's end, a 0 here means the data ran out early and
                            // counts as a failure like a negative result.
                            if (got <= 0) {
                                failures[t] = "read at " + std::to_string(at) + ": " + reader->error();
                                return;
                            }
                            done += static_cast<size_t>(got);
                        }
                        if (std::string_view(buffer.data(), want) != std::string_view(data[member]).substr(at, want)) {
                            failures[t] = "wrong bytes in member " + std::to_string(member) + " at " + std::to_string(at);
                            return;
                        }
                    }
                }
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    // After all that seeking, fresh readers of the same archive must still give whole members from
    // the start.
    for (size_t k = 0; k < kMembers; ++k) {
        EXPECT_TRUE(ReadWhole(*archive, k, &error) == data[k]) << k << ": " << error;
    }
}

}  // namespace
