// olmhost: member streams: direct seeks for stored data, indexed inflation for deflated data.
#include "host/member_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <unistd.h>

#include <zip.h>

#include "host/archive.h"
#include "host/read_ahead.h"

namespace olmhost {

namespace {
constexpr size_t kInputChunk = 1u << 16;
// A stored member's request of at least this much goes straight into the caller's buffer; only
// smaller ones (the 1 KiB copies) are served from one larger read.
constexpr size_t kDirectRead = 1u << 12;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
}  // namespace

MemberReader::MemberReader(std::shared_ptr<Archive> archive, uint64_t index)
    : archive_(std::move(archive)), index_(index) {}

MemberReader::~MemberReader() {
    publishIndex();
    if (z_ready_) inflateEnd(&z_);
    if (raw_ != nullptr) {
        std::lock_guard lock(archive_->zipMutex_);
        zip_fclose(raw_);
    }
}

bool MemberReader::start(std::string *error) {
    const EntryInfo &info = archive_->info(index_);
    if (info.encrypted) {
        *error = "encrypted members are not supported";
        return false;
    }
    if (info.method != kStored && info.method != kDeflated) {
        *error = "compression method " + std::to_string(info.method) + " is not supported";
        return false;
    }
    if (info.method == kStored && info.size != info.compressed_size) {
        *error = "stored member with differing sizes (" + std::to_string(info.size) + " and " +
                 std::to_string(info.compressed_size) + ")";
        return false;
    }
    if (!info.damage.empty()) {
        *error = info.damage;
        return false;
    }
    // Raw data in both cases: the CRC and size checks are ours, and raw data seeks. Members are
    // read from the file at their data offset, each reader with its own position, so parallel
    // readers share nothing they change.
    if (archive_->direct_) {
        const std::optional<uint64_t> offset = archive_->dataOffset(index_, error);
        if (!offset) return false;
        data_offset_ = *offset;
    } else {
        std::unique_lock lock(archive_->zipMutex_);
        raw_ = zip_fopen_index(archive_->zip_, index_, ZIP_FL_COMPRESSED);
        if (raw_ == nullptr) {
            *error = std::string("cannot read the member data: ") + zip_strerror(archive_->zip_);
            return false;
        }
    }
    deflated_ = info.method == kDeflated;
    if (!deflated_) {
        std::lock_guard lock(archive_->ahead_mutex_);
        if (archive_->read_ahead_ != nullptr && archive_->read_ahead_->covers(index_)) read_ahead_ = archive_->read_ahead_;
    }
    if (read_ahead_ != nullptr) read_ahead_->opened(index_);
    size_ = info.size;
    raw_size_ = info.compressed_size;
    expected_crc_ = info.crc;
    crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
    // A stored member read through with a matching CRC in this process is not summed again (the
    // parts of one large file each read it whole); a deflated one still ends its stream here.
    if (!deflated_ && archive_->crcVerified(index_)) verified_ = true;
    if (deflated_) {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) {
            *error = "cannot start inflating";
            return false;
        }
        z_ready_ = true;
        ring_ = std::make_unique_for_overwrite<uint8_t[]>(kWindow);
        // No larger than the member's data: most members are far smaller than one chunk.
        in_size_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(kInputChunk, raw_size_)));
        in_ = std::make_unique_for_overwrite<uint8_t[]>(in_size_);
    }
    return true;
}

bool MemberReader::fail(std::string message) {
    if (error_.empty()) {
        error_ = archive_->path() + ": " + std::string(archive_->name(index_)) + ": " + message;
        if (archive_->info(index_).cut) error_ += "; the archive is cut off inside this member";
    }
    return false;
}

