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
// count must hold however the host splits the walk.
TEST(ListingModel, FailuresNameTheirEntryWhereverTheWalkIsSplit) {
    OlmBuilder builder;
    builder.file("a.xml", Email("a")).folder("F/").file("F/bad1.xml", "<emails><email>").file("b.xml", Email("b"));
    builder.file("F/bad2.xml", Email("x")).badCrc();
    builder.file("c.xml", Email("c"));
    BuiltArchive built(builder);
    for (const uint64_t split : {1u, 2u, 100u}) {
        olmhost::Listing listing;
        olmhost::ListOptions options;
        options.onNode = [&listing](const olmhost::ListedNode& node) { listing.nodes.push_back(node); };
        options.onFailure = [&listing](const olmhost::ListingFailure& f) { listing.failures.push_back(f); };
        options.stopAfter = [split](uint64_t entry) { return (entry + 1) % split == 0; };
        std::string error;
        ASSERT_TRUE(olmhost::ListArchive(TheModule(), built.archive(), options, &error)) << error;
        ASSERT_EQ(listing.failures.size(), 2u) << split;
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
    olmhost::Listing listing;
    olmhost::ListOptions options;
    options.first_entry = 1;
    options.onNode = [&listing](const olmhost::ListedNode& node) { listing.nodes.push_back(node); };
    std::string error;
    ASSERT_TRUE(olmhost::ListArchive(TheModule(), built.archive(), options, &error)) << error;
    ASSERT_EQ(listing.nodes.size(), 2u);
    EXPECT_EQ(listing.nodes[0].title, "b.msg");
    EXPECT_EQ(listing.nodes[0].locator.entry_index, 1u);
}

}  // namespace
