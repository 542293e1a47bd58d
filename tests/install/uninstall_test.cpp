// The unlink job and the clean uninstall in a private tree. The uninstall
// runs in this process where every folder it deletes lies in the test's
// tree (the running test program is spared); where the running executable's
// own folder matters, or where the uninstall succeeds and ends the process,
// a copy of this program runs it.
#include "install/uninstall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <regex>
#include <span>

#include "install_fixture.h"
#include "platform/net.h"
#include "procs/agent_control.h"
#include "procs/powershell.h"
#include "procs/system_tools.h"
#include "store/device_link.h"
#include "store/log.h"
#include "store/paths.h"
#include "support/fake_tools.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::LoopbackServer;

constexpr const char* kUninstallBaseEnv = "VORNA_TEST_UNINSTALL_BASE";
constexpr const char* kPeerDirEnv = "VORNA_TEST_PEER_DIR";
constexpr const char* kUnlinked = "This PC unlinked \u2014 no longer reachable";

test::FakeScript scripted(std::string out, std::string err = {}, int code = 0) {
    test::FakeScript s;
    s.stdout_text = std::move(out);
    s.stderr_text = std::move(err);
    s.exit_code = code;
    return s;
}

// The child's part: the whole uninstall, its outcome written out.
TEST(UninstallChild, DISABLED_Run) {
    const auto base = env_usable(kUninstallBaseEnv);
    if (!base) GTEST_SKIP() << "run by UninstallTest only";
    test::EnvGuard env;
    test::take_parent_system_root(env);
    auto r = clean_uninstall(*base);
    test::write_child_out({{"ok", r.ok()}, {"error", r.error()}});
    if (r.ok()) {
        std::this_thread::sleep_for(std::chrono::seconds(30));  // the delayed exit ends this
        ADD_FAILURE() << "the process was not ended";
    }
}

// A listener on the input helper's port that never lets the helper go: each
// hello is refused and recorded; it stops when the folder holds "stop".
TEST(HelperListenerChild, DISABLED_Serve) {
    const auto dir = env_usable(kPeerDirEnv);
    if (!dir) GTEST_SKIP() << "run by UninstallTest only";
    const fs::path folder = u8path(*dir);
    auto listener = tcp_listen_loopback(INPUT_HELPER_PORT);
    ASSERT_TRUE(listener.ok()) << listener.error();
    test::write_file(folder / "ready", "");
    std::string hellos;
    while (!fs::exists(folder / "stop")) {
        auto conn = listener->accept(100);
        if (!conn) continue;
        ASSERT_TRUE(conn->set_timeouts(5000, 5000).ok());
        std::string line;
        char c = 0;
        for (auto n = conn->read_some(&c, 1); n && *n == 1; n = conn->read_some(&c, 1)) {
            line += c;
            if (c == '\n') break;
        }
        hellos += line;
        (void)conn->write_all("{\"t\":\"hello\",\"error\":\"denied\"}\n");
        test::write_file(folder / "hellos", hellos);
    }
}

class UninstallTest : public test::InstallTest {
protected:
    fs::path data() const { return local_app_data() / "Quorvex" / "VornaLink"; }
    fs::path policy() const { return program_data() / "Quorvex" / "VornaLink"; }
    fs::path service() const { return program_data() / "Quorvex" / "VornaHost"; }
    fs::path startup_lnk() const {
        return app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "VornaLink.lnk";
    }

    // The one clean-up script in the temporary folder and the process id in its name.
    std::pair<fs::path, ProcessId> cleanup_script() const {
        const std::regex name("vornalink-uninstall-([0-9]+)-[0-9]+\\.ps1");
        std::vector<std::pair<fs::path, ProcessId>> found;
        for (const std::string& n : test::names_in(temp())) {
            std::smatch m;
            if (std::regex_match(n, m, name)) found.emplace_back(temp() / n, static_cast<ProcessId>(std::stoul(m[1])));
        }
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::pair<fs::path, ProcessId>{} : found.front();
    }
};

