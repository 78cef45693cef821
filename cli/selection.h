// olmfilter command: which items a run takes (kinds, node numbers, dates, folders), for list, info and extract.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/listing.h"

namespace olmcli {

struct Selection {
    std::set<olmhost::ItemKind> kinds;   // empty: every kind
    std::set<uint64_t> nodes;            // empty: every node
    std::optional<int64_t> since;        // items dated at or after (seconds, UTC)
    std::optional<int64_t> until;        // items dated at or before
    std::vector<std::string> folders;    // globs on the output folder path; empty: every folder

    // With a date filter, an item without a date is left out.
    bool byDate() const { return since.has_value() || until.has_value(); }
    bool everything() const { return kinds.empty() && nodes.empty() && !byDate() && folders.empty(); }

    // node: the item's number; date: ItemDate; folder: its folder in the output tree.
    bool takes(uint64_t node, olmhost::ItemKind kind, std::optional<int64_t> date, std::string_view folder) const;
};

// --since / --until: an ISO date or date-time, UTC unless a zone is given. A date alone means the
// start of that day for since and its end for until, so "--until 2018-06-21" keeps that day.
std::optional<int64_t> ParseSince(std::string_view text);
std::optional<int64_t> ParseUntil(std::string_view text);

// A glob over a "/"-separated path: "*", "?" and "[...]" within one level, "**" as a whole level
// for any number of levels (none included), so "Local/**" is Local and everything below it.
bool FolderGlobMatches(std::string_view pattern, std::string_view path);

}  // namespace olmcli
