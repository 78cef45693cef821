// olmfilter command: the output tree (folders made and opened under DIR without following links) and the mode of new files.
#include "cli/output_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace olmcli {

// Makes and opens the folders that output is written to, and works out the mode of new files.
// TargetDir::open runs MakeFolders on the output path, where links are followed as usual, and
// keeps a descriptor for it. TargetDir::folder then walks down from that descriptor one component
// at a time and refuses links. Failures come back as a message plus an errno, and
// IsItemPathProblem picks out the errnos that concern a single item.
bool MakeFolders(const std::string &folder, std::string *error, int *err) {
    std::string path;
    size_t start = 0;
    while (start <= folder.size()) {
        // "/a/b" gives the prefixes "", "/a" and "/a/b"; the empty one before the leading slash is
        // skipped.
        const size_t slash = folder.find('/', start);
        path = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
        if (!path.empty() && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            *err = errno;
            *error = path + ": cannot create the folder: " + std::strerror(*err);
            return false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // EEXIST above may also mean a plain file, so the final path is checked here. stat follows
    // links, so a link to a folder is accepted.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *err = ENOTDIR;
        *error = folder + ": cannot create the folder: a file of that name is in the way";
        return false;
    }
    return true;
}

std::unique_ptr<TargetDir> TargetDir::open(const std::string &dir, std::string *error, int *err) {
    if (!MakeFolders(dir, error, err)) return nullptr;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        *error = dir + ": cannot open the folder: " + std::strerror(*err);
        return nullptr;
    }
    return std::unique_ptr<TargetDir>(new TargetDir(dir, fd));
}

TargetDir::~TargetDir() { ::close(fd_); }

int TargetDir::folder(const std::string &relative, std::string *error, int *err) const {
    // On Linux, with PATH_MAX 4096 and NAME_MAX 255, the longest path accepted below is 3839
    // bytes: 3839 + 1 + 255 = 4095, which leaves one byte for the terminating null.
    const std::string shown = relative.empty() ? dir_ : dir_ + "/" + relative;
    auto fail = [&](int e, const std::string &at, const std::string &why) {
        *err = e;
        *error = at + ": " + why;
        return -1;
    };
    // Every file name in the folder may take up to NAME_MAX bytes; other programs open files by
    // their whole path, so the tree stays within what a path may be.
    if (shown.size() + 1 + NAME_MAX >= PATH_MAX)
        return fail(ENAMETOOLONG, relative.substr(0, 80) + "...",
                    "the folder path is " + std::to_string(shown.size()) + " bytes, too long for its files' paths (at most " +
                        std::to_string(PATH_MAX - 1) + ")");
    // A duplicate, so the loop can close each parent without losing fd_, and the caller owns the
    // result even when relative is empty.
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(errno, dir_, std::string("cannot open the folder: ") + std::strerror(errno));
    std::string at = dir_;
    for (size_t start = 0; start < relative.size();) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        at += "/" + part;
        if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int e = errno;
            ::close(fd);
            return fail(e, at, std::string("cannot create the folder: ") + std::strerror(e));
        }
        // O_NOFOLLOW guards only the last component of a path, which is why each component is
        // opened by itself.
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        if (next < 0) {
            struct stat info {};
            // With O_DIRECTORY the system may report a link as ENOTDIR, so the entry itself is
            // examined, before its parent's descriptor is closed.
            const bool link = ::fstatat(fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            ::close(fd);
            if (link) return fail(ELOOP, at, "a symbolic link inside the output folder; not followed");
            if (e == ENOTDIR) return fail(ENOTDIR, at, "cannot create the folder: a file of that name is in the way");
            return fail(e, at, std::string("cannot open the folder: ") + std::strerror(e));
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

bool IsItemPathProblem(int err) { return err == ELOOP || err == ENAMETOOLONG; }

unsigned NewFileMode() {
    // umask can be read only by setting it, so the process-wide mask is briefly 0 and then put
    // back. A mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace olmcli
