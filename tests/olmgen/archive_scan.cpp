// Independent views of an archive for the olmgen tests.
#include "archive_scan.h"

#include <expat.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace olmgen_test {
namespace {

// Turns archives and XML into plain structs that tests can compare field by field. readAll opens a
// file on disk, while walk and scanXml take bytes already in memory, which slurp can supply.
// Errors come back as text beside whatever was gathered before them. walk goes from the end record
// to the central directory, and from a central record to its local header, reading numbers through
// le, where the bytes 34 12 give 0x1234. The expat callbacks share one ScanState, passed as user
// data.
std::uint64_t le(std::string_view b, std::size_t off, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

std::vector<Member> readAll(const std::string& path, std::string& error) {
    std::vector<Member> out;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) {
        // A failed zip_open returns no archive handle to ask, so the message is built from the
        // bare error code.
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        error = std::string("zip_open: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return out;
    }
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        Member m;
        // The raw flag returns the name bytes as stored, without libzip converting them from a
        // guessed encoding.
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        m.name = name ? name : "";
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!f) {
            error = "cannot open " + m.name + ": " + zip_strerror(z);
            break;
        }
        char buf[65536];
        zip_int64_t got;
        while ((got = zip_fread(f, buf, sizeof buf)) > 0) m.data.append(buf, static_cast<std::size_t>(got));
        // A CRC mismatch shows up here as a negative count once the data has been read. The member
        // is still added below with the bytes that arrived, and then the loop stops.
        if (got < 0) error = "cannot read " + m.name + ": " + zip_file_strerror(f);
        zip_fclose(f);
        out.push_back(std::move(m));
        if (!error.empty()) break;
    }
    // Closes the archive without writing anything back to the file.
    zip_discard(z);
    return out;
}

RawArchive walk(std::string_view b) {
    RawArchive a;
    if (b.size() < 22) {
        a.error = "too short";
        return a;
    }
    // The end record is 22 bytes when it has no comment. Only that spot is tried, so an archive
    // with a trailing comment is reported as an error.
    const std::size_t end = b.size() - 22;
    if (le(b, end, 4) != 0x06054b50) {
        a.error = "no classic end record at the very end";
        return a;
    }
    a.endDisk = static_cast<std::uint16_t>(le(b, end + 4, 2));
    a.endCdDisk = static_cast<std::uint16_t>(le(b, end + 6, 2));
    a.endEntriesDisk = static_cast<std::uint16_t>(le(b, end + 8, 2));
    a.endEntries = static_cast<std::uint16_t>(le(b, end + 10, 2));
    a.endCdSize = static_cast<std::uint32_t>(le(b, end + 12, 4));
    a.endCdOffset = static_cast<std::uint32_t>(le(b, end + 16, 4));
    std::uint64_t cdOffset = a.endCdOffset, count = a.endEntries;
    // A ZIP64 locator is 20 bytes and stands directly before the classic end record. Its field at
    // offset 8 holds the position of the ZIP64 end record, whose count and directory offset then
    // replace the classic values.
    if (end >= 20 && le(b, end - 20, 4) == 0x07064b50) {
        const std::uint64_t e64 = le(b, end - 20 + 8, 8);
        if (e64 + 56 > b.size() || le(b, e64, 4) != 0x06064b50) {
            a.error = "ZIP64 locator points nowhere";
            return a;
        }
        a.hasZip64End = true;
        a.zip64Entries = le(b, e64 + 32, 8);
        count = a.zip64Entries;
        cdOffset = le(b, e64 + 48, 8);
    }
    std::size_t p = cdOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
        // A central record has 46 fixed bytes, followed by the name, the extra data and the
        // comment.
        if (p + 46 > b.size() || le(b, p, 4) != 0x02014b50) {
            a.error = "bad central record " + std::to_string(i);
            return a;
        }
        RawEntry e;
        e.flags = static_cast<std::uint16_t>(le(b, p + 8, 2));
        e.method = static_cast<std::uint16_t>(le(b, p + 10, 2));
        e.crc = static_cast<std::uint32_t>(le(b, p + 16, 4));
        e.centralCompressed = le(b, p + 20, 4);
        e.centralUncompressed = le(b, p + 24, 4);
        const std::size_t nameLen = le(b, p + 28, 2), extraLen = le(b, p + 30, 2), commentLen = le(b, p + 32, 2);
        e.localOffset = le(b, p + 42, 4);
        e.name.assign(b.substr(p + 46, nameLen));
        // ZIP64 extra: only the fields whose 32-bit slot is saturated, in this order.
        for (std::size_t x = p + 46 + nameLen; x + 4 <= p + 46 + nameLen + extraLen;) {
            const auto id = le(b, x, 2), len = le(b, x + 2, 2);
            if (id == 1) {
                std::size_t q = x + 4;
                // q moves on only for a field that is present. If just the compressed size is
                // saturated, its eight bytes come first, directly after the four-byte extra
                // header.
                if (e.centralUncompressed == 0xFFFFFFFF) { e.centralUncompressed = le(b, q, 8); q += 8; }
                if (e.centralCompressed == 0xFFFFFFFF) { e.centralCompressed = le(b, q, 8); q += 8; }
                if (e.localOffset == 0xFFFFFFFF) e.localOffset = le(b, q, 8);
            }
            x += 4 + len;
        }
        const std::size_t l = e.localOffset;
        if (l + 30 > b.size() || le(b, l, 4) != 0x04034b50) {
            a.error = "bad local header for " + e.name;
            return a;
        }
        // The 32-bit sizes are kept as stored, even when saturated, so tests can see them next to
        // the 64-bit ones.
        e.localCompressed32 = static_cast<std::uint32_t>(le(b, l + 18, 4));
        e.localUncompressed32 = static_cast<std::uint32_t>(le(b, l + 22, 4));
        // The local header has its own name and extra lengths, which may differ from those in the
        // central record.
        const std::size_t lName = le(b, l + 26, 2), lExtra = le(b, l + 28, 2);
        for (std::size_t x = l + 30 + lName; x + 4 <= l + 30 + lName + lExtra;) {
            const auto id = le(b, x, 2), len = le(b, x + 2, 2);
            // Sixteen bytes hold both sizes, the uncompressed one first.
            if (id == 1 && len >= 16) {
                e.localZip64Extra = true;
                e.localUncompressed64 = le(b, x + 4, 8);
                e.localCompressed64 = le(b, x + 12, 8);
            }
            x += 4 + len;
        }
        a.entries.push_back(std::move(e));
        p += 46 + nameLen + extraLen + commentLen;
    }
    // Reached only when every record and its local header had the right signature.
    a.ok = true;
    return a;
}

