// The avatar decoders beside a plain stb_image decode of the same avatar
// (512 × 512 JPEG and PNG; goal: at most 1.5x stb_image's time), then the
// peak memory of decoding bomb files, each in a child process of its own
// (goal: under the decoders' working-memory budget).
//
// Prints the Google Benchmark table, then one line for each pair and exits 1
// when a goal is missed.
#include <benchmark/benchmark.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "avatar_fixtures.h"
#include "jobs/avatar_image.h"

namespace {

using vorna::test::Bytes;

// A photo-like 512 × 512 avatar: smooth shading with some texture, so the
// encoders neither collapse it nor see noise only.
vorna::RgbaImage avatar_pixels() {
    vorna::RgbaImage img;
    img.width = img.height = 512;
    unsigned seed = 12345;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) % 17) - 8;
            const double d = std::hypot(x - 256.0, y - 200.0) / 362.0;
            const auto ch = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v + grain, 0.0, 255.0)); };
            img.pixels.insert(img.pixels.end(), {ch(220 - 140 * d + 20 * std::sin(x / 23.0)),
                                                 ch(170 - 90 * d + 25 * std::cos(y / 31.0)), ch(120 + 80 * d), 255});
        }
    }
    return img;
}

void append(void* context, void* data, int size) {
    static_cast<Bytes*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

const Bytes& avatar(bool jpeg) {
    static const Bytes png = [] {
        const vorna::RgbaImage img = avatar_pixels();
        Bytes out;
        stbi_write_png_to_func(&append, &out, img.width, img.height, 4, img.pixels.data(), img.width * 4);
        return out;
    }();
    static const Bytes jpg = [] {
        const vorna::RgbaImage img = avatar_pixels();
        Bytes out;
        stbi_write_jpg_to_func(&append, &out, img.width, img.height, 4, img.pixels.data(), 90);
        return out;
    }();
    return jpeg ? jpg : png;
}

void decode_ours(benchmark::State& state, bool jpeg) {
    const Bytes& bytes = avatar(jpeg);
    for (auto _ : state) {
        auto image = vorna::decode_untrusted_image(bytes);
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
}

void decode_stb(benchmark::State& state, bool jpeg) {
    const Bytes& bytes = avatar(jpeg);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &n, 4);
        if (px == nullptr) state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
}

void BM_Jpeg512_Decoders(benchmark::State& s) { decode_ours(s, true); }
void BM_Jpeg512_StbImage(benchmark::State& s) { decode_stb(s, true); }
void BM_Png512_Decoders(benchmark::State& s) { decode_ours(s, false); }
void BM_Png512_StbImage(benchmark::State& s) { decode_stb(s, false); }
BENCHMARK(BM_Jpeg512_Decoders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jpeg512_StbImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png512_Decoders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png512_StbImage)->Unit(benchmark::kMicrosecond);

// Keeps each run's mean real time by name besides printing the table.
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> us;  // mean real time, in microseconds
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                us[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Peak resident memory (KiB) of a child process that decodes `bytes`; -1
// when the child failed. A child that decodes a good 1 x 1 image of the
// same format gives the base (the libraries' code and the parent's pages it
// touches), so the difference is what the file itself costs.
long child_peak_kib(const Bytes& bytes) {
    const pid_t pid = fork();
    if (pid == 0) _exit(vorna::decode_untrusted_image(bytes).ok() ? 3 : 0);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    bool ok = true;

    std::printf("\nDecoding a 512 x 512 avatar (goal: at most 1.5x stb_image's time)\n");
    for (const char* kind : {"Jpeg512", "Png512"}) {
        const std::string name(kind);
        const auto ours = collect.us.find("BM_" + name + "_Decoders");
        const auto stb = collect.us.find("BM_" + name + "_StbImage");
        if (ours == collect.us.end() || stb == collect.us.end()) continue;  // filtered out
        const double ratio = ours->second / stb->second;
        const bool met = ratio <= 1.5;
        ok = ok && met;
        std::printf("  %-4s %7.0f us decoders  %7.0f us stb_image  ratio %.2fx  %s\n",
                    name == "Jpeg512" ? "JPEG" : "PNG", ours->second, stb->second, ratio,
                    met ? "ok" : "ABOVE GOAL");
    }

    const long budget_kib = static_cast<long>(vorna::DECODE_MEMORY_BUDGET / 1024);
    std::printf("\nPeak memory decoding bomb files, each in a child process (goal: under the %ld KiB budget)\n",
                budget_kib);
    const Bytes tiny_png = vorna::test::png_of(vorna::test::solid(1, 1, 1, 2, 3));
    const Bytes tiny_jpeg = vorna::test::jpeg_of(vorna::test::solid(8, 8, 1, 2, 3));
    const struct {
        const char* name;
        Bytes bytes;
        const Bytes& base;
    } bombs[] = {
        {"PNG, 1 MB file inflating to 1 GiB", vorna::test::png_bomb(1024), tiny_png},
        {"PNG, 3 MB file inflating to 3 GiB", vorna::test::png_bomb(3072), tiny_png},
        {"PNG, data chunk claiming 1.7 GB", vorna::test::png_huge_chunk("IDAT"), tiny_png},
        {"JPEG, Huffman counts over 256", vorna::test::jpeg_oversized_huffman(), tiny_jpeg},
    };
    for (const auto& b : bombs) {
        const long base = child_peak_kib(b.base);
        const long peak = child_peak_kib(b.bytes);
        const long extra = peak < 0 || base < 0 ? -1 : std::max(0L, peak - base);
        const bool met = extra >= 0 && extra < budget_kib;
        ok = ok && met;
        std::printf("  %-36s %8zu bytes  peak +%ld KiB  budget %ld KiB  %s\n", b.name, b.bytes.size(), extra,
                    budget_kib, met ? "ok" : "ABOVE GOAL");
    }
    return ok ? 0 : 1;
}
