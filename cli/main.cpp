// olmfilter command: lists Outlook for Mac archives through the filter module (subcommand dispatch).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/local_zone.h"

namespace olmcli {

const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"list", "ARCHIVE [--json]", "one line per item: node number, kind, name and fields", &RunList},
        {"info", "ARCHIVE", "counts of items by kind and by folder", &RunInfo},
        {"extract", "ARCHIVE [-o DIR] [--jobs N] [--kind K] [--force] [--entry INDEX] [--shard I/N] [NODE...]",
         "converts the items (or the nodes named) to .msg files under DIR, in their folders' tree", &RunExtract},
    };
    return commands;
}

void Error(const std::string &message) { std::fprintf(stderr, "olmfilter: %s\n", message.c_str()); }

}  // namespace olmcli

namespace {

void PrintHelp(FILE *out) {
    std::fprintf(out, "usage: olmfilter [--module PATH] COMMAND ARGS...\n\ncommands:\n");
    for (const olmcli::Command &command : olmcli::Commands())
        std::fprintf(out, "  %-6s %-18s %s\n", command.name, command.usage, command.summary);
    std::fprintf(out,
                 "\noptions:\n"
                 "  --module PATH  the filter module to load (else $OLMFILTER_MODULE, then\n"
                 "                 libolmfilter.so beside this program, in ../lib/olmfilter/ or\n"
                 "                 ../lib/ from it, then the build tree's)\n"
                 "  --help         this text\n"
                 "  --version      the program's version\n"
                 "\nexit status: 0 all done, 1 some items or files failed (the rest was done),\n"
                 "2 usage error or an archive that cannot be read\n");
}

}  // namespace

int main(int argc, char **argv) {
    olmhost::PinLocalZone();  // before libzip converts a time per archive entry
    std::vector<std::string> args;
    const olmcli::Command *command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--module" || arg.rfind("--module=", 0) == 0) {
            if (arg == "--module" && i + 1 >= argc) {
                olmcli::Error("--module needs a path");
                return olmcli::kExitUsage;
            }
            olmcli::SetModuleOption(arg == "--module" ? argv[++i] : arg.substr(9));
        } else if (command == nullptr && (arg == "--help" || arg == "-h")) {
            PrintHelp(stdout);
            return olmcli::kExitOk;
        } else if (command == nullptr && arg == "--version") {
            std::printf("olmfilter %s\n", OLM_VERSION);
            return olmcli::kExitOk;
        } else if (command == nullptr) {
            for (const olmcli::Command &c : olmcli::Commands())
                if (arg == c.name) command = &c;
            if (command == nullptr) {
                olmcli::Error("unknown command '" + arg + "' (see olmfilter --help)");
                return olmcli::kExitUsage;
            }
        } else if (arg == "--help" || arg == "-h") {
            // Every command answers --help the same way, whatever else is on the line.
            std::printf("usage: olmfilter %s %s\n  %s\n", command->name, command->usage, command->summary);
            return olmcli::kExitOk;
        } else {
            args.push_back(arg);
        }
    }
    if (command == nullptr) {
        PrintHelp(stderr);
        return olmcli::kExitUsage;
    }
    return command->run(args);
}
