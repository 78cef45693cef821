// olmfilter command: the subcommand table and every help text.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace olmcli {

namespace {

// Options that list, info and extract share.
const char kSelectionHelp[] =
    "choosing items:\n"
    "  --kind K[,K...]     only these kinds: email, contact, group, calendar, task, note\n"
    "  --since DATE        only items dated at or after DATE\n"
    "  --until DATE        only items dated at or before DATE (a date alone: to its end)\n"
    "                      DATE is ISO 8601: 2018-06-21, 2018-06-21T14:30:00, with Z or\n"
    "                      +02:00 for a zone (UTC when none is given). An item's date:\n"
    "                      an e-mail's received time, else sent; any other item's last\n"
    "                      change. With --since or --until, items without a date are left out.\n"
    "  --folder PATTERN    only items whose folder, as list shows it, matches PATTERN\n"
    "                      (* ? [...] within a level, ** across levels: 'Local/Inbox/**');\n"
    "                      repeat for more folders\n"
    "\n"
    "naming:\n"
    "  --names safe|posix  safe (default): names every common file system accepts: < > : \" / \\ |\n"
    "                      ? * and control characters become _, trailing dots and spaces are\n"
    "                      dropped, device names (CON, NUL.txt) get a _, and names that\n"
    "                      differ only in case are numbered like duplicates; posix: only / \\\n"
    "                      and control characters are replaced, case counts\n"
    "  --archive-paths     keep the export's internal com.microsoft.__Messages level\n"
    "  -q, --quiet         no progress line and no summary\n"
    "  --                  ends the options (an archive named -x.olm)\n";

// Both forms of PrintHelp end with this text. The leading newline makes the blank line that sets
// it apart, since the text printed before it already ends its own last line. It is passed as a %s
// argument, not as the format, so a percent sign added here would print as it is.
const char kExitHelp[] =
    "\nexit status: 0 all done, 1 some items or files failed (the rest was done), the archive is\n"
    "damaged or a file was read with repairs, 2 usage error, an archive that cannot be read, or\n"
    "an output folder that cannot be made\n";

// Backslashes are doubled for the C++ literal: \\t here reaches the terminal as \t, the two
// characters a reader finds in an escaped value. The text has to end with exactly one newline,
// because PrintHelp adds another to make the blank line before the item-choosing options.
const char kListHelp[] =
    "Prints one line per item on stdout: node number, kind, name, then its fields as KEY=VALUE,\n"
    "tab-separated (tabs, line ends and backslashes in values escaped as \\t, \\n, \\\\). The name is\n"
    "the path extract writes, numbered copies included; with several archives it starts with the\n"
    "archive's folder. Dates are UTC, written with Z.\n"
    "\n"
    "  --json              one JSON object per line instead: archive, node, kind, name, folder\n"
    "                      and title as listed, entry, item, fields (to and cc as arrays)\n";

// Only what is particular to this command belongs here. The options it shares with list and
// extract come from kSelectionHelp, which PrintHelp appends for every command.
const char kInfoHelp[] =
    "Prints, for each archive, the number of items by kind and by folder (folders as list shows\n"
    "them), on stdout.\n"
    "\n"
    "  --json              one JSON object per archive instead: archive, items, kinds, folders\n";

// The format names appear here and again in the summary of the extract row in Commands(), so a
// format added or dropped has to be changed in both places.
const char kExtractHelp[] =
    "Converts every item (or the NODE numbers given, as list shows them) into a .msg file under\n"
    "DIR, in its folder's tree, under the name list shows. Each file is dated by its item. With\n"
    "several archives, each goes to DIR/NAME/, NAME being the archive's file name without its\n"
    "extension (numbered when two share one). Errors and the summary go to stderr.\n"
    "\n"
    "  -o, --output DIR    where the tree is written (default: the current folder)\n"
    "  -j, --jobs N        items converted in parallel (default: the number of cores); the files\n"
    "                      are the same for any N\n"
    "  --format F[,F...]   output formats, each taking the kinds it carries: msg (every kind, the\n"
    "                      default), eml (e-mails as RFC 5322 messages), mbox (the e-mails of each\n"
    "                      folder in FOLDER.mbox beside it, in listing order; not with --shard),\n"
    "                      ics (calendar events and tasks as iCalendar), vcf (contacts and groups\n"
    "                      as vCards), txt (notes as plain text); kinds no listed format carries\n"
    "                      are written as .msg\n"
    "  --force             replace files that are already there (default: keep them, counted as\n"
    "                      skipped)\n"
    "  --shard I/N         convert only the I-th of N shards of each archive (I from 1), so N runs\n"
    "                      on N machines write the tree of one run between them\n"
    "  --shard auto[/N]    the shard from a batch runner's environment: JOB_COMPLETION_INDEX of an\n"
    "                      indexed job or AWS_BATCH_JOB_ARRAY_INDEX of an array job (both need /N,\n"
    "                      the number of tasks), or SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_COUNT\n"
    "  --entry INDEX       convert archive entry INDEX by its place (the first item of an item\n"
    "                      file; another file is copied as it is); repeatable, one archive only\n";

}  // namespace

