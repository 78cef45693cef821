// olmfilter command: which items a run takes (kinds, node numbers), shared by list, info and extract.
#pragma once

#include <cstdint>
#include <set>

#include "host/listing.h"

namespace olmcli {

struct Selection {
    std::set<olmhost::ItemKind> kinds;  // empty: every kind
    std::set<uint64_t> nodes;           // empty: every node

    bool takes(uint64_t node, olmhost::ItemKind kind) const {
        if (!kinds.empty() && kinds.count(kind) == 0) return false;
        return nodes.empty() || nodes.count(node) != 0;
    }
};

}  // namespace olmcli
