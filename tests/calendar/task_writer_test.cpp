// Task writer tests: task dates, the completion properties in their order, and the recurrence measured to the completion.
#include <gtest/gtest.h>

#include "calendar_fixture.h"

namespace caltest {
namespace {

namespace g = olmtest::msg::guid;

// Task dates are stored in units of 100 ns since 1601: a minute is 600,000,000 of them and a
// second 10,000,000. The minutes are widened to 64 bits before the multiplication, because the
// product is far beyond 32 bits.
uint64_t Ft(int y, int mo, int d, int h, int mi, int s = 0) {
    return static_cast<uint64_t>(olmtest::MinutesSince1601Utc(y, mo, d, h, mi)) * 600000000ULL + s * 10000000ULL;
}

// The run is checked before the message, so that a failed conversion shows its own error code
// first. A failed ASSERT leaves this helper, not the test that called it.
void ExpectConverted(const Converted& c) {
    ASSERT_FALSE(c.run.failed) << c.run.errorCode << " " << c.run.error;
    ASSERT_TRUE(c.run.ended);
    ASSERT_TRUE(c.msg.ok()) << c.msg.problemText();
}

// The low half of a tag is the property's type: 001F text, 0003 a 32-bit number, 0102 binary. The
// task carries its note twice, as HTML and as plain text; the plain one becomes the body, and no
// HTML body is written.
TEST(TaskWriter, PlainTask) {
    const Converted c = ConvertTask(Text("OPFTaskCopyDueDateTime", "2018-07-12T06:00:00") +
                                    Text("OPFTaskCopyName", "task1") + Text("OPFTaskCopyNote", "&lt;p&gt;html&lt;/p&gt;") +
                                    Text("OPFTaskCopyNotePlain", "plain") +
                                    Text("OPFTaskCopyStartDateTime", "2018-06-12T06:00:00") +
                                    Text("OPFTaskGetPriority", "3"));
    ExpectConverted(c);
    EXPECT_EQ(c.msg.prop(0x001A001F).str(), "IPM.Task");
    EXPECT_EQ(c.msg.prop(0x0037001F).str(), "task1");
    EXPECT_EQ(c.msg.prop(0x1000001F).str(), "plain");
    EXPECT_FALSE(c.msg.has(0x10130102));
    EXPECT_EQ(c.msg.prop(0x00170003).i32(), 3);
    EXPECT_EQ(c.msg.named(g::PSETID_Task, 0x8105).u64(), Ft(2018, 7, 12, 6, 0));
    EXPECT_EQ(c.msg.named(g::PSETID_Task, 0x8104).u64(), Ft(2018, 6, 12, 6, 0));
    // Without a completion date none of the four completion properties.
    for (uint32_t lid : {0x811Cu, 0x8101u, 0x8102u, 0x810Fu}) EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, lid), 0u) << lid;
    EXPECT_FALSE(c.msg.has(0x10130102));
}

// Named properties get their ids from 0x8000 upwards in the order they are first written, so the
// high halves 0x8000 to 0x8004 prove the order, the due date first. The low halves give the types:
// 0040 time, 000B boolean, 0003 number, 0005 double.
TEST(TaskWriter, CompletionPropertiesInOrder) {
    const Converted c = ConvertTask(Text("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") +
                                    Text("OPFTaskCopyCompletedDateTime", "2018-06-21T03:17:02"));
    ExpectConverted(c);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, 0x8105), 0x80000040u);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, 0x811C), 0x8001000Bu);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, 0x8101), 0x80020003u);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, 0x8102), 0x80030005u);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, 0x810F), 0x80040040u);
    EXPECT_EQ(c.msg.named(g::PSETID_Task, 0x811C).low(), 1u);
    EXPECT_EQ(c.msg.named(g::PSETID_Task, 0x8101).i32(), 2);
    // The bit pattern of the double 1.0: the share completed is a fraction, so a finished task has
    // 1.0 and not 100.
    EXPECT_EQ(c.msg.named(g::PSETID_Task, 0x8102).u64(), 0x3FF0000000000000ULL);
    EXPECT_DOUBLE_EQ(c.msg.named(g::PSETID_Task, 0x8102).f64(), 1.0);
    EXPECT_EQ(c.msg.named(g::PSETID_Task, 0x810F).u64(), Ft(2018, 6, 21, 3, 17, 2));
}

