// The avatar decoders' whole path as the avatar job runs it (decode_avatar:
// JPEG and WebP decoded at their size, then fitted into 128 x 128) on a
// 512 × 512 avatar, beside the path that decodes the whole image and then
// fits it (as the job did before), and beside a plain decode of the same
// file: JPEG and PNG by stb_image, lossless and lossy WebP by libwebp's
// WebPDecodeRGBA, with the lossless header reader alone. Goals: JPEG at
// most 0.5x stb_image, PNG at most 2x; lossy WebP no slower than the plain
// decode (libwebp parses and rebuilds every macroblock of a lossy image at
// its full size whatever size it puts out, and the parsing is most of its
// time); PNG and lossless WebP no slower than the whole-image path. A lossy
// WebP of odd sides (511 x 511) is decoded whole, as libwebp's rescaler
// would colour its edge wrongly: its figures show what that costs (no
// goal). Then
// the peak memory of decoding crafted files as the avatar job does (WebPs
// naming thousands of Huffman groups, PNG and JPEG bombs, short bodies
// claiming 4096 x 4096), each in a child process of its own, beside the
// budget (goal: growth within the budget beyond the declared output,
// resident and virtual).
//
// Prints the Google Benchmark table, then one line for each format and exits 1
// when a goal is missed.
#include <benchmark/benchmark.h>

#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "avatar_fixtures.h"
#include "image/avatar_image.h"
#include "image/webp_lossless_header.h"
#include "platform/system.h"

