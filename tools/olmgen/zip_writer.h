// Streaming zip writer that reproduces the container quirks of real archive exports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olmgen {

// Where an archive goes. Members are streamed: a local header is written first and patched once
// the member's CRC and sizes are known, so no member is ever held in memory whole.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void append(const void* data, std::size_t size) = 0;
    virtual void patch(std::uint64_t offset, const void* data, std::size_t size) = 0;
    virtual std::uint64_t size() const = 0;
};

class MemorySink final : public ByteSink {
public:
    void append(const void* data, std::size_t size) override;
    void patch(std::uint64_t offset, const void* data, std::size_t size) override;
    std::uint64_t size() const override { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Writes to a file through its own buffer; patches of recent bytes (the usual case: the local
// header of the member just written) land in the buffer, older ones go straight to the file.
// Throws std::runtime_error naming the path when the file cannot be created or a write fails.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void append(const void* data, std::size_t size) override;
    void patch(std::uint64_t offset, const void* data, std::size_t size) override;
    std::uint64_t size() const override { return flushed_ + buffer_.size(); }
    // Flushes and closes; throws when the last writes fail. The destructor closes silently.
    void close();

private:
    void flush();
    void writeAt(std::uint64_t offset, const char* data, std::size_t size);
    [[noreturn]] void fail() const;

    std::string path_;
    int fd_ = -1;
    std::uint64_t flushed_ = 0;  // bytes already in the file; the buffer continues from there
    std::string buffer_;
};

// Counts bytes and keeps none: used to estimate sizes before writing for real.
class CountingSink final : public ByteSink {
public:
    void append(const void*, std::size_t size) override { size_ += size; }
    void patch(std::uint64_t, const void*, std::size_t) override {}
    std::uint64_t size() const override { return size_; }

private:
    std::uint64_t size_ = 0;
};

enum class Method : std::uint16_t { Stored = 0, Deflated = 8 };

struct DosStamp {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    static DosStamp from(int year, int month, int day, int hour, int minute, int second);
};

// Deliberate damage to one member, for tests of bad input. Only addFile() takes it.
struct MemberFaults {
    bool badCrc = false;            // the stored CRC-32 does not match the data
    std::int64_t sizeDelta = 0;     // declared sizes = real sizes + delta; > 0 claims bytes that
                                    // are not there, < 0 leaves data past the declared end (the
                                    // CRC then covers the declared part only)
    bool utf8Flag = true;           // general-purpose bit 11 (names are UTF-8)
    std::uint64_t declaredUncompressed = 0;  // when nonzero, the declared uncompressed size in
                                             // place of the real one (the compressed size stays)
};

struct ZipEntryInfo {
    std::string name;
    Method method = Method::Stored;
    std::uint32_t crc = 0;                 // as stored
    std::uint64_t localOffset = 0;         // offset of the local header
    std::uint64_t dataOffset = 0;          // offset of the member's data
    std::uint64_t dataSize = 0;            // bytes of data actually written
    std::uint64_t declaredCompressed = 0;  // as stored in the headers
    std::uint64_t declaredUncompressed = 0;
};

class ZipWriter {
public:
    struct Settings {
        bool zip64 = true;       // real exports are always ZIP64, even when tiny
        bool keepIndex = false;  // keep a ZipEntryInfo per entry (tests); off for huge archives
        int deflateLevel = 6;
        DosStamp stamp = DosStamp::from(2018, 6, 21, 18, 12, 24);
    };

    explicit ZipWriter(ByteSink& sink);
    ZipWriter(ByteSink& sink, Settings settings);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A folder entry. The name is written as given (real exports end it with '/' and repeat some).
    void addFolder(std::string_view name);
    void addFile(std::string_view name, std::string_view data, Method method = Method::Stored,
                 const MemberFaults& faults = {});

    // Streams one member; no other member may start before endFile().
    void beginFile(std::string_view name, Method method = Method::Stored);
    void write(std::string_view data);
    void endFile();

    // Writes the central directory and the end records. Nothing may be added afterwards.
    void finish();

    std::uint64_t entryCount() const { return entryCount_; }
    std::uint64_t bytesWritten() const { return sink_.size(); }
    // Bytes the central directory will take when finish() writes it.
    std::uint64_t centralBytes() const { return centralSize_; }
    const std::vector<ZipEntryInfo>& entries() const { return index_; }

private:
    struct Open;
    void startEntry(std::string_view name, Method method, bool utf8);
    void finishEntry(std::uint32_t crc, std::uint64_t declaredComp, std::uint64_t declaredUncomp);
    void appendCentral(const std::string& record);
    void ensureDeflate();
    void finishDeflate();

    ByteSink& sink_;
    Settings settings_;
    std::unique_ptr<Open> open_;
    std::string central_;            // central directory records not yet spilled
    std::FILE* spill_ = nullptr;     // central directory overflow, for millions of entries
    std::uint64_t centralSize_ = 0;
    std::uint64_t entryCount_ = 0;
    bool finished_ = false;
    std::vector<ZipEntryInfo> index_;
};

}  // namespace olmgen
