// The self-replace: a copy of this test program plays the running
// executable in a folder of the test's own and runs the apply mode against
// the development service, so staging beside "the running executable" and
// the delayed exit after a scheduled relaunch happen in that copy.
#include <gtest/gtest.h>

#include <regex>

#include "devservice/dev_service.h"
#include "install/update_worker.h"
#include "install_fixture.h"
#include "procs/powershell.h"
#include "store/paths.h"
#include "support/fake_tools.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdateBaseEnv = "VORNA_TEST_UPDATE_BASE";
using test::kDot;

// The child's part: one apply against the given base, its report written out.
TEST(SelfUpdateChild, DISABLED_Run) {
    const auto base = env_usable(kUpdateBaseEnv);
    if (!base) GTEST_SKIP() << "run by SelfUpdate only";
    test::EnvGuard env;
    test::take_parent_system_root(env);
    auto [tx, rx] = make_job_channel();
    run_update(UpdateJobArgs{tx.clone(), *base, true, UpdateMode::Apply});
    auto msg = rx.try_recv();
    ASSERT_TRUE(msg.has_value());
    const JobReport report = std::get<JobReport>(*msg);
    test::write_child_out(test::report_json(report));
    if (report.status == "Installing update\u2026") {
        // The delayed exit must end this process; passing would be a fault.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        ADD_FAILURE() << "the process was not ended";
    }
}

TEST(RelaunchScript, ExactText) {
    const fs::path data = u8path("C:\\Users\\O'Brien\\AppData\\Local\\Quorvex\\VornaLink");
    const std::string d = "C:\\Users\\O''Brien\\AppData\\Local\\Quorvex\\VornaLink";
    const std::string expected =
        "$ErrorActionPreference='SilentlyContinue'\n"
        "$appPid = 4242\n"
        "for ($i = 0; $i -lt 80; $i++) {\n"
        "if (-not (Get-Process -Id $appPid -ErrorAction SilentlyContinue)) { break }\n"
        "Start-Sleep -Milliseconds 100\n"
        "}\n"
        "Start-Sleep -Milliseconds 200\n"
        "function Install-VornaFile([string]$from, [string]$to) {\n"
        "$tmp = $to + '.vorna-new'\n"
        "try {\n"
        "Copy-Item -LiteralPath $from -Destination $tmp -Force -ErrorAction Stop\n"
        "if (Test-Path -LiteralPath $to -PathType Leaf) { [System.IO.File]::Replace($tmp, $to, $null) } "
        "else { Move-Item -LiteralPath $tmp -Destination $to -ErrorAction Stop }\n"
        "return $true\n"
        "} catch {\n"
        "Remove-Item -LiteralPath $tmp -Force -ErrorAction SilentlyContinue\n"
        "return $false\n"
        "}\n"
        "}\n"
        "$copied = Install-VornaFile '" + d + "\\VornaLink-next.exe' '" + d + "\\VornaHost.exe'\n"
        "if ('" + d + "\\VornaLink.exe' -ne '" + d + "\\VornaHost.exe') {\n"
        "Install-VornaFile '" + d + "\\VornaLink-next.exe' '" + d + "\\VornaLink.exe' | Out-Null\n"
        "Install-VornaFile '" + d + "\\VornaLink-next.exe' (Join-Path (Split-Path '" + d +
        "\\VornaLink.exe' -Parent) 'VornaHost.exe') | Out-Null\n"
        "}\n"
        "Start-Process -FilePath '" + d + "\\VornaHost.exe' -WorkingDirectory '" + d + "' -WindowStyle Normal\n"
        "if ($copied) { Remove-Item -LiteralPath '" + d + "\\VornaLink-next.exe' -Force -ErrorAction SilentlyContinue }\n"
        "exit 0\n";
    // Running as VornaHost.exe in the data folder: that file is the target.
    const auto win = [&](const char* name) { return u8path(path_utf8(data) + "\\" + name); };
    EXPECT_EQ(relaunch_script_text(4242, win("VornaLink-next.exe"), win("VornaHost.exe"), win("VornaLink.exe")),
              expected);
}

