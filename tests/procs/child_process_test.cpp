// Processes started from the suites' own child program (tests/procs/child),
// so the same cases run on every platform without a shell: argument
// quoting, both captured streams, exit codes, working folders, snapshots
// and ending a detached child.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "proc_helpers.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path child_program() { return test::test_exe_dir() / (test::is_windows() ? "vorna_test_child.exe" : "vorna_test_child"); }

Command child(std::vector<std::string> args) {
    Command c;
    c.program = child_program();
    c.args = std::move(args);
    return c;
}

class ChildProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(child_program())) << child_program() << ": build vorna_test_child"; }

    // A copy of the child program at `exe`, started detached to sleep for a
    // minute; `reaper` ends it.
    static Result<ProcessId> start_sleeping_copy(const fs::path& exe, test::ProcessReaper& reaper) {
        Command cmd;
        cmd.program = test::copy_program(child_program(), exe);
        cmd.args = {"sleep", "60"};
        cmd.no_window = true;
        auto pid = spawn_detached(cmd);
        if (pid) reaper.add(*pid);
        return pid;
    }
};

TEST_F(ChildProcess, ArgumentsArriveExactly) {
    const std::vector<std::vector<std::string>> tables = {
        {"plain", "with blank", "", "quote\"inside", "'single'", "back\\slash\\", "tab\there", "\xC3\xBC\xE2\x82\xAC"},
        {"trailing backslash \\", "\\\"", "\\\\\"\\\\", "\"", "\"\"", "a\\\\b c", " ", "{\"t\":\"hello\"}"},
        {"C:\\Program Files\\Vorna\\", "--base", "https://base.example/x y?a=1&b=%20", "^&|<>()%PATH%!"},
        {},
    };
    for (const auto& args : tables) {
        std::vector<std::string> all = {"args"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = run_to_completion(child(all));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->exit_code, 0);
        EXPECT_EQ(test::split_nul(r->stdout_bytes), args);
        EXPECT_EQ(r->stderr_bytes, "");
    }
}

TEST_F(ChildProcess, ReadsLargeOutputOnBothStreamsAtOnce) {
    // Standard error is written first and past any pipe buffer: a reader that
    // waits for the end of standard output before reading it would hang here.
    auto r = run_to_completion(child({"streams"}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->stdout_bytes.size(), 5000000u);
    ASSERT_EQ(r->stderr_bytes.size(), 7000000u);
    EXPECT_EQ(r->stdout_bytes.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r->stderr_bytes.find_first_not_of('e'), 6000000u);
    EXPECT_EQ(r->stderr_bytes.find_first_not_of('E', 6000000), std::string::npos);
}

TEST_F(ChildProcess, ExitCodesEmptyInputAndStreamChoices) {
    for (int code : {0, 3, 255}) {
        auto r = run_to_completion(child({"exit", std::to_string(code)}));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->stdout_bytes, "done\n");  // the input is empty: the read ends at once
        EXPECT_EQ(r->stderr_bytes, "oops\n");
        EXPECT_EQ(r->exit_code, code);
    }
    Command quiet = child({"exit", "1"});
    quiet.std_out = Stdio::Null;
    auto r = run_to_completion(quiet);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "");
    EXPECT_EQ(r->stderr_bytes, "oops\n");
    EXPECT_EQ(r->exit_code, 1);
}

TEST_F(ChildProcess, WorkingFolderWithBlanksAndNonAscii) {
    TempDir tmp;
    const fs::path wd = tmp / "with blank \xC3\xBC";
    fs::create_directories(wd);
    Command cmd = child({"cwd"});
    cmd.working_dir = wd;
    auto r = run_to_completion(cmd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::canonical(u8path(r->stdout_bytes)), fs::canonical(wd));
}

TEST_F(ChildProcess, FailuresToStartAreErrors) {
    TempDir tmp;
    test::write_file(tmp / "not-a-program.exe", "plain text, no program");
    if (!test::is_windows()) {
        fs::permissions(tmp / "not-a-program.exe", fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
    }
    struct Case {
        const char* what;
        fs::path program;
        std::optional<fs::path> wd;
    };
    const Case cases[] = {
        {"missing absolute path", tmp / "no-such-program.exe", std::nullopt},
        {"missing bare name", "vorna-no-such-program-on-path", std::nullopt},
        {"a folder", tmp.path(), std::nullopt},
        {"a file that is no program", tmp / "not-a-program.exe", std::nullopt},
        {"a missing working folder", child_program(), tmp / "no-such-folder"},
        {"an empty program", fs::path(), std::nullopt},
    };
    for (const Case& c : cases) {
        Command cmd;
        cmd.program = c.program;
        cmd.working_dir = c.wd;
        auto run = run_to_completion(cmd);
        EXPECT_FALSE(run) << c.what;
        if (!run) {
            EXPECT_NE(run.error().find("os error"), std::string::npos) << c.what << ": " << run.error();
        }
        EXPECT_FALSE(spawn_detached(cmd)) << c.what << " (detached)";
    }
}

TEST_F(ChildProcess, DetachedChildIsListedByItsImageNameAndEnds) {
    TempDir tmp;
    const std::string name = "VornaAgent-long-name-test-" + std::to_string(current_process_id()) + ".exe";
    test::ProcessReaper reaper;
    auto pid = start_sleeping_copy(tmp / name, reaper);
    ASSERT_TRUE(pid) << pid.error();

    EXPECT_TRUE(process_alive(*pid));
    EXPECT_TRUE(test::eventually([&] { return test::listed(*pid, name); }));
    EXPECT_EQ(image_name_of(*pid), name);
    EXPECT_FALSE(wait_process_exit(*pid, 20));

    ASSERT_TRUE(terminate_process(*pid));
    EXPECT_TRUE(wait_process_exit(*pid, 10000));
    EXPECT_FALSE(process_alive(*pid));
    EXPECT_TRUE(test::eventually([&] { return !test::listed_pid(*pid); }));
    EXPECT_EQ(image_name_of(*pid), std::nullopt);
}

// A child this test starts runs on this desktop as this user; on POSIX the
// snapshot also names its executable, and only the folder it lies in counts.
TEST_F(ChildProcess, DetachedChildRunsInThisSession) {
    TempDir tmp;
    fs::create_directories(tmp / "own");
    fs::create_directories(tmp / "other");
    const fs::path exe = tmp / "own" / (test::is_windows() ? "VornaAgent.exe" : "VornaAgent");
    test::ProcessReaper reaper;
    auto pid = start_sleeping_copy(exe, reaper);
    ASSERT_TRUE(pid) << pid.error();
    const auto entry = test::listed_entry(*pid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->owner, current_process_owner());
    EXPECT_TRUE(in_own_session(*entry, tmp / "own"));
    if (test::is_windows()) {
        EXPECT_TRUE(entry->executable.empty());
        EXPECT_TRUE(in_own_session(*entry, tmp / "other")) << "a session is one person's desktop";
    } else {
        EXPECT_EQ(entry->executable, fs::canonical(exe));
        EXPECT_FALSE(in_own_session(*entry, tmp / "other"));
        EXPECT_FALSE(in_own_session(*entry, tmp / "own" / "VornaAgent")) << "the file is no folder";
    }
}

TEST(ProcessSnapshotAnyPlatform, ListsThisProcessUnderItsFileName) {
    const auto exe = current_exe_path();
    ASSERT_TRUE(exe);
    const std::string name = path_utf8(exe->filename());
    EXPECT_EQ(image_name_of(current_process_id()), name);
    EXPECT_TRUE(test::listed(current_process_id(), name));
}

}  // namespace
}  // namespace vorna
