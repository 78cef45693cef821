// olmhost: opening an archive leniently and building the module's directory view.
#include "host/archive.h"
#include "host/file_bytes.h"
#include "host/zip_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "host/archive_recovery.h"
#include "host/central_directory.h"
#include "host/member_reader.h"
#include "host/read_ahead.h"

namespace olmhost {

namespace {

std::string ZipErrorText(int code, int system_error) {
    switch (code) {
        case ZIP_ER_NOZIP: return "not a zip archive (no zip directory at its end: another format, or truncated)";
        case ZIP_ER_INCONS: return "damaged zip archive (inconsistent directory)";
        case ZIP_ER_EOF: return "truncated zip archive";
        case ZIP_ER_MULTIDISK: return "split (multi-disk) zip archives are not supported";
        default: break;
    }
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (system_error != 0 && text.find(std::strerror(system_error)) == std::string::npos)
        text += std::string(": ") + std::strerror(system_error);
    return text;
}

// What is wrong with the directory, for the note of a recovered archive.
std::string DirectoryProblem(int code) {
    switch (code) {
        case ZIP_ER_NOZIP: return "no zip directory at its end";
        case ZIP_ER_INCONS: return "inconsistent zip directory";
        case ZIP_ER_EOF: return "the zip directory ends early";
        default: return ZipErrorText(code, 0);
    }
}

std::string NotARegularFile(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not an archive file";
    if (S_ISSOCK(mode)) return "is a socket, not an archive file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not an archive file";
    return "not a regular file";
}

bool ReportFailure(const std::string &path, const std::string &reason, OpenFailure kind, std::string *error,
                   OpenFailure *failure) {
    if (error != nullptr) *error = path + ": " + reason;
    if (failure != nullptr) *failure = kind;
    return false;
}

using bytes::Le16;
using bytes::Le32;
using bytes::Le64;
using bytes::ReadAt;
using bytes::Window;
using namespace zip;

std::string_view FolderOf(const std::string &names, const std::vector<uint32_t> &starts, uint32_t number) {
    return std::string_view(names).substr(starts[number], starts[number + 1] - starts[number]);
}

// The byte order of a1 a2 against b1 b2 (each name in two parts), without joining them: <0, 0, >0.
int CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
    for (;;) {
        if (a1.empty()) std::swap(a1, a2);
        if (b1.empty()) std::swap(b1, b2);
        if (a1.empty() || b1.empty()) return a1.empty() ? (b1.empty() ? 0 : -1) : 1;
        const size_t n = std::min(a1.size(), b1.size());
        if (const int c = std::memcmp(a1.data(), b1.data(), n); c != 0) return c;
        a1.remove_prefix(n);
        b1.remove_prefix(n);
    }
}


// What the end of a file says about its zip directory, read without libzip, for the archives
// libzip refuses: where the directory really is when a self-extracting stub precedes the zip
// data without its offsets adjusted (found as unzip finds it: the directory ends where the end
// record begins, so the distance from where it says it starts is the stub's length), or what is
// wrong with a ZIP64 record.
struct ZipTail {
    uint64_t prefix = 0;   // bytes before the zip data; 0 when there is no shift
    std::string problem;   // a damaged ZIP64 record or locator, in words; "" when none was found
};

ZipTail InspectTail(int fd, uint64_t size) {
    ZipTail result;
    if (size < 22) return result;
    const uint64_t tail_from = size > 22 + 65535 ? size - (22 + 65535) : 0;
    std::vector<uint8_t> tail(static_cast<size_t>(size - tail_from));
    if (ReadAt(fd, tail_from, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return result;
    size_t k = tail.size() - 22 + 1;
    while (k-- > 0 && Le32(tail.data() + k) != kEndRecord) {
    }
    if (k == SIZE_MAX) return result;
    const uint8_t *e = tail.data() + k;
    const uint64_t eocd = tail_from + k;
    uint64_t cd_size = Le32(e + 12);
    uint64_t cd_offset = Le32(e + 16);
    uint64_t directory_end = eocd;  // where the directory ends: the first end record
    uint64_t record_shift = UINT64_MAX; // how far the ZIP64 record lies past where it is said to be
    const bool saturated = Le16(e + 10) == 0xFFFF || cd_size == kMax32 || cd_offset == kMax32;
    uint8_t locator[20];
    if (saturated && eocd >= 20 && ReadAt(fd, eocd - 20, locator, sizeof locator) == 20 &&
        Le32(locator) == kZip64Locator) {
        const uint64_t declared = Le64(locator + 8);
        constexpr uint64_t kRecord = 56;
        // The record sits right before its locator, as every writer puts it; from there the stub.
        const uint64_t actual = eocd >= 20 + kRecord ? eocd - 20 - kRecord : UINT64_MAX;
        uint8_t record[kRecord];
        uint64_t at = UINT64_MAX;
        if (declared <= size - kRecord && ReadAt(fd, declared, record, kRecord) == int64_t(kRecord) &&
            Le32(record) == kZip64EndRecord)
            at = declared;
        else if (actual != UINT64_MAX && actual > declared && ReadAt(fd, actual, record, kRecord) == int64_t(kRecord) &&
                 Le32(record) == kZip64EndRecord)
            at = actual;
        if (at == UINT64_MAX) {
            result.problem = declared > size - std::min(size, kRecord)
                                 ? "its ZIP64 locator points at byte " + std::to_string(declared) +
                                       ", past the end of the file (" + std::to_string(size) + " bytes)"
                                 : "no ZIP64 end record at byte " + std::to_string(declared) +
                                       ", where its ZIP64 locator points";
            return result;
        }
        cd_size = Le64(record + 40);
        cd_offset = Le64(record + 48);
        if (cd_offset > size || cd_size > size - cd_offset) {
            result.problem = "its ZIP64 end record puts the zip directory at bytes " + std::to_string(cd_offset) +
                             " to " + std::to_string(cd_offset + cd_size) + ", past the end of the file (" +
                             std::to_string(size) + " bytes)";
            return result;
        }
        directory_end = at;
        record_shift = at - declared;
    }
    if (cd_size > directory_end) return result;
    const uint64_t actual_cd = directory_end - cd_size;
    const uint64_t shift = actual_cd > cd_offset ? actual_cd - cd_offset : 0;
    uint8_t h[4];
    const bool directory_there = shift != 0 && ReadAt(fd, actual_cd, h, 4) == 4 && Le32(h) == kCentralHeader;
    // A ZIP64 record found by its locator must be shifted as much as the directory.
    if (directory_there && (record_shift == UINT64_MAX || record_shift == shift)) result.prefix = shift;
    return result;
}

// libzip over the part of the file from prefix on, so the directory's offsets fit. Null when
// that fails too; fd stays the caller's either way.
zip_t *OpenWindow(int fd, uint64_t prefix, uint64_t size) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE *file = ::fdopen(copy, "rb");
    if (file == nullptr) {
        ::close(copy);
        return nullptr;
    }
    zip_source_t *source = zip_source_filep_create(file, prefix, static_cast<zip_int64_t>(size - prefix), nullptr);
    if (source == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    zip_t *za = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    if (za == nullptr) zip_source_free(source);  // closes the file
    return za;
}

}  // namespace

// The local header offset of every entry, from the central directory: what libzip knows but does
// not tell. False when the directory found here does not match libzip's entry for entry, so
// members are then read through libzip.
bool Archive::readLocalOffsets(int fd) {
    const uint64_t size = file_size_;
    if (size < 22) return false;
    const uint64_t tail_from = size > 22 + 65535 ? size - (22 + 65535) : 0;
    std::vector<uint8_t> tail(static_cast<size_t>(size - tail_from));
    if (ReadAt(fd, tail_from, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return false;
    for (size_t k = tail.size() - 22 + 1; k-- > 0;) {
        const uint8_t *e = tail.data() + k;
        if (Le32(e) != kEndRecord) continue;
        const uint64_t eocd = tail_from + k;
        uint64_t count = Le16(e + 10);
        uint64_t cd_size = Le32(e + 12);
        uint64_t cd_offset = Le32(e + 16);
        if ((count == 0xFFFF || cd_size == kMax32 || cd_offset == kMax32) && eocd >= 20) {
            uint8_t locator[20];
            uint8_t record[56];
            if (ReadAt(fd, eocd - 20, locator, sizeof locator) == 20 && Le32(locator) == kZip64Locator &&
                ReadAt(fd, Le64(locator + 8) + base_, record, sizeof record) == 56 &&
                Le32(record) == kZip64EndRecord) {
                count = Le64(record + 32);
                cd_size = Le64(record + 40);
                cd_offset = Le64(record + 48);
            }
        }
        cd_offset += base_;
        if (count != entryCount() || cd_offset > size || cd_size > size - cd_offset) continue;
        Window cd(fd, cd_offset + cd_size);
        std::vector<uint64_t> offsets;
        offsets.reserve(entryCount());
        uint64_t at = cd_offset;
        bool ok = true;
        for (uint64_t i = 0; i < count && ok; ++i) {
            const uint8_t *h = cd.at(at, kCentralFixed);
            if (h == nullptr || Le32(h) != kCentralHeader) {
                ok = false;
                break;
            }
            const uint16_t name_length = Le16(h + 28);
            const uint16_t extra_length = Le16(h + 30);
            const uint16_t comment_length = Le16(h + 32);
            const uint32_t csize32 = Le32(h + 20);
            const uint32_t usize32 = Le32(h + 24);
            uint64_t offset = Le32(h + 42);
            const uint8_t *rest = cd.at(at, kCentralFixed + name_length + extra_length);
            if (rest == nullptr || std::string_view(reinterpret_cast<const char *>(rest) + kCentralFixed,
                                                    name_length) != name(i)) {
                ok = false;
                break;
            }
            if (offset == kMax32) {
                // The ZIP64 field holds, in order, only the values whose 32-bit fields are saturated.
                const uint8_t *x = rest + kCentralFixed + name_length;
                bool found = false;
                for (size_t j = 0; j + 4 <= extra_length;) {
                    const uint16_t id = Le16(x + j);
                    const size_t length = Le16(x + j + 2);
                    if (length > extra_length - j - 4) break;
                    if (id == 0x0001) {
                        const size_t skip = (usize32 == kMax32 ? 8 : 0) + (csize32 == kMax32 ? 8 : 0);
                        if (length >= skip + 8) {
                            offset = Le64(x + j + 4 + skip);
                            found = true;
                        }
                        break;
                    }
                    j += 4 + length;
                }
                if (!found) ok = false;
            }
            offsets.push_back(offset + base_);
            at += kCentralFixed + name_length + extra_length + comment_length;
        }
        if (!ok) continue;
        local_offsets_ = std::move(offsets);
        return true;
    }
    return false;
}

std::optional<uint64_t> Archive::dataOffset(uint64_t index, std::string *why) const {
    if (recovered_) return data_offsets_[index].load(std::memory_order_relaxed);
    // Data never starts at 0 (a local header comes first), so 0 means not yet read; threads that
    // race here read the same header and store the same value.
    const uint64_t known = data_offsets_[index].load(std::memory_order_relaxed);
    if (known != 0) return known;
    const uint64_t header = local_offsets_[index];
    uint8_t h[kLocalFixed];
    const int64_t got = header <= file_size_ ? ReadAt(fd_, header, h, sizeof h) : 0;
    if (got < 0) {
        *why = std::string("cannot read the member data: read failed: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (got != static_cast<int64_t>(sizeof h) || Le32(h) != kLocalHeader) {
        *why = "cannot read the member data: no local header at byte " + std::to_string(header);
        return std::nullopt;
    }
    const uint64_t data = header + kLocalFixed + Le16(h + 26) + Le16(h + 28);
    if (data > file_size_) {
        *why = "cannot read the member data: it runs past the end of the file";
        return std::nullopt;
    }
    data_offsets_[index].store(data, std::memory_order_relaxed);
    return data;
}

std::shared_ptr<Archive> Archive::open(const std::string &path, std::string *error, OpenFailure *failure) {
    if (failure != nullptr) *failure = OpenFailure::None;
    // Open the file ourselves first: a plain errno says more than libzip's wrapping, and anything
    // but a regular file is refused before libzip sees it. A FIFO would block the open (and any
    // read) until a writer comes, and opening a device can act on it, so the type is looked at
    // before the open, and again on the descriptor, opened without blocking, in case the path
    // changed in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ReportFailure(path, NotARegularFile(st.st_mode), OpenFailure::Unreadable, error, failure);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        ReportFailure(path, std::string("cannot open: ") + std::strerror(errno), OpenFailure::Unreadable, error,
                      failure);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string reason = NotARegularFile(st.st_mode);
        ::close(fd);
        ReportFailure(path, reason, OpenFailure::Unreadable, error, failure);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (auto archive = openDirect(path, fd, static_cast<uint64_t>(st.st_size))) return archive;
    // libzip owns fd once it opens; members are read through a descriptor of our own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        ::close(fd);
        ReportFailure(path, std::string("cannot open: ") + std::strerror(errno), OpenFailure::Unreadable, error,
                      failure);
        return nullptr;
    }
    int code = 0;
    uint64_t base = 0;
    zip_t *za = zip_fdopen(fd, ZIP_RDONLY, &code);  // takes the descriptor on success only
    const int system_error = za == nullptr ? errno : 0;
    const ZipTail tail = za == nullptr ? InspectTail(own, static_cast<uint64_t>(st.st_size)) : ZipTail{};
    if (tail.prefix != 0 && (za = OpenWindow(fd, tail.prefix, static_cast<uint64_t>(st.st_size))) != nullptr) {
        base = tail.prefix;
        ::close(fd);  // the window reads through a copy of it
    }
    if (za == nullptr) {
        // A ZIP64 record that sends libzip's seek or read astray is damage, not an I/O failure
        // (whose errno would then be a stale one).
        const bool unreadable = tail.problem.empty() && (code == ZIP_ER_READ || code == ZIP_ER_SEEK ||
                                                         code == ZIP_ER_OPEN || code == ZIP_ER_MEMORY);
        const std::string reason = tail.problem.empty() ? ZipErrorText(code, unreadable ? system_error : 0)
                                                        : "damaged zip archive: " + tail.problem;
        // A directory that is missing or damaged: what the local headers still describe is listed.
        ::close(own);
        if (!unreadable && code != ZIP_ER_MULTIDISK) {
            std::string why;
            const std::string problem = tail.problem.empty() ? DirectoryProblem(code) : tail.problem;
            if (auto archive = recover(path, fd, static_cast<uint64_t>(st.st_size), problem, &why)) {
                if (failure != nullptr) *failure = OpenFailure::None;
                return archive;
            }
            ::close(fd);
            const bool io = why.rfind("read failed", 0) == 0;
            ReportFailure(path, io ? why : reason, io ? OpenFailure::Unreadable : OpenFailure::NotAnArchive, error,
                          failure);
            return nullptr;
        }
        ::close(fd);
        ReportFailure(path, reason, unreadable ? OpenFailure::Unreadable : OpenFailure::NotAnArchive, error,
                      failure);
        return nullptr;
    }

    std::shared_ptr<Archive> archive(new Archive());
    archive->path_ = path;
    archive->zip_ = za;
    archive->fd_ = own;
    archive->file_size_ = static_cast<uint64_t>(st.st_size);
    archive->base_ = base;
    if (base != 0)
        archive->note_ = path + ": the zip data starts after " + std::to_string(base) +
                         " bytes of something else (a self-extracting stub); its offsets are counted from there";
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) {
        ReportFailure(path, "cannot read the zip directory", OpenFailure::NotAnArchive, error, failure);
        return nullptr;
    }
    archive->folder_of_.reserve(static_cast<size_t>(count));
    archive->file_starts_.reserve(static_cast<size_t>(count) + 1);
    archive->infos_.reserve(static_cast<size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t zs;
        zip_stat_init(&zs);
        if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &zs) != 0 || (zs.valid & ZIP_STAT_NAME) == 0) {
            ReportFailure(path, "cannot read directory entry " + std::to_string(i), OpenFailure::NotAnArchive,
                          error, failure);
            return nullptr;
        }
        EntryInfo info;
        info.size = (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
        info.compressed_size = (zs.valid & ZIP_STAT_COMP_SIZE) ? zs.comp_size : 0;
        info.crc = (zs.valid & ZIP_STAT_CRC) ? zs.crc : 0;
        info.method = (zs.valid & ZIP_STAT_COMP_METHOD) ? zs.comp_method : 0;
        info.encrypted = (zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE;
        std::string why;
        if (!archive->addEntry(std::string_view(zs.name, std::strlen(zs.name)), std::move(info), &why)) {
            ReportFailure(path, "directory entry " + std::to_string(i) + why, OpenFailure::NotAnArchive, error,
                          failure);
            return nullptr;
        }
    }
    archive->completeTables();
    archive->direct_ = archive->readLocalOffsets(own);
    if (archive->direct_) {
        archive->data_offsets_ = std::make_unique<std::atomic<uint64_t>[]>(archive->infos_.size());
        // Nothing is read through libzip any more: its copy of the directory is not kept.
        zip_discard(za);
        archive->zip_ = nullptr;
    }
    return archive;
}

// A directory whose records all agree (the common case) is read by our own pass, without
// libzip, whose copy of the directory costs about 0.7 KB an entry while it is open. Null when
// the pass does not vouch for it; fd is then untouched and the general open goes on.
std::shared_ptr<Archive> Archive::openDirect(const std::string &path, int fd, uint64_t file_size) {
    std::shared_ptr<Archive> archive(new Archive());
    CentralSummary summary;
    bool fits = true;
    bool sized = false;
    const bool read = ReadCentralDirectory(fd, file_size, &summary, [&](const CentralEntry &e) {
        if (!sized) {
            // Sized once, exactly: a vector or string grown by doubling keeps up to half again.
            fits = summary.count <= UINT32_MAX && summary.name_bytes + summary.count <= UINT32_MAX;
            if (!fits) return;
            archive->folder_of_.reserve(static_cast<size_t>(summary.count));
            archive->file_starts_.reserve(static_cast<size_t>(summary.count) + 1);
            archive->infos_.reserve(static_cast<size_t>(summary.count));
            archive->local_offsets_.reserve(static_cast<size_t>(summary.count));
            sized = true;
        }
        if (!fits) return;
        EntryInfo info;
        info.size = e.size;
        info.compressed_size = e.compressed_size;
        info.crc = e.crc;
        info.method = e.method;
        info.encrypted = e.encrypted;
        std::string why;
        fits = archive->addEntry(e.name, std::move(info), &why);
        archive->local_offsets_.push_back(e.local_offset);
    });
    // Names too long for the module's view are refused by the general open, with its message.
    if (!read || !fits) return nullptr;
    archive->path_ = path;
    archive->fd_ = fd;
    archive->file_size_ = file_size;
    archive->direct_ = true;
    archive->completeTables();
    archive->data_offsets_ = std::make_unique<std::atomic<uint64_t>[]>(archive->infos_.size());
    return archive;
}

void Archive::completeTables() {
    const size_t count = infos_.size();
    folder_numbers_ = {};
    // The rest of the names grew by doubling (their total is known only once the folders are).
    file_names_.shrink_to_fit();
    folder_names_.shrink_to_fit();
    by_name_.resize(count);
    for (size_t i = 0; i < count; ++i) by_name_[i] = static_cast<uint32_t>(i);
    std::stable_sort(by_name_.begin(), by_name_.end(), [this](uint32_t a, uint32_t b) {
        // Entries of one folder (most pairs a sort meets) differ in the rest alone.
        if (folder_of_[a] == folder_of_[b]) return nameParts(a).file < nameParts(b).file;
        const NameParts x = nameParts(a), y = nameParts(b);
        return CompareJoined(x.folder, x.file, y.folder, y.file) < 0;
    });
    verified_ = std::make_unique<std::atomic<bool>[]>(count);
    // Access points are kept for deflated members only; an archive of stored ones needs no slots.
    if (std::any_of(infos_.begin(), infos_.end(), [](const PackedInfo &info) { return info.method != 0; }))
        inflate_index_.resize(count);
}

bool Archive::addEntry(std::string_view name, EntryInfo info, std::string *why) {
    // A zip name field is 16 bits, so a longer name cannot come from a sound directory.
    if (name.size() > std::numeric_limits<uint16_t>::max() ||
        name_bytes_ + name.size() + 1 > std::numeric_limits<uint32_t>::max()) {
        *why = " has an oversized name";
        return false;
    }
    const size_t slash = name.rfind('/');
    const std::string_view folder = name.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
    const std::string_view file = name.substr(folder.size());
    // Entries of one folder mostly come together: the entry before is the first guess.
    uint32_t number = 0;
    if (!folder_of_.empty() && FolderOf(folder_names_, folder_starts_, folder_of_.back()) == folder) {
        number = folder_of_.back();
    } else {
        const auto [it, added] =
            folder_numbers_.emplace(std::string(folder), static_cast<uint32_t>(folder_starts_.size() - 1));
        if (added) {
            folder_names_.append(folder);
            folder_starts_.push_back(static_cast<uint32_t>(folder_names_.size()));
        }
        number = it->second;
    }
    folder_of_.push_back(number);
    file_names_.append(file);
    file_starts_.push_back(static_cast<uint32_t>(file_names_.size()));
    name_bytes_ += name.size() + 1;
    infos_.push_back(PackedInfo{info.size, info.compressed_size, info.crc, info.method, info.encrypted, info.cut});
    if (!info.damage.empty()) damage_.emplace(infos_.size() - 1, std::move(info.damage));
    return true;
}

// Takes fd on success. Null, with *error, when the file does not start with a local header or
// cannot be read.
std::shared_ptr<Archive> Archive::recover(const std::string &path, int fd, uint64_t file_size,
                                          const std::string &problem, std::string *error) {
    Recovery recovery;
    if (!RecoverEntries(fd, file_size, &recovery, error)) return nullptr;
    std::shared_ptr<Archive> archive(new Archive());
    archive->path_ = path;
    archive->file_size_ = file_size;
    uint64_t damaged = 0;
    std::vector<uint64_t> offsets;  // where each member's data starts, from its local header
    for (RecoveredEntry &entry : recovery.entries) {
        if (entry.info.cut || !entry.info.damage.empty()) ++damaged;
        offsets.push_back(entry.info.data_offset);
        std::string why;
        // The name block's limit: entries past it are left out like entries past the cut.
        if (!archive->addEntry(entry.name, std::move(entry.info), &why)) {
            recovery.end = "the names of the entries past entry " + std::to_string(archive->entryCount()) +
                           " are too long to list";
            break;
        }
    }
    archive->completeTables();
    archive->data_offsets_ = std::make_unique<std::atomic<uint64_t>[]>(archive->infos_.size());
    for (size_t i = 0; i < archive->infos_.size(); ++i) archive->data_offsets_[i].store(offsets[i]);
    std::string &note = archive->recovery_note_;
    note = path + ": damaged archive (" + problem + "): " + std::to_string(archive->entryCount()) +
           " entries recovered from their local headers";
    if (damaged != 0) note += " (" + std::to_string(damaged) + " damaged)";
    note += "; " + recovery.end;
    if (!recovery.reached_directory) note += ", so any later entries are lost";
    archive->fd_ = fd;
    archive->recovered_ = true;
    archive->direct_ = true;
    return archive;
}

Archive::~Archive() {
    stopReadingAhead();
    if (zip_ != nullptr) zip_discard(zip_);
    if (fd_ >= 0) ::close(fd_);
}

EntryInfo Archive::info(uint64_t index) const {
    const PackedInfo &p = infos_[index];
    EntryInfo info;
    info.size = p.size;
    info.compressed_size = p.compressed_size;
    info.crc = p.crc;
    info.method = p.method;
    info.encrypted = p.encrypted;
    info.cut = p.cut;
    if (recovered_) {
        info.data_offset = data_offsets_[index].load(std::memory_order_relaxed);
        if (auto it = damage_.find(index); it != damage_.end()) info.damage = it->second;
    }
    return info;
}

bool Archive::NameParts::endsWith(std::string_view suffix) const {
    if (file.size() >= suffix.size()) return file.ends_with(suffix);
    return size() >= suffix.size() && suffix.ends_with(file) &&
           folder.ends_with(suffix.substr(0, suffix.size() - file.size()));
}

Archive::NameParts Archive::nameParts(uint64_t index) const {
    if (index >= entryCount()) throw std::out_of_range("no entry " + std::to_string(index));
    const std::string_view file =
        std::string_view(file_names_).substr(file_starts_[index], file_starts_[index + 1] - file_starts_[index]);
    return NameParts{FolderOf(folder_names_, folder_starts_, folder_of_[index]), file};
}

std::string Archive::name(uint64_t index) const {
    const NameParts parts = nameParts(index);
    std::string whole;
    whole.reserve(parts.size());
    whole.append(parts.folder).append(parts.file);
    return whole;
}

std::optional<uint64_t> Archive::find(std::string_view name) const {
    const auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name, [this](uint32_t entry, std::string_view n) {
        const NameParts parts = nameParts(entry);
        return CompareJoined(parts.folder, parts.file, n, {}) < 0;
    });
    if (it == by_name_.end()) return std::nullopt;
    const NameParts parts = nameParts(*it);
    if (CompareJoined(parts.folder, parts.file, name, {}) != 0) return std::nullopt;
    return *it;
}

std::shared_ptr<const DirectoryTable> Archive::table(uint64_t first, uint64_t end) const {
    end = std::min(end, entryCount());
    first = std::min(first, end);
    const bool whole = first == 0 && end == entryCount();
    std::unique_lock lock(whole_mutex_, std::defer_lock);
    if (whole) {
        lock.lock();
        if (whole_ != nullptr) return whole_;
    }
    auto table = std::make_shared<DirectoryTable>();
    table->first = first;
    table->records.reserve(static_cast<size_t>(end - first));
    size_t bytes = 0;
    for (uint64_t i = first; i < end; ++i) bytes += nameParts(i).size() + 1;
    table->names.reserve(bytes);
    for (uint64_t i = first; i < end; ++i) {
        const NameParts parts = nameParts(i);
        OlmDirRecord record{};
        record.name_offset = static_cast<uint32_t>(table->names.size());
        record.name_length = static_cast<uint16_t>(parts.size());
        table->records.push_back(record);
        table->names.append(parts.folder).append(parts.file).push_back('\0');
    }
    if (whole) whole_ = table;
    return table;
}

bool Archive::readAhead(uint64_t first_entry) {
    // With one core the thread would only take turns with its reader.
    if (std::thread::hardware_concurrency() == 1) return false;
    std::lock_guard lock(ahead_mutex_);
    if (read_ahead_ != nullptr) return false;
    try {
        std::vector<uint64_t> entries;
        for (uint64_t i = first_entry; i < entryCount(); ++i) {
            const NameParts entry = nameParts(i);
            if (entry.size() > 4 && entry.endsWith(".xml")) entries.push_back(i);
        }
        read_ahead_ = std::make_shared<ReadAhead>(*this, entries);
    } catch (const std::exception &) {
        return false;  // no thread or no memory for it: the readers read and check as usual
    }
    return true;
}

void Archive::stopReadingAhead() {
    std::shared_ptr<ReadAhead> ahead;
    {
        std::lock_guard lock(ahead_mutex_);
        ahead = std::move(read_ahead_);
    }
    // Readers that still hold it see its verdicts; members it did not get to they check themselves.
    if (ahead != nullptr) ahead->stop();
}

std::unique_ptr<MemberReader> Archive::openMember(uint64_t index, std::string *error) {
    if (index >= entryCount()) {
        if (error != nullptr) *error = path_ + ": no entry " + std::to_string(index);
        return nullptr;
    }
    // The reader keeps the archive alive: a member may be closed after the view that opened it.
    std::unique_ptr<MemberReader> reader(new MemberReader(shared_from_this(), index));
    std::string why;
    if (!reader->start(&why)) {
        if (error != nullptr) *error = path_ + ": " + name(index) + ": " + why;
        return nullptr;
    }
    return reader;
}

}  // namespace olmhost