TEST(UninstallRules, OwnedFolders) {
    struct Case {
        const char* path;
        bool owned;
    };
    // Absolute paths follow the platform's rules: a path that starts at the
    // root folder without a drive or server (/home/u) is absolute on POSIX only.
    const Case posix_cases[] = {
        {"/home/u/.local/Quorvex/VornaLink", true},
        {"/home/u/.local/quorvex/vornalink", true},
        {"/var/lib/Quorvex/VornaHost", true},
        {"/home/u/Downloads/VornaLink-data", true},
        {"/home/u/.local/QuorvexVornaLink", true},
        {"/home/u/.local/QuorvexTarko", true},
        {"/home/u/.local/Quorvex/VornaLink/", true},
        {"/home/u/Downloads", false},
        {"/home/u/VornaLink", false},
        {"/home/u/Quorvex", false},
        {"/home/u/Quorvex/VornaLink/sub", false},
    };
    const Case windows_cases[] = {
        {"C:\\Users\\u\\AppData\\Local\\Quorvex\\VornaLink", true},
        {"c:\\users\\u\\appdata\\local\\quorvex\\vornalink", true},
        {"C:/Users/u/AppData/Local/Quorvex/VornaLink", true},
        {"C:\\Users\\u\\AppData\\Local\\Quorvex/VornaLink\\", true},
        {"C:\\Users\\u\\AppData\\Local\\Quorvex\\VornaLink\\\\", true},
        {"C:\\ProgramData\\Quorvex\\VornaHost", true},
        {"D:\\Downloads\\VornaLink-data", true},
        {"C:\\Users\\u\\AppData\\Local\\QuorvexVornaLink", true},
        {"C:\\Users\\u\\AppData\\Local\\QuorvexTarko\\", true},
        {"C:\\Users\\u\\Downloads", false},
        {"C:\\Users\\u\\VornaLink", false},
        {"C:\\Users\\u\\AppData\\Local\\Quorvex", false},
        {"C:\\Users\\u\\AppData\\Local\\Quorvex\\VornaLink\\sub", false},
        {"C:Quorvex\\VornaLink", false},                              // relative to the drive's folder
        {"\\Users\\u\\AppData\\Local\\Quorvex\\VornaLink", false},  // on the current drive
        {"C:\\", false},
    };
    const Case both_cases[] = {
        {"Quorvex/VornaLink", false},  // not absolute
        {"Quorvex\\VornaLink", false},
        {".", false},
        {"/", false},
        {"", false},
    };
    auto check = [](std::span<const Case> cases) {
        for (const Case& c : cases) EXPECT_EQ(is_owned_folder(u8path(c.path)), c.owned) << c.path;
    };
    check(test::is_windows() ? std::span<const Case>(windows_cases) : std::span<const Case>(posix_cases));
    check(both_cases);
}

// A folder whose name is not valid Unicode (an unpaired surrogate on
// Windows, a stray byte on POSIX) is judged by its other components, never
// by an exception.
TEST(UninstallRules, OwnedFoldersThatAreNotUnicode) {
    const fs::path odd = fs::absolute(test::not_unicode_path("odd-"));
    EXPECT_TRUE(is_owned_folder(odd / "VornaLink-data"));
    EXPECT_TRUE(is_owned_folder(odd / "Quorvex" / "VornaLink"));
    EXPECT_FALSE(is_owned_folder(odd));
    EXPECT_FALSE(is_owned_folder(fs::absolute(test::not_unicode_path("VornaLink-data"))));
    EXPECT_EQ(ps_array_literal({odd}), "@('" + ps_quote_path(odd) + "')");
}

TEST(UninstallRules, ArrayLiteral) {
    EXPECT_EQ(ps_array_literal({}), "@()");
    EXPECT_EQ(ps_array_literal({u8path("C:\\Users\\O'Brien\\x"), u8path("/b c")}), "@('C:\\Users\\O''Brien\\x','/b c')");
}

