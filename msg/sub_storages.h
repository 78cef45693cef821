// msg: recipient and attachment sub-storages, whose properties are written at once, in call order.
#pragma once

#include <cstdint>

#include "halbase/string8.h"
#include "halbase/wstring.h"
#include "olmfilter/file_object.h"
#include "msg/property_streams.h"

// One child storage of a message with its own __properties_version1.0 stream (8-byte zero
// header, then one entry per add call). Every add writes its value stream (if any) and its
// entry immediately. The add operations return false when the value stream cannot be created
// or a write failed; they never throw, so a writer may go on with the next property.
class OLMMsgSubStg {
public:
    virtual ~OLMMsgSubStg();
    OLMMsgSubStg(const OLMMsgSubStg&) = delete;
    OLMMsgSubStg& operator=(const OLMMsgSubStg&) = delete;

    // PtypBinary from a host file object, copied in chunks of at most 1024 bytes while its read
    // returns 0. The entry records what was copied and is written even when a chunk write fails
    // (the result is then false).
    virtual bool AddBinaryFromStream(uint16_t propertyId, OlmFileObject* source);
    // An empty PtypBinary value stream with size 0; the text is not written.
    virtual bool AddEmptyBinaryValue(uint16_t propertyId, const vesk::String& unused);
    // PtypString: the code units, no terminator; the entry size is bytes + 2.
    virtual bool AddStringValue(uint16_t propertyId, const vesk::WString& text);
    // PtypTime entry from the two FILETIME halves.
    virtual bool AddTimeValue(uint16_t propertyId, uint32_t low, uint32_t high);
    // PtypInteger32 / PtypBoolean entries; the value is sign-extended to 64 bits.
    virtual bool AddLongValue(uint16_t propertyId, int32_t value);
    virtual bool AddBooleanValue(uint16_t propertyId, int32_t value);
    // Appends raw bytes to the property stream. Throws vesk::Exception with the write's code
    // (or -15 for a short write) on any failure.
    virtual void WriteRaw(const void* buffer, uint32_t count);

    // Closes the property stream, then the storage (the destructor does this too).
    void CloseSubStorage();

    IOObject* storage() const { return storage_.get(); }
    IOObject* propertyStream() const { return propertyStream_.get(); }

protected:
    OLMMsgSubStg() = default;
    // Creates the child storage (throws IOCreate's code) and its __properties_version1.0
    // stream (throws IO_E_... from IOCreate, after closing the storage, when that fails: no
    // caller may write into a missing stream), then writes the 8-byte zero header.
    void OpenSubStorage(IOObject* parent, const vesk::WString& name);

private:
    bool WriteEntry(uint32_t tag, uint32_t low, uint32_t high);

    ScopedIO storage_;
    ScopedIO propertyStream_;
};

// __recip_version1.0_# + the number in 8 upper-case hex digits.
class OLMMsgRecipient : public OLMMsgSubStg {
public:
    OLMMsgRecipient(IOObject* parent, uint32_t number);
    ~OLMMsgRecipient() override;
};

// __attach_version1.0_# + the number in 8 upper-case hex digits.
class OLMMsgEmailAttachment : public OLMMsgSubStg {
public:
    OLMMsgEmailAttachment(IOObject* parent, uint32_t number);
    ~OLMMsgEmailAttachment() override;
};

// The storage names, e.g. __recip_version1.0_#0000000A.
vesk::WString RecipientStorageName(uint32_t number);
vesk::WString AttachmentStorageName(uint32_t number);
