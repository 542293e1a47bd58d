#include "procs/powershell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "platform/system.h"
#include "platform/utf8.h"
#include "store/paths.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::FakeScript;
using test::FakeTool;

constexpr std::string_view kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";

std::vector<std::string> hidden_then(std::initializer_list<std::string> tail) {
    std::vector<std::string> args(POWERSHELL_HIDDEN_ARGS.begin(), POWERSHELL_HIDDEN_ARGS.end());
    args.insert(args.end(), tail);
    return args;
}


std::string shortcuts_script(const std::string& exe, const std::string& work, const std::string& dirs) {
    return "$ErrorActionPreference='Stop'; $sh = New-Object -ComObject WScript.Shell; $exe = '" + exe +
           "'; $work = '" + work + "'; $dirs = @(" + dirs +
           "); foreach ($dir in $dirs) { if (-not $dir) { continue }; if (-not (Test-Path -LiteralPath $dir)) { "
           "New-Item -ItemType Directory -Path $dir -Force | Out-Null }; $lnkPath = Join-Path $dir 'VornaLink.lnk'; "
           "$sc = $sh.CreateShortcut($lnkPath); $sc.TargetPath = $exe; $sc.WorkingDirectory = $work; "
           "$sc.Description = 'VornaLink host remote desktop'; $sc.IconLocation = ($exe + ',0'); $sc.Save(); }; "
           "'ok'";
}

std::string autostart_script(const std::string& folder, const std::string& exe, const std::string& work) {
    return "$ErrorActionPreference='Stop'; if (-not (Test-Path -LiteralPath '" + folder +
           "')) { New-Item -ItemType Directory -Path '" + folder +
           "' -Force | Out-Null }; $sh = New-Object -ComObject WScript.Shell; $sc = $sh.CreateShortcut((Join-Path '" +
           folder + "' 'VornaLink.lnk')); $sc.TargetPath = '" + exe + "'; $sc.WorkingDirectory = '" + work +
           "'; $sc.Description = 'VornaLink'; $sc.IconLocation = ('" + exe + "' + ',0'); $sc.Save(); 'ok'";
}

// SystemRoot points at a private folder holding a recording powershell.exe.
class PowerShellTest : public test::IsolatedEnv {
protected:
    PowerShellTest() { env_.set("SystemRoot", windows().string()); }
    fs::path windows() const { return root() / "Windows"; }
    FakeTool fake_powershell(const FakeScript& script = {}) {
        return test::write_fake_tool(windows(), kPowerShell, script);
    }
    fs::path startup() const { return app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup"; }
};

TEST(PsQuote, DoublesEverySingleQuote) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"C:\\Users\\O'Brien\\VornaLink.exe", "C:\\Users\\O''Brien\\VornaLink.exe"},
        {"''", "''''"},
        {"a\xE2\x80\x98" "b\xE2\x80\x99" "c\xE2\x80\x9A" "d\xE2\x80\x9B",
         "a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c\xE2\x80\x9A\xE2\x80\x9A" "d\xE2\x80\x9B\xE2\x80\x9B"},
        {"\xE2\x80\x9C\"quoted\"\xE2\x80\x9D $x `y", "\xE2\x80\x9C\"quoted\"\xE2\x80\x9D $x `y"},  // not single quotes
        {"\xE2\x80", "\xE2\x80"},                                                              // cut sequence kept
    };
    for (const Case& c : cases) EXPECT_EQ(ps_quote(c.in), c.out) << c.in;
    EXPECT_EQ(ps_quote_path(u8path("/home/O'Brien/a.exe")), "/home/O''Brien/a.exe");
}

TEST(PowerShellJobFile, NameFromTimeAndProcess) {
    EXPECT_EQ(powershell_job_file_name(5, 42), "job_5_42.ps1");
    EXPECT_EQ(powershell_job_file_name(-1234, 42), "job_0_42.ps1");
    EXPECT_EQ(powershell_job_file_name(1700000000123, 4294967295u), "job_1700000000123_4294967295.ps1");
}

