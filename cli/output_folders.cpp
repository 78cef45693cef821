// olmfilter command: making the output folders and the mode of new files.
#include "cli/output_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace olmcli {

bool MakeFolders(const std::string &folder, std::string *error, int *err) {
    std::string path;
    size_t start = 0;
    while (start <= folder.size()) {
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
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *err = ENOTDIR;
        *error = folder + ": cannot create the folder: a file of that name is in the way";
        return false;
    }
    return true;
}

unsigned NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace olmcli
