// olmfilter command: "extract", its options and the run over the archive.
#include <algorithm>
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

struct Options {
    std::string archive;
    ExtractOptions run;
};

const char kUsage[] =
    "usage: olmfilter extract ARCHIVE [-o DIR] [--jobs N] [--kind K[,K...]] [--force] [--entry INDEX]"
    " [--shard I/N] [NODE...]";

bool ParseOptions(const std::vector<std::string> &args, Options *o) {
    auto fail = [](const std::string &message) {
        Error("extract: " + message);
        Error(kUsage);
        return false;
    };
    ExtractOptions &run = o->run;
    unsigned jobs = 0;
    ArgReader a(args);
    while (a.next()) {
        std::string v;
        uint64_t n = 0;
        if (a.is("output", "-o")) {
            if (!a.value(&v) || v.empty()) return fail("-o needs a folder");
            run.out = v;
        } else if (a.is("jobs", "-j")) {
            if (!a.value(&v) || !ParseNumber(v, &n) || n == 0 || n > 1024)
                return fail("--jobs needs a number from 1 to 1024");
            jobs = static_cast<unsigned>(n);
        } else if (a.is("kind")) {
            if (!a.value(&v) || !ParseKinds(v, &run.selection.kinds))
                return fail("--kind takes email, contact, group, calendar, task or note (comma-separated)");
        } else if (a.is("force")) {
            run.force = true;
        } else if (a.is("entry")) {
            if (!a.value(&v) || !ParseNumber(v, &n)) return fail("--entry needs an entry index");
            run.entries.push_back(n);
        } else if (a.is("shard")) {
            uint64_t index = 0, count = 0;
            const size_t slash = a.value(&v) ? v.find('/') : std::string::npos;
            if (slash == std::string::npos || !ParseNumber(v.substr(0, slash), &index) ||
                !ParseNumber(v.substr(slash + 1), &count) || count == 0 || index == 0 || index > count ||
                count > 1000000)
                return fail("--shard needs I/N with 1 <= I <= N");
            run.shard = std::make_pair(index, count);
        } else if (a.isOption()) {
            return fail("unknown option '" + a.arg() + "'");
        } else if (o->archive.empty()) {
            o->archive = a.arg();
        } else if (ParseNumber(a.arg(), &n) && n <= UINT32_MAX) {
            run.selection.nodes.insert(n);
        } else {
            return fail("'" + a.arg() + "' is not a node number");
        }
    }
    if (o->archive.empty()) return fail("no archive given");
    if (!run.entries.empty() && (!run.selection.nodes.empty() || !run.selection.kinds.empty() || run.shard))
        return fail("--entry cannot be combined with nodes, --kind or --shard");
    run.jobs = jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
    return true;
}

}  // namespace

int RunExtract(const std::vector<std::string> &args) {
    Options options;
    if (!ParseOptions(args, &options)) return kExitUsage;
    std::string error;
    std::shared_ptr<olmhost::Archive> archive = olmhost::Archive::open(options.archive, &error);
    if (archive == nullptr) {
        Error(error);
        return kExitUsage;
    }
    if (archive->recovered()) Error(archive->recoveryNote());  // what is lost past the cut is not written
    if (!archive->note().empty()) Error(archive->note());
    std::unique_ptr<olmhost::Module> module = LoadModule();
    if (module == nullptr) return kExitUsage;
    CatchInterrupts();
    const int code = ExtractArchive(options.run, *module, archive);
    return (Interrupted() || archive->recovered()) && code == kExitOk ? kExitSomeFailed : code;
}

}  // namespace olmcli
