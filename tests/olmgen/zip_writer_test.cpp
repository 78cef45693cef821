// The zip writer: streamed members, the central-directory spill, and byte-level agreement with a
// real export's headers.
#include <gtest/gtest.h>

#include <zip.h>

#include <string>

#include "archive_scan.h"
#include "olmgen/zip_writer.h"
#include "support/olm_builder.h"

namespace {

using olmgen::Method;
using olmgen::MemorySink;
using olmgen::ZipWriter;
using olmgen_test::readAll;

std::string sample(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>("<email>&\r\n xyz"[i * 7 % 15] + (i / 97) % 3);
    return s;
}

TEST(ZipWriter, StreamedMembersEqualWholeOnes) {
    const std::string data = sample(300000);
    for (Method method : {Method::Stored, Method::Deflated}) {
        MemorySink whole;
        {
            ZipWriter z(whole);
            z.addFile("a.xml", data, method);
            z.addFile("empty.xml", "", method);
            z.finish();
        }
        for (std::size_t piece : {1ul, 7ul, 4096ul, 1ul << 20}) {
            MemorySink streamed;
            ZipWriter z(streamed);
            z.beginFile("a.xml", method);
            for (std::size_t i = 0; i < data.size(); i += piece) z.write(std::string_view(data).substr(i, piece));
            z.endFile();
            z.beginFile("empty.xml", method);
            z.endFile();
            z.finish();
            EXPECT_EQ(streamed.bytes(), whole.bytes()) << "method " << static_cast<int>(method) << ", pieces of " << piece;
        }
        const std::string path = olmtest::tempPath("zipwriter", ".olm");
        olmtest::writeFile(path, whole.bytes());
        std::string error;
        auto members = readAll(path, error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0].data, data);
        EXPECT_EQ(members[1].data, "");
        std::remove(path.c_str());
    }
}

// Past a few megabytes the central directory goes to a temporary file; every record must come
// back, in order.
TEST(ZipWriter, HugeCentralDirectoryKeepsEveryEntryInOrder) {
    MemorySink sink;
    ZipWriter z(sink);
    const int n = 70000;
    const std::string pad(90, 'x');
    for (int i = 0; i < n; ++i) z.addFolder("Local/" + pad + "/" + std::to_string(i) + "/");
    z.addFile("last.xml", "<notes/>");
    z.finish();
    const auto raw = olmgen_test::walk(sink.bytes());
    ASSERT_TRUE(raw.ok) << raw.error;
    ASSERT_EQ(raw.entries.size(), static_cast<std::size_t>(n + 1));
    for (int i : {0, 1, 47000, n - 1}) EXPECT_EQ(raw.entries[static_cast<std::size_t>(i)].name, "Local/" + pad + "/" + std::to_string(i) + "/");
    EXPECT_EQ(raw.entries.back().name, "last.xml");
}

// The first member and the end records of the real export, rebuilt from the same bytes, must
// come out the same, apart from positions that depend on what follows.
TEST(ZipWriter, HeadersMatchTheRealExportByteForByte) {
    const std::string fixture = olmgen_test::fixturePath();
    if (fixture.empty()) GTEST_SKIP() << "shared example export not present";
    const std::string real = olmgen_test::slurp(fixture);
    std::string error;
    const auto members = readAll(fixture, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(members.at(0).name, "Categories.xml");

    MemorySink sink;
    ZipWriter z(sink);
    z.addFile(members[0].name, members[0].data);
    z.finish();
    const std::string& ours = sink.bytes();

    const std::size_t local = 30 + members[0].name.size() + 20;
    EXPECT_EQ(ours.substr(0, local + members[0].data.size()), real.substr(0, local + members[0].data.size()))
        << "local header and data";

    const auto realRaw = olmgen_test::walk(real);
    ASSERT_TRUE(realRaw.ok) << realRaw.error;
    // Central record of the first entry: find it in both.
    const std::size_t ourCd = local + members[0].data.size();
    const std::size_t cdLen = 46 + members[0].name.size() + 28;
    const std::size_t realCd = real.find(ours.substr(ourCd, 20));
    ASSERT_NE(realCd, std::string::npos) << "central record prefix not found in the real export";
    EXPECT_EQ(ours.substr(ourCd, cdLen), real.substr(realCd, cdLen)) << "central record";

    // End records: ZIP64 end up to its counts, the locator's disk fields, the classic record.
    const std::size_t ourEnd64 = ourCd + cdLen, realEnd64 = real.size() - 22 - 20 - 56;
    EXPECT_EQ(ours.substr(ourEnd64, 24), real.substr(realEnd64, 24)) << "ZIP64 end record";
    EXPECT_EQ(ours.substr(ours.size() - 42, 8), real.substr(real.size() - 42, 8)) << "locator";
    EXPECT_EQ(ours.substr(ours.size() - 26, 4), real.substr(real.size() - 26, 4)) << "locator's disk count";
    EXPECT_EQ(ours.substr(ours.size() - 22), real.substr(real.size() - 22)) << "classic end record";
}

}  // namespace