// A program in a folder whose name PowerShell would read as a wildcard
// pattern is restarted in that folder, named by the path-quoting rule.
TEST(RelaunchScript, WorkingFolderIsTheTargetsFolder) {
    const fs::path folder = u8path("C:\\Apps\\Vorna [O'Neil]");
    const fs::path target = u8path("C:\\Apps\\Vorna [O'Neil]\\VornaLink.exe");
    const std::string script = relaunch_script_text(7, u8path("C:\\Apps\\Vorna [O'Neil]\\VornaLink-next.exe"),
                                                     target, u8path("C:\\Data\\VornaLink.exe"));
    const std::string start = "Start-Process -FilePath '" + ps_quote_path(target) + "' -WorkingDirectory '" +
                              ps_quote_path(folder) + "' -WindowStyle Normal\n";
    EXPECT_NE(script.find("\n" + start), std::string::npos) << script;
    EXPECT_NE(start.find("-WorkingDirectory 'C:\\Apps\\Vorna [O''Neil]' "), std::string::npos) << start;
    // A program at the root of a drive starts in that root, not in the
    // drive's current folder.
    EXPECT_NE(relaunch_script_text(7, u8path("C:\\n.exe"), u8path("C:\\VornaLink.exe"), u8path("D:\\VornaLink.exe"))
                  .find("-WorkingDirectory 'C:\\' "),
              std::string::npos);
    // Where the system's separator is '/', the folder is the same text rule's.
    const fs::path posix_like = u8path("/opt/Vorna [1]/VornaLink.exe");
    EXPECT_NE(relaunch_script_text(7, posix_like, posix_like, posix_like).find("-WorkingDirectory '/opt/Vorna [1]' "),
              std::string::npos);
}

class SelfUpdate : public test::InstallTest {
protected:
    SelfUpdate() {
        test::write_file(served_host(), "program build 2");
        copy_program(exe());
    }
    fs::path app() const { return root() / "Downloads"; }
    fs::path exe() const { return app() / "VornaLink-setup.exe"; }
    fs::path served_host() const { return root() / "served" / "VornaLink.exe"; }
    fs::path data() const { return data_dir(); }

    // Starts the service, runs the child against it and gives its report.
    nlohmann::json apply(DevServiceOptions options, RunOutput* out = nullptr) { return apply_as(exe(), options, out); }
    // The same with the program copied to `program`.
    nlohmann::json apply_as(const fs::path& program, DevServiceOptions options, RunOutput* out = nullptr) {
        DevService service(options);
        auto port = service.start();
        EXPECT_TRUE(port) << (port ? "" : port.error());
        base_ = service.base_url();
        test::EnvGuard env;
        env.set(kUpdateBaseEnv, base_);
        RunOutput run = run_child(program, "SelfUpdateChild.DISABLED_Run");
        if (out) *out = run;
        return child_out();
    }

    // The one job file of the relaunch script, and the process id in its name.
    std::pair<fs::path, ProcessId> job_file() const {
        const fs::path dir = temp() / "QuorvexVorna";
        const std::regex name("job_[0-9]+_([0-9]+)\\.ps1");
        std::vector<std::pair<fs::path, ProcessId>> found;
        for (const std::string& n : test::names_in(dir)) {
            std::smatch m;
            if (std::regex_match(n, m, name)) found.emplace_back(dir / n, static_cast<ProcessId>(std::stoul(m[1])));
        }
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::pair<fs::path, ProcessId>{} : found.front();
    }

    std::string base_;
};

TEST_F(SelfUpdate, WithoutPowerShellTheVerifiedBuildIsSavedAsTheInstalledCopy) {
    DevServiceOptions options;
    options.host_file = served_host();
    RunOutput run;
    const nlohmann::json r = apply(options, &run);
    ASSERT_NE(run.stdout_bytes.find("[  PASSED  ]"), std::string::npos) << run.stdout_bytes << run.stderr_bytes;

    const std::string installed = path_utf8(data() / "VornaLink.exe");
    const std::string head = "Streamer download: HTTP 404 Not Found from " + base_ +
                             "/api/tarko/local/agent-download" + kDot + "Update saved to " + installed +
                             " \u2014 reopen VornaLink: spawn updater: ";
    const std::string text = r.value("text", "");
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_GT(text.size(), head.size() + (kDot + "still outdated").size()) << text;  // the runner's error is named
    EXPECT_EQ(text.substr(text.size() - (kDot + "still outdated").size()), kDot + "still outdated") << text;
    EXPECT_EQ(r["status"], "Update failed \u2014 try again");
    EXPECT_EQ(r["base"], base_);
    EXPECT_EQ(r["update_available"], true);
    EXPECT_EQ(r["check_passed"], true);
    EXPECT_EQ(r["from_update_job"], true);

    // Staged beside the program, copied to the installed copy and its second
    // name; the target beside the program is the relaunch script's to make.
    EXPECT_EQ(test::read_file(app() / "VornaLink-next.exe"), "program build 2");
    EXPECT_EQ(test::read_file(data() / "VornaLink.exe"), "program build 2");
    EXPECT_EQ(test::read_file(data() / "VornaHost.exe"), "program build 2");
    EXPECT_FALSE(fs::exists(app() / "VornaLink.exe"));
    EXPECT_EQ(test::read_file(data() / "suppress_auto_host.flag"), "after-update v0.5.63\n");
    EXPECT_EQ(test::names_in(app()), (std::vector<std::string>{"VornaLink-next.exe", "VornaLink-setup.exe"}));

    // The script was written before its runner failed to start.
    const auto [job, pid] = job_file();
    EXPECT_EQ(test::read_file(job), "\xEF\xBB\xBF" +
              relaunch_script_text(pid, app() / "VornaLink-next.exe", app() / "VornaLink.exe", data() / "VornaLink.exe"));
}

