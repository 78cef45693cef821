// Tests of VwStreamRead through the C ABI: breaks, node numbers, XML names, stopping, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "containers/array_list.h"
#include "boundary/document_state.h"
#include "host/document.h"
#include "host/file_objects.h"
#include "host/recording_sink.h"
#include "listing_support.h"

namespace {

using listingtest::BuiltArchive;
using listingtest::Email;
using listingtest::TheModule;
using olmtest::OlmBuilder;

// One document over an archive, with every callback recorded.
struct Session {
    // Members are built in declaration order, file, sink, doc, whatever order this list has. The
    // doc takes a reference to the sink and opens the file, so both must be declared before it and
    // are destroyed after it.
    explicit Session(const BuiltArchive& built) : file(built.archive()), doc(TheModule(), sink) {
        EXPECT_EQ(doc.open(file.object()), OLM_OPEN_OK);
        // Drops whatever opening the document recorded, so that breaks() and count() start from
        // the first read().
        sink.clear();
    }
    // The break kinds of callback 5, in order.
    std::vector<intptr_t> breaks() const {
        std::vector<intptr_t> kinds;
        for (const auto& call : sink.calls())
            if (call.id == OLM_CB_BREAK) kinds.push_back(call.a);
        return kinds;
    }
    int count(int id) const {
        // Each comparison adds 0 or 1, so the sum is the number of calls with this id since the
        // last sink.clear().
        int n = 0;
        for (const auto& call : sink.calls()) n += call.id == id;
        return n;
    }
    // The module's records: (entry, item) per node, in node-number order.
    std::vector<std::pair<uint64_t, uint32_t>> records() const {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        const DocumentState* state = doc.state();
        // A null node list counts as no records. The list belongs to the document's state and not
        // to the sink, so sink.clear() leaves it alone and it goes on growing from one read() to
        // the next.
        if (state->nodes != nullptr)
            for (const OLMNodeId* id : *state->nodes) out.emplace_back(id->entry_index, id->item_number);
        return out;
    }

    olmhost::DocumentFile file;
    olmhost::RecordingSink sink;
    olmhost::Document doc;
};

std::string ThreeEmails() {
    return olmtest::itemsFile("emails", {olmtest::elem("email", olmtest::textElem("OPFMessageCopySubject", "one")),
                                         olmtest::elem("email", olmtest::textElem("OPFMessageCopySubject", "two")),
                                         olmtest::elem("email", olmtest::textElem("OPFMessageCopySubject", "three"))});
}

TEST(Enumeration, ThreeItemsGiveThreeNodesThenTheEntryAndEndBreaks) {
    BuiltArchive built(OlmBuilder().file("a.xml", ThreeEmails()));
    Session s(built);
    EXPECT_EQ(s.doc.read(), 0);
    // Kind 5 closes a node, 11 closes an entry and 2 ends the archive, so one file of three items
    // gives three 5s, one 11 and the final 2.
    EXPECT_EQ(s.breaks(), (std::vector<intptr_t>{5, 5, 5, 11, 2}));
    // Entries count from 0 but items within a file count from 1, so the first item of the first
    // file is (0, 1).
    EXPECT_EQ(s.records(), (std::vector<std::pair<uint64_t, uint32_t>>{{0, 1}, {0, 2}, {0, 3}}));

    // This is a second, separate walk through ListArchive. It checks the host's view of the
    // archive and neither uses nor changes the session's document, which is read again below.
    const olmhost::Listing listing = built.list();
    ASSERT_EQ(listing.nodes.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listing.nodes[i].number, i);
        EXPECT_EQ(listing.nodes[i].locator.item_number, i + 1);
    }
    EXPECT_EQ(listing.nodes[2].title, "three.msg");

    // Examined already: a further call sends only the end of the archive.
    s.sink.clear();
    EXPECT_EQ(s.doc.read(), 0);
    EXPECT_EQ(s.breaks(), std::vector<intptr_t>{2});
}

