// Host tests: members read and checked ahead of their readers on another thread give the same
// bytes and the same errors as members their readers read and check themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/archive.h"
#include "host/member_reader.h"
#include "host/read_ahead.h"
#include "support/olm_builder.h"

namespace {

using olmgen::Method;

// The same seed gives the same bytes on each run. Only lower-case letters are used, so a member's
// content can't be mistaken for the "ERROR: " that ReadMember adds.
std::string Bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char &c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

// Every kind of member a listing may meet, the large one bigger than all the pieces together.
struct Members {
    std::string path;
    std::vector<std::string> names;
    Members() {
        olmtest::OlmBuilder builder;
        builder.folder("a/");
        const struct {
            const char *name;
            size_t size;
            Method method;
            bool badCrc;
        } rows[] = {
            {"a/small.xml", 5000, Method::Stored, false},
            {"a/large.xml", olmhost::ReadAhead::kPiece * olmhost::ReadAhead::kPieces * 3 / 2 + 123, Method::Stored, false},
            {"a/unread.xml", 300000, Method::Stored, false},  // its reader never comes
            {"a/bad.xml", 200000, Method::Stored, true},
            {"a/empty.xml", 0, Method::Stored, false},
            {"a/deflated.xml", 100000, Method::Deflated, false},
            {"a/attachment", 70000, Method::Stored, false},
            {"a/last.xml", 9000, Method::Stored, false},
        };
        uint32_t seed = 1;
        for (const auto &row : rows) {
            // Each member gets its own seed, so bytes handed to the wrong reader show up as a
            // difference.
            builder.file(row.name, Bytes(row.size, seed++), row.method);
            // Applies to the file just added, so it has to come before the next one.
            if (row.badCrc) builder.badCrc();
            names.push_back(row.name);
        }
        path = builder.writeTemp("read-ahead");
    }
    ~Members() { std::filesystem::remove(path); }
};

// The archive is built on the first call and shared by all tests of this program. The static's
// destructor deletes the temporary file at normal exit.
const Members &Fixture() {
    static const Members members;
    return members;
}

// Each call opens the shared file as a separate Archive, so a read ahead started on one leaves
// `plain_` without any.
std::shared_ptr<olmhost::Archive> Open() {
    std::string error;
    auto archive = olmhost::Archive::open(Fixture().path, &error);
    EXPECT_NE(archive, nullptr) << error;
    return archive;
}

// The member's bytes read in requests of the sizes in pattern, over and over, then "ERROR: ..."
// when a read failed.
std::string ReadMember(olmhost::Archive &archive, uint64_t index, std::initializer_list<size_t> pattern) {
    std::string error;
    auto reader = archive.openMember(index, &error);
    if (reader == nullptr) return "ERROR: " + error;
    // Sized for the largest request of the pattern, so each one fits.
    std::vector<char> buffer(std::max(pattern));
    std::string out;
    for (size_t i = 0;; ++i) {
        // The pattern moves on with each call, however much the call returned: {1024, 64512} asks
        // for 1024, 64512, 1024 and so on.
        const int64_t got = reader->read(buffer.data(), pattern.begin()[i % pattern.size()]);
        // Bytes received before the failure stay in front of the message, so comparing two results
        // also compares how far each reader got.
        if (got < 0) return out + "ERROR: " + reader->error();
        if (got == 0) return out;
        out.append(buffer.data(), static_cast<size_t>(got));
    }
}

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        plain_ = Open();
        ASSERT_NE(plain_, nullptr);
        // Folder entries are read as well, which keeps the index into `expected_` equal to the
        // entry's index in the archive.
        for (uint64_t i = 0; i < plain_->entryCount(); ++i) expected_.push_back(ReadMember(*plain_, i, {65536}));
    }
    // The result of find is dereferenced unchecked, so the name must be one that the fixture
    // contains.
    uint64_t entry(const char *name) const { return *plain_->find(name); }
    std::shared_ptr<olmhost::Archive> plain_;
    std::vector<std::string> expected_;  // by entry, read without a read ahead
};

TEST_F(ReadAheadTest, MembersGiveTheSameBytesAndErrorsInEveryRequestPattern) {
    // If this member read without an error, the comparisons below would pass without having tested
    // any failure.
    ASSERT_NE(expected_[entry("a/bad.xml")].find("ERROR: "), std::string::npos) << "the fixture's bad member";
    const std::initializer_list<size_t> patterns[] = {{65536}, {1024, 64512}, {1}, {8 << 20}, {100, 70000, 3}};
    for (const auto &pattern : patterns) {
        SCOPED_TRACE("requests from " + std::to_string(*pattern.begin()));
        auto archive = Open();
        // Declared after `archive`, so it is destroyed first, while the archive it refers to still
        // exists.
        olmhost::ReadingAhead ahead(*archive, 0);
        for (uint64_t i = 0; i < archive->entryCount(); ++i) {
            if (archive->name(i) == "a/unread.xml") continue;  // later members must not wait for it
            // Single-byte requests are kept to members of at most 10,000 bytes: small.xml needs
            // about 5,000 calls and last.xml about 9,000, where bad.xml would need 200,000.
            if (*pattern.begin() == 1 && archive->info(i).size > 10000) continue;
            // (how much of a bad member goes out before its error depends on the requests)
            EXPECT_TRUE(ReadMember(*archive, i, pattern) == ReadMember(*plain_, i, pattern)) << archive->name(i);
        }
    }
}

