// Benchmarks: number, date and UTF-8 reading of halbase against standard-library baselines.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "halbase/date.h"
#include "halbase/wstring.h"

namespace {

const std::vector<std::string>& numberTexts() {
    static const std::vector<std::string> texts = {"2.7E1", "1E0", "0E0", "12345", "-5", "3.6E3", "100", "4"};
    return texts;
}

void BM_ToLong_WString(benchmark::State& state) {
    std::vector<vesk::WString> texts;
    for (const auto& t : numberTexts()) texts.emplace_back(t.c_str());
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(t.toLong(0, nullptr, 10));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ToLong_WString);

// Baseline: the C library on 8-bit text (which the module does not have: its text is UTF-16).
void BM_ToLong_Strtod(benchmark::State& state) {
    const auto& texts = numberTexts();
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(std::lround(std::strtod(t.c_str(), nullptr)));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ToLong_Strtod);

void BM_Iso8601ToMillis(benchmark::State& state) {
    const vesk::WString text("2018-06-18T16:30:00");
    for (auto _ : state) {
        int64_t ms = 0;
        benchmark::DoNotOptimize(vesk::Date::iso8601ToMillis(text, ms));
        benchmark::DoNotOptimize(ms);
    }
}
BENCHMARK(BM_Iso8601ToMillis);

// Baseline: sscanf and timegm on the same text in 8 bits.
void BM_Iso8601_SscanfTimegm(benchmark::State& state) {
    const char* text = "2018-06-18T16:30:00";
    for (auto _ : state) {
        std::tm tm{};
        std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec);
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        benchmark::DoNotOptimize(timegm(&tm));
    }
}
BENCHMARK(BM_Iso8601_SscanfTimegm);

// Arg 0: mail text with a non-ASCII character every twenty bytes or so; arg 1: ASCII only.
std::string sampleUtf8(size_t bytes, bool asciiOnly) {
    const std::string piece = asciiOnly ? "Subject: Re: cafe -- meeting notes :-) plain ascii text.   "
                                        : "Subject: Re: caf\xC3\xA9 \xE2\x80\x94 meeting notes \xF0\x9F\x98\x80 plain ascii text. ";
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

void BM_FromUtf8(benchmark::State& state) {
    const std::string text = sampleUtf8(64 * 1024, state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::WString::fromUtf8(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FromUtf8)->Arg(0)->Arg(1);

// Floor: widening each byte to one unit, no decoding at all.
void BM_WidenLatin1(benchmark::State& state) {
    const std::string text = sampleUtf8(64 * 1024, state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::WString(text.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WidenLatin1)->Arg(0)->Arg(1);

}  // namespace
