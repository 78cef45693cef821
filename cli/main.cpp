// olmfilter command: lists and converts Outlook for Mac archives through the filter module (dispatch).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/local_zone.h"

namespace olmcli {

// Reads the command line once from left to right, finds the command, and runs it with the
// arguments gathered after it; the command's result becomes the exit code. Help and version
// requests end the program inside the loop, before any command runs. The --module option is taken
// out on the way and stored, so it is in place by the time a command loads the module. Error
// writes to stderr, which keeps messages out of listings on stdout.
void Error(const std::string &message) { std::fprintf(stderr, "olmfilter: %s\n", message.c_str()); }

}  // namespace olmcli

int main(int argc, char **argv) {
    olmhost::PinLocalZone();  // before libzip converts a time per archive entry
    std::vector<std::string> args;
    const olmcli::Command *command = nullptr;
    bool ended = false;  // "--" seen: the rest are the command's operands
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (ended) {
            args.push_back(arg);
        } else if (arg == "--module" || arg.rfind("--module=", 0) == 0) {
            if (arg == "--module" && i + 1 >= argc) {
                olmcli::Error("--module needs a path");
                return olmcli::kExitUsage;
            }
            // The separate form steps over the path, so it is not taken for the command; 9 is the
            // length of "--module=".
            olmcli::SetModuleOption(arg == "--module" ? argv[++i] : arg.substr(9));
        } else if (command == nullptr && (arg == "--help" || arg == "-h")) {
            olmcli::PrintHelp(stdout, nullptr);
            return olmcli::kExitOk;
        } else if (command == nullptr && arg == "--version") {
            std::printf("olmfilter %s\n", OLM_VERSION);
            return olmcli::kExitOk;
        } else if (command == nullptr && arg == "help") {
            // "olmfilter help [COMMAND]"
            if (i + 1 >= argc) {
                olmcli::PrintHelp(stdout, nullptr);
                return olmcli::kExitOk;
            }
            const olmcli::Command *about = olmcli::FindCommand(argv[i + 1]);
            // Words after the command name are refused too, so "help list info" is an error.
            if (about == nullptr || i + 2 < argc) {
                olmcli::Error("help takes one of the commands: list, info, extract");
                return olmcli::kExitUsage;
            }
            olmcli::PrintHelp(stdout, about);
            return olmcli::kExitOk;
        } else if (command == nullptr) {
            command = olmcli::FindCommand(arg);
            if (command == nullptr) {
                olmcli::Error("unknown command '" + arg + "' (see olmfilter --help)");
                return olmcli::kExitUsage;
            }
        } else if (arg == "--help" || arg == "-h") {
            // Every command answers --help the same way, whatever else is on the line.
            olmcli::PrintHelp(stdout, command);
            return olmcli::kExitOk;
        } else {
            // The "--" is passed on as well, because ArgReader needs it to treat what follows as
            // operands.
            if (arg == "--") ended = true;
            args.push_back(arg);
        }
    }
    if (command == nullptr) {
        // Help that was not asked for goes to stderr with a failing exit code, so a script cannot
        // mistake it for output.
        olmcli::PrintHelp(stderr, nullptr);
        return olmcli::kExitUsage;
    }
    return command->run(args);
}
