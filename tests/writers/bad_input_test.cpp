// Writer tests: damaged archive members, served by the host from a real zip, fail only their item.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "convert.h"
#include "host/archive.h"
#include "host/file_objects.h"
#include "olmgen/xml_text.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "writers/mail_writer.h"

namespace {

using olmtest::textElem;

// Checks how far damage in an archive spreads when the mail writer converts e-mails from it. Each
// test builds a zip in a temporary file, opens it through HostArchive, runs the writer into memory
// and looks at the recorded run or the parsed message. A damaged attachment or a cut XML member
// ends that item's run with an error, while an attachment that is absent costs the message only
// its data.
const std::string kFolder = "Local/com.microsoft.__Messages/Inbox/";

// An e-mail with one attachment member.
std::string EmailWithAttachment(const std::string& subject, const std::string& url) {
    return olmtest::emailFile(
        textElem("OPFMessageCopySubject", subject) +
        olmtest::elem("OPFMessageCopyAttachmentList",
                      olmgen::xml::element("messageAttachment", {{"OPFAttachmentName", "a.bin"}, {"OPFAttachmentURL", url}})));
}

// The host's archive view over a zip file, closed with the fixture.
class HostArchive {
public:
    // A failed open leaves view_ null; the tests assert on view() before they call entry(), which
    // needs an open archive.
    explicit HostArchive(const std::string& path) : path_(path) {
        std::string error;
        archive_ = olmhost::Archive::open(path, &error);
        if (archive_) view_ = olmhost::NewArchiveView(archive_, std::make_shared<olmhost::ErrorLog>());
    }
    // Closes the view while archive_ is still held, since members are destroyed after this body,
    // and only then deletes the file. It also runs when an assertion leaves the test early.
    ~HostArchive() {
        if (view_ != nullptr) view_->base.close(&view_->base);
        std::remove(path_.c_str());
    }
    OlmArchiveObject* view() const { return view_; }
    uint64_t entry(const std::string& name) const { return archive_->find(name).value(); }

private:
    std::string path_;
    std::shared_ptr<olmhost::Archive> archive_;
    OlmArchiveObject* view_ = nullptr;
};

TEST(MailWriterBadInput, DamagedAttachmentFailsOnlyItsItem) {
    struct Case {
        const char* what;
        void (*damage)(olmtest::OlmBuilder&);
    };
    const Case cases[] = {
        {"CRC mismatch", [](olmtest::OlmBuilder& b) { b.badCrc(); }},
        {"data cut short", [](olmtest::OlmBuilder& b) { b.claimMoreBytes(100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = kFolder + "com.microsoft.__Attachments/bad_0000";
        const std::string good = kFolder + "com.microsoft.__Attachments/good_0000";
        olmtest::OlmBuilder builder;
        builder.file(kFolder + "message_00000.xml", EmailWithAttachment("damaged", bad));
        builder.file(bad, std::string(3000, 'b'));
        // Has to follow the bad member and precede the rest: the damage is meant for the file just
        // added, and the second e-mail must stay readable.
        c.damage(builder);
        builder.file(kFolder + "message_00001.xml", EmailWithAttachment("intact", good));
        builder.file(good, std::string(3000, 'g'));
        HostArchive archive(builder.writeTemp("bad-attachment"));
        ASSERT_NE(archive.view(), nullptr);

        olmtest::MemoryOutput damaged;
        auto run = olmtest::RunItemWriter(archive.view(), archive.entry(kFolder + "message_00000.xml"), 1, damaged.object());
        EXPECT_TRUE(run.failed);
        // The code pins the failure to reading the attachment; a run that failed elsewhere, say in
        // the XML, would not pass.
        EXPECT_EQ(run.errorCode, OLMMsgMailWriter::kErrAttachmentRead);

        olmtest::MemoryOutput intact;
        // Uses the same view as the failed run, so this also shows that the failure leaves the
        // view usable.
        auto ok = olmtest::RunItemWriter(archive.view(), archive.entry(kFolder + "message_00001.xml"), 1, intact.object());
        ASSERT_FALSE(ok.failed) << ok.error;
        auto msg = olmtest::msg::Msg::parse(intact.bytes());
        ASSERT_TRUE(msg.ok()) << msg.problemText();
        ASSERT_EQ(msg.attachments.size(), 1u);
        EXPECT_EQ(msg.attachments[0].prop(0x37010102).stream, std::vector<uint8_t>(3000, 'g'));
    }
}

TEST(MailWriterBadInput, MissingAttachmentMemberLeavesOnlyItsData) {
    olmtest::OlmBuilder builder;
    builder.file(kFolder + "message_00000.xml", EmailWithAttachment("missing", kFolder + "com.microsoft.__Attachments/gone_0000"));
    HostArchive archive(builder.writeTemp("missing-attachment"));
    ASSERT_NE(archive.view(), nullptr);
    olmtest::MemoryOutput output;
    auto run = olmtest::RunItemWriter(archive.view(), archive.entry(kFolder + "message_00000.xml"), 1, output.object());
    ASSERT_FALSE(run.failed) << run.error;
    auto msg = olmtest::msg::Msg::parse(output.bytes());
    ASSERT_TRUE(msg.ok()) << msg.problemText();
    ASSERT_EQ(msg.attachments.size(), 1u);
    // The property that holds the 3000 bytes in the intact case above is absent here, while name
    // and subject are still written.
    EXPECT_FALSE(msg.attachments[0].has(0x37010102));
    EXPECT_FALSE(msg.attachments[0].has(0x37050003));
    EXPECT_EQ(msg.attachments[0].prop(0x3704001F).str(), "a.bin");
    EXPECT_EQ(msg.prop(0x0037001F).str(), "missing");
}

TEST(MailWriterBadInput, TruncatedXmlMemberFailsItsItem) {
    olmtest::OlmBuilder builder;
    builder.file(kFolder + "message_00000.xml",
                 olmtest::emailFile(textElem("OPFMessageCopySubject", "cut") + textElem("OPFMessageCopyBody", std::string(4000, 'x'))));
    builder.claimMoreBytes(500);
    HostArchive archive(builder.writeTemp("truncated-item"));
    ASSERT_NE(archive.view(), nullptr);
    olmtest::MemoryOutput output;
    auto run = olmtest::RunItemWriter(archive.view(), archive.entry(kFolder + "message_00000.xml"), 1, output.object());
    EXPECT_TRUE(run.failed);
    // ended stays false unless End returned, so the error must surface by then and not after a
    // seemingly complete run.
    EXPECT_FALSE(run.ended);
}

}  // namespace
