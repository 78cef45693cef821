// olmfilter command: making the output folders and the mode of new files.
#pragma once

#include <string>

namespace olmcli {

// Creates folder and its parents; false with *error (one line) and *err (the errno) when one
// cannot be made or a file of that name is in the way.
bool MakeFolders(const std::string &folder, std::string *error, int *err);

// The mode new files get: 0666 less the umask.
unsigned NewFileMode();

}  // namespace olmcli
