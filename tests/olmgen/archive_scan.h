// Independent views of an archive for the olmgen tests: libzip for the members, a raw walk of
// the zip records for the quirks, expat for the XML.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace olmgen_test {

struct Member {
    std::string name;
    std::string data;
};

// Opens leniently (no ZIP_CHECKCONS, as real exports need) and reads every member whole, which
// makes libzip check each CRC. Fills `error` and returns what it read so far on failure.
std::vector<Member> readAll(const std::string& path, std::string& error);

// One record of the central directory and its local header, as stored.
struct RawEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t localCompressed32 = 0;
    std::uint32_t localUncompressed32 = 0;
    bool localZip64Extra = false;
    std::uint64_t localCompressed64 = 0;
    std::uint64_t localUncompressed64 = 0;
    std::uint64_t centralCompressed = 0;  // after ZIP64 resolution
    std::uint64_t centralUncompressed = 0;
    std::uint64_t localOffset = 0;
};

struct RawArchive {
    bool ok = false;
    std::string error;
    // Classic end record fields
    std::uint16_t endDisk = 0, endCdDisk = 0, endEntriesDisk = 0, endEntries = 0;
    std::uint32_t endCdSize = 0, endCdOffset = 0;
    bool hasZip64End = false;
    std::uint64_t zip64Entries = 0;
    std::vector<RawEntry> entries;
};

RawArchive walk(std::string_view bytes);

// What expat sees in one XML member.
struct XmlScan {
    bool ok = false;
    std::string error;
    std::string root;
    std::string elementCount;                  // the root's attribute
    std::uint64_t items = 0;                   // children of the root
    std::set<std::string> names;               // every element name below the root
    std::uint64_t elementsWithoutPreserve = 0; // below the root
    std::vector<std::pair<std::string, std::string>> texts;  // element name, its text (leaves)
    std::vector<std::map<std::string, std::string>> attachments;  // messageAttachment attributes
};

XmlScan scanXml(std::string_view bytes);

std::string slurp(const std::string& path);
std::string fixturePath();  // empty when the shared real export is absent

}  // namespace olmgen_test
