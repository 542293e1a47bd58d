// The build's stand-ins for taskkill, tasklist and icacls, run for real
// through system_command against processes and files of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/system.h"
#include "proc_helpers.h"
#include "procs/system_tools.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

class WinrootTools : public test::IsolatedEnv {
protected:
    void SetUp() override {
        VORNA_POSIX_ONLY("the taskkill, tasklist and icacls stand-ins exist only on POSIX; Windows runs the real tools");
        REQUIRE_POSIX_TOOLS();
        ASSERT_TRUE(fs::exists(default_system_root() / "System32" / "taskkill.exe")) << "build the winroot target";
    }

    static RunOutput run(std::string_view tool, std::vector<std::string> args) {
        Command cmd = system_command(tool);
        cmd.args = std::move(args);
        auto r = run_to_completion(cmd);
        EXPECT_TRUE(r) << tool << ": " << r.error();
        return r ? *r : RunOutput{};
    }

    // A unique image name for this test process, so parallel suites never meet.
    static std::string unique(const std::string& stem) {
        return "vorna-" + stem + "-" + std::to_string(current_process_id()) + ".exe";
    }

    ProcessId start(const fs::path& exe, std::vector<std::string> args) {
        Command cmd;
        cmd.program = exe;
        cmd.args = std::move(args);
        auto pid = spawn_detached(cmd);
        EXPECT_TRUE(pid) << pid.error();
        return pid ? reaper_.add(*pid) : 0;
    }

    test::ProcessReaper reaper_;
};

TEST_F(WinrootTools, TasklistAndTaskkillFindAndEndEveryProcessOfAnImageName) {
    const std::string name = unique("kill");
    const fs::path exe = test::copy_program(test::which_sleep(), tmp_ / name);
    std::vector<ProcessId> pids;
    for (int i = 0; i < 3; ++i) pids.push_back(start(exe, {"60"}));
    for (ProcessId pid : pids) ASSERT_TRUE(test::eventually([&] { return test::listed(pid, name); }));

    // Rows as Windows prints them: image name, pid, session name, session number, memory.
    RunOutput list = run("tasklist", {"/FI", "IMAGENAME eq " + name, "/NH"});
    std::vector<ProcessId> rows;
    std::istringstream lines(list.stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        std::istringstream cols(line);
        std::string image, session, number, mem, unit;
        unsigned long pid = 0;
        cols >> image >> pid >> session >> number >> mem >> unit;
        EXPECT_EQ(image, name) << line;
        EXPECT_EQ(session + " " + number + " " + unit, "Console 1 K") << line;
        rows.push_back(static_cast<ProcessId>(pid));
    }
    std::sort(rows.begin(), rows.end());
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(rows, pids) << list.stdout_bytes;

    // One name that matched three processes counts once.
    EXPECT_EQ(kill_by_image_names(std::vector<std::string_view>{name}, 0), 1u);
    for (ProcessId pid : pids) EXPECT_TRUE(wait_process_exit(pid, 10000)) << pid;

    list = run("tasklist", {"/FI", "IMAGENAME eq " + name, "/NH"});
    EXPECT_EQ(list.stdout_bytes, "INFO: No tasks are running which match the specified criteria.\n");

    RunOutput kill = run("taskkill", {"/F", "/IM", name, "/T"});
    EXPECT_EQ(kill.exit_code, 128);
    EXPECT_EQ(kill.stdout_bytes, "");
    EXPECT_EQ(kill.stderr_bytes, "ERROR: The process \"" + name + "\" not found.\n");
}

TEST_F(WinrootTools, TaskkillEndsTheTreeAndReportsEachProcess) {
    const std::string name = unique("tree");
    const fs::path exe = test::copy_program("/bin/sh", tmp_ / name);
    const fs::path pid_file = tmp_ / "child.pid";
    const ProcessId parent =
        start(exe, {"-c", R"(sleep 60 & echo $! > "$0.tmp"; mv "$0.tmp" "$0"; wait)", pid_file.string()});
    ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file); }));
    const auto child = reaper_.add(static_cast<ProcessId>(std::stoul(test::read_file(pid_file))));

    RunOutput kill = run("taskkill", {"/F", "/IM", name, "/T"});
    EXPECT_EQ(kill.exit_code, 0) << kill.stderr_bytes;
    EXPECT_NE(kill.stdout_bytes.find("SUCCESS: The process \"" + name + "\" with PID " + std::to_string(parent) +
                                     " has been terminated.\n"),
              std::string::npos)
        << kill.stdout_bytes;
    EXPECT_NE(kill.stdout_bytes.find("SUCCESS: The process with PID " + std::to_string(child) +
                                     " (child process of PID " + std::to_string(parent) + ") has been terminated.\n"),
              std::string::npos)
        << kill.stdout_bytes;
    EXPECT_TRUE(wait_process_exit(parent, 10000));
    EXPECT_TRUE(wait_process_exit(child, 10000));
}

TEST_F(WinrootTools, TaskkillSparesItsOwnParentChain) {
    const std::string name = unique("chain");
    const fs::path exe = test::copy_program("/bin/sh", tmp_ / name);
    Command cmd;
    cmd.program = exe;
    cmd.args = {"-c", R"("$0" /F /IM "$1" /T; echo "exit $?")", system_tool_path("taskkill.exe").string(), name};
    auto r = run_to_completion(cmd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "exit 128\n");
    EXPECT_EQ(r->stderr_bytes, "ERROR: The process \"" + name + "\" not found.\n");
}

TEST_F(WinrootTools, IcaclsLeavesFilesAndFoldersToTheirOwner) {
    const fs::path file = tmp_ / "device.json";
    const fs::path folder = tmp_ / "VornaHost";
    test::write_file(file, "{}");
    fs::create_directories(folder);
    const std::vector<std::vector<std::string>> calls = {
        {"/inheritance:r"},
        {"/grant:r", "*S-1-5-18:(F)"},
        {"/grant:r", "*S-1-5-32-544:(OI)(CI)(F)"},
        {"/grant:r", "TESTPC\\tester:(F)"},
    };
    for (const fs::path& target : {file, folder}) {
        const bool is_dir = fs::is_directory(target);
        for (const auto& call : calls) {
            fs::permissions(target, fs::perms::all, fs::perm_options::replace);
            std::vector<std::string> args{target.string()};
            args.insert(args.end(), call.begin(), call.end());
            RunOutput out = run("icacls", args);
            EXPECT_EQ(out.exit_code, 0) << call[0] << " " << out.stderr_bytes;
            EXPECT_EQ(out.stdout_bytes, "processed file: " + target.string() +
                                            "\nSuccessfully processed 1 files; Failed processing 0 files\n");
            const fs::perms expected =
                is_dir ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(fs::status(target).permissions(), expected) << target << " " << call[0];
        }
    }
    const std::string missing = (tmp_ / "missing.json").string();
    RunOutput out = run("icacls", {missing, "/inheritance:r"});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.stderr_bytes, missing + ": The system cannot find the file specified.\n");
    EXPECT_EQ(out.stdout_bytes, "Successfully processed 0 files; Failed processing 1 files\n");
}

}  // namespace
}  // namespace vorna
