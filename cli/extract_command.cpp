// olmfilter command: "extract", its options and the runs over each archive given.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/extract_run.h"
#include "cli/options.h"
#include "host/archive.h"

namespace olmcli {

namespace {

// Turns the arguments of extract into options, checks them as a whole and extracts each archive in
// the order given. Shared options and the run's own are gathered apart and merged once the last
// argument is read, so the run half is complete only when ParseOptions returns true. RunExtract
// then gives each archive its own copy of that half, adds up the returned counts and derives the
// exit code, which never drops once raised.
struct Options {
    CommonOptions common;
    ExtractOptions run;
};

// On false the reason and the usage line are already on stderr and *o may be partly filled. A
// repeated -o, --jobs or --shard replaces the earlier value, while --entry and node numbers
// accumulate.
bool ParseOptions(const std::vector<std::string> &args, Options *o) {
    auto fail = [](const std::string &message) {
        Error("extract: " + message);
        Error("usage: olmfilter extract " + std::string(FindCommand("extract")->usage) +
              " (olmfilter help extract)");
        return false;
    };
    ExtractOptions &run = o->run;
    unsigned jobs = 0;
    ArgReader a(args);
    while (a.next()) {
        std::string v, error;
        uint64_t n = 0;
        const Taken shared = TakeSharedOption(a, &o->common, &error);
        if (shared == Taken::Bad) return fail(error);
        if (shared == Taken::Yes) continue;
        if (a.is("output", "-o")) {
            if (!a.value(&v) || v.empty()) return fail("-o needs a folder");
            run.out = v;
        } else if (a.is("jobs", "-j")) {
            // Zero is refused because jobs == 0 means "not given" below; the upper limit is
            // checked before the 64-bit value is narrowed.
            if (!a.value(&v) || !ParseNumber(v, &n) || n == 0 || n > 1024)
                return fail("--jobs needs a number from 1 to 1024");
            jobs = static_cast<unsigned>(n);
        } else if (a.is("format")) {
            std::string unknown;
            if (!a.value(&v) || !ParseFormats(v, &run.formats, &unknown))
                return fail("--format takes msg, eml, mbox, ics, vcf or txt (comma-separated)" +
                            (unknown.empty() ? std::string() : ", not '" + unknown + "'"));
        } else if (a.is("force")) {
            run.force = true;
        } else if (a.is("entry")) {
            if (!a.value(&v) || !ParseNumber(v, &n)) return fail("--entry needs an entry index");
            // Only the syntax is checked here: no archive is open yet, so the run itself reports
            // an index past the last entry.
            run.entries.push_back(n);
        } else if (a.is("shard")) {
            std::pair<uint64_t, uint64_t> shard;
            if (!a.value(&v)) return fail("--shard needs I/N with 1 <= I <= N, or auto[/N]");
            if (!ParseShard(v, &shard, &error)) return fail(error);
            run.shard = shard;
        } else if (a.isOption()) {
            return fail("unknown option '" + a.arg() + "'");
        } else if (!o->common.archives.empty() && ParseNumber(a.arg(), &n)) {
            // After an archive, a number is a node number; an archive named so is given as ./NAME.
            if (n > UINT32_MAX) return fail("'" + a.arg() + "' is not a node number");
            run.selection.nodes.insert(n);
        } else {
            // A number before the first archive lands here too: in "5 a.olm 7", 5 and a.olm are
            // archives and 7 is a node, which the one-archive check below then refuses.
            o->common.archives.push_back(a.arg());
        }
    }
    if (o->common.archives.empty()) return fail("no archive given");
    if ((!run.entries.empty() || !run.selection.nodes.empty()) && o->common.archives.size() > 1)
        return fail("node numbers and --entry belong to one archive; give one archive with them");
    // The next assignment replaces the whole selection, so the node numbers collected above are
    // set aside and put back afterwards.
    const std::set<uint64_t> nodes = std::move(run.selection.nodes);
    run.selection = o->common.selection;
    run.selection.nodes = nodes;
    // This must follow the merge: before it, run.selection lacks the shared filters and a conflict
    // with them would go unnoticed.
    if (!run.entries.empty() && (!run.selection.everything() || run.shard))
        return fail("--entry cannot be combined with nodes, --kind, --since, --until, --folder or --shard");
    // A folder file takes the items of its folder from every shard: separate runs cannot share it.
    for (const OutputFormat *format : run.formats)
        if (format->folderFile && run.shard)
            return fail(std::string("--format ") + format->name + " cannot be combined with --shard (one run writes each " +
                        format->extension + " file whole)");
    run.names = o->common.names;
    run.quiet = o->common.quiet;
    // hardware_concurrency may return 0 when the count is unknown; max keeps at least one worker.
    run.jobs = jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
    return true;
}

}  // namespace

int RunExtract(const std::vector<std::string> &args) {
    Options options;
    if (!ParseOptions(args, &options)) return kExitUsage;
    std::unique_ptr<olmhost::Module> module = LoadModule();
    if (module == nullptr) return kExitUsage;
    CatchInterrupts();
    const std::vector<std::string> &archives = options.common.archives;
    // Several archives: one folder each under the output, named after its file.
    OutputTree tops(options.run.names);
    ExtractCounts total;
    int code = kExitOk;
    size_t opened = 0;
    for (const std::string &path : archives) {
        // Failed items do not end the loop, but a stopped run or an output folder that cannot be
        // made does.
        if (Interrupted() || total.stopped || total.noOutput) break;
        // A fresh copy each time, as out is appended to below; otherwise the second archive's
        // folder would nest inside the first's.
        ExtractOptions run = options.run;
        if (archives.size() > 1) {
            run.out += "/" + tops.archiveFolder(path);
            run.label = path + ": ";
        }
        std::string error;
        std::shared_ptr<olmhost::Archive> archive = olmhost::Archive::open(path, &error);
        if (archive == nullptr) {
            Error(error);
            // The highest code, so the max calls below cannot lower it; the remaining archives are
            // still extracted.
            code = kExitUsage;
            continue;
        }
        if (archive->recovered()) {
            Error(archive->recoveryNote());  // what is lost past the cut is not written
            code = std::max(code, kExitSomeFailed);
        }
        if (!archive->note().empty()) Error(archive->note());
        ++opened;
        const ExtractCounts counts = ExtractArchive(run, *module, archive);
        total.written += counts.written;
        total.failed += counts.failed;
        total.skipped += counts.skipped;
        total.repaired += counts.repaired;
        total.stopped = total.stopped || counts.stopped;
        total.noOutput = total.noOutput || counts.noOutput;
    }
    // The run has already printed the reason; no summary follows, even if earlier archives were
    // written.
    if (total.noOutput) return kExitUsage;
    if (!options.common.quiet && opened != 0) {
        std::fprintf(stderr, "olmfilter: %" PRIu64 " written, %" PRIu64 " failed, %" PRIu64 " skipped%s", total.written,
                     total.failed, total.skipped,
                     total.skipped != 0 && !options.run.force ? " (already there; --force overwrites)" : "");
        if (total.repaired != 0)
            std::fprintf(stderr, "; %" PRIu64 " file%s read with repairs", total.repaired, total.repaired == 1 ? "" : "s");
        std::fprintf(stderr, "\n");
    }
    // Files read with repairs count apart from failures, but their items differ from the
    // archive's bytes, so the run does not end as all done.
    if (total.stopped || total.failed != 0 || total.repaired != 0 || Interrupted()) code = std::max(code, kExitSomeFailed);
    // Skipped files alone do not raise the code, so repeating a finished extraction can still end
    // with 0.
    return code;
}

}  // namespace olmcli
