// The shortcut jobs through a recording PowerShell: the scripts they run,
// the status notes they send and what the startup jobs log or drop.
#include "jobs/shortcut_jobs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/utf8.h"
#include "procs/powershell.h"
#include "store/log.h"
#include "store/paths.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::FakeScript;
using test::FakeTool;

// A fake tool's output and exit code. Defaults stand for a silent success.
FakeScript scripted(std::string out, std::string err = {}, int code = 0) {
    FakeScript s;
    s.stdout_text = std::move(out);
    s.stderr_text = std::move(err);
    s.exit_code = code;
    return s;
}

// The log switched on for a test, and the lines it gained.
class LogLines {
public:
    // Records whether logging was on and where the log ended, then turns logging on. The
    // destructor restores the earlier setting.
    LogLines() : was_on_(gui_log_on()) {
        std::error_code ec;
        start_ = fs::file_size(gui_log_path(), ec);
        // A missing log counts as empty, so reading starts at its beginning.
        if (ec) start_ = 0;
        set_gui_log_enabled(true);
    }
    ~LogLines() { set_gui_log_enabled(was_on_); }
    // The messages appended since, one per line, without their stamps.
    std::vector<std::string> messages() const {
        std::ifstream in(gui_log_path(), std::ios::binary);
        // Skips the lines written before this object was made.
        in.seekg(static_cast<std::streamoff>(start_));
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find("] ");
            // The stamp is everything up to the first "] ". A line without one is kept whole.
            out.push_back(at == std::string::npos ? line : line.substr(at + 2));
        }
        return out;
    }

private:
    bool was_on_;
    std::uintmax_t start_ = 0;
};

class ShortcutJobs : public test::IsolatedEnv {
protected:
    // SystemRoot points at the test's own Windows folder, where the fake powershell.exe is
    // written. Removing that folder makes PowerShell missing.
    ShortcutJobs() { env_.set("SystemRoot", path_utf8(windows())); }
    fs::path windows() const { return root() / "Windows"; }
    FakeTool fake_powershell(const FakeScript& script = {}) {
        return test::write_fake_tool(windows(), "WindowsPowerShell\\v1.0\\powershell.exe", script);
    }
    // The one status note a job sent.
    static std::string note_of(void (*job)(JobSender)) {
        auto [tx, rx] = make_job_channel();
        job(tx.clone());
        auto msg = rx.try_recv();
        EXPECT_TRUE(msg.has_value());
        EXPECT_FALSE(rx.try_recv().has_value());
        // Returns an empty string when nothing was sent, after the failed expectation has been
        // recorded.
        if (!msg) return {};
        const JobReport report = std::get<JobReport>(*msg);
        EXPECT_EQ(report.text, REPORT_STATUS_NOTE);
        EXPECT_EQ(report.base, std::nullopt);
        EXPECT_FALSE(report.update_available || report.from_update_job || report.check_passed);
        return report.status.value_or("<no status>");
    }
    // The per-user Startup folder under the test's APPDATA.
    fs::path startup() const { return app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup"; }
};

TEST_F(ShortcutJobs, DesktopAndStartMenuNotes) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    // The installed copy in the data folder is the target, wherever the program runs.
    const fs::path installed = data_dir() / "VornaLink.exe";
    test::write_file(installed, "program");
    const FakeTool ok = fake_powershell();
    EXPECT_EQ(note_of(&run_shortcut_job), "Desktop shortcut ready");
    EXPECT_EQ(note_of(&run_start_menu_shortcut_job), "Start Menu shortcut ready");
    const auto runs = ok.runs();
    ASSERT_EQ(runs.size(), 2u);
    const std::string exe = "$exe = '" + ps_quote_path(installed) + "'; $work = '" + ps_quote_path(data_dir()) + "'";
    // The script is the last argument of each recorded run.
    EXPECT_NE(runs[0].back().find(exe), std::string::npos) << runs[0].back();
    EXPECT_NE(runs[0].back().find("$dirs = @([Environment]::GetFolderPath('Desktop')); "), std::string::npos);
    EXPECT_NE(runs[1].back().find("$dirs = @((Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs')); "),
              std::string::npos);

    // Stderr is trimmed and preferred. Stdout is used when stderr is empty. With both empty,
    // nothing follows the colon.
    struct Case {
        FakeScript script;
        std::string note;
    } failures[] = {
        {scripted("", "  Access is denied.\r\n", 1), "Shortcut failed: Access is denied."},
        {scripted("only on stdout\n", "", 1), "Shortcut failed: only on stdout"},
        {scripted("", "", 1), "Shortcut failed: "},
    };
    for (const Case& c : failures) {
        // Each case writes a new fake over the previous one.
        fake_powershell(c.script);
        EXPECT_EQ(note_of(&run_start_menu_shortcut_job), c.note);
    }

    fs::remove_all(windows());
    // With PowerShell gone, the note carries the launch error after "powershell: ".
    EXPECT_EQ(note_of(&run_shortcut_job).rfind("Shortcut failed: powershell: ", 0), 0u);
}

TEST_F(ShortcutJobs, StartupJobsLogOrDropTheirFailures) {
    // Without APPDATA the Startup folder cannot be found.
    env_.unset("APPDATA");
    {
        LogLines log;
        run_startup_shortcut_job(true);
        run_startup_shortcut_quiet(true);
        run_startup_shortcut_quiet(false);
        // Three failing calls leave a single line, so only one of these entry points logs its
        // failure and the others drop it.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"startup shortcut: environment variable not found"});
    }

    // Off with no shortcut present succeeds without a word.
    env_.set("APPDATA", path_utf8(app_data()));
    {
        LogLines log;
        // Turning the shortcut off when none exists is not an error and logs nothing.
        run_startup_shortcut_job(false);
        EXPECT_EQ(log.messages(), std::vector<std::string>{});
    }
}

TEST_F(ShortcutJobs, StartupJobRunsTheAutostartScript) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const FakeTool failing = fake_powershell(scripted("ok\n", "Exception calling \"Save\"\n", 1));
    {
        LogLines log;
        run_startup_shortcut_job(true);
        run_startup_shortcut_quiet(true);
        // Stdout is ignored when stderr has text, and the trimmed stderr is logged once across the
        // two calls.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"startup shortcut: Exception calling \"Save\""});
    }
    const auto runs = failing.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Both entry points ran the same script.
    EXPECT_EQ(runs[0], runs[1]);
    // The script saves VornaLink.lnk in the Startup folder, with the path quoted for PowerShell.
    EXPECT_NE(runs[0].back().find("(Join-Path '" + ps_quote_path(startup()) + "' 'VornaLink.lnk')"), std::string::npos)
        << runs[0].back();

    // Off removes the shortcut without PowerShell.
    test::write_file(startup() / "VornaLink.lnk", "shortcut");
    run_startup_shortcut_quiet(false);
    EXPECT_FALSE(fs::exists(startup() / "VornaLink.lnk"));
    // The run count stays at 2, so turning the shortcut off never started PowerShell.
    EXPECT_EQ(failing.runs().size(), 2u);
}

}  // namespace
}  // namespace vorna
