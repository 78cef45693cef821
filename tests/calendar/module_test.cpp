// Calendar events and tasks extracted through the module's entry points: listing, then
// VwDoSpecial per node; a bad item fails alone, with the failure reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "calendar_fixture.h"
#include "host/extraction.h"
#include "host/module.h"
#include "support/loaded_module.h"
#include "support/olm_builder.h"
#include "support/output_files.h"

namespace caltest {
namespace {

using olmtest::TheModule;

// What became of one node. msg is parsed from whatever was written, so look at result first: after
// a failed extraction the message means nothing.
struct Extracted {
    olmhost::ListedNode node;
    olmhost::ExtractResult result;
    Msg msg;
};

// Lists the archive, then extracts each event and task in listing order. Failed extractions are
// returned too, so the caller's item count covers them. If the archive does not open, the list is
// empty and the caller's size check stops the test.
std::vector<Extracted> ExtractAll(const std::string& path) {
    std::string error;
    std::shared_ptr<olmhost::Archive> archive = olmhost::Archive::open(path, &error);
    EXPECT_NE(archive, nullptr) << error;
    std::vector<Extracted> out;
    if (!archive) return out;
    olmhost::ExtractionSession session(TheModule(), archive);
    std::vector<olmhost::ListedNode> nodes;
    // The nodes are only collected during the listing; extraction starts once it has finished.
    EXPECT_TRUE(session.list(
        0, archive->entryCount(), [&](const olmhost::ListedNode& n) { nodes.push_back(n); },
        [](const olmhost::ListingFailure&) { ADD_FAILURE() << "listing failed"; }, &error))
        << error;
    for (const olmhost::ListedNode& node : nodes) {
        if (node.kind != olmhost::ItemKind::Calendar && node.kind != olmhost::ItemKind::Task) continue;
        olmtest::MemoryOutput output;
        Extracted e;
        e.node = node;
        // The result is stored without a check, because one of the tests expects some nodes to
        // fail.
        e.result = session.extractNode(node.number, output.object());
        e.msg = Msg::parse(output.bytes());
        out.push_back(std::move(e));
    }
    return out;
}

// An endless series on Mondays; 18 June 2018, its range start, is itself a Monday.
const std::string kWeekly = Elem(
    "OPFCalendarEventCopyRecurrence",
    Text("OPFRecurrenceCopyStartDate", "2018-06-18T05:00:00") + Text("OPFRecurrenceIsNoEnd", "1") +
        Elem("OPFRecurrencePattern", Days({"monday"}) + Text("OPFRecurrencePatternInterval", "1") +
                                         Text("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly")));
// A weekly pattern with an empty set of days, which the test expects to be refused.
const std::string kNoDay = Elem(
    "OPFCalendarEventCopyRecurrence",
    Text("OPFRecurrenceCopyStartDate", "2018-06-18T05:00:00") +
        Elem("OPFRecurrencePattern", Days({}) + Text("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly")));

// Returns the complete appointment element, ready for itemsFile(). An empty more would give a
// single event without a series.
std::string Event(const std::string& subject, const std::string& more) {
    return Elem("appointment", Text("OPFCalendarEventCopySummary", subject) +
                                   Text("OPFCalendarEventCopyStartTime", "2018-06-18T14:00:00") + more);
}
// Accepts the event constants above, so that both kinds of item are tested with the same patterns.
std::string Task(const std::string& name, const std::string& recurrence) {
    std::string r = recurrence;
    // The task element of the recurrence has its own name.
    const std::string from = "OPFCalendarEventCopyRecurrence", to = "OPFTaskCopyRecurrence";
    // Loops because the name stands in both the opening and the closing tag. It ends because the
    // new name does not contain the old one.
    for (size_t at; (at = r.find(from)) != std::string::npos;) r.replace(at, from.size(), to);
    return Elem("task", Text("OPFTaskCopyName", name) + Text("OPFTaskCopyDueDateTime", "2018-06-18T14:00:00") + r);
}

// The bad event sits between two good ones and the bad task comes before a good one, so a failure
// that spoiled the items after it would show in either member.
TEST(CalendarThroughModule, BadItemFailsAlone) {
    const std::string path =
        olmtest::OlmBuilder()
            .folder("Local/")
            .file("Local/Calendar/Calendar.xml",
                  olmtest::itemsFile("appointments", {Event("first", kWeekly), Event("no day", kNoDay), Event("third", kWeekly)}))
            .file("Local/Tasks/Tasks.xml", olmtest::itemsFile("tasks", {Task("no day", kNoDay), Task("fine", kWeekly)}))
            .writeTemp("calendar-module");
    const std::vector<Extracted> items = ExtractAll(path);
    std::filesystem::remove(path);
    // Three events and two tasks, the two bad items included.
    ASSERT_EQ(items.size(), 5u);
    for (const Extracted& e : items) {
        SCOPED_TRACE(e.node.path());
        // Only the start of the title is compared, so anything the title has after the subject
        // does not matter.
        const bool bad = e.node.title.rfind("no day", 0) == 0;
        if (bad) {
            EXPECT_EQ(e.result.code, OLM_SPECIAL_FAILED);
            EXPECT_EQ(e.result.status, OLM_STATUS_FAILED);
            // The failure must come with a reason, not just with a code.
            EXPECT_FALSE(e.result.reason.empty());
            continue;
        }
        ASSERT_TRUE(e.result.ok()) << e.result.code << " " << e.result.reason;
        ASSERT_TRUE(e.msg.ok()) << e.msg.problemText();
        const Bytes blob = e.node.kind == olmhost::ItemKind::Task ? TaskRecurrence(e.msg) : EventRecurrence(e.msg);
        // The size is asserted before decoding, and is the same for the event and the task.
        ASSERT_EQ(blob.size(), 80u);
        // In the day mask Sunday is bit 0, so Monday alone is 0x02.
        EXPECT_EQ(olmtest::DecodeRecurrence(blob).dayMask, 0x02u);
    }
}

// Extracts the events and tasks of the example export through the module; without the file the
// test is skipped.
TEST(CalendarThroughModule, RealExport) {
    const std::string path = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    const std::vector<Extracted> items = ExtractAll(path);
    ASSERT_EQ(items.size(), 13u);
    size_t recurring = 0;
    for (const Extracted& e : items) {
        SCOPED_TRACE(e.node.path());
        ASSERT_TRUE(e.result.ok()) << e.result.code << " " << e.result.reason;
        ASSERT_TRUE(e.msg.ok()) << e.msg.problemText();
        const bool task = e.node.kind == olmhost::ItemKind::Task;
        // 0x001A001F is the message class as a Unicode string.
        EXPECT_EQ(e.msg.prop(0x001A001F).str(), task ? "IPM.Task" : "IPM.Appointment");
        // An item without a series has an empty blob and adds nothing to the count.
        recurring += (task ? TaskRecurrence(e.msg) : EventRecurrence(e.msg)).empty() ? 0 : 1;
    }
    EXPECT_EQ(recurring, 6u);
}

}  // namespace
}  // namespace caltest
