// olmfilter command: which items a run takes (kinds, node numbers, dates, folders), for list, info and extract.
#include "cli/selection.h"

#include <fnmatch.h>

#include "cli/item_dates.h"

namespace olmcli {

namespace {

std::vector<std::string> Levels(std::string_view path) {
    std::vector<std::string> levels;
    if (path.empty()) return levels;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        levels.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return levels;
}

// Levels p.. of the pattern against levels s.. of the path; "**" tries every split, which the
// few "**" of a real pattern keep cheap.
bool Match(const std::vector<std::string> &pattern, size_t p, const std::vector<std::string> &path, size_t s) {
    for (; p < pattern.size(); ++p, ++s) {
        if (pattern[p] == "**") {
            for (size_t k = s; k <= path.size(); ++k)
                if (Match(pattern, p + 1, path, k)) return true;
            return false;
        }
        if (s >= path.size() || ::fnmatch(pattern[p].c_str(), path[s].c_str(), 0) != 0) return false;
    }
    return s == path.size();
}

}  // namespace

bool FolderGlobMatches(std::string_view pattern, std::string_view path) {
    return Match(Levels(pattern), 0, Levels(path), 0);
}

bool Selection::takes(uint64_t node, olmhost::ItemKind kind, std::optional<int64_t> date,
                      std::string_view folder) const {
    if (!kinds.empty() && kinds.count(kind) == 0) return false;
    if (!nodes.empty() && nodes.count(node) == 0) return false;
    if (byDate()) {
        if (!date || (since && *date < *since) || (until && *date > *until)) return false;
    }
    if (folders.empty()) return true;
    for (const std::string &pattern : folders)
        if (FolderGlobMatches(pattern, folder)) return true;
    return false;
}

std::optional<int64_t> ParseSince(std::string_view text) { return ParseIsoDate(text); }

std::optional<int64_t> ParseUntil(std::string_view text) {
    bool dateOnly = false;
    const std::optional<int64_t> at = ParseIsoDate(text, &dateOnly);
    if (at && dateOnly) return *at + 86399;
    return at;
}

}  // namespace olmcli
