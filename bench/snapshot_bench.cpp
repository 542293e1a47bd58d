// The process snapshot against a bare /proc scan that reads the same names
// (readdir plus readlink of each exe link) and against starting pgrep.
// POSIX only, like every benchmark here.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace {

std::vector<std::pair<unsigned, std::string>> bare_scan() {
    std::vector<std::pair<unsigned, std::string>> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    char path[320];
    char buf[PATH_MAX];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%s/exe", e->d_name);
        ssize_t n = readlink(path, buf, sizeof buf);
        if (n <= 0) continue;
        std::string_view target(buf, static_cast<std::size_t>(n));
        auto slash = target.rfind('/');
        out.emplace_back(static_cast<unsigned>(std::strtoul(e->d_name, nullptr, 10)),
                         std::string(slash == std::string_view::npos ? target : target.substr(slash + 1)));
    }
    closedir(d);
    return out;
}

void BM_ListProcesses(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        auto list = vorna::list_processes();
        n = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ListProcesses);

void BM_BareProcScan(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        auto list = bare_scan();
        n = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_BareProcScan);

void BM_PgrepList(benchmark::State& state) {
    vorna::Command cmd;
    cmd.program = "pgrep";
    cmd.args = {"-l", "."};
    for (auto _ : state) {
        auto r = vorna::run_to_completion(cmd);
        if (!r) {
            state.SkipWithError("pgrep cannot be started");
            break;
        }
        benchmark::DoNotOptimize(r->stdout_bytes);
    }
}
BENCHMARK(BM_PgrepList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