// The match is case-sensitive, needs something before the dot, and looks at the first ".xml" only:
// in "a.xml.xml" that one stands at position 1 and does not end the name, so the file is passed
// over although its name ends in ".xml".
TEST(Enumeration, OnlyNamesWhoseFirstDotXmlEndsThemAreXmlFiles) {
    const std::pair<const char*, bool> cases[] = {
        {".xml", false},      {"a.XML", false},       {"a.xml.bak", false}, {"a.xml.xml", false},
        {"b.xml", true},      {"dir/b.xml", true},    {"a.xmlx", false},    {"Local/a b.xml", true},
    };
    for (const auto& [name, isXml] : cases) {
        BuiltArchive built(OlmBuilder().file(name, Email("s")));
        Session s(built);
        s.doc.read();
        // A name that is passed over still costs its entry break. With the end break that makes 2
        // calls, and the single item of an XML file adds a third.
        EXPECT_EQ(s.count(OLM_CB_BREAK), isXml ? 3 : 2) << name;  // node break, entry break, end
        EXPECT_EQ(s.records().size(), isXml ? 1u : 0u) << name;
    }
}

TEST(Enumeration, AHostThatAlwaysStopsGetsOneEntryPerCall) {
    BuiltArchive built(OlmBuilder()
                           .file("a.xml", Email("a"))
                           .folder("Folder/")
                           .file("b.xml", ThreeEmails())
                           .file("c.xml", Email("c")));
    Session s(built);
    // A non-zero answer to a break ends the current read(). Only entry breaks are answered that
    // way, so a file's items are never split between two calls.
    s.sink.breakAnswer = [](intptr_t kind) -> intptr_t { return kind == OLM_BREAK_ENTRY ? 1 : 0; };
    // One row for each call: a.xml, the folder, which has no items but still takes a call of its
    // own, b.xml with its three items, then c.xml. The last row also holds the 2, because the end
    // of the archive follows the last entry in the same call although the host asked to stop.
    const std::vector<std::vector<intptr_t>> expected = {{5, 11}, {11}, {5, 5, 5, 11}, {5, 11, 2}};
    for (size_t call = 0; call < expected.size(); ++call) {
        s.sink.clear();
        EXPECT_EQ(s.doc.read(), 0);
        EXPECT_EQ(s.breaks(), expected[call]) << "call " << call;
        // The save block points at the entry to be read next, not at the one just finished: after
        // call 0 has read entry 0 it holds 1.
        EXPECT_EQ(s.doc.saveBlock().next_entry, call + 1);
    }
    // The records outlive the clearing of the sink and add up over the four calls: 1 + 0 + 3 + 1 =
    // 5.
    EXPECT_EQ(s.records().size(), 5u);
}

TEST(Enumeration, ASavedBlockRestartsTheWalkAtItsEntry) {
    BuiltArchive built(OlmBuilder().file("a.xml", Email("a")).file("b.xml", Email("b")));
    Session s(built);
    OlmSaveBlock block{};
    // The index counts from 0, so 1 means b.xml. The block has to be set before the first read(),
    // or the walk would already have begun at a.xml.
    block.next_entry = 1;
    s.doc.setSaveBlock(block);
    s.doc.read();
    // The record keeps the entry's index in the whole archive, 1 here, and is not renumbered from
    // the point of restart.
    EXPECT_EQ(s.records(), (std::vector<std::pair<uint64_t, uint32_t>>{{1, 1}}));
}

TEST(Enumeration, RootsOfOtherKindsListNothingButCostTheirBreak) {
    BuiltArchive built(OlmBuilder()
                           .file("Categories.xml", "<categories><category name=\"x\"/></categories>")
                           .file("b.xml", Email("b")));
    Session s(built);
    s.doc.read();
    // The leading 11 belongs to Categories.xml: it has no 5 before it because no node came from
    // that file, and the walk goes on to b.xml.
    EXPECT_EQ(s.breaks(), (std::vector<intptr_t>{11, 5, 11, 2}));
    EXPECT_EQ(s.count(OLM_CB_ERROR), 0);
}

TEST(Enumeration, AnEmptyArchiveSendsTheEndAtOnce) {
    // The braces matter: with OlmBuilder() in their place the line would declare a function named
    // built instead of an object.
    BuiltArchive built(OlmBuilder{});
    Session s(built);
    s.doc.read();
    EXPECT_EQ(s.breaks(), std::vector<intptr_t>{2});
}

