// Writer tests: the contact writer, from <contact> XML to the decoded message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert.h"
#include "olmgen/xml_text.h"
#include "support/olm_builder.h"

namespace {

using olmtest::addressElem;
using olmtest::elem;
using olmtest::textElem;
namespace guid = olmtest::msg::guid;

// Feeds one contact at a time through the conversion and checks the properties of the decoded
// message. Many fields map straight to a standard or named property, but the work and home
// addresses are also gathered while the elements go by and written as composed text at the end, so
// some tests depend on element order, repeated elements or the order of named entries. Each test
// builds its own XML and passes it through this helper, apart from the one that needs two contacts
// in a file.
writertest::Converted ConvertContact(const std::string& children) {
    return writertest::ConvertXml("Local/Address Book/Contacts.xml",
                                  olmtest::itemsFile("contacts", {elem("contact", children)}));
}

// Looks up by numeric id in the address property set only; the keywords, named by a string, are
// read directly.
std::string NamedText(const olmtest::msg::Msg& msg, uint32_t lid) { return msg.named(guid::PSETID_Address, lid).str(); }

TEST(ContactWriter, ComposedAddresses) {
    // work and home are the expected composed texts; an unset or empty part adds neither text nor
    // a line break.
    struct Case {
        std::string xml;
        std::string work, home;
    };
    const Case cases[] = {
        {"", "", ""},
        {textElem("OPFContactCopyBusinessCity", "Calgary"), "Calgary", ""},
        // The state is not set, so its line is left out; the country is never part of it.
        {textElem("OPFContactCopyBusinessStreetAddress", "777 Main") + textElem("OPFContactCopyBusinessCity", "Calgary") +
             textElem("OPFContactCopyBusinessZip", "T3C") + textElem("OPFContactCopyBusinessCountry", "Canada"),
         "777 Main\r\nCalgary\r\nT3C", ""},
        // Lines follow the fixed order street, city, state, postal code, whatever the element order.
        {textElem("OPFContactCopyHomeZip", "Z1") + textElem("OPFContactCopyHomeState", "AB") +
             textElem("OPFContactCopyHomeCity", "Springfield") + textElem("OPFContactCopyHomeStreetAddress", "742 Evergreen"),
         "", "742 Evergreen\r\nSpringfield\r\nAB\r\nZ1"},
        // A second street replaces the first in the composed address.
        {textElem("OPFContactCopyHomeStreetAddress", "old") + textElem("OPFContactCopyHomeStreetAddress", "new"), "",
         "new"},
        {textElem("OPFContactCopyBusinessState", ""), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto out = ConvertContact(c.xml);
        ASSERT_FALSE(out.run.failed) << out.run.error;
        ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
        EXPECT_EQ(out.msg.prop(0x001A001F).str(), "IPM.Contact");
        EXPECT_EQ(NamedText(out.msg, 0x801B), c.work);
        EXPECT_EQ(NamedText(out.msg, 0x801A), c.home);
    }
}

// Sets each part of both addresses, with the home street given twice, to compare three outputs:
// standard properties, named ones and composed text.
TEST(ContactWriter, AddressPartsAsStandardAndNamedProperties) {
    auto out = ConvertContact(textElem("OPFContactCopyBusinessStreetAddress", "777 Main") +
                              textElem("OPFContactCopyBusinessCity", "Calgary") +
                              textElem("OPFContactCopyBusinessState", "AB") + textElem("OPFContactCopyBusinessZip", "T3C") +
                              textElem("OPFContactCopyBusinessCountry", "Canada") +
                              textElem("OPFContactCopyHomeStreetAddress", "old") +
                              textElem("OPFContactCopyHomeStreetAddress", "742 Evergreen") +
                              textElem("OPFContactCopyHomeCity", "Springfield") + textElem("OPFContactCopyHomeState", "ON") +
                              textElem("OPFContactCopyHomeZip", "Z1") + textElem("OPFContactCopyHomeCountry", "USA"));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    // The second home street replaces the first: one entry, whose size matches its stream.
    EXPECT_TRUE(out.msg.ok()) << out.msg.problemText();
    EXPECT_EQ(out.msg.prop(0x3A29001F).str(), "777 Main");
    EXPECT_EQ(out.msg.prop(0x3A27001F).str(), "Calgary");
    EXPECT_EQ(out.msg.prop(0x3A28001F).str(), "AB");
    EXPECT_EQ(out.msg.prop(0x3A2A001F).str(), "T3C");
    EXPECT_EQ(out.msg.prop(0x3A26001F).str(), "Canada");
    // The work street, city, state and postal code are written a second time as named properties,
    // with the same text; the country is not, as the count of entries below confirms.
    EXPECT_EQ(NamedText(out.msg, 0x8045), "777 Main");
    EXPECT_EQ(NamedText(out.msg, 0x8046), "Calgary");
    EXPECT_EQ(NamedText(out.msg, 0x8047), "AB");
    EXPECT_EQ(NamedText(out.msg, 0x8048), "T3C");
    // The later home street is the one written; home parts have no named property of their own.
    ASSERT_EQ(out.msg.all(0x3A5D001F).size(), 1u);
    // 742 Evergreen has 13 characters of two bytes each, plus two for the terminator: 28. A size
    // left over from the replaced value would be 8.
    EXPECT_EQ(out.msg.all(0x3A5D001F)[0]->low(), 2u * 13 + 2);
    EXPECT_EQ(out.msg.all(0x3A5D001F)[0]->str(), "742 Evergreen");
    EXPECT_EQ(out.msg.prop(0x3A59001F).str(), "Springfield");
    EXPECT_EQ(out.msg.prop(0x3A5C001F).str(), "ON");
    EXPECT_EQ(out.msg.prop(0x3A5B001F).str(), "Z1");
    EXPECT_EQ(out.msg.prop(0x3A5A001F).str(), "USA");
    EXPECT_EQ(NamedText(out.msg, 0x801B), "777 Main\r\nCalgary\r\nAB\r\nT3C");
    EXPECT_EQ(NamedText(out.msg, 0x801A), "742 Evergreen\r\nSpringfield\r\nON\r\nZ1");
    // Four work parts in element order, then the two composed addresses in End.
    ASSERT_EQ(out.msg.nameEntries.size(), 6u);
    // Entries are expected in the order the writer adds them, the composed work address before the
    // home one. Writing the properties in another order changes these indexes.
    const uint32_t lids[] = {0x8045, 0x8046, 0x8047, 0x8048, 0x801B, 0x801A};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(out.msg.nameEntries[i].lid, lids[i]);
        EXPECT_EQ(out.msg.nameEntries[i].index, i);
    }
}

TEST(ContactWriter, ChildrenAsMultiValuedString) {
    auto out = ConvertContact(elem("OPFContactCopyChildren",
                                   textElem("string", "Bart") + textElem("string", "") + textElem("string", "Lisa")));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    const auto& children = out.msg.prop(0x3A58101F);
    // The empty string in the middle is dropped, not kept as an empty value.
    EXPECT_EQ(children.strs(), (std::vector<std::string>{"Bart", "Lisa"}));
    // For a multi-valued string this size covers the list of lengths, four bytes a value: two
    // names give 8, and a kept empty one would make it 12.
    EXPECT_EQ(children.low(), 8u);

    auto none = ConvertContact(elem("OPFContactCopyChildren", ""));
    ASSERT_FALSE(none.run.failed) << none.run.error;
    EXPECT_TRUE(none.msg.prop(0x3A58101F).strs().empty());
    // An element without strings gives an empty list of size 0, and the contact still converts.
    EXPECT_EQ(none.msg.prop(0x3A58101F).low(), 0u);
}

TEST(ContactWriter, AddressListsTakeTheirFirstElement) {
    struct Case {
        std::string list;
        uint32_t lid;
    };
    const Case cases[] = {
        {"OPFContactCopyDefaultIMAddress", 0x8062},
        {"OPFContactCopyDefaultEmailAddress", 0x8083},
        {"OPFContactCopyEmailAddressList1", 0x8093},
        {"OPFContactCopyEmailAddressList2", 0x80A3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // The second address must be passed over without swallowing the element after the list,
        // which the display name shows.
        auto out = ConvertContact(elem(c.list, addressElem("contactEmailAddress", "first@x") +
                                                   addressElem("contactEmailAddress", "second@x")) +
                                  textElem("OPFContactCopyDisplayName", "After"));
        ASSERT_FALSE(out.run.failed) << out.run.error;
        EXPECT_EQ(NamedText(out.msg, c.lid), "first@x");
        EXPECT_EQ(out.msg.prop(0x3001001F).str(), "After");

        // An empty list writes nothing, and the elements after it are handled as usual.
        auto empty = ConvertContact(elem(c.list, "") + textElem("OPFContactCopyDisplayName", "After"));
        ASSERT_FALSE(empty.run.failed) << empty.run.error;
        // Tag 0 stands for a name the message does not have; an empty string from NamedText would
        // not tell a missing property from an empty one.
        EXPECT_EQ(empty.msg.namedTag(guid::PSETID_Address, c.lid), 0u);
        EXPECT_EQ(empty.msg.prop(0x3001001F).str(), "After");
    }
}

TEST(ContactWriter, UserFieldsAndPlainFields) {
    // The HTML notes come before the plain ones, yet the body must be the plain text. The age has
    // no check of its own and only has to leave the run and the message intact.
    auto out = ConvertContact(
        textElem("OPFContactCopyCustom1Data", "one") + textElem("OPFContactCopyCustom4Data", "four") +
        textElem("OPFContactCopyDisplayName", "Jane Doe") + textElem("OPFContactCopyFirstName", "Jane") +
        textElem("OPFContactCopyNotes", "<html>notes</html>") + textElem("OPFContactCopyNotesPlain", "notes") +
        textElem("OPFContactGetFlagStatus", "1") + textElem("OPFContactCopyBirthday", "2018-06-20T06:00:00") +
        textElem("OPFContactCopyAge", "0E0"));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    EXPECT_EQ(NamedText(out.msg, 0x804F), "one");
    EXPECT_EQ(NamedText(out.msg, 0x8052), "four");
    EXPECT_EQ(out.msg.prop(0x3001001F).str(), "Jane Doe");
    EXPECT_EQ(out.msg.prop(0x3A06001F).str(), "Jane");
    EXPECT_FALSE(out.msg.has(0x10130102));  // the HTML notes are PtypBinary: no property
    EXPECT_EQ(out.msg.prop(0x1000001F).str(), "notes");
    EXPECT_EQ(out.msg.prop(0x0E070003).i32(), 1);
    // 13173948000 seconds from 1601-01-01 to 2018-06-20 06:00, read as UTC, in units of 100
    // nanoseconds.
    EXPECT_EQ(out.msg.prop(0x3A420040).value, 131739480000000000ull);
}

TEST(ContactWriter, CategoriesAsKeywords) {
    auto out = ConvertContact(
        elem("OPFContactCopyCategoryList", olmgen::xml::element("category", {{"OPFCategoryCopyName", "Holiday"}})));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    // Keywords are found by a string name in their own property set, not by a lid, and hold a list
    // even for one category.
    EXPECT_EQ(out.msg.named(guid::PS_PUBLIC_STRINGS, u"Keywords").strs(), (std::vector<std::string>{"Holiday"}));
}

TEST(ContactWriter, SecondContactOfAFile) {
    // Bypasses ConvertContact, which makes a file with a single contact. The last argument is the
    // item number, counted from 1, so the first contact has to be skipped and its name must not
    // reach the result.
    auto out = writertest::ConvertXml(
        "Local/Address Book/Contacts.xml",
        olmtest::itemsFile("contacts", {elem("contact", textElem("OPFContactCopyDisplayName", "first")),
                                        elem("contact", textElem("OPFContactCopyDisplayName", "second"))}),
        {}, 2);
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.prop(0x3001001F).str(), "second");
}

}  // namespace
