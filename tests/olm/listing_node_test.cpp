// Tests of the listing nodes: what one item of each kind reports to the host, call by call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "callback_recorder.h"
#include "olm/listing_node.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"

namespace {

using olmtest::CallbackRecorder;
using olmtest::MemoryArchive;
using Lines = std::vector<std::string>;

// Lists the first item of a one-member archive and returns the recorded callbacks.
Lines ListFirstItem(const std::string& xml, const std::string& name = "Inbox/message_00000.xml") {
    MemoryArchive archive;
    // Takes entry 0, so that the XML is entry 1 and a locator that left out the entry number would
    // show. The reader below is opened on that entry.
    archive.add("skipped.bin", "");
    archive.add(name, xml);
    CallbackRecorder recorder;
    OLMXmlReader reader(archive.object(), uint64_t{1});
    OLMXmlTag root;
    EXPECT_TRUE(reader.ReadNextTag(root));
    // The root element's id selects the kind of node, so the root tag has to be read first.
    // ReadNext then moves the same reader on to the first item.
    std::unique_ptr<OLMNodeInt> node(OLMMakeListingNode(root.TagId(), reader, recorder.state()));
    EXPECT_NE(node, nullptr);
    // Fatal gtest checks need a function returning void, hence the plain test here. An empty
    // result means that no node was made, which also fails the check above, or that no item was
    // found.
    if (node == nullptr || !node->ReadNext(reader)) return {};
    node->PutNode(1);
    return recorder.lines;
}

// The lines of one field without a value (text fields send an empty text).
const Lines kEmptyAddressField = {"103", "2:13"};
// Without a value there is no field start, charset call or field end; text fields still send an
// empty text, address fields do not.
const Lines kEmptyTextField = {"103", "129:", "2:13"};

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ListingNode, OneEmailReportsNameFieldsCodesAndLocatorInOrder) {
    const Lines lines = ListFirstItem(
        "<emails><email>"
        "<OPFMessageCopySubject>Hi</OPFMessageCopySubject>"
        "<OPFMessageCopyFromAddresses><emailAddress OPFContactEmailAddressAddress=\"a@x\" "
        "OPFContactEmailAddressName=\"A\"/></OPFMessageCopyFromAddresses>"
        "<OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressAddress=\"b@x\"/>"
        "<emailAddress OPFContactEmailAddressAddress=\"c@x\"/></OPFMessageCopyToAddresses>"
        "<OPFMessageCopySentTime>2018-06-18T16:30:00</OPFMessageCopySentTime>"
        "<OPFMessageCopyBody>long body that the listing never reads</OPFMessageCopyBody>"
        "</email></emails>");
    // The order of the fields is fixed and does not follow the XML, where the subject comes first.
    // Numbers are handed out only to fields with a value: sender 0, recipients 1, subject 2, time
    // 3, while the empty third address field takes none. The body text appears nowhere.
    const Lines expected = Concat({
        {"103", "129:Inbox|Hi.msg", "2:13"},
        {"49:0:1367C", "90", "103", "129:a@x", "50:0", "2:13"},
        {"49:1:1366A", "90", "103", "129:b@x", "1:;", "129:c@x", "50:1", "2:13"},
        kEmptyAddressField,
        {"49:2:1366D", "90", "103", "129:Hi", "50:2", "2:13"},
        {"49:3:13683", "90", "103", "129:2018-06-18T16:30:00", "50:3", "2:13"},
        kEmptyTextField, kEmptyTextField, kEmptyTextField, kEmptyTextField, kEmptyTextField,
        {"9:kind=30000", "2:13", "9:class=4", "2:13", "9:locator=16,0,1,1", "5:5"},
    });
    EXPECT_EQ(lines, expected);
}

TEST(ListingNode, OnlyASubjectTakesFieldNumberZero) {
    const Lines lines = ListFirstItem("<emails><email><OPFMessageCopySubject>S</OPFMessageCopySubject></email></emails>");
    // The three empty address fields before the subject use up no number, so the subject gets 0
    // here and not 3.
    const Lines expected = Concat({
        {"103", "129:Inbox|S.msg", "2:13"},
        kEmptyAddressField, kEmptyAddressField, kEmptyAddressField,
        {"49:0:1366D", "90", "103", "129:S", "50:0", "2:13"},
        kEmptyTextField, kEmptyTextField, kEmptyTextField, kEmptyTextField, kEmptyTextField, kEmptyTextField,
        {"9:kind=30000", "2:13", "9:class=4", "2:13", "9:locator=16,0,1,1", "5:5"},
    });
    EXPECT_EQ(lines, expected);
}

