// Writer tests: the contact group writer, from <group> XML to the decoded message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert.h"
#include "olm/xml_reader.h"
#include "olmgen/xml_text.h"
#include "support/memory_archive.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "writers/group_writer.h"

namespace {

using olmtest::addressElem;
using olmtest::elem;
using olmtest::textElem;
using writertest::Utf16;
namespace guid = olmtest::msg::guid;

// Numeric names within PSETID_Address, not property tags. The message maps each name to an id of
// its own from 0x8000 up, so the tests look them up with namedTag or named.
constexpr uint32_t kOneOffLid = 0x8054;
constexpr uint32_t kMembersLid = 0x8055;

// Each string holds the children of one group element, so the vector's size sets how many groups
// the file has.
std::string GroupsFile(const std::vector<std::string>& groupChildren) {
    std::vector<std::string> groups;
    for (const auto& c : groupChildren) groups.push_back(elem("group", c));
    return olmtest::itemsFile("groups", groups);
}

writertest::Converted ConvertGroup(const std::string& children) {
    return writertest::ConvertXml("Local/Address Book/Groups.xml", GroupsFile({children}));
}

// The one-off entry identifier, written out independently of the writer.
std::vector<uint8_t> OneOff(const std::string& name, const std::string& type, const std::string& address) {
    // The fixed part is 24 bytes. The three terminators added below bring the smallest entry, with
    // all texts empty, to 30 bytes.
    std::vector<uint8_t> b = {0, 0, 0, 0, 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                              0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0, 0, 0x01, 0x80};
    // The order is name, type, address. An empty text still adds its two terminator bytes, so the
    // fields after it can be found.
    for (const std::string* text : {&name, &type, &address}) {
        const auto units = Utf16(*text);
        b.insert(b.end(), units.begin(), units.end());
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

// The length stream of a PtypMultipleBinary value: per value its size and a 32-bit zero.
std::vector<uint8_t> Lengths(const std::vector<std::vector<uint8_t>>& values) {
    std::vector<uint8_t> b;
    for (const auto& v : values) {
        const uint32_t n = static_cast<uint32_t>(v.size());
        // Little-endian, low byte first: a value of 46 bytes gives 2E 00 00 00 and then four zero
        // bytes, 8 bytes per value in all.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
        for (int i = 0; i < 4; ++i) b.push_back(0);
    }
    return b;
}

TEST(GroupWriter, MembersAsOneOffEntryIds) {
    struct Member {
        std::string xml, name, type, address;
    };
    // The last argument of addressElem selects the address type. 3 gives MAPIPDL, and so does 3E0,
    // so it is read as a number and not compared as text; empty, 0 and 1 give SMTP. The last
    // member has neither name nor address and still gets an entry, of 30 + 2 * 7 = 44 bytes.
    const Member members[] = {
        {addressElem("emailAddress", "abc", "J", ""), "J", "SMTP", "abc"},  // 30 + 2 * (1 + 4 + 3) = 46 bytes
        {addressElem("emailAddress", "list@x", "Team", "3"), "Team", "MAPIPDL", "list@x"},
        {addressElem("emailAddress", "bart@x", "Bart", "1"), "Bart", "SMTP", "bart@x"},
        {addressElem("emailAddress", "zero@x", "Zero", "0"), "Zero", "SMTP", "zero@x"},
        {addressElem("emailAddress", "", "", "3E0"), "", "MAPIPDL", ""},
    };
    std::string list;
    std::vector<std::vector<uint8_t>> expected;
    for (const Member& m : members) {
        list += m.xml;
        expected.push_back(OneOff(m.name, m.type, m.address));
    }
    // Checks the OneOff helper against a size counted by hand, so that the comparisons below don't
    // rest on the helper alone.
    EXPECT_EQ(expected[0].size(), 46u);
    auto out = ConvertGroup(elem("OPFGroupCopyMemberList", list));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    EXPECT_EQ(out.msg.prop(0x001A001F).str(), "IPM.DistList");
    // One-off members first, then members: ids 0x8000 and 0x8001.
    EXPECT_EQ(out.msg.namedTag(guid::PSETID_Address, kOneOffLid), 0x80001102u);
    // The upper half of the tag is the mapped id, the lower half, 0x1102, the type
    // PtypMultipleBinary.
    EXPECT_EQ(out.msg.namedTag(guid::PSETID_Address, kMembersLid), 0x80011102u);
    for (uint32_t lid : {kOneOffLid, kMembersLid}) {
        SCOPED_TRACE(lid);
        const auto& prop = out.msg.named(guid::PSETID_Address, lid);
        // For a multiple-value property the entry holds the size of the length stream, not of the
        // data: five members at 8 bytes each give 40.
        EXPECT_EQ(prop.low(), 8u * 5);
        EXPECT_EQ(prop.elements, expected);
        EXPECT_EQ(prop.stream, Lengths(expected));
    }
}

// A missing list and an empty one differ: without the element neither name is mapped, while an
// empty element writes both properties with no values.
TEST(GroupWriter, MissingAndEmptyMemberLists) {
    auto none = ConvertGroup(textElem("OPFGroupCopyDisplayName", "g"));
    ASSERT_FALSE(none.run.failed) << none.run.error;
    EXPECT_EQ(none.msg.namedTag(guid::PSETID_Address, kOneOffLid), 0u);
    EXPECT_EQ(none.msg.namedTag(guid::PSETID_Address, kMembersLid), 0u);

    auto empty = ConvertGroup(elem("OPFGroupCopyMemberList", ""));
    ASSERT_FALSE(empty.run.failed) << empty.run.error;
    ASSERT_TRUE(empty.msg.ok()) << empty.msg.problemText();
    for (uint32_t lid : {kOneOffLid, kMembersLid}) {
        const auto& prop = empty.msg.named(guid::PSETID_Address, lid);
        EXPECT_EQ(prop.low(), 0u);
        // An empty stream and a missing one both read as no bytes, so hasStream has to tell them
        // apart.
        EXPECT_TRUE(prop.hasStream);
        EXPECT_TRUE(prop.stream.empty());
    }
}

// Three start tags stand below the list: the first emailAddress, the inner element nested in it
// and the second emailAddress. Each makes a member whatever its name or depth; counting end tags
// as well would give more than 3.
TEST(GroupWriter, ChildStartTagsCountAsMembersEndTagsDoNot) {
    auto out = ConvertGroup(elem("OPFGroupCopyMemberList",
                                 elem("emailAddress", elem("inner", "")) + addressElem("emailAddress", "a@x", "A")));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.named(guid::PSETID_Address, kOneOffLid).elements.size(), 3u);
}

TEST(GroupWriter, NameTwiceNotesDateAndCategories) {
    auto out = ConvertGroup(
        textElem("OPFGroupCopyDisplayName", "list2 - with category & followup") +
        textElem("OPFGroupCopyNotes", "<b>html</b>") + textElem("OPFGroupCopyNotesPlain", "plain") +
        textElem("OPFGroupCopyModDate", "2010-03-04T05:00:00") +
        elem("OPFGroupCopyCategoryList", olmgen::xml::element("category", {{"OPFCategoryCopyName", "Family"}})));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    const std::string name = "list2 - with category & followup";
    EXPECT_EQ(out.msg.prop(0x0037001F).str(), name);
    // The entry counts a two-byte terminator: 32 characters give 66. Using size() for the
    // character count works only because the name is ASCII.
    EXPECT_EQ(out.msg.prop(0x0037001F).low(), 2 * name.size() + 2);
    EXPECT_EQ(out.msg.named(guid::PSETID_Address, 0x8053).str(), name);
    EXPECT_EQ(out.msg.named(guid::PSETID_Address, 0x8053).low(), 2 * name.size() + 2);
    // The formatted notes give no HTML body; the body text below comes from the plain notes.
    EXPECT_FALSE(out.msg.has(0x10130102));
    EXPECT_EQ(out.msg.prop(0x1000001F).str(), "plain");
    // Units of 100 ns since 1601, with the time taken as UTC: 11644473600 s up to 1970 plus
    // 1267678800 s make 12912152400 s.
    EXPECT_EQ(out.msg.prop(0x30080040).value, 129121524000000000ull);
    EXPECT_EQ(out.msg.named(guid::PS_PUBLIC_STRINGS, u"Keywords").strs(), (std::vector<std::string>{"Family"}));
}

TEST(GroupWriter, MemberPropertiesSkippedWithoutLengthStreams) {
    // The group name is long enough (80 KB) to reach the output at once; the output fails that first
    // write, so no stream can be created afterwards. The member list is read to its end without
    // either member property, and the tags after it are still handled.
    olmtest::MemoryArchive archive;
    // The order of the elements matters: the long name triggers the failing write before the
    // member list is reached, and the date after the list shows that reading went on.
    const uint32_t entry = archive.add(
        "Local/Address Book/Groups.xml",
        GroupsFile({textElem("OPFGroupCopyDisplayName", std::string(40000, 'n')) +
                    elem("OPFGroupCopyMemberList", addressElem("emailAddress", "a@x", "A")) +
                    textElem("OPFGroupCopyModDate", "2010-03-04T05:00:00")}));
    olmtest::OutputOptions options;
    options.failAtWrite = 1;
    olmtest::MemoryOutput output(options);
    ExtractionRequest request{};
    request.output = output.object();
    OLMXmlReader reader(archive.object(), entry);
    OLMXmlTag root;
    // The root tag is consumed here, before Begin takes over the reader.
    ASSERT_TRUE(reader.ReadNextTag(root));
    OLMMsgContactGrpWriter writer(&request);
    ASSERT_EQ(writer.Begin(reader), 0);
    uint16_t progress = 0;
    // Step reports 100 when the group is done. The limit of 100 calls turns a writer that never
    // finishes into a failed test instead of a hang.
    for (int i = 0; i < 100 && progress != 100; ++i) progress = writer.Step(reader);
    EXPECT_EQ(progress, 100);
    // Without an attempted write the failure would never have happened, and the checks below would
    // prove nothing.
    EXPECT_GE(output.writeCalls(), 1u);
    const auto& queue = writer.propertyQueue();
    // Compares only the type half of the tag, so it catches both member properties whatever ids
    // they were mapped to.
    EXPECT_TRUE(std::none_of(queue.begin(), queue.end(), [](const MsgPropPair& p) { return (p.tag & 0xFFFF) == 0x1102; }));
    EXPECT_TRUE(std::any_of(queue.begin(), queue.end(), [](const MsgPropPair& p) { return p.tag == 0x30080040; }));
}

// The last argument of ConvertXml picks the group, counted from 1. Skipping the first group must
// leave the reader at the start of the second, with no trace of the name "one".
TEST(GroupWriter, SecondGroupOfAFile) {
    auto out = writertest::ConvertXml(
        "Local/Address Book/Groups.xml",
        GroupsFile({textElem("OPFGroupCopyDisplayName", "one"),
                    textElem("OPFGroupCopyDisplayName", "two") +
                        elem("OPFGroupCopyMemberList", addressElem("emailAddress", "b@x", "B", "1"))}),
        {}, 2);
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.prop(0x0037001F).str(), "two");
    EXPECT_EQ(out.msg.named(guid::PSETID_Address, kMembersLid).elements,
              (std::vector<std::vector<uint8_t>>{OneOff("B", "SMTP", "b@x")}));
}

}  // namespace
