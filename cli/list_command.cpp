// olmfilter command: "list" (one line per item, or one JSON object per line) and "info" (counts).
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/list_output.h"
#include "cli/output_names.h"
#include "host/archive.h"
#include "host/listing.h"

namespace olmcli {

namespace {


void ReportFailure(const olmhost::ListingFailure &failure) {
    Error(EscapeForLine(failure.entry_name) + ": " + EscapeForLine(failure.reason));
}

// Parses "ARCHIVE [flags]"; unknown options and a missing or second archive are usage errors.
bool ParseArgs(const char *command, const std::vector<std::string> &args, const std::vector<std::string> &flags,
               std::string *archive, std::map<std::string, bool> *seen) {
    for (const std::string &arg : args) {
        bool known = false;
        for (const std::string &flag : flags)
            if (arg == flag) known = (*seen)[flag] = true;
        if (known) continue;
        if (arg.size() > 1 && arg[0] == '-') {
            Error(std::string(command) + ": unknown option '" + arg + "'");
            return false;
        }
        if (!archive->empty()) {
            Error(std::string(command) + ": one archive at a time ('" + arg + "' is extra)");
            return false;
        }
        *archive = arg;
    }
    if (archive->empty()) {
        Error(std::string("usage: olmfilter ") + command + " ARCHIVE" + (flags.empty() ? "" : " [" + flags[0] + "]"));
        return false;
    }
    return true;
}

// Opens the archive and the module and lists, handing nodes to onNode. Returns the exit code.
int Drive(const std::string &path, const std::function<void(const olmhost::ListedNode &)> &onNode) {
    std::string error;
    std::shared_ptr<olmhost::Archive> archive = olmhost::Archive::open(path, &error);
    if (archive == nullptr) {
        Error(error);
        return kExitUsage;
    }
    // A damaged archive lists what survives; saying so first keeps a short listing from passing
    // for a complete one, also when no single entry failed (a cut right after a member).
    if (archive->recovered()) Error(archive->recoveryNote());
    if (!archive->note().empty()) Error(archive->note());
    std::unique_ptr<olmhost::Module> module = LoadModule();
    if (module == nullptr) return kExitUsage;
    uint64_t failures = 0;
    olmhost::ListOptions options;
    options.onNode = onNode;
    options.onFailure = [&failures](const olmhost::ListingFailure &failure) {
        ++failures;
        std::fflush(stdout);  // keep the error next to the output it interrupts on a terminal
        ReportFailure(failure);
    };
    if (!olmhost::ListArchive(*module, archive, options, &error)) {
        std::fflush(stdout);
        Error(error);
        return kExitUsage;
    }
    return failures == 0 && !archive->recovered() ? kExitOk : kExitSomeFailed;
}

}  // namespace

int RunList(const std::vector<std::string> &args) {
    std::string path;
    std::map<std::string, bool> seen;
    if (!ParseArgs("list", args, {"--json"}, &path, &seen)) return kExitUsage;
    const bool json = seen["--json"];
    const int code = Drive(path, [json](const olmhost::ListedNode &node) {
        const std::string line = json ? JsonLine(node) : TextLine(node);
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    if (std::fflush(stdout) != 0) {
        Error("cannot write the listing");
        return kExitUsage;
    }
    return code;
}

int RunInfo(const std::vector<std::string> &args) {
    std::string path;
    std::map<std::string, bool> seen;
    if (!ParseArgs("info", args, {}, &path, &seen)) return kExitUsage;
    std::map<olmhost::ItemKind, uint64_t> byKind;
    std::map<std::string, uint64_t> byFolder;
    uint64_t total = 0;
    const int code = Drive(path, [&](const olmhost::ListedNode &node) {
        ++byKind[node.kind];
        ++byFolder[node.folderPath()];
        ++total;
    });
    if (code == kExitUsage) return code;
    std::printf("archive: %s\nitems: %" PRIu64 "\n\nby kind:\n", path.c_str(), total);
    using olmhost::ItemKind;
    for (const ItemKind kind : {ItemKind::Email, ItemKind::Contact, ItemKind::Group, ItemKind::Calendar,
                                ItemKind::Task, ItemKind::Note, ItemKind::Unknown}) {
        if (kind == ItemKind::Unknown && byKind[kind] == 0) continue;
        std::printf("  %-10s %8" PRIu64 "\n", olmhost::KindName(kind), byKind[kind]);
    }
    std::printf("\nby folder:\n");
    for (const auto &[folder, count] : byFolder)
        std::printf("  %8" PRIu64 "  %s\n", count, folder.empty() ? "(top)" : EscapeForLine(folder).c_str());
    if (std::fflush(stdout) != 0) {
        Error("cannot write the counts");
        return kExitUsage;
    }
    return code;
}

}  // namespace olmcli
