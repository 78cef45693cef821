// Tests: recipient and attachment sub-storages: names, header, entries and value streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "halbase/exception.h"
#include "msg/sub_storages.h"
#include "msg_fixture.h"

namespace {

using olmtest::msg::Bytes;
using olmtest::msg::hex;
using olmtest::msg::Msg;
using olmtest::msg::utf16le;

// A host file object reading from a string, in reads of at most `chunk` bytes.
struct Source : OlmFileObject {
    std::string data;
    size_t pos = 0;
    uint32_t chunk = 1u << 20;
    int reads = 0;

    // Only read is set. The code under test must get by with it, since a call through any of the
    // other pointers would be a call through null.
    explicit Source(std::string bytes, uint32_t maxChunk = 1u << 20) : data(std::move(bytes)), chunk(maxChunk) {
        close = nullptr;
        write = nullptr;
        seek = nullptr;
        open = nullptr;
        // A plain function pointer cannot capture, so the state is reached by casting self back to
        // Source, which works because Source derives from OlmFileObject.
        read = [](OlmFileObject* self, void* buffer, uint32_t size, uint32_t* count) -> int32_t {
            auto* s = static_cast<Source*>(self);
            ++s->reads;
            // The smallest of the room offered, the chunk limit and the bytes left. With 3000
            // bytes and a limit of 100, a caller offering at least 100 needs 30 reads to get them
            // all.
            const size_t n = std::min<size_t>({size, s->chunk, s->data.size() - s->pos});
            *count = static_cast<uint32_t>(n);
            // The end is reported as result 1 with a count of 0 and the buffer untouched; a read
            // that delivers data returns 0. Empty data therefore ends on the first read.
            if (n == 0) return 1;
            std::memcpy(buffer, s->data.data() + s->pos, n);
            s->pos += n;
            return 0;
        };
    }
};

TEST(SubStorages, NamesUseEightUpperCaseHexDigits) {
    EXPECT_EQ(RecipientStorageName(0).toUtf8(), "__recip_version1.0_#00000000");
    EXPECT_EQ(RecipientStorageName(10).toUtf8(), "__recip_version1.0_#0000000A");
    EXPECT_EQ(RecipientStorageName(16).toUtf8(), "__recip_version1.0_#00000010");
    EXPECT_EQ(AttachmentStorageName(0xABCDEF).toUtf8(), "__attach_version1.0_#00ABCDEF");
}

// Each object is destroyed at its closing brace, before finish() is called on the file. The number
// passed to the constructor goes into the name in hex, so 16 becomes 00000010.
TEST(SubStorages, EmptyStoragesHaveAnEightByteZeroHeader) {
    msgtest::RootFile file;
    { OLMMsgRecipient recipient(file.root(), 0); }
    { OLMMsgRecipient recipient(file.root(), 16); }
    { OLMMsgEmailAttachment attachment(file.root(), 0); }
    const Msg msg = file.finish();
    ASSERT_EQ(msg.recipients.size(), 2u);
    ASSERT_EQ(msg.attachments.size(), 1u);
    EXPECT_EQ(msg.recipients[0].path, "__recip_version1.0_#00000000");
    EXPECT_EQ(msg.recipients[1].path, "__recip_version1.0_#00000010");
    EXPECT_EQ(msg.attachments[0].path, "__attach_version1.0_#00000000");
    for (const auto* s : {&msg.recipients[0], &msg.recipients[1], &msg.attachments[0]}) {
        EXPECT_EQ(*s->stream("__properties_version1.0"), Bytes(8, 0)) << s->path;
        // The properties stream is the only one: a storage without values gets no value streams.
        EXPECT_EQ(s->streams.size(), 1u);
    }
}

TEST(SubStorages, EntriesInCallOrder) {
    msgtest::RootFile file;
    {
        OLMMsgRecipient r(file.root(), 0);
        EXPECT_TRUE(r.AddLongValue(0x0C15, -1));
        // The same id again adds a second entry and does not replace the first; the tag list below
        // holds both.
        EXPECT_TRUE(r.AddLongValue(0x0C15, 7));
        EXPECT_TRUE(r.AddBooleanValue(0x0E0B, 1));
        EXPECT_TRUE(r.AddBooleanValue(0x0E0B, -2));
        // The low half comes before the high half: 0x01CABB57 and 0x8AE08800 together are
        // 129121524000000000, the number checked below.
        EXPECT_TRUE(r.AddTimeValue(0x0039, 0x8AE08800, 0x01CABB57));
        EXPECT_TRUE(r.AddStringValue(0x3001, u"Ann"));
        EXPECT_TRUE(r.AddStringValue(0x3003, vesk::WString()));
        // The text passed in is not stored: the entry gets size 0, though its value stream exists.
        EXPECT_TRUE(r.AddEmptyBinaryValue(0x0FFF, vesk::String("ignored")));
    }
    const Msg msg = file.finish();
    ASSERT_EQ(msg.recipients.size(), 1u);
    const auto& r = msg.recipients[0];
    EXPECT_EQ(r.tags(), (std::vector<uint32_t>{0x0C150003, 0x0C150003, 0x0E0B000B, 0x0E0B000B, 0x00390040,
                                               0x3001001F, 0x3003001F, 0x0FFF0102}));
    // Integers and booleans are sign-extended to 64 bits here.
    EXPECT_EQ(hex(r.props[0].valueBytes()), "FF FF FF FF FF FF FF FF");
    EXPECT_EQ(hex(r.props[1].valueBytes()), "07 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(r.props[2].valueBytes()), "01 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(r.props[3].valueBytes()), "FE FF FF FF FF FF FF FF");
    EXPECT_EQ(r.props[4].u64(), 129121524000000000ULL);
    EXPECT_EQ(r.props[5].stream, utf16le(u"Ann"));
    // The recorded size counts a terminator that the stream does not hold: "Ann" is 6 bytes in the
    // stream and 8 in the entry. By the same rule the empty string has an empty stream and size 2.
    EXPECT_EQ(r.props[5].low(), 8u);
    EXPECT_TRUE(r.props[6].hasStream);
    EXPECT_TRUE(r.props[6].stream.empty());
    EXPECT_EQ(r.props[6].low(), 2u);
    EXPECT_TRUE(r.props[7].hasStream);
    EXPECT_EQ(r.props[7].low(), 0u);
    for (const auto& p : r.props) EXPECT_EQ(p.flags, 6u);
    // Nothing wrote properties for the root in this test, so that one complaint is expected.
    // Requiring it to be the only one catches problems in the recipient itself.
    EXPECT_TRUE(msg.problems.size() == 1 && msg.problems[0] == "root: no __properties_version1.0")
        << msg.problemText();
}

TEST(SubStorages, BinaryFromStream) {
    std::string big(3000, '\0');
    // The pattern repeats after 256 bytes, and no two of the 30 pieces of 100 bytes are alike, so
    // a lost, doubled or swapped piece changes the result.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    struct Case {
        std::string data;
        uint32_t chunk;
    } const cases[] = {{"", 1024}, {"abc", 1024}, {big, 1u << 20}, {big, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data.size() << " bytes in reads of " << c.chunk);
        msgtest::RootFile file;
        Source source(c.data, c.chunk);
        {
            OLMMsgEmailAttachment a(file.root(), 0);
            EXPECT_TRUE(a.AddBinaryFromStream(0x3701, &source));
        }
        const Msg msg = file.finish();
        ASSERT_EQ(msg.attachments.size(), 1u);
        const auto& p = msg.attachments[0].prop(0x37010102);
        EXPECT_EQ(p.stream, Bytes(c.data.begin(), c.data.end()));
        // The full 64-bit value is compared, so the high half of the entry must be zero as well as
        // the low half being the size.
        EXPECT_EQ(p.u64(), c.data.size());
    }
}

