// Tests of archives without a zip directory whose members put their sizes in data descriptors.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/member_reader.h"
#include "support/olm_builder.h"

namespace {

// Builds zip members byte by byte in the form a streaming writer leaves them, with sizes and CRC
// after the data, and opens them as archives that have no directory. StreamedMember makes the
// bytes with the little-endian Put helpers, TempArchive writes them to a file and opens it, and
// ReadAll reads a member back. The tests then check how many members the scan finds, whether their
// data is whole, and which error names the damage. Deflated data marks its own end and can be
// measured; stored data cannot.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// Negative window bits give a bare deflate stream without zlib header or trailer, which is what
// zip method 8 holds.
std::string RawDeflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives an upper limit for the output, so one call with Z_FINISH can complete the
    // stream. The string is cut to the real size afterwards.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Forms of the record behind the data: with or without its signature, with 64-bit sizes, with one
// CRC bit flipped, or ending too early.
enum class Descriptor { Signed32, Unsigned32, Signed64, BadCrc, CutOff };

// A member written by a streaming tool: local sizes and CRC zero, flag bit 3, then the data and
// a descriptor in the given form.
std::string StreamedMember(const std::string& name, const std::string& data, uint16_t method, Descriptor form) {
    const bool wide = form == Descriptor::Signed64;
    const std::string stored = method == 8 ? RawDeflate(data) : data;
    std::string out;
    Put32(out, 0x04034b50);
    Put16(out, wide ? 45 : 20);
    // Bit 3 says that CRC and sizes follow the data; 0x0800 marks the name as UTF-8.
    Put16(out, 0x0008 | 0x0800);
    Put16(out, method);
    Put32(out, 0);  // time and date
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put16(out, static_cast<uint32_t>(name.size()));
    // The ZIP64 extra field takes 20 bytes: 2 for its id, 2 for its length and 16 for two 64-bit
    // sizes.
    Put16(out, wide ? 20 : 0);
    out += name;
    if (wide) {
        Put16(out, 1);
        Put16(out, 16);
        // The sizes stay zero here as well. What matters is that the field is present, which tells
        // a reader that the descriptor's sizes are 8 bytes wide.
        Put64(out, 0);
        Put64(out, 0);
    }
    out += stored;
    std::string d;
    if (form != Descriptor::Unsigned32) Put32(d, 0x08074b50);
    Put32(d, form == Descriptor::BadCrc ? Crc(data) ^ 1 : Crc(data));
    if (wide) {
        // The compressed size comes before the uncompressed one. For a stored member the two are
        // equal.
        Put64(d, stored.size());
        Put64(d, data.size());
    } else {
        Put32(d, static_cast<uint32_t>(stored.size()));
        Put32(d, static_cast<uint32_t>(data.size()));
    }
    // Six bytes hold the signature and just half of the CRC, so the descriptor ends inside its
    // second field.
    out += form == Descriptor::CutOff ? d.substr(0, 6) : d;
    return out;
}

struct TempArchive {
    // The path is set before the body runs, because writing and opening both need it. When opening
    // fails, the archive is null and the error text says why.
    explicit TempArchive(const std::string& bytes) : path(olmtest::tempPath("descriptor", ".olm")) {
        olmtest::writeFile(path, bytes);
        archive = olmhost::Archive::open(path, &error);
    }
    ~TempArchive() { std::remove(path.c_str()); }
    std::string path, error;
    std::shared_ptr<olmhost::Archive> archive;
};

// Reads a member whole; the reader's error when a read fails.
std::string ReadAll(olmhost::Archive& archive, uint64_t index, std::string* error) {
    auto reader = archive.openMember(index, error);
    if (reader == nullptr) return {};
    // The spare byte leaves room in the buffer after the last data byte, so the final read returns
    // 0 because the member has ended and not because no space was offered. It also lets a member
    // that is longer than announced show up.
    std::string data(reader->size() + 1, '\0');
    size_t done = 0;
    for (;;) {
        const int64_t got = reader->read(data.data() + done, data.size() - done);
        // A failed read drops the data read so far: the caller gets an empty string and the
        // reader's error.
        if (got < 0) return *error = reader->error(), std::string();
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    data.resize(done);
    return data;
}

TEST(RecoveredDescriptors, DeflatedMembersAreMeasuredAndTheScanGoesOn) {
    std::string payload;
    // Numbered lines compress well but are not one repeated byte, and they are long enough to take
    // more than a trivial deflate stream.
    for (int i = 0; i < 5000; ++i) payload += "line " + std::to_string(i) + "\r\n";
    struct Row {
        const char* what;
        Descriptor form;
        const char* firstError;  // "" when the first member reads whole
        // A wrong CRC still leaves 2 entries: the member's end is known, so the scan goes on and
        // the fault appears when the member is read. A cut descriptor leaves 1.
        size_t entries;
    };
    const Row rows[] = {
        {"signed descriptor", Descriptor::Signed32, "", 2},
        {"descriptor without signature", Descriptor::Unsigned32, "", 2},
        {"ZIP64 descriptor", Descriptor::Signed64, "", 2},
        {"descriptor with a wrong CRC", Descriptor::BadCrc, "CRC mismatch", 2},
        {"descriptor cut off", Descriptor::CutOff, "descriptor is cut off", 1},
    };
    for (const Row& row : rows) {
        std::string bytes = StreamedMember("a.xml", payload, 8, row.form);
        // A normally written member follows; it is found only when the first could be measured.
        if (row.form != Descriptor::CutOff) {
            olmtest::OlmBuilder second;
            second.file("b.xml", "<emails/>");
            std::vector<olmgen::ZipEntryInfo> index;
            const std::string b = second.build(&index);
            // The copy stops at the end of the second member's data and so leaves out the
            // builder's zip directory. With it, the archive would not need the scan this test is
            // about.
            bytes += b.substr(0, index[0].dataOffset + index[0].dataSize);
        }
        TempArchive t(bytes);
        ASSERT_NE(t.archive, nullptr) << row.what << ": " << t.error;
        EXPECT_TRUE(t.archive->recovered()) << row.what;
        // ASSERT stops the test when the count is wrong, before the reads below use an index that
        // is not there.
        ASSERT_EQ(t.archive->entryCount(), row.entries) << row.what << ": " << t.archive->recoveryNote();
        std::string error;
        const std::string first = ReadAll(*t.archive, 0, &error);
        if (*row.firstError == '\0') {
            EXPECT_EQ(first, payload) << row.what << ": " << error;
        } else {
            // The test looks for a part of the message, so the path and member name around it may
            // vary.
            EXPECT_NE(error.find(row.firstError), std::string::npos) << row.what << ": " << error;
        }
        if (row.entries == 2) {
            error.clear();
            EXPECT_EQ(ReadAll(*t.archive, 1, &error), "<emails/>") << row.what << ": " << error;
        }
    }
}

// A stored member whose size follows its data has no end that can be found soundly: it is listed
// as damaged and the scan stops there.
TEST(RecoveredDescriptors, AStoredMemberOfUnknownSizeEndsTheScan) {
    std::string bytes = StreamedMember("a.bin", "stored data", 0, Descriptor::Signed32);
    // This second member could be measured by itself. It must still not be listed, because the
    // scan has no sound way past the first.
    bytes += StreamedMember("b.bin", "more", 8, Descriptor::Signed32);
    TempArchive t(bytes);
    ASSERT_NE(t.archive, nullptr) << t.error;
    ASSERT_EQ(t.archive->entryCount(), 1u);
    std::string error;
    // The damaged member keeps its place in the list, but opening it fails with a message that
    // names it.
    EXPECT_EQ(t.archive->openMember(0, &error), nullptr);
    EXPECT_NE(error.find("a.bin"), std::string::npos) << error;
    EXPECT_NE(error.find("sizes follow its data"), std::string::npos) << error;
    EXPECT_NE(t.archive->recoveryNote().find("later entries are lost"), std::string::npos) << t.archive->recoveryNote();
}

// Corrupt deflate data cannot be measured either; the bytes are never taken for a member.
TEST(RecoveredDescriptors, CorruptDeflateDataEndsTheScan) {
    std::string bytes = StreamedMember("a.xml", std::string(10000, 'x'), 8, Descriptor::Signed32);
    // The stream starts after the 30 fixed header bytes and the 5 of "a.xml". A first byte of 0xFF
    // selects block type 3, which deflate reserves, so decoding fails at once.
    bytes[30 + 5] = '\xFF';  // the first bytes of the deflate stream
    bytes[30 + 6] = '\xFF';
    TempArchive t(bytes);
    ASSERT_NE(t.archive, nullptr) << t.error;
    ASSERT_EQ(t.archive->entryCount(), 1u);
    std::string error;
    EXPECT_EQ(t.archive->openMember(0, &error), nullptr);
    EXPECT_NE(error.find("corrupt deflate data"), std::string::npos) << error;
}

}  // namespace
