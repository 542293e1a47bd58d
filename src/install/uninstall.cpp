#include "install/uninstall.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "install/install_files.h"
#include "jobs/bases.h"
#include "platform/env.h"
#include "platform/links.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#include "prelogin/service_folder.h"
#include "procs/agent_control.h"
#include "procs/powershell.h"
#include "procs/system_tools.h"
#include "service/api.h"
#include "service/text_rules.h"
#include "store/device_link.h"
#include "store/files.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnlinked = "This PC unlinked \u2014 no longer reachable";

// The executables the uninstall removes from the data folder, in this order.
constexpr std::array<std::string_view, 10> kDataExeNames{
    "VornaLink.exe",       "VornaHost.exe",  "TarkoHost.exe",       "VornaAgent.exe",       "VornaAgent-next.exe",
    "TarkoAgent.exe",      "TarkoAgent-next.exe", "VornaInputHelper.exe", "TarkoInputHelper.exe",
    "TarkoInputHelper-next.exe",
};

// Downloaded copies of the program in the user's Downloads and Desktop folders.
constexpr std::array<std::string_view, 3> kUserCopyNames{"VornaLink.exe", "VornaHost.exe", "TarkoHost.exe"};

// The other files the program itself writes into its data and policy
// folders (and beside its executable, where the policy folder falls back).
constexpr std::array<std::string_view, 13> kProgramFileNames{
    "VornaLink-next.exe",
    "host.json",
    "host.json.tmp",
    "host_link.json",
    "setup.ok",
    "shortcuts.ok",
    "suppress_auto_host.flag",
    "tarko_agent_empty_stop.flag",
    "input_helper.token",
    "Install-VornaHostService.ps1",
    "Uninstall-VornaHostService.ps1",
    "Import-VornaHostDevice.ps1",
    "vorna_host_gui.log",
};

// Files of the host service folder that carry the device's credentials or
// the streamer's bookkeeping, the ones the local unlink deletes.
constexpr std::array<std::string_view, 5> kServiceFileNames{
    "device.json", "agent.pid", "agent.spawn_kind", "secure_input.token", "service_mode.flag",
};

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::optional<fs::path> local_app_data() {
    if (auto v = env_usable("LOCALAPPDATA")) return u8path(*v);
    return std::nullopt;
}

// Made absolute (the clean-up script runs in another folder than this
// program), sorted in path order, with entries equal to the one before them
// dropped.
std::vector<fs::path> sorted_unique(std::vector<fs::path> paths) {
    for (fs::path& p : paths) {
        std::error_code ec;
        if (fs::path full = fs::absolute(p, ec); !ec) p = std::move(full);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<fs::path> out;
    for (fs::path& p : paths) {
        if (out.empty() || !paths_equal(out.back(), p)) out.push_back(std::move(p));
    }
    return out;
}

// The data folder and the policy folder, each as the program finds it now.
std::vector<fs::path> program_folders() { return {data_dir(), policy_dir()}; }

// Removes the shortcuts VornaLink.lnk, VornaHost.lnk and TarkoHost.lnk from
// both Desktops and both Start Menu program folders.
std::string shortcut_removal_script() {
    return "$ErrorActionPreference='SilentlyContinue'; $names = @('VornaLink.lnk','VornaHost.lnk','TarkoHost.lnk'); "
           "$dirs = @([Environment]::GetFolderPath('Desktop'), [Environment]::GetFolderPath('CommonDesktopDirectory')); "
           "if ($env:APPDATA) { $dirs += (Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs') }; "
           "if ($env:ProgramData) { $dirs += (Join-Path $env:ProgramData 'Microsoft\\Windows\\Start Menu\\Programs') }; "
           "foreach ($d in $dirs) { if (-not $d) { continue }; foreach ($n in $names) { $p = Join-Path $d $n; "
           "if (Test-Path -LiteralPath $p) { Remove-Item -LiteralPath $p -Force } } }; 'ok'";
}

// Deletes the device's credentials and the streamer's bookkeeping in the
// host service folder and both stored links; errors are ignored. The
// folder itself stays: the host service owns it.
void remove_credentials() {
    // With each file go the temporary copies interrupted saves left beside
    // it (device.tmp holds the machine-sealed secret).
    std::error_code ec;
    for (const fs::path& link : link_file_paths()) {
        fs::remove(link, ec);
        remove_temp_siblings(link);
    }
    for (std::string_view name : kServiceFileNames) {
        const fs::path file = service_dir() / u8path(name);
        fs::remove(file, ec);
        remove_temp_siblings(file);
    }
    remove_agent_auth();
    remove_last_claim();
}

// The first clean-up pass, before the script: the listed files and every
// entry of the listed folders, the running executable spared.
void delete_now(const std::vector<fs::path>& dirs, const std::vector<fs::path>& files) {
    const std::optional<fs::path> exe = current_exe_path();
    auto spare = [&exe](const fs::path& p) { return exe && same_path(p, *exe); };
    std::error_code ec;
    for (const fs::path& f : files) {
        if (spare(f)) continue;
        if (is_link(f)) {
            (void)remove_link(f);
        } else if (fs::is_regular_file(fs::symlink_status(f, ec))) {
            fs::remove(f, ec);
        }
    }
    for (const fs::path& d : dirs) {
        // A listed folder that is itself a link is not entered; the script
        // removes the link.
        if (is_link(d) || !fs::is_directory(fs::symlink_status(d, ec))) continue;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        for (const fs::path& entry : entries) remove_tree_no_follow(entry, spare);
    }
}

void append_line(std::string& out, std::string_view line) {
    out += line;
    out += '\n';
}

}  // namespace