bool MemberReader::rawSeek(uint64_t offset) {
    // libzip's seek crashes on a member without data; there is nowhere to go in one anyway.
    if (raw_size_ == 0) return offset == 0 ? true : fail("seek in a member without data");
    if (archive_->direct_) {
        raw_cursor_ = offset;  // pread takes the offset with each read
        return true;
    }
    std::lock_guard lock(archive_->zipMutex_);
    if (zip_fseek(raw_, static_cast<zip_int64_t>(offset), SEEK_SET) != 0)
        return fail(std::string("seek failed: ") + zip_file_strerror(raw_));
    raw_cursor_ = offset;
    return true;
}

int64_t MemberReader::rawRead(void *buffer, size_t n) {
    if (archive_->direct_) return fileRead(buffer, n);
    std::lock_guard lock(archive_->zipMutex_);
    const zip_int64_t got = zip_fread(raw_, buffer, n);
    if (got < 0) {
        fail(std::string("read failed: ") + zip_file_strerror(raw_));
        return -1;
    }
    raw_cursor_ += static_cast<uint64_t>(got);
    return got;
}

// Never past the member's raw size, so a neighbour's bytes are never taken for this member's;
// the file's end shows as 0 (data ending early).
int64_t MemberReader::fileRead(void *buffer, size_t n) {
    if (raw_cursor_ >= raw_size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, raw_size_ - raw_cursor_));
    const uint64_t at = data_offset_ + raw_cursor_;
    for (;;) {
        const ssize_t got = ::pread(archive_->fd_, buffer, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fail(std::string("read failed: ") + std::strerror(errno));
            return -1;
        }
        raw_cursor_ += static_cast<uint64_t>(got);
        return got;
    }
}

void MemberReader::addCrc(uint64_t offset, const uint8_t *data, size_t n) {
    if (verified_) return;
    // Only bytes that continue the checked prefix count; re-read bytes are already in it.
    if (offset <= crc_pos_ && crc_pos_ < offset + n) {
        const size_t skip = static_cast<size_t>(crc_pos_ - offset);
        crc_ = static_cast<uint32_t>(crc32_z(crc_, data + skip, n - skip));
        crc_pos_ = offset + n;
    }
}

// The read ahead's verdict, before the last byte goes out. When it did not check this member,
// the reader checks it itself: the bytes it delivered unchecked are read again.
bool MemberReader::awaitReadAhead() {
    uint32_t found = 0;
    switch (read_ahead_->await(index_, &found)) {
        case ReadAhead::Verdict::Good: verified_ = true; return true;
        case ReadAhead::Verdict::Bad: {
            char text[64];
            std::snprintf(text, sizeof text, "CRC mismatch (%08x, expected %08x)", found, expected_crc_);
            return fail(text);
        }
        default: read_ahead_.reset(); return true;
    }
}

bool MemberReader::checkCrc() {
    if (verified_) return true;
    if (crc_pos_ != size_) return fail("internal error: CRC not computed over the whole member");
    if (crc_ != expected_crc_) {
        char text[64];
        std::snprintf(text, sizeof text, "CRC mismatch (%08x, expected %08x)", crc_, expected_crc_);
        return fail(text);
    }
    verified_ = true;
    archive_->markCrcVerified(index_);
    return true;
}

int64_t MemberReader::read(void *buffer, size_t n) {
    if (!error_.empty()) return -1;
    if (pos_ >= size_ || n == 0) {
        // An empty member is complete at once; its CRC must still hold.
        if (size_ == 0 && !(deflated_ ? finishDeflated() : checkCrc())) return -1;
        return 0;
    }
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - pos_));
    auto *out = static_cast<uint8_t *>(buffer);
    return deflated_ ? readDeflated(out, n) : readStored(out, n);
}

bool MemberReader::seek(uint64_t offset) {
    if (!error_.empty()) return false;
    if (offset > size_) return false;  // the caller's mistake, not damage: the stream stays usable
    if (deflated_) return seekDeflated(offset);
    if (!rawSeek(offset)) return false;
    pos_ = offset;
    return true;
}

// ---- stored ------------------------------------------------------------------------------------

