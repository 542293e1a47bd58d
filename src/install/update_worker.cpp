#include "install/update_worker.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "install/install_files.h"
#include "install/update_check.h"
#include "jobs/invites.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#include "procs/agent_control.h"
#include "procs/powershell.h"
#include "procs/system_tools.h"
#include "service/api.h"
#include "service/base_resolution.h"
#include "store/files.h"
#include "store/markers.h"
#include "store/paths.h"
#include "store/version.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStreamerFile = "VornaAgent.exe";
constexpr std::string_view kLegacyStreamerFile = "TarkoAgent.exe";
constexpr std::string_view kNextStreamerFile = "VornaAgent-next.exe";
constexpr std::string_view kAppFile = "VornaLink.exe";
constexpr std::string_view kHostFile = "VornaHost.exe";
constexpr std::string_view kStagedAppFile = "VornaLink-next.exe";
constexpr std::string_view kOldUpdaterFile = "_vorna_self_update.cmd";
constexpr std::string_view kInstalling = "Installing\u2026 VornaLink will reopen";

std::string join_notes(const std::vector<std::string>& notes) {
    std::string out;
    for (const std::string& note : notes) {
        if (!out.empty()) out += REPORT_DOT;
        out += note;
    }
    return out;
}

// The folder part of a path's text: up to its last separator (either kind),
// which stays when it is the root ("C:\\", "\\"); "." for a bare name.
std::string folder_text(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos) return ".";
    const bool root = cut == 0 || (cut == 2 && path[1] == ':');
    return std::string(path.substr(0, root ? cut + 1 : cut));
}

bool contains_fail(std::string_view text) { return ascii_lower(text).find("fail") != std::string::npos; }

// Downloads the published streamer, verifies it and swaps it in for the data
// folder's VornaAgent.exe. Every outcome is one note.
std::string update_streamer(ApiClient& client, const ResolvedService& service, const JobSender& sender) {
    const fs::path dir = data_dir();
    const fs::path next = dir / u8path(kNextStreamerFile);
    const std::string published = service.info.sha256.value_or("");
    const bool usable = is_hex_digest(trim_white_space(published));

    // The download is written only while its digest can still be trusted:
    // without a usable published digest it is hashed and dropped.
    StagedFile staged(usable ? next : fs::path());
    auto got = download_first_ok_to(client, agent_download_urls(service.base), staged);
    if (!got) return "Streamer download: " + got.error();
    if (!usable) return "Streamer update skipped \u2014 server did not publish a valid SHA-256";
    const std::string digest = staged.digest_hex();
    if (digest != published) {
        staged.discard();
        return "Agent hash mismatch \u2014 skipped agent replace";
    }
    if (auto committed = staged.commit(); !committed) return "Agent write failed: " + committed.error();

    const fs::path streamer = dir / u8path(kStreamerFile);
    const std::optional<std::string> own = sha256_file_hex(streamer);
    const std::optional<std::string> current = agent_hash_or_legacy(own, dir);
    if (current && !current->empty() && *current == digest) {
        // A VornaAgent.exe equal to the -next file is an installed update that
        // the next unpack of the carried streamer leaves alone only while the
        // -next file is there (see unpack_payloads), so it stays then.
        if (!own) {
            std::error_code ec;
            fs::remove(next, ec);
        }
        return "Streamer already current";
    }

    kill_by_image_names(AGENT_IMAGE_NAMES, 700);
    sleep_ms(250);
    if (auto replaced = replace_by_copy(next, streamer); !replaced) return "Streamer replace failed: " + replaced.error();
    (void)replace_by_copy(streamer, dir / u8path(kLegacyStreamerFile));
    clear_invite(sender.tag().link);
    write_suppress_auto_host();
    return "Streamer updated (stopped \u2014 not hosting)";
}

struct HostStep {
    std::string note;
    bool relaunch = false;
};

