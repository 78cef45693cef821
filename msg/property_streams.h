// msg: property records, value and property streams of a message storage, and the small writes every writer uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "halbase/wstring.h"
#include "mervio/storage/io.h"

class OLMXmlReader;

// Property types (low 16 bits of a tag) that this system writes.
inline constexpr uint16_t kPtypInteger32 = 0x0003;
inline constexpr uint16_t kPtypFloating64 = 0x0005;
inline constexpr uint16_t kPtypBoolean = 0x000B;
inline constexpr uint16_t kPtypTime = 0x0040;
inline constexpr uint16_t kPtypString = 0x001F;
inline constexpr uint16_t kPtypBinary = 0x0102;
inline constexpr uint16_t kPtypMultipleString = 0x101F;
inline constexpr uint16_t kPtypMultipleBinary = 0x1102;

// Flags of every property entry: readable (2) and writable (4).
inline constexpr uint32_t kPropFlags = 6;

// Exception code of a fixed-size write that did not take all its bytes.
inline constexpr int32_t kErrShortWrite = -15;

inline constexpr const char* kPropertiesStreamName = "__properties_version1.0";

// One property entry: tag, flags, 8-byte value as two halves (low first). For variable-size
// types the low half is the size the entry records (see WriteStringStream and friends).
struct MsgPropPair {
    uint32_t tag = 0;
    uint32_t flags = kPropFlags;
    uint32_t low = 0;
    uint32_t high = 0;
};

// Owns one IO handle (stream or storage) and closes it exactly once: on close() or when it goes
// out of scope, so a handle is released on every way out, an exception included.
class ScopedIO {
public:
    ScopedIO() = default;
    explicit ScopedIO(IOObject* handle) : handle_(handle) {}
    ScopedIO(ScopedIO&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    ScopedIO& operator=(ScopedIO&& other) noexcept;
    ScopedIO(const ScopedIO&) = delete;
    ScopedIO& operator=(const ScopedIO&) = delete;
    ~ScopedIO() { close(); }

    IOObject* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Closes the handle (if any) and returns the close result; IO_OK when there was none.
    int32_t close();

private:
    IOObject* handle_ = nullptr;
};

// --- Creating streams and storages. A null storage creates nothing. -------------------------

// "__substg1.0_" + the tag in 8 upper-case hex digits, e.g. __substg1.0_0037001F.
vesk::WString ValueStreamName(uint32_t tag);
// The same + "-" + the element index in 8 hex digits, e.g. __substg1.0_3A58101F-00000000.
vesk::WString ValueStreamName(uint32_t tag, uint32_t index);

// The value stream of the tag; empty when the stream cannot be created.
ScopedIO CreatePropertyStream(IOObject* storage, uint32_t tag);
// The element stream of one value of a multi-valued tag; empty when it cannot be created.
ScopedIO CreateValueStream(IOObject* storage, uint32_t tag, uint32_t index);
// A stream of the given name; empty when it cannot be created (IOCreate's code, or
// IO_E_ARGUMENT for a null storage, goes to *result when given).
ScopedIO CreateNamedStream(IOObject* storage, const vesk::WString& name, int32_t* result = nullptr);
// A child storage. Throws vesk::Exception with IOCreate's code when it cannot be created
// (IO_E_ARGUMENT for a null parent).
ScopedIO CreateSubStorage(IOObject* parent, const vesk::WString& name);

// --- Writes. A null stream writes nothing (fixed-size writes then throw like a short write). ---

// 4 bytes little-endian; throws vesk::Exception(-15) unless all 4 were written.
void WriteUInt32(IOObject* stream, uint32_t value);
// 2 bytes little-endian; throws vesk::Exception(-15) unless both were written.
void WriteUInt16(IOObject* stream, uint16_t value);
// One 16-bit zero; throws vesk::Exception(-15) unless both bytes were written.
void WriteNullTerminator(IOObject* stream);
// The bytes written, or 0 when the write reports an error.
uint32_t WriteBytes(IOObject* stream, const void* buffer, uint32_t count);
// The text's UTF-16LE code units, no terminator; the bytes written, or 0 on an error.
uint32_t WriteWString(IOObject* stream, const vesk::WString& text);
uint32_t WriteUnits(IOObject* stream, std::u16string_view text);
// Creates the tag's value stream in the storage, writes the text, closes it; returns the bytes
// written (the caller queues bytes + 2), 0 when the stream could not be created.
uint32_t WriteStringStream(IOObject* storage, uint32_t tag, const vesk::WString& text);
// Copies the text content of the current XML element into the stream, 1024 characters at a
// time; returns the total bytes written. A chunk whose write fails counts 0 and the copy goes on.
uint32_t CopyContentToStream(IOObject* stream, OLMXmlReader& reader);
// The same as UTF-8 (no byte-order mark; a surrogate pair cut between two chunks is joined, an
// unpaired surrogate becomes U+FFFD). When keep is given, the text is also appended to it.
// Returns the total bytes written.
uint32_t CopyContentToStreamUtf8(IOObject* stream, OLMXmlReader& reader, vesk::WString* keep = nullptr);
// A PtypMultipleString value: the tag's length stream with u32 (bytes + 2) per text, and one
// element stream per text holding its code units and a 16-bit terminator. Returns 4 x count,
// the size to queue, or 0 when the length stream cannot be created or any write throws (the
// streams are closed either way).
uint32_t WriteMultiStringStreams(IOObject* storage, uint32_t tag, std::span<const vesk::WString> texts);
// One 16-byte entry (tag, flags, value). Returns 0, or -15 when a part was not fully written
// (later parts of the entry are then not written).
int32_t WritePropertyEntry(IOObject* stream, const MsgPropPair& pair);
