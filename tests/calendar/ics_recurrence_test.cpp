// Calendar tests: every kind of series as .ics, expanded by python3-recurring-ical-events, against the archive and against the .msg blob of the same item.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "calendar_fixture.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "support/recurrence_decoder.h"
#include "support/shell.h"
#include "writers/content_lines.h"

namespace {

using caltest::Days;
using caltest::Elem;
using caltest::Text;

// The zone data of the real export's events (daylight time from the second Sunday of March to
// the first Sunday of November).
const std::string kMountain =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Mountain Time (US & Canada)\r\nBEGIN:STANDARD\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYSECOND=0;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\r\n"
    "TZOFFSETFROM:-0600\r\nTZOFFSETTO:-0700\r\nDTSTART:20071104T020000\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYSECOND=0;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\r\n"
    "TZOFFSETFROM:-0700\r\nTZOFFSETTO:-0600\r\nDTSTART:20070311T020000\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n";

// How a series ends, as Recurrence() turns it into flags: Count sets only OPFRecurrenceIsNumbered,
// Date sets OPFRecurrenceHasEndDate and OPFRecurrenceIsNumbered together, and Never sets only
// OPFRecurrenceIsNoEnd.
enum class End { Count, Date, Never };

// One row of the table below. rangeEnd is filled only in the Date rows and stays empty in the
// others, which makes Recurrence() leave the end element out.
struct Series {
    const char* name;
    // Written without a zone suffix; the test adds the "Z" itself when it compares the first
    // start.
    std::string start, end;  // the event's instants, UTC
    bool allDay;
    std::string pattern;     // the OPFRecurrencePattern children
    End ends;
    // For Count and Date it is written into the item and also expected back from both expansions.
    // For Never it stays out of the item and only sets how far the endless series is compared.
    unsigned count;          // the archive's count (for Never: how many to compare)
    std::string rangeStart, rangeEnd;  // local midnights as UTC instants, as real exports give them
};

// Builds the children of the recurrence element. A dated series carries its count as well as its
// end date, so the two must agree in the table or the expected number of occurrences is wrong.
std::string Recurrence(const Series& s) {
    std::string r = Text("OPFRecurrenceCopyStartDate", s.rangeStart);
    if (!s.rangeEnd.empty()) r += Text("OPFRecurrenceCopyEndDate", s.rangeEnd);
    // The count is written in exponent form, so 184 becomes "184E0". An endless series writes
    // "0E0" whatever s.count holds, because there the field is only the comparison length.
    r += Text("OPFRecurrenceGetOccurenceCount", s.ends == End::Never ? "0E0" : std::to_string(s.count) + "E0");
    r += Text("OPFRecurrenceHasEndDate", s.ends == End::Date ? "1" : "0");
    r += Text("OPFRecurrenceIsNoEnd", s.ends == End::Never ? "1" : "0");
    r += Text("OPFRecurrenceIsNumbered", s.ends == End::Never ? "0" : "1");
    r += Elem("OPFRecurrencePattern", s.pattern);
    return r;
}

std::string Event(const Series& s) {
    return Text("OPFCalendarEventCopySummary", s.name) + Text("OPFCalendarEventCopyStartTime", s.start) +
           Text("OPFCalendarEventCopyEndTime", s.end) +
           Text("OPFCalendarEventCopyStartTimeZone", "(UTC-07:00) Mountain Time (US & Canada)") +
           Text("OPFCalendarEventGetIsAllDayEvent", s.allDay ? "1" : "0") +
           Text("OPFCalendarEventGetStartTimeZoneICSData", kMountain) +
           Elem("OPFCalendarEventCopyRecurrence", Recurrence(s));
}

// The interval and type come first and rest follows unchanged. rest holds what the type needs,
// such as the days, the day of the month, the week or the month; a daily pattern passes an empty
// string.
std::string Pattern(const char* type, const std::string& rest, int interval = 1) {
    return Text("OPFRecurrencePatternInterval", std::to_string(interval)) + Text("OPFRecurrencePatternType", type) + rest;
}

// ExpandRecurrence() yields whole day numbers and IsoDate() takes milliseconds, hence the
// 86,400,000 per day. The text has the same form as the dates the Python script prints, so the two
// lists compare as strings.
std::string Iso(int64_t days) { return clines::IsoDate(days * 86'400'000); }

TEST(IcsRecurrence, EveryKindOfSeriesMeansWhatItsBlobMeans) {
    // The counts follow from the dates. Every two weeks on Tuesday and Thursday from 19 June, nine
    // occurrences end on 14 August, in the middle of a week's pair. The 31st, eight times from
    // August, passes 30 September, 30 November and 28 February. The series across the fall change
    // starts at 06:00 UTC but ends at 07:00 UTC, since local midnight moves by an hour; 21 October
    // to 25 November, both included, gives six Sundays. A range end may also lie inside its day:
    // 2018-12-19T19:00:00 is local noon, and the 19th still counts as the 184th day.
    const std::vector<Series> table = {
        {"daily, every 2 days, numbered", "2018-06-19T18:00:00", "2018-06-19T18:30:00", false,
         Pattern("OPFRecurrencePatternDaily", "", 2), End::Count, 10, "2018-06-19T06:00:00", ""},
        {"daily, dated (the real export's)", "2018-06-19T18:00:00", "2018-06-19T18:30:00", false,
         Pattern("OPFRecurrencePatternDaily", ""), End::Date, 184, "2018-06-19T06:00:00", "2018-12-19T19:00:00"},
        {"weekly, three days, dated", "2018-06-18T17:30:00", "2018-06-18T18:00:00", false,
         Pattern("OPFRecurrencePatternWeekly", Days({"monday", "wednesday", "friday"})),
         End::Date, 12, "2018-06-18T06:00:00", "2018-07-14T06:00:00"},
        {"weekly, every 2 weeks on two days, numbered", "2018-06-19T15:00:00", "2018-06-19T16:00:00", false,
         Pattern("OPFRecurrencePatternWeekly", Days({"tuesday", "thursday"}), 2),
         End::Count, 9, "2018-06-19T06:00:00", ""},
        {"weekly on weekdays, endless", "2018-06-18T14:00:00", "2018-06-18T14:15:00", false,
         Pattern("OPFRecurrencePatternWeekly", Days({"weekdays"})), End::Never, 25,
         "2018-06-18T06:00:00", ""},
        {"absolute monthly on the 31st (the last day of shorter months)", "2018-08-31T17:30:00", "2018-08-31T18:00:00", false,
         Pattern("OPFRecurrencePatternAbsoluteMonthly", Text("OPFRecurrencePatternDayOfMonth", "31")), End::Count, 8,
         "2018-08-31T06:00:00", ""},
        {"absolute monthly, dated (the real export's)", "2018-07-19T17:30:00", "2018-07-19T18:00:00", false,
         Pattern("OPFRecurrencePatternAbsoluteMonthly", Text("OPFRecurrencePatternDayOfMonth", "19")), End::Date, 6,
         "2018-07-19T06:00:00", "2018-12-19T18:30:00"},
        {"relative monthly, third Tuesday", "2018-06-19T16:00:00", "2018-06-19T17:00:00", false,
         Pattern("OPFRecurrencePatternRelativeMonthly",
                 Days({"tuesday"}) + Text("OPFRecurrencePatternWeek", "3")),
         End::Count, 6, "2018-06-19T06:00:00", ""},
        {"relative monthly, last Friday", "2018-06-29T21:00:00", "2018-06-29T22:00:00", false,
         Pattern("OPFRecurrencePatternRelativeMonthly",
                 Days({"friday"}) + Text("OPFRecurrencePatternWeek", "5")),
         End::Count, 7, "2018-06-29T06:00:00", ""},
        {"absolute yearly, July 17", "2018-07-17T17:00:00", "2018-07-17T17:30:00", false,
         Pattern("OPFRecurrencePatternAbsoluteYearly",
                 Text("OPFRecurrencePatternDayOfMonth", "17") + Text("OPFRecurrencePatternMonth", "7")),
         End::Count, 5, "2018-07-17T06:00:00", ""},
        {"relative yearly, second Sunday of May, endless", "2018-05-13T16:00:00", "2018-05-13T18:00:00", false,
         Pattern("OPFRecurrencePatternRelativeYearly", Days({"sunday"}) +
                                                          Text("OPFRecurrencePatternWeek", "2") + Text("OPFRecurrencePatternMonth", "5")),
         End::Never, 6, "2018-05-13T06:00:00", ""},
        {"all-day, daily, dated", "2018-06-19T06:00:00", "2018-06-20T06:00:00", true, Pattern("OPFRecurrencePatternDaily", ""),
         End::Date, 5, "2018-06-19T06:00:00", "2018-06-23T06:00:00"},
        {"all-day, weekly, numbered", "2018-06-22T06:00:00", "2018-06-23T06:00:00", true,
         Pattern("OPFRecurrencePatternWeekly", Days({"friday"})), End::Count, 4,
         "2018-06-22T06:00:00", ""},
        {"weekly across the fall change", "2018-10-21T17:30:00", "2018-10-21T18:30:00", false,
         Pattern("OPFRecurrencePatternWeekly", Days({"sunday"})), End::Date, 6,
         "2018-10-21T06:00:00", "2018-11-25T07:00:00"},
        {"daily across the spring change, from a winter start", "2019-03-08T18:30:00", "2019-03-08T19:00:00", false,
         Pattern("OPFRecurrencePatternDaily", ""), End::Count, 6, "2019-03-08T07:00:00", ""},
    };

    // The ASSERT and GTEST_SKIP macros return from the whole test function, so a row that stops at
    // one of them also ends the run for the rows after it. The EXPECT checks let the loop go on.
    for (const Series& s : table) {
        SCOPED_TRACE(s.name);
        // A few more than the archive's count, to see any extra; an endless series is cut there.
        const size_t limit = s.ends == End::Never ? s.count : s.count + 5;
        // The .msg blob, decoded and expanded by the test's own reader of the structure.
        const caltest::Converted msg = caltest::ConvertEvent(Event(s));
        // Conversion is checked before the blob is taken from the message, and the blob before it
        // is expanded, so a failure is reported at the step where it arose.
        ASSERT_FALSE(msg.run.failed) << msg.run.error;
        const olmtest::DecodedRecurrence blob = olmtest::DecodeRecurrence(caltest::EventRecurrence(msg.msg));
        ASSERT_TRUE(blob.ok()) << blob.problemText();
        std::vector<std::string> blobDays;
        // Both expansions get the same limit. An endless weekday series is therefore cut at 25 on
        // each side, and the size check against s.count holds for it too.
        for (const int64_t day : olmtest::ExpandRecurrence(blob, limit)) blobDays.push_back(Iso(day));

        // The .ics of the same item, expanded by python3-recurring-ical-events.
        olmtest::MemoryArchive archive;
        // The archive holds this single item, so the writer below is asked for item number 1;
        // items are counted from 1, not 0.
        const uint32_t entry = archive.add("Local/Calendar/Calendar.xml", olmtest::itemsFile("appointments", {Elem("appointment", Event(s))}));
        const std::string path = olmtest::tempPath("series", ".ics");
        {
            // The inner scope ends the output object before the script runs. The file is written
            // only after the run is known to have succeeded, so a failed conversion leaves nothing
            // to remove.
            olmtest::MemoryOutput out;
            const olmtest::WriterRun run = olmtest::RunItemWriter(archive.object(), entry, 1, out.object(), {}, 10'000'000, OLM_FORMAT_ICS);
            ASSERT_FALSE(run.failed) << run.error;
            // A series that can be written in full must not raise a warning either; the text is
            // compared later, but a warning would not show there.
            EXPECT_TRUE(run.warnings.empty());
            const std::vector<uint8_t> bytes = out.bytes();
            olmtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
        }
        int status = 0;
        // The script receives the file and the limit. Its error stream is merged into the listing,
        // so that a Python traceback appears in the skip or failure message below.
        const std::string listing = olmtest::run("/usr/bin/python3 " + olmtest::quote(std::string(OLM_READERS_DIR) + "/ics_occurrences.py") +
                                                     " " + olmtest::quote(path) + " " + std::to_string(limit) + " 2>&1",
                                                 &status);
        // Removed before the status is looked at, because the skip below leaves the function.
        std::remove(path.c_str());
        if (status != 0) {
            // In CI the missing reader must not pass unnoticed: the failure recorded here stands
            // even though the skip follows. Elsewhere the test is only skipped.
            if (olmtest::inCi()) ADD_FAILURE() << listing;
            GTEST_SKIP() << "python3-recurring-ical-events cannot run: " << listing;
        }
        // Each line of the listing has tab-separated fields: the kind, a date and a time. The
        // "first" line carries the series' own start in the second field, and each "occurrence"
        // line adds one day and its time. Lines of another kind are ignored.
        std::istringstream lines(listing);
        std::string line, first;
        std::vector<std::string> icsDays, times;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string kind, date, time;
            std::getline(fields, kind, '\t');
            std::getline(fields, date, '\t');
            std::getline(fields, time, '\t');
            if (kind == "first") first = date;
            if (kind == "occurrence") {
                icsDays.push_back(date);
                times.push_back(time);
            }
        }

        // The archive's count and first start; the blob's dates; one wall-clock time throughout.
        EXPECT_EQ(icsDays.size(), s.count);
        // An all-day start is a plain date, so only the first ten characters are compared:
        // "2018-06-19T06:00:00" gives "2018-06-19". A timed start must come back as the same UTC
        // instant, with "Z" added.
        EXPECT_EQ(first, s.allDay ? s.start.substr(0, 10) : s.start + "Z");
        // Compares order as well as content, so a repeated, missing or shifted day shows up even
        // where the count is right.
        EXPECT_EQ(icsDays, blobDays);
        // This catches a series that repeats in UTC instead of local time. 17:30 UTC on 21 October
        // is 11:30 local; after the change on 4 November the same UTC time would be 10:30. An
        // empty list never reaches times.front().
        for (const std::string& t : times) EXPECT_EQ(t, times.front());
    }
}

