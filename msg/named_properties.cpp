// msg: named properties: the table of known names, the per-message id map and the __nameid_version1.0 storage.
#include "msg/named_properties.h"

#include <algorithm>

#include "halbase/crc32.h"
#include "halbase/exception.h"

namespace {

// Gives the named properties of one message their ids and writes the tables that map each id back
// to a property set plus a number or a name. A lookup finds a row in a constant definition table,
// and Assign records that row in assignedDefs_, where its position is the id less 0x8000.
// WriteNameIdStreams later walks that list, so it has to run after the last tag was requested and
// after OpenNameIdStorage, or the mapping is incomplete or not written. The GUID rows below must
// stay in the order of MapiGUIDIndex, which indexes them.
constexpr std::array<std::array<uint8_t, 16>, kMapiGUIDCount> kGuids = {{
    // {00062008-0000-0000-C000-000000000046}
    {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    // {00062004-0000-0000-C000-000000000046}
    {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    // {00062002-0000-0000-C000-000000000046}
    {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    // {6ED8DA90-450B-101B-98DA-00AA003F1305}
    {0x90, 0xDA, 0xD8, 0x6E, 0x0B, 0x45, 0x1B, 0x10, 0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05},
    // {00062003-0000-0000-C000-000000000046}
    {0x03, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    // {0006200E-0000-0000-C000-000000000046}
    {0x0E, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    // {00020329-0000-0000-C000-000000000046}
    {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
}};

// A numeric name packed as LID << 16 | type: 0x85020040 is LID 0x8502 with type 0x0040. The set is
// kept apart because the LID alone does not tell which GUID it belongs to.
struct NumericRow {
    uint32_t tag;
    MapiGUIDIndex guid;
};

// Rows 0 to 43, in table order; row 44 is the string name "Keywords".
constexpr NumericRow kNumericRows[] = {
    {0x85020040, PSETID_Common},      // PidLidReminderTime
    {0x85010003, PSETID_Common},      // PidLidReminderDelta
    {0x8503000B, PSETID_Common},      // PidLidReminderSet
    {0x8062001F, PSETID_Address},     // PidLidInstantMessagingAddress
    {0x8045001F, PSETID_Address},     // PidLidWorkAddressStreet
    {0x8047001F, PSETID_Address},     // PidLidWorkAddressState
    {0x8046001F, PSETID_Address},     // PidLidWorkAddressCity
    {0x8048001F, PSETID_Address},     // PidLidWorkAddressPostalCode
    {0x80DB001F, PSETID_Address},     // PidLidWorkAddressCountryCode
    {0x801B001F, PSETID_Address},     // PidLidWorkAddress
    {0x801A001F, PSETID_Address},     // PidLidHomeAddress
    {0x8083001F, PSETID_Address},     // PidLidEmail1EmailAddress
    {0x8093001F, PSETID_Address},     // PidLidEmail2EmailAddress
    {0x80A3001F, PSETID_Address},     // PidLidEmail3EmailAddress
    {0x804F001F, PSETID_Address},     // PidLidContactUserField1
    {0x8050001F, PSETID_Address},     // PidLidContactUserField2
    {0x8051001F, PSETID_Address},     // PidLidContactUserField3
    {0x8052001F, PSETID_Address},     // PidLidContactUserField4
    {0x8053001F, PSETID_Address},     // PidLidDistributionListName
    {0x80541102, PSETID_Address},     // PidLidDistributionListOneOffMembers
    {0x80551102, PSETID_Address},     // PidLidDistributionListMembers
    {0x81040040, PSETID_Task},        // PidLidTaskStartDate
    {0x81050040, PSETID_Task},        // PidLidTaskDueDate
    {0x810F0040, PSETID_Task},        // PidLidTaskDateCompleted
    {0x811C000B, PSETID_Task},        // PidLidTaskComplete
    {0x81010003, PSETID_Task},        // PidLidTaskStatus
    {0x81020005, PSETID_Task},        // PidLidPercentComplete
    {0x81160102, PSETID_Task},        // PidLidTaskRecurrence
    {0x8B000003, PSETID_Note},        // PidLidNoteColor
    {0x8B030003, PSETID_Note},        // PidLidNoteHeight
    {0x8B020003, PSETID_Note},        // PidLidNoteWidth
    {0x8B040003, PSETID_Note},        // PidLidNoteX
    {0x8B050003, PSETID_Note},        // PidLidNoteY
    {0x8208001F, PSETID_Appointment}, // PidLidLocation
    {0x820D0040, PSETID_Appointment}, // PidLidAppointmentStartWhole
    {0x820E0040, PSETID_Appointment}, // PidLidAppointmentEndWhole
    {0x82050003, PSETID_Appointment}, // PidLidBusyStatus
    {0x8215000B, PSETID_Appointment}, // PidLidAppointmentSubType
    {0x82160102, PSETID_Appointment}, // PidLidAppointmentRecur
    {0x8234001F, PSETID_Appointment}, // PidLidTimeZoneDescription
    {0x82330102, PSETID_Appointment}, // PidLidTimeZoneStruct
    {0x825E0102, PSETID_Appointment}, // PidLidAppointmentTimeZoneDefinitionStartDisplay
    {0x825F0102, PSETID_Appointment}, // PidLidAppointmentTimeZoneDefinitionEndDisplay
    {0x82600102, PSETID_Appointment}, // PidLidAppointmentTimeZoneDefinitionRecur
};
// The extra one is the string row that BuildDefs puts last. Adding a numeric row without raising
// kNamedPropertyDefCount stops the build here, before "Keywords" could overwrite the last numeric
// row.
static_assert(std::size(kNumericRows) + 1 == kNamedPropertyDefCount);

// Turns the compact numeric rows into full definitions, keeping their order, and appends the
// string name. Row numbers are what assignedDefs_ stores, so a row's place in this array
// identifies the name.
std::array<NamedPropertyDef, kNamedPropertyDefCount> BuildDefs() {
    std::array<NamedPropertyDef, kNamedPropertyDefCount> defs;
    for (size_t i = 0; i < std::size(kNumericRows); ++i)
        defs[i] = NamedPropertyDef{kNumericRows[i].tag, vesk::WString(), 0, false, kNumericRows[i].guid};
    const vesk::WString keywords("Keywords");
    // The key is the name's hashCode, which GetNamedPropertyTagByName compares, while the CRC is
    // the value that goes into the bucket streams. The two hashes serve different lookups and are
    // not interchangeable.
    defs[kNamedPropertyDefCount - 1] =
        NamedPropertyDef{static_cast<uint32_t>(keywords.hashCode()), keywords, NamedPropertyNameHash(keywords),
                         true, PS_PUBLIC_STRINGS};
    return defs;
}

// Entry of the entry stream and of a bucket stream: id or offset, index-and-kind, property index.
void WriteNameIdEntry(IOObject* stream, uint32_t first, uint16_t indexKind, uint16_t propertyIndex) {
    // The three writes make an entry of 8 bytes. As entries go out in id order, the one for id
    // 0x8000 + n starts at byte 8 * n of the entry stream, for example byte 24 for 0x8003.
    WriteUInt32(stream, first);
    WriteUInt16(stream, indexKind);
    WriteUInt16(stream, propertyIndex);
}

// Position of value in list, appending it when absent.
template <typename T>
uint32_t PositionOf(std::vector<T>& list, T value) {
    // A linear search is enough for these short lists. With {0, 1} in the list, asking for 4
    // appends it and gives 2, and asking for 1 again still gives 1, so positions already written
    // into entries stay valid.
    const auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) return static_cast<uint32_t>(it - list.begin());
    list.push_back(value);
    return static_cast<uint32_t>(list.size() - 1);
}

}  // namespace

const std::array<uint8_t, 16>& MapiGUIDBytes(uint32_t index) {
    if (index >= kMapiGUIDCount) throw vesk::Exception(kErrNamedProperty);
    return kGuids[index];
}

const std::array<NamedPropertyDef, kNamedPropertyDefCount>& NamedPropertyDefs() {
    // Built once (thread-safe static initialisation) and never changed afterwards.
    static const std::array<NamedPropertyDef, kNamedPropertyDefCount> defs = BuildDefs();
    return defs;
}

uint32_t NamedPropertyNameHash(const vesk::WString& name) {
    // The raw 32 bits: the decimal text of the checksum does not survive a signed 32-bit
    // conversion for values above 2^31.
    vesk::CRC32Checksum crc;
    // Each unit is fed low byte first whatever the host's byte order: 'K' (0x004B) adds 4B, then
    // 00.
    for (char16_t unit : name.view()) {
        crc.update(static_cast<uint8_t>(unit & 0xFF));
        crc.update(static_cast<uint8_t>(unit >> 8));
    }
    return crc.value();
}

void NamedPropertyMap::OpenNameIdStorage(IOObject* root) {
    // Reopening must drop the old handles first, bucket streams included: those are created only
    // where the slot is empty, so a leftover one would still belong to the earlier storage. The
    // ids already handed out are kept.
    Close();
    nameIdStorage_ = CreateSubStorage(root, "__nameid_version1.0");
    guidStream_ = CreateNamedStream(nameIdStorage_.get(), "__substg1.0_00020102");
    entryStream_ = CreateNamedStream(nameIdStorage_.get(), "__substg1.0_00030102");
    stringStream_ = CreateNamedStream(nameIdStorage_.get(), "__substg1.0_00040102");
}

// The position of a row in assignedDefs_ is its id, so rows may only be appended, not removed or
// reordered. The third distinct name gets position 2, and with type 0x001F the tag is 0x8002001F.
uint32_t NamedPropertyMap::Assign(uint32_t row, uint16_t type) {
    const auto known = std::find(assignedDefs_.begin(), assignedDefs_.end(), row);
    // Only the row decides the id. A repeated request gets the same id combined with the type
    // passed this time.
    if (known != assignedDefs_.end()) return (0x8000u + static_cast<uint32_t>(known - assignedDefs_.begin())) << 16 | type;
    // At the limit the last id given out is 0x8000 + 0x7FFE = 0xFFFE, so the sum cannot run past
    // 16 bits and spoil the shift below.
    if (assignedDefs_.size() >= kMaxProperties) throw vesk::Exception(kErrNamedProperty);
    assignedDefs_.push_back(row);
    const uint32_t id = 0x8000u + static_cast<uint32_t>(assignedDefs_.size() - 1);
    return id << 16 | type;
}

// The whole canonical tag has to match, type included: 0x85020040 finds the reminder time, but
// 0x8502001F throws. If 0x82050003 is the first name requested, the result is 0x80000003.
uint32_t NamedPropertyMap::GetNamedPropertyTag(uint32_t canonicalTag) {
    const auto& defs = NamedPropertyDefs();
    for (uint32_t row = 0; row < defs.size(); ++row) {
        if (defs[row].key == canonicalTag) return Assign(row, static_cast<uint16_t>(canonicalTag & 0xFFFF));
    }
    throw vesk::Exception(kErrNamedProperty);
}

uint32_t NamedPropertyMap::GetNamedPropertyTagByName(const vesk::WString& name, uint16_t type) {
    const auto& defs = NamedPropertyDefs();
    const int32_t hash = name.hashCode();
    for (uint32_t row = 0; row < defs.size(); ++row) {
        // Testing isStringName first keeps a numeric row's canonical tag from being taken for a
        // hash. The type comes from the caller because a string row stores none.
        if (defs[row].isStringName && defs[row].name.hashCode() == hash) return Assign(row, type);
    }
    throw vesk::Exception(kErrNamedProperty);
}

// Writes one entry and one bucket record for each id in a single pass, while collecting the sets
// and string names in order of first use. Those two lists are written afterwards, in the same
// order, because the entries already refer to positions in them.
void NamedPropertyMap::WriteNameIdStreams() {
    if (!nameIdStorage_) return;
    const auto& defs = NamedPropertyDefs();
    std::vector<uint32_t> guidOrder;
    std::vector<uint32_t> stringOrder;
    for (size_t i = 0; i < assignedDefs_.size(); ++i) {
        const uint32_t row = assignedDefs_[i];
        const NamedPropertyDef& d = defs[row];
        const uint16_t propertyIndex = static_cast<uint16_t>(i);
        uint16_t indexKind = 0;
        uint32_t bucketId = 0;
        if (!d.isStringName) {
            const uint32_t g = PositionOf(guidOrder, static_cast<uint32_t>(d.guid));
            // Indexes into the GUID stream start at 3, since lower values stand for predefined
            // sets. The low bit is 0 for a numeric name, so the first set used gives 3 << 1 = 6
            // and the second gives 8.
            indexKind = static_cast<uint16_t>((g + 3) << 1);
            bucketId = d.key >> 16;
            WriteNameIdEntry(entryStream_.get(), bucketId, indexKind, propertyIndex);
        } else {
            // PS_PUBLIC_STRINGS has the fixed index 2 and takes no place in the GUID stream. With
            // the low bit set for a string name, "Keywords" gets 2 << 1 | 1 = 5.
            const uint32_t guidIndex =
                d.guid == PS_PUBLIC_STRINGS ? 2 : PositionOf(guidOrder, static_cast<uint32_t>(d.guid)) + 3;
            indexKind = static_cast<uint16_t>(guidIndex << 1 | 1);
            const uint32_t position = PositionOf(stringOrder, row);
            uint32_t offset = 0;
            // The offset is the space taken by the names before this one, each a 4-byte length
            // plus 2 bytes a unit. It has to agree with what the string loop below writes. The
            // first name is at offset 0.
            for (uint32_t k = 0; k < position; ++k)
                offset += 4 + 2 * static_cast<uint32_t>(defs[stringOrder[k]].name.length());
            bucketId = d.nameHash != 0 ? d.nameHash : NamedPropertyNameHash(d.name);
            WriteNameIdEntry(entryStream_.get(), offset, indexKind, propertyIndex);
        }
        // Names are spread over 31 buckets. For LID 0x8502 in the first set used, 0x8502 ^ 6 =
        // 0x8504 = 34052, and 34052 % 31 = 14, so the record goes into the stream with tag
        // 0x100E0102.
        const uint32_t n = (static_cast<uint32_t>(indexKind) ^ bucketId) % 31;
        if (!bucketStreams_[n]) bucketStreams_[n] = CreatePropertyStream(nameIdStorage_.get(), (0x1000u + n) << 16 | 0x0102);
        // For a string name the bucket record holds the CRC where the entry stream holds the
        // string offset; for a numeric name both hold the LID.
        WriteNameIdEntry(bucketStreams_[n].get(), bucketId, indexKind, propertyIndex);
    }
    for (uint32_t g : guidOrder) {
        const auto& b = MapiGUIDBytes(g);
        // The first three GUID fields are put together from little-endian bytes and written
        // little-endian again, so the stream receives the bytes in the order of the table.
        WriteUInt32(guidStream_.get(), static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24));
        WriteUInt16(guidStream_.get(), static_cast<uint16_t>(b[4] | b[5] << 8));
        WriteUInt16(guidStream_.get(), static_cast<uint16_t>(b[6] | b[7] << 8));
        WriteBytes(guidStream_.get(), b.data() + 8, 8);
    }
    for (uint32_t row : stringOrder) {
        const vesk::WString& name = defs[row].name;
        // The prefix counts bytes, not characters: 16 for "Keywords". No terminator follows the
        // text.
        WriteUInt32(stringStream_.get(), 2 * static_cast<uint32_t>(name.length()));
        WriteWString(stringStream_.get(), name);
    }
}

// Closes the children before the storage that holds them and carries on after a failure, so that
// each handle is released. Only the first failing code is kept. A repeated call finds empty
// handles and returns IO_OK, which lets the destructor call it again.
int32_t NamedPropertyMap::Close() {
    int32_t first = IO_OK;
    auto note = [&first](int32_t result) {
        if (first == IO_OK) first = result;
    };
    note(guidStream_.close());
    note(entryStream_.close());
    note(stringStream_.close());
    for (ScopedIO& bucket : bucketStreams_) note(bucket.close());
    note(nameIdStorage_.close());
    return first;
}
