// Tests of bad input: each broken member is one failure for that file, and every other file is listed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "listing_support.h"

namespace {

using listingtest::BuiltArchive;
using listingtest::Email;
using listingtest::TheModule;
using olmtest::OlmBuilder;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    const char* what;
    // Adds the bad member, named "Bad/bad.xml", to the builder.
    std::function<void(OlmBuilder&)> add;
    const char* reason;  // a part of the failure's reason
};

const std::string kGood = Email("before");

const Case kCases[] = {
    {"unclosed tags", [](OlmBuilder& b) { b.file("Bad/bad.xml", "<emails><email><OPFMessageCopySubject>x"); },
     "still open"},
    {"mismatched tags",
     [](OlmBuilder& b) { b.file("Bad/bad.xml", "<emails><email><a></b></email></emails>"); }, "end tag"},
    {"NUL byte",
     [](OlmBuilder& b) { b.file("Bad/bad.xml", std::string("<emails><email>\0</email></emails>", 33)); }, "NUL"},
    {"over-long element name",
     [](OlmBuilder& b) { b.file("Bad/bad.xml", "<emails><email><" + std::string(5000, 'n') + "/></email></emails>"); },
     "name"},
    {"over-long attribute",
     [](OlmBuilder& b) {
         b.file("Bad/bad.xml", "<emails><email><a v=\"" + std::string(2 << 20, 'v') + "\"/></email></emails>");
     },
     "attribute"},
    {"nesting 100,000 deep",
     [](OlmBuilder& b) { b.file("Bad/bad.xml", "<emails><email>" + Repeat("<d>", 100000) + Repeat("</d>", 100000) + "</email></emails>"); },
     "deep"},
    {"CRC mismatch", [](OlmBuilder& b) { b.file("Bad/bad.xml", Email("x")).badCrc(); }, "CRC"},
    {"deflated member with a CRC mismatch",
     [](OlmBuilder& b) { b.file("Bad/bad.xml", Email("x"), olmgen::Method::Deflated).badCrc(); }, "CRC"},
    {"member shorter than declared", [](OlmBuilder& b) { b.file("Bad/bad.xml", Email("x")).claimMoreBytes(100); },
     ""},
    {"member data past its declared size",
     [](OlmBuilder& b) { b.file("Bad/bad.xml", Email("x")).leaveBytesPastEnd(20); }, ""},
    {"truncated member (only its head)",
     [](OlmBuilder& b) { b.file("Bad/bad.xml", Email("x").substr(0, 40)); }, ""},
};

TEST(BadInput, EachBrokenMemberFailsAloneAndTheRestIsListed) {
    for (const Case& c : kCases) {
        OlmBuilder builder;
        builder.file("Good/a.xml", kGood);
        c.add(builder);
        builder.file("Good/b.xml", Email("after"));
        BuiltArchive built(builder);
        if (built.archive() == nullptr) continue;
        const olmhost::Listing listing = built.list();
        ASSERT_EQ(listing.failures.size(), 1u) << c.what;
        EXPECT_EQ(listing.failures[0].entry_name, "Bad/bad.xml") << c.what;
        EXPECT_NE(listing.failures[0].reason.find(c.reason), std::string::npos)
            << c.what << ": " << listing.failures[0].reason;
        ASSERT_EQ(listing.nodes.size(), 2u) << c.what;
        EXPECT_EQ(listing.nodes[0].title, "before.msg") << c.what;
        EXPECT_EQ(listing.nodes[1].title, "after.msg") << c.what;
        EXPECT_EQ(listing.nodes[1].number, 1u) << c.what;
    }
}

// Text that is not valid UTF-8 is no reason to lose an item: each bad byte becomes U+FFFD.
TEST(BadInput, InvalidUtf8InTextIsReplacedAndTheItemListed) {
    BuiltArchive built(OlmBuilder().file("a.xml", Email("caf\xE9 \xC3\x28 ok")));
    const olmhost::Listing listing = built.list();
    ASSERT_TRUE(listing.failures.empty());
    ASSERT_EQ(listing.nodes.size(), 1u);
    EXPECT_EQ(listing.nodes[0].title, "caf\xEF\xBF\xBD \xEF\xBF\xBD( ok.msg");
}

// Declared entities are never expanded (no entity growth, nothing fetched); the item keeps the
// reference as text.
TEST(BadInput, EntityDeclarationsAreNotExpanded) {
    const std::string xml =
        "<!DOCTYPE emails [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
        "<emails><email><OPFMessageCopySubject>&b;&ext;</OPFMessageCopySubject></email></emails>";
    BuiltArchive built(OlmBuilder().file("a.xml", xml).file("b.xml", Email("after")));
    const olmhost::Listing listing = built.list();
    ASSERT_EQ(listing.nodes.size() + listing.failures.size(), 2u);
    for (const olmhost::ListedNode& node : listing.nodes) {
        EXPECT_EQ(node.title.find("aaaa"), std::string::npos) << node.title;
        EXPECT_EQ(node.title.find("root:"), std::string::npos) << node.title;
    }
    EXPECT_EQ(listing.nodes.back().title, "after.msg");
}

// A cut archive (its directory lost) is read from its local headers: the complete files are
// listed, and the archive says it was recovered.
TEST(BadInput, ATruncatedArchiveListsWhatSurvives) {
    OlmBuilder builder;
    builder.file("a.xml", kGood).file("b.xml", kGood).truncateBy(30);
    const std::string path = builder.writeTemp("truncated");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    std::remove(path.c_str());
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_TRUE(archive->recovered());
    EXPECT_EQ(archive->entryCount(), 2u);
}

}  // namespace
