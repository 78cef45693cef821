// msg: property records, value and property streams of a message storage, and the small writes every writer uses.
#include "msg/property_streams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "halbase/exception.h"
#include "olm/xml_reader.h"

namespace {

// At most this many characters of element text go into one chunk of a copy.
constexpr uint32_t kContentChunk = 1024;

IOChildDesc ChildDescriptor(IOObject* parent, const vesk::WString& name) {
    IOChildDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.parent = parent;
    const size_t units = std::min<size_t>(static_cast<size_t>(name.length()), IO_DESC_NAME_UNITS);
    const char16_t* text = name.data();
    for (size_t i = 0; i < units; ++i) desc.name[i] = static_cast<uint16_t>(text[i]);
    return desc;
}

IOObject* CreateChild(IOObject* parent, const vesk::WString& name, int32_t kind, uint32_t flags,
                      int32_t* result) {
    IOObject* handle = nullptr;
    if (parent == nullptr) {
        *result = IO_E_ARGUMENT;
        return nullptr;
    }
    const IOChildDesc desc = ChildDescriptor(parent, name);
    *result = IOCreate(&handle, kind, &desc, flags);
    if (*result != IO_OK) return nullptr;
    return handle;
}

// Writes exactly count bytes or throws the short-write code.
void WriteFixed(IOObject* stream, const uint8_t* bytes, uint32_t count) {
    uint32_t written = 0;
    if (stream == nullptr || stream->write(stream, bytes, count, &written) != IO_OK || written != count)
        throw vesk::Exception(kErrShortWrite);
}

void PutLE32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

ScopedIO& ScopedIO::operator=(ScopedIO&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

int32_t ScopedIO::close() {
    IOObject* handle = handle_;
    handle_ = nullptr;
    return handle != nullptr ? handle->close(handle) : IO_OK;
}

vesk::WString ValueStreamName(uint32_t tag) {
    vesk::WString name("__substg1.0_");
    name.appendInteger(tag, 8, 16, false, false);
    return name;
}

vesk::WString ValueStreamName(uint32_t tag, uint32_t index) {
    vesk::WString name = ValueStreamName(tag);
    name.append(u'-');
    name.appendInteger(index, 8, 16, false, false);
    return name;
}

ScopedIO CreatePropertyStream(IOObject* storage, uint32_t tag) {
    return CreateNamedStream(storage, ValueStreamName(tag));
}

ScopedIO CreateValueStream(IOObject* storage, uint32_t tag, uint32_t index) {
    return CreateNamedStream(storage, ValueStreamName(tag, index));
}

ScopedIO CreateNamedStream(IOObject* storage, const vesk::WString& name, int32_t* result) {
    int32_t code = IO_OK;
    ScopedIO stream(CreateChild(storage, name, IO_KIND_STREAM, IO_FLAGS_STREAM, &code));
    if (result != nullptr) *result = code;
    return stream;
}

ScopedIO CreateSubStorage(IOObject* parent, const vesk::WString& name) {
    int32_t result = IO_OK;
    IOObject* handle = CreateChild(parent, name, IO_KIND_STORAGE, IO_FLAGS_STORAGE, &result);
    if (handle == nullptr) throw vesk::Exception(result);
    return ScopedIO(handle);
}

void WriteUInt32(IOObject* stream, uint32_t value) {
    uint8_t bytes[4];
    PutLE32(bytes, value);
    WriteFixed(stream, bytes, 4);
}

void WriteUInt16(IOObject* stream, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    WriteFixed(stream, bytes, 2);
}

void WriteNullTerminator(IOObject* stream) { WriteUInt16(stream, 0); }

uint32_t WriteBytes(IOObject* stream, const void* buffer, uint32_t count) {
    if (stream == nullptr) return 0;
    uint32_t written = 0;
    if (stream->write(stream, buffer, count, &written) != IO_OK) return 0;
    return written;
}

uint32_t WriteWString(IOObject* stream, const vesk::WString& text) {
    const size_t units = static_cast<size_t>(text.length());
    if (units == 0) return 0;
    if constexpr (std::endian::native == std::endian::little) {
        return WriteBytes(stream, text.data(), static_cast<uint32_t>(units * 2));
    } else {
        std::vector<uint8_t> bytes(units * 2);
        const char16_t* data = text.data();
        for (size_t i = 0; i < units; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(data[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(data[i] >> 8);
        }
        return WriteBytes(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

uint32_t WriteStringStream(IOObject* storage, uint32_t tag, const vesk::WString& text) {
    ScopedIO stream = CreatePropertyStream(storage, tag);
    if (!stream) return 0;
    return WriteWString(stream.get(), text);
}

uint32_t CopyContentToStream(IOObject* stream, OLMXmlReader& reader) {
    uint32_t total = 0;
    vesk::WString chunk;
    while (reader.ReadContentBounded(chunk, kContentChunk)) {
        total += WriteWString(stream, chunk);
        chunk.clear();
    }
    return total;
}

uint32_t CopyContentToStreamUtf8(IOObject* stream, OLMXmlReader& reader, vesk::WString* keep) {
    uint32_t total = 0;
    vesk::WString chunk;
    vesk::WString pending;  // the chunk, after a high surrogate the previous one ended with
    while (reader.ReadContentBounded(chunk, kContentChunk)) {
        if (keep != nullptr) keep->append(chunk);
        pending.append(chunk);
        if (pending.isEmpty()) continue;
        const int32_t length = pending.length();
        const bool cutPair = pending.charAt(length - 1) >= 0xD800 && pending.charAt(length - 1) <= 0xDBFF;
        const std::string bytes = (cutPair ? pending.substring(0, length - 1) : pending).toUtf8();
        total += WriteBytes(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
        pending = cutPair ? pending.substring(length - 1) : vesk::WString();
    }
    if (!pending.isEmpty()) {
        const std::string bytes = pending.toUtf8();
        total += WriteBytes(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return total;
}

uint32_t WriteMultiStringStreams(IOObject* storage, uint32_t tag, std::span<const vesk::WString> texts) {
    ScopedIO lengths = CreatePropertyStream(storage, tag);
    if (!lengths) return 0;
    try {
        uint32_t index = 0;
        for (const vesk::WString& text : texts) {
            ScopedIO element = CreateValueStream(storage, tag, index);
            const uint32_t bytes = WriteWString(element.get(), text);
            WriteNullTerminator(element.get());
            element.close();
            WriteUInt32(lengths.get(), bytes + 2);
            ++index;
        }
    } catch (const vesk::Exception&) {
        return 0;
    }
    return static_cast<uint32_t>(4 * texts.size());
}

int32_t WritePropertyEntry(IOObject* stream, const MsgPropPair& pair) {
    try {
        WriteUInt32(stream, pair.tag);
        WriteUInt32(stream, pair.flags);
        uint8_t value[8];
        PutLE32(value, pair.low);
        PutLE32(value + 4, pair.high);
        WriteFixed(stream, value, 8);
    } catch (const vesk::Exception& e) {
        return e.code();
    }
    return 0;
}
