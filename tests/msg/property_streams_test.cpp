// Tests: the small writes every writer uses, and the value-stream names.
#include <gtest/gtest.h>

#include "fake_stream.h"
#include "msg_fixture.h"
#include "halbase/exception.h"
#include "msg/property_streams.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"

namespace {

using msgtest::FailMode;
using msgtest::FakeStream;
using Bytes = std::vector<uint8_t>;

// The tag alone gives eight hex digits; a second argument adds a dash and the element index, also
// padded to eight digits, so 0xAB ends in -000000AB. Index 0 still gets its suffix, which keeps
// the first element of a multi-valued property apart from the stream named by the tag alone.
TEST(PropertyStreams, ValueStreamNamesUseUpperCaseHex) {
    EXPECT_EQ(ValueStreamName(0x0037001F).toUtf8(), "__substg1.0_0037001F");
    EXPECT_EQ(ValueStreamName(0x3A58101F, 0).toUtf8(), "__substg1.0_3A58101F-00000000");
    EXPECT_EQ(ValueStreamName(0x8000101F, 0xAB).toUtf8(), "__substg1.0_8000101F-000000AB");
    EXPECT_EQ(ValueStreamName(0xFFFFFFFF).toUtf8(), "__substg1.0_FFFFFFFF");
}

TEST(PropertyStreams, FixedWritesAreLittleEndian) {
    FakeStream s;
    // 0x11223344 goes out lowest byte first as 44 33 22 11. The terminator is one UTF-16 unit, two
    // zero bytes, so the three writes add up to 4 + 2 + 2 = 8 bytes.
    WriteUInt32(&s, 0x11223344);
    WriteUInt16(&s, 0xA1B2);
    WriteNullTerminator(&s);
    EXPECT_EQ(s.bytes, (Bytes{0x44, 0x33, 0x22, 0x11, 0xB2, 0xA1, 0x00, 0x00}));
}

TEST(PropertyStreams, FixedWritesThrowMinus15UnlessEveryByteWasTaken) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers, and writers
        // with different parameter lists fit one table.
        void (*write)(IOObject*);
    } const cases[] = {
        {"WriteUInt32", [](IOObject* s) { WriteUInt32(s, 1); }},
        {"WriteUInt16", [](IOObject* s) { WriteUInt16(s, 1); }},
        {"WriteNullTerminator", [](IOObject* s) { WriteNullTerminator(s); }},
    };
    for (const Case& c : cases) {
        for (FailMode mode : {FailMode::kError, FailMode::kShort}) {
            SCOPED_TRACE(c.name);
            FakeStream s;
            s.failAt = 1;
            s.mode = mode;
            try {
                c.write(&s);
                // Reached only if the write returned normally. A try block is used because the
                // exception's code is checked too, not just its type.
                ADD_FAILURE() << "no exception";
            } catch (const vesk::Exception& e) {
                EXPECT_EQ(e.code(), -15);
            }
        }
        // A stream that could not be created is a write that took nothing.
        EXPECT_THROW(c.write(nullptr), vesk::Exception);
    }
}

// These writers return a byte count where the fixed-size ones throw, so a caller has to compare
// the count with the size it asked for. A null stream counts as 0 taken and raises nothing.
TEST(PropertyStreams, VariableWritesReportWhatWasTaken) {
    FakeStream ok;
    EXPECT_EQ(WriteWString(&ok, u"Hi"), 4u);
    EXPECT_EQ(ok.bytes, (Bytes{'H', 0, 'i', 0}));
    EXPECT_EQ(WriteWString(&ok, vesk::WString()), 0u);

    FakeStream failing;
    failing.failAt = 1;
    EXPECT_EQ(WriteBytes(&failing, "abcd", 4), 0u);
    FakeStream shortWrite;
    shortWrite.failAt = 1;
    shortWrite.mode = FailMode::kShort;
    // "Hi" is 4 bytes; the short write takes 2 of them, and exactly those 2 are reported.
    EXPECT_EQ(WriteWString(&shortWrite, u"Hi"), 2u);
    EXPECT_EQ(WriteBytes(nullptr, "abcd", 4), 0u);
}