void run_unlink(JobSender sender, std::string device_id, std::string device_secret, std::string base) {
    if (device_id.size() < 8 || device_secret.size() < 16) {
        log_line("unlink: no device creds for server revoke (local only)");
    } else if (!is_allowed_base(base)) {
        // The secret goes only where every device call may send it.
        log_line("unlink: server revoke skipped: " + refused_base_text(base));
    } else if (auto client = make_http_client(TIMEOUT_UNLINK_S)) {
        auto reply = api_unlink(*client, base, DeviceCredentials{std::move(device_id), std::move(device_secret)});
        if (reply) {
            log_line("unlink: server status=" + status_text(reply->status));
        } else {
            log_line("unlink: server request failed: " + reply.error());
        }
    }
    log_line("unlink: stopping agent/helper");
    stop_agent();
    stop_on_window_close();
    JobReport report;
    report.status = std::string(kUnlinked);
    sender.send(std::move(report));
}

void unlink_thread_main(JobSender sender, std::string device_id, std::string device_secret, std::string base) {
    run_unlink(std::move(sender), std::move(device_id), std::move(device_secret), std::move(base));
}

bool is_owned_folder(const fs::path& folder) {
    if (!folder.is_absolute()) return false;
    std::vector<std::string> parts;
    for (const fs::path& part : folder) {
        const std::string text = path_utf8_lenient(part);
        if (!text.empty() && text != "/" && text != "\\") parts.push_back(text);
    }
    if (parts.empty()) return false;
    const std::string& last = parts.back();
    if (iequals(last, "VornaLink-data") || iequals(last, "QuorvexVornaLink") || iequals(last, "QuorvexTarko")) {
        return true;
    }
    return parts.size() >= 2 && iequals(parts[parts.size() - 2], "Quorvex") &&
           (iequals(last, "VornaLink") || iequals(last, "VornaHost"));
}

std::string ps_array_literal(const std::vector<fs::path>& items) {
    std::string out = "@(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ",";
        out += "'" + ps_quote_path(items[i]) + "'";
    }
    out += ")";
    return out;
}

std::vector<fs::path> uninstall_dirs() {
    std::vector<fs::path> dirs = program_folders();
    if (auto local = local_app_data()) {
        dirs.push_back(*local / "QuorvexVornaLink");
        dirs.push_back(*local / "QuorvexTarko");
    }
    std::erase_if(dirs, [](const fs::path& d) { return !is_owned_folder(d); });
    return sorted_unique(std::move(dirs));
}

