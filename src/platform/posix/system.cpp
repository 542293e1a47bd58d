// POSIX system facts: /proc/self/exe, CLOCK_REALTIME, TMP/TEMP/TMPDIR.
#include <time.h>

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

}  // namespace vorna
