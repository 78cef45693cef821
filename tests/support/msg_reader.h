// Test support: decodes a .msg compound file (property streams, value streams, name-id map, sub-storages) for byte-level asserts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/cfb_reader.h"

namespace olmtest::msg {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, 16>;

// Property set GUIDs in their on-disk layout, written out here independently of the module.
namespace guid {
inline constexpr Guid PSETID_Common = {0x08, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
inline constexpr Guid PSETID_Address = {0x04, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
inline constexpr Guid PSETID_Appointment = {0x02, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
inline constexpr Guid PSETID_Meeting = {0x90, 0xDA, 0xD8, 0x6E, 0x0B, 0x45, 0x1B, 0x10,
                                        0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05};
inline constexpr Guid PSETID_Task = {0x03, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
inline constexpr Guid PSETID_Note = {0x0E, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
inline constexpr Guid PS_PUBLIC_STRINGS = {0x29, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
// {00020D0B-0000-0000-C000-000000000046}, the class id of a message root.
inline constexpr Guid CLSID_Message = {0x0B, 0x0D, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
}  // namespace guid

// Little-endian helpers for asserting raw bytes.
uint32_t le32(const Bytes& bytes, size_t offset);
uint16_t le16(const Bytes& bytes, size_t offset);
// "0A 00 00 00"-style text, for readable failure messages.
std::string hex(const Bytes& bytes);
Bytes utf16le(const std::u16string& text);

// One entry of a __properties_version1.0 stream, with the value streams it points to.
struct Prop {
    uint32_t tag = 0;
    uint32_t flags = 0;
    uint64_t value = 0;      // the raw 8 value bytes, little-endian
    Bytes stream;            // the value stream (__substg1.0_TTTTTTTT), when it exists
    bool hasStream = false;
    std::vector<Bytes> elements;  // element streams of multi-valued types, index order

    uint16_t id() const { return static_cast<uint16_t>(tag >> 16); }
    uint16_t type() const { return static_cast<uint16_t>(tag); }
    uint32_t low() const { return static_cast<uint32_t>(value); }
    uint32_t high() const { return static_cast<uint32_t>(value >> 32); }
    int32_t i32() const { return static_cast<int32_t>(low()); }
    uint64_t u64() const { return value; }
    double f64() const;
    // The 8 value bytes as written.
    Bytes valueBytes() const;
    // The value stream as UTF-16 / UTF-8 text (a PtypString holds no terminator).
    std::u16string u16() const;
    std::string str() const;
    // The element streams of a PtypMultipleString as UTF-8 texts, each without its terminator.
    std::vector<std::string> strs() const;
};

// One storage: the root, a recipient or an attachment.
class Storage {
public:
    std::string path;  // "" for the root, e.g. "__recip_version1.0_#00000000"
    std::array<uint8_t, 16> clsid{};
    bool hasProperties = false;
    Bytes header;                        // the bytes before the first entry (32 or 8)
    std::vector<Prop> props;             // in stream order
    std::map<std::string, Bytes> streams;  // direct child streams by name
    std::vector<std::string> storages;     // direct child storages by name

    bool has(uint32_t tag) const { return find(tag) != nullptr; }
    const Prop* find(uint32_t tag) const;
    // The first entry with the tag; throws std::out_of_range naming the tag when there is none.
    const Prop& prop(uint32_t tag) const;
    std::vector<const Prop*> all(uint32_t tag) const;
    // Tags in stream order.
    std::vector<uint32_t> tags() const;
    const Bytes* stream(const std::string& name) const;
};

// One entry of the name-id entry stream, decoded.
struct NamedEntry {
    uint32_t first = 0;      // LID or string offset
    uint16_t indexKind = 0;
    uint16_t index = 0;      // property id - 0x8000
    bool isString = false;
    uint16_t guidIndex = 0;  // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3 + n the n-th GUID
    Guid guid{};
    uint32_t lid = 0;
    std::u16string name;
};

class Msg : public Storage {
public:
    // Never throws on malformed input: what cannot be decoded lands in problems.
    static Msg parse(std::span<const uint8_t> bytes);
    static Msg parseFile(const std::string& path);

    cfb::Document doc;
    // Compound-file problems first, then message-level ones (missing value streams, sizes that
    // do not match their streams, name-id entries missing from their bucket, ...).
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
    std::string problemText() const;

    // Top-level header fields.
    uint32_t nextRecipientId = 0, nextAttachmentId = 0, recipientCount = 0, attachmentCount = 0;
    std::vector<Storage> recipients;   // __recip_version1.0_#..., in name order
    std::vector<Storage> attachments;  // __attach_version1.0_#..., in name order

    // __nameid_version1.0
    bool hasNameId = false;
    Bytes guidStream, entryStream, stringStream;
    std::map<uint32_t, Bytes> buckets;  // bucket number (0..30) -> __substg1.0_1NNN0102 bytes
    std::vector<std::string> nameIdStreams;  // every stream name in the storage
    std::vector<Guid> guids;
    std::vector<NamedEntry> nameEntries;

    // The property of a numeric / string named property; throws std::out_of_range when the map
    // has no such name or the message no such property.
    // e.g. msg.named(guid::PSETID_Common, 0x8502).u64() for PidLidReminderTime.
    const Prop& named(const Guid& set, uint32_t lid) const;
    const Prop& named(const Guid& set, const std::u16string& name) const;
    // The tag the message gave it ((0x8000 + index) << 16 | type), 0 when absent.
    uint32_t namedTag(const Guid& set, uint32_t lid) const;
    uint32_t namedTag(const Guid& set, const std::u16string& name) const;

private:
    const Prop* propById(uint16_t id) const;
};

}  // namespace olmtest::msg