TEST(ToolText, CutByCharacters) {
    EXPECT_EQ(first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(first_chars("abc", 10), "abc");
}

TEST_F(PowerShellTest, RunFileWritesTheJobAndStartsHiddenPowerShell) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const FakeTool ps = fake_powershell();
    const std::string script = "Start-Sleep 1\r\n'gr\xC3\xBC\xC3\x9F' | Out-Null\n";
    ASSERT_TRUE(run_powershell_file(script).ok());
    ASSERT_TRUE(test::wait_until([&] { return ps.runs().size() == 1; }));

    const auto args = ps.runs().at(0);
    ASSERT_EQ(args.size(), 9u);
    const fs::path job = u8path(args[8]);
    EXPECT_EQ(args, hidden_then({"-File", args[8]}));
    EXPECT_EQ(job.parent_path(), temp() / "QuorvexVorna");
    EXPECT_TRUE(std::regex_match(path_utf8(job.filename()),
                                 std::regex("job_[0-9]+_" + std::to_string(current_process_id()) + "\\.ps1")));
    EXPECT_EQ(test::read_file(job), "\xEF\xBB\xBF" + std::string(script));  // UTF-8, marked as such
}

TEST_F(PowerShellTest, RunFileReportsWriteAndStartFailures) {
    // No PowerShell at all: the job is written, the start fails.
    auto no_tool = run_powershell_file("'x'");
    ASSERT_FALSE(no_tool.ok());
    EXPECT_FALSE(no_tool.error().empty());
    EXPECT_FALSE(fs::is_empty(temp() / "QuorvexVorna"));

    // The job folder's place taken by a file: the write fails.
    fs::remove_all(temp() / "QuorvexVorna");
    test::write_file(temp() / "QuorvexVorna", "x");
    auto blocked = run_powershell_file("'x'");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("write " + path_utf8(temp() / "QuorvexVorna"), 0), 0u) << blocked.error();
}

TEST_F(PowerShellTest, CreateShortcutsScriptForEachChoice) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const FakeTool ps = fake_powershell({"ok\n", "", 0, ""});
    const fs::path exe = root() / "Users" / "O'Brien" / "VornaLink.exe";
    test::write_file(exe, "exe");
    const std::string quoted_exe = path_utf8(root()) + "/Users/O''Brien/VornaLink.exe";
    const std::string quoted_dir = path_utf8(root()) + "/Users/O''Brien";
    const std::string desktop = "[Environment]::GetFolderPath('Desktop')";
    const std::string start_menu = "(Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs')";

    struct Case {
        bool desktop, start_menu;
        std::string dirs, result;
    } cases[] = {
        {true, true, desktop + "," + start_menu, "Desktop + Start Menu shortcut ready"},
        {true, false, desktop, "Desktop shortcut ready"},
        {false, true, start_menu, "Start Menu shortcut ready"},
    };
    for (const Case& c : cases) {
        ps.clear();
        auto result = create_shortcuts(exe, c.desktop, c.start_menu);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, c.result);
        ASSERT_EQ(ps.runs().size(), 1u);
        EXPECT_EQ(ps.runs()[0], hidden_then({"-Command", shortcuts_script(quoted_exe, quoted_dir, c.dirs)}));
    }
}

TEST_F(PowerShellTest, CreateShortcutsRefusesWithoutStartingPowerShell) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const FakeTool ps = fake_powershell();
    const fs::path exe = root() / "VornaLink.exe";
    test::write_file(exe, "exe");
    fs::create_directories(root() / "folder.exe");
    fs::create_symlink(exe, root() / "link.exe");

    auto none = create_shortcuts(exe, false, false);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "No shortcuts requested");
    for (const fs::path& bad : {root() / "missing.exe", root() / "folder.exe", root() / "link.exe"}) {
        auto r = create_shortcuts(bad, true, true);
        ASSERT_FALSE(r.ok()) << path_utf8(bad);
        EXPECT_EQ(r.error(), "target missing: " + path_utf8(bad));
    }
    EXPECT_TRUE(ps.runs().empty());

    fs::remove(ps.program());
    auto no_tool = create_shortcuts(exe, true, false);
    ASSERT_FALSE(no_tool.ok());
    EXPECT_EQ(no_tool.error().rfind("powershell: ", 0), 0u) << no_tool.error();
    auto no_tool_autostart = set_autostart(true);
    ASSERT_FALSE(no_tool_autostart.ok());
    EXPECT_EQ(no_tool_autostart.error().rfind("powershell: ", 0), 0u) << no_tool_autostart.error();
}

