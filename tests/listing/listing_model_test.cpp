// Tests of the host's listing model: kinds, names, and which entry a failure belongs to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing_support.h"

namespace {

using listingtest::BuiltArchive;
using listingtest::Email;
using listingtest::TheModule;
using olmtest::OlmBuilder;

// Groups carry the contact codes; the model tells them apart by their file's root element,
// whatever stands before it.
TEST(ListingModel, GroupsAreToldFromContactsByTheirFilesRoot) {
    const std::string group = olmtest::elem("group", olmtest::textElem("OPFGroupCopyDisplayName", "G"));
    const std::string contact = olmtest::elem("contact", olmtest::textElem("OPFContactCopyDisplayName", "C"));
    const std::pair<std::string, olmhost::ItemKind> cases[] = {
        {"<groups>" + group + "</groups>", olmhost::ItemKind::Group},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- exported -->\n<!DOCTYPE groups [<!ENTITY x \"y\">]>\n<groups>" +
             group + "</groups>",
         olmhost::ItemKind::Group},
        {"<contacts>" + contact + "</contacts>", olmhost::ItemKind::Contact},
        {"<!-- <groups> --><contacts>" + contact + "</contacts>", olmhost::ItemKind::Contact},
    };
    for (const auto& [xml, kind] : cases) {
        BuiltArchive built(OlmBuilder().file("Local/Address Book/X.xml", xml));
        const olmhost::Listing listing = built.list();
        ASSERT_EQ(listing.nodes.size(), 1u) << xml;
        EXPECT_EQ(listing.nodes[0].kind, kind) << xml;
        EXPECT_EQ(listing.nodes[0].folder, (std::vector<std::string>{"Local", "Address Book"}));
    }
}

// Failures are matched to entries by counting entry breaks from each call's first entry, so the
// count must hold however the host splits the walk, into calls and into renewed documents.
TEST(ListingModel, FailuresNameTheirEntryWhereverTheWalkIsSplit) {
    OlmBuilder builder;
    builder.file("a.xml", Email("a")).folder("F/").file("F/bad1.xml", "<emails><email>").file("b.xml", Email("b"));
    builder.file("F/bad2.xml", Email("x")).badCrc();
    builder.file("c.xml", Email("c"));
    BuiltArchive built(builder);
    const std::pair<uint64_t, uint64_t> splits[] = {{1, 4096}, {2, 4096}, {100, 4096}, {100, 1}, {100, 2}, {2, 3}};
    for (const auto& [split, perDocument] : splits) {
        olmhost::Listing listing;
        olmhost::ListOptions options;
        options.entries_per_document = perDocument;
        options.onNode = [&listing](const olmhost::ListedNode& node) { listing.nodes.push_back(node); };
        options.onFailure = [&listing](const olmhost::ListingFailure& f) { listing.failures.push_back(f); };
        options.stopAfter = [split](uint64_t entry) { return (entry + 1) % split == 0; };
        std::string error;
        ASSERT_TRUE(olmhost::ListArchive(TheModule(), built.archive(), options, &error)) << error;
        ASSERT_EQ(listing.failures.size(), 2u) << split << " " << perDocument;
        EXPECT_EQ(listing.failures[0].entry, 2u);
        EXPECT_EQ(listing.failures[0].entry_name, "F/bad1.xml");
        EXPECT_EQ(listing.failures[1].entry_name, "F/bad2.xml");
        EXPECT_NE(listing.failures[1].reason.find("CRC"), std::string::npos) << listing.failures[1].reason;
        ASSERT_EQ(listing.nodes.size(), 3u);
        EXPECT_EQ(listing.nodes[2].title, "c.msg");
        EXPECT_EQ(listing.nodes[2].number, 2u);
    }
}

TEST(ListingModel, ListingFromASavedEntryOnSkipsTheEntriesBefore) {
    BuiltArchive built(OlmBuilder().file("a.xml", Email("a")).file("b.xml", Email("b")).file("c.xml", Email("c")));
    for (const uint64_t perDocument : {4096u, 1u}) {
        olmhost::Listing listing;
        olmhost::ListOptions options;
        options.first_entry = 1;
        options.entries_per_document = perDocument;
        options.onNode = [&listing](const olmhost::ListedNode& node) { listing.nodes.push_back(node); };
        std::string error;
        ASSERT_TRUE(olmhost::ListArchive(TheModule(), built.archive(), options, &error)) << error;
        ASSERT_EQ(listing.nodes.size(), 2u) << perDocument;
        EXPECT_EQ(listing.nodes[0].title, "b.msg");
        EXPECT_EQ(listing.nodes[0].locator.entry_index, 1u);
        EXPECT_EQ(listing.nodes[1].title, "c.msg");
        EXPECT_EQ(listing.nodes[1].number, 1u);
    }
}

}  // namespace

