// Calendar and task tests: items and recurrence elements converted in memory and decoded.
#include "calendar_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "halbase/exception.h"
#include "olm/xml_reader.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "writers/recurrence.h"

namespace caltest {

// Puts the items in a fresh one-member archive, runs the item writer on it into memory and parses
// what came out. Only the root "tasks" gets the Tasks path; any other root is filed as a calendar.
Converted ConvertItems(const std::string& root, const std::vector<std::string>& items, uint32_t item) {
    olmtest::MemoryArchive archive;
    const std::string member = root == "tasks" ? "Local/Tasks/Tasks.xml" : "Local/Calendar/Calendar.xml";
    const uint32_t entry = archive.add(member, olmtest::itemsFile(root, items));
    Converted c;
    {
        olmtest::MemoryOutput out;
        c.run = olmtest::RunItemWriter(archive.object(), entry, item, out.object());
        c.bytes = out.bytes();
    }
    // Parsed whatever the run reported, so a failed conversion also comes back with a Msg; callers
    // look at run and msg.ok() before they trust a property.
    c.msg = Msg::parse(c.bytes);
    return c;
}

Converted ConvertEvent(const std::string& children) {
    return ConvertItems("appointments", {Elem("appointment", children)});
}

Converted ConvertTask(const std::string& children) { return ConvertItems("tasks", {Elem("task", children)}); }

std::string Text(const std::string& name, const std::string& text) { return olmtest::textElem(name, text); }
std::string Elem(const std::string& name, const std::string& inner) { return olmtest::elem(name, inner); }

std::string Days(const std::vector<std::string>& set) {
    static const char* const kOrder[] = {"allDays",  "friday",  "monday",    "saturday", "sunday",
                                         "thursday", "tuesday", "wednesday", "weekdays", "weekenddays"};
    std::string inner;
    // Walks the fixed list, not the set, so the caller's order has no effect and a name outside
    // the list is dropped without notice. {"monday"} gives one 1 and nine 0s; {} gives ten 0s.
    for (const char* day : kOrder) {
        bool on = false;
        for (const std::string& s : set) on = on || s == day;
        inner += Text(day, on ? "1" : "0");
    }
    return Elem("OPFRecurrencePatternDaysOfWeek", inner);
}

namespace {

// Asks for the tag first, so that a message without the property yields empty bytes and named() is
// only called for a name the message has.
Bytes Named(const Msg& msg, const olmtest::msg::Guid& set, uint32_t lid) {
    if (msg.namedTag(set, lid) == 0) return {};
    return msg.named(set, lid).stream;
}

}  // namespace

Bytes EventRecurrence(const Msg& msg) { return Named(msg, olmtest::msg::guid::PSETID_Appointment, 0x8216); }
Bytes TaskRecurrence(const Msg& msg) { return Named(msg, olmtest::msg::guid::PSETID_Task, 0x8116); }

PatternRun ReadPattern(const std::string& recurrenceChildren, const std::string& eventStart,
                       const std::string& eventEnd, int32_t offsetMinutes) {
    // The id 4 is the one passed to ReadRecurrence below; the two must change together.
    static const OLMTagMapEntry kMap[] = {{4, "OPFCalendarEventCopyRecurrence"}};
    olmtest::MemoryArchive archive;
    const uint32_t entry = archive.add(
        "Local/Calendar/Calendar.xml",
        olmtest::itemsFile("appointments", {Elem("OPFCalendarEventCopyRecurrence", recurrenceChildren)}));
    PatternRun run;
    try {
        OLMXmlReader reader(archive.object(), entry);
        reader.AddTagMap(kMap, 1);
        OLMXmlTag tag;
        reader.ReadNextTag(tag);  // the root
        reader.ReadNextTag(tag);  // the recurrence element
        // The reader now stands just inside the recurrence element, where ReadRecurrence takes
        // over. Both reads above must come first.
        RecurrencePattern pattern(reader, vesk::WString::fromUtf8(eventStart), vesk::WString::fromUtf8(eventEnd),
                                  offsetMinutes);
        pattern.ReadRecurrence(reader, 4);
        run.hasRange = pattern.HasRange();
        // Without a range nothing is encoded, so blob and decoded keep their empty defaults. If
        // encoding throws, hasRange stays true beside threw.
        if (run.hasRange) {
            run.blob = pattern.EncodeBlob();
            run.decoded = olmtest::DecodeRecurrence(run.blob);
        }
    } catch (const vesk::Exception& e) {
        run.threw = true;
        run.code = e.code();
    }
    return run;
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    // Two digits and the terminating NUL; a uint8_t never needs more than two.
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s;
}

std::vector<uint16_t> SystemTime(const Bytes& b, size_t at) {
    // Little-endian: E2 07 reads as 0x07E2, 2018. at() throws past the end instead of reading on.
    const auto u16 = [&](size_t i) { return static_cast<uint16_t>(b.at(i) | b.at(i + 1) << 8); };
    return {u16(at), u16(at + 2), u16(at + 4), u16(at + 6), u16(at + 8)};
}

void ExpectMountainZoneStruct(const Bytes& b) {
    // The reads through b[] below are unchecked and rely on this size. It is 12 bytes of biases,
    // then twice a 2-byte year and a 16-byte SYSTEMTIME: 12 + 18 + 18 = 48.
    ASSERT_EQ(b.size(), 48u);
    const auto i32 = [&](size_t i) {
        // The top byte is widened to unsigned before the shift, since 0xFF << 24 does not fit an
        // int. C4 FF FF FF gives -60.
        return static_cast<int32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24);
    };
    EXPECT_EQ(i32(0), 420);
    EXPECT_EQ(i32(4), 0);
    EXPECT_EQ(i32(8), -60);
    EXPECT_EQ(SystemTime(b, 12)[0], 0u);  // wStandardYear
    // With year 0 the day field counts weekdays within the month: month 11, weekday 0, day 1 is
    // the first Sunday of November.
    EXPECT_EQ(SystemTime(b, 14), (std::vector<uint16_t>{0, 11, 0, 1, 2}));
    EXPECT_EQ(SystemTime(b, 30)[0], 0u);  // wDaylightYear
    EXPECT_EQ(SystemTime(b, 32), (std::vector<uint16_t>{0, 3, 0, 2, 2}));
}

}  // namespace caltest
