// Generation speed: archives of 64 MiB, into a counting sink and into a file, each beside the
// cost of merely checksumming or writing the same number of bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "olmgen/generator.h"

namespace {

constexpr std::uint64_t kTarget = 64ull << 20;

std::string tempFile() { return (std::filesystem::temp_directory_path() / "bench_olmgen.olm").string(); }

void BM_GenerateCounting(benchmark::State& state) {
    olmgen::Options o = olmgen::optionsForSize(kTarget);
    o.deflate = state.range(0) != 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        olmgen::CountingSink sink;
        bytes += olmgen::generate(o, sink).bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(o.deflate ? "deflated XML" : "stored");
}
BENCHMARK(BM_GenerateCounting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: CRC-32 over as many bytes as the archive holds.
void BM_Crc32Floor(benchmark::State& state) {
    const std::string buf(1 << 20, 'x');
    for (auto _ : state) {
        uLong crc = 0;
        for (std::uint64_t done = 0; done < kTarget; done += buf.size())
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(buf.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTarget));
}
BENCHMARK(BM_Crc32Floor)->Unit(benchmark::kMillisecond);

void BM_GenerateFile(benchmark::State& state) {
    const olmgen::Options o = olmgen::optionsForSize(kTarget);
    const std::string path = tempFile();
    std::uint64_t bytes = 0;
    for (auto _ : state) bytes += olmgen::generateFile(o, path).bytes;
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_GenerateFile)->Unit(benchmark::kMillisecond);

// Writing the same number of bytes to a file with no content to make.
void BM_PlainFileWrite(benchmark::State& state) {
    const std::string path = tempFile();
    const std::string buf(1 << 20, 'x');
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (std::uint64_t done = 0; done < kTarget; done += buf.size()) std::fwrite(buf.data(), 1, buf.size(), f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTarget));
}
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond);

}  // namespace
