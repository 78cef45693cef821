// mervio storage: the on-disk records of a version-3 or version-4 compound file, as little-endian byte structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mervio::cfb {

// Byte-array integers: no alignment, no padding, the same bytes on every host.
struct Le16 {
    uint8_t b[2];
    void set(uint16_t v) {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
    }
};
struct Le32 {
    uint8_t b[4];
    void set(uint32_t v) {
        for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
    }
    uint32_t get() const { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
};
struct Le64 {
    uint8_t b[8];
    void set(uint64_t v) {
        for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    }
    uint64_t get() const {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
        return v;
    }
};

inline void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Version 3 has 512-byte sectors, version 4 4096-byte ones; the header record is 512 bytes in
// both, and in version 4 the rest of its sector is zero.
constexpr uint32_t kSectorSizeV3 = 512;
constexpr uint32_t kSectorSizeV4 = 4096;
constexpr uint32_t kHeaderSize = 512;
// A version-3 file and each of its streams stay within 2 GB (0x80000000 bytes): readers of that
// layout count offsets and sizes in signed 32 bits.
constexpr uint64_t kVersion3Limit = 0x80000000ull;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDirEntrySize = 128;
constexpr uint32_t kMaxNameUnits = 31; // 32 with the terminator

// Special sector numbers.
constexpr uint32_t kMaxRegSect = 0xFFFFFFFAu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;

enum : uint8_t { kTypeUnused = 0, kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5 };
enum : uint8_t { kRed = 0, kBlack = 1 };

struct Header {
    uint8_t signature[8];
    uint8_t clsid[16];
    Le16 minorVersion;
    Le16 majorVersion;
    Le16 byteOrder;
    Le16 sectorShift;
    Le16 miniSectorShift;
    uint8_t reserved[6];
    Le32 numDirSectors; // always 0 in version 3
    Le32 numFatSectors;
    Le32 firstDirSector;
    Le32 transactionSignature;
    Le32 miniStreamCutoff;
    Le32 firstMiniFatSector;
    Le32 numMiniFatSectors;
    Le32 firstDifatSector;
    Le32 numDifatSectors;
    Le32 difat[kHeaderDifatEntries];
};
static_assert(sizeof(Header) == 512);
static_assert(offsetof(Header, difat) == 76);

struct DirEntry {
    Le16 name[32];
    Le16 nameBytes; // including the terminator
    uint8_t type;
    uint8_t color;
    Le32 left;
    Le32 right;
    Le32 child;
    uint8_t clsid[16];
    Le32 stateBits;
    Le64 created;
    Le64 modified;
    Le32 startSector;
    Le64 size;
};
static_assert(sizeof(DirEntry) == kDirEntrySize);
static_assert(offsetof(DirEntry, startSector) == 116);

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

} // namespace mervio::cfb
