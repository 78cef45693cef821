// Listing benchmark: listing an archive through the module against reading the same member bytes raw.
//
// usage: bench_listing ARCHIVE [ROUNDS]
// Prints, per round, the time to read every XML member's bytes through the host's member streams
// (no parsing) and the time to list the archive through the module, their ratio, and the peak RSS
// of a child process that only lists. Rounds alternate the two so both see the same page cache.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/listing.h"
#include "host/local_zone.h"
#include "host/member_reader.h"
#include "host/module.h"

namespace {

using Clock = std::chrono::steady_clock;

bool IsXml(std::string_view name) { return name.size() >= 5 && name.find(".xml") == name.size() - 4; }

// Reads every XML member to its end in 64 KiB requests, as the pull reader does; returns bytes.
// The reads and checks run on this thread alone: read ahead on another thread (as a listing
// reads), the same bytes take longer, as the reader waits for each member.
uint64_t ReadRaw(olmhost::Archive &archive) {
    std::vector<char> buffer(64 * 1024);
    uint64_t total = 0;
    for (uint64_t i = 0; i < archive.entryCount(); ++i) {
        if (!IsXml(archive.name(i))) continue;
        std::string error;
        auto reader = archive.openMember(i, &error);
        if (reader == nullptr) continue;
        for (int64_t got; (got = reader->read(buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(got);
    }
    return total;
}

uint64_t List(const olmhost::Module &module, const std::shared_ptr<olmhost::Archive> &archive, uint64_t *failures) {
    uint64_t nodes = 0;
    olmhost::ListOptions options;
    options.onNode = [&nodes](const olmhost::ListedNode &) { ++nodes; };
    options.onFailure = [failures](const olmhost::ListingFailure &) { ++*failures; };
    std::string error;
    if (!olmhost::ListArchive(module, archive, options, &error)) {
        std::fprintf(stderr, "bench_listing: %s\n", error.c_str());
        std::exit(2);
    }
    return nodes;
}

std::string ModulePath() {
    const char *env = std::getenv("OLMFILTER_MODULE");
    return env != nullptr && *env != '\0' ? env : OLM_MODULE_PATH;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Peak RSS, in KiB, of a fresh process (this program again, so nothing of this one's heap is
// counted) that opens the archive and lists it once (--list-once), or only opens the archive and
// loads the module (--open-only): the part of the footprint that follows the archive's directory.
long PeakRss(const char *mode, const std::string &path) {
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "bench_listing", mode, path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
    olmhost::PinLocalZone();  // as the shipped programs do
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_listing ARCHIVE [ROUNDS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    if ((mode == "--list-once" || mode == "--open-only") && argc == 3) {
        std::string error;
        auto module = olmhost::Module::load(ModulePath(), &error);
        auto archive = olmhost::Archive::open(argv[2], &error);
        if (module == nullptr || archive == nullptr) return 2;
        uint64_t failures = 0;
        if (mode == "--list-once") List(*module, archive, &failures);
        return 0;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string module_path = ModulePath();

    std::string error;
    auto module = olmhost::Module::load(module_path, &error);
    auto archive = olmhost::Archive::open(path, &error);
    if (module == nullptr || archive == nullptr) {
        std::fprintf(stderr, "bench_listing: %s\n", error.c_str());
        return 2;
    }

    double best_raw = 1e300, best_list = 1e300;
    uint64_t bytes = 0, nodes = 0, failures = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        bytes = ReadRaw(*archive);
        const double raw = Seconds(start);
        start = Clock::now();
        failures = 0;
        nodes = List(*module, archive, &failures);
        const double list = Seconds(start);
        std::printf("round %d: raw read %.3f s, listing %.3f s, ratio %.2f\n", round + 1, raw, list, list / raw);
        best_raw = std::min(best_raw, raw);
        best_list = std::min(best_list, list);
    }
    const long rss = PeakRss("--list-once", path);
    const long open_rss = PeakRss("--open-only", path);
    std::printf("archive: %s\nxml bytes: %" PRIu64 " (%.1f MiB), nodes: %" PRIu64 ", failed files: %" PRIu64 "\n",
                path.c_str(), bytes, static_cast<double>(bytes) / (1 << 20), nodes, failures);
    std::printf("best raw read %.3f s (%.0f MiB/s), best listing %.3f s (%.0f MiB/s)\n", best_raw,
                static_cast<double>(bytes) / (1 << 20) / best_raw, best_list,
                static_cast<double>(bytes) / (1 << 20) / best_list);
    std::printf("ratio listing / raw read: %.2f\n", best_list / best_raw);
    std::printf("peak RSS of a listing process: %.1f MiB (%.1f MiB of it with the archive only opened; %" PRIu64
                " entries)\n",
                static_cast<double>(rss) / 1024, static_cast<double>(open_rss) / 1024, archive->entryCount());
    return 0;
}
