// Host tests: member streams read, seek and check their members, stored and deflated alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/member_reader.h"
#include "support/olm_builder.h"

namespace {

using olmgen::Method;

// Text-like bytes that deflate into many blocks but not to nothing.
std::string Content(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    static const char *words[] = {"<email>", "</email>", "subject ", "Hello ", "world ", "&amp; ", "\r\n",
                                  "2018-06-18T16:30:00 ", "xml:space=\"preserve\" ", "OPFMessageCopySubject "};
    std::string s;
    s.reserve(size + 32);
    while (s.size() < size) {
        if (rng() % 5 == 0) {
            s.push_back(static_cast<char>(rng()));  // some noise so blocks stay varied
        } else {
            s += words[rng() % 10];
        }
    }
    s.resize(size);
    return s;
}

struct Fixture {
    std::string path;
    std::shared_ptr<olmhost::Archive> archive;
    ~Fixture() {
        archive.reset();
        if (!path.empty()) std::filesystem::remove(path);
    }
};

void Open(Fixture &f, const olmtest::OlmBuilder &builder) {
    f.path = builder.writeTemp("members");
    std::string error;
    f.archive = olmhost::Archive::open(f.path, &error);
    ASSERT_NE(f.archive, nullptr) << error;
}

std::unique_ptr<olmhost::MemberReader> Member(Fixture &f, uint64_t index) {
    std::string error;
    auto reader = f.archive->openMember(index, &error);
    EXPECT_NE(reader, nullptr) << error;
    return reader;
}

// Reads to the end in requests of the sizes in `pattern`, over and over; false on a read error.
bool ReadAll(olmhost::MemberReader &reader, std::initializer_list<size_t> pattern, std::string *out) {
    std::vector<char> buffer(std::max(pattern));
    for (size_t i = 0;; ++i) {
        const size_t want = pattern.begin()[i % pattern.size()];
        const int64_t got = reader.read(buffer.data(), want);
        if (got < 0) return false;
        if (got == 0) return true;
        out->append(buffer.data(), static_cast<size_t>(got));
    }
}
bool ReadAll(olmhost::MemberReader &reader, size_t chunk, std::string *out) { return ReadAll(reader, {chunk}, out); }

struct MethodCase {
    const char *name;
    Method method;
    size_t size;
};

class MemberStreamTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MemberStreamTest, ReadsInOddChunksGiveTheWholeMember) {
    const std::string data = Content(GetParam().size, 1);
    Fixture f;
    Open(f, olmtest::OlmBuilder().folder("d/").file("d/a.xml", data, GetParam().method).file("d/b", "tail"));
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{65537}, size_t{3} << 20}) {
        if (chunk == 1 && data.size() > (1u << 20)) continue;  // a byte at a time only for the small ones
        auto reader = Member(f, 1);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->size(), data.size());
        std::string got;
        ASSERT_TRUE(ReadAll(*reader, chunk, &got)) << "chunk " << chunk << ": " << reader->error();
        EXPECT_TRUE(got == data) << "chunk " << chunk;
        EXPECT_EQ(reader->read(&chunk, 1), 0) << "reads stop at the declared size";
    }
    // Small requests are served from one larger read and large ones go straight to the caller,
    // so mixed sizes cross between the two: the XML reader's refills after a shift of its window,
    // and sizes around the point where a request is read straight.
    for (const auto pattern : {std::initializer_list<size_t>{1024, 64512}, {4095, 4096, 1, 5000}, {100, 70000}}) {
        auto reader = Member(f, 1);
        ASSERT_NE(reader, nullptr);
        std::string got;
        ASSERT_TRUE(ReadAll(*reader, pattern, &got)) << reader->error();
        EXPECT_TRUE(got == data) << "requests from " << *pattern.begin();
    }
}

TEST_P(MemberStreamTest, SeekToAnyOffsetThenReadGivesTheBytesThere) {
    const std::string data = Content(GetParam().size, 2);
    Fixture f;
    Open(f, olmtest::OlmBuilder().file("a.xml", data, GetParam().method));
    auto reader = Member(f, 0);
    ASSERT_NE(reader, nullptr);
    std::mt19937_64 rng(3);
    std::vector<char> buffer(5000);
    // Random jumps both ways, the ends included, reading a little at each.
    std::vector<uint64_t> offsets = {0, data.size(), data.size() - 1, 1, data.size() / 2};
    for (int i = 0; i < 60; ++i) offsets.push_back(rng() % (data.size() + 1));
    for (uint64_t offset : offsets) {
        ASSERT_TRUE(reader->seek(offset)) << offset << ": " << reader->error();
        EXPECT_EQ(reader->tell(), offset);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(rng() % buffer.size() + 1, data.size() - offset));
        size_t done = 0;
        while (done < want) {
            const int64_t got = reader->read(buffer.data() + done, want - done);
            ASSERT_GT(got, 0) << "at " << offset << ": " << reader->error();
            done += static_cast<size_t>(got);
        }
        ASSERT_EQ(std::string(buffer.data(), want), data.substr(offset, want)) << "at " << offset;
    }
    EXPECT_FALSE(reader->seek(data.size() + 1));
}

