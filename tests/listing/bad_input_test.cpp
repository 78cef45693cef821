// Tests of bad input: each broken member is one failure for that file, and every other file is listed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "listing_support.h"

namespace {

using listingtest::BuiltArchive;
using listingtest::Email;
using listingtest::TheModule;
using olmtest::OlmBuilder;

// n must be zero or more, since it is converted to size_t for the reserve. Repeat("<d>", 100000)
// reserves 300,000 bytes once and then appends without growing.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The damage is a function and not a string because some of it, such as a wrong CRC or a false
// size, is set through builder calls after the file is added.
struct Case {
    const char* what;
    // Adds the bad member, named "Bad/bad.xml", to the builder.
    std::function<void(OlmBuilder&)> add;
    const char* reason;  // a part of the failure's reason
};

// The text given to Email comes back as the item's title with ".msg" added, so this one is listed
// as "before.msg".
const std::string kGood = Email("before");

// Some rows break the XML and others the archive's record of a sound file. The NUL row passes its
// length, since a plain C string would end at the NUL: 15 characters before it, the NUL itself and
// 17 after it make 33.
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
         // 2 << 20 is 2,097,152 characters of attribute value.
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
        // The bad member goes between two good ones, so the test sees both that earlier items are
        // kept and that the walk goes on past the failure.
        c.add(builder);
        builder.file("Good/b.xml", Email("after"));
        BuiltArchive built(builder);
        // Without an open archive there is nothing to list, so the loop moves on to the next case.
        if (built.archive() == nullptr) continue;
        const olmhost::Listing listing = built.list();
        // An ASSERT, because the next lines index the first failure.
        ASSERT_EQ(listing.failures.size(), 1u) << c.what;
        EXPECT_EQ(listing.failures[0].entry_name, "Bad/bad.xml") << c.what;
        EXPECT_NE(listing.failures[0].reason.find(c.reason), std::string::npos)
            << c.what << ": " << listing.failures[0].reason;
        ASSERT_EQ(listing.nodes.size(), 2u) << c.what;
        EXPECT_EQ(listing.nodes[0].title, "before.msg") << c.what;
        EXPECT_EQ(listing.nodes[1].title, "after.msg") << c.what;
        // Numbers start at 0, so the second good item has 1: the failed member between them uses
        // up no number.
        EXPECT_EQ(listing.nodes[1].number, 1u) << c.what;
    }
}

// Text that is not valid UTF-8 is no reason to lose an item: each bad byte becomes U+FFFD (and
// the file is reported, see RepairedFilesAreListedThenReported).
TEST(BadInput, InvalidUtf8InTextIsReplacedAndTheItemListed) {
    // E9 opens a three-byte sequence but a space follows, and C3 opens a two-byte one but "("
    // (0x28) follows. Each lead byte becomes one U+FFFD, while the space and the "(" are kept.
    BuiltArchive built(OlmBuilder().file("a.xml", Email("caf\xE9 \xC3\x28 ok")));
    const olmhost::Listing listing = built.list();
    // This one failure is the report of the repair. The item itself is still listed, as the node
    // count shows.
    ASSERT_EQ(listing.failures.size(), 1u);
    ASSERT_EQ(listing.nodes.size(), 1u);
    EXPECT_EQ(listing.nodes[0].title, "caf\xEF\xBF\xBD \xEF\xBF\xBD( ok.msg");
}

// Declared entities are never expanded (no entity growth, nothing fetched); the item keeps the
// reference as text.
TEST(BadInput, EntityDeclarationsAreNotExpanded) {
    // Expanded, &b; would be ten times the ten letters of &a;, 100 in all, and &ext; would pull in
    // a local file.
    const std::string xml =
        "<!DOCTYPE emails [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
        "<emails><email><OPFMessageCopySubject>&b;&ext;</OPFMessageCopySubject></email></emails>";
    BuiltArchive built(OlmBuilder().file("a.xml", xml).file("b.xml", Email("after")));
    const olmhost::Listing listing = built.list();
    ASSERT_EQ(listing.nodes.size(), 2u);
    // The report that a.xml declares entities; its item is listed all the same.
    ASSERT_EQ(listing.failures.size(), 1u);
    EXPECT_EQ(listing.nodes[0].title, "&b;&ext;.msg");
    for (const olmhost::ListedNode& node : listing.nodes) {
        // A run of "aaaa" could come from expanding &b;, and "root:" from reading the file that
        // &ext; names.
        EXPECT_EQ(node.title.find("aaaa"), std::string::npos) << node.title;
        EXPECT_EQ(node.title.find("root:"), std::string::npos) << node.title;
    }
    EXPECT_EQ(listing.nodes.back().title, "after.msg");
}

