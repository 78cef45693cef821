// olmfilter command: one extraction run over one archive (shards, workers, naming in listing order).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/selection.h"
#include "host/archive.h"
#include "host/module.h"

namespace olmcli {

struct ExtractOptions {
    std::string out = ".";
    unsigned jobs = 1;
    Selection selection;
    bool force = false;
    std::vector<uint64_t> entries;                       // --entry: the entry way
    std::optional<std::pair<uint64_t, uint64_t>> shard;  // I of N, I from 1
};

// SIGINT and SIGTERM let a run remove its temporary files and stop; SIGXFSZ is ignored, so a
// write past a file size limit fails with EFBIG instead of ending the process.
void CatchInterrupts();
bool Interrupted();

// Converts the archive's selected items (or its entries, for --entry) under options.out and
// prints the summary. Returns the exit code.
int ExtractArchive(const ExtractOptions &options, const olmhost::Module &module,
                   std::shared_ptr<olmhost::Archive> archive);

}  // namespace olmcli
