// Benchmarks: restoring a position in a member, stored and deflated, with and without access points.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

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

// One archive with the same member stored (entry 0) and deflated (entry 1), made once; the
// deflated member's raw bytes are kept for the plain-inflate baseline.
struct Shared {
    std::shared_ptr<olmhost::Archive> archive;
    std::string raw;
};

const Shared &Get() {
    static const Shared shared = [] {
        const std::string data = Content(kMember);
        std::vector<olmgen::ZipEntryInfo> index;
        const std::string bytes = olmtest::OlmBuilder()
                                      .file("stored.xml", data, olmgen::Method::Stored)
                                      .file("deflated.xml", data, olmgen::Method::Deflated)
                                      .build(&index);
        const std::string path = olmtest::tempPath("bench", ".olm");
        olmtest::writeFile(path, bytes);
        Shared s;
        std::string error;
        s.archive = olmhost::Archive::open(path, &error);
        std::filesystem::remove(path);  // the open descriptor keeps it readable
        const uint64_t size = s.archive->info(1).compressed_size;
        s.raw = bytes.substr(static_cast<size_t>(index[1].dataOffset), static_cast<size_t>(size));
        return s;
    }();
    return shared;
}

std::shared_ptr<olmhost::Archive> Archive() { return Get().archive; }

std::unique_ptr<olmhost::MemberReader> Open(uint64_t index) {
    std::string error;
    return Archive()->openMember(index, &error);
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

// Baseline for BM_SequentialRead/1: zlib alone inflating (and checksumming) the same raw bytes
// from memory.
void BM_PlainInflate(benchmark::State &state) {
    const std::string &raw = Get().raw;
    std::string out(64 * 1024, '\0');
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
        z.avail_in = static_cast<uInt>(raw.size());
        int rc = Z_OK;
        uLong crc = crc32(0, nullptr, 0);
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            crc = crc32(crc, reinterpret_cast<const Bytef *>(out.data()), static_cast<uInt>(out.size() - z.avail_out));
        }
        benchmark::DoNotOptimize(crc);
        inflateEnd(&z);
        if (rc != Z_STREAM_END) state.SkipWithError("inflate failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMember));
}

BENCHMARK(BM_StoredRestore);
BENCHMARK(BM_DeflatedRestoreIndexed);
BENCHMARK(BM_DeflatedRestoreFromStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