TEST(Enumeration, AFailingFileKeepsItsListedItemsAndLaterNumbersFollowOn) {
    // The third item closes its subject with a tag of another name, so the file fails only after
    // two complete items have been read from it.
    const std::string broken = olmtest::itemsFile(
        "emails", {olmtest::elem("email", olmtest::textElem("OPFMessageCopySubject", "kept 1")),
                   olmtest::elem("email", olmtest::textElem("OPFMessageCopySubject", "kept 2")),
                   "<email><OPFMessageCopySubject>lost</OPFMessageCopySubjectX></email>"});
    BuiltArchive built(OlmBuilder().file("a.xml", broken).file("b.xml", ThreeEmails()));
    Session s(built);
    s.doc.read();
    // The failing file gives a 5 for each of its two complete items, none for the broken one, and
    // still its 11. That entry break must come even after a failure, since the host finds the
    // entry a failure belongs to by counting these breaks.
    EXPECT_EQ(s.breaks(), (std::vector<intptr_t>{5, 5, 11, 5, 5, 5, 11, 2}));
    EXPECT_EQ(s.count(OLM_CB_ERROR), 1);
    // The broken item leaves no record, and item numbers begin again at 1 in the next file.
    EXPECT_EQ(s.records(), (std::vector<std::pair<uint64_t, uint32_t>>{{0, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 3}}));

    const olmhost::Listing listing = built.list();
    ASSERT_EQ(listing.nodes.size(), 5u);
    EXPECT_EQ(listing.nodes[1].title, "kept 2.msg");
    // Node numbers run on across files and the broken item uses none up: a.xml takes 0 and 1, so
    // the first item of b.xml is 2, with entry index 1.
    EXPECT_EQ(listing.nodes[2].number, 2u);
    EXPECT_EQ(listing.nodes[2].locator.entry_index, 1u);
    ASSERT_EQ(listing.failures.size(), 1u);
    EXPECT_EQ(listing.failures[0].entry, 0u);
    EXPECT_EQ(listing.failures[0].entry_name, "a.xml");
    EXPECT_EQ(listing.failures[0].code, -13);
    EXPECT_NE(listing.failures[0].reason.find("end tag"), std::string::npos) << listing.failures[0].reason;
}