TEST(PropertyStreams, PropertyEntryLayoutAndShortWrites) {
    // An entry is 16 bytes: tag, flags, then the low and the high half of the value, each
    // little-endian. The halves differ, so swapping them would show.
    const MsgPropPair pair{0x0E070003, 6, 0x00000019, 0xFFFFFFFF};
    FakeStream whole;
    EXPECT_EQ(WritePropertyEntry(&whole, pair), 0);
    EXPECT_EQ(whole.bytes, (Bytes{0x03, 0x00, 0x07, 0x0E, 0x06, 0, 0, 0, 0x19, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Tag, flags and value are three writes; the first failing one ends the entry with -15.
    struct Case {
        uint32_t failAt;
        // Bytes of the parts finished before the failing one: 4 for the tag, 4 + 4 = 8 with the
        // flags. Both halves of the value go out in one write, so there is no fourth case.
        size_t bytesBefore;
    } const cases[] = {{1, 0}, {2, 4}, {3, 8}};
    for (const Case& c : cases) {
        for (FailMode mode : {FailMode::kError, FailMode::kShort}) {
            SCOPED_TRACE(c.failAt);
            FakeStream s;
            s.failAt = c.failAt;
            s.mode = mode;
            EXPECT_EQ(WritePropertyEntry(&s, pair), -15);
            EXPECT_EQ(s.writes, c.failAt) << "nothing is written after the failing part";
            // At least, not exactly: in short mode the failing write may leave some of its own
            // bytes after the finished parts.
            EXPECT_GE(s.bytes.size(), c.bytesBefore);
        }
    }
}

TEST(PropertyStreams, MultiValuedStringLayout) {
    msgtest::RootFile file;
    const std::vector<vesk::WString> texts = {"Ann", "", "Bo"};
    // The result is the size of the length stream, 4 bytes for each text: 3 * 4 = 12. The entries
    // themselves are (3 + 1) * 2 = 8 for "Ann", 2 for the empty text and 6 for "Bo".
    EXPECT_EQ(WriteMultiStringStreams(file.root(), 0x3A58101F, texts), 12u);
    // An empty list returns 0 but still creates its length stream, as the last two checks show. A
    // null storage returns 0 as well, so the result alone does not tell the two apart.
    EXPECT_EQ(WriteMultiStringStreams(file.root(), 0x3A59101F, {}), 0u);
    EXPECT_EQ(WriteMultiStringStreams(nullptr, 0x3A5A101F, texts), 0u);
    const olmtest::msg::Msg msg = file.finish();
    // Element streams end with a terminator, and the length entries count it.
    EXPECT_EQ(olmtest::msg::hex(*msg.stream("__substg1.0_3A58101F")), "08 00 00 00 02 00 00 00 06 00 00 00");
    EXPECT_EQ(olmtest::msg::hex(*msg.stream("__substg1.0_3A58101F-00000000")), "41 00 6E 00 6E 00 00 00");
    EXPECT_EQ(olmtest::msg::hex(*msg.stream("__substg1.0_3A58101F-00000001")), "00 00");
    EXPECT_EQ(olmtest::msg::hex(*msg.stream("__substg1.0_3A58101F-00000002")), "42 00 6F 00 00 00");
    EXPECT_EQ(msg.stream("__substg1.0_3A58101F-00000003"), nullptr);
    ASSERT_NE(msg.stream("__substg1.0_3A59101F"), nullptr);
    EXPECT_TRUE(msg.stream("__substg1.0_3A59101F")->empty());
}

// A chunk whose write fails counts nothing and the copy goes on with the next chunk.
TEST(PropertyStreams, ContentCopyGoesOnPastAFailedChunk) {
    struct Case {
        uint32_t failAt;
        FailMode mode;
        // Expected count in bytes, two per character: 2048, 2048 and 904. Losing the second chunk
        // leaves 2952, a short second write keeps 1024 of it, and losing the third leaves 4096.
        uint32_t bytes;
    } const cases[] = {
        {0, FailMode::kError, 5000},
        {2, FailMode::kError, 2048 + 904},   // chunks of 1024, 1024 and 452 characters
        {2, FailMode::kShort, 2048 + 1024 + 904},
        {3, FailMode::kError, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        olmtest::MemoryArchive archive;
        archive.add("a.xml", "<emails><text>" + std::string(2500, 'q') + "</text></emails>");
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag tag;
        ASSERT_TRUE(reader.ReadNextTag(tag));
        // The first tag is emails, the second text; the reader has to stand on the element whose
        // content is copied.
        ASSERT_TRUE(reader.ReadNextTag(tag));
        FakeStream s;
        s.failAt = c.failAt;
        s.mode = c.mode;
        EXPECT_EQ(CopyContentToStream(&s, reader), c.bytes);
        EXPECT_EQ(s.writes, 3u);
    }
}

// ASCII goes several units at a time: a character of two, three or four bytes (or a lone
// surrogate, from a reference) at any place of such a block, and at the end, comes out whole.
TEST(PropertyStreams, Utf8CopyKeepsEveryCharacterAtEveryOffset) {
    struct Case {
        const char* xml;   // the character as the element holds it
        const char* utf8;  // its bytes in the copy
    } const cases[] = {
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"&#xD800;", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        // Moves the character one place at a time, from the start of the text to behind 17
        // letters. The tails of 0, 7 and 16 letters put it at the very end or before a shorter or
        // longer ASCII run.
        for (size_t before = 0; before <= 17; ++before) {
            for (size_t after : {size_t{0}, size_t{7}, size_t{16}}) {
                const std::string a(before, 'a'), z(after, 'z');
                SCOPED_TRACE(std::string(c.xml) + " after " + std::to_string(before));
                olmtest::MemoryArchive archive;
                archive.add("a.xml", "<emails><text>" + a + c.xml + z + "</text></emails>");
                OLMXmlReader reader(archive.object(), 0u, 0u);
                OLMXmlTag tag;
                ASSERT_TRUE(reader.ReadNextTag(tag));
                ASSERT_TRUE(reader.ReadNextTag(tag));
                FakeStream s;
                const std::string expected = a + c.utf8 + z;
                // The count is in UTF-8 bytes: three letters, a two-byte character and seven
                // letters give 3 + 2 + 7 = 12.
                EXPECT_EQ(CopyContentToStreamUtf8(&s, reader), expected.size());
                EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), expected);
            }
        }
    }
}

}  // namespace
