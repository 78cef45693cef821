// cfb tests: a failing or seekless output, and identical results through the spool file.
#include <gtest/gtest.h>

#include "support/cfb_reader.h"
#include "support/output_files.h"
#include "writer_support.h"

using namespace cfbtest;
namespace rd = olmtest::cfb;

namespace {

// A small message with a large attachment; returns the root close result. Every call result is
// ignored on purpose: a writer must survive whatever the output does.
int32_t writeMessage(OlmFileObject *file) {
    int32_t rc = 0;
    IOObject *root = openRoot(file, &rc);
    if (root == nullptr) return rc;
    const uint8_t clsid[16] = {0x0B, 0x0D, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, clsid);
    IOObject *props = stream(root, "__properties_version1.0");
    put(props, pattern(32 + 16 * 20, 1));
    for (uint32_t i = 0; i < 3; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", i);
        IOObject *r = storage(root, name);
        if (r == nullptr) continue;
        IOObject *p = stream(r, "__properties_version1.0");
        if (p != nullptr) {
            put(p, pattern(8 + 48, i));
            p->close(p);
        }
        r->close(r);
    }
    IOObject *att = storage(root, "__attach_version1.0_#00000000");
    IOObject *data = att ? stream(att, "__substg1.0_37010102") : nullptr;
    const std::vector<uint8_t> chunk = pattern(1024, 9);
    for (int i = 0; data != nullptr && i < 300; ++i) put(data, chunk);
    IOObject *body = stream(root, "__substg1.0_1000001F");
    put(body, pattern(6000, 4));
    if (body) body->close(body);
    if (data) data->close(data);
    if (att) att->close(att);
    if (props) props->close(props);
    return root->close(root);
}

} // namespace

TEST(CfbOutput, SeeklessOutputGivesTheSameBytes) {
    olmtest::MemoryOutput direct;
    olmtest::MemoryOutput spooled({.seekable = false});
    ASSERT_EQ(writeMessage(direct.object()), IO_OK);
    ASSERT_EQ(writeMessage(spooled.object()), IO_OK);
    EXPECT_EQ(direct.bytes(), spooled.bytes());
    EXPECT_TRUE(rd::read(direct.bytes()).ok());
}

// The output fails at every possible write in turn, by an error or by a short count: the root
// close reports it, the output sees no write after the failure, and (under the sanitizer
// build) nothing leaks.
TEST(CfbOutput, FailureAtEveryWrite) {
    for (bool seekable : {true, false}) {
        olmtest::MemoryOutput reference({.seekable = seekable});
        ASSERT_EQ(writeMessage(reference.object()), IO_OK);
        const uint64_t writes = reference.writeCalls();
        ASSERT_GT(writes, 1u);
        for (bool shortCount : {false, true})
            for (uint64_t n = 1; n <= writes; ++n) {
                SCOPED_TRACE(std::to_string(n) + (shortCount ? " short" : " error") + (seekable ? "" : " spooled"));
                olmtest::MemoryOutput out({.seekable = seekable, .failAtWrite = n, .failShort = shortCount});
                EXPECT_EQ(writeMessage(out.object()), IO_E_OUTPUT);
                EXPECT_EQ(out.writesAfterFailure(), 0u);
            }
    }
}

// A failure on the host side turns every later stream write into an error, and the writer
// keeps working (creating, closing) without touching the output again.
TEST(CfbOutput, WritesAfterAFailureAreRefused) {
    olmtest::MemoryOutput out({.failAtWrite = 1});
    IOObject *root = openRoot(out.object());
    IOObject *big = stream(root, "big");
    const std::vector<uint8_t> data = pattern(1 << 17, 1);
    EXPECT_EQ(put(big, data), IO_E_OUTPUT); // fills the output buffer: the first host write fails
    EXPECT_EQ(put(big, data), IO_E_OUTPUT);
    int32_t rc = 0;
    EXPECT_EQ(create(root, "other", IO_KIND_STREAM, &rc), nullptr);
    EXPECT_EQ(rc, IO_E_OUTPUT);
    big->close(big);
    EXPECT_EQ(root->close(root), IO_E_OUTPUT);
    EXPECT_EQ(out.writeCalls(), 1u);
}

// A version-3 file stays within its limit (2 GB; 64 KiB here): the write that would pass it is
// refused, the file turns failed for good (a message missing part of a stream never closes as
// complete), and the same writes in version 4 give a sound file of the whole data.
TEST(CfbOutput, OutgrowingVersion3FailsTheFileAndFitsVersion4) {
    const uint64_t limit = 64 * 1024;
    const std::vector<uint8_t> piece = pattern(4096, 3);
    struct Case {
        uint32_t version;
        int32_t close;
    };
    for (const Case c : {Case{3, IO_E_NEEDS_VERSION_4}, Case{4, IO_OK}}) {
        SCOPED_TRACE(c.version);
        olmtest::MemoryOutput out;
        IOObject *root = openRoot(out.object());
        ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION_3_LIMIT, &limit), IO_OK);
        ASSERT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION, &c.version), IO_OK);
        IOObject *data = stream(root, "__substg1.0_37010102");
        int32_t last = IO_OK;
        for (int i = 0; i < 32 && last == IO_OK; ++i) last = put(data, piece);
        EXPECT_EQ(last, c.close);
        EXPECT_EQ(IOGetFailure(data), c.close);
        // Later calls of any kind keep the failure.
        IOObject *small = stream(root, "__substg1.0_0037001F");
        EXPECT_EQ(small == nullptr, c.close != IO_OK);
        if (small != nullptr) {
            put(small, "S", 1);
            small->close(small);
        }
        data->close(data);
        EXPECT_EQ(root->close(root), c.close);
        if (c.close == IO_OK) {
            const rd::Document doc = rd::read(out.bytes());
            ASSERT_TRUE(doc.ok()) << doc.problemText();
            ASSERT_NE(doc.find("__substg1.0_37010102"), nullptr);
            EXPECT_EQ(doc.find("__substg1.0_37010102")->size, 32u * piece.size());
        }
    }
}

// The layout is chosen before the first sector: later, and for values out of range, refused.
TEST(CfbOutput, LayoutIsSetBeforeTheFirstSector) {
    olmtest::MemoryOutput out;
    IOObject *root = openRoot(out.object());
    const uint32_t five = 5, four = 4;
    const uint64_t tiny = 512;
    EXPECT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION, &five), IO_E_ARGUMENT);
    EXPECT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION_3_LIMIT, &tiny), IO_E_ARGUMENT);
    IOObject *s = stream(root, "s");
    EXPECT_EQ(IOSetInfo(s, IO_KIND_ROOT, IO_INFO_VERSION, &four), IO_E_KIND);
    put(s, pattern(8192, 1));
    EXPECT_EQ(IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION, &four), IO_E_CLOSED);
    s->close(s);
    EXPECT_EQ(root->close(root), IO_OK);
    EXPECT_EQ(out.bytes()[26], 3);
}
