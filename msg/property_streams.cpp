// msg: property records, value and property streams of a message storage, and the small writes every writer uses.
#include "msg/property_streams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halbase/exception.h"
#include "olm/xml_reader.h"

namespace {

// At most this many characters of element text go into one chunk of a copy.
constexpr uint32_t kContentChunk = 1024;

// Clearing the whole descriptor first leaves the unused name units and the fields not set here at
// zero. A name longer than IO_DESC_NAME_UNITS is cut to that length.
IOChildDesc ChildDescriptor(IOObject* parent, const vesk::WString& name) {
    IOChildDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.parent = parent;
    const size_t units = std::min<size_t>(static_cast<size_t>(name.length()), IO_DESC_NAME_UNITS);
    const char16_t* text = name.data();
    for (size_t i = 0; i < units; ++i) desc.name[i] = static_cast<uint16_t>(text[i]);
    return desc;
}

// The single path to IOCreate for streams and storages. It reports through *result, so that
// pointer must not be null; a null parent gives IO_E_ARGUMENT without a call to IOCreate.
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
    // A missing stream, a failing write and an incomplete write all end in the same exception. A
    // stream whose creation failed therefore shows up at the first fixed-size write to it.
    uint32_t written = 0;
    if (stream == nullptr || stream->write(stream, bytes, count, &written) != IO_OK || written != count)
        throw vesk::Exception(kErrShortWrite);
}

// Shifts make the byte order independent of the host: 0x12345678 becomes 78 56 34 12.
void PutLE32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