// A task has no zone: its range start, a local midnight as the archive gives it, sets the
// offset, so a range that ends in the local evening ends on that day. The real export's two
// series, which the archive counts as 27 and 53.
TEST(IcsRecurrence, TasksEndOnTheLocalDayOfTheirRangeEnd) {
    // days only labels the trace; set goes into the pattern, and count is both written into the
    // task and expected back.
    struct Case {
        const char* days;
        std::vector<std::string> set;
        unsigned count;
    };
    // The range end, 2018-12-21T04:17:00 UTC, is 22:17 on Thursday 20 December at the offset of -6
    // hours. Wednesdays from 20 June to 19 December are 27, and Fridays from 22 June to 14
    // December are 26, together 53. Read as a UTC day, the end would admit Friday 21 December and
    // give 54, so the second case is the one that tells the two readings apart.
    const Case cases[] = {{"Wednesday", {"wednesday"}, 27}, {"Wednesday and Friday", {"wednesday", "friday"}, 53}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        const std::string task =
            Text("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") + Text("OPFTaskCopyName", "recurring task") +
            Elem("OPFTaskCopyRecurrence",
                 Text("OPFRecurrenceCopyEndDate", "2018-12-21T04:17:00") + Text("OPFRecurrenceCopyStartDate", "2018-06-20T06:00:00") +
                     Text("OPFRecurrenceGetOccurenceCount", std::to_string(c.count) + "E0") + Text("OPFRecurrenceHasEndDate", "1") +
                     Text("OPFRecurrenceIsNoEnd", "0") +
                     Elem("OPFRecurrencePattern", Days(c.set) + Text("OPFRecurrencePatternInterval", "1") +
                                                      Text("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly")));
        const caltest::Converted msg = caltest::ConvertTask(task);
        ASSERT_FALSE(msg.run.failed) << msg.run.error;
        const olmtest::DecodedRecurrence blob = olmtest::DecodeRecurrence(caltest::TaskRecurrence(msg.msg));
        ASSERT_TRUE(blob.ok()) << blob.problemText();
        // StartDate counts minutes and a day has 1440, so a remainder of 0 means midnight. Had the
        // 06:00 UTC been kept, 360 would remain.
        EXPECT_EQ(blob.startDate % 1440, 0u) << "StartDate is a local midnight";
        // Five more than expected, so that a series running past its end gives a wrong size
        // instead of being cut to the right one.
        const std::vector<int64_t> blobDays = olmtest::ExpandRecurrence(blob, c.count + 5);
        EXPECT_EQ(blobDays.size(), c.count);

        olmtest::MemoryArchive archive;
        // The same task text goes through the .ics writer, this time wrapped in its task element
        // and stored as a tasks member.
        const uint32_t entry = archive.add("Local/Tasks/Tasks.xml", olmtest::itemsFile("tasks", {Elem("task", task)}));
        const std::string path = olmtest::tempPath("task-series", ".ics");
        {
            olmtest::MemoryOutput out;
            const olmtest::WriterRun run = olmtest::RunItemWriter(archive.object(), entry, 1, out.object(), {}, 10'000'000, OLM_FORMAT_ICS);
            ASSERT_FALSE(run.failed) << run.error;
            const std::vector<uint8_t> bytes = out.bytes();
            olmtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
        }
        int status = 0;
        const std::string listing = olmtest::run("/usr/bin/python3 " + olmtest::quote(std::string(OLM_READERS_DIR) + "/ics_occurrences.py") +
                                                     " " + olmtest::quote(path) + " " + std::to_string(c.count + 5) + " 2>&1",
                                                 &status);
        std::remove(path.c_str());
        if (status != 0) {
            if (olmtest::inCi()) ADD_FAILURE() << listing;
            GTEST_SKIP() << "python3-recurring-ical-events cannot run: " << listing;
        }
        // Task times are UTC; their 06:00 falls on the same day as the blob's local midnight.
        std::vector<std::string> icsDays, blobIso;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            // The prefix "occurrence" plus its tab is 11 characters long, so the date is the ten
            // characters from position 11. The matched prefix also guarantees that substr() starts
            // within the line.
            if (line.rfind("occurrence\t", 0) == 0) icsDays.push_back(line.substr(11, 10));
        }
        for (const int64_t day : blobDays) blobIso.push_back(Iso(day));
        EXPECT_EQ(icsDays, blobIso);
        // Checks that the start is still the due instant in UTC; the day lists alone would not
        // notice a changed hour.
        EXPECT_NE(listing.find("first\t2018-06-20T06:00:00Z"), std::string::npos) << listing;
    }
}

}  // namespace