// Real recurring tasks have no start date: the range start stands in for it, and the end offset
// runs to the last due or completion date.
TEST(TaskWriter, RecurrenceMeasuredToCompletion) {
    // 2018-06-20 is a Wednesday, so the range starts on a day of its own weekly pattern. The
    // offsets are counted from its 06:00.
    const std::string recurrence = Elem(
        "OPFTaskCopyRecurrence",
        Text("OPFRecurrenceCopyEndDate", "2018-12-21T04:17:00") + Text("OPFRecurrenceCopyStartDate", "2018-06-20T06:00:00") +
            Text("OPFRecurrenceGetOccurenceCount", "2.7E1") + Text("OPFRecurrenceHasEndDate", "1") +
            Text("OPFRecurrenceIsNoEnd", "0") +
            Elem("OPFRecurrencePattern", Days({"wednesday"}) + Text("OPFRecurrencePatternInterval", "1") +
                                             Text("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly")));
    struct Case {
        const char* name;
        std::string children;
        // Minutes from the range start. From June 20 06:00 to June 21 03:17:02 it is 21 * 60 + 17
        // = 1277, with the seconds dropped.
        int32_t endOffset;
    };
    // The row with the recurrence first expects the same offset as the one with it last, so the
    // blob cannot be finished when its element is read: the dates may still follow. Where both
    // dates are given, the one read last is also the later one, and the offset runs to it.
    const Case cases[] = {
        {"completed after due", Text("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") +
                                    Text("OPFTaskCopyCompletedDateTime", "2018-06-21T03:17:02") + recurrence,
         21 * 60 + 17},
        {"recurrence first", recurrence + Text("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") +
                                 Text("OPFTaskCopyCompletedDateTime", "2018-06-21T03:17:02"),
         21 * 60 + 17},
        {"due only", Text("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") + recurrence, 0},
        {"due after completion", Text("OPFTaskCopyCompletedDateTime", "2018-06-21T03:17:02") +
                                     Text("OPFTaskCopyDueDateTime", "2018-06-22T06:00:00") + recurrence,
         48 * 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted conv = ConvertTask(c.children);
        ExpectConverted(conv);
        const Bytes blob = TaskRecurrence(conv.msg);
        // A weekly blob is 80 bytes, four of them the day mask. The size is asserted first so that
        // decoding starts from a blob of the right length.
        ASSERT_EQ(blob.size(), 80u);
        const olmtest::DecodedRecurrence r = olmtest::DecodeRecurrence(blob);
        EXPECT_TRUE(r.ok()) << r.problemText();
        EXPECT_EQ(r.dayMask, 0x08u);
        EXPECT_EQ(r.startTimeOffset, 0);
        EXPECT_EQ(r.endTimeOffset, c.endOffset);
        EXPECT_EQ(conv.msg.named(g::PSETID_Task, 0x8116).type(), 0x0102);
    }
}

// An empty date element keeps the text the field held before; text that is no date writes nothing.
TEST(TaskWriter, EmptyAndBadDates) {
    // The order matters: the due date is read just before the empty completion element, which
    // therefore takes over its text, and 0x810F comes out as June 20 06:00.
    Converted c = ConvertTask(Text("OPFTaskCopyDueDateTime", "2018-06-20T06:00:00") +
                              Text("OPFTaskCopyCompletedDateTime", "") + Text("OPFTaskCopyStartDateTime", "soon"));
    ExpectConverted(c);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, 0x8104), 0u);
    EXPECT_EQ(c.msg.named(g::PSETID_Task, 0x810F).u64(), Ft(2018, 6, 20, 6, 0));

    // With no earlier date there is no text to keep, so an empty element writes no property.
    c = ConvertTask(Text("OPFTaskCopyDueDateTime", ""));
    ExpectConverted(c);
    EXPECT_EQ(c.msg.namedTag(g::PSETID_Task, 0x8105), 0u);
}

// A weekly pattern with an empty day list fails with code 15. That must stop the one task, and the
// tasks before and after it must still convert.
TEST(TaskWriter, WeeklyWithoutDayEndsOnlyThatTask) {
    const std::string good = Elem("task", Text("OPFTaskCopyName", "fine"));
    const std::string bad = Elem(
        "task", Text("OPFTaskCopyName", "bad") +
                    Elem("OPFTaskCopyRecurrence",
                         Text("OPFRecurrenceCopyStartDate", "2018-06-20T06:00:00") +
                             Elem("OPFRecurrencePattern", Days({}) + Text("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly"))));
    // Items are counted from 1, so 2 is the bad task. Item 3 shows that the conversion carries on
    // after the failure.
    for (uint32_t item = 1; item <= 3; ++item) {
        SCOPED_TRACE(item);
        const Converted c = ConvertItems("tasks", {good, bad, good}, item);
        EXPECT_EQ(c.run.failed, item == 2);
        if (item == 2) {
            EXPECT_EQ(c.run.errorCode, 15);
        } else {
            ASSERT_TRUE(c.msg.ok()) << c.msg.problemText();
            EXPECT_EQ(c.msg.prop(0x0037001F).str(), "fine");
        }
    }
}

}  // namespace
}  // namespace caltest
