// The window program's optional log, vorna_host_gui.log beside the executable.
// Any thread may log; with the switch off a call costs one relaxed flag load.
// Secrets after the known markers, sealed values and the user parts of URLs
// are masked before writing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorna {

// The log switch. Set once at start-up, flipped by the "Debug log" toggle.
inline std::atomic<bool> gui_log_enabled{false};

inline bool gui_log_on() { return gui_log_enabled.load(std::memory_order_relaxed); }
inline void set_gui_log_enabled(bool on) { gui_log_enabled.store(on, std::memory_order_relaxed); }

// Whether TARKO_HOST_GUI_LOG forces the log on ("1", or "true" in any ASCII case).
bool gui_log_forced_by_env();

// Start-up rule for the switch: forced on by the environment, else the debug_log setting.
void init_gui_log_switch(bool debug_log_setting);

// Appends "[{timestamp}] {masked message}\n" when the switch is on; never fails.
void log_line(std::string_view message);

// Masks the values after the twelve markers and every sealed "dpapi:" value,
// then the user part of every URL (url_without_user_info).
std::string mask_secrets(std::string_view text);

// "unix=<seconds>.<ms>" of the current system time, or "unix=?" before 1970.
std::string log_timestamp();
// The same for a given FILETIME value (100-ns units since 1601).
std::string log_timestamp_at(std::uint64_t filetime);

// The log file's path: exe dir\vorna_host_gui.log (or the bare file name when
// the executable's folder is unknown). Computed once, behind a once-only
// initialisation, by the first gui_log_path() call, and never changed
// afterwards; empty before that call. Read it through gui_log_path(), or only
// after that call has returned.
extern const std::filesystem::path& gui_log_file;

// gui_log_file, computing it on first use.
const std::filesystem::path& gui_log_path();

}  // namespace vorna
