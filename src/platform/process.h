// Child processes and process queries.
//
// A Command is a small launch record: the program, its arguments, an optional
// working folder, the no-window and new-group flags and a choice for each
// standard stream. run_to_completion waits for the child and hands back its
// exit code and both output streams; spawn_detached starts a child that
// outlives this process. Arguments reach the child exactly as given: one argv
// entry each on POSIX, a command line built by the MSVC quoting rules on
// Windows. Children inherit no handle or descriptor but their three streams.
//
// Program lookup, the same on both platforms:
//   - an absolute program path is used as it is;
//   - a bare file name ("cmd", "xdg-open") is looked up in the system
//     folders (Windows) and in the absolute PATH entries, never in the
//     current or working folder (Windows appends ".exe" when it has no
//     extension);
//   - a relative path with a folder part is taken relative to this process's
//     current folder (as CreateProcessW does), not to the child's working folder;
//   - with require_absolute set, any program path that is not absolute fails
//     to start as "not found" without any lookup.
// Start failures (including a failed chdir or exec in the child) are errors
// carrying the system's text; exit codes are never errors.
//
// Process queries by id stand in for ToolHelp, OpenProcess, GetExitCodeProcess
// STILL_ACTIVE, TerminateProcess and WaitForSingleObject. On POSIX a zombie
// counts as ended, and an id that cannot name a single process (0, or beyond
// the signed range) is never signalled.
//
// Every call is thread-safe and keeps no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorna {

using ProcessId = std::uint32_t;

// What a standard stream of the child is connected to. Default means "not yet
// chosen": run_to_completion then gives an empty standard input and captures
// both outputs; spawn_detached inherits all three.
enum class Stdio { Default, Inherit, Null, Capture };

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;                   // UTF-8, after the program
    std::optional<std::filesystem::path> working_dir;  // none: this process's folder
    bool no_window = false;  // CREATE_NO_WINDOW; POSIX: own session, no controlling terminal
    bool new_group = false;  // CREATE_NEW_PROCESS_GROUP; POSIX: own process group
    bool require_absolute = false;  // refuse any program path that is not absolute
    Stdio std_in = Stdio::Default;
    Stdio std_out = Stdio::Default;
    Stdio std_err = Stdio::Default;
};

struct RunOutput {
    int exit_code = 0;  // POSIX: 128 + signal number for a child ended by a signal
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Starts the command and waits for it to end. Capture reads the stream in full
// (both outputs at once, no deadlock); Capture on standard input gives an empty
// input. A program that cannot be started is an error.
Result<RunOutput> run_to_completion(const Command& cmd);

// Starts the command without waiting; the child outlives this process (POSIX:
// double fork, so it is never our zombie). Returns the id of the started
// program itself. Capture counts as Null here.
Result<ProcessId> spawn_detached(const Command& cmd);

struct ProcessEntry {
    ProcessId pid = 0;
    std::string image_name;  // the executable's file name, e.g. "VornaAgent.exe"
    // Whose desktop the process runs on, as the system tells it: Windows, its
    // session id (ProcessIdToSessionId); POSIX, its user id (the owner of
    // /proc/<pid>, its effective uid). Nothing when the system does not say
    // (the process ended meanwhile, or this user may not ask).
    std::optional<std::uint32_t> owner;
    // POSIX: the executable's full path, /proc/<pid>/exe with a " (deleted)"
    // mark dropped, when that link can be read. Windows: empty (the snapshot
    // names the file only).
    std::filesystem::path executable;
};

// Snapshot of the running processes. POSIX: the file name of /proc/<pid>/exe
// (a " (deleted)" mark dropped); when that link cannot be read, the base name
// of the first command-line field, then the kernel's short name. Zombies and
// kernel threads are left out.
std::vector<ProcessEntry> list_processes();

// This process's own ProcessEntry::owner value.
std::uint32_t current_process_owner();

// Whether a snapshot entry runs on this program's own desktop as this user:
// its owner is current_process_owner(), and on POSIX its executable lies
// under `own_folder` too. A Windows session is one person's desktop; on
// POSIX one user runs whatever else they start beside this program (other
// windows, test runs, their streamers), and only the folder the program
// keeps its own executables in tells them apart.
bool in_own_session(const ProcessEntry& p, const std::filesystem::path& own_folder);

// The image name of one process, by the same rules, or nothing when it is not running.
std::optional<std::string> image_name_of(ProcessId pid);

// Whether the process runs (Windows: GetExitCodeProcess gives STILL_ACTIVE).
bool process_alive(ProcessId pid);

// Ends the process by force (Windows: TerminateProcess with exit code 1;
// POSIX: SIGKILL). Does not wait.
Result<void> terminate_process(ProcessId pid);

// Waits until the process has ended, at most timeout_ms; true when it has
// ended (or never ran). POSIX: reaps it when it is a child of this process.
bool wait_process_exit(ProcessId pid, std::uint32_t timeout_ms);

ProcessId current_process_id();

// Hands a URL or file to the desktop's default handler. Returns a code in the
// manner of ShellExecuteW: above 32 is success, 32 or less a failure code.
// Windows: ShellExecuteW "open", SW_SHOWNORMAL, which answers only once the
// handler took the target or failed; `verdict_wait` is not used.
// POSIX: xdg-open started detached, then up to `verdict_wait` for its exit (0:
// none). A failure to start maps to 2 (not found), 5 (access denied), 8 (out
// of memory) or 31 (no handler); an exit for a missing file to 2 and any other
// failing exit (3: no browser set up) to 31. Exit 0, or still running when the
// wait ends (xdg-open may run the browser itself until it closes), is success.
std::intptr_t shell_open(std::string_view target, std::chrono::milliseconds verdict_wait);

// The Windows command line for a program and its arguments (MSVC quoting):
// the program in double quotes, then each argument separated by one blank,
// quoted when it is empty or holds a blank, tab, line feed, vertical tab or
// double quote; inside quotes a double quote is escaped with a backslash and
// backslashes are doubled only where they precede a double quote.
inline std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string out;
    out += '"';
    out += program;
    out += '"';
    for (const std::string& arg : args) {
        out += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            out += arg;
            continue;
        }
        out += '"';
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                out.append(backslashes * 2 + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            backslashes = 0;
            out += c;
        }
        out.append(backslashes * 2, '\\');
        out += '"';
    }
    return out;
}

}  // namespace vorna
