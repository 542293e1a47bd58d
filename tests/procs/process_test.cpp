#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/env.h"
#include "platform/system.h"
#include "support/test_env.h"
#include "proc_helpers.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CurrentDirGuard;
using test::TempDir;

Command shell(const std::string& script, const std::vector<std::string>& params = {}) {
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script, "sh"};
    c.args.insert(c.args.end(), params.begin(), params.end());
    return c;
}

TEST(RunToCompletion, ArgumentsArriveExactly) {
    REQUIRE_POSIX_TOOLS();
    const std::vector<std::string> args = {
        "plain", "with blank", "", "quote\"inside", "'single'", "back\\slash\\", "line\nfeed", "tab\there", "\xC3\xBC",
    };
    auto r = run_to_completion(shell(R"(printf '%s\0' "$@")", args));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::split_nul(r->stdout_bytes), args);
    EXPECT_EQ(r->exit_code, 0);
}

TEST(RunToCompletion, ReadsLargeOutputOnBothStreamsAtOnce) {
    REQUIRE_POSIX_TOOLS();
    // Standard error is written first and past any pipe buffer: a reader that
    // waits for the end of standard output before reading it would hang here.
    auto r = run_to_completion(shell(
        "head -c 6000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o; "
        "head -c 1000000 /dev/zero | tr '\\0' E >&2"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->stdout_bytes.size(), 5000000u);
    ASSERT_EQ(r->stderr_bytes.size(), 7000000u);
    EXPECT_EQ(r->stdout_bytes.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r->stderr_bytes.find_first_not_of('e'), 6000000u);
    EXPECT_EQ(r->stderr_bytes.find_first_not_of('E', 6000000), std::string::npos);
}

TEST(RunToCompletion, ExitCodeEmptyInputAndStreamChoices) {
    REQUIRE_POSIX_TOOLS();
    auto r = run_to_completion(shell("cat; echo done; echo oops >&2; exit 3"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "done\n");  // the input is empty: cat ends at once
    EXPECT_EQ(r->stderr_bytes, "oops\n");
    EXPECT_EQ(r->exit_code, 3);

    Command quiet = shell("echo out; echo err >&2");
    quiet.std_out = Stdio::Null;
    r = run_to_completion(quiet);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "");
    EXPECT_EQ(r->stderr_bytes, "err\n");

    r = run_to_completion(shell("kill -9 $$"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 128 + 9);
}

TEST(RunToCompletion, ChildHoldsOnlyTheStandardStreams) {
    REQUIRE_POSIX_TOOLS();
    TempDir tmp;
    test::write_file(tmp / "held.txt", "x");
    // Opened without close-on-exec, as other code of the process may do.
    std::FILE* held = std::fopen((tmp / "held.txt").string().c_str(), "r");
    ASSERT_NE(held, nullptr);
    auto r = run_to_completion(shell("cd /proc/$$/fd && for f in *; do echo \"$f -> $(readlink \"$f\")\"; done"));
    std::fclose(held);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes.find("held.txt"), std::string::npos) << r->stdout_bytes;
}

TEST(RunToCompletion, ProgramLookup) {
    REQUIRE_POSIX_TOOLS();
    TempDir tmp;
    test::EnvGuard env;
    fs::create_directories(tmp / "cwd" / "bin");
    fs::create_directories(tmp / "work" / "bin");
    test::write_file(tmp / "cwd" / "bin" / "tool", "#!/bin/sh\necho from-cwd\n");
    test::write_file(tmp / "work" / "bin" / "tool", "#!/bin/sh\necho from-work\n");
    test::write_file(tmp / "work" / "vorna-wd-only", "#!/bin/sh\necho planted\n");
    for (auto p : {tmp / "cwd" / "bin" / "tool", tmp / "work" / "bin" / "tool", tmp / "work" / "vorna-wd-only"}) {
        fs::permissions(p, fs::perms::owner_all);
    }
    CurrentDirGuard cd(tmp / "cwd");

    // A bare name comes from PATH.
    Command bare;
    bare.program = "sh";
    bare.args = {"-c", "pwd -P"};
    bare.working_dir = tmp / "work";
    auto r = run_to_completion(bare);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, (tmp / "work").string() + "\n");

    // A relative path with a folder part is taken from this process's folder,
    // not from the child's working folder.
    Command rel;
    rel.program = fs::path("bin") / "tool";
    rel.working_dir = tmp / "work";
    r = run_to_completion(rel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "from-cwd\n");

    // A bare name is never found in the working folder, even with "." on PATH.
    env.set("PATH", ".:" + env_raw("PATH").value_or("/usr/bin:/bin"));
    Command planted;
    planted.program = "vorna-wd-only";
    planted.working_dir = tmp / "work";
    EXPECT_FALSE(run_to_completion(planted));

    // require_absolute refuses every relative program, found or not.
    rel.require_absolute = true;
    bare.require_absolute = true;
    EXPECT_FALSE(run_to_completion(rel));
    EXPECT_FALSE(run_to_completion(bare));
    bare.program = "/bin/sh";
    EXPECT_TRUE(run_to_completion(bare));
}