// The lines between the "49" and "50" of the first field with the given label.
Lines FieldData(const Lines& lines, const std::string& label) {
    for (size_t i = 0; i < lines.size(); ++i) {
        // The label is what follows the last colon, so "49:1:1366A" matches 1366A whatever its
        // number.
        if (lines[i].rfind("49:", 0) == 0 && lines[i].substr(lines[i].rfind(':') + 1) == label) {
            Lines data;
            // Starts three lines on, past the "49", "90" and "103" lines, and stops at the field's
            // "50" line. For the sender of the first test this leaves just "129:a@x".
            for (size_t j = i + 3; j < lines.size() && lines[j].rfind("50:", 0) != 0; ++j) data.push_back(lines[j]);
            return data;
        }
    }
    // A marker that no recorded line can equal, so a missing field is not mistaken for one without
    // data.
    return {"<no field " + label + ">"};
}

TEST(ListingNode, AddressListsAndSenders) {
    struct Case {
        const char* what;
        std::string body;
        std::string label;
        Lines data;
    };
    const std::string a = "<emailAddress OPFContactEmailAddressAddress=\"a@x\"/>";
    const std::string b = "<emailAddress OPFContactEmailAddressAddress=\"b@x\"/>";
    const std::string nameOnly = "<emailAddress OPFContactEmailAddressName=\"No Address\"/>";
    // A separator goes before each address after the first, even if one of them is empty. With
    // a@x, a name only and b@x, the middle one sends no text of its own, which leaves two
    // separators in a row. An attribute name in the wrong case is not recognised, so that entry
    // counts as empty too.
    const Case cases[] = {
        {"one address, no separator", "<OPFMessageCopyCCAddresses>" + a + "</OPFMessageCopyCCAddresses>", "1366B",
         {"129:a@x"}},
        {"empty middle address keeps both separators",
         "<OPFMessageCopyToAddresses>" + a + nameOnly + b + "</OPFMessageCopyToAddresses>", "1366A",
         {"129:a@x", "1:;", "1:;", "129:b@x"}},
        {"sender from the first address only",
         "<OPFMessageCopyFromAddresses>" + b + a + "</OPFMessageCopyFromAddresses>", "1367C", {"129:b@x"}},
        {"case of the attribute name matters",
         "<OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressADDRESS=\"z\"/>" + a +
             "</OPFMessageCopyToAddresses>",
         "1366A", {"1:;", "129:a@x"}},
    };
    for (const Case& c : cases) {
        const Lines lines = ListFirstItem("<emails><email>" + c.body + "</email></emails>");
        EXPECT_EQ(FieldData(lines, c.label), c.data) << c.what;
    }
}

TEST(ListingNode, FieldsThatReportNothing) {
    const std::string a = "<emailAddress OPFContactEmailAddressAddress=\"a@x\"/>";
    // Neither a list without entries nor a sender without an address counts as a value, so no
    // field is opened for it.
    const std::string cases[] = {
        // A sender list whose first child is another element leaves the sender empty.
        "<OPFMessageCopyFromAddresses><other/>" + a + "</OPFMessageCopyFromAddresses>",
        "<OPFMessageCopyToAddresses></OPFMessageCopyToAddresses>",
        "<OPFMessageCopyFromAddresses>" "<emailAddress OPFContactEmailAddressName=\"only a name\"/>"
        "</OPFMessageCopyFromAddresses>",
    };
    for (const std::string& body : cases) {
        const Lines lines = ListFirstItem("<emails><email>" + body + "</email></emails>");
        // Without this check an item that was not read would pass, because the loop below would
        // have no lines to look at.
        ASSERT_FALSE(lines.empty()) << body;
        // rfind with position 0 matches only at the start of the line, so anything but 0 means
        // that the line does not open a field.
        for (const std::string& line : lines) EXPECT_NE(line.rfind("49:", 0), 0u) << body << " reported " << line;
    }
}