TEST_F(UninstallTest, ListsAreOwnedSortedAndDeduplicated) {
    const fs::path exe = *current_exe_path();
    const fs::path local = local_app_data();
    EXPECT_EQ(uninstall_dirs(),
              (std::vector<fs::path>{data(), local / "QuorvexTarko", local / "QuorvexVornaLink", policy()}));
    std::vector<fs::path> files{exe};
    for (const char* n : {"VornaLink.exe", "VornaHost.exe", "TarkoHost.exe", "VornaAgent.exe", "VornaAgent-next.exe",
                          "TarkoAgent.exe", "TarkoAgent-next.exe", "VornaInputHelper.exe", "TarkoInputHelper.exe",
                          "TarkoInputHelper-next.exe"}) {
        files.push_back(data() / n);
    }
    for (const char* n : {"VornaLink.exe", "VornaHost.exe", "TarkoHost.exe"}) {
        files.push_back(profile() / "Downloads" / n);
        files.push_back(profile() / "Desktop" / n);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(uninstall_files(), files);

    // The policy folder the same as the data folder: listed once.
    env_.set("ProgramData", path_utf8(local));
    EXPECT_EQ(uninstall_dirs(), (std::vector<fs::path>{data(), local / "QuorvexTarko", local / "QuorvexVornaLink"}));

    // No usable LOCALAPPDATA: the data folder beside the executable, no token folders.
    env_.unset("LOCALAPPDATA");
    std::vector<fs::path> fallback{exe.parent_path() / "VornaLink-data", local / "Quorvex" / "VornaLink"};
    std::sort(fallback.begin(), fallback.end());
    EXPECT_EQ(uninstall_dirs(), fallback);

    // The policy folder fell back to the executable's folder: not emptied,
    // only the program's own files there are listed.
    env_.set_not_unicode("ProgramData", path_utf8(root() / "PD"));
    EXPECT_EQ(uninstall_dirs(), std::vector<fs::path>{exe.parent_path() / "VornaLink-data"});
    const std::vector<fs::path> listed = uninstall_files();
    for (const char* n : {"host.json", "host_link.json", "VornaLink.exe", "VornaLink-next.exe", "setup.ok"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), exe.parent_path() / n), listed.end()) << n;
    }
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(UninstallTest, CleanUpScriptExactText) {
    const std::string taskkill = path_utf8(system_tool_path("taskkill.exe"));
    ASSERT_TRUE(u8path(taskkill).is_absolute());
    const std::string expected_head =
        "$ErrorActionPreference = 'SilentlyContinue'\n"
        "$waitPid = 4242\n"
        "$dirs = @('C:\\Users\\O''Brien\\AppData\\Local\\Quorvex\\VornaLink')\n"
        "$files = @('C:\\Users\\O''Brien\\Downloads\\VornaLink.exe','D:\\a&b^c%d%\\VornaHost.exe')\n"
        "$taskkill = '" + taskkill + "'\n"
        "\n";
    const std::string expected_body = R"ps(if (-not ($taskkill -and [System.IO.Path]::IsPathRooted($taskkill) -and (Test-Path -LiteralPath $taskkill -PathType Leaf))) { $taskkill = $null }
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
exit 0
)ps";
    EXPECT_EQ(uninstall_script_text(4242, {u8path("C:\\Users\\O'Brien\\AppData\\Local\\Quorvex\\VornaLink")},
                                    {u8path("C:\\Users\\O'Brien\\Downloads\\VornaLink.exe"),
                                     u8path("D:\\a&b^c%d%\\VornaHost.exe")}),
              expected_head + expected_body);

    // Without a taskkill in the system folder the script names none.
    env_.set("SystemRoot", path_utf8(root() / "no-windows"));
    const std::string bare = uninstall_script_text(1, {}, {});
    EXPECT_NE(bare.find("$dirs = @()\n$files = @()\n$taskkill = ''\n"), std::string::npos) << bare;
}

// ---- the unlink job ----------------------------------------------------------

class UnlinkJob : public UninstallTest {
protected:
    UnlinkJob() {
        peer_.server().Post("/api/tarko/public/host-pair/unlink", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            bodies_.push_back(req.body);
            res.status = status_;
            res.set_content("{}", "application/json");
        });
        EXPECT_TRUE(peer_.start());
    }
    LoopbackServer peer_;
    std::mutex mu_;
    std::vector<std::string> bodies_;
    int status_ = 200;
};

TEST_F(UnlinkJob, RevokesWhenItHasCredentialsThenStopsAndReports) {
    struct Case {
        const char* name;
        std::string id, secret;
        int status;
        bool closed_base;
        std::string log;  // the line after the revoke step
    } cases[] = {
        {"8 and 16 bytes", "dev-1234", "0123456789abcdef", 200, false, "unlink: server status=200 OK"},
        {"secret of 15 bytes", "dev-1234", "0123456789abcde", 200, false,
         "unlink: no device creds for server revoke (local only)"},
        {"no credentials", "", "", 200, false, "unlink: no device creds for server revoke (local only)"},
        {"404 counts the same", "dev-1234", "0123456789abcdef", 404, false, "unlink: server status=404 Not Found"},
        {"no answer", "dev-1234", "0123456789abcdef", 200, true, "unlink: server request failed: "},
    };
    const std::string closed = test::closed_loopback_base();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        {
            std::lock_guard<std::mutex> lock(mu_);
            bodies_.clear();
            status_ = c.status;
        }
        const std::string base = c.closed_base ? closed : peer_.base();
        JobReport r = one_report([&](JobSender tx) { unlink_thread_main(std::move(tx), c.id, c.secret, base); });
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.status, kUnlinked);
        EXPECT_EQ(r.base, std::nullopt);
        EXPECT_FALSE(r.update_available || r.from_update_job || r.check_passed);

        const bool revoked = c.log.rfind("unlink: server status=", 0) == 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            EXPECT_EQ(bodies_.size(), revoked ? 1u : 0u);
            if (revoked && !bodies_.empty()) {
                EXPECT_EQ(bodies_[0], "{\"device_id\":\"" + c.id + "\",\"device_secret\":\"" + c.secret + "\"}");
            }
        }
        const std::string text = log.text();
        EXPECT_NE(text.find("] " + c.log), std::string::npos) << text;
        EXPECT_LT(text.find("] " + c.log), text.find("] unlink: stopping agent/helper\n")) << text;
        EXPECT_NE(text.find("] shutdown: killed agent_groups="), std::string::npos) << text;
    }
}

