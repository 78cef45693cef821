// Tests: messages written by the writer base open in independent readers (msgconvert, @kenjiuno/msgreader, olefile).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "msg_fixture.h"
#include "support/msg_readers.h"

namespace {

namespace readers = olmtest::readers;

// The written message in a temporary file, removed at the end of the test.
class TempMsg {
public:
    // The output stream is local to the constructor, so it is flushed and closed before a reader
    // program opens the path. Binary mode keeps bytes that look like line ends unchanged on
    // platforms that translate them.
    explicit TempMsg(const std::vector<uint8_t>& bytes)
        : path_(olmtest::tempPath("msgcore") + ".msg") {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempMsg() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MsgReaders, ClassOnlyMessage) {
    const msgtest::WriterRun run = msgtest::Drive("<item></item>");
    // A fatal check, because everything below depends on a finished message.
    ASSERT_FALSE(run.threw);
    const TempMsg file(run.output->bytes());

    const readers::Outcome dump = readers::msgdump(file.path());
    // The checks on a reader's output run only if require returns true; either way the test goes
    // on to the next reader.
    if (readers::require(dump, "@kenjiuno/msgreader")) {
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_TRUE(Contains(dump.out, "\"messageClass\":\"IPM.Test\"")) << dump.out;
        EXPECT_TRUE(Contains(dump.out, "\"internetCodepage\":65001")) << dump.out;
    }
    const readers::Outcome mime = readers::msgconvert(file.path());
    if (readers::require(mime, "msgconvert")) {
        // The item has no subject or body to look for, so the exit status is the one thing checked
        // here.
        EXPECT_EQ(mime.status, 0) << mime.err;
    }
    const readers::Outcome ole = readers::olefileRootClsid(file.path());
    if (readers::require(ole, "olefile")) {
        ASSERT_EQ(ole.status, 0) << ole.err;
        // The whole output is compared, including the line end, so any extra text printed by the
        // reader would fail the test.
        EXPECT_EQ(ole.out, "00020D0B-0000-0000-C000-000000000046\n");
    }
}

// A message past 2 GB is written with 4096-byte sectors; the readers open that layout too.
TEST(MsgReaders, Version4Message) {
    msgtest::DriveOptions options;
    // The option asks for the large layout directly, so a small message is enough to cover it. The
    // body of 5000 characters is still longer than one 4096-byte sector.
    options.version4 = true;
    const msgtest::WriterRun run = msgtest::Drive("<item><subject>Large</subject><body>" + std::string(5000, 'x') +
                                                      "</body></item>",
                                                  options);
    ASSERT_FALSE(run.threw);
    ASSERT_TRUE(run.msg.ok()) << run.msg.problemText();
    // Offset 26 of a compound file header holds the low byte of the major version, and 4 goes with
    // 4096-byte sectors. Without this check the test could pass on a version 3 file and prove
    // nothing about the large layout.
    ASSERT_EQ(run.output->bytes()[26], 4); // major version
    const TempMsg file(run.output->bytes());
    const readers::Outcome mime = readers::msgconvert(file.path());
    if (readers::require(mime, "msgconvert")) {
        ASSERT_EQ(mime.status, 0) << mime.err;
        EXPECT_TRUE(Contains(mime.out, "Subject: Large\r\n")) << mime.out;
        // A mail body may be broken into lines, so a run of 70 characters is looked for here; the
        // full 5000 are compared in the JSON dump below.
        EXPECT_TRUE(Contains(mime.out, std::string(70, 'x'))) << mime.out;
    }
    const readers::Outcome dump = readers::msgdump(file.path());
    if (readers::require(dump, "@kenjiuno/msgreader")) {
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_TRUE(Contains(dump.out, "\"subject\":\"Large\"")) << dump.out;
        // A failure prints only the first 500 characters of the dump, which otherwise holds the
        // whole body.
        EXPECT_TRUE(Contains(dump.out, "\"body\":\"" + std::string(5000, 'x') + "\"")) << dump.out.substr(0, 500);
    }
    const readers::Outcome ole = readers::olefileRootClsid(file.path());
    if (readers::require(ole, "olefile")) {
        ASSERT_EQ(ole.status, 0) << ole.err;
        EXPECT_EQ(ole.out, "00020D0B-0000-0000-C000-000000000046\n");
    }
}

TEST(MsgReaders, MessageWithTextAndNamedProperties) {
    // The subject literal is split before the "e" because a hex escape takes every hex digit that
    // follows: \x9Fe would be read as one escape.
    const msgtest::WriterRun run = msgtest::Drive(
        "<item><subject>Gr\xC3\xBC\xC3\x9F" "e</subject><body>Line one\r\nLine two</body>"
        "<reminder>2010-03-04T05:00:00</reminder>"
        "<cats><category OPFCategoryCopyName=\"Work\"/><category OPFCategoryCopyName=\"Home\"/></cats></item>");
    ASSERT_FALSE(run.threw);
    ASSERT_TRUE(run.msg.ok()) << run.msg.problemText();
    const TempMsg file(run.output->bytes());

    const readers::Outcome mime = readers::msgconvert(file.path());
    if (readers::require(mime, "msgconvert")) {
        ASSERT_EQ(mime.status, 0) << mime.err;
        // msgconvert puts the decoded subject into the header as 8-bit Latin-1 text.
        EXPECT_TRUE(Contains(mime.out, "Subject: Gr\xFC\xDF" "e\r\n")) << mime.out;
        EXPECT_TRUE(Contains(mime.out, "Line one")) << mime.out;
        EXPECT_TRUE(Contains(mime.out, "Line two")) << mime.out;
    }
    const readers::Outcome dump = readers::msgdump(file.path());
    if (readers::require(dump, "@kenjiuno/msgreader")) {
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_TRUE(Contains(dump.out, "\"subject\":\"Grüße\"")) << dump.out;
        // The item's CR LF is expected as a single line feed, which JSON text shows as a backslash
        // and an n; hence the doubled backslash.
        EXPECT_TRUE(Contains(dump.out, "\"body\":\"Line one\\nLine two\"")) << dump.out;
        // Named properties found through the name-id map, by property set and LID or name.
        EXPECT_TRUE(Contains(dump.out, "{\"tag\":\"80000040\"")) << dump.out;
        EXPECT_TRUE(Contains(dump.out, "\"set\":\"00062008-0000-0000-c000-000000000046\",\"lid\":\"00008502\"")) << dump.out;
        // The upper half of a tag is the property id, the lower half its type. The reminder got
        // the first named id, 8000, with the time type 0040; the categories got 8001 with 101f, a
        // list of Unicode strings.
        EXPECT_TRUE(Contains(dump.out, "{\"tag\":\"8001101f\"")) << dump.out;
        EXPECT_TRUE(Contains(dump.out, "\"name\":\"Keywords\"")) << dump.out;
    }
}

}  // namespace
