#include "procs/system_tools.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/system.h"
#include "proc_helpers.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CurrentDirGuard;
using test::FakeScript;
using test::FakeTool;
using test::write_fake_tool;

// SystemRoot points at a private folder where each test puts its fakes.
class SystemToolsTest : public test::IsolatedEnv {
protected:
    SystemToolsTest() { env_.set("SystemRoot", windows().string()); }
    fs::path windows() const { return root() / "Windows"; }
};

TEST_F(SystemToolsTest, SystemCommandResolvesTheToolTable) {
    write_fake_tool(windows(), "taskkill.exe");
    write_fake_tool(windows(), "icacls.exe");
    write_fake_tool(windows(), "WindowsPowerShell\\v1.0\\powershell.exe", {}, "Sysnative");
    // A folder under the tool's name in System32 is not the tool: Sysnative's file wins.
    fs::create_directories(windows() / "System32" / "tasklist.exe");
    write_fake_tool(windows(), "tasklist.exe", {}, "Sysnative");
    const fs::path ps = windows() / "Sysnative" / "WindowsPowerShell" / "v1.0" / "powershell.exe";

    struct Case {
        std::string name;
        fs::path program;
        bool require_absolute;
    };
    const Case cases[] = {
        {" TaskKill.EXE ", windows() / "System32" / "taskkill.exe", true},
        {"taskkill", windows() / "System32" / "taskkill.exe", true},
        {"\xC2\xA0icacls\xE3\x80\x80", windows() / "System32" / "icacls.exe", true},  // Unicode white space
        {"powershell", ps, true},
        {"PowerShell.Exe\t\n", ps, true},
        {"tasklist", windows() / "Sysnative" / "tasklist.exe", true},
        {"cmd", "cmd.exe", true},  // in neither folder: the sub-path, refused at start
        {"schtasks.exe", "schtasks.exe", true},
        {"explorer", "explorer", false},
        {"  C:\\Program Files\\Vorna\\VornaAgent.exe ", "C:\\Program Files\\Vorna\\VornaAgent.exe", false},
        {"taskkill.exe.exe", "taskkill.exe.exe", false},
        {"task kill", "task kill", false},
    };
    for (const Case& c : cases) {
        const Command cmd = system_command(c.name);
        EXPECT_EQ(cmd.program, c.program) << c.name;
        EXPECT_EQ(cmd.require_absolute, c.require_absolute) << c.name;
        EXPECT_TRUE(cmd.no_window) << c.name;
        EXPECT_TRUE(cmd.args.empty()) << c.name;
        EXPECT_FALSE(cmd.working_dir.has_value()) << c.name;
        EXPECT_FALSE(cmd.new_group) << c.name;
    }
    EXPECT_EQ(system_tool_path("WindowsPowerShell\\v1.0\\powershell.exe"), ps);
    fs::remove(ps);
    EXPECT_EQ(system_tool_path("WindowsPowerShell\\v1.0\\powershell.exe"),
              fs::path("WindowsPowerShell\\v1.0\\powershell.exe"));
}

TEST_F(SystemToolsTest, UnsetOrNonUnicodeSystemRootUsesTheDefaultRoot) {
    const fs::path expected = default_system_root() / "System32" / "taskkill.exe";
    ASSERT_TRUE(fs::exists(expected)) << "the build installs the stand-in tools";
    env_.unset("SystemRoot");
    EXPECT_EQ(system_tool_path("taskkill.exe"), expected);
    env_.set_not_unicode("SystemRoot", "");
    EXPECT_EQ(system_command("taskkill").program, expected);
    if (!test::is_windows()) {  // bytes that are no UTF-8 exist only in a POSIX environment
        env_.set("SystemRoot", "\xFF\xFE");
        EXPECT_EQ(system_command("taskkill").program, expected);
    }
}

TEST_F(SystemToolsTest, ToolMissingFromTheSystemFoldersNeverStartsFromElsewhere) {
    REQUIRE_POSIX_TOOLS();
    // Planted where a relative start would find it: the current folder and PATH.
    const FakeTool planted = test::write_fake_program(root() / "cwd" / "taskkill.exe");
    test::write_fake_program(root() / "cwd" / "System32" / "tasklist.exe");
    env_.set("PATH", (root() / "cwd").string() + ":" + env_raw("PATH").value_or("/usr/bin:/bin"));
    CurrentDirGuard cd(root() / "cwd");

    EXPECT_EQ(system_tool_path("taskkill.exe"), fs::path("taskkill.exe"));
    Command cmd = system_command("taskkill");
    EXPECT_FALSE(run_to_completion(cmd));
    EXPECT_FALSE(spawn_detached(cmd));
    EXPECT_EQ(kill_by_image_names(AGENT_IMAGE_NAMES, 0), 0u);

    // An empty SystemRoot probes System32 and Sysnative relative to the current folder.
    env_.set("SystemRoot", "");
    EXPECT_EQ(system_tool_path("taskkill.exe"), fs::path("taskkill.exe"));
    EXPECT_EQ(system_tool_path("tasklist.exe"), fs::path("System32") / "tasklist.exe");
    EXPECT_FALSE(run_to_completion(system_command("tasklist")));
    EXPECT_FALSE(input_helper_running());
    EXPECT_TRUE(planted.runs().empty());
}

