// Extraction benchmark: converting the first and the last item of a large file by node number.
//
// usage: bench_restore ARCHIVE [ROUNDS]
// Lists the archive once, then converts the first and the last node of the file with the most
// items, alternately, ROUNDS times each into memory, and prints the median time of each and
// their ratio. The node way restores the saved position, so the ratio should stay near 1
// whatever the item's place in its file.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/extraction.h"
#include "host/file_objects.h"
#include "host/module.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_restore ARCHIVE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    std::string error;
    auto module = olmhost::Module::load(OLM_MODULE_PATH, &error);
    auto archive = module != nullptr ? olmhost::Archive::open(argv[1], &error) : nullptr;
    if (archive == nullptr) {
        std::fprintf(stderr, "bench_restore: %s\n", error.c_str());
        return 2;
    }
    olmhost::ExtractionSession session(*module, archive);
    std::map<uint32_t, std::vector<uint32_t>> byEntry;  // entry -> its node numbers
    const auto listStart = Clock::now();
    if (!session.list(0, archive->entryCount(),
                      [&](const olmhost::ListedNode &node) { byEntry[node.locator.entry_index].push_back(node.number); },
                      {}, &error)) {
        std::fprintf(stderr, "bench_restore: %s\n", error.c_str());
        return 2;
    }
    const double listSeconds = std::chrono::duration<double>(Clock::now() - listStart).count();
    auto largest = std::max_element(byEntry.begin(), byEntry.end(),
                                     [](const auto &a, const auto &b) { return a.second.size() < b.second.size(); });
    if (largest == byEntry.end()) {
        std::fprintf(stderr, "bench_restore: no items\n");
        return 2;
    }
    const uint32_t first = largest->second.front(), last = largest->second.back();
    std::vector<double> firstTimes, lastTimes;
    size_t firstBytes = 0, lastBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const uint32_t node : {first, last}) {
            olmhost::MemoryOutput output;
            const auto start = Clock::now();
            const olmhost::ExtractResult result = session.extractNode(node, output.object());
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!result.ok()) {
                std::fprintf(stderr, "bench_restore: node %u: %s\n", node, result.reason.c_str());
                return 1;
            }
            (node == first ? firstTimes : lastTimes).push_back(seconds);
            (node == first ? firstBytes : lastBytes) = output.data().size();
        }
    }
    const auto &info = archive->info(largest->first);
    std::printf("file %s: %zu items, %" PRIu64 " bytes, %s; listed in %.2f s\n",
                std::string(archive->name(largest->first)).c_str(), largest->second.size(), info.size,
                info.method == 0 ? "stored" : "deflated", listSeconds);
    const double f = Median(firstTimes), l = Median(lastTimes);
    std::printf("first item (node %u): %.3f ms (%zu bytes out)\n", first, f * 1e3, firstBytes);
    std::printf("last item  (node %u): %.3f ms (%zu bytes out)\n", last, l * 1e3, lastBytes);
    std::printf("last / first: %.2f\n", l / f);
    return 0;
}
