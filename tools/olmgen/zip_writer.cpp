// Streaming zip writer: local headers patched after the data, central directory spilled to a
// temporary file past a few megabytes so that millions of entries stay memory-bounded.
#include "olmgen/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace olmgen {
namespace {

// Writes a zip archive front to back into a ByteSink, going back only to patch local headers. Each
// member passes through startEntry, which emits a header with placeholders, then its data, then
// finishEntry, which patches the header and queues a central directory record. open_ holds the
// state of the one member in progress, so members cannot overlap. finish() appends the queued
// records and the end records; it does not close the sink, so a FileSink still needs its own
// close() afterwards.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionClassic = 20;
// Real exports mark every entry, files included, with this Unix mode word (drwxr-xr-x).
constexpr std::uint32_t kExternalAttrs = 0x41ED0000;
// Once the pending central records reach this size (8 MiB), appendCentral moves them to the
// temporary file.
constexpr std::size_t kCentralSpillAt = 8u << 20;
// Bytes of a local header before the name. finishEntry uses it to find the extra field, so it must
// match what startEntry writes.
constexpr std::size_t kLocalFixed = 30;
// A 2-byte id, a 2-byte length and two 8-byte sizes.
constexpr std::size_t kLocalZip64Extra = 20;

// The put functions write the low byte first by shifting, so the output does not depend on the
// host's byte order: kLocalSig comes out as 50 4B 03 04.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::string le32(std::uint32_t v) {
    std::string s;
    put32(s, v);
    return s;
}

// Continues a running CRC: pass 0 for the first piece and the previous result after that. Empty
// data returns crc unchanged.
std::uint32_t crcOf(std::uint32_t crc, std::string_view data) {
    // zlib takes 32-bit lengths; feed large spans in pieces.
    while (!data.empty()) {
        auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n));
        data.remove_prefix(n);
    }
    return crc;
}

// Clamps at zero instead of wrapping: size 10 with delta -3 gives 7, with delta -20 gives 0.
std::uint64_t applyDelta(std::uint64_t size, std::int64_t delta) {
    if (delta < 0 && static_cast<std::uint64_t>(-delta) > size) return 0;
    // The cast of a negative delta wraps modulo 2^64, so the addition subtracts its magnitude.
    return size + static_cast<std::uint64_t>(delta);
}

}  // namespace

// Packs the fields as DOS does, with seconds in steps of two, so odd seconds round down.
// 2018-06-21 18:12:24 gives date 0x4CD5 and time 0x918C. The year has 7 bits counted from 1980,
// and no field is range-checked.
DosStamp DosStamp::from(int year, int month, int day, int hour, int minute, int second) {
    DosStamp s;
    s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    s.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return s;
}

void MemorySink::append(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
}

void MemorySink::patch(std::uint64_t offset, const void* data, std::size_t size) {
    if (offset + size > bytes_.size()) throw std::logic_error("patch past the end of the archive");
    std::memcpy(bytes_.data() + offset, data, size);
}

namespace {
constexpr std::size_t kFileBuffer = 4u << 20;
}

FileSink::FileSink(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail();
    buffer_.reserve(kFileBuffer);
}

// Does not flush: bytes still in the buffer reach the file only if close() was called before.
FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

void FileSink::fail() const {
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

// Loops because pwrite may write less than asked or be interrupted by a signal. It takes an
// explicit offset, so patches and appends do not disturb each other through a shared file
// position.
void FileSink::writeAt(std::uint64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail();
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void FileSink::flush() {
    writeAt(flushed_, buffer_.data(), buffer_.size());
    flushed_ += buffer_.size();
    buffer_.clear();
}

void FileSink::append(const void* data, std::size_t size) {
    if (fd_ < 0) throw std::logic_error("write after close");
    // Flushing before the size test keeps bytes in order: when a large block goes straight to the
    // file below, the buffer is already empty and the block belongs at flushed_.
    if (buffer_.size() + size > kFileBuffer) flush();
    if (size >= kFileBuffer) {
        writeAt(flushed_, static_cast<const char*>(data), size);
        flushed_ += size;
        return;
    }
    buffer_.append(static_cast<const char*>(data), size);
}

void FileSink::patch(std::uint64_t offset, const void* data, std::size_t size) {
    if (fd_ < 0) throw std::logic_error("write after close");
    if (offset + size > this->size()) throw std::logic_error("patch past the end of the archive");
    const char* p = static_cast<const char*>(data);
    // A patch may straddle the boundary. With flushed_ = 100, offset 96 and size 8, four bytes go
    // to the file and four to the start of the buffer.
    if (offset < flushed_) {
        const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, flushed_ - offset));
        writeAt(offset, p, head);
        p += head;
        size -= head;
        offset += head;
    }
    if (size) std::memcpy(buffer_.data() + (offset - flushed_), p, size);
}

