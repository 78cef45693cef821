// olmfilter command: reading a subcommand's arguments (long options with "=" or a separate value, "--").
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/output_names.h"
#include "cli/selection.h"
#include "host/listing.h"

namespace olmcli {

// Walks a subcommand's arguments. An argument that starts with "-" (and is not "-" alone) is an
// option until "--", after which every argument is an operand, so an archive named "-x.olm" can
// be given as "-- -x.olm".
class ArgReader {
public:
    explicit ArgReader(const std::vector<std::string> &args) : args_(args) {}

    // Moves to the next argument; false at the end ("--" itself is skipped).
    bool next();
    const std::string &arg() const { return args_[i_]; }
    bool isOption() const { return option_; }
    // True when the current option is --name (or --name=VALUE), or the short form given.
    bool is(const char *longName, const char *shortName = nullptr) const;
    // The current option's value: after "=", else the next argument. False when there is none.
    bool value(std::string *out);

private:
    const std::vector<std::string> &args_;
    size_t i_ = 0;
    bool started_ = false;
    bool ended_ = false;  // "--" seen
    bool option_ = false;
};

// A decimal number of at most 19 digits.
bool ParseNumber(const std::string &text, uint64_t *value);

// "email,task,...": the kinds named, added to *kinds; false for an unknown name.
bool ParseKinds(const std::string &text, std::set<olmhost::ItemKind> *kinds);

// What list, info and extract share: the archives and the options that pick and name items.
struct CommonOptions {
    std::vector<std::string> archives;
    Selection selection;
    NameRules names;
    bool quiet = false;  // no progress line, no summary
    bool json = false;
};

enum class Taken { No, Yes, Bad };

// Takes the current argument when it is one of the shared options: --kind, --since, --until,
// --folder, --names posix|safe, --archive-paths, -q/--quiet. Bad with *error set when its value
// is wrong.
Taken TakeSharedOption(ArgReader &a, CommonOptions *o, std::string *error);

// --shard: "I/N" (I from 1), or "auto" / "auto/N", which takes the index from the environment of
// a batch runner: JOB_COMPLETION_INDEX (an indexed job; N must be given), SLURM_ARRAY_TASK_ID with
// SLURM_ARRAY_TASK_COUNT (and _MIN, _STEP), or AWS_BATCH_JOB_ARRAY_INDEX (N must be given). The
// environment's indexes count from 0. False with *error when the text or the environment is wrong.
bool ParseShard(const std::string &text, std::pair<uint64_t, uint64_t> *shard, std::string *error);

}  // namespace olmcli
