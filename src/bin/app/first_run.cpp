// The first-run install.
#include "bin/app/first_run.h"

#include <system_error>
#include <utility>
#include <vector>

#include "bin/app/instance_lock.h"
#include "bin/app/job_control.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "procs/agent_control.h"
#include "procs/powershell.h"
#include "store/files.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Binds the lock again when it is not held; when that fails it stays let go.
void take_lock_again(HostApp& app, const FirstRunSteps& steps) {
    if (app.instance_listener || !steps.bind_lock) return;
    if (auto lock = steps.bind_lock()) app.instance_listener = std::move(*lock);
}

void fail(HostApp& app, const FirstRunSteps& steps, const std::string& error) {
    take_lock_again(app, steps);
    log_line("first-run: failed: " + error);
    app.status_text = "Setup failed: " + error;
}

std::string joined(const std::vector<std::string>& notes) {
    std::string out;
    for (const std::string& note : notes) {
        if (!out.empty()) out += " · ";
        out += note;
    }
    return out;
}

}  // namespace

FirstRunSteps FirstRunSteps::system() {
    FirstRunSteps s;
    s.exe_path = [] { return current_exe_path(); };
    s.create_shortcuts = [](const fs::path& exe, bool desktop, bool start_menu) {
        return vorna::create_shortcuts(exe, desktop, start_menu);
    };
    s.run_script = [](std::string_view script) { return run_powershell_file(script); };
    s.exit_soon = [] { exit_after_relaunch(); };
    s.bind_lock = [] { return single_instance_lock(); };
    return s;
}

std::string relaunch_script(ProcessId pid, const fs::path& exe, const fs::path& data) {
    std::string s;
    s += "$ErrorActionPreference='SilentlyContinue'\n";
    s += "$appPid = " + std::to_string(pid) + "\n";
    s += "for ($i = 0; $i -lt 100; $i++) {\n";
    s += "if (-not (Get-Process -Id $appPid -ErrorAction SilentlyContinue)) { break }\n";
    s += "Start-Sleep -Milliseconds 100\n";
    s += "}\n";
    s += "Start-Sleep -Milliseconds 350\n";
    s += "Start-Process -FilePath '" + ps_quote_path(exe) + "' -WorkingDirectory '" + ps_quote_path(data) +
         "' -WindowStyle Normal\n";
    s += "exit 0\n";
    return s;
}

Result<void> copy_through_temp(const fs::path& from, const fs::path& to) {
    const fs::path tmp = unique_temp_path(to);
    std::error_code ec;
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return make_error(ec.message());
    }
    return {};
}

void first_run_install(HostApp& app, const FirstRunSteps& steps) {
    app.status_text = "Installing…";
    log_line("first-run: Continue clicked (unsigned ok)");
    // Let the lock go, so the relaunched copy can take it.
    app.instance_listener.reset();
    const bool desktop = app.desktop_shortcut;
    const bool start_menu = app.start_menu_shortcut;

    const fs::path data = data_dir();
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return fail(app, steps, "mkdir: " + ec.message());
    const std::optional<fs::path> exe = steps.exe_path ? steps.exe_path() : std::nullopt;
    if (!exe) return fail(app, steps, "exe: the running program's path is not known");

    const fs::path target = data / "VornaLink.exe";
    const bool from_elsewhere = !same_path(*exe, target);
    std::vector<std::string> notes;
    if (from_elsewhere) {
        if (auto copied = copy_through_temp(*exe, target)) {
            notes.emplace_back("Installed");
        } else if (is_file(target)) {
            notes.push_back("Using existing install (" + copied.error() + ")");
        } else {
            return fail(app, steps, "copy install: " + copied.error());
        }
    }

    write_setup_marker(desktop, start_menu, "");
    const fs::path launch = is_file(target) ? target : *exe;
    if ((desktop || start_menu) && steps.create_shortcuts) {
        if (auto made = steps.create_shortcuts(launch, desktop, start_menu)) {
            notes.push_back(*made);
        } else {
            log_line("first-run shortcuts: " + made.error());
        }
    }

    if (from_elsewhere && is_file(target)) {
        const ProcessId pid = current_process_id();
        auto scheduled = steps.run_script ? steps.run_script(relaunch_script(pid, target, data))
                                          : Result<void>(make_error("no script runner"));
        if (scheduled) {
            log_line("first-run: will relaunch " + path_utf8(target) + " after appPid " + std::to_string(pid) +
                     " exits");
            if (steps.exit_soon) steps.exit_soon();
            app.status_text = "Installing… reopening from App Data";
            return;
        }
        notes.push_back("Could not schedule App Data relaunch: " + scheduled.error());
    }

    app.first_run = false;
    app.status_text = notes.empty() ? "Installed" : joined(notes);
    take_lock_again(app, steps);
    start_update_job(app, UpdateMode::AutoCheck);
}

}  // namespace vorna
