// olmfilter command: the output tree (folders made and opened under DIR without following links) and the mode of new files.
#pragma once

#include <memory>
#include <string>

namespace olmcli {

// Creates folder and its parents; false with *error (one line) and *err (the errno) when one
// cannot be made or a file of that name is in the way.
bool MakeFolders(const std::string &folder, std::string *error, int *err);

// The output folder DIR, opened once. The folders under it are made and opened one component at
// a time relative to its descriptor, and a symbolic link among them is refused rather than
// followed, so nothing is ever written outside DIR whatever stands inside it.
class TargetDir {
public:
    // Makes DIR (and its parents) and opens it. Null, with *error and *err, when it cannot.
    static std::unique_ptr<TargetDir> open(const std::string &dir, std::string *error, int *err);
    ~TargetDir();
    TargetDir(const TargetDir &) = delete;
    TargetDir &operator=(const TargetDir &) = delete;

    // Opens the folder at relative ("" is DIR; components joined by '/'), making those that are
    // missing, and returns its descriptor for the caller to close. -1, with *error and *err, when
    // it cannot: ELOOP for a symbolic link inside DIR, ENAMETOOLONG when a file in the folder
    // would have a path longer than the system takes, ENOTDIR for a file in the way, else the
    // errno of the failed call.
    int folder(const std::string &relative, std::string *error, int *err) const;
    const std::string &path() const { return dir_; }

private:
    TargetDir(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {}
    std::string dir_;
    int fd_;
};

// True for the errors of TargetDir::folder that concern one item's path (a link inside DIR, a
// path too long), which fail that item only.
bool IsItemPathProblem(int err);

// The mode new files get: 0666 less the umask.
unsigned NewFileMode();

}  // namespace olmcli
