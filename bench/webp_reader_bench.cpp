// The WebP header reader's own work on the file that costs it the most for
// its size: a 3000 x 3000 lossy image with 20,000 or 180,000 ALPH chunks of
// 22 bytes, each naming a predictor, a cross-colour transform and an entropy
// image coded with one-symbol codes (1.7 M subimage pixels for no bits).
// libwebp decodes only the last chunk. The decoders' whole decode
// (decode_untrusted_image: the header reader, then libwebp) beside libwebp's
// own WebPDecodeRGBA of the same file, in CPU time, with the header reader
// alone (goal: the decoders at most 1.2x libwebp's time).
//
// Prints the Google Benchmark table, then one line for each file and exits
// 1 when a goal is missed.
#include <benchmark/benchmark.h>

#include <webp/decode.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "avatar_fixtures.h"
#include "image/avatar_image.h"
#include "image/webp_lossless_header.h"

namespace {

using vorna::test::Bytes;

constexpr int SIDE = 3000;

const Bytes& many_chunks(int chunks) {
    static std::map<int, Bytes> files;
    auto it = files.find(chunks);
    if (it == files.end()) {
        const std::vector<Bytes> streams(static_cast<std::size_t>(chunks), vorna::test::walking_alpha_stream());
        it = files.emplace(chunks, vorna::test::webp_lossy_with_alphas(SIDE, SIDE, streams)).first;
    }
    return it->second;
}

const std::uint8_t* data_of(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

void decoders(benchmark::State& state) {
    const Bytes& file = many_chunks(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto image = vorna::decode_untrusted_image(data_of(file), file.size());
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
}

void libwebp(benchmark::State& state) {
    const Bytes& file = many_chunks(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int w = 0, h = 0;
        std::uint8_t* px = WebPDecodeRGBA(data_of(file), file.size(), &w, &h);
        if (px == nullptr) state.SkipWithError("libwebp failed");
        benchmark::DoNotOptimize(px);
        WebPFree(px);
    }
}

void header_reader(benchmark::State& state) {
    const Bytes& file = many_chunks(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto memory = vorna::webp_working_memory({data_of(file), file.size()}, SIDE, SIDE,
                                                       {.bytes = vorna::DECODE_MEMORY_BUDGET});
        if (memory.status != vorna::LosslessHeaderStatus::Ok) state.SkipWithError("header reader failed");
        benchmark::DoNotOptimize(memory);
    }
}

BENCHMARK(decoders)->Name("BM_ManyAlph_Decoders")->Arg(20'000)->Arg(180'000)->Unit(benchmark::kMillisecond);
BENCHMARK(libwebp)->Name("BM_ManyAlph_Libwebp")->Arg(20'000)->Arg(180'000)->Unit(benchmark::kMillisecond);
BENCHMARK(header_reader)->Name("BM_ManyAlph_HeaderReader")->Arg(20'000)->Arg(180'000)->Unit(benchmark::kMillisecond);

// Keeps each run's mean CPU time by name besides printing the table.
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                ms[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    const auto mean = [&](const std::string& name) {
        const auto it = collect.ms.find(name);
        return it == collect.ms.end() ? -1.0 : it->second;
    };
    bool ok = true;
    std::printf("\nA %d x %d lossy WebP with many 22-byte ALPH chunks, CPU time (goal: the decoders at most 1.2x "
                "libwebp's WebPDecodeRGBA)\n",
                SIDE, SIDE);
    for (const int chunks : {20'000, 180'000}) {
        const std::string arg = "/" + std::to_string(chunks);
        const double ours = mean("BM_ManyAlph_Decoders" + arg);
        const double theirs = mean("BM_ManyAlph_Libwebp" + arg);
        const double reader = mean("BM_ManyAlph_HeaderReader" + arg);
        if (ours < 0 || theirs < 0) continue;  // filtered out
        const std::size_t size = many_chunks(chunks).size();
        const bool met = ours <= 1.2 * theirs && size < 4'000'000;
        ok = ok && met;
        std::printf("  %7d chunks, %7zu bytes  %8.1f ms decoders  %8.1f ms WebPDecodeRGBA  ratio %.2fx", chunks, size,
                    ours, theirs, ours / theirs);
        if (reader >= 0) std::printf("  (the header reader alone %.1f ms)", reader);
        std::printf("  %s\n", met ? "ok" : "ABOVE GOAL");
    }
    return ok ? 0 : 1;
}