// A base that is neither https nor loopback http never gets the device's
// secret: the revoke is skipped and the log says why; the stop and the
// report follow as ever. A proxy on the loopback stands in for the network,
// so a request that went out would reach it.
TEST_F(UnlinkJob, RefusedBaseSkipsTheRevoke) {
    LoopbackServer proxy;
    std::atomic<int> hits{0};
    proxy.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("{}", "application/json");
    });
    ASSERT_TRUE(proxy.start());
    env_.set("HTTP_PROXY", proxy.base());
    env_.set("HTTPS_PROXY", proxy.base());
    env_.unset("NO_PROXY");
    env_.unset("no_proxy");
    for (const std::string base : {"http://host.example", "http://10.1.2.3:8085", "https://user:pw@host.example", ""}) {
        SCOPED_TRACE(base);
        LogCapture log;
        JobReport r = one_report(
            [&](JobSender tx) { unlink_thread_main(std::move(tx), "dev-1234", "0123456789abcdef", base); });
        EXPECT_EQ(r.status, kUnlinked);
        EXPECT_EQ(hits.load(), 0);
        const std::string shown = base.find('@') != std::string::npos ? "https://***@host.example"
                                  : base.empty()                        ? "(unreadable URL)"
                                                                        : base;
        EXPECT_TRUE(log.has_line("unlink: server revoke skipped: refused service base " + shown +
                                 " \u2014 only https or loopback http"))
            << log.text();
        EXPECT_EQ(log.text().find("pw@"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("] unlink: stopping agent/helper\n"), std::string::npos) << log.text();
    }
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_TRUE(bodies_.empty());
}

// ---- the clean uninstall -------------------------------------------------------

TEST_F(UninstallTest, RemovesWhatItOwnsAndTheCredentials) {
    LoopbackServer peer;
    std::vector<std::string> unlinks;
    std::mutex mu;
    peer.server().Post("/api/tarko/public/host-pair/unlink", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        unlinks.push_back(req.body);
        res.set_content("{}", "application/json");
    });
    ASSERT_TRUE(peer.start());

    // The stored link names the base of the revoke.
    DeviceLink link(nlohmann::json{
        {"device_id", "device-0001"}, {"device_secret", "secret-secret-secret"}, {"base", peer.base() + "//"}});
    ASSERT_TRUE(save_link_and_export(link).ok());
    ASSERT_TRUE(fs::exists(service() / "device.json"));

    const fs::path docs = root() / "Documents";
    test::write_file(docs / "thesis.docx", "user data");
    test::write_file(data() / "VornaAgent.exe", "streamer");
    test::write_file(data() / "logs" / "old" / "a.log", "x");
    // Wine cannot make symbolic links, and Windows makes them only with a
    // privilege or in developer mode: there the uninstall runs without one.
    std::error_code link_error;
    fs::create_directory_symlink(docs, data() / "linked-docs", link_error);
    if (link_error) {
        ASSERT_TRUE(test::is_windows()) << link_error.message();
        std::cout << "[ NOTE     ] no folder link in the data folder: " << link_error.message() << "\n";
    }
    test::write_file(policy() / "host.json", "{}");
    test::write_file(local_app_data() / "QuorvexTarko" / "input_helper.token", "token-token");
    test::write_file(local_app_data() / "QuorvexVornaLink" / "old.txt", "x");
    for (const char* n : {"agent.pid", "agent.spawn_kind", "agent_auth.json", "last_claim.json", "secure_input.token",
                          "service_mode.flag"}) {
        test::write_file(service() / n, "x");
    }
    test::write_file(service() / "service.log", "kept");
    test::write_file(profile() / "Downloads" / "VornaLink.exe", "a downloaded copy");
    test::write_file(profile() / "Downloads" / "holiday.jpg", "user data");
    test::write_file(profile() / "Desktop" / "VornaHost.exe", "a copy");
    test::write_file(startup_lnk(), "shortcut");

    LogCapture log;
    auto r = clean_uninstall("http://unused.invalid");
    ASSERT_FALSE(r.ok());  // the test's system folder has no PowerShell to run the clean-up script
    EXPECT_EQ(r.error().rfind("uninstall cleanup spawn: ", 0), 0u) << r.error();

    {
        std::lock_guard<std::mutex> lock(mu);
        ASSERT_EQ(unlinks.size(), 1u);
        EXPECT_EQ(unlinks[0], R"({"device_id":"device-0001","device_secret":"secret-secret-secret"})");
    }

    // The owned folders are emptied and stay for the script.
    for (const fs::path& dir : {data(), policy(), local_app_data() / "QuorvexTarko",
                                local_app_data() / "QuorvexVornaLink"}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
        EXPECT_EQ(test::names_in(dir), std::vector<std::string>{}) << dir;
    }
    EXPECT_EQ(test::read_file(docs / "thesis.docx"), "user data");  // the link was not followed
    EXPECT_FALSE(fs::exists(profile() / "Downloads" / "VornaLink.exe"));
    EXPECT_FALSE(fs::exists(profile() / "Desktop" / "VornaHost.exe"));
    EXPECT_EQ(test::read_file(profile() / "Downloads" / "holiday.jpg"), "user data");
    EXPECT_FALSE(fs::exists(startup_lnk()));
    // The host service folder keeps only what is not a credential or bookkeeping.
    EXPECT_EQ(test::names_in(service()), std::vector<std::string>{"service.log"});
    EXPECT_TRUE(fs::exists(*current_exe_path()));

    const auto [script, pid] = cleanup_script();
    EXPECT_EQ(pid, current_process_id());
    EXPECT_EQ(test::read_file(script), "\xEF\xBB\xBF" + uninstall_script_text(pid, uninstall_dirs(), uninstall_files()));
    EXPECT_TRUE(log.has_line("uninstall: starting clean remove")) << log.text();
    EXPECT_TRUE(log.has_line("uninstall: TarkoInputHelper stopped")) << log.text();
}

