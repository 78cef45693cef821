// Calendar writer tests: named properties, flags, time zones, attendees and organizer, the recurrence blob, bad items.
#include <gtest/gtest.h>

#include <algorithm>

#include <utility>
#include <vector>

#include "calendar_fixture.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "writers/calendar_writer.h"

namespace caltest {
namespace {

namespace g = olmtest::msg::guid;


// A FILETIME counts 100 ns units, 600,000,000 to the minute. Seconds have no parameter; a caller
// adds them as seconds times 10,000,000.
uint64_t Ft(int y, int mo, int d, int h, int mi) {
    return static_cast<uint64_t>(olmtest::MinutesSince1601Utc(y, mo, d, h, mi)) * 600000000ULL;
}

// The start and end most tests share: 16:30 to 17:00, taken as UTC. The offsets expected of the
// recurrence blob, 690 and 720 minutes, are worked out from these times, so changing them changes
// those numbers.
const std::string kStart = Text("OPFCalendarEventCopyStartTime", "2018-06-18T16:30:00");
const std::string kEnd = Text("OPFCalendarEventCopyEndTime", "2018-06-18T17:00:00");

// A failed ASSERT here leaves only this helper, and the calling test runs on. The run is checked
// before the message, so that a conversion error is reported by its own code and not as a parse
// problem.
void ExpectConverted(const Converted& c) {
    ASSERT_FALSE(c.run.failed) << c.run.errorCode << " " << c.run.error;
    ASSERT_TRUE(c.run.ended);
    ASSERT_TRUE(c.msg.ok()) << c.msg.problemText();
}

// The end time, location and start time are given in that order on purpose: the tag numbers
// checked below follow from it.
TEST(CalendarWriter, PlainEvent) {
    const Converted c = ConvertEvent(kEnd + Text("OPFCalendarEventCopyLocation", "Over there") + kStart +
                                     Text("OPFCalendarEventCopySummary", "This is a calendar entry") +
                                     Text("OPFCalendarEventCopyDescriptionPlain", "Body") +
                                     Text("OPFCalendarEventCopyModDate", "2018-06-21T01:43:27"));
    ExpectConverted(c);
    EXPECT_EQ(c.msg.prop(0x001A001F).str(), "IPM.Appointment");
    EXPECT_EQ(c.msg.prop(0x0037001F).str(), "This is a calendar entry");
    EXPECT_EQ(c.msg.prop(0x1000001F).str(), "Body");
    // Ft covers 01:43, and the remaining 27 seconds are added as 27 times 10,000,000 units.
    EXPECT_EQ(c.msg.prop(0x30080040).u64(), Ft(2018, 6, 21, 1, 43) + 27 * 10000000ULL);
    // Each time is written twice, as a plain property here and as a named one below, and the two
    // must agree.
    EXPECT_EQ(c.msg.prop(0x00600040).u64(), Ft(2018, 6, 18, 16, 30));
    EXPECT_EQ(c.msg.prop(0x00610040).u64(), Ft(2018, 6, 18, 17, 0));
    EXPECT_EQ(c.msg.named(g::PSETID_Appointment, 0x820D).u64(), Ft(2018, 6, 18, 16, 30));
    EXPECT_EQ(c.msg.named(g::PSETID_Appointment, 0x820E).u64(), Ft(2018, 6, 18, 17, 0));
    EXPECT_EQ(c.msg.named(g::PSETID_Appointment, 0x8208).str(), "Over there");
    // Names are numbered in the order of the tags: end, location, then start.
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Appointment, 0x820E), 0x80000040u);
    // The high half of a tag is the property id and the low half its type: id 0x8001, the second
    // name, with type 0x001F, a Unicode string. The times end in 0x0040.
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Appointment, 0x8208), 0x8001001Fu);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Appointment, 0x820D), 0x80020040u);
    // Nothing in this event asks for the private flag, an organizer or attendees, so neither the
    // property nor a recipient may appear by default.
    EXPECT_FALSE(c.msg.has(0x00360003));
    EXPECT_TRUE(c.msg.recipients.empty());
}

