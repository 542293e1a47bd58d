#include "procs/powershell.h"

#include <system_error>

#include "platform/env.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "procs/system_tools.h"
#include "store/files.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShortcutName = "VornaLink.lnk";
constexpr std::string_view kAppExe = "VornaLink.exe";

// The folder of a path, "." when it has none.
fs::path folder_of(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The data folder's VornaLink.exe when it is a file, else the running executable.
Result<fs::path> installed_target() {
    const fs::path installed = data_dir() / fs::path(kAppExe);
    if (is_file(installed)) return installed;
    if (auto exe = current_exe_path()) return *exe;
    return make_error("the path of the running executable is not available");
}

// PowerShell's error output as a short text: decoded leniently, trimmed, cut.
std::string tool_error_text(const std::string& bytes, std::size_t max_chars) {
    return first_chars(trim_white_space(decode_lenient(bytes)), max_chars);
}

// Runs a one-line script hidden and waits; the start error as "powershell: {}".
Result<RunOutput> run_one_line(std::string_view script) {
    auto run = run_to_completion(powershell_command(script));
    if (!run) return make_error("powershell: " + run.error());
    return run;
}

}  // namespace

std::string ps_quote(std::string_view text) {
    // U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8.
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            out += "''";
            continue;
        }
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80') {
            const unsigned char last = static_cast<unsigned char>(text[i + 2]);
            if (last >= 0x98 && last <= 0x9B) {
                const std::string_view quote = text.substr(i, 3);
                out += quote;
                out += quote;
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string ps_quote_path(const fs::path& path) { return ps_quote(path_utf8_lenient(path)); }

Command powershell_command(std::string_view script) {
    Command cmd = system_command("powershell");
    cmd.args.assign(POWERSHELL_HIDDEN_ARGS.begin(), POWERSHELL_HIDDEN_ARGS.end());
    cmd.args.emplace_back("-Command");
    cmd.args.emplace_back(script);
    cmd.std_in = Stdio::Null;
    cmd.std_out = Stdio::Capture;
    cmd.std_err = Stdio::Capture;
    return cmd;
}

fs::path powershell_job_dir() { return temp_dir() / "QuorvexVorna"; }

std::string powershell_job_file_name(std::int64_t unix_ms, ProcessId pid) {
    return "job_" + std::to_string(unix_ms < 0 ? 0 : unix_ms) + "_" + std::to_string(pid) + ".ps1";
}

Result<void> run_powershell_file(std::string_view script) {
    const fs::path dir = powershell_job_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);  // a failure shows up as the write error

    // 100-ns units since 1601 to whole milliseconds since 1970.
    constexpr std::uint64_t kEpoch = 116444736000000000ULL;
    const std::uint64_t now = precise_system_time();
    const std::int64_t unix_ms = now < kEpoch ? 0 : static_cast<std::int64_t>((now - kEpoch) / 10000);
    fs::path job = dir / powershell_job_file_name(unix_ms, current_process_id());
    if (fs::path full = fs::absolute(job, ec); !ec) job = full;
    // The argument is UTF-8 text: a job path that is not valid Unicode could
    // only name another file, and the script would never run.
    const std::string job_text = path_utf8_lenient(job);
    if (u8path(job_text) != job) return make_error("job file path is not valid Unicode: " + job_text);
    // With a UTF-8 byte-order mark: Windows PowerShell reads a script file
    // without one in the ANSI code page, which would garble every
    // non-ASCII path in it (a user folder named "José" would never match).
    if (auto written = write_whole_file(job, "\xEF\xBB\xBF" + std::string(script)); !written) {
        return make_error(written.error());
    }

    Command cmd = system_command("powershell");
    cmd.args.assign(POWERSHELL_HIDDEN_ARGS.begin(), POWERSHELL_HIDDEN_ARGS.end());
    cmd.args.emplace_back("-File");
    cmd.args.push_back(job_text);
    cmd.new_group = true;
    cmd.std_in = Stdio::Null;
    cmd.std_out = Stdio::Null;
    cmd.std_err = Stdio::Null;
    if (auto started = spawn_detached(cmd); !started) return make_error(started.error());
    return {};
}