TEST_F(SystemToolsTest, KillByImageNamesRunsTaskkillPerNameAndCountsSuccessOnce) {
    REQUIRE_POSIX_TOOLS();
    FakeScript script;
    script.shell = R"(case "$3" in
  'Vorna Agent.exe') printf 'SUCCESS: The process "a" with PID 1 has been terminated.\nSUCCESS: The process "a" with PID 2 has been terminated.\nSUCCESS: The process "a" with PID 3 has been terminated.\n'; exit 0;;
  on-stderr.exe) echo 'SUCCESS: reported on the error stream' >&2; exit 0;;
  localized.exe) echo 'ERFOLGREICH: Der Prozess wurde beendet.'; exit 0;;
  lower.exe) echo 'success: lower case'; exit 0;;
esac
echo "ERROR: The process \"$3\" not found." >&2
exit 128)";
    const FakeTool taskkill = write_fake_tool(windows(), "taskkill.exe", script);

    const std::vector<std::string_view> names = {"Vorna Agent.exe", "missing.exe", "on-stderr.exe", "localized.exe",
                                                 "lower.exe"};
    EXPECT_EQ(kill_by_image_names(names, 5), 2u);
    std::vector<std::vector<std::string>> expected;
    for (auto n : names) expected.push_back({"/F", "/IM", std::string(n), "/T"});
    EXPECT_EQ(taskkill.runs(), expected);

    // Nothing runs under any name: every run reports an error and the count is 0.
    taskkill.clear();
    EXPECT_EQ(kill_by_image_names(HELPER_IMAGE_NAMES, 1), 0u);
    EXPECT_EQ(taskkill.runs().size(), HELPER_IMAGE_NAMES.size());
}

TEST_F(SystemToolsTest, KillByImageNamesWithoutTaskkillCountsNothing) {
    EXPECT_EQ(kill_by_image_names(UNINSTALL_KILL_NAMES, 1), 0u);
    EXPECT_EQ(kill_by_image_names({}, 0), 0u);
}

TEST_F(SystemToolsTest, InputHelperRunningReadsTasklistOutput) {
    REQUIRE_POSIX_TOOLS();
    const std::string none = "INFO: No tasks are running which match the specified criteria.\n";
    struct Case {
        const char* what;
        std::string shell;
        bool running;
        std::size_t runs;
    };
    const Case cases[] = {
        {"only the third name runs",
         R"([ "$2" = "IMAGENAME eq TarkoInputHelper-next.exe" ] && printf '\nTarkoInputHelper-next.exe     4242 Console                    1     10,000 K\n' && exit 0
printf '%s' ')" + none + "'",
         true, 3},
        {"no helper runs", "printf '%s' '" + none + "'", false, 4},
        {"the name only on the error stream", R"(echo "${2#IMAGENAME eq }" >&2)", false, 4},
        {"capitals in the output", R"([ "$2" = "IMAGENAME eq VornaInputHelper.exe" ] && echo VORNAINPUTHELPER.EXE)", true,
         1},
        {"tasklist fails but prints the name", R"(echo "${2#IMAGENAME eq }"; exit 1)", true, 1},
    };
    for (const Case& c : cases) {
        FakeScript script;
        script.shell = c.shell;
        const FakeTool tasklist = write_fake_tool(windows(), "tasklist.exe", script);
        EXPECT_EQ(input_helper_running(), c.running) << c.what;
        const auto runs = tasklist.runs();
        ASSERT_EQ(runs.size(), c.runs) << c.what;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::vector<std::string> expected = {"/FI", "IMAGENAME eq " + std::string(HELPER_IMAGE_NAMES[i]), "/NH"};
            EXPECT_EQ(runs[i], expected) << c.what;
        }
    }
    fs::remove(windows() / "System32" / "tasklist.exe");
    EXPECT_FALSE(input_helper_running());
}

TEST_F(SystemToolsTest, ExplorerStartsFromTheWindowsFolderWithTheRootAsOneArgument) {
    REQUIRE_POSIX_TOOLS();
    const fs::path folder = root() / "Data, with 'quotes' and blanks";
    Command cmd = explorer_command(folder);
    EXPECT_EQ(cmd.program, windows() / "explorer.exe");
    EXPECT_TRUE(cmd.require_absolute);
    EXPECT_TRUE(cmd.no_window);
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"/root," + folder.string()}));

    // Only the Windows folder's explorer ever starts: one planted on PATH or
    // in the current folder does not stand in for a missing one.
    const FakeTool planted = test::write_fake_program(root() / "cwd" / "explorer.exe");
    env_.set("PATH", (root() / "cwd").string() + ":" + env_raw("PATH").value_or("/usr/bin:/bin"));
    CurrentDirGuard cd(root() / "cwd");
    EXPECT_FALSE(spawn_detached(cmd));

    const FakeTool explorer = test::write_fake_program(windows() / "explorer.exe");
    ASSERT_TRUE(spawn_detached(cmd));
    ASSERT_TRUE(test::eventually([&] { return !explorer.runs().empty(); }));
    EXPECT_EQ(explorer.runs(), (std::vector<std::vector<std::string>>{{"/root," + folder.string()}}));
    EXPECT_TRUE(planted.runs().empty());
}

