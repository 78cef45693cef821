// olmfilter command: one extraction run over one archive (shards, workers, naming in listing order).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/output_names.h"
#include "cli/output_formats.h"
#include "cli/selection.h"
#include "host/archive.h"
#include "host/module.h"

namespace olmcli {

struct ExtractOptions {
    std::string out = ".";
    unsigned jobs = 1;
    Selection selection;
    NameRules names;
    bool force = false;
    bool quiet = false;  // no progress line
    std::string label;   // put before every message about the archive ("A.olm: "), or ""
    std::vector<uint64_t> entries;                       // --entry: the entry way
    std::optional<std::pair<uint64_t, uint64_t>> shard;  // I of N, I from 1
    std::vector<const OutputFormat *> formats;           // --format; empty: msg
};

// SIGINT, SIGTERM and SIGHUP let a run remove its temporary files and stop; SIGXFSZ is ignored, so a
// write past a file size limit fails with EFBIG instead of ending the process.
void CatchInterrupts();
bool Interrupted();

struct ExtractCounts {
    uint64_t written = 0, failed = 0, skipped = 0;
    uint64_t repaired = 0;  // files read with repairs, whose items are written
    bool stopped = false;   // the output failed (full, read-only...) or the run was interrupted
    bool noOutput = false;  // the output folder cannot be made
};

// Converts the archive's selected items (or its entries, for --entry) under options.out; every
// failure gets one line on stderr.
ExtractCounts ExtractArchive(const ExtractOptions &options, const olmhost::Module &module,
                   std::shared_ptr<olmhost::Archive> archive);

}  // namespace olmcli
