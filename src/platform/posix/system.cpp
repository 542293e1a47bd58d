// POSIX system facts: /proc/self/exe, CLOCK_REALTIME, TMP/TEMP/TMPDIR,
// /proc/self/status.
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/env.h"
#include "platform/system.h"

#ifndef VORNA_WINROOT_DIR
#define VORNA_WINROOT_DIR "/opt/vorna/winroot"
#endif

namespace vorna {

std::optional<std::filesystem::path> current_exe_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::uint64_t precise_system_time() {
    // 1601-01-01 to 1970-01-01 in 100-ns units.
    constexpr std::int64_t kEpochDiff = 116444736000000000LL;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t t = static_cast<std::int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kEpochDiff;
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

std::filesystem::path temp_dir() {
    // Same order of variables as GetTempPathW, then the POSIX TMPDIR.
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        if (auto t = env_usable(name); t && !t->empty()) return *t;
    }
    return "/tmp";
}

std::filesystem::path default_program_data() { return "/var/lib"; }

std::filesystem::path default_system_root() { return VORNA_WINROOT_DIR; }

std::optional<MemoryPeaks> process_memory_peaks() {
    std::ifstream status("/proc/self/status");
    std::optional<std::uint64_t> resident, virtual_size;
    std::string line;
    // Lines such as "VmHWM:	   12345 kB".
    const auto kib = [&](const char* key) -> std::optional<std::uint64_t> {
        const std::string prefix = std::string(key) + ":";
        if (line.rfind(prefix, 0) != 0) return std::nullopt;
        return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
    };
    while (std::getline(status, line)) {
        if (auto v = kib("VmHWM")) resident = v;
        if (auto v = kib("VmPeak")) virtual_size = v;
    }
    if (!resident || !virtual_size) return std::nullopt;
    return MemoryPeaks{*resident, *virtual_size};
}

}  // namespace vorna