TEST_F(UninstallTest, SealedSecretThatDidNotOpenIsNotSent) {
    LoopbackServer peer;
    std::atomic<int> hits{0};
    peer.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("{}", "application/json");
    });
    ASSERT_TRUE(peer.start());
    test::write_file(data() / "host_link.json",
                     nlohmann::json{{"device_id", "device-0001"}, {"device_secret", "dpapi:AAAAAAAAAAAAAAAAAAAAAAAA"},
                                    {"base", peer.base()}}
                         .dump(2));
    auto r = clean_uninstall(peer.base());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(hits.load(), 0);
    EXPECT_FALSE(fs::exists(data() / "host_link.json"));
}

// The uninstall runs on the window's thread: it reads a link stored in an
// older form without the load's migration save (and its export).
TEST_F(UninstallTest, ALinkStoredInAnOlderFormIsReadWithoutBeingSaved) {
    test::write_file(data() / "host_link.json",
                     nlohmann::json{{"device_id", "device-0001"}, {"device_secret", "secret-secret-secret"},
                                    {"user_id", "4194304"}, {"base", "http://svc.example"}}
                         .dump(2));
    LogCapture log;
    (void)clean_uninstall("http://unused.invalid");
    EXPECT_TRUE(log.has_line("uninstall: starting clean remove")) << log.text();
    EXPECT_FALSE(log.has_line("export device.json for host service ok")) << log.text();
    EXPECT_FALSE(fs::exists(data() / "host_link.json"));
}

// The uninstall's revoke follows the base rule of every device call: a
// stored base that is not https or loopback http is refused (and logged)
// while the clean-up goes on; an empty stored base counts as absent, so the
// revoke goes to the window's base.
TEST_F(UninstallTest, RevokeBaseFollowsTheBaseRule) {
    LoopbackServer peer;
    std::vector<std::string> paths;
    std::mutex mu;
    peer.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        paths.push_back(req.path);
        res.set_content("{}", "application/json");
    });
    ASSERT_TRUE(peer.start());
    // The proxy of every plain-http request not on the loopback: a refused
    // base that was still asked would show here.
    env_.set("HTTP_PROXY", peer.base());
    env_.set("NO_PROXY", "127.0.0.1");
    env_.unset("no_proxy");
    const auto store = [](const char* base) {
        DeviceLink link(
            nlohmann::json{{"device_id", "device-0001"}, {"device_secret", "secret-secret-secret"}, {"base", base}});
        ASSERT_TRUE(save_link_and_export(link).ok());
    };

    store("http://host.example");
    {
        LogCapture log;
        EXPECT_FALSE(clean_uninstall(peer.base()).ok());
        EXPECT_TRUE(log.has_line("uninstall: server revoke skipped: refused service base http://host.example \u2014 "
                                 "only https or loopback http"))
            << log.text();
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_TRUE(paths.empty());
    }
    EXPECT_FALSE(fs::exists(data() / "host_link.json"));  // the clean-up ran all the same

    store("");
    EXPECT_FALSE(clean_uninstall(peer.base() + "/").ok());
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(paths, std::vector<std::string>{"/api/tarko/public/host-pair/unlink"});
}

