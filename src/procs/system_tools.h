// Windows tools in the system folder, hidden tool runs, kills by image name,
// the input helper probe, opening a URL, and the image-name tables of the
// streamer, the input helper and the host executable.
//
// Nothing here keeps state: every call may run on any thread, and each blocks
// its thread while the tools it starts run.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/process.h"
#include "platform/result.h"

namespace vorna {

// Image names of the streamer, current and legacy, in kill order.
inline constexpr std::array<std::string_view, 7> AGENT_IMAGE_NAMES{
    "VornaAgent.exe",           "TarkoAgent.exe",  "TarkoAgent-stream.exe", "TarkoAgent-native.exe",
    "TarkoAgent-keepalive.exe", "tarko-agent.exe", "tarko-agent-native.exe",
};

// Streamer files to start, in probe order.
inline constexpr std::array<std::string_view, 5> AGENT_EXE_CANDIDATES{
    "VornaAgent.exe", "TarkoAgent.exe", "TarkoAgent-stream.exe", "TarkoAgent-native.exe", "tarko-agent.exe",
};

// Image names of the input helper, in probe and kill order.
inline constexpr std::array<std::string_view, 4> HELPER_IMAGE_NAMES{
    "VornaInputHelper.exe",
    "TarkoInputHelper.exe",
    "TarkoInputHelper-next.exe",
    "tarko-input-helper.exe",
};

// What the uninstall kills: every streamer name in its order, then the host executables.
inline constexpr std::array<std::string_view, 9> UNINSTALL_KILL_NAMES = [] {
    std::array<std::string_view, 9> names{};
    for (std::size_t i = 0; i < AGENT_IMAGE_NAMES.size(); ++i) names[i] = AGENT_IMAGE_NAMES[i];
    names[7] = "VornaHost.exe";
    names[8] = "TarkoHost.exe";
    return names;
}();

// %SystemRoot%\System32\<sub_path> when that is a file (links followed, not a
// folder), else %SystemRoot%\Sysnative\<sub_path>, else sub_path unchanged.
// SystemRoot: the variable when set and valid Unicode (an empty value is used
// as it is), else default_system_root(). Backslashes in sub_path separate folders.
std::filesystem::path system_tool_path(std::string_view sub_path);

// A hidden (no_window) command with no arguments. A name of the tool table
// (cmd, icacls, schtasks, taskkill, tasklist, powershell, with or without
// ".exe", trimmed, ASCII case ignored) gets system_tool_path of its file and
// require_absolute: a tool found in neither system folder fails to start as
// not found instead of being taken from the working folder. Any other name is
// the program itself, trimmed.
Command system_command(std::string_view name);

// explorer.exe in the Windows folder itself, %SystemRoot%\explorer.exe, where
// Windows keeps it (SystemRoot as for system_tool_path). Always this full
// path: explorer is never looked up by name, so no explorer.exe in the
// working folder or on PATH can stand in for it.
std::filesystem::path explorer_path();

// Explorer on a folder: explorer_path() with require_absolute, started
// without a console window (no_window), with "/root," and the folder's text
// (anything not valid Unicode replaced by U+FFFD) as its one argument.
Command explorer_command(const std::filesystem::path& folder);

// Runs taskkill /F /IM <name> /T for each name in order and counts the names
// whose output (standard output, then standard error) holds "SUCCESS". A run
// that cannot be started counts nothing. Sleeps wait_ms afterwards when it is
// not 0, whether or not anything was killed.
unsigned kill_by_image_names(std::span<const std::string_view> names, unsigned wait_ms);

// Whether tasklist reports a process under one of HELPER_IMAGE_NAMES.
bool input_helper_running();

// How long open_url waits for the desktop handler's verdict where the
// platform has to wait for it (POSIX: xdg-open's exit).
inline constexpr std::chrono::milliseconds OPEN_URL_VERDICT_WAIT{5000};

// Hands the URL to the desktop's default handler; the error is
// "ShellExecuteW failed ({})" with the handler's failure code. Blocks its
// thread up to OPEN_URL_VERDICT_WAIT: call it from a job.
Result<void> open_url(std::string_view url);

// The same for a caller on the frame that ignores the outcome: returns once
// the handler started, without waiting for its verdict.
void open_url_unchecked(std::string_view url);

}  // namespace vorna