// The table is built on the first call, so it does not depend on the order in which static objects
// of different source files are set up. It is const and lives until the program ends, which keeps
// pointers to its rows valid for callers of FindCommand.
const std::vector<Command> &Commands() {
    // Each row gives name, usage, summary, help text and the function that runs the command. The
    // order of the rows is the order of the general help's listing.
    static const std::vector<Command> commands = {
        {"list", "ARCHIVE... [--json] [OPTIONS]", "one line per item: node number, kind, name and fields", kListHelp, &RunList},
        {"info", "ARCHIVE... [--json] [OPTIONS]", "counts of items by kind and by folder", kInfoHelp, &RunInfo},
        {"extract", "ARCHIVE... [NODE...] [-o DIR] [OPTIONS]",
         "converts the items (or the nodes named) to .msg files (or --format eml, mbox, ics, vcf, txt) under DIR", kExtractHelp,
         &RunExtract},
    };
    return commands;
}

// Returns a pointer into the static table, which the caller must not free, or nullptr when no row
// fits. The match is exact and minds case: "list" is found, "List" and "lis" are not. "help" gives
// nullptr too, as it has no row.
const Command *FindCommand(const std::string &name) {
    // The loop variable has to be a reference: with a copy, the address returned would point to an
    // object that is gone once the function returns.
    for (const Command &command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

// A null command selects the general text. Passing on the result of FindCommand unchecked
// therefore prints the general help for an unknown name, with no word about the mistake.
void PrintHelp(FILE *out, const Command *command) {
    if (command != nullptr) {
        // The arguments must keep the order of the six %s. For list the first line becomes "usage:
        // olmfilter list ARCHIVE... [--json] [OPTIONS]", with the summary indented below it.
        std::fprintf(out, "usage: olmfilter %s %s\n  %s\n\n%s\n%s%s", command->name, command->usage, command->summary,
                     command->help, kSelectionHelp, kExitHelp);
        return;
    }
    std::fprintf(out, "usage: olmfilter [--module PATH] COMMAND [OPTIONS] ARCHIVE...\n\ncommands:\n");
    // Names are padded to 8 columns, so "list" gets four extra spaces and "extract" one. A name
    // longer than 8 is not cut but pushes its summary out of line.
    for (const Command &c : Commands()) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    // The help line is written by hand because that word is not in the table; its five spaces
    // match the padding of the rows above. Each branch of the #ifdef closes the parenthesis opened
    // at $OLMFILTER_MODULE, so the build tree is mentioned only in builds that define
    // OLM_BUILD_MODULE_PATH.
    std::fprintf(out,
                 "  help     the options of one command: olmfilter help COMMAND (or COMMAND --help)\n"
                 "\noptions:\n"
                 "  --module PATH  the filter module to load (else $OLMFILTER_MODULE, then\n"
                 "                 libolmfilter.so beside this program, in ../lib/olmfilter/ or\n"
#ifdef OLM_BUILD_MODULE_PATH
                 "                 ../lib/ from it, then the build tree's)\n"
#else
                 "                 ../lib/ from it)\n"
#endif
                 "  -h, --help     this text\n"
                 "  --version      the program's version\n"
                 "%s",
                 kExitHelp);
}

}  // namespace olmcli
