// olmhost: a .olm archive opened with libzip, with the directory in the form the module reads.
#ifndef OLMHOST_ARCHIVE_H
#define OLMHOST_ARCHIVE_H

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "olmfilter/olmfilter.h"

struct zip;

namespace olmhost {

class ReadAhead;
class MemberReader;
struct InflateIndex;

// Why an archive could not be opened: the file could not be read at all, or it was read and is
// not a usable zip (the module reports the first as 9, the second as a refusal, 14).
enum class OpenFailure { None, Unreadable, NotAnArchive };

struct EntryInfo {
    uint64_t size = 0;             // declared uncompressed size
    uint64_t compressed_size = 0;
    uint32_t crc = 0;
    uint16_t method = 0;           // zip compression method (0 stored, 8 deflated)
    bool encrypted = false;
    // Entries of a recovered archive (see Archive::recovered) only:
    uint64_t data_offset = 0;      // where the member's data starts in the file (else see dataOffset)
    bool cut = false;              // the file ends inside the data: reads fail at the cut
    std::string damage;            // why the member cannot be opened at all ("" when it can)
};

// The module's view of the entries [first, first + records.size()): a 64-byte record each and
// their names, each followed by a NUL, as an archive object hands them over.
struct DirectoryTable {
    uint64_t first = 0;
    std::vector<OlmDirRecord> records;
    std::string names;
};

// One open archive. Entries keep the central directory's order, duplicates included. The
// directory is read-only after open, and member streams may be opened and read on several
// threads at once: each reader preads its member's bytes from the file at the member's data
// offset, so parallel documents share one Archive and its directory, each over its own view,
// and no read takes a lock. libzip is used at open only (and, for a directory it reads that
// ours does not agree with, for every member call, serialised by zipMutex_).
class Archive : public std::enable_shared_from_this<Archive> {
public:
    // Opens path read-only. Real exports fail libzip's consistency check, so the open is lenient
    // and every entry is bounds-checked here and again when a member is read. When the zip
    // directory is missing or unreadable (a cut copy or download) but the file starts with a
    // local header, the entries are rebuilt from the local headers instead (recovered()). On
    // failure returns null, sets *error to one line "PATH: reason" and *failure to its kind.
    static std::shared_ptr<Archive> open(const std::string &path, std::string *error,
                                         OpenFailure *failure = nullptr);
    ~Archive();
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    const std::string &path() const { return path_; }
    // True when the entries were rebuilt from local headers: the archive is damaged, and entries
    // past the damage are lost. recoveryNote() then says so in one line "PATH: ...".
    bool recovered() const { return recovered_; }
    const std::string &recoveryNote() const { return recovery_note_; }
    // One line "PATH: ..." about how an archive that is not damaged was read (its zip data after
    // a self-extracting stub), for the user to know; "" for a plain archive.
    const std::string &note() const { return note_; }
    uint64_t entryCount() const { return infos_.size(); }
    // An entry's name is kept as its folder (up to and with the last "/", shared by the entries of
    // that folder) and the rest: a name costs its last part, not its whole path.
    struct NameParts {
        std::string_view folder;
        std::string_view file;
        size_t size() const { return folder.size() + file.size(); }
        bool endsWith(std::string_view suffix) const;
    };
    NameParts nameParts(uint64_t index) const;
    // The whole name, joined.
    std::string name(uint64_t index) const;
    // By value: the archive keeps entries packed (24 bytes each), and the damage of a recovered
    // archive's entries apart.
    EntryInfo info(uint64_t index) const;
    // Index of the first entry named exactly name; the file system is never consulted.
    std::optional<uint64_t> find(std::string_view name) const;

    // The module's view of entries [first, end) (end capped at the entry count), made when asked:
    // a document that holds it reads only these entries' records. The table of every entry is
    // made once and kept; a window is the caller's. Safe on any thread.
    std::shared_ptr<const DirectoryTable> table(uint64_t first = 0, uint64_t end = UINT64_MAX) const;

    // Whether the whole of member index has been read once with a matching CRC-32 in this
    // process. A reader that restored a saved position then needs no second pass over the bytes
    // before it to check the member when it reaches the end, so a restore costs the distance
    // to read, not the member's size. Safe on any thread.
    bool crcVerified(uint64_t index) const {
        return verified_ != nullptr && index < infos_.size() && verified_[index].load(std::memory_order_acquire);
    }
    void markCrcVerified(uint64_t index) {
        if (verified_ != nullptr && index < infos_.size()) verified_[index].store(true, std::memory_order_release);
    }

    // Where member index's data starts in the file, from its local header (read once, then
    // kept); nullopt with *why when the header is not there or the data lies past the end.
    // Safe on any thread. Only for archives read directly (all but the fallback above).
    std::optional<uint64_t> dataOffset(uint64_t index, std::string *why) const;

