// Benchmarks: opening an archive through its zip directory against rebuilding it from local headers.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/archive.h"
#include "support/olm_builder.h"

namespace {

// Many small members, as in real exports (one file per e-mail, attachments beside them), written
// whole and cut just before the directory; the deflated copy has the XML measured by inflating.
struct Files {
    std::string whole, cut;
    // The files are held by static pointers in Get, so they stay on disk for all cases and are
    // removed when the process exits normally.
    ~Files() {
        std::filesystem::remove(whole);
        std::filesystem::remove(cut);
    }
};

// Builds the pair of files on first use and returns the same pair afterwards. There are two slots,
// one for 2000 and one for any other count, so a further size in the BENCHMARK lines needs a slot
// of its own.
const Files &Get(int entries) {
    static std::unique_ptr<Files> files[2];
    std::unique_ptr<Files> &slot = files[entries == 2000 ? 0 : 1];
    if (slot == nullptr) {
        olmtest::OlmBuilder builder;
        std::vector<olmgen::ZipEntryInfo> index;
        for (int i = 0; i < entries; ++i) {
            const std::string folder = "Local/com.microsoft.__Messages/Inbox/";
            builder.file(folder + "message_" + std::to_string(i) + ".xml",
                         olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "subject " + std::to_string(i)) +
                                            std::string(1500, 'b')));
            // One message in four gets an attachment, so 2000 messages make 2500 members and 20000
            // make 25000.
            if (i % 4 == 0)
                builder.file(folder + "com.microsoft.__Attachments/" + std::to_string(i) + "_0001",
                             std::string(24 * 1024, 'a'));
        }
        const std::string bytes = builder.build(&index);
        slot = std::make_unique<Files>();
        slot->whole = olmtest::tempPath("bench-open", ".olm");
        slot->cut = olmtest::tempPath("bench-open-cut", ".olm");
        olmtest::writeFile(slot->whole, bytes);
        // Ends the copy right after the last member's data, which leaves every member complete but
        // no directory to find them by.
        olmtest::writeFile(slot->cut, bytes.substr(0, index.back().dataOffset + index.back().dataSize));
    }
    return *slot;
}

void Open(benchmark::State &state, bool cut) {
    // Fetched before the loop, so building and writing the files is not timed.
    const Files &files = Get(static_cast<int>(state.range(0)));
    uint64_t entries = 0;
    for (auto _ : state) {
        std::string error;
        auto archive = olmhost::Archive::open(cut ? files.cut : files.whole, &error);
        // Also checks that the archive was opened in the way this case is meant to measure:
        // recovered for the cut file, not recovered for the whole one.
        if (archive == nullptr || archive->recovered() != cut) state.SkipWithError(error.c_str());
        entries = archive != nullptr ? archive->entryCount() : 0;
        benchmark::DoNotOptimize(archive);
    }
    state.counters["entries"] = static_cast<double>(entries);
    // This kind of counter multiplies the value by the iterations and divides by the time, so
    // entries is the count for a single open.
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OpenWithDirectory(benchmark::State &state) { Open(state, false); }
void BM_OpenFromLocalHeaders(benchmark::State &state) { Open(state, true); }

// The two sizes lie a factor of ten apart, which shows whether the time per entry holds as
// archives grow.
BENCHMARK(BM_OpenWithDirectory)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFromLocalHeaders)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