namespace {

// Position within the document during a scan. The text is what has arrived since the last tag, and
// leaf is true from a start tag until the next end tag.
struct ScanState {
    XmlScan* out = nullptr;
    int depth = 0;
    std::string text;
    bool leaf = false;
    std::vector<std::string> stack;
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<ScanState*>(user);
    ++s->depth;
    s->stack.emplace_back(name);
    // Starting a child drops text its parent had collected, so mixed content is not recorded.
    s->text.clear();
    s->leaf = true;
    bool preserve = false;
    std::map<std::string, std::string> a;
    for (int i = 0; attrs[i]; i += 2) {
        a[attrs[i]] = attrs[i + 1];
        if (std::strcmp(attrs[i], "xml:space") == 0 && std::strcmp(attrs[i + 1], "preserve") == 0) preserve = true;
    }
    if (s->depth == 1) {
        s->out->root = name;
        if (a.count("elementCount")) s->out->elementCount = a["elementCount"];
        // The root is left out of the counts and names below, which cover its descendants only.
        return;
    }
    if (s->depth == 2) ++s->out->items;
    s->out->names.insert(name);
    if (!preserve) ++s->out->elementsWithoutPreserve;
    if (std::strcmp(name, "messageAttachment") == 0) s->out->attachments.push_back(a);
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto* s = static_cast<ScanState*>(user);
    // For <a><b>x</b></a> below the root only b is recorded: its end clears leaf, so a is no
    // longer taken for one. The name is read from the stack before it is popped.
    if (s->leaf && s->depth > 1) s->out->texts.emplace_back(s->stack.back(), s->text);
    s->leaf = false;
    s->text.clear();
    s->stack.pop_back();
    --s->depth;
}

// Expat may deliver one run of text in several calls, so the pieces are appended.
void XMLCALL onText(void* user, const XML_Char* text, int len) {
    static_cast<ScanState*>(user)->text.append(text, static_cast<std::size_t>(len));
}

}  // namespace

XmlScan scanXml(std::string_view bytes) {
    XmlScan out;
    XML_Parser p = XML_ParserCreate("UTF-8");
    ScanState s;
    s.out = &out;
    XML_SetUserData(p, &s);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    // The whole document goes in as one final buffer, so an element left open is an error too.
    if (XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_ERROR) {
        std::ostringstream e;
        e << XML_ErrorString(XML_GetErrorCode(p)) << " at line " << XML_GetCurrentLineNumber(p);
        out.error = e.str();
    } else {
        out.ok = true;
    }
    XML_ParserFree(p);
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixturePath() {
    // The directory macro must expand to a string literal, as it is joined to the path by the
    // compiler.
    const std::string p = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    return std::filesystem::exists(p) ? p : std::string();
}

}  // namespace olmgen_test