// Calling it again does nothing. If flush() throws, fd_ is still set and the destructor closes the
// descriptor.
void FileSink::close() {
    if (fd_ < 0) return;
    flush();
    const int fd = fd_;
    // Cleared before ::close, so a failed close is not repeated by the destructor.
    fd_ = -1;
    if (::close(fd) != 0) fail();
}

// State of the member being written. It lives on the heap behind open_ and must not move once
// deflate is set up, because zlib's internal state points back to z.
struct ZipWriter::Open {
    ZipEntryInfo info;
    bool utf8 = true;
    bool streaming = false;
    std::uint32_t crc = 0;
    std::uint64_t uncompressed = 0;
    // Set only after deflateInit2 succeeds, so the destructor frees zlib's state exactly when
    // there is some, also when an exception drops the member.
    bool zInit = false;
    // Zeroed, which makes zlib use its default allocator.
    z_stream z{};
    ~Open() {
        if (zInit) deflateEnd(&z);
    }
};

ZipWriter::ZipWriter(ByteSink& sink) : ZipWriter(sink, Settings{}) {}

ZipWriter::ZipWriter(ByteSink& sink, Settings settings) : sink_(sink), settings_(settings) {}

ZipWriter::~ZipWriter() {
    if (spill_) std::fclose(spill_);
}

// Opens a member and writes its local header with the CRC and sizes left as placeholders. The
// checks come before any output, so a refused call leaves the archive as it was.
void ZipWriter::startEntry(std::string_view name, Method method, bool utf8) {
    if (finished_) throw std::logic_error("archive already finished");
    if (open_) throw std::logic_error("a member is still open");
    if (name.size() > 0xFFFF) throw std::invalid_argument("member name too long");
    open_ = std::make_unique<Open>();
    open_->info.name.assign(name);
    open_->info.method = method;
    // Must be read before the header is appended; finishEntry computes its patch positions and the
    // central record's offset from it.
    open_->info.localOffset = sink_.size();
    open_->utf8 = utf8;

    std::string h;
    put32(h, kLocalSig);
    put16(h, settings_.zip64 ? kVersionZip64 : kVersionClassic);
    put16(h, utf8 ? kUtf8Flag : 0);
    put16(h, static_cast<std::uint16_t>(method));
    put16(h, settings_.stamp.time);
    put16(h, settings_.stamp.date);
    put32(h, 0);  // CRC, patched
    // All ones in the 32-bit size fields tells readers to take the sizes from the ZIP64 extra
    // field, which is where finishEntry patches them.
    put32(h, settings_.zip64 ? 0xFFFFFFFFu : 0);
    put32(h, settings_.zip64 ? 0xFFFFFFFFu : 0);
    put16(h, static_cast<std::uint16_t>(name.size()));
    put16(h, settings_.zip64 ? static_cast<std::uint16_t>(kLocalZip64Extra) : 0);
    h.append(name);
    if (settings_.zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, 0);  // uncompressed size, patched
        put64(h, 0);  // compressed size, patched
    }
    sink_.append(h.data(), h.size());
    open_->info.dataOffset = sink_.size();
}