TEST(SubStorages, WritesIntoAFailedOutputReportFalseAndWriteRawThrows) {
    // The output fails on its first write: the compound file turns failed and every later IO
    // write fails too, so the add operations report false instead of claiming success.
    olmtest::OutputOptions options;
    options.failAtWrite = 1;
    msgtest::RootFile file(options);
    std::string data(100000, 'x');
    Source source(data);
    bool threw = false;
    try {
        OLMMsgEmailAttachment a(file.root(), 0);
        // The result of this call is left unchecked; its job is to bring the output to its failing
        // write before the two small adds are tried.
        a.AddBinaryFromStream(0x3701, &source);  // pushes large data out to the host
        EXPECT_FALSE(a.AddLongValue(0x0E21, 1));
        EXPECT_FALSE(a.AddStringValue(0x3707, u"a.txt"));
        // This one throws where the adds return false. The attachment is then destroyed during
        // unwinding, so its destructor must cope with the failed file without throwing, or the
        // program would terminate.
        a.WriteRaw("x", 1);
    } catch (const vesk::Exception& e) {
        threw = true;
        EXPECT_NE(e.code(), 0);
    }
    EXPECT_TRUE(threw);
    int32_t closeResult = 0;
    file.finish(&closeResult);
    EXPECT_NE(closeResult, IO_OK);
    // After the first failed write the host must not be asked to write again, not even while the
    // file is being closed.
    EXPECT_EQ(file.output().writesAfterFailure(), 0u);
}

TEST(SubStorages, StorageThatCannotBeCreatedThrows) {
    try {
        OLMMsgRecipient r(nullptr, 0);
        ADD_FAILURE() << "constructed without a storage";
    } catch (const vesk::Exception& e) {
        EXPECT_EQ(e.code(), IO_E_ARGUMENT);
    }
}

}  // namespace
