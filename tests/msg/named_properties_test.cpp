// Tests: the named-property table, id assignment and the __nameid_version1.0 bytes.
#include <gtest/gtest.h>

#include "halbase/exception.h"
#include "msg/named_properties.h"
#include "msg_fixture.h"

namespace {

using olmtest::msg::Bytes;
using olmtest::msg::hex;
using olmtest::msg::Msg;
using olmtest::msg::utf16le;
namespace guid = olmtest::msg::guid;

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes GuidBytes(const olmtest::msg::Guid& g) { return Bytes(g.begin(), g.end()); }

// Opens the map on a fresh message, runs the lookups, writes the map and decodes the file.
template <typename Lookups>
Msg WriteMap(Lookups lookups) {
    msgtest::RootFile file;
    {
        NamedPropertyMap map;
        map.OpenNameIdStorage(file.root());
        lookups(map);
        map.WriteNameIdStreams();
    }
    return file.finish();
}

int32_t CodeOf(void (*f)()) {
    try {
        f();
    } catch (const vesk::Exception& e) {
        return e.code();
    }
    return 0;
}

TEST(NamedProperties, TableRowsAndNameHash) {
    const auto& defs = NamedPropertyDefs();
    ASSERT_EQ(defs.size(), 45u);
    EXPECT_EQ(defs[0].key, 0x85020040u);
    EXPECT_EQ(defs[39].key, 0x8234001Fu);
    // The time-zone definitions of events.
    EXPECT_EQ(defs[40].key, 0x82330102u);
    EXPECT_EQ(defs[43].key, 0x82600102u);
    for (size_t i = 40; i < 44; ++i) EXPECT_EQ(defs[i].guid, PSETID_Appointment) << i;
    const NamedPropertyDef& keywords = defs[44];
    EXPECT_TRUE(keywords.isStringName);
    EXPECT_EQ(keywords.guid, PS_PUBLIC_STRINGS);
    EXPECT_EQ(keywords.nameHash, 0x2EDA4D3Bu);
    EXPECT_EQ(keywords.key, static_cast<uint32_t>(vesk::WString("Keywords").hashCode()));
    for (size_t i = 0; i < 44; ++i) EXPECT_FALSE(defs[i].isStringName) << i;

    // The bucket hash keeps all 32 bits, also above 2^31 (where a signed decimal round trip
    // would clamp).
    EXPECT_EQ(NamedPropertyNameHash("Keywords"), 0x2EDA4D3Bu);
    EXPECT_EQ(NamedPropertyNameHash("Work"), 0xE17E9D2Bu);
    EXPECT_EQ(NamedPropertyNameHash("x"), 0xE7E6F3FEu);
    EXPECT_EQ(NamedPropertyNameHash(""), 0u);
}

TEST(NamedProperties, UnknownNamesAndSetsThrow15) {
    EXPECT_EQ(CodeOf([] { NamedPropertyMap().GetNamedPropertyTag(0x12340040); }), 15);
    EXPECT_EQ(CodeOf([] { NamedPropertyMap().GetNamedPropertyTag(0x85020003); }), 15);  // right LID, wrong type
    EXPECT_EQ(CodeOf([] { NamedPropertyMap().GetNamedPropertyTagByName("keywords", 0x101F); }), 15);
    EXPECT_EQ(CodeOf([] { MapiGUIDBytes(7); }), 15);
    EXPECT_EQ(CodeOf([] { MapiGUIDBytes(6); }), 0);
}

TEST(NamedProperties, IdsFollowTheFirstRequests) {
    // A name asked for again keeps its first id, so the ids only run as far as the table's rows
    // (the 0x7FFF limit is out of reach).
    NamedPropertyMap map;
    EXPECT_EQ(map.GetNamedPropertyTag(0x85020040), 0x80000040u);
    EXPECT_EQ(map.GetNamedPropertyTag(0x85020040), 0x80000040u);
    EXPECT_EQ(map.GetNamedPropertyTagByName("Keywords", 0x101F), 0x8001101Fu);
    EXPECT_EQ(map.GetNamedPropertyTag(0x81020005), 0x80020005u);
    EXPECT_EQ(map.GetNamedPropertyTagByName("Keywords", 0x101F), 0x8001101Fu);
    EXPECT_EQ(map.assigned().size(), 3u);
}

TEST(NamedProperties, NoNamedPropertyLeavesThreeEmptyStreams) {
    const Msg msg = WriteMap([](NamedPropertyMap&) {});
    ASSERT_TRUE(msg.hasNameId);
    EXPECT_EQ(msg.nameIdStreams,
              (std::vector<std::string>{"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"}));
    EXPECT_TRUE(msg.guidStream.empty());
    EXPECT_TRUE(msg.entryStream.empty());
    EXPECT_TRUE(msg.stringStream.empty());
}

TEST(NamedProperties, KeywordsAloneBytes) {
    uint32_t tag = 0;
    const Msg msg = WriteMap([&](NamedPropertyMap& map) { tag = map.GetNamedPropertyTagByName("Keywords", 0x101F); });
    EXPECT_EQ(tag, 0x8000101Fu);
    EXPECT_EQ(hex(msg.entryStream), "00 00 00 00 05 00 00 00");
    EXPECT_TRUE(msg.guidStream.empty());
    EXPECT_EQ(msg.stringStream, Concat(Bytes{0x10, 0, 0, 0}, utf16le(u"Keywords")));
    EXPECT_EQ(msg.stringStream.size(), 20u);
    ASSERT_EQ(msg.buckets.size(), 1u);
    ASSERT_TRUE(msg.buckets.count(21));  // (0x2EDA4D3B ^ 5) % 31
    EXPECT_EQ(hex(msg.buckets.at(21)), "3B 4D DA 2E 05 00 00 00");
    EXPECT_EQ(msg.nameIdStreams.back(), "__substg1.0_10150102");
}

TEST(NamedProperties, ReminderTimeAloneBytes) {
    uint32_t tag = 0;
    const Msg msg = WriteMap([&](NamedPropertyMap& map) { tag = map.GetNamedPropertyTag(0x85020040); });
    EXPECT_EQ(tag, 0x80000040u);
    EXPECT_EQ(msg.guidStream, GuidBytes(guid::PSETID_Common));
    EXPECT_EQ(hex(msg.entryStream), "02 85 00 00 06 00 00 00");
    EXPECT_TRUE(msg.stringStream.empty());
    ASSERT_EQ(msg.buckets.size(), 1u);
    ASSERT_TRUE(msg.buckets.count(14));  // (0x8502 ^ 6) % 31
    EXPECT_EQ(hex(msg.buckets.at(14)), "02 85 00 00 06 00 00 00");
    EXPECT_NE(std::find(msg.nameIdStreams.begin(), msg.nameIdStreams.end(), "__substg1.0_100E0102"),
              msg.nameIdStreams.end());
}

TEST(NamedProperties, GuidIndexesFollowFirstUse) {
    // Task first, then two Common names, a string name and the same Task name again: the
    // GUID stream holds Task, Common in that order; the string name always uses index 2; the
    // repeated name adds no entry.
    const Msg msg = WriteMap([](NamedPropertyMap& map) {
        map.GetNamedPropertyTag(0x81050040);  // PidLidTaskDueDate
        map.GetNamedPropertyTag(0x85020040);  // PidLidReminderTime
        map.GetNamedPropertyTag(0x8503000B);  // PidLidReminderSet
        map.GetNamedPropertyTagByName("Keywords", 0x101F);
        map.GetNamedPropertyTag(0x81050040);
    });
    EXPECT_EQ(msg.guidStream, Concat(GuidBytes(guid::PSETID_Task), GuidBytes(guid::PSETID_Common)));
    EXPECT_EQ(hex(msg.entryStream),
              "05 81 00 00 06 00 00 00 "
              "02 85 00 00 08 00 01 00 "
              "03 85 00 00 08 00 02 00 "
              "00 00 00 00 05 00 03 00");
    // Every entry sits in its bucket (checked by the decoder), and nothing else is wrong there.
    for (const std::string& p : msg.problems) EXPECT_EQ(p.find("name-id"), std::string::npos) << p;
    ASSERT_EQ(msg.nameEntries.size(), 4u);
    EXPECT_EQ(msg.nameEntries[1].guid, guid::PSETID_Common);
    EXPECT_EQ(msg.nameEntries[3].name, u"Keywords");
}

// A message maps each name once: two entries of one name would give one property two ids, and
// a property stream written under both would hold the property twice.
TEST(NamedProperties, SameNameTwiceGivesOneEntry) {
    const Msg msg = WriteMap([](NamedPropertyMap& map) {
        EXPECT_EQ(map.GetNamedPropertyTag(0x85020040), 0x80000040u);
        EXPECT_EQ(map.GetNamedPropertyTag(0x85020040), 0x80000040u);
    });
    EXPECT_EQ(hex(msg.entryStream), "02 85 00 00 06 00 00 00");
    EXPECT_EQ(msg.guidStream.size(), 16u);
    EXPECT_EQ(hex(msg.buckets.at(14)), "02 85 00 00 06 00 00 00");
}

}  // namespace
