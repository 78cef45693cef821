// Test support: decodes a .msg compound file (property streams, value streams, name-id map, sub-storages) for byte-level asserts.
#include "support/msg_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace olmtest::msg {

namespace {

// Turns the entries of a parsed compound file into properties, recipients, attachments and named
// properties that a test can query. Parsing decodes the root storage first, because its list of
// child storages and its header drive the rest, then each recipient and attachment, and last the
// name-id map. Broken rules are appended to one shared problem list while decoding goes on with
// what is left. Named lookups join two results: the map turns a GUID and a name into an index, and
// the root's properties supply the type that completes the tag.
constexpr const char* kPropertiesName = "__properties_version1.0";
constexpr const char* kNameIdName = "__nameid_version1.0";

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

std::string tagText(uint32_t tag) { return "0x" + hex8(tag); }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Pairs bytes low first, so 41 00 becomes 0x0041. An odd last byte is dropped.
std::u16string u16Of(const Bytes& bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    return text;
}

// Bit 0x1000 marks the multi-valued form of a base type: 0x101F is the multi-valued form of
// 0x001F.
bool isMultiValued(uint16_t type) { return (type & 0x1000) != 0; }
bool hasValueStream(uint16_t type) {
    return type == 0x001F || type == 0x001E || type == 0x0102 || type == 0x000D || type == 0x0048 || isMultiValued(type);
}

// Decodes one storage's property stream and value streams; header is 32 bytes at the top level.
void decodeStorage(const cfb::Document& doc, Storage& storage, size_t headerSize, std::vector<std::string>& problems) {
    const std::string prefix = storage.path.empty() ? "" : storage.path + "/";
    const std::string where = storage.path.empty() ? "root" : storage.path;
    if (const cfb::Entry* self = doc.find(storage.path)) storage.clsid = self->clsid;
    for (const cfb::Entry* child : doc.children(storage.path)) {
        const std::string name = cfb::toUtf8(child->name);
        // Only streams keep their bytes here; the names of child storages are merely listed, and
        // parse picks from them which ones to decode.
        if (child->type == cfb::kStream) storage.streams[name] = child->data;
        else storage.storages.push_back(name);
    }
    const Bytes* props = storage.stream(kPropertiesName);
    // Without a property stream, hasProperties stays false and the header stays empty, which lets
    // parse skip its header check for this storage.
    if (props == nullptr) {
        problems.push_back(where + ": no " + kPropertiesName);
        return;
    }
    storage.hasProperties = true;
    // The size test must come first, since the unsigned subtraction would wrap for a stream
    // shorter than its header. With a 32-byte header, 64 bytes hold two entries, while 56 bytes
    // leave a remainder of 8 and are reported.
    if (props->size() < headerSize || (props->size() - headerSize) % 16 != 0) {
        problems.push_back(where + ": property stream of " + std::to_string(props->size()) + " bytes");
        // The header keeps whatever bytes exist, so a short one can still be inspected; no entries
        // are decoded.
        storage.header.assign(props->begin(), props->begin() + static_cast<long>(std::min(headerSize, props->size())));
        return;
    }
    storage.header.assign(props->begin(), props->begin() + static_cast<long>(headerSize));
    for (size_t off = headerSize; off + 16 <= props->size(); off += 16) {
        Prop p;
        // Each 16-byte entry holds the tag, the flags and 8 value bytes, which are joined from two
        // little-endian halves.
        p.tag = le32(*props, off);
        p.flags = le32(*props, off + 4);
        p.value = le32(*props, off + 8) | static_cast<uint64_t>(le32(*props, off + 12)) << 32;
        // The stream name carries the whole tag in upper-case hex, so tag 0x0037001F looks for
        // "__substg1.0_0037001F".
        const std::string streamName = "__substg1.0_" + hex8(p.tag);
        if (const Bytes* s = storage.stream(streamName)) {
            p.stream = *s;
            p.hasStream = true;
        }
        const std::string what = where + " " + tagText(p.tag);
        if (hasValueStream(p.type()) && !p.hasStream) problems.push_back(what + ": no value stream");
        if (p.hasStream && !isMultiValued(p.type())) {
            // A string's recorded size counts a two-byte terminator that the stream leaves out:
            // "Hi" takes 4 bytes in the stream and is recorded as 6. Binary sizes match the stream
            // exactly.
            const uint64_t expected = p.type() == 0x001F ? p.stream.size() + 2 : p.stream.size();
            if (p.type() == 0x001F || p.type() == 0x0102) {
                if (p.low() != expected || p.high() != 0)
                    problems.push_back(what + ": size " + std::to_string(p.low()) + " for a stream of " +
                                       std::to_string(p.stream.size()) + " bytes");
            }
        }
        if (p.hasStream && isMultiValued(p.type())) {
            // For a multi-valued property the main stream is a table of lengths, with 8 bytes per
            // element for type 0x1102 and 4 for the others. A 24-byte table of type 0x1102
            // therefore describes three elements.
            const size_t per = p.type() == 0x1102 ? 8 : 4;
            const size_t count = p.stream.size() / per;
            if (p.stream.size() % per != 0 || p.low() != p.stream.size())
                problems.push_back(what + ": multi-valued size " + std::to_string(p.low()) + ", length stream of " +
                                   std::to_string(p.stream.size()) + " bytes");
            for (size_t i = 0; i < count; ++i) {
                const Bytes* e = storage.stream(streamName + "-" + hex8(static_cast<uint32_t>(i)));
                if (e == nullptr) {
                    problems.push_back(what + ": no element stream " + std::to_string(i));
                    // The empty placeholder keeps the later elements at their own index.
                    p.elements.emplace_back();
                    continue;
                }
                p.elements.push_back(*e);
                // The length sits in the first four bytes of a table slot, whichever slot size
                // applies.
                if (le32(p.stream, i * per) != e->size())
                    problems.push_back(what + ": element " + std::to_string(i) + " length " +
                                       std::to_string(le32(p.stream, i * per)) + " for " + std::to_string(e->size()) +
                                       " bytes");
            }
        }
        if (p.flags != 6 && p.flags != 2 && p.flags != 4) problems.push_back(what + ": flags " + std::to_string(p.flags));
        // Entries with problems are stored too, so tests can still look at them.
        storage.props.push_back(std::move(p));
    }
}

void decodeNameId(const cfb::Document& doc, Msg& msg) {
    // A file without the name-id storage is not reported as a problem; only hasNameId tells the
    // difference.
    if (doc.find(kNameIdName) == nullptr) return;
    msg.hasNameId = true;
    for (const cfb::Entry* child : doc.children(kNameIdName)) msg.nameIdStreams.push_back(cfb::toUtf8(child->name));
    // A missing stream is reported and leaves its output empty, so the loops below simply find
    // nothing to decode.
    auto streamOf = [&](const char* name, Bytes& out) {
        const cfb::Entry* e = doc.find(std::string(kNameIdName) + "/" + name);
        if (e == nullptr) {
            msg.problems.push_back(std::string("name-id: no ") + name);
            return;
        }
        out = e->data;
    };
    streamOf("__substg1.0_00020102", msg.guidStream);
    streamOf("__substg1.0_00030102", msg.entryStream);
    streamOf("__substg1.0_00040102", msg.stringStream);
    for (const std::string& name : msg.nameIdStreams) {
        // The prefix takes 13 characters, the bucket number three hex digits and the type four, 20
        // in all. "__substg1.0_101E0102" yields "01E", bucket 30. The GUID, entry and string
        // streams begin with 0 after the underscore and are passed over.
        if (name.size() != 20 || !startsWith(name, "__substg1.0_1") || name.substr(16) != "0102") continue;
        const uint32_t n = static_cast<uint32_t>(std::stoul(name.substr(13, 3), nullptr, 16));
        if (const cfb::Entry* e = doc.find(std::string(kNameIdName) + "/" + name)) msg.buckets[n] = e->data;
    }
    if (msg.guidStream.size() % 16 != 0) msg.problems.push_back("name-id: GUID stream of " + std::to_string(msg.guidStream.size()) + " bytes");
    // Only complete 16-byte groups become GUIDs; leftover bytes have been reported above.
    for (size_t off = 0; off + 16 <= msg.guidStream.size(); off += 16) {
        Guid g;
        std::copy_n(msg.guidStream.begin() + static_cast<long>(off), 16, g.begin());
        msg.guids.push_back(g);
    }
    if (msg.entryStream.size() % 8 != 0) msg.problems.push_back("name-id: entry stream of " + std::to_string(msg.entryStream.size()) + " bytes");
    for (size_t off = 0; off + 8 <= msg.entryStream.size(); off += 8) {
        NamedEntry e;
        e.first = le32(msg.entryStream, off);
        e.indexKind = le16(msg.entryStream, off + 4);
        e.index = le16(msg.entryStream, off + 6);
        // The lowest bit tells string names from numeric ones and the other 15 bits are the GUID
        // index: 0x0007 is a string name with GUID index 3, the first GUID in the stream.
        e.isString = (e.indexKind & 1) != 0;
        e.guidIndex = static_cast<uint16_t>(e.indexKind >> 1);
        if (e.guidIndex == 1) {
            e.guid = {0x28, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};  // PS_MAPI
        } else if (e.guidIndex == 2) {
            e.guid = guid::PS_PUBLIC_STRINGS;
        } else if (e.guidIndex >= 3 && e.guidIndex - 3u < msg.guids.size()) {
            e.guid = msg.guids[e.guidIndex - 3u];
        } else {
            // Index 0 or one beyond the stream leaves the GUID all zero, and decoding of the entry
            // continues.
            msg.problems.push_back("name-id: entry " + std::to_string(off / 8) + " has GUID index " + std::to_string(e.guidIndex));
        }
        // A numeric name is hashed by its LID as it stands; a string name replaces this with the
        // checksum of its text.
        uint32_t hash = e.first;
        if (e.isString) {
            if (e.first + 4 > msg.stringStream.size()) {
                msg.problems.push_back("name-id: string offset " + std::to_string(e.first) + " out of range");
            } else {
                // The string stream holds a four-byte length in bytes, not characters, followed by
                // the text.
                const uint32_t length = le32(msg.stringStream, e.first);
                if (e.first + 4 + length > msg.stringStream.size()) {
                    msg.problems.push_back("name-id: string at " + std::to_string(e.first) + " runs past the stream");
                } else {
                    Bytes raw(msg.stringStream.begin() + e.first + 4, msg.stringStream.begin() + e.first + 4 + length);
                    e.name = u16Of(raw);
                    // The bucket hash of a string name: CRC-32 (reflected, initial 0, no final
                    // complement) over its UTF-16LE bytes.
                    uint32_t crc = 0;
                    for (uint8_t b : raw) {
                        crc ^= b;
                        // The mask is all ones when the low bit is set and zero otherwise, so the
                        // polynomial is applied without a branch.
                        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
                    }
                    hash = crc;
                }
            }
        } else {
            e.lid = e.first;
        }
        // Every entry must be found again in its hash bucket.
        const uint32_t n = (hash ^ e.indexKind) % 31;
        // For LID 0x8502 with indexKind 6, the exclusive or gives 0x8504, or 34052, and the
        // remainder by 31 is 14, so the entry belongs in "__substg1.0_100E0102".
        const auto bucket = msg.buckets.find(n);
        bool found = false;
        if (bucket != msg.buckets.end()) {
            // A bucket record has the layout of an entry but holds the hash in place of the string
            // offset. All three fields must match.
            for (size_t b = 0; b + 8 <= bucket->second.size(); b += 8)
                found |= le32(bucket->second, b) == hash && le16(bucket->second, b + 4) == e.indexKind &&
                         le16(bucket->second, b + 6) == e.index;
        }
        if (!found) msg.problems.push_back("name-id: entry " + std::to_string(off / 8) + " missing from bucket " + std::to_string(n));
        msg.nameEntries.push_back(std::move(e));
    }
}

}  // namespace

