// Writer tests: the e-mail writer, from <email> XML to the decoded message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert.h"
#include "olmgen/xml_text.h"
#include "support/memory_archive.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "writers/mail_writer.h"

namespace {

using olmtest::addressElem;
using olmtest::elem;
using olmtest::textElem;
using olmtest::msg::Storage;
using writertest::ConvertEmail;
using writertest::Utf16;

// In a property tag the upper half is the id and the lower half the type: 001F is a UTF-16 string,
// 0003 a 32-bit integer. The same id with another type is another tag.
constexpr uint32_t kSubject = 0x0037001F;
constexpr uint32_t kSubjectPrefix = 0x003D001F;
constexpr uint32_t kNormalizedSubject = 0x0E1D001F;
constexpr uint32_t kDisplayTo = 0x0E04001F;
constexpr uint32_t kDisplayCc = 0x0E03001F;
constexpr uint32_t kDisplayBcc = 0x0E02001F;
constexpr uint32_t kMessageFlags = 0x0E070003;
constexpr uint32_t kImportance = 0x00170003;
constexpr uint32_t kPriority = 0x00260003;

// A display text: its stream ends with a terminator, unlike other strings.
std::string Display(const olmtest::msg::Prop& prop) {
    std::string text = prop.str();
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // The test therefore goes on after a failure, and the next line has to check again before
    // pop_back, which is undefined on an empty string.
    EXPECT_TRUE(!text.empty() && text.back() == '\0') << "no terminator";
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Copies the bytes one for one, for comparison with binary streams; texts stored as UTF-16 go
// through Utf16 instead.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// An attachment's URL is the full path of its member in the archive, so the tests use the same
// string for the attribute and for the member they add.
const std::string kAttachmentFolder = "Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/";

std::string Attachment(const olmgen::xml::Attrs& attrs) { return olmgen::xml::element("messageAttachment", attrs); }

std::string AttachmentList(const std::vector<std::string>& attachments) {
    std::string inner;
    for (const auto& a : attachments) inner += a;
    return elem("OPFMessageCopyAttachmentList", inner);
}

TEST(MailWriter, SubjectPrefixes) {
    struct Case {
        std::string subject, prefix, normalized;
    };
    // In each case prefix and normalized subject joined together give the whole subject again. A
    // subject shorter than three characters has no prefix, and one of exactly three can be all
    // prefix.
    const Case cases[] = {
        {"RE: Budget", "RE:", " Budget"},  // the space after the prefix stays
        {"Hello", "", "Hello"},
        {"ab", "", "ab"},
        {"FW:x", "FW:", "x"},
        {"Re:", "Re:", ""},
        {"ab:cd", "ab:", "cd"},  // any three characters whose third is ':'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        auto out = ConvertEmail(textElem("OPFMessageCopySubject", c.subject));
        ASSERT_FALSE(out.run.failed) << out.run.error;
        ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
        EXPECT_EQ(out.msg.prop(kSubject).str(), c.subject);
        EXPECT_EQ(out.msg.prop(kSubjectPrefix).str(), c.prefix);
        // The prefix is written even when it is empty, with an entry size of 2 for the terminator
        // alone; "RE:" gives 2 * 3 + 2 = 8.
        EXPECT_EQ(out.msg.prop(kSubjectPrefix).low(), 2 * c.prefix.size() + 2);
        EXPECT_EQ(out.msg.prop(kNormalizedSubject).str(), c.normalized);
    }
}

// Without the element all three properties are absent, unlike a subject without a prefix, where
// the prefix is present but empty.
TEST(MailWriter, NoSubjectElementWritesNoSubjectProperties) {
    auto out = ConvertEmail(textElem("OPFMessageCopyBody", "text"));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_FALSE(out.msg.has(kSubject));
    EXPECT_FALSE(out.msg.has(kSubjectPrefix));
    EXPECT_FALSE(out.msg.has(kNormalizedSubject));
}

// One recipient storage as the tests expect it.
struct ExpectedRecipient {
    // 1 for a To address, 2 for CC, 3 for BCC.
    int32_t type;
    std::string address;  // "" when absent
    std::string display;  // "" when absent
};

void ExpectRecipient(const Storage& r, uint32_t row, const ExpectedRecipient& e) {
    // The tags are compared as one list, so an additional property or a different order fails as
    // well. Row and type are on every recipient; the display name stands between the address and
    // the two properties that depend on the address.
    std::vector<uint32_t> tags = {0x30000003, 0x0C150003};
    if (!e.address.empty()) tags.push_back(0x3003001F);
    if (!e.display.empty()) tags.push_back(0x3001001F);
    if (!e.address.empty()) {
        tags.push_back(0x3002001F);
        tags.push_back(0x39FE001F);
    }
    EXPECT_EQ(r.tags(), tags);
    // The row is counted through the whole message and does not start again at 0 with the CC or
    // BCC list.
    EXPECT_EQ(r.prop(0x30000003).low(), row);
    EXPECT_EQ(r.prop(0x0C150003).i32(), e.type);
    if (!e.address.empty()) {
        EXPECT_EQ(r.prop(0x3003001F).str(), e.address);
        EXPECT_EQ(r.prop(0x3002001F).str(), "SMTP");
        EXPECT_EQ(r.prop(0x39FE001F).str(), e.address);
    }
    if (!e.display.empty()) {
        EXPECT_EQ(r.prop(0x3001001F).str(), e.display);
    }
}

TEST(MailWriter, RecipientsAndDisplayTexts) {
    const std::string xml =
        elem("OPFMessageCopyToAddresses",
             addressElem("emailAddress", "ann@example.com", "Ann") + addressElem("emailAddress", "bob@example.com", "Bob")) +
        elem("OPFMessageCopyCCAddresses",
             addressElem("emailAddress", "carol@example.com") + addressElem("emailAddress", "", "", "")) +
        elem("OPFMessageCopyBCCAddresses", addressElem("emailAddress", "", "Dave"));
    auto out = ConvertEmail(xml);
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();

    EXPECT_EQ(Display(out.msg.prop(kDisplayTo)), "Ann; Bob");
    // The second CC address has neither name nor address. It adds no text and no separator here,
    // although it becomes a recipient below.
    EXPECT_EQ(Display(out.msg.prop(kDisplayCc)), "carol@example.com");
    EXPECT_EQ(Display(out.msg.prop(kDisplayBcc)), "Dave");
    // The display streams end with a terminator; the entry counts it and 2 more.
    EXPECT_EQ(out.msg.prop(kDisplayTo).stream, [] {
        auto b = Utf16("Ann; Bob");
        b.push_back(0);
        b.push_back(0);
        return b;
    }());
    // Eight characters take 16 bytes. The stream has 18 with its terminator, and the entry says
    // 20.
    EXPECT_EQ(out.msg.prop(kDisplayTo).low(), 2 * 8 + 4);

    const std::vector<ExpectedRecipient> expected = {
        {1, "ann@example.com", "Ann"},
        {1, "bob@example.com", "Bob"},
        {2, "carol@example.com", "carol@example.com"},  // no name: the address stands in
        {2, "", ""},                                    // neither: still a recipient
        {3, "", "Dave"},
    };
    // ASSERT, since the loop below indexes the recipients by the expected count.
    ASSERT_EQ(out.msg.recipients.size(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // The storage name ends in eight hexadecimal digits. Seven zeros and a decimal digit match
        // that only for fewer than ten recipients.
        EXPECT_EQ(out.msg.recipients[i].path, "__recip_version1.0_#" + std::string(7, '0') + std::to_string(i));
        ExpectRecipient(out.msg.recipients[i], i, expected[i]);
    }
    // The count and the next free id in the message header agree because ids are handed out from 0
    // without gaps.
    EXPECT_EQ(out.msg.recipientCount, 5u);
    EXPECT_EQ(out.msg.nextRecipientId, 5u);
}

// An empty list still writes its display text: a stream holding just the terminator and an entry
// size of 2 * 0 + 4 = 4. A list that is missing writes no property.
TEST(MailWriter, DisplayTextOfEmptyAndMissingLists) {
    auto empty = ConvertEmail(elem("OPFMessageCopyToAddresses", ""));
    ASSERT_FALSE(empty.run.failed) << empty.run.error;
    EXPECT_EQ(empty.msg.prop(kDisplayTo).stream, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(empty.msg.prop(kDisplayTo).low(), 4u);
    EXPECT_TRUE(empty.msg.recipients.empty());

    auto missing = ConvertEmail(textElem("OPFMessageCopySubject", "x"));
    EXPECT_FALSE(missing.msg.has(kDisplayTo));
    EXPECT_FALSE(missing.msg.has(kDisplayCc));
    EXPECT_FALSE(missing.msg.has(kDisplayBcc));
}

TEST(MailWriter, SenderFromFirstAddressOnly) {
    const std::string xml = elem("OPFMessageCopyFromAddresses", addressElem("emailAddress", "sam@example.com", "Sam") +
                                                                    addressElem("emailAddress", "other@example.com", "Other"));
    auto out = ConvertEmail(xml);
    ASSERT_FALSE(out.run.failed) << out.run.error;
    // The represented sender first, as the reader of the archive gave it, then the SMTP form
    // that every client reads.
    std::vector<uint32_t> senderTags;
    // Collects the sender tags in the order they have in the message and passes over all others,
    // so properties unrelated to the sender can change without breaking this test.
    for (uint32_t tag : out.msg.tags()) {
        if (tag == 0x0065001F || tag == 0x0042001F || tag == 0x0064001F || tag == 0x0C1A001F || tag == 0x0C1F001F ||
            tag == 0x0C1E001F)
            senderTags.push_back(tag);
    }
    EXPECT_EQ(senderTags, (std::vector<uint32_t>{0x0065001F, 0x0042001F, 0x0064001F, 0x0C1A001F, 0x0C1F001F, 0x0C1E001F}));
    EXPECT_EQ(out.msg.prop(0x0065001F).str(), "sam@example.com");
    EXPECT_EQ(out.msg.prop(0x0042001F).str(), "Sam");
    EXPECT_EQ(out.msg.prop(0x0064001F).str(), "SMTP");
    EXPECT_EQ(out.msg.prop(0x0C1A001F).str(), "Sam");
    EXPECT_EQ(out.msg.prop(0x0C1F001F).str(), "sam@example.com");
    EXPECT_EQ(out.msg.prop(0x0C1E001F).str(), "SMTP");
    // A second address that was not ignored could show up as a second entry with the same tag,
    // which a lookup of a single property might hide.
    EXPECT_EQ(out.msg.all(0x0065001F).size(), 1u);
    // From addresses describe the sender only; they must not get a recipient storage.
    EXPECT_TRUE(out.msg.recipients.empty());
}

// The name goes into both forms of the sender on its own. Address and address type belong
// together: where the one is missing, the other is left out too.
TEST(MailWriter, SenderWithoutAddressHasNoAddressType) {
    auto out = ConvertEmail(elem("OPFMessageCopyFromAddresses", addressElem("emailAddress", "", "Sam")));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.prop(0x0042001F).str(), "Sam");
    EXPECT_EQ(out.msg.prop(0x0C1A001F).str(), "Sam");
    EXPECT_FALSE(out.msg.has(0x0065001F));
    EXPECT_FALSE(out.msg.has(0x0064001F));
    EXPECT_FALSE(out.msg.has(0x0C1F001F));
    EXPECT_FALSE(out.msg.has(0x0C1E001F));
}

TEST(MailWriter, MessageFlags) {
    // Two attachments, because the attachment flag must be set and not added: adding 0x10 twice
    // would give 0x29 in the first case instead of 0x19.
    const std::string twoAttachments =
        AttachmentList({Attachment({{"OPFAttachmentName", "a.txt"}}), Attachment({{"OPFAttachmentName", "b.txt"}})});
    struct Case {
        std::string xml;
        uint32_t flags;
    };
    // Read sets 0x01, a sent value of zero sets 0x08 and an attachment sets 0x10, so the first
    // case is 0x01 + 0x08 + 0x10 = 0x19. The values are read as numbers: 1E0 is one, 0E0 is zero,
    // and an empty sent element counts as zero.
    const Case cases[] = {
        {textElem("OPFMessageGetIsRead", "1") + textElem("OPFMessageGetWasSent", "0") + twoAttachments, 0x19},
        {textElem("OPFMessageGetIsRead", "1E0") + textElem("OPFMessageGetWasSent", "1E0"), 0x01},
        {textElem("OPFMessageGetIsRead", "0E0") + textElem("OPFMessageGetWasSent", "1"), 0x00},
        // Flags collect wherever their elements stand; a missing sent flag is no unsent flag.
        {twoAttachments + textElem("OPFMessageGetIsRead", "1"), 0x11},
        {textElem("OPFMessageGetWasSent", ""), 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto out = ConvertEmail(c.xml);
        ASSERT_FALSE(out.run.failed) << out.run.error;
        // Several elements contribute to the flags, but they must end up in a single property.
        ASSERT_EQ(out.msg.all(kMessageFlags).size(), 1u);
        EXPECT_EQ(out.msg.prop(kMessageFlags).low(), c.flags);
    }
}

TEST(MailWriter, PriorityToImportance) {
    struct Case {
        std::string xml;
        uint32_t importance;
    };
    // Only 2 (to high, 2) and 4 (to low, 0) change the importance. Every other value here,
    // including 5, empty text and text that is no number, gives the normal 1. 2E0 counts as 2.
    const Case cases[] = {
        {textElem("OPFMessageGetPriority", "1"), 1}, {textElem("OPFMessageGetPriority", "2"), 2},
        {textElem("OPFMessageGetPriority", "3"), 1}, {textElem("OPFMessageGetPriority", "4"), 0},
        {textElem("OPFMessageGetPriority", "5"), 1}, {textElem("OPFMessageGetPriority", "2E0"), 2},
        {textElem("OPFMessageGetPriority", ""), 1},  {textElem("OPFMessageGetPriority", "high"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto out = ConvertEmail(c.xml);
        ASSERT_FALSE(out.run.failed) << out.run.error;
        EXPECT_EQ(out.msg.prop(kImportance).low(), c.importance);
        EXPECT_FALSE(out.msg.has(kPriority));
    }
    // The normal importance is a fallback for the element's value, not for the element: without it
    // nothing is written.
    EXPECT_FALSE(ConvertEmail(textElem("OPFMessageCopySubject", "x")).msg.has(kImportance));
}

TEST(MailWriter, AttachmentsNumberedWithTheirProperties) {
    const std::string url0 = kAttachmentFolder + "id_0000";
    const std::string url1 = kAttachmentFolder + "id_0001";
    const std::string xml = AttachmentList({
        Attachment({{"OPFAttachmentContentType", "application/pdf"},
                    {"OPFAttachmentName", "report.final.pdf"},
                    {"OPFAttachmentURL", url0}}),
        Attachment({{"OPFAttachmentName", "README"}}),  // no URL: a number, a storage, nothing else
        Attachment({{"OPFAttachmentContentID", "part1@x"}, {"OPFAttachmentName", "README"}, {"OPFAttachmentURL", url1}}),
        Attachment({{"OPFAttachmentName", ".bashrc"}, {"OPFAttachmentURL", kAttachmentFolder + "missing"}}),
    });
    // The second content starts with a zero byte, so its length is given explicitly; taken as a C
    // string it would be empty.
    auto out = ConvertEmail(xml, {{url0, "PDF bytes"}, {url1, std::string("\0\1\2", 3)}});
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    ASSERT_EQ(out.msg.attachments.size(), 4u);
    EXPECT_EQ(out.msg.attachmentCount, 4u);
    EXPECT_EQ(out.msg.nextAttachmentId, 4u);

    const Storage& pdf = out.msg.attachments[0];
    EXPECT_EQ(pdf.path, "__attach_version1.0_#00000000");
    // Pins the full set of properties and their order, data first. There is no content id among
    // them, because this attachment has no such attribute.
    EXPECT_EQ(pdf.tags(), (std::vector<uint32_t>{0x37010102, 0x37050003, 0x0E210003, 0x370E001F, 0x3704001F, 0x3707001F,
                                                 0x3001001F, 0x3703001F, 0x0FFE0003, 0x0FF40003, 0x0FF70003}));
    EXPECT_EQ(pdf.prop(0x3707001F).str(), pdf.prop(0x3704001F).str());
    EXPECT_EQ(pdf.prop(0x37010102).stream, Bytes("PDF bytes"));
    // A binary entry holds the plain byte count, 9 here, with no allowance for a terminator as
    // strings have.
    EXPECT_EQ(pdf.prop(0x37010102).low(), 9u);
    EXPECT_EQ(pdf.prop(0x37050003).i32(), 1);
    // The number stored in the attachment starts at 1, whereas the storage name above starts at 0.
    EXPECT_EQ(pdf.prop(0x0E210003).i32(), 1);
    EXPECT_EQ(pdf.prop(0x370E001F).str(), "application/pdf");
    EXPECT_EQ(pdf.prop(0x3704001F).str(), "report.final.pdf");
    EXPECT_EQ(pdf.prop(0x3001001F).str(), "report.final.pdf");
    // The extension begins at the last dot and includes it, so report.final.pdf gives .pdf and not
    // .final.pdf.
    EXPECT_EQ(pdf.prop(0x3703001F).str(), ".pdf");
    EXPECT_EQ(pdf.prop(0x0FFE0003).i32(), 7);
    EXPECT_EQ(pdf.prop(0x0FF40003).i32(), 2);
    EXPECT_EQ(pdf.prop(0x0FF70003).i32(), 0);

    const Storage& noUrl = out.msg.attachments[1];
    EXPECT_EQ(noUrl.path, "__attach_version1.0_#00000001");
    EXPECT_TRUE(noUrl.props.empty());
    // With no properties the stream is just its 8-byte header, all zero. The storage must still
    // exist, as the attachment count in the message includes it.
    EXPECT_EQ(noUrl.header, std::vector<uint8_t>(8, 0));

    const Storage& readme = out.msg.attachments[2];
    EXPECT_EQ(readme.prop(0x37010102).stream, (std::vector<uint8_t>{0, 1, 2}));
    // The attachment without a URL used up number 2, so this one, in storage 2, has number 3.
    EXPECT_EQ(readme.prop(0x0E210003).i32(), 3);
    EXPECT_EQ(readme.prop(0x3712001F).str(), "part1@x");
    // A name without a dot gets no extension property, not an empty one.
    EXPECT_FALSE(readme.has(0x3703001F));

    // A member that is not in the archive: no data and no method, the rest as usual.
    const Storage& missing = out.msg.attachments[3];
    EXPECT_FALSE(missing.has(0x37010102));
    EXPECT_FALSE(missing.has(0x37050003));
    EXPECT_EQ(missing.prop(0x0E210003).i32(), 4);
    // A dot at the start counts like any other, so here the whole name is the extension.
    EXPECT_EQ(missing.prop(0x3703001F).str(), ".bashrc");
}

TEST(MailWriter, AttachmentUnderNonAsciiFolderIsFound) {
    // The path mixes Latin letters with umlauts and Japanese. The lookup succeeds only if the
    // attribute's text arrives at the archive as the same UTF-8 bytes the member was stored under.
    const std::string url = "Local/com.microsoft.__Messages/Entwürfe/送信済み/com.microsoft.__Attachments/x_0000";
    auto out = ConvertEmail(AttachmentList({Attachment({{"OPFAttachmentName", "ü.txt"}, {"OPFAttachmentURL", url}})}),
                            {{url, "data"}});
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_EQ(out.msg.attachments.size(), 1u);
    EXPECT_EQ(out.msg.attachments[0].prop(0x37010102).stream, Bytes("data"));
    EXPECT_EQ(out.msg.attachments[0].prop(0x3704001F).str(), "ü.txt");
}

TEST(MailWriter, AttachmentPathThatDoesNotFitIsNotOpened) {
    // 511 bytes fit the member request with its terminator; 512 do not, and the member whose
    // name is the first 511 bytes must not be attached in its place.
    const std::string fits = kAttachmentFolder + std::string(511 - kAttachmentFolder.size(), 'a');
    const std::string tooLong = fits + "b";
    // Both members exist in the archive, so the missing data of the second attachment can only
    // come from the length of its path.
    auto out = ConvertEmail(AttachmentList({Attachment({{"OPFAttachmentURL", fits}}), Attachment({{"OPFAttachmentURL", tooLong}})}),
                            {{fits, "short name"}, {tooLong, "long name"}});
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_EQ(out.msg.attachments.size(), 2u);
    EXPECT_EQ(out.msg.attachments[0].prop(0x37010102).stream, Bytes("short name"));
    EXPECT_FALSE(out.msg.attachments[1].has(0x37010102));
    // The attachment itself is kept with its number; only the data is left out, as for a member
    // that is not in the archive.
    EXPECT_TRUE(out.msg.attachments[1].has(0x0E210003));
}

TEST(MailWriter, HtmlBodyIsUtf8WithoutByteOrderMark) {
    // UTF-8 is what every reader decodes; the code page says so whether or not there is HTML.
    const std::string pair = "\xF0\x9F\x98\x80";  // one character, a surrogate pair in UTF-16
    // The split literal keeps the e out of the hex escape before it. In the second text the
    // surrogate pair takes UTF-16 units 1023 and 1024, counted from 0, so it lies across a
    // 1024-unit boundary, where a conversion in pieces could tear it apart. The empty text must
    // still give a property, with an empty stream.
    for (const std::string& html : {std::string("<p>Hi &amp; b\xC3\xBF""e</p>"), std::string(1023, 'a') + pair + "z",
                                    std::string()}) {
        SCOPED_TRACE(html.substr(0, 30));
        auto out = ConvertEmail(textElem("OPFMessageCopyHTMLBody", html));
        ASSERT_FALSE(out.run.failed) << out.run.error;
        ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
        EXPECT_EQ(out.msg.prop(0x10130102).stream, Bytes(html));
        // The size is in UTF-8 bytes and includes no terminator, as the property is binary.
        EXPECT_EQ(out.msg.prop(0x10130102).low(), html.size());
        // 65001 is the Windows code page number of UTF-8.
        EXPECT_EQ(out.msg.prop(0x3FDE0003).i32(), 65001);
    }
    auto plain = ConvertEmail(textElem("OPFMessageCopyBody", "text"));
    ASSERT_FALSE(plain.run.failed) << plain.run.error;
    EXPECT_EQ(plain.msg.prop(0x3FDE0003).i32(), 65001);
}

TEST(MailWriter, ModificationDateIsAlsoCreationTime) {
    auto out = ConvertEmail(textElem("OPFMessageCopyModDate", "2010-03-04T05:00:00"));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.prop(0x30080040).value, 129121524000000000ull);
    EXPECT_EQ(out.msg.prop(0x30070040).value, 129121524000000000ull);

    // A date that can't be parsed drops both properties but does not fail the item.
    auto bad = ConvertEmail(textElem("OPFMessageCopyModDate", "yesterday"));
    ASSERT_FALSE(bad.run.failed) << bad.run.error;
    EXPECT_FALSE(bad.msg.has(0x30080040));
    EXPECT_FALSE(bad.msg.has(0x30070040));
}

TEST(MailWriter, CommonElementsAndClass) {
    const std::string xml = textElem("OPFMessageCopyBody", "Line 1\r\nLine 2") +
                            textElem("OPFMessageCopyMessageID", "<id@x>") + textElem("OPFMessageCopyInReplyTo", "<p@x>") +
                            textElem("OPFMessageCopyReferences", "<r@x>") + textElem("OPFMessageCopyThreadTopic", "Topic") +
                            textElem("OPFMessageCopyGetFlagStatus", "2") +
                            textElem("OPFMessageCopySentTime", "1970-01-01T00:00:00") +
                            textElem("OPFMessageCopyReceivedTime", "2010-03-04T05:00:00") +
                            textElem("OPFMessageGetHasRichText", "1") + textElem("OPFMessageIsOutgoing", "1") +
                            elem("OPFMessageCopyPrimaryCategory", textElem("OPFCategoryCopyName", "Blue"));
    auto out = ConvertEmail(xml);
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    EXPECT_EQ(out.msg.prop(0x001A001F).str(), "IPM.Note");
    // The line break comes back as a single line feed, which is how XML delivers a CR LF pair in
    // text.
    EXPECT_EQ(out.msg.prop(0x1000001F).str(), "Line 1\nLine 2");
    EXPECT_EQ(out.msg.prop(0x1035001F).str(), "<id@x>");
    EXPECT_EQ(out.msg.prop(0x1042001F).str(), "<p@x>");
    EXPECT_EQ(out.msg.prop(0x1039001F).str(), "<r@x>");
    EXPECT_EQ(out.msg.prop(0x0070001F).str(), "Topic");
    EXPECT_EQ(out.msg.prop(0x10900003).i32(), 2);
    // The start of 1970 lies 11644473600 s after 1601, which in units of 100 ns is this value.
    EXPECT_EQ(out.msg.prop(0x00390040).value, 116444736000000000ull);
    EXPECT_EQ(out.msg.prop(0x002A0040).value, 129121524000000000ull);
    // The rich-text flag element is a PtypBoolean id: only the class's own PidTagRtfInSync.
    ASSERT_EQ(out.msg.all(0x0E1F000B).size(), 1u);
    EXPECT_EQ(out.msg.prop(0x0E1F000B).value, 0u);
    // The flags are written even though none of the elements that set them is in this message.
    EXPECT_TRUE(out.msg.has(kMessageFlags));
    EXPECT_EQ(out.msg.clsid, olmtest::msg::guid::CLSID_Message);
}

TEST(MailWriter, CategoriesAsKeywords) {
    // All categories go into one property with several values, in the order of the list.
    auto out = ConvertEmail(elem("OPFMessageCopyCategoryList",
                                 olmgen::xml::element("category", {{"OPFCategoryCopyName", "Work"}}) +
                                     olmgen::xml::element("category", {{"OPFCategoryCopyName", "Home"}})));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.named(olmtest::msg::guid::PS_PUBLIC_STRINGS, u"Keywords").strs(),
              (std::vector<std::string>{"Work", "Home"}));
}

// A second list of a kind goes on from the first one's text, with a separator; an empty second
// list leaves it as it was.
TEST(MailWriter, DisplayTextOfRepeatedLists) {
    const std::string ann = addressElem("emailAddress", "ann@example.com", "Ann");
    const std::string bob = addressElem("emailAddress", "bob@example.com", "Bob");
    struct Case {
        const char* what;
        std::string xml;
        const char* display;
    } const cases[] = {
        {"two lists", elem("OPFMessageCopyToAddresses", ann) + elem("OPFMessageCopyToAddresses", bob), "Ann; Bob"},
        {"an empty second list", elem("OPFMessageCopyToAddresses", ann + bob) + elem("OPFMessageCopyToAddresses", ""),
         "Ann; Bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = ConvertEmail(c.xml);
        ASSERT_FALSE(out.run.failed) << out.run.error;
        // Display removes only the last terminator. One left behind between the two lists would
        // stay in the text and make the comparison fail.
        EXPECT_EQ(Display(out.msg.prop(kDisplayTo)), c.display);
    }
}

TEST(MailWriter, ThousandsOfRecipients) {
    std::string to;
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        to += addressElem("emailAddress", "user" + std::to_string(i) + "@example.com", "User " + std::to_string(i));
    // The subject follows the long list, so it also shows that the writer finds its way back to
    // the message's own elements after 3000 recipients.
    auto out = ConvertEmail(elem("OPFMessageCopyToAddresses", to) + textElem("OPFMessageCopySubject", "many"));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    ASSERT_TRUE(out.msg.ok()) << out.msg.problemText();
    ASSERT_EQ(out.msg.recipients.size(), static_cast<size_t>(count));
    EXPECT_EQ(out.msg.recipientCount, static_cast<uint32_t>(count));
    // 2999 is BB7 in hexadecimal; this checks the digits above 9 that the short recipient test
    // can't reach.
    EXPECT_EQ(out.msg.recipients[2999].path, "__recip_version1.0_#00000BB7");
    EXPECT_EQ(out.msg.recipients[2999].prop(0x3003001F).str(), "user2999@example.com");
    const std::string display = Display(out.msg.prop(kDisplayTo));
    EXPECT_EQ(display.substr(0, 16), "User 0; User 1; ");
    // The last name must not be followed by a separator. The 20 characters are two names of 9 and
    // the separator of 2.
    EXPECT_EQ(display.substr(display.size() - 20), "User 2998; User 2999");
    EXPECT_EQ(out.msg.prop(kSubject).str(), "many");
}

TEST(MailWriter, LongSubject) {
    std::string subject = "RE:";
    // The letters run through the alphabet so that a piece lost, repeated or moved shows up, which
    // a run of one letter could hide.
    for (int i = 0; subject.size() < 100000; ++i) subject += static_cast<char>('a' + i % 26);
    auto out = ConvertEmail(textElem("OPFMessageCopySubject", subject));
    ASSERT_FALSE(out.run.failed) << out.run.error;
    EXPECT_EQ(out.msg.prop(kSubject).str(), subject);
    // 100000 characters, prefix included, at 2 bytes each plus 2 for the terminator.
    EXPECT_EQ(out.msg.prop(kSubject).low(), 200002u);
    EXPECT_EQ(out.msg.prop(kNormalizedSubject).str(), subject.substr(3));
}

TEST(MailWriter, FiftyMegabyteBody) {
    std::string body;
    body.reserve(50u << 20);
    // The accented letters take two bytes in UTF-8 but one unit in UTF-16, so the size of the
    // output can't be taken from body.size().
    const std::string line = "The quick brown fox jumps over the lazy dog; ünïcödé 0123456789\n";
    while (body.size() + line.size() <= (50u << 20)) body += line;
    const std::string path = olmtest::tempPath("mail-big-body");
    olmtest::MemoryArchive archive;
    // The subject stands after the body, so it is written only if the writer gets through the
    // whole text.
    const uint32_t entry = archive.add("Local/m.xml", olmtest::emailFile(textElem("OPFMessageCopyBody", body) +
                                                                          textElem("OPFMessageCopySubject", "big")));
    olmtest::DiskOutput output(path);
    ASSERT_TRUE(output.ok());
    auto run = olmtest::RunItemWriter(archive.object(), entry, 1, output.object());
    // The output has to be finished before the file is read back by its path below.
    ASSERT_TRUE(output.finish());
    ASSERT_FALSE(run.failed) << run.error;
    auto msg = olmtest::msg::Msg::parseFile(path);
    // Removed before the assertions that follow, so that a failing one doesn't leave the large
    // file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(msg.ok()) << msg.problemText();
    const auto& prop = msg.prop(0x1000001F);
    // The length counts UTF-16 units, hence the factor 2. The stream holds just these bytes, while
    // the entry counts 2 more for the terminator.
    const auto expectedBytes = 2 * vesk::WString::fromUtf8(body).length();
    EXPECT_EQ(prop.low(), static_cast<uint32_t>(expectedBytes + 2));
    EXPECT_EQ(prop.stream.size(), static_cast<size_t>(expectedBytes));
    // Compared to a bool so that a mismatch doesn't print two texts of 50 MB.
    EXPECT_EQ(prop.str() == body, true);
    EXPECT_EQ(msg.prop(kSubject).str(), "big");
}

TEST(MailWriter, TruncatedMemberFailsTheItem) {
    const std::string whole = olmtest::emailFile(textElem("OPFMessageCopySubject", "cut") +
                                                 textElem("OPFMessageCopyBody", std::string(5000, 'x')));
    // The first cut falls inside the long body text. The second takes only the last 10 bytes, so
    // subject and body text are complete and just closing markup is missing; the item must fail
    // all the same.
    for (size_t cut : {whole.size() / 2, whole.size() - 10}) {
        SCOPED_TRACE(cut);
        auto out = writertest::ConvertXml("Local/m.xml", whole.substr(0, cut));
        EXPECT_TRUE(out.run.failed);
        // A truncated item must not be reported as ended, or its partial message could pass for a
        // whole one.
        EXPECT_FALSE(out.run.ended);
        EXPECT_NE(out.run.errorCode, 0);
    }
}

}  // namespace
