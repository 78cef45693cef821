// Tests of the listing on the real example export: every item under its folder, nothing else.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

#include "listing_support.h"

namespace {

using listingtest::TheModule;

// OLM_SHARED_DIR has to be a string literal, because it is joined to the rest of the path by
// placing the two side by side.
const std::string kExport = OLM_SHARED_DIR "/fixtures/outlook_example.olm";

TEST(RealExport, ListsEveryItemUnderItsFolder) {
    struct stat info {};
    // The export is optional: where it cannot be found the test is skipped and does not fail.
    if (stat(kExport.c_str(), &info) != 0) GTEST_SKIP() << kExport << " is absent";
    std::string error;
    auto archive = olmhost::Archive::open(kExport, &error);
    ASSERT_NE(archive, nullptr) << error;
    olmhost::Listing listing;
    ASSERT_TRUE(olmhost::ListArchive(TheModule(), archive, &listing, &error)) << error;
    // The message is only evaluated when the check fails, and then the list has at least one
    // element, so front() is never called on an empty list.
    EXPECT_TRUE(listing.failures.empty()) << listing.failures.front().entry_name << ": " << listing.failures.front().reason;
    // The total agrees with the counts by kind below: 7 + 5 + 2 + 8 + 5 + 1 = 28. Stopping here on
    // a mismatch also protects the use of nodes[0] at the end.
    ASSERT_EQ(listing.nodes.size(), 28u);

    std::map<std::string, int> byKind;
    std::map<std::string, std::set<std::string>> foldersByKind;
    for (uint32_t i = 0; i < listing.nodes.size(); ++i) {
        const olmhost::ListedNode& node = listing.nodes[i];
        EXPECT_EQ(node.number, i);
        ++byKind[olmhost::KindName(node.kind)];
        // A set keeps each folder once however many items lie in it, so the checks below compare
        // which folders occur and byKind compares how many items.
        foldersByKind[olmhost::KindName(node.kind)].insert(node.folderPath());
        // Every node names its file; Categories.xml (the first entry) lists nothing.
        const std::string entry(archive->name(node.locator.entry_index));
        EXPECT_NE(entry, "Categories.xml");
        // The slash is part of the comparison, so a folder whose name merely starts the same does
        // not match: for "Local/Tasks" the first 12 characters of the entry name must be
        // "Local/Tasks/".
        EXPECT_EQ(entry.substr(0, node.folderPath().size() + 1), node.folderPath() + "/") << entry;
        EXPECT_NE(node.title.find(".msg"), std::string::npos);
    }
    // Whole maps are compared, so a kind that is not expected fails the test just as a wrong count
    // does.
    EXPECT_EQ(byKind, (std::map<std::string, int>{
                          {"email", 7}, {"contact", 5}, {"group", 2}, {"calendar", 8}, {"task", 5}, {"note", 1}}));
    // Indexing with a kind that never occurred yields an empty set, which fails the comparison
    // without any special case.
    EXPECT_EQ(foldersByKind["contact"], std::set<std::string>{"Local/Address Book"});
    EXPECT_EQ(foldersByKind["group"], std::set<std::string>{"Local/Address Book"});
    EXPECT_EQ(foldersByKind["calendar"], std::set<std::string>{"Local/Calendar"});
    EXPECT_EQ(foldersByKind["task"], std::set<std::string>{"Local/Tasks"});
    EXPECT_EQ(foldersByKind["note"], std::set<std::string>{"Local/Notes"});
    EXPECT_EQ(foldersByKind["email"], (std::set<std::string>{"Local/com.microsoft.__Messages/Outlook PST/Inbox",
                                                             "Local/com.microsoft.__Messages/Outlook PST/Drafts",
                                                             "Local/com.microsoft.__Messages/Outlook PST/Archive",
                                                             "Local/com.microsoft.__Messages/Drafts"}));
    // A contact is named by its display name, and its modification date is listed.
    const olmhost::ListedNode& tom = listing.nodes[0];
    EXPECT_EQ(tom.kind, olmhost::ItemKind::Contact);
    EXPECT_EQ(tom.title, "tom.msg");
    // A null result means the node has no such field, so the test must stop here before the next
    // line dereferences it.
    ASSERT_NE(tom.field(0x13681), nullptr);
    EXPECT_EQ(tom.field(0x13681)->value, "2018-06-16T18:44:58");
}

// A long listing renews its document every so many entries; renewed after every entry, the
// real export lists the very same nodes, numbered on across documents.
TEST(RealExport, ListsTheSameInDocumentsOfOneEntry) {
    struct stat info {};
    if (stat(kExport.c_str(), &info) != 0) GTEST_SKIP() << kExport << " is absent";
    std::string error;
    auto archive = olmhost::Archive::open(kExport, &error);
    ASSERT_NE(archive, nullptr) << error;
    // Each call starts with a listing of its own and fills it through the callbacks. The check
    // inside is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    const auto list = [&](uint64_t perDocument) {
        olmhost::Listing listing;
        olmhost::ListOptions options;
        options.entries_per_document = perDocument;
        options.onNode = [&listing](const olmhost::ListedNode& node) { listing.nodes.push_back(node); };
        options.onFailure = [&listing](const olmhost::ListingFailure& f) { listing.failures.push_back(f); };
        EXPECT_TRUE(olmhost::ListArchive(TheModule(), archive, options, &error)) << error;
        return listing;
    };
    const olmhost::Listing whole = list(4096), renewed = list(1);
    // Failures are compared by number only; the nodes are compared one by one below.
    EXPECT_EQ(renewed.failures.size(), whole.failures.size());
    ASSERT_EQ(renewed.nodes.size(), whole.nodes.size());
    for (size_t i = 0; i < whole.nodes.size(); ++i) {
        const olmhost::ListedNode &a = whole.nodes[i], &b = renewed.nodes[i];
        // Numbers must run on when a document is replaced: if each new one began again at 0, the
        // numbers would part from those of the other listing.
        EXPECT_EQ(b.number, a.number);
        EXPECT_EQ(b.path(), a.path());
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.locator.entry_index, a.locator.entry_index);
        // Stops before the loop below could index past the shorter of the two field lists. Fields
        // are compared by position, so their order has to agree as well.
        ASSERT_EQ(b.fields.size(), a.fields.size()) << a.path();
        for (size_t f = 0; f < a.fields.size(); ++f) {
            EXPECT_EQ(b.fields[f].label, a.fields[f].label);
            EXPECT_EQ(b.fields[f].value, a.fields[f].value);
        }
    }
}

}  // namespace
