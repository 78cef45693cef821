// Benchmarks: restoring a position in a member, stored and deflated, with and without access points.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "host/archive.h"
#include "host/member_reader.h"
#include "support/olm_builder.h"

namespace {

constexpr size_t kMember = 64u << 20;

std::string Content(size_t size) {
    std::mt19937 rng(9);
    static const char *words[] = {"<email>", "</email>", "subject ", "Hello ", "world ", "&amp; ", "\r\n",
                                  "2018-06-18T16:30:00 ", "xml:space=\"preserve\" "};
    std::string s;
    s.reserve(size + 32);
    while (s.size() < size) {
        if (rng() % 5 == 0) s.push_back(static_cast<char>(rng()));
        else s += words[rng() % 9];
    }
    s.resize(size);
    return s;
}

// One archive with the same member stored (entry 0) and deflated (entry 1), made once.
std::shared_ptr<olmhost::Archive> Shared() {
    static std::shared_ptr<olmhost::Archive> archive = [] {
        const std::string data = Content(kMember);
        const std::string path = olmtest::OlmBuilder()
                                     .file("stored.xml", data, olmgen::Method::Stored)
                                     .file("deflated.xml", data, olmgen::Method::Deflated)
                                     .writeTemp("bench");
        std::string error;
        auto a = olmhost::Archive::open(path, &error);
        std::filesystem::remove(path);  // the open descriptor keeps it readable
        return a;
    }();
    return archive;
}

std::unique_ptr<olmhost::MemberReader> Open(uint64_t index) {
    std::string error;
    return Shared()->openMember(index, &error);
}

// Restore-and-read: seek to a random offset, read 4 KiB (one item's worth of XML).
void Restore(benchmark::State &state, olmhost::MemberReader &reader) {
    std::mt19937_64 rng(1);
    char buffer[4096];
    for (auto _ : state) {
        const uint64_t offset = rng() % (kMember - sizeof buffer);
        if (!reader.seek(offset) || reader.read(buffer, sizeof buffer) <= 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer);
    }
}

void BM_StoredRestore(benchmark::State &state) {
    auto reader = Open(0);
    Restore(state, *reader);
}

// The first pass over a deflated member records its access points (as listing does); restores
// then start from the nearest one.
void BM_DeflatedRestoreIndexed(benchmark::State &state) {
    auto reader = Open(1);
    std::string sink(1 << 20, '\0');
    while (reader->read(sink.data(), sink.size()) > 0) {
    }
    state.counters["points"] = static_cast<double>(reader->accessPoints());
    Restore(state, *reader);
}

// Without points: each restore in a fresh stream inflates from the member's start.
void BM_DeflatedRestoreFromStart(benchmark::State &state) {
    std::mt19937_64 rng(1);
    char buffer[4096];
    for (auto _ : state) {
        auto reader = Open(1);
        const uint64_t offset = rng() % (kMember - sizeof buffer);
        if (!reader->seek(offset) || reader->read(buffer, sizeof buffer) <= 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer);
    }
}

// Sequential reading, for scale: the listing's single pass.
void BM_SequentialRead(benchmark::State &state) {
    std::string sink(64 * 1024, '\0');
    for (auto _ : state) {
        auto reader = Open(static_cast<uint64_t>(state.range(0)));
        while (reader->read(sink.data(), sink.size()) > 0) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMember));
}

BENCHMARK(BM_StoredRestore);
BENCHMARK(BM_DeflatedRestoreIndexed);
BENCHMARK(BM_DeflatedRestoreFromStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