std::vector<fs::path> uninstall_files() {
    std::vector<fs::path> files;
    if (auto exe = current_exe_path()) files.push_back(*exe);
    const fs::path data = data_dir();
    for (std::string_view name : kDataExeNames) files.push_back(data / u8path(name));
    if (auto profile = env_usable("USERPROFILE")) {
        const fs::path home = u8path(*profile);
        for (std::string_view name : kUserCopyNames) {
            files.push_back(home / "Downloads" / u8path(name));
            files.push_back(home / "Desktop" / u8path(name));
        }
    }
    // A folder that fell back to a place the program does not own (the
    // executable's folder, perhaps Downloads) is never emptied: only the
    // files the program wrote there go, by name.
    for (const fs::path& folder : program_folders()) {
        if (is_owned_folder(folder)) continue;
        for (std::string_view name : kDataExeNames) files.push_back(folder / u8path(name));
        for (std::string_view name : kProgramFileNames) files.push_back(folder / u8path(name));
    }
    return sorted_unique(std::move(files));
}

std::string uninstall_script_text(ProcessId pid, const std::vector<fs::path>& dirs,
                                  const std::vector<fs::path>& files) {
    // taskkill by its full path in the system folder, never by bare name.
    const fs::path taskkill = system_tool_path("taskkill.exe");
    const std::string taskkill_text = taskkill.is_absolute() ? ps_quote_path(taskkill) : std::string();

    std::string s;
    append_line(s, "$ErrorActionPreference = 'SilentlyContinue'");
    append_line(s, "$waitPid = " + std::to_string(pid));
    append_line(s, "$dirs = " + ps_array_literal(dirs));
    append_line(s, "$files = " + ps_array_literal(files));
    append_line(s, "$taskkill = '" + taskkill_text + "'");
    append_line(s, "");
    append_line(s, R"ps(if (-not ($taskkill -and [System.IO.Path]::IsPathRooted($taskkill) -and (Test-Path -LiteralPath $taskkill -PathType Leaf))) { $taskkill = $null }
$helperNames = @('VornaInputHelper', 'TarkoInputHelper', 'TarkoInputHelper-next', 'tarko-input-helper')

# The input helper's token goes only to a listener that is the input helper.
function Test-VornaHelperPort {
  $owners = @(Get-NetTCPConnection -LocalAddress 127.0.0.1 -LocalPort 27183 -State Listen -ErrorAction SilentlyContinue | ForEach-Object { $_.OwningProcess })
  if ($owners.Count -eq 0) { return $false }
  foreach ($o in $owners) {
    $p = Get-Process -Id $o -ErrorAction SilentlyContinue
    if (-not $p -or ($helperNames -notcontains $p.ProcessName)) { return $false }
  }
  return $true
}

function Stop-VornaInputHelper {
  $token = $null
  if ($env:LOCALAPPDATA) {
    foreach ($sub in @('QuorvexVornaLink', 'QuorvexTarko')) {
      $tf = Join-Path (Join-Path $env:LOCALAPPDATA $sub) 'input_helper.token'
      if (Test-Path -LiteralPath $tf -PathType Leaf) {
        $t = ([string](Get-Content -LiteralPath $tf -Raw -ErrorAction SilentlyContinue)).Trim()
        if ($t.Length -ge 8) { $token = $t; break }
      }
    }
  }
  if ($token -and (Test-VornaHelperPort)) {
    $client = New-Object System.Net.Sockets.TcpClient
    try {
      $iar = $client.BeginConnect('127.0.0.1', 27183, $null, $null)
      if ($iar.AsyncWaitHandle.WaitOne(800)) {
        $client.EndConnect($iar)
        $client.ReceiveTimeout = 1200
        $client.SendTimeout = 1200
        $stream = $client.GetStream()
        $helloObj = [ordered]@{ t = 'hello'; token = $token } | ConvertTo-Json -Compress
        $hello = [System.Text.Encoding]::UTF8.GetBytes($helloObj + "`n")
        $stream.Write($hello, 0, $hello.Length)
        $buf = New-Object byte[] 512
        [void]$stream.Read($buf, 0, 512)
        $quitObj = [ordered]@{ t = 'quit' } | ConvertTo-Json -Compress
        $quit = [System.Text.Encoding]::UTF8.GetBytes($quitObj + "`n")
        $stream.Write($quit, 0, $quit.Length)
        try { [void]$stream.Read($buf, 0, 512) } catch {}
      }
    } catch {
    } finally {
      $client.Close()
    }
  }
  foreach ($n in $helperNames) {
    Get-Process -Name $n -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction SilentlyContinue
    if ($taskkill) { & $taskkill /F /IM ($n + '.exe') /T 2>$null | Out-Null }
  }
}

# Removes a file or a folder tree; a link (also a junction) is removed itself
# and never followed.
function Remove-VornaTree([string]$p) {
  $item = Get-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue
  if ($null -eq $item) { return }
  if ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint) {
    if ($item.PSIsContainer) { try { [System.IO.Directory]::Delete($p, $false) } catch {} }
    else { Remove-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue }
    return
  }
  if ($item.PSIsContainer) {
    foreach ($child in @(Get-ChildItem -LiteralPath $p -Force -ErrorAction SilentlyContinue)) { Remove-VornaTree $child.FullName }
    try { [System.IO.Directory]::Delete($p, $false) } catch {}
  } else {
    Remove-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue
  }
}

try { Wait-Process -Id $waitPid -Timeout 60 -ErrorAction SilentlyContinue } catch {}
Start-Sleep -Milliseconds 600
Stop-VornaInputHelper
Start-Sleep -Milliseconds 400
foreach ($n in @('TarkoAgent', 'TarkoAgent-stream', 'TarkoAgent-native', 'TarkoAgent-keepalive', 'tarko-agent', 'VornaHost', 'TarkoHost')) {
  Get-Process -Name $n -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction SilentlyContinue
}
Start-Sleep -Milliseconds 300

$lnkNames = @('VornaLink.lnk', 'VornaHost.lnk', 'TarkoHost.lnk')
$lnkDirs = @([Environment]::GetFolderPath('Desktop'), [Environment]::GetFolderPath('CommonDesktopDirectory'))
if ($env:APPDATA) { $lnkDirs += (Join-Path $env:APPDATA 'Microsoft\Windows\Start Menu\Programs') }
if ($env:ProgramData) { $lnkDirs += (Join-Path $env:ProgramData 'Microsoft\Windows\Start Menu\Programs') }
foreach ($ld in $lnkDirs) {
  if (-not $ld) { continue }
  foreach ($ln in $lnkNames) {
    $p = Join-Path $ld $ln
    if (Test-Path -LiteralPath $p) { Remove-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue }
  }
}

$tokenDirs = @()
if ($env:LOCALAPPDATA) { $tokenDirs = @((Join-Path $env:LOCALAPPDATA 'QuorvexVornaLink'), (Join-Path $env:LOCALAPPDATA 'QuorvexTarko')) }
for ($i = 0; $i -lt 16; $i++) {
  Stop-VornaInputHelper
  foreach ($f in $files) { if ($f -and (Test-Path -LiteralPath $f -PathType Leaf)) { Remove-Item -LiteralPath $f -Force -ErrorAction SilentlyContinue } }
  foreach ($d in $dirs) { if ($d -and (Test-Path -LiteralPath $d)) { Remove-VornaTree $d } }
  foreach ($td in $tokenDirs) { if (Test-Path -LiteralPath $td) { Remove-VornaTree $td } }
  $left = @($dirs | Where-Object { $_ -and (Test-Path -LiteralPath $_) }) + @($files | Where-Object { $_ -and (Test-Path -LiteralPath $_ -PathType Leaf) })
  if ($left.Count -eq 0) { break }
  Start-Sleep -Milliseconds 450
}

foreach ($root in @($env:LOCALAPPDATA, $env:ProgramData)) {
  if (-not $root) { continue }
  $c = Join-Path $root 'Quorvex'
  if (Test-Path -LiteralPath $c) {
    $kids = @(Get-ChildItem -LiteralPath $c -Force -ErrorAction SilentlyContinue)
    if ($kids.Count -eq 0) { Remove-Item -LiteralPath $c -Force -ErrorAction SilentlyContinue }
  }
}
try { Remove-Item -LiteralPath $PSCommandPath -Force -ErrorAction SilentlyContinue } catch {}
exit 0)ps");
    return s;
}