namespace listingtext {

// Feeds one node's name and one field straight into a ListingSink, the texts cut as given.
struct Piece {
    std::u16string units;
    bool as_character = false;  // sent unit by unit through callback 4 instead of one text
};

static olmhost::ListedNode ListOne(const std::vector<Piece>& name, const std::vector<Piece>& field) {
    olmhost::ListingSink sink(nullptr, nullptr);
    std::vector<olmhost::ListedNode> nodes;
    sink.onNode = [&nodes](const olmhost::ListedNode& node) { nodes.push_back(node); };
    auto send = [&sink](const std::vector<Piece>& pieces) {
        for (const Piece& piece : pieces) {
            if (piece.as_character) {
                for (char16_t unit : piece.units) sink.output(olmhost::Call{OLM_CB_CHARACTER, unit, 0, 0, 0});
            } else {
                sink.output(olmhost::Call{OLM_CB_TEXT, reinterpret_cast<intptr_t>(piece.units.data()),
                                          static_cast<intptr_t>(piece.units.size()), OLM_CHARSET_UTF16, 0});
            }
        }
    };
    const uint32_t label = 0x1366D;
    const uint32_t kind = 0x30000;
    sink.output(olmhost::Call{OLM_CB_TEXT_BEGIN, 0, 0, 0, 0});
    send(name);
    sink.output(olmhost::Call{OLM_CB_SPECIAL_CHAR, 13, 0, 0, 0});
    sink.output(olmhost::Call{OLM_CB_FIELD_BEGIN, 0x290004, 0, reinterpret_cast<intptr_t>(&label), 0});
    sink.output(olmhost::Call{OLM_CB_TEXT_BEGIN, 0, 0, 0, 0});
    send(field);
    sink.output(olmhost::Call{OLM_CB_FIELD_END, 0x290004, 0, 0, 0});
    sink.output(olmhost::Call{OLM_CB_SPECIAL_CHAR, 13, 0, 0, 0});
    sink.output(olmhost::Call{OLM_CB_DATA, reinterpret_cast<intptr_t>(&kind), 0, 0, 0});
    sink.output(olmhost::Call{OLM_CB_BREAK, OLM_BREAK_NODE, 0, 0, 0});
    EXPECT_EQ(nodes.size(), 1u);
    return nodes.empty() ? olmhost::ListedNode{} : nodes[0];
}

}  // namespace listingtext

// The model converts each text to UTF-8 as it arrives: a surrogate pair cut between two texts,
// or between a text and a character, must come out as the one character it is, and an unpaired
// surrogate as U+FFFD, wherever it stands (ASCII runs long enough for the eight-unit step too).
TEST(ListingModel, TextsCutAnywhereConvertAsOneText) {
    using listingtext::Piece;
    const std::u16string clef = u"\U0001D11E";  // a pair: D834 DD1E
    const std::u16string high = clef.substr(0, 1), low = clef.substr(1);
    struct Case {
        std::vector<Piece> field;
        std::string expected;
    };
    const Case cases[] = {
        {{{u"Caf\u00E9 \u20AC " + clef + u" done"}}, "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E done"},
        {{{u"abcdefghij" + high}, {low + u"klmnopqrstuv"}}, "abcdefghij\xF0\x9D\x84\x9Eklmnopqrstuv"},
        {{{u"ab" + high}, {low, true}}, "ab\xF0\x9D\x84\x9E"},
        {{{high, true}, {low + u"x"}}, "\xF0\x9D\x84\x9Ex"},
        {{{u"abcdefgh" + high}}, "abcdefgh\xEF\xBF\xBD"},
        {{{u"a" + high}, {u"b"}}, "a\xEF\xBF\xBD" "b"},
        {{{u"a" + low + u"bcdefghijklmnop"}}, "a\xEF\xBF\xBD" "bcdefghijklmnop"},
        {{{high + high + low}}, "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
        {{{u"0123456789abcdef\u00FC0123456789abcdef"}}, "0123456789abcdef\xC3\xBC" "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        const olmhost::ListedNode node = listingtext::ListOne({{u"Inbox"}, {std::u16string(1, u'\0')}, {u"T.msg"}}, c.field);
        ASSERT_EQ(node.fields.size(), 1u) << c.expected;
        EXPECT_EQ(node.fields[0].value, c.expected);
        EXPECT_EQ(node.folder, (std::vector<std::string>{"Inbox"}));
        EXPECT_EQ(node.title, "T.msg");
    }
    // The name splits at U+0000 after conversion; a high surrogate ending it stays unpaired.
    const olmhost::ListedNode node =
        listingtext::ListOne({{u"Posteingang" + std::u16string(1, u'\0') + u"\u00C4rger" + high},
                              {std::u16string(1, u'\0') + u"Betreff" + high}},
                             {});
    EXPECT_EQ(node.folder, (std::vector<std::string>{"Posteingang", "\xC3\x84rger\xEF\xBF\xBD"}));
    EXPECT_EQ(node.title, "Betreff\xEF\xBF\xBD");
    EXPECT_TRUE(node.fields.empty() || node.fields[0].value.empty());
}
