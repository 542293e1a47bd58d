// The first-run install: the copy into the data folder, setup.ok, the
// shortcuts, the relaunch script, and the single-instance lock let go and
// taken again.
#include "bin/app/first_run.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "jobs/threads.h"
#include "store/markers.h"

namespace vorna {
namespace {

class FirstRun : public test::WindowTest {
protected:
    FirstRun() {
        app_.first_run = true;
        app_.instance_listener = lock_;
        steps_.exe_path = [this]() -> std::optional<fs::path> { return exe_; };
        steps_.create_shortcuts = [this](const fs::path& exe, bool desktop, bool start_menu) -> Result<std::string> {
            shortcut_calls_.push_back({exe, desktop, start_menu});
            if (!shortcut_error_.empty()) return make_error(shortcut_error_);
            return std::string("Desktop and Start Menu shortcut ready");
        };
        steps_.run_script = [this](std::string_view script) -> Result<void> {
            scripts_.emplace_back(script);
            if (!script_error_.empty()) return make_error(script_error_);
            return {};
        };
        steps_.exit_soon = [this] { ++exits_; };
        steps_.bind_lock = [this]() -> Result<HeldResource> {
            ++binds_;
            return HeldResource(std::make_shared<int>(2));
        };
        test::write_file(downloads(), "new build");
    }

    fs::path downloads() const { return root() / "Downloads" / "VornaLink-setup.exe"; }
    fs::path target() const { return data_folder() / "VornaLink.exe"; }
    // The lock as start-up took it; released means no copy is held elsewhere.
    bool lock_released() const { return held_.expired(); }

    struct ShortcutCall {
        fs::path exe;
        bool desktop, start_menu;
    };