TEST(CalendarWriter, EmptyStartTakesItsNumberButWritesNothing) {
    // The number is taken when the tag is met, not when a value is written. Numbering only written
    // values would move the location from 0x8001 to 0x8000.
    const Converted c = ConvertEvent(Text("OPFCalendarEventCopyStartTime", "") +
                                     Text("OPFCalendarEventCopyLocation", "Here"));
    ExpectConverted(c);
    EXPECT_FALSE(c.msg.has(0x00600040));
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Appointment, 0x8208), 0x8001001Fu);
    // The map still names id 0x8000 for the start, which no property uses.
    ASSERT_FALSE(c.msg.nameEntries.empty());
    // Entry index 0 stands for property id 0x8000, so the name entry remains although the start
    // has no value.
    EXPECT_EQ(c.msg.nameEntries[0].lid, 0x820Du);
    EXPECT_EQ(c.msg.nameEntries[0].index, 0u);
}

TEST(CalendarWriter, ValuesOfTheSpecialTags) {
    // One row is an event with a single child element, so the value found can come from that
    // element alone. When present is false, value is not looked at.
    struct Case {
        std::string xml;
        const olmtest::msg::Guid* set;  // null: a plain property
        uint32_t id;                     // LID or tag
        bool present;
        // Wide enough for a file time as well as for the negative reminder delta.
        int64_t value;
    };
    // Rows to note: busy status 7 is unknown and falls back to 2, the same as 0; "1E0" is read as
    // the number 1; private "2" does not count as set. A cleared reminder flag is still written,
    // as 0, unlike the all-day flag. Deltas are divided by 60: 64800 gives 1080 and -900 gives
    // -15.
    const Case cases[] = {
        // Busy status: the archive's 0 busy, 1 free, 2 tentative, 3 out of office.
        {Text("OPFCalendarEventCopyFreeBusyStatus", "0"), &g::PSETID_Appointment, 0x8205, true, 2},
        {Text("OPFCalendarEventCopyFreeBusyStatus", "1"), &g::PSETID_Appointment, 0x8205, true, 0},
        {Text("OPFCalendarEventCopyFreeBusyStatus", "1E0"), &g::PSETID_Appointment, 0x8205, true, 0},
        {Text("OPFCalendarEventCopyFreeBusyStatus", "2"), &g::PSETID_Appointment, 0x8205, true, 1},
        {Text("OPFCalendarEventCopyFreeBusyStatus", "3"), &g::PSETID_Appointment, 0x8205, true, 3},
        {Text("OPFCalendarEventCopyFreeBusyStatus", "7"), &g::PSETID_Appointment, 0x8205, true, 2},
        // All-day and private flags write only when set.
        {Text("OPFCalendarEventGetIsAllDayEvent", "1"), &g::PSETID_Appointment, 0x8215, true, 1},
        {Text("OPFCalendarEventGetIsAllDayEvent", "0"), &g::PSETID_Appointment, 0x8215, false, 0},
        {Text("OPFCalendarEventGetIsPrivate", "1"), nullptr, 0x00360003, true, 2},
        {Text("OPFCalendarEventGetIsPrivate", "0"), nullptr, 0x00360003, false, 0},
        {Text("OPFCalendarEventGetIsPrivate", "2"), nullptr, 0x00360003, false, 0},
        // Reminder: set flag, delta in minutes (seconds in the archive), time.
        {Text("OPFCalendarEventGetHasReminder", "1"), &g::PSETID_Common, 0x8503, true, 1},
        {Text("OPFCalendarEventGetHasReminder", "0"), &g::PSETID_Common, 0x8503, true, 0},
        {Text("OPFCalendarEventCopyReminderDelta", "900"), &g::PSETID_Common, 0x8501, true, 15},
        {Text("OPFCalendarEventCopyReminderDelta", "64800"), &g::PSETID_Common, 0x8501, true, 1080},
        {Text("OPFCalendarEventCopyReminderDelta", "-900"), &g::PSETID_Common, 0x8501, true, -15},
        {Text("OPFCalendarEventCopyReminderTime", "2018-06-25T17:15:00"), &g::PSETID_Common, 0x8502, true,
         static_cast<int64_t>(Ft(2018, 6, 25, 17, 15))},
        {Text("OPFCalendarEventCopyReminderTime", "not a date"), &g::PSETID_Common, 0x8502, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const Converted conv = ConvertEvent(c.xml);
        ExpectConverted(conv);
        // Stays null when the message lacks the property, which is what the rows with present
        // false expect.
        const olmtest::msg::Prop* p = nullptr;
        if (c.set == nullptr) {
            p = conv.msg.find(c.id);
        } else if (conv.msg.namedTag(*c.set, c.id) != 0) {
            p = &conv.msg.named(*c.set, c.id);
        }
        // Stops the whole test on a mismatch, so the rows after it are not tried; the trace names
        // the row.
        ASSERT_EQ(p != nullptr, c.present);
        if (p == nullptr) continue;
        // Times need all 64 bits. The other values in the table, flags included, are compared as
        // signed 32-bit numbers.
        if (p->type() == 0x0040) {
            EXPECT_EQ(p->u64(), static_cast<uint64_t>(c.value));
        } else {
            EXPECT_EQ(p->i32(), static_cast<int32_t>(c.value));
        }
    }
}

TEST(CalendarWriter, ZoneOffsets) {
    struct Case {
        const char16_t* text;
        // Minutes east of UTC. No value means the text gives no usable offset, which is different
        // from 0, the valid offset of London.
        std::optional<int32_t> offset;
    };
    // The sign covers hours and minutes together: +05:45 is 5 * 60 + 45 = 345. The minutes may be
    // missing, so "(GMT-05)" still gives -300. Text without the parenthesis, an hour of 25 and an
    // hour too long for 32 bits give no value.
    const Case cases[] = {
        {u"(GMT-05:00) Eastern Time", -300},
        {u"(GMT+05:30)", 330},
        {u"(UTC-07:00) Mountain Time (US & Canada)", -420},
        {u"(GMT+05:45) Kathmandu", 345},
        {u"(GMT+00:00) London", 0},
        {u"GMT", std::nullopt},
        {u"(GMT-05) no colon", -300},
        {u"(GMT+99999999999:00)", std::nullopt},
        {u"(GMT+25:00)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
        EXPECT_EQ(OLMMsgCalWriter::ParseZoneOffset(vesk::WString(c.text)), c.offset);
    }

    // The description is written as it stands.
    const Converted conv = ConvertEvent(Text("OPFCalendarEventCopyTimeZone", "(GMT-05:00) Eastern Time"));
    ExpectConverted(conv);
    EXPECT_EQ(conv.msg.named(g::PSETID_Appointment, 0x8234).str(), "(GMT-05:00) Eastern Time");
}

TEST(CalendarWriter, AttendeesAndOrganizer) {
    // The last argument is the archive's attendee type: 0, 1 and 2 become recipient types 1, 2 and
    // 3, and the unknown 9 becomes 1. The second attendee has no name and the fourth no address,
    // to reach both fallbacks.
    const std::string attendees = Elem(
        "OPFCalendarEventCopyAttendeeList",
        olmtest::addressElem("appointmentAttendee", "to@example.com", "To Person", "0") +
            olmtest::addressElem("appointmentAttendee", "cc@example.com", "", "1") +
            olmtest::addressElem("appointmentAttendee", "bcc@example.com", "Bcc Person", "2") +
            olmtest::addressElem("appointmentAttendee", "", "Name Only", "9"));
    const Converted c = ConvertEvent(Text("OPFCalendarEventCopyOrganizer", "boss@example.com") + attendees);
    ExpectConverted(c);
    // The organizer counts as a recipient too: one plus four attendees. This must stop the test,
    // because the loop below indexes five entries.
    ASSERT_EQ(c.msg.recipients.size(), 5u);
    EXPECT_EQ(c.msg.recipientCount, 5u);

    struct Expect {
        int32_t type;
        const char* email;  // "" none
        const char* display;
        bool organizer;
    };
    const Expect expect[] = {
        {1, "boss@example.com", "boss@example.com", true},
        {1, "to@example.com", "To Person", false},
        {2, "cc@example.com", "cc@example.com", false},
        {3, "bcc@example.com", "Bcc Person", false},
        {1, "", "Name Only", false},
    };
    for (size_t i = 0; i < std::size(expect); ++i) {
        SCOPED_TRACE(i);
        const olmtest::msg::Storage& r = c.msg.recipients[i];
        // The row id repeats the recipient's position, counted from 0.
        EXPECT_EQ(r.prop(0x30000003).i32(), static_cast<int32_t>(i));
        EXPECT_EQ(r.prop(0x0C150003).i32(), expect[i].type);
        EXPECT_EQ(r.prop(0x3001001F).str(), expect[i].display);
        // Present on the organizer alone; an ordinary attendee must not carry it at all, not even
        // as 0.
        EXPECT_EQ(r.has(0x5FFD0003), expect[i].organizer);
        if (expect[i].organizer) {
            EXPECT_EQ(r.prop(0x5FFD0003).i32(), 3);
        }
        // True when the expected address is not empty. Address, address type and SMTP address are
        // written together or, as for "Name Only", the first two are checked to be absent.
        if (*expect[i].email != 0) {
            EXPECT_EQ(r.prop(0x3003001F).str(), expect[i].email);
            EXPECT_EQ(r.prop(0x3002001F).str(), "SMTP");
            EXPECT_EQ(r.prop(0x39FE001F).str(), expect[i].email);
            // The address type comes after the properties of the recipient itself.
            const std::vector<uint32_t> tags = r.tags();
            EXPECT_EQ(tags[tags.size() - 2], 0x3002001Fu);
        } else {
            EXPECT_FALSE(r.has(0x3003001F));
            EXPECT_FALSE(r.has(0x3002001F));
        }
    }
}

// The attendee's contact name, when given, replaces the attendee name.
TEST(CalendarWriter, ContactNameReplacesAttendeeName) {
    // Written out as raw XML because the element needs both name attributes at once. With no
    // organizer, the attendee is recipient 0.
    const Converted c = ConvertEvent(Elem(
        "OPFCalendarEventCopyAttendeeList",
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"a@example.com\" OPFCalendarAttendeeName=\"Short\" "
        "OPFContactEmailAddressName=\"Full Name\" OPFCalendarAttendeeType=\"0\"/>"));
    ExpectConverted(c);
    ASSERT_EQ(c.msg.recipients.size(), 1u);
    EXPECT_EQ(c.msg.recipients[0].prop(0x3001001F).str(), "Full Name");
}

// A Monday series from Monday 18 June 2018. The 27th Monday is 26 weeks later, 17 December, just
// inside the end date, so count and end date agree. The count is spelled "2.7E1" to have the
// exponent form read as 27.
const std::string kWeekly = Elem(
    "OPFCalendarEventCopyRecurrence",
    Text("OPFRecurrenceCopyEndDate", "2018-12-18T07:00:00") + Text("OPFRecurrenceCopyStartDate", "2018-06-18T05:00:00") +
        Text("OPFRecurrenceGetOccurenceCount", "2.7E1") + Text("OPFRecurrenceHasEndDate", "1") +
        Text("OPFRecurrenceIsNoEnd", "0") +
        Elem("OPFRecurrencePattern", Days({"monday"}) + Text("OPFRecurrencePatternInterval", "1") +
                                         Text("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly")));

// The recurrence is read at the end, so a start time and a zone after it still count.
TEST(CalendarWriter, RecurrenceBeforeStartTime) {
    const std::string zone = Text("OPFCalendarEventCopyTimeZone", "(GMT-05:00) Eastern Time");
    // The same four elements with the recurrence first and then last; both orders must lead to the
    // same blob values.
    for (const std::string& order : {kWeekly + kEnd + kStart + zone, zone + kStart + kEnd + kWeekly}) {
        const Converted c = ConvertEvent(order);
        ExpectConverted(c);
        const Bytes blob = EventRecurrence(c.msg);
        ASSERT_EQ(blob.size(), 80u);
        const olmtest::DecodedRecurrence r = olmtest::DecodeRecurrence(blob);
        EXPECT_TRUE(r.ok()) << r.problemText();
        EXPECT_EQ(r.frequency, 0x200B);
        // One bit per weekday from Sunday as bit 0, so Monday alone is 0x02.
        EXPECT_EQ(r.dayMask, 0x02u);
        // The series ends by date, as OPFRecurrenceHasEndDate asks, yet the occurrence count is
        // still stored beside it.
        EXPECT_EQ(r.endType, 0x2021u);
        EXPECT_EQ(r.occurrenceCount, 27u);
        // Range at 05:00 UTC, the zone -300: the local midnight.
        EXPECT_EQ(r.startDate, olmtest::MinutesSince1601Utc(2018, 6, 18, 0, 0));
        EXPECT_EQ(r.startTimeOffset, 11 * 60 + 30);  // 16:30 UTC from 05:00 UTC
        // 17:00 UTC lies 720 minutes after the range start at 05:00 UTC. Both offsets count from
        // that start, so the zone cancels out.
        EXPECT_EQ(r.endTimeOffset, 12 * 60);
        // PidLidAppointmentRecur is a PtypBinary of the blob's length.
        EXPECT_EQ(c.msg.named(g::PSETID_Appointment, 0x8216).type(), 0x0102);
        EXPECT_EQ(c.msg.named(g::PSETID_Appointment, 0x8216).low(), 80u);
    }
}

// Real exports give the zone only as the start zone; it stands in for the zone element, which
// wins wherever it comes. The description is written once either way.
TEST(CalendarWriter, StartZoneStandsInForTheZoneElement) {
    const std::string eastern = Text("OPFCalendarEventCopyTimeZone", "(GMT-05:00) Eastern Time");
    const std::string mountain = Text("OPFCalendarEventCopyStartTimeZone", "(UTC-07:00) Mountain Time");
    struct Row {
        std::string xml;
        const char* description;
        // Minutes added to the range start, 05:00 UTC, to get the start date in the blob. Eastern
        // gives 00:00 on 18 June. Mountain's -420 would give 22:00 the day before; the added hour
        // makes it -360, so 23:00 on 17 June.
        int32_t correctedOffset;  // after the hour correction, for a range at 05:00 UTC
    };
    // The last two rows differ only in the order of the zones, so a writer that let the later
    // element win would fail one of them.
    const Row rows[] = {
        {eastern, "(GMT-05:00) Eastern Time", -300},
        {mountain, "(UTC-07:00) Mountain Time", -360},  // local hour -2: one hour added
        {mountain + eastern, "(GMT-05:00) Eastern Time", -300},
        {eastern + mountain, "(GMT-05:00) Eastern Time", -300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        const Converted conv = ConvertEvent(row.xml + kStart + kEnd + kWeekly);
        ExpectConverted(conv);
        EXPECT_EQ(conv.msg.named(g::PSETID_Appointment, 0x8234).str(), row.description);
        const uint32_t tag = conv.msg.namedTag(g::PSETID_Appointment, 0x8234);
        const std::vector<uint32_t> tags = conv.msg.tags();
        // Counts the tag in the whole property list, since a lookup by name would not show a
        // description written twice.
        EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 1);
        const olmtest::DecodedRecurrence r = olmtest::DecodeRecurrence(EventRecurrence(conv.msg));
        // Both sides are made signed 64-bit numbers before the negative offset is added, so the
        // sum cannot wrap around.
        EXPECT_EQ(static_cast<int64_t>(r.startDate),
                  static_cast<int64_t>(olmtest::MinutesSince1601Utc(2018, 6, 18, 5, 0)) + row.correctedOffset);
    }
}

// Bad events end only themselves: the items before and after still convert.
TEST(CalendarWriter, BadEventEndsOnlyItself) {
    // Surrounds the case under test as items 1 and 3. It has a recurrence of its own, so that a
    // lost blob would show there as well.
    const std::string good = Elem("appointment", Text("OPFCalendarEventCopySummary", "good") + kStart + kWeekly);
    // The columns describe item 2 alone: code counts only when fails is true, and blob tells
    // whether the converted item still has a recurrence.
    struct Case {
        const char* name;
        std::string item;
        bool fails;
        int32_t code;
        bool blob;
    };
    // A weekly pattern with all ten day elements at 0: no day to recur on, so the item fails with
    // code 15.
    const std::string noDay = Elem("OPFCalendarEventCopyRecurrence",
                                   Text("OPFRecurrenceCopyStartDate", "2018-06-18T05:00:00") +
                                       Elem("OPFRecurrencePattern", Days({}) + Text("OPFRecurrencePatternType",
                                                                                   "OPFRecurrencePatternWeekly")));
    // Neither this start date nor the event's own "soon" can be read, which leaves the recurrence
    // without a range to encode.
    const std::string badDates = Elem("OPFCalendarEventCopyRecurrence",
                                      Text("OPFRecurrenceCopyStartDate", "yesterday") +
                                          Elem("OPFRecurrencePattern", Text("OPFRecurrencePatternType",
                                                                            "OPFRecurrencePatternDaily")));
    // Three degrees of damage: the item fails, the item loses only its blob, or the item keeps a
    // blob, as with the pattern name "Fortnightly", which is not recognized.
    const Case cases[] = {
        {"weekly without a day", Elem("appointment", kStart + noDay), true, 15, false},
        {"dates that do not parse: no blob, the rest written",
         Elem("appointment", Text("OPFCalendarEventCopyStartTime", "soon") + badDates +
                                 Text("OPFCalendarEventCopySummary", "still here")),
         false, 0, false},
        {"unknown pattern", Elem("appointment", kStart + Elem("OPFCalendarEventCopyRecurrence",
                                                              Text("OPFRecurrenceCopyStartDate", "2018-06-18T05:00:00") +
                                                                  Text("OPFRecurrencePatternType", "Fortnightly"))),
         false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Items are numbered from 1, and each is converted by a run of its own. Reaching item 3
        // means getting past the bad item 2.
        for (uint32_t item = 1; item <= 3; ++item) {
            SCOPED_TRACE(item);
            const Converted conv = ConvertItems("appointments", {good, c.item, good}, item);
            const bool bad = item == 2;
            EXPECT_EQ(conv.run.failed, bad && c.fails);
            if (bad && c.fails) {
                EXPECT_EQ(conv.run.errorCode, c.code);
                // A failed item has no finished message to check.
                continue;
            }
            ASSERT_TRUE(conv.msg.ok()) << conv.msg.problemText();
            // The good items must have their blob in all cases; item 2 follows its row.
            EXPECT_EQ(!EventRecurrence(conv.msg).empty(), bad ? c.blob : true);
        }
    }
    // Row 1 is the one with unreadable dates, so this index must follow the row if the table
    // changes. The summary stands after the bad recurrence in the XML, which shows that the
    // elements behind it are still written.
    const Converted conv = ConvertItems("appointments", {cases[1].item});
    EXPECT_EQ(conv.msg.prop(0x0037001F).str(), "still here");
}

// A recurrence element that never closes breaks the XML: that item fails with the reader's
// error, the items before it still convert.
TEST(CalendarWriter, UnclosedRecurrence) {
    olmtest::MemoryArchive archive;
    const std::string good = Elem("appointment", kStart + kWeekly);
    // Built by hand, because Elem closes what it opens. The end tag of the second appointment
    // arrives while the pattern and the recurrence are still open.
    const std::string xml = "<appointments>" + good +
                            "<appointment><OPFCalendarEventCopyRecurrence><OPFRecurrencePattern>"
                            "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>"
                            "</appointment></appointments>";
    const uint32_t entry = archive.add("Local/Calendar/Calendar.xml", xml);
    for (uint32_t item = 1; item <= 2; ++item) {
        SCOPED_TRACE(item);
        olmtest::MemoryOutput out;
        const olmtest::WriterRun run = olmtest::RunItemWriter(archive.object(), entry, item, out.object());
        // Item 1 is complete before the damage begins and must convert; item 2 runs into it.
        EXPECT_EQ(run.failed, item == 2);
        if (item == 2) {
            // Negative codes come from the XML reader, while the pattern's own failure above, 15,
            // is positive. The sign shows which of the two stopped the item.
            EXPECT_LT(run.errorCode, 0) << run.error;
        }
    }
    // The member stream must be closed again even when the conversion ended in an error.
    EXPECT_EQ(archive.openStreams(), 0);
}

// An output that fails at any one write: the item is never reported as written, and nothing is
// written after the failure.
TEST(CalendarWriter, FailingOutputAtEveryWrite) {
    const std::string attendees = Elem("OPFCalendarEventCopyAttendeeList",
                                       olmtest::addressElem("appointmentAttendee", "to@example.com", "To", "0"));
    // One event and one task, to cover both writers. The 5000-character summary adds a value far
    // larger than the others, so failures also fall into the writing of long data.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"appointments", Elem("appointment", kStart + kEnd + attendees + kWeekly +
                                                 Text("OPFCalendarEventCopySummary", std::string(5000, 's')))},
        {"tasks", Elem("task", Text("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") +
                                   Elem("OPFTaskCopyRecurrence", Text("OPFRecurrenceCopyStartDate", "2018-06-20T06:00:00") +
                                                                     Text("OPFRecurrencePatternType", "OPFRecurrencePatternDaily")))},
    };
    for (const auto& [root, item] : items) {
        SCOPED_TRACE(root);
        olmtest::MemoryArchive archive;
        // The task list is stored under the calendar path as well: the root element selects the
        // writer, not the member's name.
        const uint32_t entry = archive.add("Local/Calendar/Calendar.xml", olmtest::itemsFile(root, {item}));
        uint64_t writes = 0;
        {
            olmtest::MemoryOutput clean;
            const olmtest::WriterRun run = olmtest::RunItemWriter(archive.object(), entry, 1, clean.object());
            ASSERT_FALSE(run.failed) << run.error;
            // The undisturbed run shows how many writes there are to break. This relies on a
            // repeated run making the same writes in the same order.
            writes = clean.writeCalls();
        }
        // With no writes the loop below would not run, and the test would pass without checking
        // anything.
        ASSERT_GT(writes, 0u);
        // Write calls are counted from 1, so this fails the first write, the last one and each one
        // between them, with a new output for each round.
        for (uint64_t n = 1; n <= writes; ++n) {
            SCOPED_TRACE(n);
            olmtest::OutputOptions options;
            options.failAtWrite = n;
            olmtest::MemoryOutput out(options);
            const olmtest::WriterRun run = olmtest::RunItemWriter(archive.object(), entry, 1, out.object());
            // The failure may surface as an error of the run or in the result of its begin or end
            // step, depending on which write broke. Any of the three will do; a run that reports
            // none of them claims a damaged file was written.
            EXPECT_TRUE(run.failed || run.endResult != 0 || run.beginResult != 0);
            EXPECT_EQ(out.writesAfterFailure(), 0u);
        }
        // Checked once after all rounds: a stream left open by any of the failed runs would still
        // be counted here.
        EXPECT_EQ(archive.openStreams(), 0);
    }
}

}  // namespace
}  // namespace caltest
