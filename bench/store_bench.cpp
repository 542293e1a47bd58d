// Benchmarks of the local store: the log writer with the switch off and on,
// whole-file SHA-256 and write_if_changed of an unchanged 8 MiB file (the
// size of the embedded streamer).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/hash.h"
#include "store/files.h"
#include "store/log.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPayloadSize = 8 * 1024 * 1024;

// A private folder under the system temporary folder with one 8 MiB file,
// made on first use and removed when the program ends.
class Scratch {
public:
    static Scratch& get() {
        static Scratch s;
        return s;
    }
    const fs::path& file() const { return file_; }
    const std::string& bytes() const { return bytes_; }

    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

private:
    Scratch() {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("vorna-bench-" + std::to_string(rd()));
        fs::create_directories(dir_);
        std::mt19937_64 gen(42);
        bytes_.resize(kPayloadSize);
        for (std::size_t i = 0; i + 8 <= bytes_.size(); i += 8) {
            const std::uint64_t v = gen();
            for (int b = 0; b < 8; ++b) bytes_[i + b] = static_cast<char>(v >> (8 * b));
        }
        file_ = dir_ / "VornaAgent.exe";
        std::ofstream(file_, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        // Read it once so that the benchmarks see the page cache.
        (void)vorna::sha256_file_hex(file_);
    }

    fs::path dir_;
    fs::path file_;
    std::string bytes_;
};

void BM_LogLineOff(benchmark::State& state) {
    vorna::set_gui_log_enabled(false);
    for (auto _ : state) {
        vorna::log_line("go-live: resume ok, claim=0123456789abcdef code=ABCD-1234");
    }
}
BENCHMARK(BM_LogLineOff);

// Appends to vorna_host_gui.log beside this program (opened and closed for
// every line, as the writer does); the file is removed afterwards.
void BM_LogLineOn(benchmark::State& state) {
    std::error_code ec;
    fs::remove(vorna::gui_log_path(), ec);
    vorna::set_gui_log_enabled(true);
    for (auto _ : state) {
        vorna::log_line("go-live: resume ok, claim=0123456789abcdef code=ABCD-1234");
    }
    vorna::set_gui_log_enabled(false);
    fs::remove(vorna::gui_log_path(), ec);
}
BENCHMARK(BM_LogLineOn);

// The in-memory hash alone: the ceiling for the file hash below.
void BM_Sha256Memory8MiB(benchmark::State& state) {
    const auto& s = Scratch::get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorna::sha256_hex(s.bytes()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayloadSize);
}
BENCHMARK(BM_Sha256Memory8MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256File8MiB(benchmark::State& state) {
    const auto& s = Scratch::get();
    for (auto _ : state) {
        auto h = vorna::sha256_file_hex(s.file());
        if (!h) {
            state.SkipWithError("sha256_file_hex failed");
            break;
        }
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayloadSize);
}
BENCHMARK(BM_Sha256File8MiB)->Unit(benchmark::kMillisecond);

// The go-live path when the streamer on disk is already the carried one:
// the file is read and hashed, the payload hashed, nothing written.
void BM_WriteIfChangedUnchanged8MiB(benchmark::State& state) {
    const auto& s = Scratch::get();
    for (auto _ : state) {
        auto r = vorna::write_if_changed(s.file(), s.bytes());
        if (!r.ok() || *r) {
            state.SkipWithError("write_if_changed rewrote an unchanged file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayloadSize);
}
BENCHMARK(BM_WriteIfChangedUnchanged8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