// Downloads the published build of this program, verifies it, stages it
// beside the running executable and schedules the relaunch.
HostStep update_program(ApiClient& client, const ResolvedService& service, const JobSender& sender) {
    const std::optional<fs::path> exe = current_exe_path();
    const std::optional<fs::path> exe_folder = exe ? parent_dir(*exe) : std::nullopt;
    const fs::path stage = (exe_folder ? *exe_folder : data_dir()) / u8path(kStagedAppFile);

    const std::string published =
        service.info.host ? service.info.host->sha256.value_or("") : std::string();
    const bool usable = is_hex_digest(trim_white_space(published));

    StagedFile staged(usable ? stage : fs::path());
    auto got = download_first_ok_to(client, host_download_urls(service.base), staged);
    if (!got) return {"Host GUI download: " + got.error()};
    if (!usable) return {"Host GUI update skipped \u2014 server did not publish a valid SHA-256"};
    const std::string digest = staged.digest_hex();
    if (digest != published) {
        staged.discard();
        return {"Host GUI hash mismatch \u2014 skipped GUI replace"};
    }
    const std::optional<std::string> own = exe ? sha256_file_hex(*exe) : std::nullopt;
    if (own && !own->empty() && *own == digest) {
        staged.discard();
        return {"Host GUI already current (v" + std::string(APP_VERSION) + ")"};
    }
    if (auto committed = staged.commit(); !committed) return {"Host write failed: " + committed.error()};

    write_suppress_auto_host();
    clear_invite(sender.tag().link);
    kill_by_image_names(AGENT_IMAGE_NAMES, 700);

    auto scheduled = apply_update(stage);
    if (scheduled) return {*scheduled, true};
    const fs::path installed = data_dir() / u8path(kAppFile);
    std::error_code ec;
    fs::create_directories(installed.parent_path(), ec);
    (void)replace_by_copy(stage, installed);
    return {"Update saved to " + path_utf8_lenient(installed) + " \u2014 reopen VornaLink: " + scheduled.error()};
}

JobReport update_report(std::string text, std::optional<std::string> status, std::optional<std::string> base,
                        bool update_available, bool check_passed) {
    JobReport r;
    r.text = std::move(text);
    r.status = std::move(status);
    r.base = std::move(base);
    r.update_available = update_available;
    r.from_update_job = true;
    r.check_passed = check_passed;
    return r;
}

void run_apply(const UpdateJobArgs& args) {
    auto client = make_http_client(TIMEOUT_UPDATE_WORKER_S);
    if (!client) {
        args.sender.send(update_report(client.error(), std::nullopt, std::nullopt, false, false));
        return;
    }
    auto resolved = resolve_service_base(*client, args.base);
    if (!resolved) {
        args.sender.send(update_report(resolved.error(), std::nullopt, std::nullopt, false, false));
        return;
    }

    std::vector<std::string> notes;
    notes.push_back(update_streamer(*client, *resolved, args.sender));
    HostStep host = update_program(*client, *resolved, args.sender);
    notes.push_back(std::move(host.note));
    const std::string joined = join_notes(notes);

    if (host.relaunch) {
        args.sender.send(update_report(joined.empty() ? std::string(kInstalling) : joined, "Installing update\u2026",
                                       resolved->base, true, true));
        return;
    }

    const CheckResult recheck = check_for_update(args.base, true);
    std::string text;
    std::string status;
    if (recheck.outdated) {
        status = "Update failed \u2014 try again";
        text = joined.empty() ? recheck.text : joined + std::string(REPORT_DOT) + "still outdated";
    } else {
        status = contains_fail(joined) ? "Update finished with issues" : "Update applied";
        text = joined.empty() ? recheck.text : joined;
    }
    args.sender.send(update_report(std::move(text), std::move(status), recheck.base ? *recheck.base : resolved->base,
                                   recheck.outdated, recheck.check_passed));
}

}  // namespace

void run_update(UpdateJobArgs args) {
    if (args.mode == UpdateMode::Apply) {
        run_apply(args);
        return;
    }
    CheckResult r = check_for_update(args.base, args.mode == UpdateMode::AutoCheck);
    args.sender.send(update_report(std::move(r.text), std::move(r.title), std::move(r.base), r.outdated,
                                   r.check_passed));
}

std::optional<std::string> agent_hash_or_legacy(std::optional<std::string> hash, const fs::path& folder) {
    if (hash) return hash;
    return sha256_file_hex(folder / u8path(kLegacyStreamerFile));
}

