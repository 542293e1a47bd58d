// Facts about the running system: the executable's path, the precise clock,
// the temporary folder and the built-in Windows folder defaults.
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

}  // namespace vorna
