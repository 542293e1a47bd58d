// Windows PowerShell, always hidden: one-line commands that are waited for,
// script files that outlive this program, the VornaLink.lnk shortcuts on the
// Desktop and in the Start Menu, and the start-with-Windows entry in the
// Startup folder. Also the quoting rule for values put into a script.
//
// Nothing here keeps state; every call may run on any thread. The shortcut
// calls block their thread until PowerShell ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/result.h"

namespace vorna {

// The switches every PowerShell run starts with, in this order.
inline constexpr std::array<std::string_view, 7> POWERSHELL_HIDDEN_ARGS{
    "-NoLogo", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass",
};

// A value for a single-quoted PowerShell string: every single quote doubled,
// the typographic ones (U+2018 to U+201B) too, as PowerShell ends a
// single-quoted string at any of them. The caller writes the enclosing quotes.
std::string ps_quote(std::string_view text);

// ps_quote of a path's text, anything not valid Unicode replaced by U+FFFD.
std::string ps_quote_path(const std::filesystem::path& path);

// The hidden one-line command: system_command("powershell"), the hidden
// switches, "-Command" and the script as one argument; standard input
// connected to nothing, both outputs captured. Run it to completion.
Command powershell_command(std::string_view script);

// %TEMP%\QuorvexVorna, where script files are written.
std::filesystem::path powershell_job_dir();

// "job_{ms}_{pid}.ps1"; a time before 1970 counts as 0.
std::string powershell_job_file_name(std::int64_t unix_ms, ProcessId pid);

// Writes the script (UTF-8 with a byte-order mark) to a new job file and starts
// hidden PowerShell on it with "-File", in a new process group, with no
// standard streams; never waits. Errors: the write ("write {path}: {error}")
// or the start (the system's words).
Result<void> run_powershell_file(std::string_view script);

// Creates or overwrites VornaLink.lnk on the Desktop and/or in the Start
// Menu, pointing at `exe`. Result texts: "No shortcuts requested" (nothing
// asked, PowerShell not started) or "{places} shortcut ready". Errors:
// "target missing: {path}", "powershell: {error}", or PowerShell's own error
// output cut to 200 characters.
Result<std::string> create_shortcuts(const std::filesystem::path& exe, bool desktop, bool start_menu);

// create_shortcuts for the installed program: the data folder's
// VornaLink.exe when it is there, else the running executable.
Result<std::string> ensure_app_shortcut(bool desktop, bool start_menu);

// Creates (on) or deletes (off) VornaLink.lnk in the Startup folder under
// %APPDATA%. Errors: an unusable APPDATA, "powershell: {error}", or
// PowerShell's standard error cut to 160 characters (possibly empty).
Result<void> set_autostart(bool on);

}  // namespace vorna
