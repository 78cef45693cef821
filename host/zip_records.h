// host: the zip format's record signatures and fixed record sizes, for the code that reads zip records itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olmhost::zip {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kZip64EndRecord = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;

// A 32-bit size or offset of this value, and a 16-bit count of 0xFFFF, say "see the ZIP64 field".
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;

// Bytes of each record before its variable parts.
constexpr size_t kLocalFixed = 30;
constexpr size_t kCentralFixed = 46;
constexpr size_t kEndFixed = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64RecordFixed = 56;

}  // namespace olmhost::zip