TEST_P(MemberStreamTest, CorruptMembersFailTheReadThatReachesTheEnd) {
    const std::string data = Content(GetParam().size, 4);
    struct Damage {
        const char *what;
        void (*apply)(olmtest::OlmBuilder &);
    };
    const Damage damages[] = {
        {"CRC mismatch", [](olmtest::OlmBuilder &b) { b.badCrc(); }},
        {"declared size larger than the data", [](olmtest::OlmBuilder &b) { b.claimMoreBytes(100); }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        olmtest::OlmBuilder builder;
        builder.file("bad.xml", data, GetParam().method);
        damage.apply(builder);
        builder.file("next.xml", "after");
        Fixture f;
        Open(f, builder);
        auto reader = Member(f, 0);
        ASSERT_NE(reader, nullptr);
        std::string got;
        EXPECT_FALSE(ReadAll(*reader, 4096, &got));
        EXPECT_FALSE(reader->error().empty());
        EXPECT_NE(reader->error().find("bad.xml"), std::string::npos) << reader->error();
        EXPECT_LT(reader->read(&got, 1), 0) << "a failed stream stays failed";
        // The other member is not affected.
        auto next = Member(f, 1);
        ASSERT_NE(next, nullptr);
        std::string tail;
        EXPECT_TRUE(ReadAll(*next, 7, &tail)) << next->error();
        EXPECT_EQ(tail, "after");
    }
}

TEST_P(MemberStreamTest, CrcIsCheckedAfterASeekPastUnreadBytes) {
    const std::string data = Content(GetParam().size, 5);
    for (bool bad : {false, true}) {
        olmtest::OlmBuilder builder;
        builder.file("a.xml", data, GetParam().method);
        if (bad) builder.badCrc();
        Fixture f;
        Open(f, builder);
        auto reader = Member(f, 0);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(reader->seek(data.size() / 3));
        std::string got;
        EXPECT_EQ(ReadAll(*reader, 4096, &got), !bad) << reader->error();
        if (!bad) {
            EXPECT_TRUE(got == data.substr(data.size() / 3));
        }
    }
}

TEST_P(MemberStreamTest, MixedRequestSizesGiveTheWholeMember) {
    // Small requests are served from a read-ahead chunk, requests that take a whole chunk or the
    // rest of the member go straight to the caller: the sequences cross between the two inside a
    // chunk, at its end and at the member's end.
    const std::string data = Content(GetParam().size, 10);
    Fixture f;
    Open(f, olmtest::OlmBuilder().file("a.xml", data, GetParam().method).file("b.xml", "next"));
    const std::vector<std::vector<size_t>> sequences = {
        {10, data.size()},                   // the rest of the member after a little
        {10, 65536, 1, 100000},              // a whole chunk's worth that starts inside the read-ahead
        {65535, 1, 1, 65536, 3},             // the read-ahead ends exactly where a request does
        {data.size() - 1, 5},                // the last byte alone, its request past the end
    };
    for (const std::vector<size_t> &sequence : sequences) {
        auto reader = Member(f, 0);
        ASSERT_NE(reader, nullptr);
        std::string got;
        std::vector<char> buffer;
        for (size_t k = 0; got.size() < data.size(); ++k) {
            const size_t want = sequence[std::min(k, sequence.size() - 1)];
            buffer.resize(want);
            const int64_t n = reader->read(buffer.data(), want);
            ASSERT_GT(n, 0) << "request " << k << " of " << want << ": " << reader->error();
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        EXPECT_TRUE(got == data) << "first request " << sequence[0];
        EXPECT_EQ(reader->read(buffer.data(), 1), 0) << reader->error();
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, MemberStreamTest,
                         ::testing::Values(MethodCase{"stored", Method::Stored, 70000},
                                           MethodCase{"deflated", Method::Deflated, 70000},
                                           MethodCase{"stored_large", Method::Stored, 3u << 20},
                                           MethodCase{"deflated_large", Method::Deflated, 3u << 20}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(MemberStreamEdgeTest, DeflatedDataPastTheDeclaredSizeIsAnError) {
    const std::string data = Content(200000, 6);
    Fixture f;
    Open(f, olmtest::OlmBuilder().file("a.xml", data, Method::Deflated).leaveBytesPastEnd(1000));
    auto reader = Member(f, 0);
    ASSERT_NE(reader, nullptr);
    std::string got;
    EXPECT_FALSE(ReadAll(*reader, 4096, &got));
    EXPECT_FALSE(reader->error().empty());
}

TEST(MemberStreamEdgeTest, AbsurdDeclaredSizesFailInsteadOfHanging) {
    // The sizes come from the directory, so any 64-bit value can turn up; the largest once made
    // the inflate output room wrap to zero and the read spin for ever.
    const std::string data = Content(5000, 7);
    for (uint64_t claimed : {UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63}) {
        SCOPED_TRACE(claimed);
        Fixture f;
        Open(f, olmtest::OlmBuilder().file("a.xml", data, Method::Deflated).claimSize(claimed));
        auto reader = Member(f, 0);
        if (reader == nullptr) continue;  // refusing it at the open is as good
        std::string got;
        EXPECT_FALSE(ReadAll(*reader, 4096, &got));
        EXPECT_FALSE(reader->error().empty());
        EXPECT_TRUE(data.starts_with(got)) << "what is delivered is the member's own bytes";
    }
}

TEST(MemberStreamEdgeTest, StoredReadsStopAtTheDeclaredSize) {
    // A stored member's extra bytes are indistinguishable from what follows it; the declared part
    // (which its CRC covers) is the member.
    Fixture f;
    Open(f, olmtest::OlmBuilder().file("a.xml", "0123456789", Method::Stored).leaveBytesPastEnd(4));
    auto reader = Member(f, 0);
    ASSERT_NE(reader, nullptr);
    std::string got;
    EXPECT_TRUE(ReadAll(*reader, 3, &got)) << reader->error();
    EXPECT_EQ(got, "012345");
}

TEST(MemberStreamEdgeTest, EmptyMembersAndFolders) {
    Fixture f;
    Open(f, olmtest::OlmBuilder().folder("d/").file("d/empty", "", Method::Stored).file("d/empty.z", "", Method::Deflated));
    for (uint64_t index : {0, 1, 2}) {
        auto reader = Member(f, index);
        ASSERT_NE(reader, nullptr);
        char c;
        EXPECT_EQ(reader->read(&c, 1), 0) << index << ": " << reader->error();
        EXPECT_TRUE(reader->seek(0));
    }
}

TEST(MemberStreamEdgeTest, AccessPointsAreRecordedForLargeDeflatedMembers) {
    const std::string data = Content(5u << 20, 7);
    Fixture f;
    Open(f, olmtest::OlmBuilder().file("a.xml", data, Method::Deflated));
    auto reader = Member(f, 0);
    ASSERT_NE(reader, nullptr);
    std::string got;
    ASSERT_TRUE(ReadAll(*reader, 1 << 16, &got)) << reader->error();
    EXPECT_GE(reader->accessPoints(), 3u);
    // Backwards to just after each point and just before it.
    for (uint64_t offset : {uint64_t{4} << 20, (uint64_t{1} << 20) + 1, (uint64_t{2} << 20) - 1, uint64_t{10}}) {
        ASSERT_TRUE(reader->seek(offset));
        char buffer[64];
        const int64_t n = reader->read(buffer, sizeof buffer);
        ASSERT_EQ(n, 64) << reader->error();
        EXPECT_EQ(std::string(buffer, 64), data.substr(offset, 64)) << offset;
    }
}

TEST(MemberStreamEdgeTest, AccessPointsStayWithinTheirLimit) {
    const std::string data = Content(3u << 20, 8);
    Fixture f;
    Open(f, olmtest::OlmBuilder().file("a.xml", data, Method::Deflated));
    auto reader = Member(f, 0);
    ASSERT_NE(reader, nullptr);
    reader->setIndexLimits(64 * 1024, 6);  // the 3 MiB member would want about 48 points
    std::string got;
    ASSERT_TRUE(ReadAll(*reader, 4096, &got)) << reader->error();
    EXPECT_TRUE(got == data);
    EXPECT_GE(reader->accessPoints(), 3u);
    EXPECT_LE(reader->accessPoints(), 6u);
    // Thinned points still restore to the right bytes.
    std::mt19937_64 rng(9);
    char buffer[300];
    for (int i = 0; i < 40; ++i) {
        const uint64_t offset = rng() % (data.size() - sizeof buffer);
        ASSERT_TRUE(reader->seek(offset));
        ASSERT_EQ(reader->read(buffer, sizeof buffer), static_cast<int64_t>(sizeof buffer)) << reader->error();
        ASSERT_EQ(std::string(buffer, sizeof buffer), data.substr(offset, sizeof buffer)) << offset;
    }
}

}  // namespace
