// olmhost: stored members read and checked ahead of a sequential reader (a listing), on a thread
// of their own, so the reader's thread parses while the file reads and checksums run beside it.
#ifndef OLMHOST_READ_AHEAD_H
#define OLMHOST_READ_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace olmhost {

class Archive;

// The thread reads the members it was given in that order, a piece at a time, into a few
// buffers, and computes each member's CRC-32 as it goes. A member's reader takes its bytes from
// those buffers when they are there (else it reads them itself) and asks for the verdict before
// it delivers the member's last byte. Buffers are reused once no reader needs them: a reader's
// position only moves on (a member opened, bytes taken, a verdict asked for), and a member that
// the readers have left behind is not checked further. Readers of members not given here, or of
// members the thread did not reach, check them themselves.
class ReadAhead {
public:
    enum class Verdict {
        Good,
        Bad,      // the bytes on file do not match the directory's CRC (see await's found)
        Unknown,  // not checked here after all (a read failed, the checks stopped or moved on)
    };

    // Starts on the stored members among entries. The archive must outlive the thread: it stops
    // it (stop()) before it closes.
    ReadAhead(Archive &archive, const std::vector<uint64_t> &entries);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    bool covers(uint64_t index) const { return index < order_.size() && order_[index] != kNone; }
    // A reader starts on member index (a covered one).
    void opened(uint64_t index);
    // Copies up to n bytes of member index from offset at, when they were read ahead; the count
    // copied, 0 when the caller must read them itself. Waits when the thread is about to read them.
    size_t copy(uint64_t index, uint64_t at, uint8_t *out, size_t n);
    // The verdict on member index, once the thread has got to it; *found is the CRC-32 of the
    // bytes on file (for Bad).
    Verdict await(uint64_t index, uint32_t *found);
    // Ends the thread and waits for it; members not checked by then are Unknown.
    void stop();

    // A member takes a piece of its own (most are far smaller than one), so the pieces are
    // small and many: the thread keeps some dozens of members ahead.
    static constexpr size_t kPiece = 64u << 10;
    static constexpr size_t kPieces = 64;
    // Once out of room, the thread waits until this many pieces are free again, so that it and
    // the reader do not wake each other for every member.
    static constexpr size_t kRefill = kPieces / 4;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    enum class State { Pending, Good, Bad, Unknown };
    struct Piece {
        uint32_t order = 0;  // the member's place in members_
        uint64_t from = 0;   // offset in the member
        size_t size = 0;
        std::unique_ptr<uint8_t[]> data;
    };
    struct Member {
        uint64_t index;
        State state = State::Pending;
        uint32_t found = 0;
    };

    void run();
    State check(uint32_t order);
    void moveReader(uint32_t order, uint64_t at);  // with mutex_ held
    bool needed(const Piece &piece) const;         // with mutex_ held
    size_t freePieces(size_t enough) const;        // with mutex_ held; counts up to enough
    bool leftBehind(uint32_t order) const { return reader_order_ > order; }

    Archive &archive_;
    std::vector<uint32_t> order_;  // by entry: the place in members_, or kNone
    std::vector<Member> members_;
    std::vector<Piece> pieces_;  // a ring: live pieces are the sequence numbers [oldest_, next_)

    std::mutex mutex_;  // guards everything below, and the states and pieces
    std::condition_variable room_;      // the thread waits here for a piece it may reuse
    std::condition_variable progress_;  // readers wait here for bytes and verdicts
    uint64_t oldest_ = 0, next_ = 0;
    uint32_t reader_order_ = 0;  // the furthest place a reader got to: member and offset
    uint64_t reader_at_ = 0;
    uint32_t thread_order_ = 0;  // where the thread is: member and offset
    uint64_t thread_at_ = 0;
    bool thread_waiting_ = false;  // for room
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace olmhost

#endif
