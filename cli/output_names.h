// olmfilter command: safe file and folder names for converted items, and numbered copies on collision.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace olmcli {

// Longest name part taken from a title or folder name, in bytes (the file system allows 255).
inline constexpr size_t kMaxNameBytes = 200;

// One path component made safe to create inside the output folder: "/", "\" and control
// characters (NUL included) become "_"; a name of dots only ("." or "..") becomes as many "_";
// an empty name becomes "_"; the result is cut to at most maxBytes without splitting a UTF-8
// sequence. Never returns a name that leaves its folder.
std::string SafeComponent(std::string_view name, size_t maxBytes = kMaxNameBytes);

// The item's folder components made safe and joined with "/" ("" for the top).
std::string SafeFolder(const std::vector<std::string> &folder);

// Assigns final names inside the output tree. The same sequence of calls always gives the same
// names, so the tree does not depend on the order in which items finish.
class NameTable {
public:
    // The path, relative to the output folder, of the next item with this folder (already safe,
    // from SafeFolder) and title ("NAME.msg" as listed, or any file name): the title made safe,
    // then " (2)", " (3)"... before its extension until the name is unused in that folder.
    // Folder names of the path are reserved in their parents, so no file takes a folder's name.
    std::string assign(const std::string &safeFolder, std::string_view title);

private:
    void reserveFolders(const std::string &safeFolder);
    std::map<std::string, std::set<std::string>> used_;  // folder -> names taken in it
    std::set<std::string> knownFolders_;
};

// Text kept on one line (a listing column or a message): tabs, line ends, other control
// characters and the backslash itself are escaped.
std::string EscapeForLine(std::string_view text);

}  // namespace olmcli
