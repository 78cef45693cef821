// olmhost: stored members read and checked ahead of their reader, on a thread of its own.
#include "host/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <unistd.h>
#include <zlib.h>

#include "host/archive.h"

namespace olmhost {

// Reads stored members on a background thread, computes their CRC-32 and hands bytes and verdicts
// to readers. Entry indexes map to places in members_, and both sides express their position as
// such a place plus an offset. The thread fills ring slots in sequence; readers moving forward
// make old slots reusable. Once the thread runs, positions, states and ring bounds change under
// mutex_, while file reads and checksums run outside it. room_ wakes the thread, progress_ wakes
// the readers.
ReadAhead::ReadAhead(Archive &archive, const std::vector<uint64_t> &entries)
    : archive_(archive), order_(archive.entryCount(), kNone), pieces_(kPieces) {
    for (uint64_t index : entries) {
        // An entry listed twice keeps its first place, and an index past the archive's entries is
        // ignored.
        if (index >= order_.size() || order_[index] != kNone) continue;
        const EntryInfo &info = archive.info(index);
        // Only what a member's reader reads straight from the file: stored data, whole.
        if (!archive.direct_ || info.method != 0 || info.encrypted || info.cut || !info.damage.empty() ||
            info.size != info.compressed_size)
            continue;
        order_[index] = static_cast<uint32_t>(members_.size());
        members_.push_back(Member{index});
    }
    if (members_.empty()) {
        finished_ = true;
        return;
    }
    for (Piece &piece : pieces_) piece.data = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
    // Started last, because run() uses members_ and the buffers at once.
    thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() { stop(); }

// Setting the flag under the lock keeps a waiter from missing it between its check and its wait. A
// second call finds nothing to join, so the destructor may follow an explicit stop.
void ReadAhead::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    progress_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// With the reader in member 2 at offset 65536, a piece covering 0 to 65535 of that member is done
// with, and the one starting at 65536 is still needed.
bool ReadAhead::needed(const Piece &piece) const {
    return piece.order > reader_order_ || (piece.order == reader_order_ && piece.from + piece.size > reader_at_);
}

// Counts unused slots plus the run of finished pieces at the old end. It stops at the first needed
// piece, since the ring gives up slots only from that end: with oldest_ 10 and next_ 74 no slot is
// unused, and two finished pieces in front give 2.
size_t ReadAhead::freePieces(size_t enough) const {
    size_t free = kPieces - static_cast<size_t>(next_ - oldest_);
    for (uint64_t seq = oldest_; seq < next_ && free < enough && !needed(pieces_[seq % kPieces]); ++seq) ++free;
    return free;
}

// Ignores a move backwards, so a second reader further back cannot reclaim pieces.
void ReadAhead::moveReader(uint32_t order, uint64_t at) {
    if (order < reader_order_ || (order == reader_order_ && at <= reader_at_)) return;
    reader_order_ = order;
    reader_at_ = at;
    if (thread_waiting_ && (leftBehind(thread_order_) || freePieces(kRefill) >= kRefill)) room_.notify_one();
}

void ReadAhead::opened(uint64_t index) {
    std::lock_guard lock(mutex_);
    moveReader(order_[index], 0);
}

// Call only for an index that covers() accepts; otherwise order_ holds kNone, which is no place in
// members_. One call returns bytes from a single piece, so 100000 bytes asked for at offset 0 may
// yield 65536.
size_t ReadAhead::copy(uint64_t index, uint64_t at, uint8_t *out, size_t n) {
    const uint32_t order = order_[index];
    std::unique_lock lock(mutex_);
    // Reading here, the reader needs nothing before: those pieces may go (a seek back then
    // reads from the file).
    moveReader(order, at);
    for (;;) {
        for (uint64_t seq = oldest_; seq < next_; ++seq) {
            const Piece &piece = pieces_[seq % kPieces];
            if (piece.order != order || at < piece.from || at >= piece.from + piece.size) continue;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, piece.from + piece.size - at));
            std::memcpy(out, piece.data.get() + (at - piece.from), take);
            moveReader(order, at + take);
            return take;
        }
        // Not there: wait only when the thread is on its way to these bytes.
        const bool coming = !finished_ && !stopping_ && members_[order].state == State::Pending &&
                            (thread_order_ < order || (thread_order_ == order && thread_at_ <= at));
        if (!coming) return 0;
        // moveReader signals only once kRefill pieces are free or the thread's member is left
        // behind, which may not have happened. Here the live pieces all end at or before the
        // reader's position, so the woken thread finds enough room; without this both sides could
        // wait forever.
        if (thread_waiting_) room_.notify_one();  // the pieces before at are free now
        progress_.wait(lock);
    }
}