Result<void> clean_uninstall(std::string_view base) {
    log_line("uninstall: starting clean remove");

    // Read without the load's migration save: the uninstall runs on the
    // window's thread, and the link goes with everything else.
    if (auto link = read_link_credentials()) {
        const std::string id = link->device_id();
        const std::string secret = link->device_secret();
        // An empty stored base counts as absent, as for every device call.
        std::string link_base = strip_trailing_slashes(link->base());
        if (link_base.empty()) link_base = strip_trailing_slashes(base);
        if (id.size() >= 8 && secret.size() >= 16 && secret.rfind("dpapi:", 0) != 0) {
            if (!is_allowed_base(link_base)) {
                log_line("uninstall: server revoke skipped: " + refused_base_text(link_base));
            } else if (auto client = make_http_client(TIMEOUT_UNLINK_UNINSTALL_S)) {
                (void)api_unlink(*client, link_base, DeviceCredentials{id, secret});
            }
        }
    }

    write_empty_stop_flag(STOP_UNINSTALL);
    kill_by_image_names(UNINSTALL_KILL_NAMES, 250);
    kill_by_image_names(UNINSTALL_KILL_NAMES, 250);
    (void)quit_input_helper();
    (void)stop_input_helper();
    for (int round = 0; round < 16 && input_helper_running(); ++round) {
        (void)quit_input_helper();
        kill_by_image_names(HELPER_IMAGE_NAMES, 0);
        sleep_ms(250);
    }
    log_line(input_helper_running() ? "uninstall: TarkoInputHelper still running after stop attempts"
                                    : "uninstall: TarkoInputHelper stopped");

    (void)run_to_completion(powershell_command(shortcut_removal_script()));
    (void)set_autostart(false);
    remove_credentials();

    const std::vector<fs::path> dirs = uninstall_dirs();
    const std::vector<fs::path> files = uninstall_files();
    delete_now(dirs, files);

    const ProcessId pid = current_process_id();
    const std::string script = uninstall_script_text(pid, dirs, files);
    constexpr std::uint64_t kEpoch = 116444736000000000ULL;  // 1970 in 100-ns units since 1601
    const std::uint64_t now = precise_system_time();
    const std::uint64_t unix_ms = now < kEpoch ? 0 : (now - kEpoch) / 10000;
    fs::path script_path =
        temp_dir() / ("vornalink-uninstall-" + std::to_string(pid) + "-" + std::to_string(unix_ms) + ".ps1");
    std::error_code ec;
    if (fs::path full = fs::absolute(script_path, ec); !ec) script_path = full;
    // PowerShell gets the path as UTF-8 text: a path that is not valid
    // Unicode would reach it as another, missing file and the clean-up would
    // never run, so the script cannot start (and is not written).
    const std::string script_text = path_utf8_lenient(script_path);
    if (script_text != path_utf8_lossless(script_path)) {
        return make_error("uninstall cleanup spawn: script path is not valid Unicode: " + script_text);
    }
    // With a byte-order mark: Windows PowerShell reads a script without one
    // in the ANSI code page, which would garble every non-ASCII path in it.
    if (auto written = write_text_file(script_path, "\xEF\xBB\xBF" + script); !written) {
        return make_error("write uninstall script: " + written.error());
    }

    // PowerShell is started directly from the system folder, never through
    // cmd, whose command line would read "&", "^" or "%" in the path.
    Command cmd = system_command("powershell");
    cmd.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File",
                script_text};
    cmd.new_group = true;
    cmd.std_in = Stdio::Null;
    cmd.std_out = Stdio::Null;
    cmd.std_err = Stdio::Null;
    if (auto started = spawn_detached(cmd); !started) return make_error("uninstall cleanup spawn: " + started.error());

    log_line("uninstall: cleanup script " + script_text + " (wait pid " + std::to_string(pid) + ")");
    exit_after_uninstall();
    return {};
}

}  // namespace vorna