TEST(ListingNode, NodeNames) {
    struct Case {
        const char* what;
        std::string member;
        std::string xml;
        std::string name;
    };
    // The name is the member's folders, the title and ".msg", joined by U+0000, which the recorder
    // shows as "|". The member's own file name is dropped: A/B/m.xml gives A|B| and then the
    // title. Only the member path is split at slashes, so "Re: a/b" stays one part. An empty title
    // becomes NONE, and a contact's job title does not take its place.
    const Case cases[] = {
        {"top-level member", "m.xml", "<emails><email><OPFMessageCopySubject>Hi</OPFMessageCopySubject></email></emails>",
         "129:Hi.msg"},
        {"slash in the title stays", "A/B/m.xml",
         "<emails><email><OPFMessageCopySubject>Re: a/b</OPFMessageCopySubject></email></emails>",
         "129:A|B|Re: a/b.msg"},
        {"empty title", "Inbox/m.xml", "<emails><email></email></emails>", "129:Inbox|NONE.msg"},
        {"UTF-8 folder names", "Local/Entw\xC3\xBC" "rfe/m.xml", "<emails><email/></emails>",
         "129:Local|Entw\xC3\xBC" "rfe|NONE.msg"},
        {"contact named by display name", "C/Contacts.xml",
         "<contacts><contact><OPFContactCopyDisplayName>Tom</OPFContactCopyDisplayName></contact></contacts>",
         "129:C|Tom.msg"},
        {"contact without display name, with a job title", "C/Contacts.xml",
         "<contacts><contact><OPFContactCopyBusinessTitle>Boss</OPFContactCopyBusinessTitle></contact></contacts>",
         "129:C|NONE.msg"},
        {"group by its display name", "G.xml",
         "<groups><group><OPFGroupCopyDisplayName>Team</OPFGroupCopyDisplayName></group></groups>", "129:Team.msg"},
        {"task", "T.xml", "<tasks><task><OPFTaskCopyName>Do</OPFTaskCopyName></task></tasks>", "129:Do.msg"},
        {"note", "N.xml", "<notes><note><OPFNoteCopyTitle>Nb</OPFNoteCopyTitle></note></notes>", "129:Nb.msg"},
        {"text after the end tag does not replace the subject", "m.xml",
         "<emails><email>\n <OPFMessageCopySubject>Hi</OPFMessageCopySubject>\n tail\n</email></emails>",
         "129:Hi.msg"},
    };
    for (const Case& c : cases) {
        const Lines lines = ListFirstItem(c.xml, c.member);
        // The name is the second line, after "103", so there must be two lines before lines[1] can
        // be read.
        ASSERT_GE(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines[1], c.name) << c.what;
    }
}

TEST(ListingNode, KindAndClassCodes) {
    // Groups share both codes with contacts; the other four kinds have codes of their own.
    const std::pair<std::string, std::string> cases[] = {
        {"<appointments><appointment/></appointments>", "9:kind=50000 9:class=6"},
        {"<contacts><contact/></contacts>", "9:kind=40000 9:class=5"},
        {"<emails><email/></emails>", "9:kind=30000 9:class=4"},
        {"<notes><note/></notes>", "9:kind=60000 9:class=7"},
        {"<tasks><task/></tasks>", "9:kind=70000 9:class=8"},
        {"<groups><group/></groups>", "9:kind=40000 9:class=5"},
    };
    for (const auto& [xml, codes] : cases) {
        const Lines lines = ListFirstItem(xml);
        // Joins the kind and class lines with a space in the order they came, so a missing,
        // repeated or swapped code changes the string.
        std::string seen;
        for (const std::string& line : lines)
            if (line.rfind("9:kind", 0) == 0 || line.rfind("9:class", 0) == 0) seen += (seen.empty() ? "" : " ") + line;
        EXPECT_EQ(seen, codes) << xml;
    }
}

TEST(ListingNode, CalendarOrganizerIsSenderAndTextAndAttendeesAreRecipients) {
    const Lines lines = ListFirstItem(
        "<appointments><appointment>"
        "<OPFCalendarEventCopySummary>Meet</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyOrganizer>boss@x</OPFCalendarEventCopyOrganizer>"
        "<OPFCalendarEventCopyAttendeeList><appointmentAttendee OPFCalendarAttendeeAddress=\"p@x\" "
        "OPFCalendarAttendeeName=\"P\"/><appointmentAttendee/></OPFCalendarEventCopyAttendeeList>"
        "</appointment></appointments>",
        "Local/Calendar/Calendar.xml");
    // One organizer element fills two fields, the sender 1367C and the text field 13727.
    EXPECT_EQ(FieldData(lines, "1367C"), Lines{"129:boss@x"});
    EXPECT_EQ(FieldData(lines, "13727"), Lines{"129:boss@x"});
    // The attendee without attributes still counts: a separator after the first one.
    EXPECT_EQ(FieldData(lines, "1366A"), (Lines{"129:p@x", "1:;"}));
    // The last part is the appointment's summary; Calendar.xml gives only its folders, Local and
    // Calendar.
    EXPECT_EQ(lines[1], "129:Local|Calendar|Meet.msg");

    const Lines noOrganizer = ListFirstItem("<appointments><appointment/></appointments>");
    // Without an organizer the sender field is not opened at all, so FieldData answers with its
    // marker.
    EXPECT_EQ(FieldData(noOrganizer, "1367C"), Lines{"<no field 1367C>"});
}

TEST(ListingNode, ReadNextIsFalseWhenNoItemFollows) {
    const std::string cases[] = {"<emails></emails>", "<emails><other/></emails>", "<emails/>"};
    // No child, a child of another kind and a self-closing root all give no item. The helper still
    // checks that a node was made for the root, so an empty result here comes from ReadNext
    // returning false.
    for (const std::string& xml : cases) EXPECT_TRUE(ListFirstItem(xml).empty()) << xml;
}

}  // namespace
