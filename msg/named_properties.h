// msg: named properties: the table of known names, the per-message id map and the __nameid_version1.0 storage.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "halbase/wstring.h"
#include "msg/property_streams.h"

// Property sets, as indexes into the GUID table.
enum MapiGUIDIndex : uint32_t {
    PSETID_Common = 0,
    PSETID_Address = 1,
    PSETID_Appointment = 2,
    PSETID_Meeting = 3,
    PSETID_Task = 4,
    PSETID_Note = 5,
    PS_PUBLIC_STRINGS = 6,
};
inline constexpr uint32_t kMapiGUIDCount = 7;

// Exception code of an unknown named property, a property-set index out of range, or a message
// whose named-property ids are used up. Handlers that catch exactly this code skip the property.
inline constexpr int32_t kErrNamedProperty = 15;

// The 16 bytes of a property set's GUID in the on-disk layout (u32, u16, u16 little-endian,
// then 8 bytes). Throws vesk::Exception(15) for an index of 7 or more.
const std::array<uint8_t, 16>& MapiGUIDBytes(uint32_t index);

// One known named property.
struct NamedPropertyDef {
    // Numeric names: the canonical tag, LID << 16 | type. String names: hashCode of the name.
    uint32_t key;
    // Empty for numeric names.
    vesk::WString name;
    // CRC-32 of the name's UTF-16LE bytes (the bucket hash of string names); 0 for numeric names.
    uint32_t nameHash;
    bool isStringName;
    MapiGUIDIndex guid;
};

inline constexpr size_t kNamedPropertyDefCount = 45;

// The table of known named properties; built on first use, constant afterwards.
const std::array<NamedPropertyDef, kNamedPropertyDefCount>& NamedPropertyDefs();

// The name hash of string-named properties: CRC-32 (reflected 0xEDB88320, initial 0, no final
// complement) over the name's UTF-16LE bytes, all 32 bits.
uint32_t NamedPropertyNameHash(const vesk::WString& name);

// Hands out property ids 0x8000 + n in the order of first requests, and writes the mapping. A
// name requested again gets the id it got first: a message maps each name once, so a property
// written twice is one property (the writer's queue keeps its later value).
class NamedPropertyMap {
public:
    // Named-property ids run from 0x8000 to 0xFFFE.
    static constexpr uint32_t kMaxProperties = 0x7FFF;

    NamedPropertyMap() = default;
    ~NamedPropertyMap() { Close(); }
    NamedPropertyMap(const NamedPropertyMap&) = delete;
    NamedPropertyMap& operator=(const NamedPropertyMap&) = delete;

    // Creates __nameid_version1.0 in the root storage with its GUID, entry and string streams
    // (__substg1.0_00020102, 00030102, 00040102). Throws the IOCreate code when the storage
    // cannot be created. (A stream that could not be created makes WriteNameIdStreams throw.)
    void OpenNameIdStorage(IOObject* root);

    // The tag for the numeric name whose canonical tag is given: (0x8000 + n) << 16 | type.
    // Throws vesk::Exception(15) when the table has no such row or the ids are used up.
    uint32_t GetNamedPropertyTag(uint32_t canonicalTag);
    // The tag for a string name: (0x8000 + n) << 16 | type. Throws vesk::Exception(15) when no
    // string-named row matches or the ids are used up.
    uint32_t GetNamedPropertyTagByName(const vesk::WString& name, uint16_t type);

    // Writes the entry, bucket, GUID and string streams for every id handed out. A short
    // fixed-size write throws vesk::Exception(-15). Does nothing when the storage is not open.
    void WriteNameIdStreams();

    // Closes the streams and then the storage; returns the first failing close result.
    int32_t Close();

    // Row indexes, position i holding the row that received id 0x8000 + i.
    const std::vector<uint32_t>& assigned() const { return assignedDefs_; }

private:
    uint32_t Assign(uint32_t row, uint16_t type);

    std::vector<uint32_t> assignedDefs_;
    ScopedIO nameIdStorage_;
    ScopedIO guidStream_;
    ScopedIO entryStream_;
    ScopedIO stringStream_;
    std::array<ScopedIO, 31> bucketStreams_;
};