TEST_F(UninstallTest, UnwritableTemporaryFolderIsTheError) {
    test::write_file(root() / "not-a-folder", "x");
    env_.set("TEMP", path_utf8(root() / "not-a-folder" / "tmp"));
    env_.set("TMP", path_utf8(root() / "not-a-folder" / "tmp"));
    test::write_file(data() / "VornaAgent.exe", "streamer");
    auto r = clean_uninstall("");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("write uninstall script: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("write uninstall script: ").size());
    EXPECT_FALSE(fs::exists(data() / "VornaAgent.exe"));  // the first pass ran all the same
}

TEST_F(UninstallTest, HelperRounds) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    LogCapture log;
    const std::string token_line = "{\"t\":\"hello\",\"token\":\"listener-token\"}\n";
    test::write_file(data() / "input_helper.token", "listener-token");

    // A listener that refuses every hello while tasklist keeps seeing a
    // helper: the uninstall asks once, three times more in the stop of the
    // helper and once after it, then in each of its 16 rounds.
    const fs::path windows = root() / "Windows";
    test::write_fake_tool(windows, "tasklist.exe", scripted("VornaInputHelper.exe  4242 Console  1  9,000 K\n"));
    test::write_fake_tool(windows, "taskkill.exe", scripted("", "ERROR: access denied\n", 1));
    env_.set("SystemRoot", path_utf8(windows));

    const fs::path peer_dir = root() / "peer";
    fs::create_directories(peer_dir);
    const fs::path peer_exe = root() / "peer-bin" / "VornaInputHelper.exe";
    copy_program(peer_exe);
    Result<RunOutput> served = make_error("not run");
    {
        test::EnvGuard env;
        env.set(kPeerDirEnv, path_utf8(peer_dir));
        std::thread child([&] {
            Command cmd;
            cmd.program = peer_exe;
            cmd.args = {"--gtest_filter=HelperListenerChild.DISABLED_Serve", "--gtest_also_run_disabled_tests"};
            cmd.std_in = Stdio::Null;
            cmd.std_out = cmd.std_err = Stdio::Capture;
            served = run_to_completion(cmd);
        });
        ASSERT_TRUE(test::eventually([&] { return fs::exists(peer_dir / "ready"); }));
        (void)clean_uninstall("");
        test::write_file(peer_dir / "stop", "");
        child.join();
    }
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->exit_code, 0) << served->stdout_bytes << served->stderr_bytes;
    std::string expected;
    for (int i = 0; i < 21; ++i) expected += token_line;
    EXPECT_EQ(test::read_file(peer_dir / "hellos"), expected);
    EXPECT_TRUE(log.has_line("uninstall: TarkoInputHelper still running after stop attempts")) << log.text();
}

TEST_F(UninstallTest, RealInputHelperIsAskedToQuit) {
    LogCapture log;
    test::write_file(data() / "input_helper.token", "helper-token-1");
    ASSERT_TRUE(unpack_embedded_executables().ok());
    Command helper;
    helper.program = data() / "VornaInputHelper.exe";
    helper.working_dir = data();
    helper.std_in = helper.std_out = helper.std_err = Stdio::Null;
    auto pid = spawn_detached(helper);
    ASSERT_TRUE(pid.ok()) << pid.error();
    // Wine does not tell the owners of sockets: there the listener is seen by connecting to it.
    ASSERT_TRUE(test::eventually([] {
        return !loopback_listener_pids(INPUT_HELPER_PORT).empty() ||
               (test::is_windows() && tcp_connect_loopback(INPUT_HELPER_PORT).ok());
    }));
    if (loopback_listener_pids(INPUT_HELPER_PORT).empty()) {
        (void)terminate_process(*pid);
        (void)wait_process_exit(*pid, 10000);
        GTEST_SKIP() << "this system does not tell the owners of sockets (Wine): the token goes to no helper";
    }

    (void)clean_uninstall("");
    EXPECT_TRUE(wait_process_exit(*pid, 10000));
    EXPECT_TRUE(log.has_line("helper quit: requested via TCP")) << log.text();
    EXPECT_TRUE(log.has_line("uninstall: TarkoInputHelper stopped")) << log.text();
    EXPECT_FALSE(fs::exists(data() / "VornaInputHelper.exe"));
    (void)terminate_process(*pid);
}

// ---- in a copy of this program ---------------------------------------------------

