// Calendar benchmark: converting one event or task with and without its recurrence element, and
// reading a recurrence element into its blob against only skipping over it.
//
// Run the binary as a whole: the cases run side by side, so their ratios hold on a noisy machine.
#include <benchmark/benchmark.h>

#include <string>

#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "support/writer_harness.h"
#include "writers/recurrence.h"

namespace {

using olmtest::elem;
using olmtest::textElem;

// Builds the ten day flags of a weekly pattern. Monday and Wednesday hold "1" and the other eight
// hold "0", so the recurrence falls on two days a week.
std::string Days() {
    std::string d;
    for (const char* day : {"allDays", "friday", "monday", "saturday", "sunday", "thursday", "tuesday", "wednesday",
                            "weekdays", "weekenddays"})
        d += textElem(day, std::string(day) == "monday" || std::string(day) == "wednesday" ? "1" : "0");
    return elem("OPFRecurrencePatternDaysOfWeek", d);
}

// Returns only the children, without an element around them, because each caller wraps them under
// its own name: the event, the task and BM_RecurrenceElement. All three therefore measure the same
// recurrence content, and a change here shifts all of their figures.
std::string RecurrenceChildren() {
    return textElem("OPFRecurrenceCopyEndDate", "2018-12-18T07:00:00") +
           textElem("OPFRecurrenceCopyStartDate", "2018-06-18T06:00:00") +
           textElem("OPFRecurrenceGetOccurenceCount", "2.7E1") + textElem("OPFRecurrenceHasEndDate", "1") +
           textElem("OPFRecurrenceIsNoEnd", "0") + textElem("OPFRecurrenceIsNumbered", "1") +
           elem("OPFRecurrencePattern", Days() + textElem("OPFRecurrencePatternInterval", "1") +
                                            textElem("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly"));
}

// An event shaped like those of real exports (without the long time-zone block).
std::string Event(bool recurring) {
    // The fields before and after the recurrence are the same for both values of the flag, so the
    // time between the two cases comes from that one element.
    std::string x = textElem("OPFCalendarEventCopyEndTime", "2018-06-18T18:00:00") +
                    textElem("OPFCalendarEventCopyFreeBusyStatus", "0") +
                    textElem("OPFCalendarEventCopyLocation", "your place, then mine") +
                    textElem("OPFCalendarEventCopyModDate", "2018-06-21T03:41:09");
    // The element sits in the middle of the item, so the fields after it are still to be read once
    // it has been handled.
    if (recurring) x += elem("OPFCalendarEventCopyRecurrence", RecurrenceChildren());
    x += textElem("OPFCalendarEventCopyReminderDelta", "900") +
         textElem("OPFCalendarEventCopyReminderTime", "2018-06-25T17:15:00") +
         textElem("OPFCalendarEventCopyStartTime", "2018-06-18T17:30:00") +
         textElem("OPFCalendarEventCopySummary", "Weekly Recurring meeting") +
         textElem("OPFCalendarEventCopyUUID", "2C909857-8354-4398-B0B1-CEEA695BA54A") +
         textElem("OPFCalendarEventGetHasReminder", "1") + textElem("OPFCalendarEventGetIsAllDayEvent", "0") +
         textElem("OPFCalendarEventGetIsPrivate", "0");
    return olmtest::itemsFile("appointments", {elem("appointment", x)});
}

// Same arrangement as Event: everything except the recurrence element is identical in both
// variants.
std::string Task(bool recurring) {
    std::string x = textElem("OPFTaskCopyCompletedDateTime", "2018-06-21T03:17:02") +
                    textElem("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") +
                    textElem("OPFTaskCopyModDate", "2018-06-21T03:17:19") + textElem("OPFTaskCopyName", "recurring task");
    if (recurring) x += elem("OPFTaskCopyRecurrence", RecurrenceChildren());
    x += textElem("OPFTaskGetPriority", "3");
    return olmtest::itemsFile("tasks", {elem("task", x)});
}

// Times the conversion of a single item. The caller passes finished XML and the archive is filled
// before the loop, so neither building the text nor adding the member counts towards the result.
void Convert(benchmark::State& state, const std::string& xml) {
    olmtest::MemoryArchive archive;
    // Tasks go under this same path too, so the two item kinds differ only in their XML.
    const uint32_t entry = archive.add("Local/Calendar/Calendar.xml", xml);
    for (auto _ : state) {
        // A fresh output for each iteration keeps one run's bytes from piling up on those of the
        // run before; creating and destroying it is part of the measured time.
        olmtest::MemoryOutput out;
        const olmtest::WriterRun run = olmtest::RunItemWriter(archive.object(), entry, 1, out.object());
        // A failed conversion marks the case as an error, so it is not reported as a fast time.
        if (run.failed) state.SkipWithError(run.error.c_str());
        benchmark::DoNotOptimize(out.bytes().data());
    }
}

void BM_ConvertEvent(benchmark::State& state) { Convert(state, Event(state.range(0) != 0)); }
void BM_ConvertTask(benchmark::State& state) { Convert(state, Task(state.range(0) != 0)); }
BENCHMARK(BM_ConvertEvent)->ArgName("recurring")->Arg(0)->Arg(1);
BENCHMARK(BM_ConvertTask)->ArgName("recurring")->Arg(0)->Arg(1);

// Reading the element into a pattern and encoding the blob (arg 1) against skipping it (arg 0),
// both from the position just inside the element, as End restores it.
void BM_RecurrenceElement(benchmark::State& state) {
    // The number given to the element here must match the one passed to ReadRecurrence below,
    // which is 4 in both places.
    static const OLMTagMapEntry kMap[] = {{4, "OPFCalendarEventCopyRecurrence"}};
    olmtest::MemoryArchive archive;
    const uint32_t entry = archive.add("Local/Calendar/Calendar.xml",
                                       olmtest::itemsFile("appointments", {elem("OPFCalendarEventCopyRecurrence", RecurrenceChildren())}));
    OLMXmlReader reader(archive.object(), entry);
    reader.AddTagMap(kMap, 1);
    OLMXmlTag tag;
    reader.ReadNextTag(tag);
    // The first read takes the enclosing items element and the second the recurrence element. The
    // position saved next is therefore just inside the recurrence, and a change in nesting would
    // need a different number of reads.
    reader.ReadNextTag(tag);
    uint8_t inside[OLMXmlPositionSize];
    reader.GetStateInfo(inside);
    // These are the start and end times that Event writes, half an hour apart.
    const vesk::WString start(u"2018-06-18T17:30:00");
    const vesk::WString end(u"2018-06-18T18:00:00");
    for (auto _ : state) {
        // Both branches move the reader on through the element, so each iteration has to go back
        // first. The cost of restoring is included in both cases and cancels out of their
        // difference, though not out of their ratio.
        reader.RestoreStateInfo(inside);
        if (state.range(0) != 0) {
            // The pattern is built inside the loop, so the blob case covers its construction, the
            // reading and the encoding together.
            RecurrencePattern pattern(reader, start, end, 0);
            pattern.ReadRecurrence(reader, 4);
            benchmark::DoNotOptimize(pattern.EncodeBlob());
        } else {
            benchmark::DoNotOptimize(reader.SkipTag(tag));
        }
    }
}
BENCHMARK(BM_RecurrenceElement)->ArgName("blob")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
