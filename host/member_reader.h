// olmhost: one archive member as a seekable byte stream (stored or deflated), CRC-checked.
#ifndef OLMHOST_MEMBER_READER_H
#define OLMHOST_MEMBER_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

struct zip_file;

namespace olmhost {

class Archive;
class ReadAhead;

// One place where inflation can restart: output and input offsets, the bits of a partly used
// input byte, and the 32 KiB window before it.
struct InflateAccessPoint {
    uint64_t out;  // uncompressed offset
    uint64_t in;   // raw offset of the first byte not fully consumed
    int bits;      // bits of the byte before in that belong to the next block
    std::vector<uint8_t> window;
};

// The access points one reader found in a member, kept by the Archive for later readers of the
// same member (a restore after a listing then starts near its target, not at the member's start).
struct InflateIndex {
    std::vector<std::shared_ptr<const InflateAccessPoint>> points;
    uint64_t span = 0;
};

// Reads stop at the declared size. The read that would deliver the member's last byte first
// checks the CRC-32 of the whole member and fails on a mismatch, so a corrupt member never reads
// as complete. A deflated member that inflates to more or fewer bytes than declared fails too.
//
// Seeking a stored member goes straight to the offset. A deflated member keeps access points
// (every kAccessSpan bytes of output, each with the 32 KiB window before it) as it is inflated,
// so a seek restarts from the nearest point at or before the target instead of the start.
// Memory stays bounded: past kMaxPoints points, every second one is dropped and the span
// doubles (a 1 GiB member then keeps 8 MiB of windows and restarts at most 4 MiB back).
class MemberReader {
public:
    static constexpr uint64_t kAccessSpan = 1u << 20;
    static constexpr size_t kMaxPoints = 256;
    static constexpr size_t kWindow = 32768;

    ~MemberReader();
    MemberReader(const MemberReader &) = delete;
    MemberReader &operator=(const MemberReader &) = delete;

    // Bytes read (at most n), 0 at the end, -1 on an error (see error()). After an error every
    // further read fails.
    int64_t read(void *buffer, size_t n);
    // To an absolute offset, 0 to size(). False beyond the end (the stream stays usable) and on a
    // failure (error() set).
    bool seek(uint64_t offset);
    uint64_t tell() const { return pos_; }
    uint64_t size() const { return size_; }
    const std::string &error() const { return error_; }
    // Number of access points recorded so far (deflated members only; for the benchmarks).
    size_t accessPoints() const { return points_.size(); }
    // Smaller limits for tests; call before the first read.
    void setIndexLimits(uint64_t span, size_t max_points) {
        span_ = span;
        max_points_ = max_points < 2 ? 2 : max_points;
    }

private:
    friend class Archive;
    MemberReader(std::shared_ptr<Archive> archive, uint64_t index);
    bool start(std::string *error);

    bool fail(std::string message);
    bool rawSeek(uint64_t offset);
    int64_t rawRead(void *buffer, size_t n);
    int64_t fileRead(void *buffer, size_t n);
    void addCrc(uint64_t offset, const uint8_t *data, size_t n);
    bool checkCrc();
    bool awaitReadAhead();

    int64_t readStored(uint8_t *out, size_t n);
    bool coverStoredCrcGap();

    int64_t readDeflated(uint8_t *out, size_t n);
    bool seekDeflated(uint64_t offset);
    bool inflateMore();
    bool finishDeflated();
    bool restart(size_t point);

    std::shared_ptr<Archive> archive_;
    uint64_t index_;
    struct zip_file *raw_ = nullptr;
    bool deflated_ = false;
    uint64_t size_ = 0;
    uint64_t raw_size_ = 0;
    uint32_t expected_crc_ = 0;
    uint64_t pos_ = 0;
    std::string error_;

    uint64_t data_offset_ = 0;   // where the raw data starts in the file (direct reads)
    uint64_t raw_cursor_ = 0;    // position in the raw data
    // Stored only: bytes [chunk_from_, chunk_from_ + chunk_size_) read ahead of the caller, in
    // a buffer made on the first small read (most readers never need one) and never zeroed.
    std::unique_ptr<uint8_t[]> chunk_;
    size_t chunk_size_ = 0;
    uint64_t chunk_from_ = 0;

    uint32_t crc_ = 0;       // CRC-32 of bytes [0, crc_pos_)
    uint64_t crc_pos_ = 0;
    bool verified_ = false;  // the whole member checked
    // Stored only: where this member is read and checked ahead of this reader (Archive::readAhead);
    // null when the reader reads and checks it itself.
    std::shared_ptr<ReadAhead> read_ahead_;

    // Deflated only.
    z_stream z_{};
    bool z_ready_ = false;
    bool z_end_ = false;              // inflate reported the end of the stream
    uint64_t raw_pos_ = 0;            // raw bytes handed to inflate so far
    uint64_t produced_ = 0;           // uncompressed offset of the next byte inflate produces
    uint64_t ring_from_ = 0;          // oldest uncompressed offset still held in ring_
    // The last kWindow bytes produced, by offset % kWindow; only [ring_from_, produced_) is ever
    // read, so neither buffer is zeroed when it is made.
    std::unique_ptr<uint8_t[]> ring_;
    std::unique_ptr<uint8_t[]> in_;
    size_t in_size_ = 0;
    void adoptIndex();
    void publishIndex();
    std::vector<std::shared_ptr<const InflateAccessPoint>> points_;
    uint64_t span_ = kAccessSpan;
    size_t max_points_ = kMaxPoints;
};

}  // namespace olmhost

#endif
