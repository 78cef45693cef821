// olmfilter command: the subcommand table and what every subcommand shares.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/module.h"

namespace olmcli {

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;  // some items or files failed; the rest was done
inline constexpr int kExitUsage = 2;       // usage error, or the archive cannot be read at all

struct Command {
    const char *name;
    const char *usage;    // the arguments after the name
    const char *summary;  // one line for --help
    const char *help;     // the options and what the command does, for "help COMMAND" and "COMMAND --help"
    // args: the arguments after the subcommand's name, with the global options taken out.
    int (*run)(const std::vector<std::string> &args);
};

// The subcommands, in the order --help shows them (cli/help.cpp).
const std::vector<Command> &Commands();
// The subcommand of that name, or null.
const Command *FindCommand(const std::string &name);
// The whole help of one command (usage line, summary, options) or, for null, of the program.
void PrintHelp(FILE *out, const Command *command);

// Prints "olmfilter: message" on stderr.
void Error(const std::string &message);

// Loads libolmfilter.so (see FindModule); null after printing the reason.
std::unique_ptr<olmhost::Module> LoadModule();

// Where the module is looked for, first hit wins: the --module option, the OLMFILTER_MODULE
// environment variable, libolmfilter.so beside the executable, ../lib/olmfilter/ and ../lib/
// relative to it (an installed tree), then, in a development build, the module of the build tree
// this command was built in.
std::vector<std::string> ModuleCandidates();
void SetModuleOption(std::string path);

int RunList(const std::vector<std::string> &args);
int RunInfo(const std::vector<std::string> &args);
int RunExtract(const std::vector<std::string> &args);

}  // namespace olmcli
