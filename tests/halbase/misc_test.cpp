// Tests of vesk::CRC32Checksum, vesk::Exception and the Object defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "halbase/halbase.h"

namespace {

// Checks the checksum against fixed values, then the exception's text and cause, then the object's
// defaults. This helper feeds a string as UTF-16LE, low byte first and then a zero byte, so
// "Keywords" goes in as 16 bytes. That widening is right for ASCII input alone. The tests build
// their own objects, so they share no state and can run in any order.
uint32_t crcOfUtf16le(const char* ascii) {
    vesk::CRC32Checksum crc;
    for (const char* p = ascii; *p; ++p) {
        crc.update(static_cast<uint8_t>(*p));
        crc.update(uint8_t{0});
    }
    return crc.value();
}

TEST(CRC32Checksum, NameHashOfKeywords) {
    EXPECT_EQ(crcOfUtf16le("Keywords"), 0x2EDA4D3Bu);
    vesk::CRC32Checksum crc;
    for (const char* p = "Keywords"; *p; ++p) {
        crc.update(static_cast<uint8_t>(*p));
        crc.update(uint8_t{0});
    }
    // The text is the checksum in unsigned decimal: 0x2EDA4D3B is 786058555. That is below
    // INT32_MAX, so toLong can read it back without clamping.
    EXPECT_STREQ(crc.getValue().value(), "786058555");
    EXPECT_EQ(crc.getValue().toLong(0, nullptr, 10), 0x2EDA4D3B);
}

}  // namespace

namespace {

TEST(CRC32Checksum, BulkUpdateMatchesByteUpdatesAndHighValuesKeepTheirBits) {
    const char* text = "The quick brown fox jumps over the lazy dog";
    vesk::CRC32Checksum bytewise, bulk;
    for (const char* p = text; *p; ++p) bytewise.update(static_cast<uint8_t>(*p));
    bulk.update(text, std::strlen(text));
    EXPECT_EQ(bytewise.value(), bulk.value());
    // Without the complements of the zip variant "123456789" gives 0x2DFD2D88, not 0xCBF43926.
    vesk::CRC32Checksum check;
    check.update("123456789", 9);
    EXPECT_EQ(check.value(), 0x2DFD2D88u);
    EXPECT_EQ(vesk::CRC32Checksum().value(), 0u);
    EXPECT_STREQ(vesk::CRC32Checksum().getValue().value(), "0");

    // Find a name whose checksum is above INT32_MAX: its decimal text must carry all 32 bits.
    vesk::CRC32Checksum high;
    // A fresh checksum is 0, so the body runs at least once. Byte 0 leaves it at 0, byte 1 gives
    // 0x77073096, and byte 2 gives 0xEE0E612C, which ends the loop.
    for (uint8_t b = 0; high.value() <= 0x7FFFFFFFu; ++b) {
        high.reset();
        high.update(b);
    }
    // Signed text would start with a minus sign, and stoull would then wrap it to a 64-bit value
    // that differs from the checksum.
    EXPECT_EQ(std::stoull(high.getValue().value()), high.value());
    high.reset();
    EXPECT_EQ(high.value(), 0u);
}

TEST(Exception, CarriesCodeMessageAndCause) {
    const vesk::Exception plain(-15);
    EXPECT_EQ(plain.code(), -15);
    EXPECT_STREQ(plain.message(), "");
    EXPECT_FALSE(plain.hasMessage());
    EXPECT_EQ(plain.cause(), nullptr);
    // Without a message, what() falls back to the code, while message() stays an empty string
    // rather than null.
    EXPECT_STREQ(plain.what(), "error code -15");

    const vesk::Exception index(137, "Array.get(): requested index is out of range", nullptr, nullptr, 0);
    EXPECT_STREQ(index.message(), "Array.get(): requested index is out of range");
    EXPECT_STREQ(index.what(), "Array.get(): requested index is out of range (code 137)");

    const vesk::Exception outer(15, "named property", &index, "Keywords", 7);
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->code(), 137);
    EXPECT_STREQ(outer.text(), "Keywords");
    EXPECT_EQ(outer.number(), 7);

    // Thrown and caught by value, also through std::exception; copies keep the cause.
    try {
        throw outer;
    } catch (const vesk::Exception& e) {
        const vesk::Exception copy = e;
        EXPECT_EQ(copy.code(), 15);
        EXPECT_EQ(copy.cause()->code(), 137);
    }
    try {
        throw vesk::Exception(-4);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "error code -4");
    }
}

class Named : public vesk::Object {
public:
    const char* className() const override { return "vesk::test::Named"; }
};

TEST(Object, IdentityDefaultsAndNames) {
    Named a, b;
    EXPECT_TRUE(a.equals(&a));
    EXPECT_FALSE(a.equals(&b));
    EXPECT_FALSE(a.equals(nullptr));
    EXPECT_EQ(a.hashCode(), a.hashCode());
    EXPECT_STREQ(a.className(), "vesk::test::Named");
    EXPECT_STREQ(a.simpleClassName(), "Named");
    const std::string text = a.toString().value();
    EXPECT_EQ(text.rfind("vesk::test::Named@", 0), 0u) << text;
    // The part after the @ has a fixed width of 8 characters, so the whole text is 18 + 8 = 26
    // long.
    EXPECT_EQ(text.size(), std::strlen("vesk::test::Named@") + 8);
}

}  // namespace
