// Facts about the running system: the executable's path, the precise clock,
// the temporary folder, the built-in Windows folder defaults and this
// process's peak memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorna {

// Full path of the running executable, or nothing when it cannot be obtained.
std::optional<std::filesystem::path> current_exe_path();

// Current system time in 100-ns units since 1601-01-01 UTC (FILETIME scale).
// Windows: GetSystemTimePreciseAsFileTime; POSIX: CLOCK_REALTIME converted.
std::uint64_t precise_system_time();

// The user's temporary folder (GetTempPathW on Windows; TMPDIR or /tmp here).
std::filesystem::path temp_dir();

// Default of ProgramData when the variable is not set: "C:\ProgramData" on
// Windows, "/var/lib" on POSIX.
std::filesystem::path default_program_data();

// Default of SystemRoot when the variable is not set or not usable:
// "C:\Windows" on Windows, the build's stand-in system root on POSIX.
std::filesystem::path default_system_root();

// The highest memory use of this process so far, in bytes.
struct MemoryPeaks {
    // Windows: the peak working set (PeakWorkingSetSize); POSIX: the peak
    // resident set (VmHWM of /proc/self/status).
    std::uint64_t resident = 0;
    // Windows: the peak commit (PeakPagefileUsage); POSIX: the peak virtual
    // size (VmPeak), which holds everything ever committed and reserved.
    std::uint64_t committed = 0;
};

// Both peaks, or nothing where the system does not tell them
// (GetProcessMemoryInfo on Windows, /proc/self/status on POSIX).
std::optional<MemoryPeaks> process_memory_peaks();

}  // namespace vorna