// The walk reads every item with a node, reader records and host strings used again; each node
// must still report only its own item: nothing left from a richer item before it, from another
// kind, from an item that failed half read, or from another folder.
TEST(Enumeration, EveryNodeReportsOnlyItsOwnItem) {
    using olmtest::addressElem;
    using olmtest::elem;
    using olmtest::textElem;
    // Fills every field an e-mail is checked for here, with three To addresses so that a leftover
    // of any length would show in the items that follow.
    const std::string rich = elem(
        "email", elem("OPFMessageCopyFromAddresses", addressElem("emailAddress", "a@x", "A")) +
                     elem("OPFMessageCopyToAddresses", addressElem("emailAddress", "b@x") +
                                                           addressElem("emailAddress", "c@x", "C") +
                                                           addressElem("emailAddress", "d@x")) +
                     elem("OPFMessageCopyCCAddresses", addressElem("emailAddress", "e@x")) +
                     textElem("OPFMessageCopySubject", "rich") + textElem("OPFMessageCopySentTime", "2018-06-18T16:30:00") +
                     textElem("OPFMessageCopyReceivedTime", "2018-06-18T16:31:00") +
                     textElem("OPFMessageCopyModDate", "2018-06-18T16:32:00"));
    // Has no child elements at all, so any field reported for it must have come from some other
    // item.
    const std::string bare = elem("email", "");
    const std::string meeting = elem(
        "appointment", textElem("OPFCalendarEventCopySummary", "meet") +
                           textElem("OPFCalendarEventCopyOrganizer", "o@x") +
                           elem("OPFCalendarEventCopyAttendeeList", addressElem("appointmentAttendee", "p@x", "P")));
    // Fails inside its To list, with a subject and one address read.
    const std::string halfRead =
        "<emails><email><OPFMessageCopySubject>lost</OPFMessageCopySubject><OPFMessageCopyToAddresses>"
        "<emailAddress OPFContactEmailAddressAddress=\"z@x\"/><emailAddress></OPFMessageCopyToAddresses>"
        "</email></emails>";
    BuiltArchive built(OlmBuilder()
                           .file("Inbox/a.xml", olmtest::itemsFile("emails", {rich, bare}))
                           .file("Cal/c.xml", olmtest::itemsFile("appointments", {meeting, elem("appointment", "")}))
                           .file("Deep/Er/x.xml", halfRead)
                           .file("Sent/b.xml", olmtest::itemsFile("emails", {bare}))
                           .file("t.xml", olmtest::emailFile(elem("OPFMessageCopyCCAddresses",
                                                                   addressElem("emailAddress", "f@x"))))
                           .file("Entw\xC3\xBCrfe/d.xml", olmtest::emailFile(textElem("OPFMessageCopySubject", "again")))
                           .file("Entw\xC3\xBCrfe/e.xml", olmtest::itemsFile("emails", {bare})));
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // One row for each node in archive order, with none for Deep/Er/x.xml. An item without a
    // subject is titled NONE.msg, and a meeting's organizer is listed twice, as from and as
    // organizer.
    const struct {
        std::string path;
        olmhost::ItemKind kind;
        Fields fields;
    } expected[] = {
        {"Inbox/rich.msg", olmhost::ItemKind::Email,
         {{"from", "a@x"}, {"to", "b@x;c@x;d@x"}, {"cc", "e@x"}, {"subject", "rich"}, {"sent", "2018-06-18T16:30:00"},
          {"received", "2018-06-18T16:31:00"}, {"modified", "2018-06-18T16:32:00"}}},
        {"Inbox/NONE.msg", olmhost::ItemKind::Email, {}},
        {"Cal/meet.msg", olmhost::ItemKind::Calendar,
         {{"from", "o@x"}, {"to", "p@x"}, {"subject", "meet"}, {"organizer", "o@x"}}},
        {"Cal/NONE.msg", olmhost::ItemKind::Calendar, {}},
        {"Sent/NONE.msg", olmhost::ItemKind::Email, {}},
        {"NONE.msg", olmhost::ItemKind::Email, {{"cc", "f@x"}}},
        {"Entw\xC3\xBCrfe/again.msg", olmhost::ItemKind::Email, {{"subject", "again"}}},
        {"Entw\xC3\xBCrfe/NONE.msg", olmhost::ItemKind::Email, {}},
    };
    const olmhost::Listing listing = built.list();
    ASSERT_EQ(listing.failures.size(), 1u);
    EXPECT_EQ(listing.failures[0].entry_name, "Deep/Er/x.xml");
    // Must stop the test on a mismatch, because the loop below uses the node's index to reach into
    // expected.
    ASSERT_EQ(listing.nodes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const olmhost::ListedNode& node = listing.nodes[i];
        Fields fields;
        for (const olmhost::ListedField& field : node.fields) fields.emplace_back(olmhost::FieldName(field.label), field.value);
        EXPECT_EQ(node.path(), expected[i].path) << "node " << i;
        // The number of folder levels equals the number of slashes in the path: one for
        // "Inbox/rich.msg" and none for "NONE.msg", whose folder list has to be empty. This holds
        // because no title in the table contains a slash.
        EXPECT_EQ(node.folder.size(), std::count(expected[i].path.begin(), expected[i].path.end(), '/')) << "node " << i;
        EXPECT_EQ(node.kind, expected[i].kind) << "node " << i;
        // The choice between 4 and 6 covers only the two kinds in the table, so a row of another
        // kind would need its own code here.
        EXPECT_EQ(node.class_code, expected[i].kind == olmhost::ItemKind::Email ? 4u : 6u) << "node " << i;
        EXPECT_EQ(fields, expected[i].fields) << "node " << i;
    }
}

