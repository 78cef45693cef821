// olmhost: the zip central directory read in one pass of our own, for archives whose records all agree.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace olmhost {

// One central directory record, as the archive keeps it.
struct CentralEntry {
    std::string_view name;  // raw bytes, valid during the call only
    uint64_t size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_offset = 0;  // of the local header
    uint32_t crc = 0;
    uint16_t method = 0;
    bool encrypted = false;
};

// What a consistent directory holds, for sizing the archive's tables before they are filled.
struct CentralSummary {
    uint64_t count = 0;
    uint64_t name_bytes = 0;  // all names together
};

// Reads the central directory of the zip file fd (file_size bytes) and hands out its records in
// order: first *summary (set before the first record), then each record to onEntry. Returns
// false (what onEntry was given, if anything, is then to be dropped) unless everything agrees: one end record at the file's end (its comment reaching
// exactly to it), the ZIP64 locator and record where the classic fields are saturated, the
// directory ending where the end records begin, every record well formed (its extra fields
// exactly filling their length, the ZIP64 values present for each saturated field, no NUL in a
// name, one disk only) and the record count and size as declared. Any other directory, which
// may still be readable (a self-extracting stub, a damaged or odd directory), is left to the
// general reader.
bool ReadCentralDirectory(int fd, uint64_t file_size, CentralSummary *summary,
                          const std::function<void(const CentralEntry &)> &onEntry);

}  // namespace olmhost