// Works for covered entries only. The wait ends even when the thread stops early, because run()
// turns leftover Pending states into Unknown.
ReadAhead::Verdict ReadAhead::await(uint64_t index, uint32_t *found) {
    const uint32_t order = order_[index];
    std::unique_lock lock(mutex_);
    if (members_[order].state == State::Pending) {
        // The thread may need every piece to finish this member: the reader gives them all up.
        moveReader(order, UINT64_MAX);
        if (thread_waiting_) room_.notify_one();
        progress_.wait(lock, [&] { return members_[order].state != State::Pending; });
    }
    switch (members_[order].state) {
        case State::Good: return Verdict::Good;
        case State::Bad: *found = members_[order].found; return Verdict::Bad;
        default: return Verdict::Unknown;
    }
}

void ReadAhead::run() {
    uint32_t order = 0;
    for (; order < members_.size(); ++order) {
        State state;
        // An exception leaving the thread's function would end the whole program.
        try {
            state = check(order);
        } catch (const std::exception &) {
            state = State::Unknown;  // out of memory: the member's reader checks it
        }
        // Marked before the state is published, so a reader that sees Good finds the archive
        // already marked.
        if (state == State::Good) archive_.markCrcVerified(members_[order].index);
        {
            std::lock_guard lock(mutex_);
            members_[order].state = state;
            if (stopping_) break;
        }
        progress_.notify_all();
    }
    std::lock_guard lock(mutex_);
    for (Member &member : members_)
        if (member.state == State::Pending) member.state = State::Unknown;
    finished_ = true;
    progress_.notify_all();
}

// Each round takes a slot under the lock, reads and sums without it, then locks again to publish.
// A 150000-byte member read without short reads fills pieces at 0, 65536 and 131072, the last
// holding 18928 bytes.
ReadAhead::State ReadAhead::check(uint32_t order) {
    const uint64_t index = members_[order].index;
    std::string why;
    const std::optional<uint64_t> offset = archive_.dataOffset(index, &why);
    if (!offset) return State::Unknown;  // the member's reader meets the same problem and names it
    const EntryInfo &info = archive_.info(index);
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    for (uint64_t at = 0; at < info.size;) {
        uint64_t seq;
        {
            std::unique_lock lock(mutex_);
            thread_order_ = order;
            thread_at_ = at;
            // One free piece is enough to go on; after running dry the thread wants kRefill (16)
            // before it resumes.
            size_t want_free = 1;
            for (;;) {
                if (stopping_ || leftBehind(order)) return State::Unknown;
                if (freePieces(want_free) >= want_free) break;
                want_free = kRefill;
                thread_waiting_ = true;
                room_.wait(lock);
                thread_waiting_ = false;
            }
            while (oldest_ < next_ && !needed(pieces_[oldest_ % kPieces])) ++oldest_;
            seq = next_;  // not live: no reader looks at it until next_ passes it
        }
        Piece &piece = pieces_[seq % kPieces];
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, info.size - at));
        ssize_t got;
        do {
            got = ::pread(archive_.fd_, piece.data.get(), want, static_cast<off_t>(*offset + at));
        } while (got < 0 && errno == EINTR);
        // Zero means the file ended before the member did. A short read is fine: the piece records
        // what arrived and the next round continues from there.
        if (got <= 0) return State::Unknown;  // the reader meets the same failure and names it
        crc = static_cast<uint32_t>(crc32_z(crc, piece.data.get(), static_cast<size_t>(got)));
        {
            std::lock_guard lock(mutex_);
            piece.order = order;
            piece.from = at;
            piece.size = static_cast<size_t>(got);
            // Advancing next_ makes the piece visible, so its fields are set first, under the same
            // lock.
            next_ = seq + 1;
            thread_at_ = at + static_cast<uint64_t>(got);
        }
        progress_.notify_all();
        at += static_cast<uint64_t>(got);
    }
    std::lock_guard lock(mutex_);
    // Stored before run() publishes Bad, so await never hands out an unset value.
    members_[order].found = crc;
    return crc == info.crc ? State::Good : State::Bad;
}

}  // namespace olmhost
