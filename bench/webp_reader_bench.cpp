// The WebP header reader's own work on the files that cost it the most for
// their size: a 3000 x 3000 lossy image with 20,000 or 180,000 ALPH chunks
// of 22 bytes, each naming a predictor, a cross-colour transform and an
// entropy image coded with one-symbol codes (1.7 M subimage pixels for no
// bits; libwebp decodes only the last chunk), and a 512 x 512 lossless
// image naming 65,536 group indices, each unused one with three 256-symbol
// codes read through one-symbol code-length codes (no bits a symbol). The
// decoders' whole decode (decode_untrusted_image: the header reader, then
// libwebp) beside libwebp's own WebPDecodeRGBA of the same file, in CPU
// time, with the header reader alone (goal: the header reader at most 0.5x
// libwebp's time, so that the decoders take libwebp's time and at most half
// as much again; libwebp reads the same codes and subimages, unless it
// refuses the lossy frame before it comes to the alpha plane).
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

// The 512 x 512 lossless image of 65,536 group indices: its entropy image
// (blocks of 256 x 256) names index 0 and 65535, so libwebp maps the two
// and reads every index's five codes.
const Bytes& code_heavy() {
    static const Bytes file = [] {
        using vorna::test::put_single_symbol_code;
        vorna::test::BitWriter w;
        w.put(0x2f, 8);
        w.put(511, 14);
        w.put(511, 14);
        w.put(1, 1);
        w.put(0, 3);
        w.put(0, 1);  // no transform
        w.put(0, 1);  // no colour cache
        w.put(1, 1);  // meta prefix codes
        w.put(6, 3);  // in blocks of 256 x 256: 2 x 2 of them
        w.put(0, 1);  // the entropy image: green and red of symbols 0 and 255, a bit each
        for (int c = 0; c < 2; ++c) {
            w.put(1, 1);
            w.put(1, 1);
            w.put(1, 1);
            w.put(0, 8);
            w.put(255, 8);
        }
        for (int c = 0; c < 3; ++c) put_single_symbol_code(w, 0);
        for (int block = 0; block < 4; ++block) {
            const std::uint32_t bit = block == 0 ? 0 : 1;  // group 0, then group 0xffff
            w.put(bit, 1);
            w.put(bit, 1);
        }
        for (std::uint32_t index = 0; index < 65536; ++index) {
            if (index == 0 || index == 65535) {
                for (int c = 0; c < 5; ++c) put_single_symbol_code(w, 0);
                continue;
            }
            put_single_symbol_code(w, 0);  // green
            for (int c = 0; c < 3; ++c) {
                w.put(0, 1);  // normal
                w.put(8, 4);  // twelve code-length lengths, only that of length 8 set
                for (int k = 0; k < 12; ++k) w.put(k == 11 ? 1 : 0, 3);
                w.put(0, 1);  // every length written: 256 of 8 bits
            }
            put_single_symbol_code(w, 0);  // distance
        }
        return vorna::test::webp_vp8l_file(w.bytes());
    }();
    return file;
}

// The file a benchmark's argument names: a count of ALPH chunks, or 0 for
// the code-heavy file.
const Bytes& file_of(const benchmark::State& state) {
    return state.range(0) == 0 ? code_heavy() : many_chunks(static_cast<int>(state.range(0)));
}

const std::uint8_t* data_of(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

void decoders(benchmark::State& state) {
    const Bytes& file = file_of(state);
    for (auto _ : state) {
        auto image = vorna::decode_untrusted_image(data_of(file), file.size());
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
}

void libwebp(benchmark::State& state) {
    const Bytes& file = file_of(state);
    for (auto _ : state) {
        int w = 0, h = 0;
        std::uint8_t* px = WebPDecodeRGBA(data_of(file), file.size(), &w, &h);
        if (px == nullptr) state.SkipWithError("libwebp failed");
        benchmark::DoNotOptimize(px);
        WebPFree(px);
    }
}

void header_reader(benchmark::State& state) {
    const Bytes& file = file_of(state);
    const int side = state.range(0) == 0 ? 512 : SIDE;
    for (auto _ : state) {
        const auto memory = vorna::webp_working_memory({data_of(file), file.size()}, side, side,
                                                       {.bytes = vorna::DECODE_MEMORY_BUDGET});
        if (memory.status != vorna::LosslessHeaderStatus::Ok) state.SkipWithError("header reader failed");
        benchmark::DoNotOptimize(memory);
    }
}

BENCHMARK(decoders)->Name("BM_Webp_Decoders")->Arg(20'000)->Arg(180'000)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(libwebp)->Name("BM_Webp_Libwebp")->Arg(20'000)->Arg(180'000)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(header_reader)
    ->Name("BM_Webp_HeaderReader")
    ->Arg(20'000)
    ->Arg(180'000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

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
    std::printf("\nThe WebPs that cost the header reader the most, CPU time (goal: the header reader at most 0.5x "
                "libwebp's WebPDecodeRGBA)\n");
    for (const int arg : {20'000, 180'000, 0}) {
        const std::string suffix = "/" + std::to_string(arg);
        const double ours = mean("BM_Webp_Decoders" + suffix);
        const double theirs = mean("BM_Webp_Libwebp" + suffix);
        const double reader = mean("BM_Webp_HeaderReader" + suffix);
        if (ours < 0 || theirs < 0 || reader < 0) continue;  // filtered out
        const std::size_t size = arg == 0 ? code_heavy().size() : many_chunks(arg).size();
        const bool met = reader <= 0.5 * theirs && size < 4'000'000;
        ok = ok && met;
        const std::string name = arg == 0 ? "512 x 512 lossless, 65,536 group indices"
                                          : std::to_string(SIDE) + " x " + std::to_string(SIDE) + " lossy, " +
                                                std::to_string(arg) + " ALPH chunks";
        std::printf("  %-42s %7zu bytes  %8.1f ms decoders  %8.1f ms WebPDecodeRGBA  ratio %.2fx  "
                    "the header reader alone %.1f ms, %.2fx  %s\n",
                    name.c_str(), size, ours, theirs, ours / theirs, reader, reader / theirs,
                    met ? "ok" : "ABOVE GOAL");
    }
    return ok ? 0 : 1;
}
