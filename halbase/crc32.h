// halbase: CRC-32 (reflected polynomial 0xEDB88320, initial value 0, no final complement).
#pragma once

#include <cstddef>
#include <cstdint>

#include "halbase/string8.h"

namespace vesk {

// This is the variant that compound message files use for named-property name hashes; it is
// not the zip/PNG checksum (which starts from and ends with a complement). The UTF-16LE bytes
// of "Keywords" give 0x2EDA4D3B.
class CRC32Checksum {
public:
    CRC32Checksum() = default;

    void update(uint8_t byte) noexcept;
    void update(const void* bytes, size_t count) noexcept;
    void reset() noexcept { crc_ = 0; }

    // The exact 32 bits.
    uint32_t value() const noexcept { return crc_; }
    // The checksum as unsigned decimal text ("786058555"). A value above INT32_MAX does not
    // survive toLong (which clamps to signed 32-bit): callers that need the bits use value().
    String getValue() const;

private:
    uint32_t crc_ = 0;
};

}  // namespace vesk