TEST_F(ReadAheadTest, ReadersOutOfOrderAndSeeksStillGetTheirBytes) {
    auto archive = Open();
    olmhost::ReadingAhead ahead(*archive, 0);
    const uint64_t large = entry("a/large.xml");
    std::string error;
    auto reader = archive->openMember(large, &error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<char> buffer(300000);
    ASSERT_EQ(reader->read(buffer.data(), buffer.size()), static_cast<int64_t>(buffer.size()));
    ASSERT_TRUE(reader->seek(1000));  // back, into pieces that may be gone
    std::string got;
    // The loop ends on a negative result just as it does on 0, so the check of error() below is
    // what tells a failure from the end.
    for (int64_t n; (n = reader->read(buffer.data(), buffer.size())) > 0;) got.append(buffer.data(), static_cast<size_t>(n));
    EXPECT_EQ(reader->error(), "");
    EXPECT_TRUE(got == expected_[large].substr(1000));
    // members before the one read last, and one skipped forward in
    EXPECT_TRUE(ReadMember(*archive, entry("a/small.xml"), {65536}) == expected_[entry("a/small.xml")]);
    EXPECT_EQ(ReadMember(*archive, entry("a/bad.xml"), {65536}), expected_[entry("a/bad.xml")]);
    auto last = archive->openMember(entry("a/last.xml"), &error);
    ASSERT_NE(last, nullptr) << error;
    // Skipping 8,000 of 9,000 bytes leaves 1,000 for the one read. The bytes this reader passed
    // over must not turn into an error.
    ASSERT_TRUE(last->seek(8000));
    ASSERT_EQ(last->read(buffer.data(), buffer.size()), 1000);
    EXPECT_EQ(last->error(), "");
}

TEST_F(ReadAheadTest, MembersOpenWhenTheReadAheadStopsAreLeftToTheirReaders) {
    // hardware_concurrency() may also return 0 when the number of cores is unknown; the test runs
    // in that case.
    if (std::thread::hardware_concurrency() == 1) GTEST_SKIP() << "one core: no read ahead";
    auto archive = Open();
    // Started and stopped by hand, not through ReadingAhead, because the stop has to fall between
    // two reads of open members.
    ASSERT_TRUE(archive->readAhead(0));
    EXPECT_FALSE(archive->readAhead(0)) << "one read ahead at a time";
    std::string error;
    auto large = archive->openMember(entry("a/large.xml"), &error);
    auto bad = archive->openMember(entry("a/bad.xml"), &error);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(bad, nullptr);
    std::vector<char> buffer(65536);
    std::string got;
    // Ten requests of 65,536 bytes take at most 655,360. Whatever they return is kept, so the loop
    // after the stop must continue at exactly the next byte for `got` to match.
    for (int i = 0; i < 10; ++i) got.append(buffer.data(), static_cast<size_t>(large->read(buffer.data(), buffer.size())));
    archive->stopReadingAhead();
    for (int64_t n; (n = large->read(buffer.data(), buffer.size())) > 0;) got.append(buffer.data(), static_cast<size_t>(n));
    EXPECT_EQ(large->error(), "");
    EXPECT_TRUE(got == expected_[entry("a/large.xml")]);
    // The bytes are dropped. The reader has to be driven on until it fails, because a CRC covers
    // the whole member.
    for (int64_t n; (n = bad->read(buffer.data(), buffer.size())) > 0;) {
    }
    EXPECT_NE(bad->error().find("CRC mismatch"), std::string::npos) << bad->error();
    EXPECT_TRUE(archive->readAhead(0)) << "a new read ahead once the last stopped";
}

TEST_F(ReadAheadTest, TwoReadersAtOnceEachGetEveryMember) {
    auto archive = Open();
    olmhost::ReadingAhead ahead(*archive, 0);
    // Each thread fills its own vector, so the archive with its read ahead is what the two have in
    // common.
    std::vector<std::string> got[2];
    std::vector<std::thread> threads;
    for (auto &out : got)
        threads.emplace_back([&archive, &out] {
            // Requests of 65,536 bytes are the ones `expected_` was read with; another size could
            // change how much of bad.xml comes out before its error.
            for (uint64_t i = 0; i < archive->entryCount(); ++i) out.push_back(ReadMember(*archive, i, {65536}));
        });
    // Both threads must have ended before their vectors are compared and before `ahead` and
    // `archive` are destroyed.
    for (std::thread &thread : threads) thread.join();
    for (const auto &out : got) EXPECT_TRUE(out == expected_);
}

}  // namespace
