// The update's verify-and-stage of a download: every piece hashed and
// written to a temporary file beside the target, the digest compared with
// the published one, the file renamed into place.
//
// As a Google Benchmark program it measures that from memory. Two more modes
// serve bench/update_stage.sh, which sets them side by side with other
// programs:
//   bench_update_stage --stage SRC DST DIGEST
//       reads SRC in the 16 KiB pieces a download arrives in and stages it
//       as DST; exits 1 when the digest differs.
//   bench_update_stage --peak-download URL DST stream|memory
//       downloads URL through the update's client, streamed to DST or held
//       in memory, and prints "<resting KiB> <peak KiB>" (VmRSS before,
//       VmHWM after).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "install/install_files.h"
#include "platform/hash.h"
#include "service/api.h"
#include "service/http_client.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kPiece = 16 * 1024;

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
    }
    return -1;
}

int stage(const char* src, const char* dst, const char* digest) {
    std::ifstream in(src, std::ios::binary);
    if (!in) return 2;
    std::vector<char> piece(kPiece);
    vorna::StagedFile staged{fs::path(dst)};
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.gcount() > 0) staged.write(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (staged.digest_hex() != digest) return 1;
    auto committed = staged.commit();
    if (!committed) {
        std::cerr << committed.error() << "\n";
        return 2;
    }
    return 0;
}

int peak_download(const char* url, const char* dst, const std::string& how) {
    auto client = vorna::make_http_client(vorna::TIMEOUT_UPDATE_WORKER_S);
    if (!client) return 2;
    const long rest = status_kib("VmRSS:");
    if (how == "stream") {
        vorna::StagedFile staged{fs::path(dst)};
        auto got = vorna::download_first_ok_to(*client, {url}, staged);
        if (!got || !staged.commit()) return 2;
    } else {
        auto got = vorna::download_first_ok(*client, {url});
        if (!got) return 2;
        benchmark::DoNotOptimize(got->data());
    }
    std::cout << rest << " " << status_kib("VmHWM:") << "\n";
    return 0;
}

void BM_StageFromMemory64MiB(benchmark::State& state) {
    const std::string bytes(64u << 20, 'v');
    const std::string digest = vorna::sha256_hex(bytes);
    const fs::path dir = fs::temp_directory_path() / ("vorna-bench-stage-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (auto _ : state) {
        vorna::StagedFile staged(dir / "VornaAgent-next.exe");
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) staged.write(std::string_view(bytes).substr(at, kPiece));
        if (staged.digest_hex() != digest || !staged.commit()) state.SkipWithError("stage failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_StageFromMemory64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--stage") == 0) return stage(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "--peak-download") == 0) return peak_download(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
