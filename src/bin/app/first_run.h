// The first-run install behind the first-run screen's "Install" button:
// the running executable copied into the data folder as VornaLink.exe
// (through a temporary file and a rename, so a failed copy over an existing
// install leaves that install whole), setup.ok, the chosen shortcuts, and a
// PowerShell script that starts the installed copy once this process has
// ended (the process then ends itself 250 ms later). The single-instance
// lock is let go first, so the relaunched copy can take it, and taken again
// on every path that keeps this process running.
//
// Threads: main thread, inside the frame of the click; it blocks the window
// while it copies and while PowerShell makes the shortcuts.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bin/app/host_app.h"
#include "platform/process.h"
#include "platform/result.h"

namespace vorna {

// The system steps the install takes, replaceable by tests.
struct FirstRunSteps {
    std::function<std::optional<std::filesystem::path>()> exe_path;  // the running executable
    std::function<Result<std::string>(const std::filesystem::path& exe, bool desktop, bool start_menu)>
        create_shortcuts;
    std::function<Result<void>(std::string_view script)> run_script;  // a PowerShell job file, not waited for
    std::function<void()> exit_soon;                                  // the process ends 250 ms later
    std::function<Result<HeldResource>()> bind_lock;                  // the single-instance lock

    // current_exe_path, create_shortcuts, run_powershell_file,
    // exit_after_relaunch and single_instance_lock.
    static FirstRunSteps system();
};

// The relaunch script: waits at most 100 × 100 ms for process `pid` to end,
// 350 ms more, then starts `exe` in a normal window with `data` as its
// working folder. Paths single-quoted through ps_quote; one line feed after
// each line.
std::string relaunch_script(ProcessId pid, const std::filesystem::path& exe, const std::filesystem::path& data);

// Copies `from` over `to` through a temporary file beside `to` and a rename;
// on any failure the temporary file is removed and `to` is as it was. The
// error is the system's words.
Result<void> copy_through_temp(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole install, on a click of "Install".
void first_run_install(HostApp& app, const FirstRunSteps& steps);

}  // namespace vorna