    std::shared_ptr<int> lock_ = std::make_shared<int>(1);
    std::weak_ptr<int> held_ = lock_;
    std::optional<fs::path> exe_ = downloads();
    FirstRunSteps steps_;
    std::vector<ShortcutCall> shortcut_calls_;
    std::vector<std::string> scripts_;
    std::string shortcut_error_;
    std::string script_error_;
    int exits_ = 0;
    int binds_ = 0;
};

TEST(RelaunchScript, HasItsExactTextWithQuotedPaths) {
    const fs::path exe = fs::path("C:\\Users\\O'Neil\\AppData\\Local\\Quorvex\\VornaLink\\VornaLink.exe");
    const fs::path data = fs::path("C:\\Users\\O'Neil\\AppData\\Local\\Quorvex\\VornaLink");
    EXPECT_EQ(relaunch_script(4242, exe, data),
              "$ErrorActionPreference='SilentlyContinue'\n"
              "$appPid = 4242\n"
              "for ($i = 0; $i -lt 100; $i++) {\n"
              "if (-not (Get-Process -Id $appPid -ErrorAction SilentlyContinue)) { break }\n"
              "Start-Sleep -Milliseconds 100\n"
              "}\n"
              "Start-Sleep -Milliseconds 350\n"
              "Start-Process -FilePath 'C:\\Users\\O''Neil\\AppData\\Local\\Quorvex\\VornaLink\\VornaLink.exe' "
              "-WorkingDirectory 'C:\\Users\\O''Neil\\AppData\\Local\\Quorvex\\VornaLink' -WindowStyle Normal\n"
              "exit 0\n");
}

TEST_F(FirstRun, InstallsCopiesAndSchedulesTheRelaunch) {
    lock_.reset();
    first_run_install(app_, steps_);
    EXPECT_TRUE(lock_released()) << "the lock is let go for the relaunched copy";
    EXPECT_EQ(binds_, 0) << "and not taken again: this process ends";
    EXPECT_EQ(test::read_file(target()), "new build");
    EXPECT_EQ(test::read_file(data_folder() / "setup.ok"), setup_marker_text(true, true, ""));
    ASSERT_EQ(shortcut_calls_.size(), 1u);
    EXPECT_EQ(shortcut_calls_[0].exe, target());
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(scripts_[0], relaunch_script(current_process_id(), target(), data_folder()));
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(app_.status_text, "Installing… reopening from App Data");
    EXPECT_TRUE(app_.first_run);
    EXPECT_EQ(jobs_->count(THREAD_UPDATE), 0u);
    EXPECT_TRUE(log_.has("first-run: Continue clicked (unsigned ok)"));
    EXPECT_TRUE(log_.has("first-run: will relaunch " + target().string() + " after appPid " +
                         std::to_string(current_process_id()) + " exits"));
    // No temporary file is left beside the installed copy.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(data_folder())) files += e.path().filename() != "setup.ok";
    EXPECT_EQ(files, 1u);
}

TEST_F(FirstRun, AFailedCopyOverAnExistingInstallKeepsItAndRelaunchesIt) {
    test::write_file(target(), "installed build");
    exe_ = root() / "gone" / "VornaLink.exe";  // the running file cannot be read
    app_.desktop_shortcut = false;
    app_.start_menu_shortcut = false;
    first_run_install(app_, steps_);
    EXPECT_EQ(test::read_file(target()), "installed build");
    EXPECT_TRUE(shortcut_calls_.empty()) << "both choices cleared: no shortcut command";
    EXPECT_EQ(test::read_file(data_folder() / "setup.ok"), setup_marker_text(false, false, ""));
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(exits_, 1);
}

TEST_F(FirstRun, ACopyThatFailsThroughTheTemporaryFileLeavesTheInstallWhole) {
    test::write_file(target(), "installed build");
    // The temporary file cannot be renamed over a folder.
    EXPECT_FALSE(copy_through_temp(downloads(), data_folder()));
    auto copied = copy_through_temp(downloads(), target());
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(test::read_file(target()), "new build");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_folder())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
}

TEST_F(FirstRun, FromTheInstalledCopyItOnlyWritesTheMarkerAndShortcuts) {
    test::write_file(target(), "installed build");
    exe_ = target();
    first_run_install(app_, steps_);
    EXPECT_TRUE(scripts_.empty());
    EXPECT_EQ(exits_, 0);
    EXPECT_FALSE(app_.first_run);
    EXPECT_EQ(app_.status_text, "Desktop and Start Menu shortcut ready");
    EXPECT_EQ(binds_, 1) << "the lock is taken again";
    EXPECT_TRUE(app_.instance_listener);
    ASSERT_EQ(jobs_->count(THREAD_UPDATE), 1u);
    EXPECT_EQ(jobs_->last(THREAD_UPDATE)->inputs.text_of("mode"), "1");

    app_.first_run = true;
    app_.desktop_shortcut = app_.start_menu_shortcut = false;
    first_run_install(app_, steps_);
    EXPECT_EQ(app_.status_text, "Installed");
}

TEST_F(FirstRun, AScriptThatCannotStartLeavesTheProgramRunningFromWhereItWas) {
    script_error_ = "write job file: denied";
    first_run_install(app_, steps_);
    EXPECT_EQ(exits_, 0);
    EXPECT_FALSE(app_.first_run);
    EXPECT_EQ(app_.status_text,
              "Installed · Desktop and Start Menu shortcut ready · Could not schedule App Data relaunch: write job "
              "file: denied");
    EXPECT_EQ(binds_, 1);
    EXPECT_EQ(jobs_->count(THREAD_UPDATE), 1u);
}

TEST_F(FirstRun, AShortcutFailureIsLoggedAndTheRelaunchGoesAhead) {
    shortcut_error_ = "powershell: not found";
    first_run_install(app_, steps_);
    EXPECT_TRUE(log_.has("first-run shortcuts: powershell: not found"));
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(app_.status_text, "Installing… reopening from App Data");
}

TEST_F(FirstRun, FailuresStopTheInstallShowItAndTakeTheLockAgain) {
    // No copy and no installed file.
    exe_ = root() / "gone" / "VornaLink.exe";
    first_run_install(app_, steps_);
    EXPECT_TRUE(app_.status_text.starts_with("Setup failed: copy install: ")) << app_.status_text;
    EXPECT_TRUE(app_.first_run);
    EXPECT_EQ(binds_, 1);
    EXPECT_FALSE(fs::exists(data_folder() / "setup.ok"));
    EXPECT_TRUE(log_.has(std::string("first-run: failed: ") + app_.status_text.substr(14)));

    exe_.reset();
    first_run_install(app_, steps_);
    EXPECT_TRUE(app_.status_text.starts_with("Setup failed: exe: ")) << app_.status_text;

    // An unwritable data folder (it would lie under a file).
    test::write_file(root() / "blocked", "x");
    env_.set("LOCALAPPDATA", (root() / "blocked" / "Local").string());
    app_.instance_listener.reset();
    binds_ = 0;
    first_run_install(app_, steps_);
    EXPECT_TRUE(app_.status_text.starts_with("Setup failed: mkdir: ")) << app_.status_text;
    EXPECT_EQ(binds_, 1);
    EXPECT_TRUE(app_.first_run);
    EXPECT_EQ(jobs_->count(THREAD_UPDATE), 0u);
}

TEST_F(FirstRun, WithoutTheLockBackTheListenerStaysClosed) {
    exe_ = root() / "gone" / "VornaLink.exe";
    steps_.bind_lock = [this]() -> Result<HeldResource> {
        ++binds_;
        return make_error("address in use");
    };
    first_run_install(app_, steps_);
    EXPECT_EQ(binds_, 1);
    EXPECT_FALSE(app_.instance_listener);
}

}  // namespace
}  // namespace vorna