ScopedIO& ScopedIO::operator=(ScopedIO&& other) noexcept {
    // Without this test, moving an object onto itself would close its own handle and leave it
    // empty. Otherwise the handle held so far is closed before the new one is taken over, and the
    // source is emptied so that only one object owns it.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

int32_t ScopedIO::close() {
    IOObject* handle = handle_;
    // The member is emptied before the handle is closed, so a second close does nothing and
    // returns IO_OK.
    handle_ = nullptr;
    return handle != nullptr ? handle->close(handle) : IO_OK;
}

// The tag follows the prefix as eight hexadecimal digits: 0x10000102 gives "__substg1.0_10000102".
vesk::WString ValueStreamName(uint32_t tag) {
    vesk::WString name("__substg1.0_");
    name.appendInteger(tag, 8, 16, false, false);
    return name;
}

// Names one element of a multi-valued property: tag 0x80001102 with index 1 gives
// "__substg1.0_80001102-00000001".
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

// A failure gives an empty ScopedIO instead of an exception; the caller has to test it or pass
// result to learn the code.
ScopedIO CreateNamedStream(IOObject* storage, const vesk::WString& name, int32_t* result) {
    int32_t code = IO_OK;
    ScopedIO stream(CreateChild(storage, name, IO_KIND_STREAM, IO_FLAGS_STREAM, &code));
    if (result != nullptr) *result = code;
    return stream;
}

ScopedIO CreateSubStorage(IOObject* parent, const vesk::WString& name) {
    int32_t result = IO_OK;
    IOObject* handle = CreateChild(parent, name, IO_KIND_STORAGE, IO_FLAGS_STORAGE, &result);
    // Unlike a stream, a storage that cannot be created raises the code at once, because its
    // children would have no parent.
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

// Returns the number of bytes written and does not throw. A failing write counts as 0 even if part
// of it went out, so code that needs an exact size uses WriteFixed instead.
uint32_t WriteBytes(IOObject* stream, const void* buffer, uint32_t count) {
    if (stream == nullptr) return 0;
    uint32_t written = 0;
    if (stream->write(stream, buffer, count, &written) != IO_OK) return 0;
    return written;
}

uint32_t WriteWString(IOObject* stream, const vesk::WString& text) { return WriteUnits(stream, text.view()); }

uint32_t WriteUnits(IOObject* stream, std::u16string_view text) {
    const size_t units = text.size();
    if (units == 0) return 0;
    // On a little-endian host the text in memory already has the stream's UTF-16LE layout and goes
    // out without a copy. Other hosts build the bytes one unit at a time.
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

// Returns the text's size in bytes without a terminator. The result is 0 both for an empty text,
// whose stream still exists, and for a stream that could not be created.
uint32_t WriteStringStream(IOObject* storage, uint32_t tag, const vesk::WString& text) {
    ScopedIO stream = CreatePropertyStream(storage, tag);
    if (!stream) return 0;
    return WriteWString(stream.get(), text);
}

// Copies the element's text piece by piece, so that a long body is not held in memory whole. The
// result is in bytes, two for each unit written.
uint32_t CopyContentToStream(IOObject* stream, OLMXmlReader& reader) {
    uint32_t total = 0;
    vesk::WString chunk;
    while (reader.ReadContentBounded(chunk, kContentChunk)) {
        total += WriteWString(stream, chunk);
        chunk.clear();
    }
    return total;
}

// Converts the element's UTF-16 text to UTF-8 chunk by chunk and returns the bytes written. If
// keep is given, it also collects the unconverted text, which then does stay in memory whole.
uint32_t CopyContentToStreamUtf8(IOObject* stream, OLMXmlReader& reader, vesk::WString* keep) {
    uint32_t total = 0;
    vesk::WString chunk;
    // Not cleared on allocation: every byte written out is set first.
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    char16_t high = 0;  // a high surrogate that ended the previous chunk
    while (reader.ReadContentBounded(chunk, kContentChunk)) {
        if (keep != nullptr) keep->append(chunk);
        // At most 3 bytes a unit (a pair's 4 bytes come from 2 units), plus a cut pair's 3; grown
        // only, so that a chunk costs no clearing of the buffer.
        const size_t most = 3 * static_cast<size_t>(chunk.length()) + 3;
        if (capacity < most) {
            bytes.reset(new char[most]);
            capacity = most;
        }
        size_t n = 0;
        // Encodes one code point in 1 to 4 bytes: U+00E9 becomes C3 A9 and U+20AC becomes E2 82
        // AC. It does not check for room; the buffer size chosen above covers it.
        const auto put = [&](char32_t c) {
            if (c < 0x80) {
                bytes[n++] = static_cast<char>(c);
            } else if (c < 0x800) {
                bytes[n++] = static_cast<char>(0xC0 | c >> 6);
                bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes[n++] = static_cast<char>(0xE0 | c >> 12);
                bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
                bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                bytes[n++] = static_cast<char>(0xF0 | c >> 18);
                bytes[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
                bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
                bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        };
        const std::u16string_view units = chunk.view();
        for (size_t k = 0; k < units.size(); ++k) {
#if defined(__SSE2__)
            // Markup is mostly ASCII: eight units that all are go as eight bytes at once.
            if (high == 0 && units.size() - k >= 8) {
                const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + k));
                // Masking with 0xFF80 leaves zero only for units below 0x80, so a full mask in the
                // next test means that all eight are ASCII. A pending high surrogate rules this
                // path out, since the next unit has to settle it first.
                const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(eight, _mm_set1_epi16(-0x80)), _mm_setzero_si128());
                if (_mm_movemask_epi8(ascii) == 0xFFFF) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes.get() + n), _mm_packus_epi16(eight, eight));
                    n += 8;
                    // The loop's own increment adds the eighth unit.
                    k += 7;
                    continue;
                }
            }
#endif
            const char16_t unit = units[k];
            if (unit < 0x80 && high == 0) {
                bytes[n++] = static_cast<char>(unit);
                continue;
            }
            if (high != 0) {
                const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
                // Joins the two halves of a pair: D83D and DE00 give 0x10000 + (0x3D << 10) +
                // 0x200 = U+1F600. If the unit is no low surrogate, the pending half becomes
                // U+FFFD and the unit itself is still handled below.
                put(low ? 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD);
                high = 0;
                if (low) continue;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // Nothing is written yet, because the other half may be the first unit of the next
                // chunk; high therefore lives outside the chunk loop.
                high = unit;
            } else {
                // A low surrogate that arrives here has no high half before it and is replaced by
                // U+FFFD.
                put(unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
            }
        }
        total += WriteBytes(stream, bytes.get(), static_cast<uint32_t>(n));
    }
    if (high != 0) total += WriteBytes(stream, "\xEF\xBF\xBD", 3);  // U+FFFD for the unpaired high surrogate
    return total;
}

// Stores each text in its own indexed stream and its length in the stream named by the tag alone.
// Returns the size of that length stream, 12 for three texts, or 0 for an empty list or a failure.
uint32_t WriteMultiStringStreams(IOObject* storage, uint32_t tag, std::span<const vesk::WString> texts) {
    ScopedIO lengths = CreatePropertyStream(storage, tag);
    if (!lengths) return 0;
    try {
        uint32_t index = 0;
        for (const vesk::WString& text : texts) {
            ScopedIO element = CreateValueStream(storage, tag, index);
            const uint32_t bytes = WriteWString(element.get(), text);
            // This write throws when the element stream could not be created, so no length is
            // recorded for a missing element.
            WriteNullTerminator(element.get());
            element.close();
            // The length includes the 2-byte terminator: "Red" is recorded as 6 + 2 = 8.
            WriteUInt32(lengths.get(), bytes + 2);
            ++index;
        }
    } catch (const vesk::Exception&) {
        return 0;
    }
    return static_cast<uint32_t>(4 * texts.size());
}

// Writes a 16-byte record: tag, flags, then the value with its low half first. With low 2 and high
// 1 the value bytes are 02 00 00 00 01 00 00 00. A short write comes back as a code instead of an
// exception, so the caller must check the result.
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