TEST_F(UninstallTest, PolicyFolderFallenBackToDownloadsKeepsTheUsersFiles) {
    const fs::path downloads = profile() / "Downloads";
    const fs::path exe = downloads / "VornaLink.exe";
    copy_program(exe);
    for (const char* n : {"host.json", "host_link.json", "VornaAgent.exe", "VornaLink-next.exe"}) {
        test::write_file(downloads / n, "the program's");
    }
    test::write_file(downloads / "holiday.jpg", "user data");
    test::write_file(downloads / "notes" / "todo.txt", "user data");
    test::write_file(data() / "setup.ok", "v0.5.63\n");
    // ProgramData unusable: the policy folder is the executable's folder.
    env_.set_not_unicode("ProgramData", path_utf8(root() / "PD"));

    test::EnvGuard env;
    env.set(kUninstallBaseEnv, "");
    RunOutput run = run_child(exe, "UninstallChild.DISABLED_Run");
    const nlohmann::json out = child_out();
    EXPECT_EQ(out.value("ok", true), false) << run.stdout_bytes << run.stderr_bytes;
    EXPECT_EQ(out.value("error", "").rfind("uninstall cleanup spawn: ", 0), 0u) << out.dump();

    EXPECT_EQ(test::names_in(downloads), (std::vector<std::string>{"VornaLink.exe", "holiday.jpg", "notes"}));
    EXPECT_EQ(test::read_file(downloads / "notes" / "todo.txt"), "user data");
    EXPECT_EQ(test::names_in(data()), std::vector<std::string>{});

    const auto [script, pid] = cleanup_script();
    const std::string text = test::read_file(script);
    const fs::path local = local_app_data();
    EXPECT_NE(text.find("\n$dirs = " + ps_array_literal({data(), local / "QuorvexTarko", local / "QuorvexVornaLink"}) +
                        "\n"),
              std::string::npos)
        << text;
    // The folder itself is never in the script's folder list; its files are, by name.
    const std::string files_line = text.substr(text.find("\n$files = "), text.find("\n$taskkill") - text.find("\n$files = "));
    EXPECT_NE(files_line.find("'" + path_utf8(exe) + "'"), std::string::npos) << files_line;
    EXPECT_NE(files_line.find("'" + path_utf8(downloads / "host.json") + "'"), std::string::npos) << files_line;
    EXPECT_EQ(files_line.find("holiday.jpg"), std::string::npos) << files_line;
}

// The program in a folder whose name is not valid Unicode (an unpaired
// surrogate on Windows), its data folder beside it: the uninstall runs to
// its end, empties that folder and names it in the script (U+FFFD in the
// place of what is not Unicode).
TEST_F(UninstallTest, ProgramInAFolderThatIsNotUnicode) {
    const fs::path app = root() / test::not_unicode_path("App-");
    const fs::path exe = app / "VornaLink.exe";
    std::error_code made;
    fs::create_directories(app, made);
    if (made) GTEST_SKIP() << "this system makes no file name that is not Unicode (Wine)";
    copy_program(exe);
    env_.unset("LOCALAPPDATA");  // the data folder: VornaLink-data beside the program
    const fs::path data_folder = app / "VornaLink-data";
    test::write_file(data_folder / "VornaAgent.exe", "streamer");
    test::write_file(data_folder / "logs" / "a.log", "x");

    test::EnvGuard env;
    env.set(kUninstallBaseEnv, "");
    RunOutput run = run_child(exe, "UninstallChild.DISABLED_Run");
    const nlohmann::json out = child_out();
    EXPECT_EQ(out.value("ok", true), false) << run.stdout_bytes << run.stderr_bytes;
    EXPECT_EQ(out.value("error", "").rfind("uninstall cleanup spawn: ", 0), 0u) << out.dump();
    EXPECT_EQ(test::names_in(data_folder), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(exe));

    const auto [script, pid] = cleanup_script();
    const std::string text = test::read_file(script);
    EXPECT_NE(text.find("'" + ps_quote_path(data_folder) + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("'" + ps_quote_path(exe) + "'"), std::string::npos) << text;
}

// A clean-up script path that is not valid Unicode could reach PowerShell
// only as another, missing path (U+FFFD in the place of what is not
// Unicode): the uninstall says its script could not start, and neither
// writes the script nor starts PowerShell. On Windows the temporary folder
// holds an unpaired surrogate; on POSIX, where the temporary folder comes
// from valid UTF-8 variables, a relative one lies in a working folder with
// a stray byte.
TEST_F(UninstallTest, ScriptPathThatIsNotUnicodeCannotStart) {
    test::FakeTool ps;
    std::optional<fs::path> working_dir;
    fs::path tmp;
    if (test::is_windows()) {
        env_.set_not_unicode("TMP", path_utf8(temp()));
        env_.set_not_unicode("TEMP", path_utf8(temp()));
    } else {
        // A PowerShell that starts, so only the path can stop the script.
        const fs::path windows = root() / "Windows";
        ps = test::write_fake_tool(windows, "WindowsPowerShell\\v1.0\\powershell.exe");
        test::write_fake_tool(windows, "tasklist.exe",
                              scripted("INFO: No tasks are running which match the specified criteria.\n"));
        test::write_fake_tool(windows, "taskkill.exe", scripted("", "ERROR: not found\n", 128));
        env_.set("SystemRoot", path_utf8(windows));
        working_dir = root() / test::not_unicode_path("work-");
        tmp = *working_dir / "Temp";
        fs::create_directories(tmp);
        env_.set("TEMP", "Temp");
        env_.set("TMP", "Temp");
    }
    const fs::path exe = root() / "App" / "VornaLink.exe";
    copy_program(exe);
    test::write_file(data() / "VornaAgent.exe", "streamer");

    test::EnvGuard env;
    env.set(kUninstallBaseEnv, "");
    RunOutput run = run_child(exe, "UninstallChild.DISABLED_Run", working_dir);
    const nlohmann::json out = child_out();
    EXPECT_EQ(out.value("ok", true), false) << run.stdout_bytes << run.stderr_bytes;
    const std::string error = out.value("error", "");
    const std::string head = "uninstall cleanup spawn: script path is not valid Unicode: ";
    EXPECT_EQ(error.rfind(head, 0), 0u) << error;
    EXPECT_NE(error.find("\xEF\xBF\xBD"), std::string::npos) << error;
    EXPECT_NE(error.find("vornalink-uninstall-"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(data() / "VornaAgent.exe")) << "the first pass ran all the same";

    if (!test::is_windows()) {
        EXPECT_EQ(error.rfind(head + path_utf8_lenient(fs::canonical(tmp) / "vornalink-uninstall-"), 0), 0u) << error;
        EXPECT_EQ(test::names_in(tmp), std::vector<std::string>{}) << "no script left behind";
        // Only the shortcut removal ran.
        const auto runs = ps.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), "-Command"), 1);
        EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), "-File"), 0);
    }
}

