// Extraction tests: a member read through once lets later readers restore near its end without a
// second pass, and never lets a damaged member read as complete.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/archive.h"
#include "host/member_reader.h"
#include "support/olm_builder.h"

namespace {

// Writes an archive holding one member four ways, stored and deflated, with an intact and with a
// bad CRC, then reads that member through two readers in turn. The first reads to the end and is
// destroyed, so whatever the second gains from that pass has to be kept by the archive object they
// share. After the seek, the tail must match the data for an intact member, and the read must end
// in an error for a damaged one.
std::string Text(size_t size) {
    std::string s;
    s.reserve(size);
    // The multiplier keeps neighbouring lines different: i = 1 gives 7919, i = 2 gives 15838 and i
    // = 13 gives 102947 % 100003 = 2944. The last line may run past size, and the resize cuts it.
    for (size_t i = 0; s.size() < size; ++i) s += "<contact n=\"" + std::to_string(i * 7919 % 100003) + "\"/>\n";
    s.resize(size);
    return s;
}

// A read returns 0 at the end and a negative number on failure, so ok tells the two apart. Bytes
// read before a failure are still returned.
std::string ReadAll(olmhost::MemberReader& reader, bool* ok) {
    std::string out(65536, '\0'), all;
    int64_t got = 0;
    while ((got = reader.read(out.data(), out.size())) > 0) all.append(out.data(), static_cast<size_t>(got));
    *ok = got == 0;
    return all;
}

TEST(RestoreAfterListing, TailReadsWithoutASecondPass) {
    const std::string data = Text(5u << 20);
    struct Row {
        const char* name;
        olmgen::Method method;
        bool damaged;
    };
    const Row rows[] = {
        {"stored", olmgen::Method::Stored, false},
        {"deflated", olmgen::Method::Deflated, false},
        {"stored, bad CRC", olmgen::Method::Stored, true},
        {"deflated, bad CRC", olmgen::Method::Deflated, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        olmtest::OlmBuilder builder;
        builder.file("Local/Address Book/Contacts.xml", data, row.method);
        if (row.damaged) builder.badCrc();
        const std::string path = builder.writeTemp("restore");
        std::string error;
        auto archive = olmhost::Archive::open(path, &error);
        ASSERT_NE(archive, nullptr) << error;

        auto first = archive->openMember(0, &error);
        ASSERT_NE(first, nullptr) << error;
        bool ok = false;
        const std::string all = ReadAll(*first, &ok);
        EXPECT_EQ(ok, !row.damaged);
        first.reset();  // its access points stay with the archive
        EXPECT_EQ(archive->crcVerified(0), !row.damaged);

        auto second = archive->openMember(0, &error);
        ASSERT_NE(second, nullptr) << error;
        const uint64_t at = data.size() - 1000;
        ASSERT_TRUE(second->seek(at));
        const std::string tail = ReadAll(*second, &ok);
        if (row.damaged) {
            EXPECT_FALSE(ok) << "a damaged member must not read as complete after a restore";
        } else {
            EXPECT_TRUE(ok) << second->error();
            EXPECT_EQ(tail, data.substr(at));
            if (row.method == olmgen::Method::Deflated) {
                // This reader sought straight to the tail, so the points it counts are those left
                // by the first reader's pass.
                EXPECT_GT(second->accessPoints(), 0u);
            }
        }
        std::remove(path.c_str());
    }
}

}  // namespace