namespace {

using vorna::test::Bytes;

// A photo-like 512 × 512 avatar.
vorna::RgbaImage avatar_pixels() { return vorna::test::photo(512, 512); }
// The same at odd sides.
vorna::RgbaImage odd_avatar_pixels() { return vorna::test::photo(511, 511); }

void append(void* context, void* data, int size) {
    static_cast<Bytes*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

enum class Kind { Jpeg, Png, Webp, WebpLossy, WebpLossyOdd };

const Bytes& avatar(Kind kind) {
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
    static const Bytes webp = vorna::test::webp_of(avatar_pixels(), true);
    static const Bytes webp_lossy = vorna::test::webp_of(avatar_pixels(), false);
    static const Bytes webp_lossy_odd = vorna::test::webp_of(odd_avatar_pixels(), false);
    switch (kind) {
        case Kind::Jpeg: return jpg;
        case Kind::Png: return png;
        case Kind::Webp: break;
        case Kind::WebpLossy: return webp_lossy;
        case Kind::WebpLossyOdd: return webp_lossy_odd;
    }
    return webp;
}

void decode_ours(benchmark::State& state, Kind kind) {
    const Bytes& bytes = avatar(kind);
    for (auto _ : state) {
        auto image = vorna::decode_avatar(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
}

// The path before decoding at the avatar's size: the whole image, then fitted.
void decode_whole_then_fit(benchmark::State& state, Kind kind) {
    const Bytes& bytes = avatar(kind);
    for (auto _ : state) {
        auto image = vorna::decode_untrusted_image(bytes);
        if (!image) {
            state.SkipWithError(image.error().c_str());
            break;
        }
        auto fitted = vorna::downscale_to_fit(*image, vorna::AVATAR_MAX_SIDE);
        benchmark::DoNotOptimize(fitted);
    }
}

void decode_libwebp(benchmark::State& state, Kind kind) {
    const Bytes& bytes = avatar(kind);
    for (auto _ : state) {
        int w = 0, h = 0;
        std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h);
        if (px == nullptr) state.SkipWithError("libwebp failed");
        benchmark::DoNotOptimize(px);
        WebPFree(px);
    }
}

void decode_stb(benchmark::State& state, Kind kind) {
    const Bytes& bytes = avatar(kind);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &n, 4);
        if (px == nullptr) state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
}

void BM_Jpeg512_Decoders(benchmark::State& s) { decode_ours(s, Kind::Jpeg); }
void BM_Jpeg512_WholeThenFit(benchmark::State& s) { decode_whole_then_fit(s, Kind::Jpeg); }
void BM_Jpeg512_StbImage(benchmark::State& s) { decode_stb(s, Kind::Jpeg); }
void BM_Png512_Decoders(benchmark::State& s) { decode_ours(s, Kind::Png); }
void BM_Png512_WholeThenFit(benchmark::State& s) { decode_whole_then_fit(s, Kind::Png); }
void BM_Png512_StbImage(benchmark::State& s) { decode_stb(s, Kind::Png); }
void BM_Webp512_Decoders(benchmark::State& s) { decode_ours(s, Kind::Webp); }
void BM_Webp512_WholeThenFit(benchmark::State& s) { decode_whole_then_fit(s, Kind::Webp); }
void BM_Webp512_Libwebp(benchmark::State& s) { decode_libwebp(s, Kind::Webp); }
void BM_WebpLossy512_Decoders(benchmark::State& s) { decode_ours(s, Kind::WebpLossy); }
void BM_WebpLossy512_WholeThenFit(benchmark::State& s) { decode_whole_then_fit(s, Kind::WebpLossy); }
void BM_WebpLossy512_Libwebp(benchmark::State& s) { decode_libwebp(s, Kind::WebpLossy); }
void BM_WebpLossy511_Decoders(benchmark::State& s) { decode_ours(s, Kind::WebpLossyOdd); }
void BM_WebpLossy511_WholeThenFit(benchmark::State& s) { decode_whole_then_fit(s, Kind::WebpLossyOdd); }
void BM_WebpLossy511_Libwebp(benchmark::State& s) { decode_libwebp(s, Kind::WebpLossyOdd); }
void BM_Webp512_HeaderReader(benchmark::State& state) {
    const Bytes& bytes = avatar(Kind::Webp);
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    for (auto _ : state) {
        const auto streams = vorna::find_webp_lossless_streams(file);
        const auto header = vorna::read_vp8l_header(streams->image, vorna::DECODE_MEMORY_BUDGET);
        if (header.status != vorna::LosslessHeaderStatus::Ok) state.SkipWithError("header reader failed");
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(BM_Jpeg512_Decoders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jpeg512_WholeThenFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jpeg512_StbImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png512_Decoders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png512_WholeThenFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png512_StbImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Webp512_Decoders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Webp512_WholeThenFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Webp512_Libwebp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Webp512_HeaderReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLossy512_Decoders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLossy512_WholeThenFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLossy512_Libwebp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLossy511_Decoders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLossy511_WholeThenFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLossy511_Libwebp)->Unit(benchmark::kMicrosecond);

// "No slower": two runs of the same code on a machine shared with other work
// differ by a few percent.
constexpr double SAME_PATH_NOISE = 1.05;

// Keeps each run's mean CPU time by name besides printing the table: on a
// machine shared with other work the wall time of two runs a moment apart
// differs more than the decoders do.
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> us;  // mean CPU time, in microseconds
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                us[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// How much a child process's peak memory grows while it decodes `bytes` as
// the avatar job does, after decoding `warm_up` (which brings in the
// decoders' code and one-time tables): resident and committed (here the
// virtual size), in KiB, or -1 when the child failed.
struct Growth {
    long resident_kib = -1;
    long committed_kib = -1;
};

vorna::Result<vorna::RgbaImage> decode_avatar(const Bytes& bytes) {
    return vorna::decode_avatar(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Growth child_growth(const Bytes& bytes, const Bytes& warm_up) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        (void)decode_avatar(warm_up);
        const auto before = vorna::process_memory_peaks();
        (void)decode_avatar(bytes);
        const auto after = vorna::process_memory_peaks();
        long out[2] = {-1, -1};
        if (before && after) {
            out[0] = static_cast<long>((after->resident - before->resident) / 1024);
            out[1] = static_cast<long>((after->committed - before->committed) / 1024);
        }
        const bool written = write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    long got[2] = {-1, -1};
    const bool read_all = pid > 0 && read(fds[0], got, sizeof got) == static_cast<ssize_t>(sizeof got);
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || !read_all) return {};
    return {got[0], got[1]};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    bool ok = true;

    std::printf("\nDecoding a 512 x 512 avatar as the avatar job does, CPU time: at its size, then fitted; the whole "
                "image, then fitted; the plain decode (goals: JPEG at most 0.5x stb_image, PNG at most 2x, lossy WebP "
                "no slower than WebPDecodeRGBA; PNG and lossless WebP no slower than the whole image; \"no slower\" "
                "within %.0f%% for a shared machine's noise; a lossy WebP of 511 x 511, decoded whole, has no goal)\n",
                (SAME_PATH_NOISE - 1) * 100);
    const auto mean = [&](const std::string& name) {
        const auto it = collect.us.find(name);
        return it == collect.us.end() ? -1.0 : it->second;
    };
    const struct {
        const char* label;
        const char* name;
        const char* plain;   // the plain decode's benchmark and its name
        const char* plain_label;
        double plain_goal;   // at most this times the plain decode, or 0
        bool no_slower;      // no slower than the whole image, then fitted
        bool goal = true;    // false: the figures only
    } rows[] = {
        {"JPEG", "Jpeg512", "StbImage", "stb_image", 0.5, false},
        {"PNG", "Png512", "StbImage", "stb_image", 2.0, true},
        {"lossless WebP", "Webp512", "Libwebp", "WebPDecodeRGBA", 0, true},
        {"lossy WebP", "WebpLossy512", "Libwebp", "WebPDecodeRGBA", SAME_PATH_NOISE, false},
        {"lossy 511x511", "WebpLossy511", "Libwebp", "WebPDecodeRGBA", 0, false, false},
    };
    for (const auto& r : rows) {
        const std::string name = std::string("BM_") + r.name + "_";
        const double ours = mean(name + "Decoders");
        const double whole = mean(name + "WholeThenFit");
        const double plain = mean(name + r.plain);
        if (ours < 0 || whole < 0 || plain < 0) continue;  // filtered out
        const bool met = (r.plain_goal == 0 || ours <= r.plain_goal * plain) &&
                         (!r.no_slower || ours <= SAME_PATH_NOISE * whole);
        ok = ok && met;
        std::printf("  %-13s %7.0f us at its size  %7.0f us whole (%.2fx)  %7.0f us %-14s ratio %.2fx  %s\n", r.label,
                    ours, whole, ours / whole, plain, r.plain_label, ours / plain,
                    !r.goal ? "(no goal)" : met ? "ok" : "ABOVE GOAL");
    }
    if (const double reader = mean("BM_Webp512_HeaderReader"); reader >= 0) {
        std::printf("  (the lossless header reader alone %.0f us)\n", reader);
    }

    const long budget_kib = static_cast<long>(vorna::DECODE_MEMORY_BUDGET / 1024);
    std::printf("\nPeak memory growth decoding crafted files, each in a child process (goal: within the %ld KiB "
                "budget beyond the declared output, resident and virtual)\n",
                budget_kib);
    using namespace vorna::test;
    const Bytes tiny_png = png_of(solid(1, 1, 1, 2, 3));
    const Bytes tiny_jpeg = jpeg_of(solid(8, 8, 1, 2, 3));
    const Bytes tiny_gif = gif_of(2, 2, false, -1);
    const Bytes tiny_lossless = webp_of(gradient(16, 16, true), true);
    const Bytes tiny_lossy = webp_of(gradient(16, 16, true), false);
    const auto lossless = [](int side, std::uint32_t groups) {
        return webp_vp8l_file(lossless_group_stream({.width = side, .height = side, .groups = groups}));
    };
    const auto alpha = [](int side, std::uint32_t groups, int cache_bits) {
        return webp_lossy_with_alpha(side, side,
                                     lossless_group_stream({.width = side, .height = side, .groups = groups,
                                                            .cache_bits = cache_bits, .header = false}));
    };
    const struct {
        const char* name;
        Bytes bytes;
        const Bytes& warm_up;
        long output_kib;  // the declared size's RGBA output
    } crafted[] = {
        {"WebP lossless 512, 16384 groups", lossless(512, 65536), tiny_lossless, 1024},
        {"WebP lossless 1024, 65536 groups", lossless(1024, 65536), tiny_lossless, 4096},
        {"WebP lossless 512, 5200 groups", lossless(512, 5200), tiny_lossless, 1024},
        {"WebP alpha 512, 16384 groups", alpha(512, 65536, 0), tiny_lossy, 1024},
        {"WebP alpha 1024, 65536 groups", alpha(1024, 65536, 0), tiny_lossy, 4096},
        {"WebP alpha 1024, 65536 groups, cache 11", alpha(1024, 65536, 11), tiny_lossy, 4096},
        {"WebP alpha 512, 5100 groups", alpha(512, 5100, 0), tiny_lossy, 1024},
        {"PNG, 33 bytes claiming 4096 x 4096", png_start(4096, 4096), tiny_png, 65536},
        {"GIF, 34 bytes claiming 4096 x 4096", gif_claiming(4096, 4096), tiny_gif, 65536},
        {"PNG, 1 MB file inflating to 1 GiB", png_bomb(1024), tiny_png, 0},
        {"PNG, 3 MB file inflating to 3 GiB", png_bomb(3072), tiny_png, 0},
        {"PNG, data chunk claiming 1.7 GB", png_huge_chunk("IDAT"), tiny_png, 0},
        {"JPEG, Huffman counts over 256", jpeg_oversized_huffman(), tiny_jpeg, 1},
    };
    for (const auto& c : crafted) {
        const auto decoded = decode_avatar(c.bytes);
        const Growth g = child_growth(c.bytes, c.warm_up);
        const long bound = budget_kib + c.output_kib;
        const bool met = g.resident_kib >= 0 && g.resident_kib <= bound && g.committed_kib <= bound;
        ok = ok && met;
        std::printf("  %-40s %8zu bytes  %-8s  resident +%7ld KiB  virtual +%7ld KiB  bound %ld KiB  %s\n", c.name,
                    c.bytes.size(), decoded ? "decoded" : "refused", g.resident_kib, g.committed_kib, bound,
                    met ? "ok" : "ABOVE GOAL");
    }
    return ok ? 0 : 1;
}