// What one node sends across the module boundary, argument by argument.
TEST(Enumeration, OneNodeCallByCall) {
    // The subject stands before the To list in the XML, yet To is expected first below: the order
    // of the calls does not follow the order of the elements.
    BuiltArchive built(OlmBuilder().file(
        "Inbox/m.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "Hi") +
                                          olmtest::elem("OPFMessageCopyToAddresses",
                                                        olmtest::addressElem("emailAddress", "a@x", "A") +
                                                            olmtest::addressElem("emailAddress", "b@x")))));
    Session s(built);
    s.doc.read();
    std::vector<std::string> seen;
    for (const olmhost::RecordedCall& call : s.sink.calls()) {
        // Each call becomes one line, its id followed by the arguments that matter, joined by
        // colons. Pointers are replaced by what they point at, since addresses change from run to
        // run.
        std::string line = std::to_string(call.id);
        auto put = [&line](auto value) {
            line += ':';
            line += std::to_string(value);
        };
        switch (call.id) {
            case OLM_CB_TEXT:
                line += ':';
                // The U+0000 between folder and title is shown as '|' to keep it visible.
                // Narrowing each unit to a char is enough because the texts here are ASCII.
                for (char16_t c : call.wide) line += c == 0 ? '|' : static_cast<char>(c);
                put(call.b);
                put(static_cast<uint32_t>(call.c));
                break;
            case OLM_CB_FIELD_BEGIN:
                put(call.a);
                put(call.b);
                put(*call.word);
                break;
            case OLM_CB_FIELD_END:
                put(call.a);
                put(call.b);
                break;
            case OLM_CB_CHARSET:
            case OLM_CB_SPECIAL_CHAR:
            case OLM_CB_CHARACTER:
            case OLM_CB_BREAK: put(static_cast<uint32_t>(call.a)); break;
            case OLM_CB_DATA:
                for (uint8_t byte : call.block) put(byte);
                break;
            default: break;
        }
        seen.push_back(line);
    }
    const std::string cs = std::to_string(OLM_CHARSET_UTF16);
    const std::string ft = std::to_string(0x290004);
    // An address list with no entries sends only the opening call and the closing 13, with no
    // field begin or end. An empty text, defined next, does send a text call, of length 0.
    const std::vector<std::string> field = {"103", "2:13"};
    const std::vector<std::string> text = {"103", "129::0:" + cs, "2:13"};
    // The length counts UTF-16 units, the separator included: 5 for "Inbox", 1 for U+0000 and 6
    // for "Hi.msg" make 12.
    std::vector<std::string> expected = {"103", "129:Inbox|Hi.msg:12:" + cs, "2:13"};
    auto add = [&expected](const std::vector<std::string>& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
    add(field);  // from
    // To is the first field with a value and so takes number 0, although the empty from came
    // before it. The addresses are separate texts with character 59, a semicolon, sent between
    // them.
    add({"49:" + ft + ":0:" + std::to_string(0x1366A), "90:" + cs, "103", "129:a@x:3:" + cs, "1:59",
         "129:b@x:3:" + cs, "50:" + ft + ":0", "2:13"});
    add(field);  // cc
    // The subject takes number 1, since the empty cc did not use up a number either.
    add({"49:" + ft + ":1:" + std::to_string(0x1366D), "90:" + cs, "103", "129:Hi:2:" + cs, "50:" + ft + ":1", "2:13"});
    for (int i = 0; i < 6; ++i) add(text);
    // Data blocks are printed byte by byte with the low byte first, so 0:0:3:0 is 0x30000 and
    // 4:0:0:0 is the class code 4 of an e-mail. The last block is 16 bytes long and no 13 follows
    // it; the node, entry and end breaks come next.
    add({"9:0:0:3:0", "2:13", "9:4:0:0:0", "2:13", "9:16:0:0:0:0:0:0:0:0:0:0:0:1:0:0:0", "5:5", "5:11", "5:2"});
    EXPECT_EQ(seen, expected);
}

TEST(Enumeration, OnlyASubjectTakesFieldNumberZero) {
    BuiltArchive built(OlmBuilder().file("m.xml", Email("S")));
    Session s(built);
    s.doc.read();
    std::vector<std::string> fields;
    for (const olmhost::RecordedCall& call : s.sink.calls()) {
        if (call.id == OLM_CB_FIELD_BEGIN) fields.push_back(std::string("begin ") + std::to_string(call.b) + " " + std::to_string(*call.word));
        if (call.id == OLM_CB_FIELD_END) fields.push_back(std::string("end ") + std::to_string(call.b));
    }
    // With no addresses ahead of it the subject gets number 0, where the test above gave it 1.
    // Comparing the whole list also proves that no other field was begun or ended.
    EXPECT_EQ(fields, (std::vector<std::string>{std::string("begin 0 ") + std::to_string(0x1366D), "end 0"}));
}

}  // namespace