// Completes the open member: patches its local header, queues its central record and releases
// open_. The declared values are stored as given, and only dataSize is measured, so addFile can
// declare sizes that differ from the data.
void ZipWriter::finishEntry(std::uint32_t crc, std::uint64_t declaredComp, std::uint64_t declaredUncomp) {
    Open& e = *open_;
    e.info.crc = crc;
    e.info.dataSize = sink_.size() - e.info.dataOffset;
    e.info.declaredCompressed = declaredComp;
    e.info.declaredUncompressed = declaredUncomp;
    const std::uint64_t off = e.info.localOffset;
    const std::size_t nameLen = e.info.name.size();

    // 0xFFFFFFFF is the ZIP64 marker, so the largest value a classic 32-bit field can hold is
    // 0xFFFFFFFE.
    if (!settings_.zip64 && (declaredComp > 0xFFFFFFFEu || declaredUncomp > 0xFFFFFFFEu || off > 0xFFFFFFFEu))
        throw std::runtime_error("archive needs ZIP64 but it was turned off");

    std::string crcBytes = le32(crc);
    // The CRC follows the signature (4 bytes) and five 2-byte fields, hence offset 14.
    sink_.patch(off + 14, crcBytes.data(), 4);
    if (settings_.zip64) {
        std::string sizes;
        put64(sizes, declaredUncomp);
        put64(sizes, declaredComp);
        // The 4 skipped bytes are the extra field's id and length. Here the uncompressed size
        // comes first; the classic fields below have the compressed size first.
        sink_.patch(off + kLocalFixed + nameLen + 4, sizes.data(), sizes.size());
    } else {
        std::string sizes;
        put32(sizes, static_cast<std::uint32_t>(declaredComp));
        put32(sizes, static_cast<std::uint32_t>(declaredUncomp));
        sink_.patch(off + 18, sizes.data(), sizes.size());
    }

    std::string c;
    put32(c, kCentralSig);
    put16(c, settings_.zip64 ? kVersionZip64 : kVersionClassic);  // made by: version, host 0
    // Real exports claim version 1.0 here while their local headers claim 4.5.
    put16(c, settings_.zip64 ? 10 : kVersionClassic);
    put16(c, e.utf8 ? kUtf8Flag : 0);
    put16(c, static_cast<std::uint16_t>(e.info.method));
    put16(c, settings_.stamp.time);
    put16(c, settings_.stamp.date);
    put32(c, crc);
    put32(c, settings_.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(declaredComp));
    put32(c, settings_.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(declaredUncomp));
    put16(c, static_cast<std::uint16_t>(nameLen));
    // 4 bytes of id and length plus the 24 bytes of two sizes and the header offset.
    put16(c, settings_.zip64 ? 28 : 0);
    put16(c, 0);  // comment
    put16(c, 0);  // disk
    put16(c, 0);  // internal attributes
    put32(c, kExternalAttrs);
    put32(c, settings_.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(off));
    c.append(e.info.name);
    if (settings_.zip64) {
        put16(c, 0x0001);
        put16(c, 24);
        put64(c, declaredUncomp);
        put64(c, declaredComp);
        put64(c, off);
    }
    appendCentral(c);
    ++entryCount_;
    // Moves the name out of the entry, so this has to come after the record is built. After the
    // reset below, e refers to a destroyed object.
    if (settings_.keepIndex) index_.push_back(std::move(e.info));
    open_.reset();
}

// centralSize_ counts spilled and pending bytes alike, because the end records need the total.
// Spilling whole batches keeps central_ below the limit between calls.
void ZipWriter::appendCentral(const std::string& record) {
    central_ += record;
    centralSize_ += record.size();
    if (central_.size() >= kCentralSpillAt) {
        if (!spill_) {
            spill_ = std::tmpfile();
            if (!spill_) throw std::runtime_error("cannot create a temporary file for the central directory");
        }
        if (std::fwrite(central_.data(), 1, central_.size(), spill_) != central_.size())
            throw std::runtime_error("cannot write the central directory spill file");
        central_.clear();
    }
}

void ZipWriter::addFolder(std::string_view name) {
    startEntry(name, Method::Stored, true);
    finishEntry(0, 0, 0);
}

// Writes a whole member in one call. The data itself goes out in full; the faults change only what
// the headers declare.
void ZipWriter::addFile(std::string_view name, std::string_view data, Method method, const MemberFaults& faults) {
    startEntry(name, method, faults.utf8Flag);
    std::uint32_t crc = 0;
    if (method == Method::Stored) {
        std::string_view covered = data;
        // A negative delta shortens the declared size, so the CRC is taken over that prefix: 10
        // bytes with delta -3 are checksummed as 7, though all 10 are written.
        if (faults.sizeDelta < 0) covered = data.substr(0, applyDelta(data.size(), faults.sizeDelta));
        crc = crcOf(0, covered);
        sink_.append(data.data(), data.size());
    } else {
        // write() refuses a member that is not marked as streaming.
        open_->streaming = true;
        write(data);
        crc = open_->crc;
        finishDeflate();
    }
    // Measured from the sink, since the deflated size is known only after finishDeflate() has run.
    const std::uint64_t comp = sink_.size() - open_->info.dataOffset;
    // Inverting every bit guarantees a value different from the right one.
    if (faults.badCrc) crc ^= 0xFFFFFFFFu;
    const std::uint64_t uncomp = faults.declaredUncompressed != 0 ? faults.declaredUncompressed
                                                                   : applyDelta(data.size(), faults.sizeDelta);
    finishEntry(crc, applyDelta(comp, faults.sizeDelta), uncomp);
}

