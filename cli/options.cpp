// olmfilter command: reading a subcommand's arguments (long options with "=" or a separate value, "--").
#include "cli/options.h"

#include <cstdlib>

namespace olmcli {

// Steps through a command's arguments and turns option texts into settings. The caller loops on
// next and offers each argument to TakeSharedOption, which answers Yes, Bad with an error text, or
// No when the caller must handle it. The methods is and value look at the argument where next
// stopped, and value may move on to the one after it. ParseShard stands apart: it works out a
// shard number, counted from 1, from its text or from a batch runner's environment.
bool ArgReader::next() {
    i_ = started_ ? i_ + 1 : 0;
    started_ = true;
    // Only the first "--" is skipped; a second one is returned as an operand.
    if (!ended_ && i_ < args_.size() && args_[i_] == "--") {
        ended_ = true;
        ++i_;
    }
    if (i_ >= args_.size()) return false;
    // A lone "-" is an operand, and so is everything after "--", whatever it starts with.
    option_ = !ended_ && args_[i_].size() > 1 && args_[i_][0] == '-';
    return true;
}

bool ArgReader::is(const char *longName, const char *shortName) const {
    if (!option_) return false;
    const std::string &a = arg();
    if (shortName != nullptr && a == shortName) return true;
    const std::string name = std::string("--") + longName;
    // The "=" right after the name keeps a longer option from matching a shorter one:
    // --names=posix matches "names", but --namesake does not.
    return a == name || (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=');
}

bool ArgReader::value(std::string *out) {
    const std::string &a = arg();
    if (a.rfind("--", 0) == 0) {
        // The first "=" ends the name, so --folder=a=b gives "a=b", and --folder= gives an empty
        // value but still succeeds.
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            *out = a.substr(eq + 1);
            return true;
        }
    }
    // The next argument is the value whatever it looks like, a leading dash included. Moving i_
    // onto it keeps next from returning it again.
    if (i_ + 1 >= args_.size()) return false;
    *out = args_[++i_];
    return true;
}

bool ParseNumber(const std::string &text, uint64_t *value) {
    // Nineteen digits always fit in 64 bits, so stoull cannot overflow and throw. The digit test
    // is needed because stoull itself would accept leading spaces and a sign.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::stoull(text);
    return true;
}

// Adds to the set, so a repeated --kind widens the choice. On failure the names before the bad one
// are already in the set: "email,x" returns false with email inserted.
bool ParseKinds(const std::string &text, std::set<olmhost::ItemKind> *kinds) {
    using olmhost::ItemKind;
    size_t start = 0;
    // The "<=" gives a trailing comma one more pass with an empty name, which matches no kind, so
    // "email," is refused.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const ItemKind kind : {ItemKind::Email, ItemKind::Contact, ItemKind::Group, ItemKind::Calendar,
                                    ItemKind::Task, ItemKind::Note}) {
            if (name == olmhost::KindName(kind)) {
                kinds->insert(kind);
                known = true;
            }
        }
        if (!known) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// A branch that recognises its option but not the value sets *error and drops out of the chain to
// the Bad at the end; only an option that matches no branch gives No.
Taken TakeSharedOption(ArgReader &a, CommonOptions *o, std::string *error) {
    std::string v;
    if (a.is("kind")) {
        if (a.value(&v) && ParseKinds(v, &o->selection.kinds)) return Taken::Yes;
        *error = "--kind takes email, contact, group, calendar, task or note (comma-separated)";
    } else if (a.is("since") || a.is("until")) {
        const bool since = a.is("since");
        // A missing value and an unreadable one both end up empty here and share one message. A
        // later --since or --until replaces the earlier one.
        const std::optional<int64_t> at = a.value(&v) ? (since ? ParseSince(v) : ParseUntil(v)) : std::nullopt;
        if (at) {
            (since ? o->selection.since : o->selection.until) = at;
            return Taken::Yes;
        }
        *error = std::string(since ? "--since" : "--until") +
                 " takes an ISO date or date-time, such as 2018-06-21 or 2018-06-21T14:30:00+02:00 (UTC unless a zone is given)";
    } else if (a.is("folder")) {
        if (a.value(&v) && !v.empty()) {
            // Patterns add up when --folder is repeated.
            o->selection.folders.push_back(v);
            return Taken::Yes;
        }
        *error = "--folder takes a pattern of the folder path as list shows it (* ? [...] in a level, ** across levels)";
    } else if (a.is("names")) {
        if (a.value(&v) && (v == "posix" || v == "safe")) {
            o->names.posix = v == "posix";
            return Taken::Yes;
        }
        *error = "--names takes safe (the default: names every common file system accepts) or posix";
    } else if (a.is("archive-paths")) {
        o->names.archivePaths = true;
        return Taken::Yes;
    } else if (a.is("quiet", "-q")) {
        o->quiet = true;
        return Taken::Yes;
    } else {
        return Taken::No;
    }
    return Taken::Bad;
}

