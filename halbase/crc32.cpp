// halbase: table-driven CRC-32 of the message-file name hash.
#include "halbase/crc32.h"

#include <array>
#include <string>

namespace vesk {
namespace {

// Computes a 256-entry table at compile time and folds input through it, one lookup per byte. The
// running value stays in crc_ between calls, so data split over several updates gives the same
// result as one call.
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One step per bit; entry 128 shifts down to 1 and ends as 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

void CRC32Checksum::update(uint8_t byte) noexcept { crc_ = kTable[(crc_ ^ byte) & 0xFF] ^ (crc_ >> 8); }

void CRC32Checksum::update(const void* bytes, size_t count) noexcept {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = crc_;
    for (size_t i = 0; i < count; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    crc_ = crc;
}

String CRC32Checksum::getValue() const { return String(std::to_string(crc_).c_str()); }

}  // namespace vesk
