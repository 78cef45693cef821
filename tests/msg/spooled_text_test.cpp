// Tests: a text spooled to a temporary file past a size comes back whole, in order, as often as asked.
#include <gtest/gtest.h>

#include <string>

#include "fake_stream.h"
#include "msg/spooled_text.h"

namespace {

using msgtest::FakeStream;

std::vector<uint8_t> Utf16Le(const std::u16string& text) {
    std::vector<uint8_t> b;
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

// Whatever the size kept in memory (none, less than a piece, more than all), the text written is
// every piece in order; a second write after more pieces has the first text and the new ones.
TEST(SpooledText, WritesEveryPieceInOrderAnyKeepSize) {
    for (const size_t keep : {size_t{0}, size_t{1}, size_t{5}, size_t{100000}}) {
        SCOPED_TRACE(keep);
        SpooledText text(keep);
        EXPECT_TRUE(text.empty());
        std::u16string expected;
        for (int i = 0; i < 300; ++i) {
            const std::u16string piece = u"name " + std::u16string(size_t(i % 7), u'\u00e9') + u"; ";
            text.append(piece);
            expected += piece;
        }
        EXPECT_FALSE(text.empty());
        FakeStream first;
        EXPECT_EQ(text.writeTo(&first), expected.size() * 2);
        EXPECT_EQ(first.bytes, Utf16Le(expected));

        text.append(u"more");
        expected += u"more";
        FakeStream second;
        EXPECT_EQ(text.writeTo(&second), expected.size() * 2);
        EXPECT_EQ(second.bytes, Utf16Le(expected));
    }
}

// A stream that refuses a write: the count says how much it took, so the caller never records
// more than was written.
TEST(SpooledText, StopsAtAFailedWrite) {
    SpooledText text(4);
    for (int i = 0; i < 10; ++i) text.append(u"abcdef");
    FakeStream s;
    s.failAt = 2;
    const uint64_t took = text.writeTo(&s);
    EXPECT_EQ(took, s.bytes.size());
    EXPECT_LT(took, 120u);
}

}  // namespace
