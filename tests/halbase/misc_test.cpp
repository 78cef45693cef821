// Tests of vesk::CRC32Checksum, vesk::Exception and the Object defaults.
#include <gtest/gtest.h>

#include "halbase/halbase.h"

namespace {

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
    EXPECT_STREQ(crc.getValue().value(), "786058555");
    EXPECT_EQ(crc.getValue().toLong(0, nullptr, 10), 0x2EDA4D3B);
}

}  // namespace