namespace {

// False both for an unset variable and for one that is no number; callers that allow it to be
// unset test getenv first.
bool EnvNumber(const char *name, uint64_t *value) {
    const char *text = std::getenv(name);
    return text != nullptr && ParseNumber(text, value);
}

}  // namespace

bool ParseShard(const std::string &text, std::pair<uint64_t, uint64_t> *shard, std::string *error) {
    constexpr uint64_t kMaxShards = 1000000;
    const size_t slash = text.find('/');
    // Without a slash, find gives npos and first is the whole text.
    const std::string first = text.substr(0, slash);
    uint64_t count = 0, index = 0;
    const bool countGiven = slash != std::string::npos;
    if (countGiven && (!ParseNumber(text.substr(slash + 1), &count) || count == 0 || count > kMaxShards)) {
        *error = "--shard needs I/N with 1 <= I <= N, or auto[/N]";
        return false;
    }
    if (first != "auto") {
        // An explicit shard needs both numbers and already counts from 1: "2/4" gives {2, 4},
        // while "2" alone or "5/4" is refused.
        if (!countGiven || !ParseNumber(first, &index) || index == 0 || index > count) {
            *error = "--shard needs I/N with 1 <= I <= N, or auto[/N]";
            return false;
        }
        *shard = {index, count};
        return true;
    }
    uint64_t zeroBased = 0;
    std::string from;
    // The order decides when several runners' variables are set: JOB_COMPLETION_INDEX first, then
    // AWS_BATCH_JOB_ARRAY_INDEX, then Slurm.
    if (std::getenv("JOB_COMPLETION_INDEX") != nullptr || std::getenv("AWS_BATCH_JOB_ARRAY_INDEX") != nullptr) {
        from = std::getenv("JOB_COMPLETION_INDEX") != nullptr ? "JOB_COMPLETION_INDEX" : "AWS_BATCH_JOB_ARRAY_INDEX";
        if (!EnvNumber(from.c_str(), &zeroBased)) {
            *error = "--shard auto: " + from + " is not a number";
            return false;
        }
        if (!countGiven) {
            *error = "--shard auto: " + from + " gives the index only; give the number of shards as --shard auto/N";
            return false;
        }
    } else if (std::getenv("SLURM_ARRAY_TASK_ID") != nullptr) {
        from = "SLURM_ARRAY_TASK_ID";
        uint64_t id = 0, total = 0, min = 0, step = 1;
        // The task count is required. The minimum and step may be unset and then stay 0 and 1, but
        // a value that is set must be a number, and a step of 0 would break the division below.
        if (!EnvNumber("SLURM_ARRAY_TASK_ID", &id) || !EnvNumber("SLURM_ARRAY_TASK_COUNT", &total) || total == 0 ||
            (std::getenv("SLURM_ARRAY_TASK_MIN") != nullptr && !EnvNumber("SLURM_ARRAY_TASK_MIN", &min)) ||
            (std::getenv("SLURM_ARRAY_TASK_STEP") != nullptr && (!EnvNumber("SLURM_ARRAY_TASK_STEP", &step) || step == 0))) {
            *error = "--shard auto: SLURM_ARRAY_TASK_ID needs SLURM_ARRAY_TASK_COUNT, all numbers";
            return false;
        }
        // The id < min test must come first, because the unsigned subtraction would wrap around.
        if (id < min || (id - min) % step != 0) {
            *error = "--shard auto: SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not in the array's range";
            return false;
        }
        // Turns the task id into a position from 0: with ids 3, 5 and 7, minimum 3 and step 2, id
        // 7 gives (7 - 3) / 2 = 2, which becomes shard 3 of 3.
        zeroBased = (id - min) / step;
        // With Slurm an N in the text is optional, but it must agree with the size of the array.
        if (countGiven && count != total) {
            *error = "--shard auto/" + std::to_string(count) + ": the array has " + std::to_string(total) + " tasks";
            return false;
        }
        count = total;
    } else {
        *error = "--shard auto: no batch runner's index in the environment (JOB_COMPLETION_INDEX, "
                 "SLURM_ARRAY_TASK_ID or AWS_BATCH_JOB_ARRAY_INDEX); give --shard I/N";
        return false;
    }
    // A count taken from Slurm has not met the upper limit yet, so it is tested here. The index
    // counts from 0: with auto/4, index 3 becomes shard 4 and index 4 is refused.
    if (count > kMaxShards || zeroBased >= count) {
        *error = "--shard auto: " + from + " is " + std::to_string(zeroBased) + ", not below the " +
                 std::to_string(count) + " shards";
        return false;
    }
    *shard = {zeroBased + 1, count};
    return true;
}

}  // namespace olmcli