Result<std::string> create_shortcuts(const fs::path& exe, bool desktop, bool start_menu) {
    if (!desktop && !start_menu) return std::string("No shortcuts requested");

    std::error_code ec;
    const fs::file_status st = fs::symlink_status(exe, ec);
    if (ec || !fs::is_regular_file(st)) return make_error("target missing: " + path_utf8_lenient(exe));

    std::string dirs;
    if (desktop) dirs += "[Environment]::GetFolderPath('Desktop')";
    if (start_menu) {
        if (!dirs.empty()) dirs += ",";
        dirs += "(Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs')";
    }
    const std::string script =
        "$ErrorActionPreference='Stop'; $sh = New-Object -ComObject WScript.Shell; $exe = '" + ps_quote_path(exe) +
        "'; $work = '" + ps_quote_path(folder_of(exe)) + "'; $dirs = @(" + dirs +
        "); foreach ($dir in $dirs) { if (-not $dir) { continue }; if (-not (Test-Path -LiteralPath $dir)) { "
        "New-Item -ItemType Directory -Path $dir -Force | Out-Null }; $lnkPath = Join-Path $dir 'VornaLink.lnk'; "
        "$sc = $sh.CreateShortcut($lnkPath); $sc.TargetPath = $exe; $sc.WorkingDirectory = $work; "
        "$sc.Description = 'VornaLink host remote desktop'; $sc.IconLocation = ($exe + ',0'); $sc.Save(); }; 'ok'";

    auto run = run_one_line(script);
    if (!run) return make_error(run.error());
    if (run->exit_code != 0) {
        std::string text = tool_error_text(run->stderr_bytes, 200);
        if (text.empty()) text = tool_error_text(run->stdout_bytes, 200);
        return make_error(std::move(text));
    }
    std::string places;
    if (desktop) places = "Desktop";
    if (start_menu) places += places.empty() ? "Start Menu" : " + Start Menu";
    return places + " shortcut ready";
}

Result<std::string> ensure_app_shortcut(bool desktop, bool start_menu) {
    if (!current_exe_path()) return make_error("exe: the path of the running executable is not available");
    auto target = installed_target();
    if (!target) return make_error("exe: " + target.error());
    return create_shortcuts(*target, desktop, start_menu);
}

Result<void> set_autostart(bool on) {
    const EnvValue appdata = env_get("APPDATA");
    if (appdata.state == EnvState::Unset) return make_error("environment variable not found");
    if (appdata.state == EnvState::NotUnicode) {
        return make_error("environment variable was not valid unicode: \"" + env_raw("APPDATA").value_or("") + "\"");
    }
    const fs::path startup = u8path(appdata.value) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
    const fs::path shortcut = startup / fs::path(kShortcutName);

    if (!on) {
        std::error_code ec;
        fs::remove(shortcut, ec);
        return {};
    }

    auto target = installed_target();
    if (!target) return make_error(target.error());
    const std::string folder = ps_quote_path(startup);
    const std::string exe = ps_quote_path(*target);
    const std::string script = "$ErrorActionPreference='Stop'; if (-not (Test-Path -LiteralPath '" + folder +
                               "')) { New-Item -ItemType Directory -Path '" + folder +
                               "' -Force | Out-Null }; $sh = New-Object -ComObject WScript.Shell; "
                               "$sc = $sh.CreateShortcut((Join-Path '" +
                               folder + "' 'VornaLink.lnk')); $sc.TargetPath = '" + exe +
                               "'; $sc.WorkingDirectory = '" + ps_quote_path(folder_of(*target)) +
                               "'; $sc.Description = 'VornaLink'; $sc.IconLocation = ('" + exe +
                               "' + ',0'); $sc.Save(); 'ok'";

    auto run = run_one_line(script);
    if (!run) return make_error(run.error());
    if (run->exit_code != 0) return make_error(tool_error_text(run->stderr_bytes, 160));
    return {};
}

}  // namespace vorna