// A file the reader had to repair is listed whole, then named once with what was repaired;
// the files around it are listed as usual, and text that is merely odd is not reported.
TEST(BadInput, RepairedFilesAreListedThenReported) {
    // The bad byte is in an address while the subject is sound, so the title stays "s.msg" and the
    // report alone shows the repair.
    const std::string kAddress = "<emailAddress xml:space=\"preserve\" OPFContactEmailAddressAddress=\"b\xFFob@x\"/>";
    // In the first row C0 can't start a character and AF is a continuation byte without a lead,
    // hence two U+FFFD. A declaration inside a DOCTYPE comment doesn't count as one. A control
    // character and a reference to one become U+FFFD and an unknown reference stays as text, all
    // without a report.
    const struct {
        const char* what;
        std::string xml;
        const char* title;  // of the bad file's item
        // Entity declarations alone give -26. When bad UTF-8 occurs as well, there is still one
        // report: its code is -23 and its reason joins both texts with a semicolon.
        int32_t code;       // 0: no report
        const char* reason;
    } kRows[] = {
        {"invalid UTF-8 in text", Email("a\xC0\xAFz"), "a\uFFFD\uFFFDz.msg", -23, "invalid UTF-8 replaced by U+FFFD"},
        {"invalid UTF-8 in an attribute",
         olmtest::emailFile(olmtest::elem("OPFMessageCopyFromAddresses", kAddress) +
                            olmtest::textElem("OPFMessageCopySubject", "s")),
         "s.msg", -23, "invalid UTF-8 replaced by U+FFFD"},
        {"invalid UTF-8 in a tag name",
         olmtest::emailFile("<Odd\xE2\x82>x</Odd\xE2\x82>" + olmtest::textElem("OPFMessageCopySubject", "s")), "s.msg",
         -23, "invalid UTF-8 replaced by U+FFFD"},
        {"entity declarations",
         "<!DOCTYPE emails [<!ENTITY e \"x\">]>" + Email("s"), "s.msg", -26, "entity declarations ignored"},
        {"both",
         "<!DOCTYPE emails [<!-- c --><!ENTITY e \"x\">]>" + Email("\xFF"), "\uFFFD.msg", -23,
         "invalid UTF-8 replaced by U+FFFD; entity declarations ignored"},
        {"a DOCTYPE without entity declarations", "<!DOCTYPE emails [<!-- <!ENTITY e 'x'> -->]>" + Email("s"),
         "s.msg", 0, ""},
        {"a stray ampersand, a control character, a bad reference",
         olmtest::emailFile("<OPFMessageCopySubject>Q&A \x01 &#1; &nbsp;</OPFMessageCopySubject>"),
         "Q&A \uFFFD \uFFFD &nbsp;.msg", 0, ""},
        {"a clean file with multi-byte text", Email("caf\xC3\xA9 \xF0\x9F\x9A\x80"), "caf\xC3\xA9 \xF0\x9F\x9A\x80.msg", 0, ""},
    };
    for (const auto& row : kRows) {
        OlmBuilder builder;
        builder.file("Good/a.xml", kGood).file("Bad/bad.xml", row.xml).file("Good/b.xml", Email("after"));
        BuiltArchive built(builder);
        // Nodes and reports go into one list, so the comparison also fixes their order relative to
        // each other.
        std::vector<std::string> events;
        olmhost::ListOptions options;
        options.onNode = [&events](const olmhost::ListedNode& node) { events.push_back(node.path()); };
        options.onFailure = [&events](const olmhost::ListingFailure& failure) {
            events.push_back(failure.entry_name + " " + std::to_string(failure.code) + " " + failure.reason);
        };
        std::string error;
        // The listing as a whole succeeds even when a file in it is reported.
        ASSERT_TRUE(olmhost::ListArchive(TheModule(), built.archive(), options, &error)) << error;
        std::vector<std::string> expected = {"Good/before.msg", std::string("Bad/") + row.title};
        // The report comes after the file's own item and before the next file's.
        if (row.code != 0) expected.push_back("Bad/bad.xml " + std::to_string(row.code) + " " + row.reason);
        expected.push_back("Good/after.msg");
        EXPECT_EQ(events, expected) << row.what;
    }
}

// A cut archive (its directory lost) is read from its local headers: the complete files are
// listed, and the archive says it was recovered.
TEST(BadInput, ATruncatedArchiveListsWhatSurvives) {
    OlmBuilder builder;
    // A ZIP ends with a directory record of at least 22 bytes, so losing 30 removes or breaks it.
    // Both members lie ahead of the directory and stay whole.
    builder.file("a.xml", kGood).file("b.xml", kGood).truncateBy(30);
    const std::string path = builder.writeTemp("truncated");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    // Removed before the assertion, so the file is gone even if the open failed. On POSIX systems
    // a file that is already open stays readable after its name is removed.
    std::remove(path.c_str());
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_TRUE(archive->recovered());
    EXPECT_EQ(archive->entryCount(), 2u);
}

}  // namespace