TEST_F(PowerShellTest, FailureTextsAreTrimmedAndCut) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const fs::path exe = root() / "VornaLink.exe";
    test::write_file(exe, "exe");
    std::string accents;
    for (int i = 0; i < 170; ++i) accents += "\xC3\xA9";

    struct Case {
        FakeScript script;
        std::string shortcuts_error, autostart_error;
    } cases[] = {
        // Only standard output: the shortcut error uses it, autostart's stays empty.
        {{"  \n" + std::string(300, 'x') + "\n", "", 1, ""}, std::string(200, 'x'), ""},
        // Standard error first, cut by characters, not bytes.
        {{"out", "\t" + accents + " \r\n", 2, ""}, accents, first_chars(accents, 160)},
        {{"", "  boom \xFF end \n", 1, ""}, "boom \xEF\xBF\xBD end", "boom \xEF\xBF\xBD end"},
    };
    for (const Case& c : cases) {
        fake_powershell(c.script);
        auto shortcuts = create_shortcuts(exe, true, true);
        ASSERT_FALSE(shortcuts.ok());
        EXPECT_EQ(shortcuts.error(), c.shortcuts_error);
        auto autostart = set_autostart(true);
        ASSERT_FALSE(autostart.ok());
        EXPECT_EQ(autostart.error(), c.autostart_error);
    }
}

TEST_F(PowerShellTest, AutostartScriptAndTargets) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const FakeTool ps = fake_powershell({"ok\n", "", 0, ""});
    const std::string folder = path_utf8(startup());

    // Not installed: the running executable.
    const fs::path running = *current_exe_path();
    ASSERT_TRUE(set_autostart(true).ok());
    ASSERT_EQ(ps.runs().size(), 1u);
    EXPECT_EQ(ps.runs()[0], hidden_then({"-Command", autostart_script(folder, ps_quote_path(running),
                                                                       ps_quote_path(running.parent_path()))}));

    // Installed into the data folder: the shortcut points there.
    const fs::path installed = data_dir() / "VornaLink.exe";
    test::write_file(installed, "exe");
    ps.clear();
    ASSERT_TRUE(set_autostart(true).ok());
    ASSERT_EQ(ps.runs().size(), 1u);
    EXPECT_EQ(ps.runs()[0], hidden_then({"-Command", autostart_script(folder, path_utf8(installed),
                                                                       path_utf8(data_dir()))}));

    // The app shortcut takes the same target.
    ps.clear();
    auto app = ensure_app_shortcut(true, false);
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_EQ(*app, "Desktop shortcut ready");
    ASSERT_EQ(ps.runs().size(), 1u);
    EXPECT_EQ(ps.runs()[0].back(), shortcuts_script(path_utf8(installed), path_utf8(data_dir()),
                                                    "[Environment]::GetFolderPath('Desktop')"));
}

TEST_F(PowerShellTest, PathsThatAreNotUnicodeGetTheReplacementCharacter) {
    EXPECT_EQ(ps_quote_path(test::not_unicode_path("C:\\Users\\O'B")), "C:\\Users\\O''B\xEF\xBF\xBD");
    // A missing target of such a name is reported, not thrown.
    auto r = create_shortcuts(root() / test::not_unicode_path("missing"), true, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "target missing: " + path_utf8(root() / "missing") + "\xEF\xBF\xBD");
}

TEST_F(PowerShellTest, JobFolderThatIsNotUnicodeIsAnError) {
    if (!test::is_windows()) GTEST_SKIP() << "POSIX skips temporary folder variables that are not valid UTF-8";
    env_.set_not_unicode("TMP", path_utf8(temp()));
    env_.set_not_unicode("TEMP", path_utf8(temp()));
    auto r = run_powershell_file("'x'");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("job file path is not valid Unicode: " + path_utf8(temp()) + "\xEF\xBF\xBD", 0), 0u)
        << r.error();
}

TEST_F(PowerShellTest, AutostartOffAndUnusableAppData) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const FakeTool ps = fake_powershell();
    ASSERT_TRUE(set_autostart(false).ok());  // nothing there
    test::write_file(startup() / "VornaLink.lnk", "lnk");
    ASSERT_TRUE(set_autostart(false).ok());
    EXPECT_FALSE(fs::exists(startup() / "VornaLink.lnk"));
    EXPECT_TRUE(ps.runs().empty());

    for (bool on : {true, false}) {
        env_.unset("APPDATA");
        auto unset = set_autostart(on);
        ASSERT_FALSE(unset.ok());
        EXPECT_EQ(unset.error(), "environment variable not found");
        env_.set_not_unicode("APPDATA", "C:\\Users\\x");
        auto bad = set_autostart(on);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().rfind("environment variable was not valid unicode: ", 0), 0u) << bad.error();
    }
    EXPECT_TRUE(ps.runs().empty());
}

}  // namespace
}  // namespace vorna
