// Writer tests: the note writer, from <note> XML to the decoded message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert.h"
#include "olmgen/xml_text.h"
#include "support/olm_builder.h"

namespace {

using olmtest::elem;
using olmtest::textElem;
namespace guid = olmtest::msg::guid;

// Each test builds the children of one note element as XML, and this helper wraps them in a notes
// member, converts it and hands back both the run's outcome and the decoded message. The tests
// look at the outcome first, since the message means nothing after a failed run, and then compare
// properties by tag: fixed and named ones in the first test, text and dates in the second.
writertest::Converted ConvertNote(const std::string& children) {
    return writertest::ConvertXml("Local/Notes/Notes.xml", olmtest::itemsFile("notes", {elem("note", children)}));
}

TEST(NoteWriter, FixedPropertiesTakeTheFirstFiveIds) {
    // Whatever the note holds, even a category list that asks for a named property itself.
    for (const std::string& xml :
         {std::string(), elem("OPFNoteCopyCategoryList", olmgen::xml::element("category", {{"OPFCategoryCopyName", "Red"}})) +
                             textElem("OPFNoteCopyTitle", "note 1")}) {
        SCOPED_TRACE(xml);
        auto out = ConvertNote(xml);
        ASSERT_FALSE(out.run.failed) << out.run.error;
        ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
        EXPECT_EQ(out.msg.prop(0x001A001F).str(), "IPM.StickyNote");
        struct Fixed {
            uint32_t lid;
            int32_t value;
        };
        const Fixed fixed[] = {{0x8B00, 3}, {0x8B03, 166}, {0x8B02, 200}, {0x8B04, 80}, {0x8B05, 80}};
        // The loop below indexes the first five entries, so a shorter list has to end the test
        // here. More than five is allowed, because the category list may add an entry of its own
        // behind the fixed ones.
        ASSERT_GE(out.msg.nameEntries.size(), 5u);
        for (uint32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out.msg.nameEntries[i].lid, fixed[i].lid);
            EXPECT_EQ(out.msg.nameEntries[i].guid, guid::PSETID_Note);
            // The place in the name list sets the tag: entry i gets id 0x8000 + i with the integer
            // type 0x0003, so 0x8B02 at place 2 becomes 0x80020003.
            EXPECT_EQ(out.msg.namedTag(guid::PSETID_Note, fixed[i].lid), ((0x8000u + i) << 16) | 0x0003u);
            EXPECT_EQ(out.msg.named(guid::PSETID_Note, fixed[i].lid).i32(), fixed[i].value);
        }
    }
}

TEST(NoteWriter, TextTitleAndDates) {
    auto out = ConvertNote(textElem("OPFNoteCopyCreationDate", "2018-06-21T00:39:08") +
                           textElem("OPFNoteCopyModDate", "2018-06-21T00:39:18") +
                           textElem("OPFNoteCopyText", "<html>This is my note</html>") +
                           textElem("OPFNoteCopyNonHTMLText", "This is my note") + textElem("OPFNoteCopyTitle", "note 1"));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    EXPECT_EQ(out.msg.prop(0x0037001F).str(), "note 1");
    EXPECT_EQ(out.msg.prop(0x1000001F).str(), "This is my note");
    // The HTML form of the note must not reach the message as a second body.
    EXPECT_FALSE(out.msg.has(0x10130102));
    // Times count 100 ns steps from 1601 in UTC, so the modification date ten seconds later is
    // greater by 100000000.
    EXPECT_EQ(out.msg.prop(0x30070040).value, 131740151480000000ull);
    EXPECT_EQ(out.msg.prop(0x30080040).value, 131740151580000000ull);
}

}  // namespace
