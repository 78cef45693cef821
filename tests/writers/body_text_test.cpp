// Writer tests: the plain-text body of every kind, from the archive's plain text or from its HTML, and the e-mail's reader-facing properties.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "convert.h"
#include "support/olm_builder.h"

namespace {

using olmtest::elem;
using olmtest::textElem;

// Converts small XML items to messages and checks the text that comes out. One table of cases runs
// over every kind in kKinds to settle when the body is taken from the plain element and when it is
// derived from HTML; the remaining tests cover long text, message ids and the received time of
// e-mails. The tests share only constants, since each conversion starts from its own XML.
constexpr uint32_t kBody = 0x1000001F;
constexpr uint32_t kHtml = 0x10130102;

// One row per kind: where its file lies, the root and item elements around the text, and the two
// elements that may hold it.
struct Kind {
    const char* name;
    const char* member;
    const char* root;
    const char* item;
    const char* plainTag;
    const char* htmlTag;
};

const Kind kKinds[] = {
    {"email", "Local/Inbox/message_00000.xml", "emails", "email", "OPFMessageCopyBody", "OPFMessageCopyHTMLBody"},
    {"note", "Local/Notes/Notes.xml", "notes", "note", "OPFNoteCopyNonHTMLText", "OPFNoteCopyText"},
    {"contact", "Local/Address Book/Contacts.xml", "contacts", "contact", "OPFContactCopyNotesPlain", "OPFContactCopyNotes"},
    {"group", "Local/Address Book/Groups.xml", "groups", "group", "OPFGroupCopyNotesPlain", "OPFGroupCopyNotes"},
    {"task", "Local/Tasks/Tasks.xml", "tasks", "task", "OPFTaskCopyNotePlain", "OPFTaskCopyNote"},
    {"event", "Local/Calendar/Calendar.xml", "appointments", "appointment", "OPFCalendarEventCopyDescriptionPlain",
     "OPFCalendarEventCopyDescription"},
};

writertest::Converted ConvertItem(const Kind& kind, const std::string& children) {
    return writertest::ConvertXml(kind.member, olmtest::itemsFile(kind.root, {elem(kind.item, children)}));
}

const std::string kHtmlDoc = "<html><head><title>T</title><style>p{}</style></head><body><p>Hello &amp; welcome</p>"
                             "<p>Second</p></body></html>";
// Title and style content are gone, the entity is decoded, and a blank line parts the paragraphs,
// with none after the last.
const std::string kHtmlText = "Hello & welcome\r\n\r\nSecond";

TEST(BodyText, PlainOrFromHtmlForEveryKind) {
    // The plain element wins whenever it is present, even if empty, unless it starts with markup
    // after optional blanks. A bracketed phrase further in does not count as markup, and the line
    // ends of real plain text stay as they were.
    struct Case {
        const char* name;
        std::optional<std::string> plain;  // the plain element's text, or none
        std::optional<std::string> html;   // the HTML element's text, or none
        bool htmlFirst;
        std::optional<std::string> body;   // PidTagBody, or none
    } const cases[] = {
        {"real plain text stays", "Line one\nLine two  <not a tag>", kHtmlDoc, false, "Line one\nLine two  <not a tag>"},
        {"real plain text wins after the HTML", "plain", kHtmlDoc, true, "plain"},
        {"plain text that is markup", kHtmlDoc, std::nullopt, false, kHtmlText},
        {"plain text that is markup, beside the HTML", "\n  <!DOCTYPE html>" + kHtmlDoc, kHtmlDoc, false, kHtmlText},
        {"only HTML", std::nullopt, kHtmlDoc, false, kHtmlText},
        {"neither", std::nullopt, std::nullopt, false, std::nullopt},
        {"empty plain text", "", kHtmlDoc, false, ""},
    };
    for (const Kind& kind : kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            // No value leaves the element out altogether, while an empty string writes an empty
            // element; the two must give different bodies.
            std::string plain = c.plain ? textElem(kind.plainTag, *c.plain) : "";
            std::string html = c.html ? textElem(kind.htmlTag, *c.html) : "";
            auto out = ConvertItem(kind, c.htmlFirst ? html + plain : plain + html);
            ASSERT_FALSE(out.run.failed) << out.run.error;
            ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
            ASSERT_EQ(out.msg.has(kBody), c.body.has_value());
            if (c.body) {
                EXPECT_EQ(out.msg.prop(kBody).str(), *c.body);
            }
            // Guards against a second body when both elements supply one, in either order.
            EXPECT_LE(out.msg.all(kBody).size(), 1u);
            // Only e-mails carry the HTML itself.
            EXPECT_EQ(out.msg.has(kHtml), std::string(kind.name) == "email" && c.html.has_value());
        }
    }
}

TEST(BodyText, LongPlainTextIsCopiedWhole) {
    // Past the first chunk the sniffing reads, the copy goes on in chunks.
    std::string text;
    while (text.size() < 5000) text += "plain line " + std::to_string(text.size()) + "\n";
    // Each line carries its own offset (0, 13, 27), so a lost, repeated or swapped chunk changes
    // the text; the three leading blanks must survive the search for markup.
    auto out = writertest::ConvertEmail(textElem("OPFMessageCopyBody", "   " + text));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.prop(kBody).str(), "   " + text);
}

// Blanks outside brackets separate ids and shrink to one space, while a blank inside brackets
// belongs to the id. Missing brackets are added, so a bare a@b and an unclosed id both come out
// enclosed.
TEST(MailWriter, MessageIdsInAngleBrackets) {
    const std::pair<const char*, const char*> cases[] = {
        {"43C49507.8090702@gmail.com", "<43C49507.8090702@gmail.com>"},
        {"<kept@example.com>", "<kept@example.com>"},
        {"  a@b  ", "<a@b>"},
        {"a@b <c@d>\r\n\te@f", "<a@b> <c@d> <e@f>"},
        {"<\"quoted blank\"@x>", "<\"quoted blank\"@x>"},
        {"<unclosed@x", "<unclosed@x>"},
        {"", ""},
    };
    for (const auto& [archive, written] : cases) {
        SCOPED_TRACE(archive);
        auto out = writertest::ConvertEmail(textElem("OPFMessageCopyMessageID", archive) +
                                            textElem("OPFMessageCopyInReplyTo", archive) +
                                            textElem("OPFMessageCopyReferences", archive));
        ASSERT_FALSE(out.run.failed) << out.run.error;
        ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
        for (uint32_t tag : {0x1035001Fu, 0x1042001Fu, 0x1039001Fu}) EXPECT_EQ(out.msg.prop(tag).str(), written) << std::hex << tag;
    }
}

TEST(MailWriter, ReceivedTimeIsAlsoTheDeliveryTime) {
    auto out = writertest::ConvertEmail(textElem("OPFMessageCopyReceivedTime", "2006-01-11T05:18:04"));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.has(0x0E060040));
    EXPECT_EQ(out.msg.prop(0x0E060040).value, out.msg.prop(0x002A0040).value);
    // 12781430284 seconds from 1601-01-01 to the given time, read as UTC, in units of 100
    // nanoseconds.
    EXPECT_EQ(out.msg.prop(0x0E060040).value, 127814302840000000ull);
    // An unreadable date leaves the property out instead of writing a zero time.
    auto none = writertest::ConvertEmail(textElem("OPFMessageCopyReceivedTime", "not a date"));
    EXPECT_FALSE(none.msg.has(0x0E060040));
}

}  // namespace
