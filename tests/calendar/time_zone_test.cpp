// Calendar tests: the time-zone definition from the archive's VTIMEZONE, read back byte by byte, and on converted events.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "calendar_fixture.h"
#include "writers/time_zone.h"

namespace {

using caltest::Bytes;
using caltest::ConvertEvent;
using caltest::Text;

// A VCALENDAR as real exports give it: folded lines, LF line ends.
std::string Zone(const std::string& tzid, const std::string& observances) {
    // The observances are pasted in directly before END:VTIMEZONE, so they must end with a line
    // break of their own, as the text from Observance does.
    return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//EN\nBEGIN:VTIMEZONE\nTZID:" + tzid + "\n" + observances +
           "END:VTIMEZONE\nEND:VCALENDAR\n";
}

// An empty rule leaves the RRULE line out, which makes the observance a single change at its start
// and not a yearly one. The offsets are written as hours and minutes with a sign, such as -0330.
std::string Observance(const std::string& kind, const std::string& rrule, const std::string& from, const std::string& to,
                       const std::string& start) {
    return "BEGIN:" + kind + "\n" + (rrule.empty() ? "" : "RRULE:" + rrule + "\n") + "TZOFFSETFROM:" + from +
           "\nTZOFFSETTO:" + to + "\nDTSTART:" + start + "\nEND:" + kind + "\n";
}

// The real export's zone, with its folded RRULE lines.
const std::string kMountain =
    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Microsoft Corporation//Outlook for Mac MIMEDIR//EN\nBEGIN:VTIMEZONE\n"
    "TZID:Mountain Time (US & Canada)\nX-ENTOURAGE-CFTIMEZONE:US/Mountain\nX-ENTOURAGE-TZID:2\nBEGIN:STANDARD\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYSECOND=0;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMO\n NTH=11\nTZOFFSETFROM:-0600\n"
    "TZOFFSETTO:-0700\nDTSTART:20071104T020000\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYSECOND=0;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMO\n NTH=3\nTZOFFSETFROM:-0700\n"
    "TZOFFSETTO:-0600\nDTSTART:20070311T020000\nEND:DAYLIGHT\nEND:VTIMEZONE\nEND:VCALENDAR\n";

// What the parser should make of a zone: the offsets in minutes and the two yearly transitions. A
// zone without daylight time has zeros for both transitions.
struct Expected {
    // Minutes to add to standard time to reach UTC, so the sign is the reverse of TZOFFSETTO:
    // -0700 gives 420, +0100 gives -60 and -0330 gives 210.
    int32_t bias;
    // Added to the bias during daylight time: 420 - 60 = 360 for -0600. It is 0 where there is no
    // daylight time.
    int32_t daylightBias;
    // Comes from the DTSTART lines. Where the two observances in use start in different years it
    // is the later one: 1981 and 1996 give 1996.
    uint16_t year;
    // month, day of week, week, hour, minute of the standard and of the daylight transition
    uint16_t standard[5];
    // The day of the week is 0 for Sunday. The week is 1 to 4, or 5 for the last one in the month,
    // which is how BYDAY=-1SU comes out.
    uint16_t daylight[5];
};

TEST(TimeZone, RulesFromVTimeZones) {
    // Zones go in as raw text, so line folding and line ends are part of the test. BYMONTHDAY=8 to
    // 14 with a Sunday can only be the second Sunday, hence week 2. Observances closed by UNTIL
    // give way to open ones; in the Tehran row the open one is a standard time without a rule, so
    // no transitions remain.
    struct Case {
        const char* name;
        std::string ics;
        // Empty where the text must be refused as a whole. A fixed date or a monthly rule cannot
        // be put as a weekday in a week of a month, and no rule is better than half of one.
        std::optional<Expected> rule;
    } const cases[] = {
        {"real export, folded lines", kMountain, Expected{420, -60, 2007, {11, 0, 1, 2, 0}, {3, 0, 2, 2, 0}}},
        {"CR LF line ends and a last Sunday, east of UTC",
         "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
         "DTSTART:19810329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\n"
         "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19961027T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
         "END:STANDARD\r\nEND:VTIMEZONE\r\n",
         Expected{-60, -60, 1996, {10, 0, 5, 3, 0}, {3, 0, 5, 2, 0}}},
        {"half-hour offset, BYMONTHDAY week form",
         Zone("Newfoundland", Observance("STANDARD", "FREQ=YEARLY;BYMONTH=11;BYDAY=SU;BYMONTHDAY=1,2,3,4,5,6,7", "-0230",
                                         "-0330", "20071104T020000") +
                                  Observance("DAYLIGHT", "FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14",
                                             "-0330", "-0230", "20070311T020000")),
         Expected{210, -60, 2007, {11, 0, 1, 2, 0}, {3, 0, 2, 2, 0}}},
        {"older rules that ended give way to the current ones",
         Zone("US", Observance("STANDARD", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;UNTIL=20061029T090000Z", "-0600", "-0700",
                               "19671029T020000") +
                        Observance("DAYLIGHT", "FREQ=YEARLY;BYMONTH=4;BYDAY=1SU;UNTIL=20060402T090000Z", "-0700", "-0600",
                                   "19870405T020000") +
                        Observance("STANDARD", "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", "-0600", "-0700", "20071104T020000") +
                        Observance("DAYLIGHT", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", "-0700", "-0600", "20070311T020000")),
         Expected{420, -60, 2007, {11, 0, 1, 2, 0}, {3, 0, 2, 2, 0}}},
        {"no daylight time", Zone("Asia/Tokyo", Observance("STANDARD", "", "+0900", "+0900", "19700101T000000")),
         Expected{-540, 0, 1970, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"daylight time abolished: the latest standard time",
         Zone("Asia/Tehran", Observance("STANDARD", "FREQ=YEARLY;BYMONTH=9;BYDAY=4SU;UNTIL=20210922T000000Z", "+0430",
                                        "+0330", "20080921T000000") +
                                 Observance("DAYLIGHT", "FREQ=YEARLY;BYMONTH=3;BYDAY=4SU;UNTIL=20220321T000000Z", "+0330",
                                            "+0430", "20080321T000000") +
                                 Observance("STANDARD", "", "+0430", "+0330", "20220922T000000")),
         Expected{-210, 0, 2022, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"no VTIMEZONE", "BEGIN:VCALENDAR\nEND:VCALENDAR\n", std::nullopt},
        {"empty text", "", std::nullopt},
        {"unclosed VTIMEZONE", "BEGIN:VTIMEZONE\nTZID:x\nBEGIN:STANDARD\nTZOFFSETTO:-0500\n", std::nullopt},
        {"bad offset", Zone("x", Observance("STANDARD", "", "-0500", "-5h", "19700101T000000")), std::nullopt},
        {"bad start", Zone("x", Observance("STANDARD", "", "-0500", "-0500", "1970-01-01")), std::nullopt},
        {"rule on a fixed date",
         Zone("x", Observance("STANDARD", "FREQ=YEARLY;BYMONTH=10;BYMONTHDAY=3", "-0400", "-0500", "20071003T020000") +
                       Observance("DAYLIGHT", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", "-0500", "-0400", "20070311T020000")),
         std::nullopt},
        {"monthly rule", Zone("x", Observance("STANDARD", "FREQ=MONTHLY;BYDAY=1SU", "-0400", "-0500", "20071104T020000") +
                                       Observance("DAYLIGHT", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", "-0500", "-0400",
                                                  "20070311T020000")),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OLMZoneRule> rule = ParseVTimeZone(vesk::WString::fromUtf8(c.ics));
        // This must be an ASSERT: the lines below read both optionals, and reading an empty one is
        // undefined.
        ASSERT_EQ(rule.has_value(), c.rule.has_value());
        if (!rule) continue;
        const Expected& e = *c.rule;
        EXPECT_EQ(rule->bias, e.bias);
        EXPECT_EQ(rule->daylightBias, e.daylightBias);
        EXPECT_EQ(rule->year, e.year);
        // The arrays decay to pointers inside the pairs, so both pairs have the same type and can
        // share one list. The same five checks then serve the standard and the daylight date.
        for (auto [got, want] : {std::pair{&rule->standardDate, e.standard}, std::pair{&rule->daylightDate, e.daylight}}) {
            EXPECT_EQ(got->month, want[0]);
            EXPECT_EQ(got->dayOfWeek, want[1]);
            // The day field holds the week of the month here, not a date.
            EXPECT_EQ(got->day, want[2]);
            EXPECT_EQ(got->hour, want[3]);
            EXPECT_EQ(got->minute, want[4]);
        }
    }
}

// Little-endian fields read back by offset, the way a client reads the structures.
int32_t I32(const Bytes& b, size_t at) {
    // The top byte is made unsigned before the shift, because a byte of 0x80 or more moved up by
    // 24 bits does not fit a signed int. -60 is stored as C4 FF FF FF.
    return static_cast<int32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24);
}
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

using caltest::SystemTime;

// Walks through a definition with one rule: a header whose length depends on the zone name, then a
// rule of fixed size. The flags are a parameter because the same rule is written once for display
// and once for the recurrence.
void ExpectMountainDefinition(const Bytes& b, uint16_t ruleFlags) {
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(b[0], 0x02);
    EXPECT_EQ(b[1], 0x01);
    const uint16_t header = U16(b, 2);
    EXPECT_EQ(U16(b, 4), 0x0002);  // the key name is valid
    const uint16_t units = U16(b, 6);
    // The header length counts the bytes after itself: two for the flags, two for the name length,
    // two per UTF-16 unit of the name and two for the rule count. The 27 units here give 6 + 54 =
    // 60.
    EXPECT_EQ(header, 6 + 2 * units);
    std::u16string name;
    for (uint16_t i = 0; i < units; ++i) name.push_back(static_cast<char16_t>(U16(b, 8 + 2 * i)));
    EXPECT_EQ(name, u"Mountain Time (US & Canada)");
    // The counted part starts at offset 4 and ends with the two-byte rule count, so the count is
    // at 4 + 60 - 2 = 62 and the rule at 64.
    const size_t rules = 4 + header - 2;
    EXPECT_EQ(U16(b, rules), 1u);
    const size_t r = rules + 2;
    // One rule of 66 bytes and nothing after it, 130 bytes in total. Checking the size here keeps
    // the fixed offsets below inside the blob.
    ASSERT_EQ(b.size(), r + 66);
    EXPECT_EQ(b[r], 0x02);
    EXPECT_EQ(b[r + 1], 0x01);
    // The rule's own length, 62, leaves out the two version bytes and the length field: 66 - 4.
    EXPECT_EQ(U16(b, r + 2), 0x003E);
    EXPECT_EQ(U16(b, r + 4), ruleFlags);
    EXPECT_EQ(U16(b, r + 6), 2007);
    // Three 32-bit offsets follow each other: the bias, the extra for standard time, which is 0,
    // and the extra for daylight time.
    EXPECT_EQ(I32(b, r + 22), 420);
    EXPECT_EQ(I32(b, r + 26), 0);
    EXPECT_EQ(I32(b, r + 30), -60);
    // The words are year, month, day of week, week and hour. Year 0 marks a date that comes back
    // yearly, here the first Sunday of November at 02:00.
    EXPECT_EQ(SystemTime(b, r + 34), (std::vector<uint16_t>{0, 11, 0, 1, 2}));
    EXPECT_EQ(SystemTime(b, r + 50), (std::vector<uint16_t>{0, 3, 0, 2, 2}));
}

// One parsed rule feeds both structures. The second argument of TimeZoneDefinitionBytes adds flag
// 0x0001 for a recurrence to the 0x0002 that is set in either case.
TEST(TimeZone, StructureLayouts) {
    const std::optional<OLMZoneRule> rule = ParseVTimeZone(vesk::WString::fromUtf8(kMountain));
    ASSERT_TRUE(rule);
    caltest::ExpectMountainZoneStruct(TimeZoneStructBytes(*rule));
    ExpectMountainDefinition(TimeZoneDefinitionBytes(*rule, false), 0x0002);
    ExpectMountainDefinition(TimeZoneDefinitionBytes(*rule, true), 0x0003);
}

// A tag of 0 means the message does not know the name at all; a known name must also have a value,
// so both are checked.
bool HasNamed(const caltest::Msg& msg, uint32_t lid) {
    const uint32_t tag = msg.namedTag(olmtest::msg::guid::PSETID_Appointment, lid);
    return tag != 0 && msg.has(tag);
}

// The pattern is kept apart from the event times so that a case can leave it out. Its start, 06:00
// UTC, is midnight in the Mountain zone's daylight time, UTC-6.
const std::string kDaily = caltest::Elem(
    "OPFCalendarEventCopyRecurrence",
    Text("OPFRecurrenceCopyStartDate", "2018-06-19T06:00:00") + Text("OPFRecurrenceIsNoEnd", "1") +
        caltest::Elem("OPFRecurrencePattern", Text("OPFRecurrencePatternInterval", "1") +
                                                  Text("OPFRecurrencePatternType", "OPFRecurrencePatternDaily")));

TEST(CalendarWriter, TimeZoneDefinitionFromTheZoneData) {
    namespace guid = olmtest::msg::guid;
    const std::string times = Text("OPFCalendarEventCopyStartTime", "2018-06-19T18:00:00") +
                              Text("OPFCalendarEventCopyEndTime", "2018-06-19T18:30:00");
    // Only the start zone is given in these cases, and it has to serve for the end display as
    // well.
    const std::string data = Text("OPFCalendarEventGetStartTimeZoneICSData", kMountain);
    struct Case {
        const char* name;
        std::string xml;
        // The display definitions 0x825E and 0x825F depend on readable zone data alone; 0x8233 and
        // 0x8260 need a recurrence too. Without usable data none of the four is written, and the
        // event still converts.
        bool display, recurring;
    } const cases[] = {
        {"recurring", times + kDaily + data, true, true},
        {"single", times + data, true, false},
        {"no zone data", times + kDaily, false, false},
        {"zone data that cannot be read", times + kDaily + Text("OPFCalendarEventGetStartTimeZoneICSData", "BEGIN:VTIMEZONE\n"),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const caltest::Converted conv = ConvertEvent(c.xml);
        ASSERT_FALSE(conv.run.failed) << conv.run.error;
        ASSERT_TRUE(conv.msg.ok()) << conv.msg.problemText();
        EXPECT_EQ(HasNamed(conv.msg, 0x825E), c.display);
        EXPECT_EQ(HasNamed(conv.msg, 0x825F), c.display);
        EXPECT_EQ(HasNamed(conv.msg, 0x8233), c.recurring);
        EXPECT_EQ(HasNamed(conv.msg, 0x8260), c.recurring);
        if (c.display) ExpectMountainDefinition(conv.msg.named(guid::PSETID_Appointment, 0x825E).stream, 0x0002);
        if (c.recurring) {
            // The recurrence carries its zone in two forms, the older plain structure and the
            // definition with flags 0x0003. Both must describe the same Mountain rule.
            caltest::ExpectMountainZoneStruct(conv.msg.named(guid::PSETID_Appointment, 0x8233).stream);
            ExpectMountainDefinition(conv.msg.named(guid::PSETID_Appointment, 0x8260).stream, 0x0003);
        }
    }
}

}  // namespace

TEST(CalendarWriter, EndZoneDataGivesTheEndDisplay) {
    namespace guid = olmtest::msg::guid;
    // The zone differs from the start zone in name, bias and dates, so a mix-up of the two
    // definitions would show.
    const std::string berlin = Zone("Europe/Berlin", Observance("STANDARD", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", "+0200", "+0100",
                                                                "19961027T030000") +
                                                     Observance("DAYLIGHT", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "+0100",
                                                                "+0200", "19810329T020000"));
    const caltest::Converted conv = ConvertEvent(Text("OPFCalendarEventGetStartTimeZoneICSData", kMountain) +
                                                 Text("OPFCalendarEventGetEndTimeZoneICSData", berlin));
    ASSERT_FALSE(conv.run.failed) << conv.run.error;
    ASSERT_TRUE(conv.msg.ok()) << conv.msg.problemText();
    ExpectMountainDefinition(conv.msg.named(guid::PSETID_Appointment, 0x825E).stream, 0x0002);
    // With end zone data present, the end display no longer repeats the start zone.
    const Bytes end = conv.msg.named(guid::PSETID_Appointment, 0x825F).stream;
    ASSERT_GE(end.size(), 8u);
    EXPECT_EQ(U16(end, 6), 13u);  // "Europe/Berlin"
    // The single rule fills the last 66 bytes, so counting from the end finds the bias at offset
    // 22 of the rule whatever the length of the name. -60 is UTC+1.
    EXPECT_EQ(I32(end, end.size() - 66 + 22), -60);
}
