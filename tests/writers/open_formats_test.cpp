// Writer tests: content lines of the calendar and card formats, the zone rules of a copied VTIMEZONE, and the .ics, .vcf and .txt writers driven directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_archive.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "support/writer_harness.h"
#include "writers/content_lines.h"
#include "writers/vtimezone.h"

namespace {

using olmtest::elem;
using olmtest::textElem;

// The tests climb from one content line, folded and escaped, over the offsets of a parsed zone to
// whole .ics, .vcf and .txt files. For the files, Write puts one item in a memory archive, runs
// the item writer for a format and returns the bytes as a string, which the tests search or
// compare. The zone text kMountain serves both the zone test and the .ics tests, so a change to it
// moves the expected values of both. Points in time are milliseconds made by Utc, while zone
// offsets are minutes east of UTC.
TEST(ContentLines, FoldsAt75OctetsOnCharacterBoundariesAndUnfoldsBack) {
    struct Case {
        const char* what;
        std::string value;
    };
    // The name and colon take 8 octets, so the 67 y of the last case fill a line of exactly 75,
    // and the 200 a make 208 octets, too many for two physical lines.
    const std::vector<Case> cases = {
        {"ASCII", std::string(200, 'a')},
        {"two-byte characters", std::string(80, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"three-byte characters across the fold", std::string(71, 'x') + "\xE4\xBC\x9A\xE8\xAD\xB0\xE5\xAE\xA4"},
        {"four-byte characters", std::string(73, 'x') + "\xF0\x9F\x8E\xB8\xF0\x9F\x8E\xB8\xF0\x9F\x8E\xB8"},
        {"exactly 75 octets", std::string(75 - 8, 'y')},
    };
    for (const Case& c : cases) {
        const std::string line = clines::Line("SUMMARY", "", c.value);
        size_t start = 0;
        while (start < line.size()) {
            const size_t end = line.find("\r\n", start);
            // The last physical line needs its CRLF too. Going on without one would wrap end + 2
            // round to 1 and keep the loop running for good.
            ASSERT_NE(end, std::string::npos) << c.what;
            EXPECT_LE(end - start, clines::kFoldOctets) << c.what;
            // A continuation never starts inside a UTF-8 sequence.
            if (start > 0) {
                // The space that opens a continuation stands at start, so the first carried octet
                // is at start + 1. UTF-8 trail bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80
                // and fails, while the lead byte 0xC3 gives 0xC0 and passes.
                EXPECT_NE(static_cast<unsigned char>(line[start + 1]) & 0xC0, 0x80) << c.what;
            }
            start = end + 2;
        }
        // Unfolding has to drop the CRLF and the added space of each fold, and the final CRLF, so
        // that one logical line equal to the input is left.
        const std::vector<std::string> back = clines::Unfold(line);
        ASSERT_EQ(back.size(), 1u) << c.what;
        EXPECT_EQ(back[0], "SUMMARY:" + c.value) << c.what;
    }
}

TEST(ContentLines, EscapesTextAndQuotesParameters) {
    // CRLF, a lone LF and a lone CR each turn into one escaped \n, so CRLF must be taken as a pair
    // or it would give two. The bell character is dropped while the tab stays.
    const std::vector<std::pair<std::string, std::string>> text = {
        {"a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"line 1\r\nline 2\nline 3\rend", "line 1\\nline 2\\nline 3\\nend"},
        {std::string("bell\x07 tab\t"), "bell tab\t"},
    };
    for (const auto& [in, out] : text) EXPECT_EQ(clines::EscapeText(in), out) << in;
    // Spaces, an ampersand and parentheses need no quotes, but a comma or colon would end the
    // value early and so brings them on. A quoted value cannot hold a double quote, which is why
    // the one in the third value becomes a single quote.
    EXPECT_EQ(clines::ParamValue("Mountain Time (US & Canada)"), "Mountain Time (US & Canada)");
    EXPECT_EQ(clines::ParamValue("Doe, Jane"), "\"Doe, Jane\"");
    EXPECT_EQ(clines::ParamValue("say \"hi\": now"), "\"say 'hi': now\"");
    EXPECT_EQ(clines::MailtoUri("a b@x.org"), "mailto:a%20b@x.org");
}

// The zone data of the real export's events.
constexpr const char* kMountain =
    "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTIMEZONE\nTZID:Mountain Time (US & Canada)\nBEGIN:STANDARD\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYSECOND=0;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMO\n NTH=11\n"
    "TZOFFSETFROM:-0600\nTZOFFSETTO:-0700\nDTSTART:20071104T020000\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYSECOND=0;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMO\n NTH=3\n"
    "TZOFFSETFROM:-0700\nTZOFFSETTO:-0600\nDTSTART:20070311T020000\nEND:DAYLIGHT\nEND:VTIMEZONE\nEND:VCALENDAR\n";

int64_t Utc(int y, unsigned m, unsigned d, int h, int min) {
    // Days become minutes and then milliseconds. The LL suffix makes the last product 64 bits
    // wide, since milliseconds outgrow 32 bits in less than 25 days.
    return (clines::DaysFromCivil(y, m, d) * 1440 + h * 60 + min) * 60'000LL;
}

TEST(VTimeZone, OffsetsFollowTheYearlyRulesAroundEachChange) {
    // The text splits BYMONTH over a folded line, as BYMO and NTH, so the month of each rule is
    // found only if the lines are unfolded before they are read.
    const std::optional<VTimeZone> zone = VTimeZone::Parse(kMountain);
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->tzid(), "Mountain Time (US & Canada)");
    EXPECT_EQ(zone->lines().front(), "BEGIN:VTIMEZONE");
    EXPECT_EQ(zone->lines().back(), "END:VTIMEZONE");
    struct Case {
        int64_t utc;
        int32_t offset;
    };
    // A change happens at local time under the offset it changes from. The first Sunday of
    // November 2018 is the 4th, and 02:00 at -360 is 08:00 UTC; the second Sunday of March is the
    // 11th, and 02:00 at -420 is 09:00 UTC. Each pair of cases stands one minute before the change
    // and right on it.
    const Case cases[] = {
        {Utc(2018, 6, 18, 17, 30), -360},   // summer
        {Utc(2018, 12, 17, 18, 30), -420},  // winter
        {Utc(2018, 11, 4, 7, 59), -360},    // 01:59 MDT, just before the fall change
        {Utc(2018, 11, 4, 8, 0), -420},     // 02:00 MDT is 01:00 MST
        {Utc(2018, 3, 11, 8, 59), -420},    // 01:59 MST, just before the spring change
        {Utc(2018, 3, 11, 9, 0), -360},
        {Utc(2000, 6, 1, 0, 0), -420},      // before the first onset: what the earliest changes from
    };
    for (const Case& c : cases) EXPECT_EQ(zone->OffsetAtUtc(c.utc), c.offset) << c.utc;
    // Local 11:30 on a winter day is 18:30 UTC; on a summer day 17:30.
    EXPECT_EQ(zone->LocalToUtc(Utc(2018, 12, 17, 11, 30)), Utc(2018, 12, 17, 18, 30));
    // On the left Utc merely packs a wall clock time, which LocalToUtc reads as local: 11:30 plus
    // 360 minutes is 17:30.
    EXPECT_EQ(zone->LocalToUtc(Utc(2018, 6, 18, 11, 30)), Utc(2018, 6, 18, 17, 30));
}

// Rules of other forms that zone data holds: the last Sunday, a Sunday among the days of one
// week, a rule that ended (UNTIL) before the one that replaced it.
TEST(VTimeZone, LastWeekdayWeekOfDaysAndEndedRules) {
    // Seven days in a row hold one Sunday, so BYDAY=SU with the days 25 to 31 names a single date,
    // the last Sunday of October.
    const std::optional<VTimeZone> zone = VTimeZone::Parse(
        "BEGIN:VTIMEZONE\nTZID:Europe\n"
        "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nDTSTART:19810329T020000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\n"
        "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:19810927T030000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=9;BYDAY=-1SU;UNTIL=19950924T010000Z\nEND:STANDARD\n"
        "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:19961027T030000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=SU;BYMONTHDAY=25,26,27,28,29,30,31\nEND:STANDARD\nEND:VTIMEZONE\n");
    ASSERT_TRUE(zone);
    struct Case {
        int64_t utc;
        int32_t offset;
    };
    // The UNTIL value is the very instant of the onset on 24 September 1995, 03:00 at +0200 being
    // 01:00 UTC. That onset still has to count: without it the March change would be the latest
    // one in January 1996 and the offset would be 120 instead of 60.
    const Case cases[] = {
        {Utc(2018, 3, 25, 0, 59), 60},  {Utc(2018, 3, 25, 1, 0), 120},   // last Sunday of March
        {Utc(2018, 10, 28, 0, 59), 120}, {Utc(2018, 10, 28, 1, 0), 60},  // Sunday of Oct 25-31
        {Utc(1990, 9, 30, 1, 0), 60},                                    // the old rule, still in force
        {Utc(1990, 10, 15, 0, 0), 60},
        {Utc(1996, 1, 15, 0, 0), 60},                                    // after the old rule ended, before the new one began
    };
    for (const Case& c : cases) EXPECT_EQ(zone->OffsetAtUtc(c.utc), c.offset) << c.utc;
}

TEST(VTimeZone, DataWithoutAUsableZoneIsNone) {
    // The third text has a block but no TZID, and the fourth a TZID but no STANDARD or DAYLIGHT
    // block. Parse must return an empty optional for both instead of a zone without a name or
    // without offsets.
    for (const char* text : {"", "BEGIN:VCALENDAR\nEND:VCALENDAR\n", "BEGIN:VTIMEZONE\nBEGIN:STANDARD\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n",
                             "BEGIN:VTIMEZONE\nTZID:X\nEND:VTIMEZONE\n"})
        EXPECT_FALSE(VTimeZone::Parse(text)) << text;
}

// Numbers too long for any zone value (they once overflowed) are not read: an interval stays
// yearly, an ordinal of the weekday has no day.
TEST(VTimeZone, OverlongNumbersInARuleAreNotRead) {
    struct Case {
        const char* daylightRule;
        int32_t juneOffset;
    };
    // In the second case the DAYLIGHT block has no onset in 2018, so the latest change before June
    // is the one of October 2017 and the offset stays at 60.
    const Case cases[] = {
        {"FREQ=YEARLY;INTERVAL=99999999999;BYMONTH=3;BYDAY=-1SU", 120},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=99999999999SU", 60},
    };
    for (const Case& c : cases) {
        const std::optional<VTimeZone> zone = VTimeZone::Parse(
            std::string("BEGIN:VTIMEZONE\nTZID:X\nBEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nDTSTART:19810329T020000\n"
                        "RRULE:") + c.daylightRule + "\nEND:DAYLIGHT\n"
            "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:19811025T030000\n"
            "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:STANDARD\nEND:VTIMEZONE\n");
        ASSERT_TRUE(zone) << c.daylightRule;
        EXPECT_EQ(zone->OffsetAtUtc(Utc(2018, 6, 1, 0, 0)), c.juneOffset) << c.daylightRule;
        // December lies behind the October change, so the STANDARD block answers in both cases,
        // whatever became of the daylight rule.
        EXPECT_EQ(zone->OffsetAtUtc(Utc(2018, 12, 1, 0, 0)), 60) << c.daylightRule;
    }
}

// One item of a one-item member through the writer of a format.
std::string Write(const std::string& root, const std::string& item, uint32_t format, olmtest::WriterRun* run = nullptr) {
    olmtest::MemoryArchive archive;
    // The index that add returns is how the writer finds the member, so it is passed on to the run
    // below.
    const uint32_t entry = archive.add("Local/Item.xml", olmtest::itemsFile(root, {item}));
    olmtest::MemoryOutput output;
    const olmtest::WriterRun r = olmtest::RunItemWriter(archive.object(), entry, 1, output.object(), {}, 10'000'000, format);
    // The ASSERT macros need a function that returns void. After a failed run this helper
    // therefore goes on and returns whatever bytes were written.
    EXPECT_FALSE(r.failed) << r.error;
    if (run != nullptr) *run = r;
    const std::vector<uint8_t> bytes = output.bytes();
    return std::string(bytes.begin(), bytes.end());
}

TEST(IcsWriter, ZoneTimesAllDayDatesAndUtcWithoutZone) {
    // The times are given in UTC. With the zone at -360 in June, 17:30 becomes the local 113000
    // behind TZID, and the zone's lines, split by LF in the input, come out with CRLF.
    const std::string zoned = Write("appointments", elem("appointment", textElem("OPFCalendarEventCopySummary", "a, b") +
        textElem("OPFCalendarEventCopyStartTime", "2018-06-18T17:30:00") + textElem("OPFCalendarEventCopyEndTime", "2018-06-18T18:00:00") +
        textElem("OPFCalendarEventGetStartTimeZoneICSData", kMountain)), OLM_FORMAT_ICS);
    EXPECT_NE(zoned.find("\r\nBEGIN:VTIMEZONE\r\nTZID:Mountain Time (US & Canada)\r\n"), std::string::npos) << zoned;
    EXPECT_NE(zoned.find("\r\nDTSTART;TZID=Mountain Time (US & Canada):20180618T113000\r\n"), std::string::npos) << zoned;
    EXPECT_NE(zoned.find("\r\nSUMMARY:a\\, b\r\n"), std::string::npos) << zoned;

    // 06:00 UTC is midnight at -360, so the dates are those of the local days. The end date is
    // exclusive in iCalendar, which makes 19 to 20 June a single day.
    const std::string allDay = Write("appointments", elem("appointment", textElem("OPFCalendarEventGetIsAllDayEvent", "1") +
        textElem("OPFCalendarEventCopyStartTime", "2018-06-19T06:00:00") + textElem("OPFCalendarEventCopyEndTime", "2018-06-20T06:00:00") +
        textElem("OPFCalendarEventGetStartTimeZoneICSData", kMountain)), OLM_FORMAT_ICS);
    EXPECT_NE(allDay.find("\r\nDTSTART;VALUE=DATE:20180619\r\nDTEND;VALUE=DATE:20180620\r\n"), std::string::npos) << allDay;

    // Without zone data the time stays in UTC and ends in Z. It names no TZID, so no VTIMEZONE
    // block may appear either.
    const std::string utc = Write("appointments", elem("appointment", textElem("OPFCalendarEventCopyStartTime", "2018-06-18T17:30:00")), OLM_FORMAT_ICS);
    EXPECT_NE(utc.find("\r\nDTSTART:20180618T173000Z\r\n"), std::string::npos) << utc;
    EXPECT_EQ(utc.find("VTIMEZONE"), std::string::npos);
}

TEST(IcsWriter, AWeeklyPatternWithoutADayIsWrittenWithoutItsRuleAndAWarning) {
    olmtest::WriterRun run;
    const std::string ics = Write("appointments", elem("appointment", textElem("OPFCalendarEventCopyStartTime", "2018-06-18T17:30:00") +
        elem("OPFCalendarEventCopyRecurrence", textElem("OPFRecurrenceCopyStartDate", "2018-06-18T06:00:00") +
             elem("OPFRecurrencePattern", textElem("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly")))), OLM_FORMAT_ICS, &run);
    // The missing day costs the event its rule but does not fail the run, which Write has already
    // checked. The single warning is what tells the user of the loss.
    EXPECT_EQ(ics.find("RRULE"), std::string::npos) << ics;
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_NE(run.warnings[0].find("names no day"), std::string::npos) << run.warnings[0];
}

TEST(VcfWriter, EveryAddressOnceTheDefaultFirstAndComponentsEscaped) {
    const std::string vcf = Write("contacts", elem("contact",
        elem("OPFContactCopyEmailAddressList", olmtest::addressElem("contactEmailAddress", "b@x.org", {}, "1") +
                                                   olmtest::addressElem("contactEmailAddress", "A@x.org")) +
        elem("OPFContactCopyDefaultEmailAddress", olmtest::addressElem("contactEmailAddress", "a@x.org")) +
        textElem("OPFContactCopyFirstName", "Ann") + textElem("OPFContactCopyLastName", "Lee") +
        textElem("OPFContactCopyHomeStreetAddress", "1 Main St; Apt 2, rear") + textElem("OPFContactCopyHomeCity", "Köln")), OLM_FORMAT_VCF);
    EXPECT_NE(vcf.find("\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"), std::string::npos) << vcf;
    EXPECT_NE(vcf.find("\r\nEMAIL;TYPE=INTERNET,WORK,PREF:a@x.org\r\nEMAIL;TYPE=INTERNET,HOME:b@x.org\r\nADR"), std::string::npos) << vcf;
    // ADR has seven components split by semicolons, with the street third and the city fourth. An
    // unescaped semicolon in the street would push "Apt 2" into the place of the city.
    EXPECT_NE(vcf.find("\r\nADR;TYPE=HOME:;;1 Main St\\; Apt 2\\, rear;Köln;;;\r\n"), std::string::npos) << vcf;
}

TEST(VcfWriter, GroupMembersWithAndWithoutAddress) {
    const std::string vcf = Write("groups", elem("group", textElem("OPFGroupCopyDisplayName", "list 1") +
        elem("OPFGroupCopyMemberList", olmtest::addressElem("emailAddress", "jane@acme.com", "Jane Doe", "1") +
                                           olmtest::addressElem("emailAddress", "", "No Address", "1"))), OLM_FORMAT_VCF);
    // MEMBER takes a URI, so the member without an address appears in the NOTE alone. The line
    // break between the two names there is the escaped pair of backslash and n, not a real one.
    EXPECT_EQ(vcf, "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:list 1\r\nMEMBER:mailto:jane@acme.com\r\n"
                   "NOTE:Jane Doe <jane@acme.com>\\nNo Address\r\nEND:VCARD\r\n");
}

TEST(TxtWriter, TitleBlankLineAndTheTextOfTheHtml) {
    const std::string txt = Write("notes", elem("note", textElem("OPFNoteCopyTitle", "note 1") +
        textElem("OPFNoteCopyText", "<html><head><style>p{}</style></head><body><p>This is my note</p><p>2nd &amp; last</p></body></html>")), OLM_FORMAT_TXT);
    // The title and the text are parted by a blank line, as are the two paragraphs. The content of
    // the style element must not show up as text, and the file ends with one CRLF.
    EXPECT_EQ(txt, "note 1\r\n\r\nThis is my note\r\n\r\n2nd & last\r\n");
}

}  // namespace
