// olmhost: the entry table of a zip whose directory is lost, rebuilt from its local headers.
#ifndef OLMHOST_ARCHIVE_RECOVERY_H
#define OLMHOST_ARCHIVE_RECOVERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/archive.h"

namespace olmhost {

struct RecoveredEntry {
    std::string name;  // raw bytes of the local header's name
    EntryInfo info;    // data_offset and damage filled in
};

struct Recovery {
    std::vector<RecoveredEntry> entries;  // in file order, duplicates included
    // Where and why the scan stopped, one clause ("the file ends after entry 3", ...).
    std::string end;
    bool reached_directory = false;  // the scan ran into the central directory
};

// Reads local headers from offset 0 of fd (file_size bytes) one after the other. Every offset
// and size is checked against the file before it is used, each step moves forward by at least a
// header, and nothing is held beyond the names, so a hostile file costs at most one pass. False
// (with *error) when the file does not begin with a local header or a read fails.
bool RecoverEntries(int fd, uint64_t file_size, Recovery *recovery, std::string *error);

}  // namespace olmhost

#endif