    // A stream over member index; null (with *error) for an index out of range, an unsupported
    // method or encryption, or data that libzip cannot reach.
    std::unique_ptr<MemberReader> openMember(uint64_t index, std::string *error);

    // Reads the stored members from first_entry on whose names end in ".xml" (the members a
    // listing reads) ahead of their readers, in entry order, and checks their CRC-32, on a thread
    // of its own until stopReadingAhead() or the archive closes (see ReadAhead). A reader of such
    // a member opened meanwhile takes its bytes and the verdict on them from there, so its own
    // thread parses while the reads and checks run beside it; what that thread did not get to,
    // the reader reads and checks itself. False, with nothing started, while it runs already.
    bool readAhead(uint64_t first_entry);
    void stopReadingAhead();

private:
    friend class ReadAhead;
    friend class MemberReader;
    Archive() = default;
    bool addEntry(std::string_view name, EntryInfo info, std::string *why);
    static std::shared_ptr<Archive> recover(const std::string &path, int fd, uint64_t file_size,
                                            const std::string &problem, std::string *error);

    bool readLocalOffsets(int fd);
    static std::shared_ptr<Archive> openDirect(const std::string &path, int fd, uint64_t file_size);
    // The tables that follow from the entries, once they are all in.
    void completeTables();

    std::string path_;
    struct zip *zip_ = nullptr;
    int fd_ = -1;          // members are read from here with pread when direct_
    bool direct_ = false;
    bool recovered_ = false;
    uint64_t file_size_ = 0;
    uint64_t base_ = 0;    // where the zip data starts in the file: the length of a stub before it
    std::string recovery_note_;
    std::string note_;
    std::mutex zipMutex_;  // guards zip_ and every zip_file opened from it (fallback only)
    std::vector<uint64_t> local_offsets_;  // by entry, from the central directory
    std::unique_ptr<std::atomic<uint64_t>[]> data_offsets_;  // by entry; 0 until resolved
    // The access points a reader left for later readers of the same deflated member, by entry.
    // A slot is taken only to copy or replace its pointer (a deflated seek that restarts, a
    // deflated reader's close), under one of a few locks chosen by entry, never on a read.
    struct IndexSlot {
        std::shared_ptr<const InflateIndex> index;
    };
    static constexpr size_t kIndexLocks = 64;
    std::vector<IndexSlot> inflate_index_;
    std::mutex index_locks_[kIndexLocks];
    std::mutex &indexLock(uint64_t index) { return index_locks_[index % kIndexLocks]; }
    struct PackedInfo {
        uint64_t size;
        uint64_t compressed_size;
        uint32_t crc;
        uint16_t method;
        uint8_t encrypted : 1;
        uint8_t cut : 1;
    };
    static_assert(sizeof(PackedInfo) == 24);
    std::vector<PackedInfo> infos_;
    std::unordered_map<uint64_t, std::string> damage_;  // recovered archives: why an entry cannot be opened
    std::unique_ptr<std::atomic<bool>[]> verified_;  // by entry
    // Names: the distinct folders, one after another, and the rest of each name; an entry gives
    // its folder's number and its rest runs from its start to the next entry's (no NULs kept).
    std::string folder_names_;
    std::vector<uint32_t> folder_starts_{0};  // folder k is [starts[k], starts[k + 1])
    std::vector<uint32_t> folder_of_;         // by entry
    std::string file_names_;
    std::vector<uint32_t> file_starts_{0};    // entry i's rest is [starts[i], starts[i + 1])
    uint64_t name_bytes_ = 0;                 // all names, whole, for the limit of a name block
    std::unordered_map<std::string, uint32_t> folder_numbers_;  // while entries are added only
    // Entry numbers in name order (the first of equal names first), for find: 4 bytes an entry.
    std::vector<uint32_t> by_name_;
    mutable std::mutex whole_mutex_;  // guards whole_
    mutable std::shared_ptr<const DirectoryTable> whole_;
    std::mutex ahead_mutex_;  // guards read_ahead_
    std::shared_ptr<ReadAhead> read_ahead_;
};

// Reads ahead (Archive::readAhead) for as long as it lives, unless that ran already.
class ReadingAhead {
public:
    ReadingAhead(Archive &archive, uint64_t first_entry)
        : archive_(archive), started_(archive.readAhead(first_entry)) {}
    ~ReadingAhead() {
        if (started_) archive_.stopReadingAhead();
    }
    ReadingAhead(const ReadingAhead &) = delete;
    ReadingAhead &operator=(const ReadingAhead &) = delete;

private:
    Archive &archive_;
    bool started_;
};

}  // namespace olmhost

#endif