int64_t MemberReader::readStored(uint8_t *out, size_t n) {
    const uint64_t start = pos_;
    const bool reaches_end = start + n == size_;
    if (reaches_end && read_ahead_ != nullptr && !verified_ && !awaitReadAhead()) return -1;
    // A member already read through with a matching CRC in this process is not read again.
    if (reaches_end && crc_pos_ < start && archive_->crcVerified(index_)) verified_ = true;
    if (reaches_end && crc_pos_ < start && !verified_ && !coverStoredCrcGap()) return -1;
    size_t done = 0;
    while (done < n) {
        const uint64_t at = start + done;
        const uint64_t chunkEnd = chunk_from_ + chunk_size_;
        if (at >= chunk_from_ && at < chunkEnd) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, chunkEnd - at));
            std::memcpy(out + done, chunk_.get() + (at - chunk_from_), take);
            done += take;
            continue;
        }
        if (read_ahead_ != nullptr) {
            if (const size_t got = read_ahead_->copy(index_, at, out + done, n - done)) {
                done += got;
                continue;
            }
        }
        if (raw_cursor_ != at && !rawSeek(at)) return -1;
        // Small reads (1 KiB copies) are served from one larger read, so the file is entered
        // once per chunk. A large request (the XML reader's refills, which ask for what is left
        // of its window) or one that takes the rest of the member goes straight into the
        // caller's buffer.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kInputChunk, size_ - at));
        const bool direct = n - done >= std::min(chunk, kDirectRead);
        if (!direct && chunk_ == nullptr) chunk_ = std::make_unique_for_overwrite<uint8_t[]>(kInputChunk);
        if (!direct) chunk_size_ = 0;
        const int64_t got = rawRead(direct ? out + done : chunk_.get(), direct ? n - done : chunk);
        if (got < 0) return -1;
        if (got == 0) {
            fail("member data ends at " + std::to_string(at) + " of " + std::to_string(size_) + " bytes");
            return -1;
        }
        if (direct) {
            done += static_cast<size_t>(got);
        } else {
            chunk_size_ = static_cast<size_t>(got);
            chunk_from_ = at;
        }
    }
    if (read_ahead_ == nullptr) addCrc(start, out, n);
    pos_ = start + n;
    if (reaches_end && !checkCrc()) return -1;
    return static_cast<int64_t>(n);
}

// A forward seek skipped bytes the CRC never saw; read them once before the end is delivered.
bool MemberReader::coverStoredCrcGap() {
    const uint64_t resume = pos_;
    if (!rawSeek(crc_pos_)) return false;
    std::vector<uint8_t> chunk(kInputChunk);
    while (crc_pos_ < resume) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), resume - crc_pos_));
        const int64_t got = rawRead(chunk.data(), want);
        if (got <= 0) return got < 0 ? false : fail("member data ends early");
        addCrc(crc_pos_, chunk.data(), static_cast<size_t>(got));
    }
    return rawSeek(resume);
}

// ---- deflated ----------------------------------------------------------------------------------

int64_t MemberReader::readDeflated(uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (pos_ == produced_ && !inflateMore()) return -1;
        // Deliver what the ring holds beyond pos_, contiguous up to the ring's end.
        const size_t at = static_cast<size_t>(pos_ % kWindow);
        const size_t avail = static_cast<size_t>(std::min<uint64_t>(produced_ - pos_, kWindow - at));
        const size_t take = std::min(avail, n - done);
        std::memcpy(out + done, ring_.get() + at, take);
        done += take;
        pos_ += take;
    }
    if (pos_ == size_ && !finishDeflated()) return -1;
    return static_cast<int64_t>(done);
}