TEST_F(UninstallTest, CleanUpScriptStartsDirectlyAndTheProgramEnds) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const fs::path windows = root() / "Windows";
    const test::FakeTool ps = test::write_fake_tool(windows, "WindowsPowerShell\\v1.0\\powershell.exe");
    test::write_fake_tool(windows, "tasklist.exe", scripted("INFO: No tasks are running which match the specified criteria.\n"));
    test::write_fake_tool(windows, "taskkill.exe", scripted("", "ERROR: not found\n", 128));
    env_.set("SystemRoot", path_utf8(windows));
    // A temporary folder whose name cmd would read as commands.
    const fs::path tmp = root() / "T&x^y%PATH%";
    fs::create_directories(tmp);
    env_.set("TEMP", path_utf8(tmp));
    env_.set("TMP", path_utf8(tmp));

    const fs::path exe = root() / "App" / "VornaLink.exe";
    copy_program(exe);
    test::EnvGuard env;
    env.set(kUninstallBaseEnv, "");
    RunOutput run = run_child(exe, "UninstallChild.DISABLED_Run");
    EXPECT_EQ(run.exit_code, 0) << run.stdout_bytes << run.stderr_bytes;
    EXPECT_EQ(run.stdout_bytes.find("[  PASSED  ]"), std::string::npos) << run.stdout_bytes;  // ended mid-test
    EXPECT_EQ(child_out().value("ok", false), true);

    ASSERT_TRUE(test::eventually([&] { return ps.runs().size() == 2; }));
    const auto runs = ps.runs();
    // First the shortcut removal, waited for; then the clean-up script, not.
    std::vector<std::string> removal(POWERSHELL_HIDDEN_ARGS.begin(), POWERSHELL_HIDDEN_ARGS.end());
    removal.push_back("-Command");
    ASSERT_EQ(runs[0].size(), removal.size() + 1);
    EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].end() - 1), removal);
    EXPECT_NE(runs[0].back().find("Remove-Item -LiteralPath $p -Force"), std::string::npos);

    std::vector<fs::path> scripts;
    for (const std::string& n : test::names_in(tmp)) {
        if (n.rfind("vornalink-uninstall-", 0) == 0) scripts.push_back(tmp / n);
    }
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(runs[1], (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                                 "-WindowStyle", "Hidden", "-File", path_utf8(scripts[0])}));
    EXPECT_NE(test::read_file(scripts[0]).find("$taskkill = '" + path_utf8(windows / "System32" / "taskkill.exe") + "'\n"),
              std::string::npos);
}

}  // namespace
}  // namespace vorna