// The program in a folder whose name is not valid Unicode (an unpaired
// surrogate on Windows), its data folder beside it: the apply ends with its
// report like any other, each such path shown with U+FFFD in its place.
TEST_F(SelfUpdate, ProgramInAFolderThatIsNotUnicode) {
    const fs::path app = root() / test::not_unicode_path("Apps-");
    const fs::path program = app / "VornaLink-setup.exe";
    std::error_code made;
    fs::create_directories(app, made);
    if (made) GTEST_SKIP() << "this system makes no file name that is not Unicode (Wine)";
    copy_program(program);
    env_.unset("LOCALAPPDATA");  // the data folder: VornaLink-data beside the program
    DevServiceOptions options;
    options.host_file = served_host();
    RunOutput run;
    const nlohmann::json r = apply_as(program, options, &run);
    ASSERT_NE(run.stdout_bytes.find("[  PASSED  ]"), std::string::npos) << run.stdout_bytes << run.stderr_bytes;

    const std::string installed = path_utf8_lenient(app / "VornaLink-data" / "VornaLink.exe");
    EXPECT_NE(installed.find("Apps-\xEF\xBF\xBD"), std::string::npos) << installed;
    const std::string head = "Update saved to " + installed + " \u2014 reopen VornaLink: spawn updater: ";
    const std::string text = r.value("text", "");
    EXPECT_NE(text.find(kDot + head), std::string::npos) << text;
    EXPECT_EQ(r["status"], "Update failed \u2014 try again");
    EXPECT_EQ(test::read_file(app / "VornaLink-next.exe"), "program build 2");
    EXPECT_EQ(test::read_file(app / "VornaLink-data" / "VornaLink.exe"), "program build 2");
}

TEST_F(SelfUpdate, ScheduledRelaunchEndsTheProgram) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const fs::path windows = root() / "Windows";
    const test::FakeTool ps = test::write_fake_tool(windows, "WindowsPowerShell\\v1.0\\powershell.exe");
    env_.set("SystemRoot", path_utf8(windows));
    test::write_file(app() / "_vorna_self_update.cmd", "rem left by an old version");

    DevServiceOptions options;
    options.host_file = served_host();
    RunOutput run;
    const nlohmann::json r = apply(options, &run);
    EXPECT_EQ(run.exit_code, 0) << run.stdout_bytes << run.stderr_bytes;
    EXPECT_EQ(run.stdout_bytes.find("[  PASSED  ]"), std::string::npos) << run.stdout_bytes;  // ended mid-test
    EXPECT_EQ(r.value("text", ""), "Streamer download: HTTP 404 Not Found from " + base_ +
                                       "/api/tarko/local/agent-download" + kDot +
                                       "Installing\u2026 VornaLink will reopen");
    EXPECT_EQ(r["status"], "Installing update\u2026");
    EXPECT_EQ(r["base"], base_);
    EXPECT_EQ(r["update_available"], true);
    EXPECT_EQ(r["check_passed"], true);

    ASSERT_TRUE(test::eventually([&] { return ps.runs().size() == 1; }));
    const auto [job, pid] = job_file();
    std::vector<std::string> args(POWERSHELL_HIDDEN_ARGS.begin(), POWERSHELL_HIDDEN_ARGS.end());
    args.push_back("-File");
    args.push_back(path_utf8(job));
    EXPECT_EQ(ps.runs().at(0), args);
    EXPECT_EQ(test::read_file(job), "\xEF\xBB\xBF" +
              relaunch_script_text(pid, app() / "VornaLink-next.exe", app() / "VornaLink.exe", data() / "VornaLink.exe"));
    EXPECT_FALSE(fs::exists(app() / "_vorna_self_update.cmd"));
    EXPECT_EQ(test::read_file(app() / "VornaLink-next.exe"), "program build 2");  // the script's to move
}

TEST_F(SelfUpdate, RunningBuildAlreadyCurrentWhileTheStreamerIsReplaced) {
    test::write_file(root() / "served" / "VornaAgent.exe", "streamer build 1");
    test::write_file(data() / "VornaAgent.exe", "streamer build 0");
    DevServiceOptions options;
    options.host_file = exe();  // the running copy is the published build
    options.agent_file = root() / "served" / "VornaAgent.exe";
    const nlohmann::json r = apply(options);
    EXPECT_EQ(r.value("text", ""),
              "Streamer updated (stopped \u2014 not hosting)" + kDot + "Host GUI already current (v0.5.63)");
    EXPECT_EQ(r["status"], "Update applied");
    EXPECT_EQ(r["update_available"], false);
    EXPECT_EQ(r["check_passed"], true);
    EXPECT_EQ(test::names_in(app()), std::vector<std::string>{"VornaLink-setup.exe"});  // nothing staged
    EXPECT_EQ(test::read_file(data() / "VornaAgent.exe"), "streamer build 1");
}

}  // namespace
}  // namespace vorna
