#include <gtest/gtest.h>

#include "platform/utf8.h"
#include "procs/agent_control.h"
#include "procs/powershell.h"
#include "procs/system_tools.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/paths.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::FakeScript;
using test::FakeTool;

// Turns the log on for one test and off again.
class LogOn {
public:
    LogOn() { set_gui_log_enabled(true); }
    ~LogOn() { set_gui_log_enabled(false); }
};

// SystemRoot points at recording fakes of every tool the stop runs.
class HelperStopTest : public test::IsolatedEnv {
protected:
    HelperStopTest() { env_.set("SystemRoot", windows().string()); }
    fs::path windows() const { return root() / "Windows"; }
    std::string sys32() const { return path_utf8(windows() / "System32"); }
    FakeTool fake(std::string_view sub_path, const FakeScript& script = {}) {
        return test::write_fake_tool(windows(), sub_path, script);
    }
};

std::string expected_kill_script(const std::string& sys32) {
    return "$tn='VornaLinkKillHelper" + std::to_string(current_process_id()) +
           "'; schtasks /Delete /TN $tn /F 2>$null | Out-Null; schtasks /Create /TN $tn /TR \"" + sys32 +
           "/cmd.exe /c for %i in (VornaInputHelper.exe TarkoInputHelper.exe TarkoInputHelper-next.exe "
           "tarko-input-helper.exe) do " +
           sys32 +
           "/taskkill.exe /F /IM %i /T\" /SC ONCE /ST 00:00 /RL HIGHEST /F | Out-Null; schtasks /Run /TN $tn | "
           "Out-Null; Start-Sleep -Milliseconds 800; schtasks /Delete /TN $tn /F 2>$null | Out-Null";
}

TEST_F(HelperStopTest, KillScriptNamesTheSystemFolderTools) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    fake("taskkill.exe");
    EXPECT_EQ(elevated_helper_kill_script(current_process_id()), "");  // no cmd.exe to chain through
    fake("cmd.exe");
    EXPECT_EQ(elevated_helper_kill_script(current_process_id()), expected_kill_script(sys32()));

    // A system folder whose path the task's command line would misread.
    for (std::string_view odd : {"Win dows", "Win%x%", "Win$x", "Win&x"}) {
        env_.set("SystemRoot", path_utf8(root() / fs::path(odd)));
        test::write_fake_tool(root() / fs::path(odd), "taskkill.exe");
        test::write_fake_tool(root() / fs::path(odd), "cmd.exe");
        EXPECT_EQ(elevated_helper_kill_script(1), "") << odd;
    }
}

TEST_F(HelperStopTest, HelperThatStaysRunningGetsTheElevatedKill) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    // tasklist always lists the helper; taskkill ends one name of four.
    fake("tasklist.exe", {"VornaInputHelper.exe    4242 Console   1   9,000 K\n", "", 0, ""});
    const FakeTool taskkill =
        fake("taskkill.exe", {"", "", 0, R"(case "$3" in TarkoInputHelper-next.exe) echo SUCCESS; exit 0;; esac; echo ERROR; exit 128)"});
    fake("cmd.exe");
    const FakeTool ps = fake("WindowsPowerShell\\v1.0\\powershell.exe");

    EXPECT_EQ(stop_input_helper(), 4u);  // the first kill and three passes
    EXPECT_EQ(taskkill.runs().size(), 16u);
    ASSERT_EQ(ps.runs().size(), 1u);
    std::vector<std::string> args(POWERSHELL_HIDDEN_ARGS.begin(), POWERSHELL_HIDDEN_ARGS.end());
    args.push_back("-Command");
    args.push_back(expected_kill_script(sys32()));
    EXPECT_EQ(ps.runs()[0], args);
}

TEST_F(HelperStopTest, WindowCloseWithNothingRunning) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    LogOn log;
    fake("tasklist.exe", {"INFO: No tasks are running which match the specified criteria.\n", "", 0, ""});
    const FakeTool taskkill = fake("taskkill.exe", {"", "ERROR: The process was not found.\n", 128, ""});
    const FakeTool ps = fake("WindowsPowerShell\\v1.0\\powershell.exe");
    fs::create_directories(data_dir());

    stop_on_window_close();

    EXPECT_EQ(test::read_file(empty_stop_flag_path()).rfind("gui-exit v0.5.63 unix=", 0), 0u);
    std::vector<std::vector<std::string>> kills;
    for (std::string_view name : AGENT_IMAGE_NAMES) kills.push_back({"/F", "/IM", std::string(name), "/T"});
    for (std::string_view name : HELPER_IMAGE_NAMES) kills.push_back({"/F", "/IM", std::string(name), "/T"});
    EXPECT_EQ(taskkill.runs(), kills);
    EXPECT_TRUE(ps.runs().empty());
    // No token file: the quit answers false.
    const std::string line = "] shutdown: killed agent_groups=0 helper_quit=false helper_kill=0 helper_left=false flag=" +
                             path_utf8(empty_stop_flag_path()) + "\n";
    EXPECT_NE(test::read_file(gui_log_path()).find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace vorna