TEST_F(SystemToolsTest, OpenUrlHandsTheUrlToTheDesktopHandler) {
    REQUIRE_POSIX_TOOLS();
    const std::string url = "https://vornalink.example.com/pair?id=a b&x='y'";
    env_.set("PATH", (root() / "empty").string());
    fs::create_directories(root() / "empty");
    auto r = open_url(url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ShellExecuteW failed (2)");

    const FakeTool opener = test::write_fake_program(root() / "bin" / "xdg-open");
    env_.set("PATH", (root() / "bin").string());
    r = open_url(url);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(test::eventually([&] { return !opener.runs().empty(); }));
    EXPECT_EQ(opener.runs(), (std::vector<std::vector<std::string>>{{url}}));
}

// xdg-open's exit is its verdict: a desktop with no browser (3), a missing
// file (2) or a handler that failed (4) is a failure with the code
// ShellExecuteW gives, so callers can tell that no page opened.
TEST_F(SystemToolsTest, OpenUrlTakesXdgOpensExitAsTheVerdict) {
    REQUIRE_POSIX_TOOLS();
    const std::string url = "https://vornalink.example.com/pair/abc";
    env_.set("PATH", (root() / "bin").string());
    const struct Case {
        std::string name;
        int exit_code;
        std::string shell;
        std::string error;  // empty: success
    } cases[] = {
        {"opened", 0, "", ""},
        {"syntax error", 1, "", "ShellExecuteW failed (31)"},
        {"no such file", 2, "", "ShellExecuteW failed (2)"},
        {"no browser", 3, "", "ShellExecuteW failed (31)"},
        {"handler failed", 4, "", "ShellExecuteW failed (31)"},
        {"killed", 0, "kill -KILL $$", "ShellExecuteW failed (31)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScript script;
        script.exit_code = c.exit_code;
        script.shell = c.shell;
        const FakeTool opener = test::write_fake_program(root() / "bin" / "xdg-open", script);
        const auto r = open_url(url);
        EXPECT_EQ(r ? std::string() : r.error(), c.error);
        EXPECT_EQ(opener.runs(), (std::vector<std::vector<std::string>>{{url}})) << "ran once, before the answer";
    }
}

// xdg-open that starts the browser itself runs until the browser closes:
// still running when the wait ends counts as opened. The frame's variant
// never waits for the verdict.
TEST_F(SystemToolsTest, AnOpenerStillRunningAfterTheWaitCountsAsOpened) {
    REQUIRE_POSIX_TOOLS();
    env_.set("PATH", (root() / "bin").string());
    const fs::path pid_file = root() / "opener.pid";
    FakeScript running;
    running.shell = "echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 60";
    const FakeTool opener = test::write_fake_program(root() / "bin" / "xdg-open", running);
    EXPECT_GT(shell_open("https://vornalink.example.com/", std::chrono::milliseconds(200)), 32);
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(pid_file).empty(); }));
    const auto pid = static_cast<ProcessId>(std::stoul(test::read_file(pid_file)));
    EXPECT_TRUE(process_alive(pid));
    EXPECT_TRUE(terminate_process(pid));

    FakeScript no_browser;
    no_browser.exit_code = 3;
    const FakeTool failing = test::write_fake_program(root() / "bin" / "xdg-open", no_browser);
    open_url_unchecked("https://vornalink.example.com/");
    ASSERT_TRUE(test::eventually([&] { return !failing.runs().empty(); }));
    EXPECT_EQ(failing.runs(), (std::vector<std::vector<std::string>>{{"https://vornalink.example.com/"}}));
}

}  // namespace
}  // namespace vorna