// Inflates into the ring until at least one byte more is produced. Records an access point at a
// block boundary once span_ bytes lie past the last one.
bool MemberReader::inflateMore() {
    const uint64_t before = produced_;
    while (produced_ == before) {
        if (z_end_) return fail("deflate data ends at " + std::to_string(produced_) + " of " + std::to_string(size_) + " bytes");
        if (z_.avail_in == 0) {
            if (raw_pos_ >= raw_size_) return fail("compressed data ends early");
            const size_t want = static_cast<size_t>(std::min<uint64_t>(in_size_, raw_size_ - raw_pos_));
            const int64_t got = rawRead(in_.get(), want);
            if (got < 0) return false;
            if (got == 0) return fail("compressed data ends early");
            raw_pos_ += static_cast<uint64_t>(got);
            z_.next_in = in_.get();
            z_.avail_in = static_cast<uInt>(got);
        }
        const size_t at = static_cast<size_t>(produced_ % kWindow);
        // One byte of room beyond the declared size, so extra data is seen rather than cut off.
        // (Worked out so that a declared size of 2^64 - 1 does not wrap the room to nothing.)
        const uint64_t left = size_ - produced_;
        const uint64_t room = left < kWindow - at ? left + 1 : kWindow - at;
        z_.next_out = ring_.get() + at;
        z_.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z_, Z_BLOCK);
        const size_t made = static_cast<size_t>(room - z_.avail_out);
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR)
            return fail(std::string("corrupt deflate data") + (z_.msg != nullptr ? std::string(": ") + z_.msg : ""));
        if (produced_ + made > size_) return fail("inflates to more than the declared " + std::to_string(size_) + " bytes");
        addCrc(produced_, ring_.get() + at, made);
        produced_ += made;
        ring_from_ = std::max(ring_from_, produced_ > kWindow ? produced_ - kWindow : 0);
        if (rc == Z_STREAM_END) {
            z_end_ = true;
        } else if ((z_.data_type & 128) != 0 && (z_.data_type & 64) == 0) {
            const uint64_t last = points_.empty() ? 0 : points_.back()->out;
            if (produced_ >= last + span_) {
                if (points_.size() == max_points_) {
                    // Keep every second point: the spacing doubles, the memory stays put.
                    size_t kept = 0;
                    for (size_t k = 1; k < points_.size(); k += 2) points_[kept++] = std::move(points_[k]);
                    points_.resize(kept);
                    span_ *= 2;
                }
                auto point = std::make_shared<InflateAccessPoint>();
                point->out = produced_;
                point->in = raw_pos_ - z_.avail_in;
                point->bits = z_.data_type & 7;
                const size_t have = static_cast<size_t>(std::min<uint64_t>(produced_, kWindow));
                point->window.resize(have);
                for (size_t k = 0; k < have; ++k) point->window[k] = ring_[(produced_ - have + k) % kWindow];
                points_.push_back(std::move(point));
            }
        }
    }
    return true;
}

// Called when the last declared byte has been delivered: the stream must end there, and the CRC
// over the whole member must match.
bool MemberReader::finishDeflated() {
    if (verified_) return true;
    while (!z_end_) {
        if (z_.avail_in == 0 && raw_pos_ < raw_size_) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(in_size_, raw_size_ - raw_pos_));
            const int64_t got = rawRead(in_.get(), want);
            if (got <= 0) return got < 0 ? false : fail("compressed data ends early");
            raw_pos_ += static_cast<uint64_t>(got);
            z_.next_in = in_.get();
            z_.avail_in = static_cast<uInt>(got);
        }
        uint8_t extra = 0;
        z_.next_out = &extra;
        z_.avail_out = 1;
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (z_.avail_out == 0) return fail("inflates to more than the declared " + std::to_string(size_) + " bytes");
        if (rc == Z_STREAM_END) {
            z_end_ = true;
        } else if (rc != Z_OK) {
            return fail(z_.avail_in == 0 && raw_pos_ >= raw_size_ ? std::string("compressed data ends early")
                                                                 : std::string("corrupt deflate data"));
        }
    }
    // A reader that restarted past bytes its CRC never saw (with points of an earlier reader)
    // relies on that reader's check of the whole member.
    if (crc_pos_ != size_ && archive_->crcVerified(index_)) verified_ = true;
    return checkCrc();
}