// Sets up compression on first use, so stored members and folders never allocate zlib state.
void ZipWriter::ensureDeflate() {
    Open& e = *open_;
    if (e.zInit) return;
    // Raw deflate (no zlib header), as zip wants it.
    if (deflateInit2(&e.z, settings_.deflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    e.zInit = true;
}

void ZipWriter::finishDeflate() {
    // With no data written the stream was never set up, and an empty deflated member still needs a
    // valid, ended deflate stream.
    ensureDeflate();
    Open& e = *open_;
    char out[64 * 1024];
    int rc;
    do {
        e.z.next_in = nullptr;
        e.z.avail_in = 0;
        e.z.next_out = reinterpret_cast<Bytef*>(out);
        e.z.avail_out = sizeof out;
        rc = deflate(&e.z, Z_FINISH);
        // Z_OK means more output is waiting than fitted in out, so the loop runs until
        // Z_STREAM_END.
        sink_.append(out, sizeof out - e.z.avail_out);
    } while (rc == Z_OK);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
}

void ZipWriter::beginFile(std::string_view name, Method method) {
    startEntry(name, method, true);
    open_->streaming = true;
}

void ZipWriter::write(std::string_view data) {
    if (!open_ || !open_->streaming) throw std::logic_error("write without an open member");
    Open& e = *open_;
    // Covers the data before compression, as zip requires, so it comes ahead of the method check.
    e.crc = crcOf(e.crc, data);
    e.uncompressed += data.size();
    if (e.info.method == Method::Stored) {
        sink_.append(data.data(), data.size());
        return;
    }
    ensureDeflate();
    char out[64 * 1024];
    while (!data.empty()) {
        auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
        e.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        e.z.avail_in = n;
        do {
            e.z.next_out = reinterpret_cast<Bytef*>(out);
            e.z.avail_out = sizeof out;
            if (deflate(&e.z, Z_NO_FLUSH) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
            sink_.append(out, sizeof out - e.z.avail_out);
        } while (e.z.avail_out == 0);
        data.remove_prefix(n);
    }
}

void ZipWriter::endFile() {
    if (!open_ || !open_->streaming) throw std::logic_error("endFile without an open member");
    Open& e = *open_;
    if (e.info.method == Method::Deflated) finishDeflate();
    std::uint64_t comp = sink_.size() - e.info.dataOffset;
    finishEntry(e.crc, comp, e.uncompressed);
}

// A second call returns at once. An open member is an error, because its central record would be
// absent.
void ZipWriter::finish() {
    if (finished_) return;
    if (open_) throw std::logic_error("a member is still open");
    finished_ = true;
    // Taken before any central record is appended; the end records point here.
    const std::uint64_t cdOffset = sink_.size();
    if (spill_) {
        // Spilled records are older than those in central_, so they go first to keep the directory
        // in the order the members were added.
        std::rewind(spill_);
        std::string buf(1u << 20, '\0');
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), spill_)) > 0) sink_.append(buf.data(), n);
        std::fclose(spill_);
        spill_ = nullptr;
    }
    sink_.append(central_.data(), central_.size());
    central_.clear();
    central_.shrink_to_fit();

    std::string t;
    if (settings_.zip64) {
        const std::uint64_t end64Offset = sink_.size();
        put32(t, kEnd64Sig);
        // The record's size without its first 12 bytes, the signature and this field itself: 56 -
        // 12 = 44.
        put64(t, 44);
        put16(t, kVersionZip64);
        put16(t, 10);
        put32(t, 0);
        put32(t, 0);
        put64(t, entryCount_);
        put64(t, entryCount_);
        put64(t, centralSize_);
        put64(t, cdOffset);
        put32(t, kLocator64Sig);
        put32(t, 0);
        put64(t, end64Offset);
        put32(t, 1);
        // The classic record says "see ZIP64" in every field, as real exports do.
        put32(t, kEndSig);
        put16(t, 0xFFFF);
        put16(t, 0xFFFF);
        put16(t, 0xFFFF);
        put16(t, 0xFFFF);
        put32(t, 0xFFFFFFFFu);
        put32(t, 0xFFFFFFFFu);
        put16(t, 0);
    } else {
        // 0xFFFF and 0xFFFFFFFF are reserved as ZIP64 markers, so each limit is one below.
        if (entryCount_ > 0xFFFE || centralSize_ > 0xFFFFFFFEu || cdOffset > 0xFFFFFFFEu)
            throw std::runtime_error("archive needs ZIP64 but it was turned off");
        put32(t, kEndSig);
        put16(t, 0);
        put16(t, 0);
        put16(t, static_cast<std::uint16_t>(entryCount_));
        put16(t, static_cast<std::uint16_t>(entryCount_));
        put32(t, static_cast<std::uint32_t>(centralSize_));
        put32(t, static_cast<std::uint32_t>(cdOffset));
        put16(t, 0);
    }
    sink_.append(t.data(), t.size());
}

}  // namespace olmgen