std::string relaunch_script_text(ProcessId pid, const fs::path& staged, const fs::path& target,
                                 const fs::path& installed) {
    const std::string s = ps_quote_path(staged);
    const std::string t = ps_quote_path(target);
    const std::string i = ps_quote_path(installed);
    std::string script;
    auto line = [&script](std::string_view text) {
        script += text;
        script += '\n';
    };
    line("$ErrorActionPreference='SilentlyContinue'");
    line("$appPid = " + std::to_string(pid));
    line("for ($i = 0; $i -lt 80; $i++) {");
    line("if (-not (Get-Process -Id $appPid -ErrorAction SilentlyContinue)) { break }");
    line("Start-Sleep -Milliseconds 100");
    line("}");
    line("Start-Sleep -Milliseconds 200");
    // Each executable is copied to a temporary file beside it and then moved
    // over it, so a failed copy never leaves a part of a program in its place.
    line("function Install-VornaFile([string]$from, [string]$to) {");
    line("$tmp = $to + '.vorna-new'");
    line("try {");
    line("Copy-Item -LiteralPath $from -Destination $tmp -Force -ErrorAction Stop");
    line("if (Test-Path -LiteralPath $to -PathType Leaf) { [System.IO.File]::Replace($tmp, $to, $null) } "
         "else { Move-Item -LiteralPath $tmp -Destination $to -ErrorAction Stop }");
    line("return $true");
    line("} catch {");
    line("Remove-Item -LiteralPath $tmp -Force -ErrorAction SilentlyContinue");
    line("return $false");
    line("}");
    line("}");
    line("$copied = Install-VornaFile '" + s + "' '" + t + "'");
    line("if ('" + i + "' -ne '" + t + "') {");
    line("Install-VornaFile '" + s + "' '" + i + "' | Out-Null");
    line("Install-VornaFile '" + s + "' (Join-Path (Split-Path '" + i + "' -Parent) 'VornaHost.exe') | Out-Null");
    line("}");
    // The working folder is given: without it Windows PowerShell 5.1 starts
    // the program in the current location, which it reads as a wildcard
    // pattern and fails on when the folder's name holds "[" or "]".
    const std::string w = ps_quote(folder_text(path_utf8_lenient(target)));
    line("Start-Process -FilePath '" + t + "' -WorkingDirectory '" + w + "' -WindowStyle Normal");
    // The staged build is the only copy left when the swap failed: it stays.
    line("if ($copied) { Remove-Item -LiteralPath '" + s + "' -Force -ErrorAction SilentlyContinue }");
    line("exit 0");
    return script;
}

Result<std::string> apply_update(const fs::path& staged) {
    const std::optional<fs::path> exe = current_exe_path();
    if (!exe) return make_error("current_exe: the path of the running executable is not available");
    const std::optional<fs::path> folder = parent_dir(*exe);
    if (!folder) return make_error("no parent dir for VornaLink");

    // Running under one of the program's own names, the executable itself is
    // replaced; otherwise (a download with another name) VornaLink.exe beside it.
    // Lenient: a name that is not valid Unicode is none of the program's own.
    const std::string lower = ascii_lower(path_utf8_lenient(exe->filename()));
    const bool own_name = lower == "vornalink.exe" || lower == "vornahost.exe" || lower == "tarkohost.exe";
    const fs::path target = own_name ? *exe : *folder / u8path(kAppFile);
    const fs::path data = data_dir();
    const fs::path installed = data / u8path(kAppFile);

    if (target != installed) {
        std::error_code ec;
        fs::create_directories(data, ec);
        (void)replace_by_copy(staged, installed);
        (void)replace_by_copy(staged, data / u8path(kHostFile));
    }

    const std::string script = relaunch_script_text(current_process_id(), staged, target, installed);
    if (auto started = run_powershell_file(script); !started) return make_error("spawn updater: " + started.error());
    exit_after_relaunch();
    std::error_code ec;
    fs::remove(*folder / u8path(kOldUpdaterFile), ec);
    return std::string(kInstalling);
}

}  // namespace vorna