// Takes the points an earlier reader of this member left with the archive when they reach
// further than this reader's own.
void MemberReader::adoptIndex() {
    std::shared_ptr<const InflateIndex> found;
    {
        std::lock_guard lock(archive_->indexLock(index_));
        found = archive_->inflate_index_[index_].index;
    }
    // Only for a member already checked whole: this reader may then skip bytes its CRC never sees.
    // A coarser spacing (after thinning) is still a valid index; this reader then goes on with it.
    if (found == nullptr || found->span < span_ || !archive_->crcVerified(index_)) return;
    const auto &theirs = found->points;
    if (!theirs.empty() && theirs.size() <= max_points_ &&
        (points_.empty() || theirs.back()->out > points_.back()->out)) {
        points_ = theirs;
        span_ = found->span;
    }
}

// Leaves this reader's points with the archive when they reach further than what it holds.
void MemberReader::publishIndex() {
    if (!deflated_ || points_.empty()) return;
    auto index = std::make_shared<InflateIndex>();
    index->points = points_;
    index->span = span_;
    std::shared_ptr<const InflateIndex> replaced;  // released after the lock
    std::lock_guard lock(archive_->indexLock(index_));
    std::shared_ptr<const InflateIndex> &slot = archive_->inflate_index_[index_].index;
    if (slot != nullptr && !slot->points.empty() && slot->points.back()->out >= points_.back()->out) return;
    replaced = std::exchange(slot, std::move(index));
}

// Restarts inflation at access point `point` (points_.size() means the member's start).
bool MemberReader::restart(size_t point) {
    if (inflateReset2(&z_, -MAX_WBITS) != Z_OK) return fail("cannot restart inflating");
    z_end_ = false;
    z_.avail_in = 0;
    if (point == points_.size()) {
        if (!rawSeek(0)) return false;
        raw_pos_ = 0;
        produced_ = 0;
        ring_from_ = 0;
        return true;
    }
    const InflateAccessPoint &p = *points_[point];
    const uint64_t from = p.in - (p.bits != 0 ? 1 : 0);
    if (!rawSeek(from)) return false;
    raw_pos_ = from;
    if (p.bits != 0) {
        uint8_t byte = 0;
        if (rawRead(&byte, 1) != 1) return fail("cannot re-read the compressed data");
        raw_pos_ += 1;
        if (inflatePrime(&z_, p.bits, byte >> (8 - p.bits)) != Z_OK) return fail("cannot restart inflating");
    }
    if (inflateSetDictionary(&z_, p.window.data(), static_cast<uInt>(p.window.size())) != Z_OK)
        return fail("cannot restart inflating");
    for (size_t k = 0; k < p.window.size(); ++k) ring_[(p.out - p.window.size() + k) % kWindow] = p.window[k];
    produced_ = p.out;
    ring_from_ = p.out - p.window.size();
    return true;
}

bool MemberReader::seekDeflated(uint64_t offset) {
    // Still in the ring (a short step back, or anywhere up to what is inflated): no work.
    if (offset >= ring_from_ && offset <= produced_) {
        pos_ = offset;
        return true;
    }
    adoptIndex();
    // The best start: the last access point at or before the offset, or the member's start.
    size_t best = points_.size();
    for (size_t k = points_.size(); k-- > 0;) {
        if (points_[k]->out <= offset) {
            best = k;
            break;
        }
    }
    const uint64_t best_out = best == points_.size() ? 0 : points_[best]->out;
    // Going forward from where inflation stands is cheaper than restarting behind it.
    if (!(offset > produced_ && best_out <= produced_) && !restart(best)) return false;
    while (produced_ < offset) {
        pos_ = produced_;
        if (!inflateMore()) return false;
    }
    pos_ = offset;
    return true;
}

}  // namespace olmhost
