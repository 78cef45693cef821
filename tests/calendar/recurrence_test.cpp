// Recurrence tests: byte-exact blobs of the patterns that matter, the reading rules, and bad recurrence elements.
#include <gtest/gtest.h>

#include "calendar_fixture.h"

namespace caltest {
namespace {

// A recurrence element's children in the archive's order.
std::string Recurrence(const std::string& start, const std::string& end, const std::string& count,
                       const std::string& hasEnd, const std::string& noEnd, const std::string& pattern) {
    // An empty end or start leaves its element out altogether, which is how the tests get a
    // missing date; the count and the two flags go in whatever they hold. The has-end flag comes
    // ahead of the no-end flag, and the end type depends on that order.
    std::string x;
    if (!end.empty()) x += Text("OPFRecurrenceCopyEndDate", end);
    if (!start.empty()) x += Text("OPFRecurrenceCopyStartDate", start);
    x += Text("OPFRecurrenceGetOccurenceCount", count);
    x += Text("OPFRecurrenceHasEndDate", hasEnd);
    x += Text("OPFRecurrenceIsNoEnd", noEnd);
    x += Text("OPFRecurrenceIsNumbered", "1");
    x += Elem("OPFRecurrencePattern", pattern);
    return x;
}

// The extra elements (day list, week, day of month, month) stand ahead of the interval and the
// type, so the reader meets them before it knows which kind of pattern they belong to.
std::string Pattern(const std::string& type, const std::string& interval, const std::string& extra = {}) {
    return extra + Text("OPFRecurrencePatternInterval", interval) + Text("OPFRecurrencePatternType", type);
}

// One row of the exact comparison: the recurrence element's children, the event times in UTC, the
// zone offset and the bytes that must come out.
struct BlobCase {
    const char* name;
    std::string recurrence;
    const char* eventStart;
    const char* eventEnd;
    // Minutes to add to UTC for local time, negative to the west: with -300 an event at 14:00 is
    // at 09:00 local, stored as 0x21C, 540 minutes after the local midnight.
    int32_t offset;
    const char* blob;  // the whole blob, hex
};

// Expected blobs laid out field by field from the documented structure, with the minute counts
// worked out by hand from the dates (2018-06-19T00:00 UTC is minute 219,564,000 since 1601).
TEST(RecurrenceBlob, ByteExact) {
    // Numbers in the blobs are little-endian. The daily row's first date-time is 219,564,000 mod
    // 2880 = 1440, bytes A0050000. A weekly one counts from the Sunday of the start week:
    // 2018-06-17 is minute 219,561,120, which leaves 8640 (C0210000) mod 10080, and 18720
    // (20490000) mod 20160 for every second week. In the last row StartDate stays at 23:59 local,
    // minute 219,563,999, so the event at 00:30 local begins 31 minutes in, 1F000000.
    const BlobCase cases[] = {
        {"daily every 2 days: period 2880, first date-time = start mod period",
         Recurrence("2018-06-19T00:00:00", "2018-12-19T00:00:00", "9.2E1", "1", "0",
                    Pattern("OPFRecurrencePatternDaily", "2")),
         "2018-06-19T18:00:00", "2018-06-19T18:30:00", 0,
         "043004300A2000000000A0050000400B000000000000212000005C000000000000000000000000000000E047160D404D1A0D0630000009300000380400005604000000000000000000000000"},
        {"weekly monday and wednesday: mask 0x0A, 80 bytes",
         Recurrence("2018-06-18T00:00:00", "2018-12-19T00:00:00", "2.7E1", "1", "0",
                    Pattern("OPFRecurrencePatternWeekly", "1", Days({"monday", "wednesday"}))),
         "2018-06-18T17:30:00", "2018-06-18T18:00:00", 0,
         "043004300B2001000000C021000001000000000000000A000000212000001B0000000000000000000000000000004042160D404D1A0D06300000093000001A0400003804000000000000000000000000"},
        {"relative monthly, third tuesday: mask then week, 84 bytes, first date-time 0; end date ignored "
         "without has-end-date",
         Recurrence("2018-07-17T00:00:00", "2018-12-19T00:00:00", "6E0", "0", "0",
                    Pattern("OPFRecurrencePatternRelativeMonthly", "1",
                            Days({"tuesday"}) + Text("OPFRecurrencePatternWeek", "3"))),
         "2018-07-17T17:00:00", "2018-07-17T17:30:00", 0,
         "043004300C20030000000000000001000000000000000400000003000000222000000600000000000000000000000000000060E5160DDF80E95A0630000009300000FC0300001A04000000000000000000000000"},
        {"absolute monthly, day 19 every 2 months",
         Recurrence("2018-07-19T00:00:00", "2018-12-19T00:00:00", "3E0", "1", "0",
                    Pattern("OPFRecurrencePatternAbsoluteMonthly", "2", Text("OPFRecurrencePatternDayOfMonth", "19"))),
         "2018-07-19T17:30:00", "2018-07-19T18:00:00", 0,
         "043004300C2002000000000000000200000000000000130000002120000003000000000000000000000000000000A0F0160D404D1A0D06300000093000001A0400003804000000000000000000000000"},
        {"yearly, July 17: period 12, first date-time = minutes to 1601-07-01",
         Recurrence("2018-07-17T00:00:00", "", "0E0", "0", "1",
                    Pattern("OPFRecurrencePatternAbsoluteYearly", "1",
                            Text("OPFRecurrencePatternDayOfMonth", "17") + Text("OPFRecurrencePatternMonth", "7"))),
         "2018-07-17T17:00:00", "2018-07-17T17:30:00", 0,
         "043004300D200200000020FA03000C0000000000000011000000232000000000000000000000000000000000000060E5160DDF80E95A0630000009300000FC0300001A04000000000000000000000000"},
        {"no end date: end type never, EndDate 0x5AE980DF",
         Recurrence("2018-06-22T00:00:00", "", "0E0", "0", "1",
                    Pattern("OPFRecurrencePatternWeekly", "2", Days({"friday"}))),
         "2018-06-22T09:00:00", "2018-06-22T10:00:00", 0,
         "043004300B2001000000204900000200000000000000200000002320000000000000000000000000000000000000C058160DDF80E95A06300000093000001C0200005802000000000000000000000000"},
        {"offset -300, range at 05:00 UTC (local midnight): offset kept, StartDate is that midnight",
         Recurrence("2018-06-19T05:00:00", "2018-07-19T05:00:00", "3E1", "1", "0",
                    Pattern("OPFRecurrencePatternDaily", "1")),
         "2018-06-19T14:00:00", "2018-06-19T14:30:00", -300,
         "043004300A200000000000000000A005000000000000212000001E000000000000000000000000000000E047160DA0F0160D06300000093000001C0200003A02000000000000000000000000"},
        {"offset -300, range at 04:00 UTC: local hour -1, offset -240, StartDate the local midnight",
         Recurrence("2018-06-19T04:00:00", "2018-07-19T04:00:00", "3E1", "1", "0",
                    Pattern("OPFRecurrencePatternDaily", "1")),
         "2018-06-19T14:00:00", "2018-06-19T14:30:00", -300,
         "043004300A200000000000000000A005000000000000212000001E000000000000000000000000000000E047160DA0F0160D0630000009300000580200007602000000000000000000000000"},
        {"offset +330, range at 18:29 UTC: minute 29 counts as 30, offset kept (390 otherwise)",
         Recurrence("2018-06-18T18:29:00", "", "0E0", "0", "1", Pattern("OPFRecurrencePatternDaily", "1")),
         "2018-06-18T19:00:00", "2018-06-18T19:30:00", 330,
         "043004300A20000000009F050000A0050000000000002320000000000000000000000000000000000000DF47160DDF80E95A06300000093000001F0000003D00000000000000000000000000"},
    };
    for (const BlobCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PatternRun run = ReadPattern(c.recurrence, c.eventStart, c.eventEnd, c.offset);
        // A failed ASSERT returns from the test, so the rows after a throwing one are not run,
        // while a failed EXPECT lets the loop go on.
        ASSERT_FALSE(run.threw) << run.code;
        ASSERT_TRUE(run.hasRange);
        // The bytes are compared as text, so the expected strings must use the same upper-case
        // digits as Hex.
        EXPECT_EQ(Hex(run.blob), c.blob);
        EXPECT_TRUE(run.decoded.ok()) << run.decoded.problemText();
    }
}

// Day bits run from Sunday 0x01 to Saturday 0x40, so weekdays are 0x02 + 0x04 + 0x08 + 0x10 + 0x20
// = 0x3E and the weekend is 0x01 + 0x40 = 0x41. Group names and single days go into the same mask.
TEST(RecurrenceBlob, DayLists) {
    struct Case {
        std::vector<std::string> days;
        uint32_t mask;
    };
    // Thursday's 0x10 already lies inside the weekdays' 0x3E: the bits are merged, where adding
    // them up would give 0x4E.
    const Case cases[] = {
        {{"weekdays"}, 0x3E},
        {{"weekenddays"}, 0x41},
        {{"allDays"}, 0x7F},
        {{"sunday", "saturday"}, 0x41},
        {{"thursday", "weekdays"}, 0x3E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.days));
        // The day names go through a complete weekly pattern and the mask is read back from the
        // decoded blob, so the writing of the mask is covered along with the reading of the list.
        const PatternRun run = ReadPattern(Recurrence("2018-06-18T00:00:00", "", "0E0", "0", "1",
                                                      Pattern("OPFRecurrencePatternWeekly", "1", Days(c.days))),
                                           "2018-06-18T09:00:00", "2018-06-18T10:00:00", 0);
        ASSERT_FALSE(run.threw) << run.code;
        EXPECT_EQ(run.decoded.dayMask, c.mask);
    }