TEST(ProcessStart, FailuresToStartAreErrors) {
    REQUIRE_POSIX_TOOLS();
    TempDir tmp;
    test::write_file(tmp / "not-executable", "#!/bin/sh\necho hi\n");
    fs::permissions(tmp / "not-executable", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    struct Case {
        const char* what;
        Command cmd;
    };
    auto with = [](fs::path program, std::optional<fs::path> wd = std::nullopt) {
        Command c;
        c.program = std::move(program);
        c.working_dir = std::move(wd);
        return c;
    };
    const Case cases[] = {
        {"missing absolute path", with(tmp / "no-such-program")},
        {"missing bare name", with("vorna-no-such-program-on-path")},
        {"a folder", with(tmp.path())},
        {"a file without execute permission", with(tmp / "not-executable")},
        {"a missing working folder", with("/bin/sh", tmp / "no-such-folder")},
        {"an empty program", with(fs::path())},
    };
    for (const Case& c : cases) {
        auto run = run_to_completion(c.cmd);
        EXPECT_FALSE(run) << c.what;
        if (!run) {
            EXPECT_NE(run.error().find("os error"), std::string::npos) << c.what << ": " << run.error();
        }
        auto spawned = spawn_detached(c.cmd);
        EXPECT_FALSE(spawned) << c.what << " (detached)";
    }
}

TEST(SpawnDetached, ChildOutlivesUsAndIsListedByItsFullImageName) {
    REQUIRE_POSIX_TOOLS();
    TempDir tmp;
    const std::string name = "VornaAgent-long-name-test.exe";  // longer than the kernel's 15-byte name
    const fs::path exe = test::copy_program(test::which_sleep(), tmp / name);
    Command cmd;
    cmd.program = exe;
    cmd.args = {"30"};
    cmd.no_window = true;
    auto pid = spawn_detached(cmd);
    ASSERT_TRUE(pid) << pid.error();
    test::ProcessReaper reaper;
    reaper.add(*pid);

    EXPECT_TRUE(process_alive(*pid));
    const test::ProcStat st = test::proc_stat(*pid);
    EXPECT_NE(st.ppid, current_process_id()) << "the child must not be ours to reap";
    EXPECT_EQ(st.session, *pid) << "no_window gives the child its own session";
    EXPECT_TRUE(test::listed(*pid, name));
    EXPECT_EQ(image_name_of(*pid), name);

    // Replacing the file under a running program keeps its image name.
    fs::remove(exe);
    EXPECT_EQ(image_name_of(*pid), name);

    EXPECT_FALSE(wait_process_exit(*pid, 20));
    ASSERT_TRUE(terminate_process(*pid));
    EXPECT_TRUE(wait_process_exit(*pid, 10000));
    EXPECT_FALSE(process_alive(*pid));
    EXPECT_FALSE(test::listed_pid(*pid));
    EXPECT_EQ(image_name_of(*pid), std::nullopt);
}

TEST(SpawnDetached, PassesArgumentsAndWorkingFolder) {
    REQUIRE_POSIX_TOOLS();
    TempDir tmp;
    Command cmd = shell(R"sh(printf '%s\0' "$(pwd -P)" "$@" > out.tmp && mv out.tmp out)sh", {"a b", "", "c\"d"});
    cmd.working_dir = tmp.path();
    cmd.std_out = Stdio::Capture;  // nobody would read it: taken as Null
    auto pid = spawn_detached(cmd);
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(test::eventually([&] { return fs::exists(tmp / "out"); }));
    const std::vector<std::string> expected = {tmp.path().string(), "a b", "", "c\"d"};
    EXPECT_EQ(test::split_nul(test::read_file(tmp / "out")), expected);
}

TEST(ProcessById, ZombieCountsAsEnded) {
    REQUIRE_POSIX_TOOLS();
    TempDir tmp;
    const std::string name = "vorna-zombie-" + std::to_string(current_process_id()) + ".exe";
    const fs::path exe = test::copy_program(test::which_sleep(), tmp / name);
    // The shell becomes a sleep that never reaps its ended child. Nothing
    // between the start of the child and the exec waits for a process, so the
    // shell itself never reaps it either.
    Command cmd = shell(R"("$1" 0 & echo $! > "$2"; exec "$1" 30)", {exe.string(), (tmp / "pid").string()});
    auto parent = spawn_detached(cmd);
    ASSERT_TRUE(parent) << parent.error();
    test::ProcessReaper reaper;
    reaper.add(*parent);
    ASSERT_TRUE(test::eventually([&] { return test::read_file(tmp / "pid").ends_with("\n"); }));
    const auto zombie = static_cast<ProcessId>(std::stoul(test::read_file(tmp / "pid")));
    ASSERT_TRUE(test::eventually([&] { return test::proc_stat(zombie).state == 'Z'; }));

    EXPECT_FALSE(process_alive(zombie));
    EXPECT_TRUE(wait_process_exit(zombie, 10000));
    EXPECT_FALSE(test::listed_pid(zombie));
    EXPECT_EQ(image_name_of(zombie), std::nullopt);
    EXPECT_TRUE(process_alive(*parent));
}

TEST(ProcessById, IdsThatNameNoSingleProcessAreNeverSignalled) {
    // 0 would be our own process group, 0xFFFFFFFF (-1) every process we may signal.
    for (ProcessId pid : {ProcessId{0}, ProcessId{0xFFFFFFFFu}, ProcessId{0x80000000u}}) {
        EXPECT_FALSE(process_alive(pid)) << pid;
        EXPECT_FALSE(terminate_process(pid)) << pid;
        EXPECT_TRUE(wait_process_exit(pid, 0)) << pid;
        EXPECT_EQ(image_name_of(pid), std::nullopt) << pid;
    }
    EXPECT_TRUE(process_alive(current_process_id()));
}

TEST(ProcessSnapshot, ListsThisProcessUnderItsFileName) {
    REQUIRE_POSIX_TOOLS();
    const auto exe = current_exe_path();
    ASSERT_TRUE(exe);
    const std::string name = exe->filename().string();
    EXPECT_EQ(image_name_of(current_process_id()), name);
    EXPECT_TRUE(test::listed(current_process_id(), name));
}

// A process of another user is listed with that user as its owner, and does
// not run in this program's session wherever its executable lies.
TEST(ProcessSnapshot, AnotherUsersProcessIsNotThisSessions) {
    REQUIRE_POSIX_TOOLS();
    if (current_process_owner() != 0) GTEST_SKIP() << "starts a process as another user: needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
    static constexpr std::uint32_t kNobody = 65534;
    Command cmd;
    cmd.program = "/usr/bin/setpriv";
    cmd.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", test::which_sleep().string(), "30"};
    cmd.no_window = true;
    auto pid = spawn_detached(cmd);
    ASSERT_TRUE(pid) << pid.error();
    test::ProcessReaper reaper;
    reaper.add(*pid);
    const auto entry = test::listed_entry(*pid, [](const ProcessEntry& p) { return p.owner == kNobody; });
    ASSERT_TRUE(entry) << "setpriv becomes the sleep, owned by nobody";
    EXPECT_FALSE(in_own_session(*entry, entry->executable.parent_path()));
    EXPECT_FALSE(in_own_session(*entry, "/"));

    ProcessEntry ours = *entry;
    ours.owner = current_process_owner();
    EXPECT_TRUE(in_own_session(ours, entry->executable.parent_path())) << "only the owner differs";
}

TEST(WindowsCommandLine, MsvcQuotingRules) {
    struct Case {
        std::vector<std::string> args;
        std::string tail;  // after the quoted program
    };
    const Case cases[] = {
        {{}, ""},
        {{"/F", "/IM", "VornaAgent.exe", "/T"}, " /F /IM VornaAgent.exe /T"},
        {{"/FI", "IMAGENAME eq TarkoInputHelper.exe", "/NH"}, " /FI \"IMAGENAME eq TarkoInputHelper.exe\" /NH"},
        {{""}, " \"\""},
        {{"/C", "start", "", "/MIN"}, " /C start \"\" /MIN"},
        {{"a\"b"}, " \"a\\\"b\""},
        {{"C:\\dir\\file"}, " C:\\dir\\file"},
        {{"C:\\dir with blank\\"}, " \"C:\\dir with blank\\\\\""},
        {{"back\\\"quote"}, " \"back\\\\\\\"quote\""},
        {{"tab\tand\nfeed"}, " \"tab\tand\nfeed\""},
        {{"it's"}, " it's"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows_command_line("C:\\Windows\\System32\\taskkill.exe", c.args),
                  "\"C:\\Windows\\System32\\taskkill.exe\"" + c.tail);
    }
}

}  // namespace
}  // namespace vorna
