// olmfilter command: "list" (one line per item, or one JSON object per line) and "info" (counts).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/item_dates.h"
#include "cli/list_output.h"
#include "cli/options.h"
#include "cli/output_names.h"
#include "host/archive.h"
#include "host/listing.h"

namespace olmcli {

namespace {

// A listed item as the commands show it: the node, and its path and folder in the output tree
// (with the archive's folder in front when several archives are given).
struct Shown {
    const olmhost::ListedNode &node;
    const std::string &name;
    const std::string &folder;  // without the archive's folder: what --folder matches
};

bool ParseArgs(const char *command, const std::vector<std::string> &args, CommonOptions *o) {
    ArgReader a(args);
    while (a.next()) {
        std::string error;
        const Taken shared = TakeSharedOption(a, o, &error);
        if (shared == Taken::Bad) {
            Error(std::string(command) + ": " + error);
            return false;
        }
        if (shared == Taken::Yes) continue;
        if (a.is("json")) {
            o->json = true;
        } else if (a.isOption()) {
            Error(std::string(command) + ": unknown option '" + a.arg() + "' (olmfilter help " + command + ")");
            return false;
        } else {
            o->archives.push_back(a.arg());
        }
    }
    if (o->archives.empty()) {
        Error(std::string("usage: olmfilter ") + command + " " + FindCommand(command)->usage);
        return false;
    }
    return true;
}

// Opens one archive and lists it, handing each selected item to onItem. Returns the exit code.
int Drive(const std::string &path, const CommonOptions &o, const std::string &top,
          const std::function<void(const Shown &)> &onItem) {
    std::string error;
    std::shared_ptr<olmhost::Archive> archive = olmhost::Archive::open(path, &error);
    if (archive == nullptr) {
        Error(error);
        return kExitUsage;
    }
    const std::string label = o.archives.size() > 1 ? path + ": " : "";
    // A damaged archive lists what survives; saying so first keeps a short listing from passing
    // for a complete one, also when no single entry failed (a cut right after a member).
    if (archive->recovered()) Error(archive->recoveryNote());
    if (!archive->note().empty()) Error(archive->note());
    std::unique_ptr<olmhost::Module> module = LoadModule();
    if (module == nullptr) return kExitUsage;
    OutputTree tree(o.names);
    for (uint64_t i = 0; i < archive->entryCount(); ++i) tree.learnEntry(archive->name(i), i);
    uint64_t failures = 0;
    olmhost::ListOptions options;
    // Once the listing has passed the last entry that can name into a folder, the names taken
    // there are dropped: a long listing holds the names of the folders it is in.
    options.stopAfter = [&tree](uint64_t entry) {
        tree.entryDone(entry);
        return false;
    };
    std::string name;
    options.onNode = [&](const olmhost::ListedNode &node) {
        // Every item takes its name, shown or not, as extract names them.
        name = tree.assign(node.folder, node.title);
        const std::string &folder = tree.folder(node.folder);
        if (!o.selection.takes(node.number, node.kind, ItemDate(node), folder)) return;
        if (!top.empty()) name = top + "/" + name;
        onItem(Shown{node, name, folder});
    };
    options.onFailure = [&](const olmhost::ListingFailure &failure) {
        if (!failure.warning) ++failures;
        std::fflush(stdout);  // keep the error next to the output it interrupts on a terminal
        Error(label + EscapeForLine(failure.entry_name) + ": " + (failure.warning ? "warning: " : "") +
              EscapeForLine(failure.reason));
    };
    if (!olmhost::ListArchive(*module, archive, options, &error)) {
        std::fflush(stdout);
        Error(label + error);
        return kExitUsage;
    }
    return failures == 0 && !archive->recovered() ? kExitOk : kExitSomeFailed;
}

// Runs each archive through Drive; an archive that cannot be read does not stop the others.
int DriveAll(const CommonOptions &o, const std::function<int(const std::string &, const std::string &)> &one) {
    OutputTree tops(o.names);
    int code = kExitOk;
    for (const std::string &path : o.archives)
        code = std::max(code, one(path, o.archives.size() > 1 ? tops.archiveFolder(path) : std::string()));
    return code;
}

const olmhost::ItemKind kKinds[] = {olmhost::ItemKind::Email, olmhost::ItemKind::Contact, olmhost::ItemKind::Group,
                                    olmhost::ItemKind::Calendar, olmhost::ItemKind::Task, olmhost::ItemKind::Note,
                                    olmhost::ItemKind::Unknown};

}  // namespace

int RunList(const std::vector<std::string> &args) {
    CommonOptions o;
    if (!ParseArgs("list", args, &o)) return kExitUsage;
    const int code = DriveAll(o, [&](const std::string &path, const std::string &top) {
        return Drive(path, o, top, [&](const Shown &item) {
            const std::string line = o.json ? JsonLine(item.node, item.name, path) : TextLine(item.node, item.name);
            std::fwrite(line.data(), 1, line.size(), stdout);
        });
    });
    if (std::fflush(stdout) != 0) {
        Error("cannot write the listing");
        return kExitUsage;
    }
    return code;
}

int RunInfo(const std::vector<std::string> &args) {
    CommonOptions o;
    if (!ParseArgs("info", args, &o)) return kExitUsage;
    size_t shown = 0;
    const int code = DriveAll(o, [&](const std::string &path, const std::string &) {
        std::map<olmhost::ItemKind, uint64_t> byKind;
        std::map<std::string, uint64_t> byFolder;
        uint64_t total = 0;
        const int one = Drive(path, o, "", [&](const Shown &item) {
            ++byKind[item.node.kind];
            ++byFolder[item.folder];
            ++total;
        });
        if (one == kExitUsage) return one;
        if (o.json) {
            std::string line = "{\"archive\":" + JsonString(path) + ",\"items\":" + std::to_string(total) + ",\"kinds\":{";
            bool first = true;
            for (const olmhost::ItemKind kind : kKinds) {
                if (kind == olmhost::ItemKind::Unknown && byKind[kind] == 0) continue;
                line += std::string(first ? "" : ",") + "\"" + olmhost::KindName(kind) + "\":" + std::to_string(byKind[kind]);
                first = false;
            }
            line += "},\"folders\":{";
            first = true;
            for (const auto &[folder, count] : byFolder) {
                line += std::string(first ? "" : ",") + JsonString(folder) + ":" + std::to_string(count);
                first = false;
            }
            line += "}}\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            return one;
        }
        if (shown++ != 0) std::printf("\n");  // a blank line between the archives' blocks
        std::printf("archive: %s\nitems: %" PRIu64 "\n\nby kind:\n", EscapeForLine(path).c_str(), total);
        for (const olmhost::ItemKind kind : kKinds) {
            if (kind == olmhost::ItemKind::Unknown && byKind[kind] == 0) continue;
            std::printf("  %-10s %8" PRIu64 "\n", olmhost::KindName(kind), byKind[kind]);
        }
        std::printf("\nby folder:\n");
        for (const auto &[folder, count] : byFolder)
            std::printf("  %8" PRIu64 "  %s\n", count, folder.empty() ? "(top)" : EscapeForLine(folder).c_str());
        return one;
    });
    if (std::fflush(stdout) != 0) {
        Error("cannot write the counts");
        return kExitUsage;
    }
    return code;
}

}  // namespace olmcli
