// Win32 system facts: GetModuleFileNameW, GetSystemTimePreciseAsFileTime, GetTempPathW,
// GetProcessMemoryInfo.
#include "platform/win32/wide.h"

#include <psapi.h>

#include "platform/system.h"

namespace vorna {

// Doubles the buffer while the returned length fills it, which means the path was truncated. A
// 300-character path returns 260 first, then 300 in a 520 buffer. Zero, or reaching 32768, gives
// nothing.
std::optional<std::filesystem::path> current_exe_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        if (buf.size() >= 32768) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// Joins the two halves into one count of 100-ns intervals since 1601, the scale service_log_line
// expects.
std::uint64_t precise_system_time() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A result above the passed size is the size needed, so the path did not fit. That case and
// failure both fall back to a fixed folder.
std::filesystem::path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buf, n));
}

std::filesystem::path default_program_data() { return std::filesystem::path(L"C:\\ProgramData"); }

std::filesystem::path default_system_root() { return std::filesystem::path(L"C:\\Windows"); }

std::optional<MemoryPeaks> process_memory_peaks() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
    return MemoryPeaks{counters.PeakWorkingSetSize, counters.PeakPagefileUsage};
}

}  // namespace vorna
