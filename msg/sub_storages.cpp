// msg: recipient and attachment sub-storages, whose properties are written at once, in call order.
#include "msg/sub_storages.h"

#include "halbase/exception.h"

namespace {

// Attachment data is copied through a buffer of this size.
constexpr uint32_t kCopyChunk = 1024;

// The id fills the high 16 bits and the type the low 16: id 0x0037 with type 0x001F gives
// 0x0037001F.
uint32_t TagOf(uint16_t propertyId, uint16_t type) { return static_cast<uint32_t>(propertyId) << 16 | type; }

uint32_t SignOf(int32_t value) { return value < 0 ? 0xFFFFFFFFu : 0; }

vesk::WString NumberedName(const char* prefix, uint32_t number) {
    vesk::WString name(prefix);
    name.appendInteger(number, 8, 16, false, false);
    return name;
}

}  // namespace

vesk::WString RecipientStorageName(uint32_t number) { return NumberedName("__recip_version1.0_#", number); }

vesk::WString AttachmentStorageName(uint32_t number) { return NumberedName("__attach_version1.0_#", number); }

OLMMsgSubStg::~OLMMsgSubStg() { CloseSubStorage(); }

// The storage comes first because the stream is created inside it. When this throws in a derived
// constructor, the base part is already built, so ~OLMMsgSubStg still runs and closes whatever was
// opened.
void OLMMsgSubStg::OpenSubStorage(IOObject* parent, const vesk::WString& name) {
    storage_ = CreateSubStorage(parent, name);
    int32_t result = IO_OK;
    propertyStream_ = CreateNamedStream(storage_.get(), kPropertiesStreamName, &result);
    if (!propertyStream_) {
        storage_.close();
        // The fallback code keeps the exception from ever carrying IO_OK.
        throw vesk::Exception(result != IO_OK ? result : IO_E_ARGUMENT);
    }
    static constexpr uint8_t kReservedHeader[8] = {};
    // The header has to go in before any entry: entries are 16 bytes each, so the first starts at
    // offset 8 and the second at 24.
    WriteRaw(kReservedHeader, sizeof kReservedHeader);
}

void OLMMsgSubStg::CloseSubStorage() {
    // The stream lives inside the storage, so it is closed first. A repeated call finds both
    // handles empty and does nothing.
    propertyStream_.close();
    storage_.close();
}

bool OLMMsgSubStg::WriteEntry(uint32_t tag, uint32_t low, uint32_t high) {
    return WritePropertyEntry(propertyStream_.get(), MsgPropPair{tag, kPropFlags, low, high}) == 0;
}

bool OLMMsgSubStg::AddBinaryFromStream(uint16_t propertyId, OlmFileObject* source) {
    const uint32_t tag = TagOf(propertyId, kPtypBinary);
    ScopedIO value = CreatePropertyStream(storage_.get(), tag);
    if (!value) return false;
    uint64_t size = 0;
    bool copied = true;
    // A null source, or one without a read function, still gets its empty value stream and an
    // entry of size 0.
    if (source != nullptr && source->read != nullptr) {
        uint8_t buffer[kCopyChunk];
        uint32_t got = 0;
        while (source->read(source, buffer, kCopyChunk, &got) == 0 && got != 0) {
            const uint32_t written = WriteBytes(value.get(), buffer, got);
            // Only bytes the stream took are counted, so the size in the entry matches the value
            // stream even after a short write.
            size += written;
            if (written != got) {
                copied = false;
                break;
            }
            // Cleared so that a read which returns 0 without setting the count ends the loop
            // instead of writing the old bytes again.
            got = 0;
        }
    }
    value.close();
    const bool entry = WriteEntry(tag, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32));
    return entry && copied;
}

bool OLMMsgSubStg::AddEmptyBinaryValue(uint16_t propertyId, const vesk::String& /*unused*/) {
    const uint32_t tag = TagOf(propertyId, kPtypBinary);
    ScopedIO value = CreatePropertyStream(storage_.get(), tag);
    if (!value) return false;
    value.close();
    return WriteEntry(tag, 0, 0);
}

bool OLMMsgSubStg::AddStringValue(uint16_t propertyId, const vesk::WString& text) {
    const uint32_t tag = TagOf(propertyId, kPtypString);
    ScopedIO value = CreatePropertyStream(storage_.get(), tag);
    if (!value) return false;
    // The 2 extra bytes stand for a terminator that is not in the stream: "Hi" writes 4 bytes and
    // records 6.
    const uint32_t size = WriteWString(value.get(), text) + 2;
    value.close();
    return WriteEntry(tag, size, 0);
}

bool OLMMsgSubStg::AddTimeValue(uint16_t propertyId, uint32_t low, uint32_t high) {
    return WriteEntry(TagOf(propertyId, kPtypTime), low, high);
}

bool OLMMsgSubStg::AddLongValue(uint16_t propertyId, int32_t value) {
    // -2 is stored as low 0xFFFFFFFE and high 0xFFFFFFFF; 5 as low 5 and high 0.
    return WriteEntry(TagOf(propertyId, kPtypInteger32), static_cast<uint32_t>(value), SignOf(value));
}

bool OLMMsgSubStg::AddBooleanValue(uint16_t propertyId, int32_t value) {
    return WriteEntry(TagOf(propertyId, kPtypBoolean), static_cast<uint32_t>(value), SignOf(value));
}

void OLMMsgSubStg::WriteRaw(const void* buffer, uint32_t count) {
    IOObject* stream = propertyStream_.get();
    if (stream == nullptr) throw vesk::Exception(IO_E_CLOSED);
    uint32_t written = 0;
    // The stream is called directly because WriteBytes turns an error into 0, and the exception
    // needs the error's own code.
    const int32_t result = stream->write(stream, buffer, count, &written);
    if (result != 0) throw vesk::Exception(result);
    if (written != count) throw vesk::Exception(kErrShortWrite);
}

OLMMsgRecipient::OLMMsgRecipient(IOObject* parent, uint32_t number) {
    OpenSubStorage(parent, RecipientStorageName(number));
}

OLMMsgRecipient::~OLMMsgRecipient() = default;

OLMMsgEmailAttachment::OLMMsgEmailAttachment(IOObject* parent, uint32_t number) {
    OpenSubStorage(parent, AttachmentStorageName(number));
}

OLMMsgEmailAttachment::~OLMMsgEmailAttachment() = default;
