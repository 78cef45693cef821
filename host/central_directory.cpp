// olmhost: the zip central directory read in one pass of our own, for archives whose records all agree.
#include "host/central_directory.h"

#include <cstring>
#include <vector>

#include "host/file_bytes.h"
#include "host/zip_records.h"

namespace olmhost {

namespace {

using bytes::Le16;
using bytes::Le32;
using bytes::Le64;
using bytes::ReadAt;
using bytes::Window;
using namespace zip;


struct Bounds {
    uint64_t count = 0;
    uint64_t offset = 0;  // of the first record
    uint64_t size = 0;
};

// Where the directory is, from the end records; false unless they sit exactly at the file's end.
bool FindDirectory(int fd, uint64_t file_size, Bounds *b) {
    if (file_size < kEndFixed) return false;
    const uint64_t tail_from = file_size > kEndFixed + 65535 ? file_size - (kEndFixed + 65535) : 0;
    std::vector<uint8_t> tail(static_cast<size_t>(file_size - tail_from));
    if (ReadAt(fd, tail_from, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return false;
    for (size_t k = tail.size() - kEndFixed + 1; k-- > 0;) {
        const uint8_t *e = tail.data() + k;
        // The end record whose comment runs exactly to the end of the file, and only that one.
        if (Le32(e) != kEndRecord || k + kEndFixed + Le16(e + 20) != tail.size()) continue;
        const uint64_t eocd = tail_from + k;
        b->count = Le16(e + 10);
        b->size = Le32(e + 12);
        b->offset = Le32(e + 16);
        uint64_t end = eocd;  // where the directory must end
        // Writers that always write ZIP64 saturate every classic field, the disk numbers too.
        const bool saturated = Le16(e + 4) == kMax16 || Le16(e + 6) == kMax16 || Le16(e + 8) == kMax16 ||
                               b->count == kMax16 || b->size == kMax32 || b->offset == kMax32;
        if (!saturated && (Le16(e + 4) != 0 || Le16(e + 6) != 0 || Le16(e + 8) != b->count)) return false;
        if (saturated) {
            uint8_t locator[kLocatorSize];
            uint8_t record[kZip64RecordFixed];
            if (eocd < kLocatorSize || ReadAt(fd, eocd - kLocatorSize, locator, sizeof locator) != kLocatorSize ||
                Le32(locator) != kZip64Locator || Le32(locator + 4) != 0 || Le32(locator + 16) != 1)
                return false;
            const uint64_t at = Le64(locator + 8);
            if (at > eocd - kLocatorSize || eocd - kLocatorSize - at < kZip64RecordFixed ||
                ReadAt(fd, at, record, sizeof record) != static_cast<int64_t>(sizeof record) ||
                Le32(record) != kZip64EndRecord || Le64(record + 4) + 12 != eocd - kLocatorSize - at ||
                Le32(record + 16) != 0 || Le32(record + 20) != 0 || Le64(record + 24) != Le64(record + 32))
                return false;
            b->count = Le64(record + 32);
            b->size = Le64(record + 40);
            b->offset = Le64(record + 48);
            end = at;
        }
        return b->offset <= end && b->size == end - b->offset;
    }
    return false;
}

// One pass over the records: checks every one and, when emit, hands it out.
bool Walk(int fd, const Bounds &b, bool emit, CentralSummary *summary,
          const std::function<void(const CentralEntry &)> &onEntry) {
    Window cd(fd, b.offset + b.size);
    uint64_t at = b.offset;
    const uint64_t end = b.offset + b.size;
    for (uint64_t i = 0; i < b.count; ++i) {
        const uint8_t *h = cd.at(at, kCentralFixed);
        if (h == nullptr || Le32(h) != kCentralHeader) return false;
        const uint16_t name_length = Le16(h + 28);
        const uint16_t extra_length = Le16(h + 30);
        const uint16_t comment_length = Le16(h + 32);
        const uint64_t record = kCentralFixed + name_length + extra_length + comment_length;
        if (record > end - at) return false;
        // The whole record, which may move the window: h is taken from it again.
        const uint8_t *r = cd.at(at, static_cast<size_t>(record));
        if (r == nullptr) return false;
        h = r;
        CentralEntry entry;
        entry.name = std::string_view(reinterpret_cast<const char *>(r) + kCentralFixed, name_length);
        if (entry.name.find('\0') != std::string_view::npos) return false;
        entry.method = Le16(h + 10);
        entry.encrypted = (Le16(h + 8) & 1) != 0;
        entry.crc = Le32(h + 16);
        entry.compressed_size = Le32(h + 20);
        entry.size = Le32(h + 24);
        uint32_t disk = Le16(h + 34);
        entry.local_offset = Le32(h + 42);
        // Extra fields fill their length exactly; the ZIP64 one holds, in order, the values whose
        // fields are saturated, and all of them.
        const uint8_t *x = r + kCentralFixed + name_length;
        bool zip64_seen = false;
        size_t j = 0;
        while (j < extra_length) {
            if (extra_length - j < 4) return false;
            const uint16_t id = Le16(x + j);
            const size_t length = Le16(x + j + 2);
            if (length > extra_length - j - 4) return false;
            if (id == 0x0001 && !zip64_seen) {
                zip64_seen = true;
                const uint8_t *v = x + j + 4;
                size_t left = length;
                auto take = [&](uint64_t *field) {
                    if (left < 8) return false;
                    *field = Le64(v);
                    v += 8;
                    left -= 8;
                    return true;
                };
                if (entry.size == kMax32 && !take(&entry.size)) return false;
                if (entry.compressed_size == kMax32 && !take(&entry.compressed_size)) return false;
                if (entry.local_offset == kMax32 && !take(&entry.local_offset)) return false;
                if (disk == kMax16) {
                    if (left < 4) return false;
                    disk = Le32(v);
                }
            }
            j += 4 + length;
        }
        if (!zip64_seen && (entry.size == kMax32 || entry.compressed_size == kMax32 || entry.local_offset == kMax32 ||
                            disk == kMax16))
            return false;
        // One disk, and the member's header and data before the directory.
        if (disk != 0 || entry.local_offset > b.offset || b.offset - entry.local_offset < kLocalFixed ||
            entry.compressed_size > b.offset - entry.local_offset - kLocalFixed)
            return false;
        if (emit) {
            onEntry(entry);
        } else {
            summary->name_bytes += name_length;
        }
        at += record;
    }
    if (at != end) return false;
    summary->count = b.count;
    return true;
}

}  // namespace

bool ReadCentralDirectory(int fd, uint64_t file_size, CentralSummary *summary,
                          const std::function<void(const CentralEntry &)> &onEntry) {
    Bounds b;
    if (!FindDirectory(fd, file_size, &b)) return false;
    // Even the smallest record takes 46 bytes: a count beyond that is not this directory's.
    if (b.count > b.size / kCentralFixed) return false;
    *summary = CentralSummary{};
    if (!Walk(fd, b, false, summary, onEntry)) return false;
    CentralSummary again;
    return Walk(fd, b, true, &again, onEntry);
}

}  // namespace olmhost
