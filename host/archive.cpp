// olmhost: opening an archive leniently and building the module's directory view.
#include "host/archive.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "host/member_reader.h"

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

bool ReportFailure(const std::string &path, const std::string &reason, OpenFailure kind, std::string *error,
                   OpenFailure *failure) {
    if (error != nullptr) *error = path + ": " + reason;
    if (failure != nullptr) *failure = kind;
    return false;
}

}  // namespace

std::shared_ptr<Archive> Archive::open(const std::string &path, std::string *error, OpenFailure *failure) {
    if (failure != nullptr) *failure = OpenFailure::None;
    // Open the file ourselves first: a plain errno says more than libzip's wrapping, and a
    // directory or device is refused before libzip sees it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportFailure(path, std::string("cannot open: ") + std::strerror(errno), OpenFailure::Unreadable, error,
                      failure);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string reason = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        ReportFailure(path, reason, OpenFailure::Unreadable, error, failure);
        return nullptr;
    }
    int code = 0;
    zip_t *za = zip_fdopen(fd, ZIP_RDONLY, &code);  // takes the descriptor on success only
    if (za == nullptr) {
        ::close(fd);
        const bool unreadable = code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_OPEN ||
                                code == ZIP_ER_MEMORY;
        ReportFailure(path, ZipErrorText(code, unreadable ? errno : 0),
                      unreadable ? OpenFailure::Unreadable : OpenFailure::NotAnArchive, error, failure);
        return nullptr;
    }

    std::shared_ptr<Archive> archive(new Archive());
    archive->path_ = path;
    archive->zip_ = za;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) {
        ReportFailure(path, "cannot read the zip directory", OpenFailure::NotAnArchive, error, failure);
        return nullptr;
    }
    archive->records_.reserve(static_cast<size_t>(count));
    archive->infos_.reserve(static_cast<size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t zs;
        zip_stat_init(&zs);
        if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &zs) != 0 || (zs.valid & ZIP_STAT_NAME) == 0) {
            ReportFailure(path, "cannot read directory entry " + std::to_string(i), OpenFailure::NotAnArchive,
                          error, failure);
            return nullptr;
        }
        const size_t length = std::strlen(zs.name);
        // A zip name field is 16 bits, so a longer name cannot come from a sound directory.
        if (length > std::numeric_limits<uint16_t>::max() ||
            archive->names_.size() + length + 1 > std::numeric_limits<uint32_t>::max()) {
            ReportFailure(path, "directory entry " + std::to_string(i) + " has an oversized name",
                          OpenFailure::NotAnArchive, error, failure);
            return nullptr;
        }
        OlmDirRecord record{};
        record.name_offset = static_cast<uint32_t>(archive->names_.size());
        record.name_length = static_cast<uint16_t>(length);
        archive->records_.push_back(record);
        archive->names_.append(zs.name, length);
        archive->names_.push_back('\0');

        EntryInfo info;
        info.size = (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
        info.compressed_size = (zs.valid & ZIP_STAT_COMP_SIZE) ? zs.comp_size : 0;
        info.crc = (zs.valid & ZIP_STAT_CRC) ? zs.crc : 0;
        info.method = (zs.valid & ZIP_STAT_COMP_METHOD) ? zs.comp_method : 0;
        info.encrypted = (zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE;
        archive->infos_.push_back(info);
    }
    // Views into names_ are taken only now that it no longer grows.
    for (uint64_t i = 0; i < archive->records_.size(); ++i) archive->by_name_.try_emplace(archive->name(i), i);
    return archive;
}

Archive::~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
}

std::string_view Archive::name(uint64_t index) const {
    const OlmDirRecord &record = records_.at(index);
    return std::string_view(names_).substr(record.name_offset, record.name_length);
}

std::optional<uint64_t> Archive::find(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<MemberReader> Archive::openMember(uint64_t index, std::string *error) {
    if (index >= records_.size()) {
        if (error != nullptr) *error = path_ + ": no entry " + std::to_string(index);
        return nullptr;
    }
    // The reader keeps the archive alive: a member may be closed after the view that opened it.
    std::unique_ptr<MemberReader> reader(new MemberReader(shared_from_this(), index));
    std::string why;
    if (!reader->start(&why)) {
        if (error != nullptr) *error = path_ + ": " + std::string(name(index)) + ": " + why;
        return nullptr;
    }
    return reader;
}

}  // namespace olmhost