// Reading past the end gives 0 instead of failing, which parse relies on for short headers. A
// caller that must tell this from a stored zero has to check the size itself.
uint32_t le32(const Bytes& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) return 0;
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

uint16_t le16(const Bytes& bytes, size_t offset) {
    if (offset + 2 > bytes.size()) return 0;
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Four characters are just enough for a space, two digits and the terminator.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += byte;
    }
    return out;
}

// Writes each code unit low byte first, the reverse of u16Of, and adds no terminator.
Bytes utf16le(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

double Prop::f64() const {
    double d;
    // Copies the bit pattern; a cast would convert the integer's numeric value instead.
    std::memcpy(&d, &value, sizeof d);
    return d;
}

Bytes Prop::valueBytes() const {
    Bytes out(8);
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

std::u16string Prop::u16() const { return u16Of(stream); }

std::string Prop::str() const { return cfb::toUtf8(u16()); }

// Removes at most one terminator per element. An element whose stream was missing comes out as an
// empty text, just like a stored empty string.
std::vector<std::string> Prop::strs() const {
    std::vector<std::string> out;
    for (const Bytes& e : elements) {
        std::u16string text = u16Of(e);
        if (!text.empty() && text.back() == u'\0') text.pop_back();
        out.push_back(cfb::toUtf8(text));
    }
    return out;
}

// Returns the first match when a tag occurs twice; use all to see duplicates. The pointer refers
// into props and is invalidated when that vector changes or goes away.
const Prop* Storage::find(uint32_t tag) const {
    for (const Prop& p : props)
        if (p.tag == tag) return &p;
    return nullptr;
}

const Prop& Storage::prop(uint32_t tag) const {
    if (const Prop* p = find(tag)) return *p;
    throw std::out_of_range((path.empty() ? std::string("root") : path) + " has no property " + tagText(tag));
}

std::vector<const Prop*> Storage::all(uint32_t tag) const {
    std::vector<const Prop*> out;
    for (const Prop& p : props)
        if (p.tag == tag) out.push_back(&p);
    return out;
}

std::vector<uint32_t> Storage::tags() const {
    std::vector<uint32_t> out;
    for (const Prop& p : props) out.push_back(p.tag);
    return out;
}

// Null means there is no such stream, while an empty stream gives a pointer to empty bytes.
const Bytes* Storage::stream(const std::string& name) const {
    const auto it = streams.find(name);
    return it == streams.end() ? nullptr : &it->second;
}

Msg Msg::parse(std::span<const uint8_t> bytes) {
    Msg msg;
    msg.doc = cfb::read(bytes);
    msg.problems = msg.doc.problems;
    if (msg.doc.entries.empty()) {
        msg.problems.push_back("not a compound file");
        return msg;
    }
    // The message is itself the root storage, with an empty path, so its own fields are filled
    // here.
    decodeStorage(msg.doc, msg, 32, msg.problems);
    // These are the figures as stored in the header, kept apart from the number of storages
    // decoded below. They read as 0 when the header is missing or too short.
    msg.nextRecipientId = le32(msg.header, 8);
    msg.nextAttachmentId = le32(msg.header, 12);
    msg.recipientCount = le32(msg.header, 16);
    msg.attachmentCount = le32(msg.header, 20);
    for (const std::string& name : msg.storages) {
        if (startsWith(name, "__recip_version1.0_#") || startsWith(name, "__attach_version1.0_#")) {
            Storage sub;
            sub.path = name;
            decodeStorage(msg.doc, sub, 8, msg.problems);
            // The 8 header bytes are expected to be zero. The hasProperties test avoids a second
            // report for a storage without a property stream.
            if (sub.header != Bytes(8, 0) && sub.hasProperties) msg.problems.push_back(name + ": header " + hex(sub.header));
            (startsWith(name, "__recip") ? msg.recipients : msg.attachments).push_back(std::move(sub));
        }
    }
    auto byName = [](const Storage& a, const Storage& b) { return a.path < b.path; };
    std::sort(msg.recipients.begin(), msg.recipients.end(), byName);
    std::sort(msg.attachments.begin(), msg.attachments.end(), byName);
    decodeNameId(msg.doc, msg);
    return msg;
}

Msg Msg::parseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened reads as zero bytes, and parse receives an empty span.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(bytes);
}

std::string Msg::problemText() const {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    return out;
}

// Matches the id alone, because the name map gives an index but no property type.
const Prop* Msg::propById(uint16_t id) const {
    for (const Prop& p : props)
        if (p.id() == id) return &p;
    return nullptr;
}

uint32_t Msg::namedTag(const Guid& set, uint32_t lid) const {
    for (const NamedEntry& e : nameEntries) {
        if (e.isString || e.guid != set || e.lid != lid) continue;
        // An entry whose id the message does not use is passed over and the search goes on. Index
        // 3 gives id 0x8003, and a property of type 0x0003 then yields tag 0x80030003.
        if (const Prop* p = propById(static_cast<uint16_t>(0x8000 + e.index))) return p->tag;
    }
    return 0;
}

uint32_t Msg::namedTag(const Guid& set, const std::u16string& name) const {
    for (const NamedEntry& e : nameEntries) {
        // Names are compared code unit by code unit, so case matters.
        if (!e.isString || e.guid != set || e.name != name) continue;
        if (const Prop* p = propById(static_cast<uint16_t>(0x8000 + e.index))) return p->tag;
    }
    return 0;
}

const Prop& Msg::named(const Guid& set, uint32_t lid) const {
    const uint32_t tag = namedTag(set, lid);
    // A tag of 0 covers both a name missing from the map and a mapped name that no root property
    // uses.
    if (tag == 0) throw std::out_of_range("no named property with LID 0x" + hex8(lid));
    return prop(tag);
}

const Prop& Msg::named(const Guid& set, const std::u16string& name) const {
    const uint32_t tag = namedTag(set, name);
    if (tag == 0) throw std::out_of_range("no named property named " + cfb::toUtf8(name));
    return prop(tag);
}

}  // namespace olmtest::msg