    // A day element with content 0 adds nothing; float notation counts; once all days are set
    // the rest is read over.
    const std::string list = Elem("OPFRecurrencePatternDaysOfWeek",
                                  Text("monday", "0E0") + Text("friday", "1E0") + Text("allDays", "1") +
                                      Text("unknownDay", "1"));
    const PatternRun run = ReadPattern(Recurrence("2018-06-18T00:00:00", "", "0E0", "0", "1",
                                                  Pattern("OPFRecurrencePatternWeekly", "1", list)),
                                       "2018-06-18T09:00:00", "2018-06-18T10:00:00", 0);
    ASSERT_FALSE(run.threw);
    // The seven day bits together. The unknown name after allDays must neither throw nor change
    // them.
    EXPECT_EQ(run.decoded.dayMask, 0x7Fu);
}

// The end type follows OPFRecurrenceIsNoEnd, looking at OPFRecurrenceHasEndDate only when that
// came first.
TEST(RecurrenceBlob, EndType) {
    // Rows hold whole child lists because Recurrence fixes the order of the two flags and writes
    // both of them; here they also come swapped or are left out.
    struct Case {
        const char* name;
        std::string children;
        uint32_t endType;
        // Kept apart from the end type, since the two can differ: a blob may carry the date with
        // type 0x2022 or 0x2023, and go without it at type 0x2021.
        bool endDateWritten;
    };
    const std::string pattern = Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternDaily", "1"));
    // The end date is present even in rows that expect none in the blob, which shows that the flag
    // decides and not the mere presence of the date.
    const std::string dates = Text("OPFRecurrenceCopyEndDate", "2018-07-01T00:00:00") +
                              Text("OPFRecurrenceCopyStartDate", "2018-06-01T00:00:00");
    // Type 0x2021 is an end by date, 0x2022 an end by count and 0x2023 no end. The type is settled
    // when OPFRecurrenceIsNoEnd is read: a has-end flag that comes later no longer changes it, but
    // still gets the date written. Without either flag the type is 0x2023.
    const Case cases[] = {
        {"has end date, then not no-end", dates + Text("OPFRecurrenceHasEndDate", "1") + Text("OPFRecurrenceIsNoEnd", "0") + pattern,
         0x2021, true},
        {"no end date, then not no-end: a count", dates + Text("OPFRecurrenceHasEndDate", "0") + Text("OPFRecurrenceIsNoEnd", "0") + pattern,
         0x2022, false},
        {"has end date after no-end", dates + Text("OPFRecurrenceIsNoEnd", "0") + Text("OPFRecurrenceHasEndDate", "1") + pattern,
         0x2022, true},
        {"no end", dates + Text("OPFRecurrenceHasEndDate", "1") + Text("OPFRecurrenceIsNoEnd", "1") + pattern, 0x2023, true},
        {"neither tag", dates + pattern, 0x2023, false},
        {"has end date without an end date", Text("OPFRecurrenceCopyStartDate", "2018-06-01T00:00:00") +
                                                 Text("OPFRecurrenceHasEndDate", "1") + Text("OPFRecurrenceIsNoEnd", "0") + pattern,
         0x2021, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PatternRun run = ReadPattern(c.children, "2018-06-01T09:00:00", "2018-06-01T10:00:00", 0);
        ASSERT_FALSE(run.threw);
        EXPECT_EQ(run.decoded.endType, c.endType);
        // July 1 is 12 days after June 19, so this is 219,564,000 + 12 * 1440 = 219,581,280. Where
        // no end date is written, the field holds 0x5AE980DF instead.
        const uint32_t july = olmtest::MinutesSince1601Utc(2018, 7, 1, 0, 0);
        EXPECT_EQ(run.decoded.endDate, c.endDateWritten ? july : 0x5AE980DFu);
    }
}

// Missing pieces: the range start falls back to the event start, the event start to the range
// start and the event end to the event start; an interval of 0 is every day or week.
TEST(RecurrenceBlob, MissingPieces) {
    const std::string daily = Pattern("OPFRecurrencePatternDaily", "1");
    const uint32_t june1 = olmtest::MinutesSince1601Utc(2018, 6, 1, 0, 0);

    // The empty start leaves its element out, so the range begins at the event's 00:00, and the
    // event runs from minute 0 to minute 60 of that day.
    PatternRun run = ReadPattern(Recurrence("", "", "0E0", "0", "1", daily), "2018-06-01T00:00:00",
                                 "2018-06-01T01:00:00", 0);
    ASSERT_TRUE(run.hasRange);
    EXPECT_EQ(run.decoded.startDate, june1);
    EXPECT_EQ(run.decoded.startTimeOffset, 0);
    EXPECT_EQ(run.decoded.endTimeOffset, 60);

    // With neither a range start nor an event start there is nothing to count from; the outcome is
    // a missing range, not an error.
    run = ReadPattern(Recurrence("", "", "0E0", "0", "1", daily), "", "", 0);
    EXPECT_FALSE(run.threw);
    EXPECT_FALSE(run.hasRange);

    // Two fallbacks in a row: the event start is taken from the range start and the event end from
    // that event start, so both offsets are 0.
    run = ReadPattern(Recurrence("2018-06-01T00:00:00", "", "0E0", "0", "1", daily), "", "", 0);
    ASSERT_TRUE(run.hasRange);
    EXPECT_EQ(run.decoded.startTimeOffset, 0);
    EXPECT_EQ(run.decoded.endTimeOffset, 0);

    // The end offset runs on past midnight and is not cut to one day: 24 hours to June 2 plus 3
    // hours make 27 * 60 = 1620 minutes.
    run = ReadPattern(Recurrence("2018-06-01T00:00:00", "", "0E0", "0", "1", daily), "", "2018-06-02T03:00:00", 0);
    ASSERT_TRUE(run.hasRange);
    EXPECT_EQ(run.decoded.startTimeOffset, 0);
    EXPECT_EQ(run.decoded.endTimeOffset, 27 * 60);

    struct Zero {
        std::string pattern;
        // In minutes for a daily pattern but in weeks for a weekly one, so a single step is 1440
        // or 1.
        uint32_t period;
    };
    // Text that is no number counts as 0, and 0 as a single step. The last row has an empty type
    // and no interval: it stays daily with a period of one day, and its day list does no harm.
    const Zero zeros[] = {
        {Pattern("OPFRecurrencePatternDaily", "0"), 1440},
        {Pattern("OPFRecurrencePatternDaily", "abc"), 1440},
        {Pattern("OPFRecurrencePatternWeekly", "0", Days({"monday"})), 1},
        {Elem("OPFRecurrencePatternType", "") + Days({"monday"}), 1440},
    };
    for (const Zero& z : zeros) {
        SCOPED_TRACE(z.pattern);
        run = ReadPattern(Recurrence("2018-06-01T00:00:00", "", "0E0", "0", "1", z.pattern), "2018-06-01T09:00:00",
                          "2018-06-01T10:00:00", 0);
        ASSERT_FALSE(run.threw) << run.code;
        EXPECT_EQ(run.decoded.period, z.period);
        EXPECT_TRUE(run.decoded.ok()) << run.decoded.problemText();
    }
}

// Bad recurrence elements: each gives a clean result or exactly the documented failure.
TEST(RecurrenceBlob, BadInput) {
    // A row that throws must give the exact code; where nothing is thrown the code stays 0. A
    // missing range is a separate outcome that comes without an exception too.
    struct Case {
        const char* name;
        std::string children;
        bool threw;
        int32_t code;
        bool hasRange;
    };
    const std::string start = Text("OPFRecurrenceCopyStartDate", "2018-06-01T00:00:00");
    // Keep the order of the rows: cases[3] and cases[4] are read again below by position. The
    // interval 134217728 is 2^27, and 2^27 weeks of 10080 minutes are 315 * 2^32 minutes, which is
    // 0 in 32 bits. The first date-time is a remainder by that period, so a plain 32-bit product
    // would mean a division by zero.
    const Case cases[] = {
        {"unknown pattern text stays daily", start + Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternHourly", "1")),
         false, 0, true},
        {"weekly without a day", start + Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternWeekly", "1", Days({}))),
         true, 15, false},
        {"weekly without a day list", start + Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternWeekly", "1")),
         true, 15, false},
        {"week 9", start + Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternRelativeMonthly", "1",
                                                                 Days({"monday"}) + Text("OPFRecurrencePatternWeek", "9"))),
         false, 0, true},
        {"month 13", start + Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternAbsoluteYearly", "1",
                                                                   Text("OPFRecurrencePatternMonth", "13"))),
         false, 0, true},
        {"negative and huge numbers",
         start + Text("OPFRecurrenceGetOccurenceCount", "-5") +
             Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternWeekly", "134217728", Days({"monday"})) +
                                              Text("OPFRecurrencePatternMonth", "-1")),
         false, 0, true},
        {"start date that does not parse", Text("OPFRecurrenceCopyStartDate", "2018-13-45T99:00:00") +
                                               Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternDaily", "1")),
         false, 0, false},
        {"start date before 1601", Text("OPFRecurrenceCopyStartDate", "1200-01-01T00:00:00") +
                                       Elem("OPFRecurrencePattern", Pattern("OPFRecurrencePatternDaily", "1")),
         false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No event times are passed, so a start date that is refused has no event start to fall
        // back on, and the range is missing.
        const PatternRun run = ReadPattern(c.children, "", "", 0);
        EXPECT_EQ(run.threw, c.threw);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.hasRange, c.hasRange);
    }

    // Out-of-range numbers become "none", as the week of the month does.
    PatternRun run = ReadPattern(cases[3].children, "", "", 0);
    // Week 9 is not cut down to the nearest valid week but read as no week at all, and the blob is
    // still written.
    EXPECT_EQ(run.decoded.weekNumber, 0u);
    // A yearly pattern's first date-time counts the minutes from 1601-01-01 to the first of its
    // month, 181 * 1440 = 260,640 for July. Month 13 is taken as no month and gives 0.
    run = ReadPattern(cases[4].children, "", "", 0);
    EXPECT_EQ(run.decoded.firstDateTime, 0u);
}

}  // namespace
}  // namespace caltest
