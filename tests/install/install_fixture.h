// Shared pieces of the update and uninstall suites: an isolated service
// environment with private sealing keys and a system folder without
// PowerShell, a run of a job body that must send exactly one report, and
// copies of this test program that play the running executable (or the
// input helper) in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/job_msg.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "procs/system_tools.h"
#include "service/service_fixture.h"
#include "support/test_env.h"

namespace vorna::test {

namespace fs = std::filesystem;

// Where a child run of this program writes what it has to tell.
inline constexpr const char* kChildOutEnv = "VORNA_TEST_CHILD_OUT";
// The parent's SystemRoot, for a child run (Wine gives every new process
// the SystemRoot of its own Windows folder).
inline constexpr const char* kChildSystemRootEnv = "VORNA_TEST_SYSTEM_ROOT";
// What joins the parts of an update's report.
inline const std::string kDot = " \u00B7 ";

class InstallTest : public ServiceTest {
protected:
    // The system folder is one of the test's own: the system's taskkill,
    // tasklist and icacls (the build's stand-ins on POSIX), but no
    // PowerShell. An update or uninstall that gets as far as its PowerShell
    // script fails to start it instead of ending the test program, and no
    // PowerShell touches the machine's Desktop or Start Menu.
    InstallTest() {
        env_.set("VORNA_SEAL_USER_DIR", path_utf8(root() / "seal-user"));
        env_.set("VORNA_SEAL_MACHINE_DIR", path_utf8(root() / "seal-machine"));
        env_.set("ProgramFiles", path_utf8(root() / "ProgramFiles"));
        env_.set(kChildOutEnv, path_utf8(root() / "child-out.json"));
        const fs::path tools = root() / "SystemRoot" / "System32";
        fs::create_directories(tools);
        for (const char* name : {"taskkill.exe", "tasklist.exe", "icacls.exe"}) {
            const fs::path from = system_tool_path(name);
            if (from.is_absolute() && fs::is_regular_file(from)) fs::copy_file(from, tools / name);
        }
        env_.set("SystemRoot", path_utf8(root() / "SystemRoot"));
    }

    fs::path profile() const { return root() / "Profile"; }

    // Runs a job body with a fresh channel; the body must send exactly one
    // report and nothing else.
    static JobReport one_report(const std::function<void(JobSender)>& body) {
        auto [tx, rx] = make_job_channel();
        body(tx.clone());
        auto first = rx.try_recv();
        EXPECT_TRUE(first.has_value()) << "no message";
        EXPECT_FALSE(rx.try_recv().has_value()) << "more than one message";
        if (!first) return {};
        const JobReport* report = std::get_if<JobReport>(&*first);
        EXPECT_NE(report, nullptr) << "not a JobReport";
        return report ? *report : JobReport{};
    }

    // A copy of this test program at `exe`, to run as a child.
    static void copy_program(const fs::path& exe) {
        fs::create_directories(exe.parent_path());
        fs::copy_file(*current_exe_path(), exe, fs::copy_options::overwrite_existing);
    }

    // Runs one disabled child test in the program at `exe`, to its end; the
    // child takes this process's SystemRoot (see take_parent_system_root)
    // and, when one is given, works in `working_dir`.
    static RunOutput run_child(const fs::path& exe, const std::string& test_name,
                               const std::optional<fs::path>& working_dir = std::nullopt) {
        EnvGuard env;
        if (auto system_root = env_raw("SystemRoot")) env.set(kChildSystemRootEnv, *system_root);
        Command cmd;
        cmd.program = exe;
        cmd.working_dir = working_dir;
        cmd.args = {"--gtest_filter=" + test_name, "--gtest_also_run_disabled_tests"};
        cmd.std_in = Stdio::Null;
        cmd.std_out = Stdio::Capture;
        cmd.std_err = Stdio::Capture;
        auto run = run_to_completion(cmd);
        EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
        return run.ok() ? *run : RunOutput{-1, "", ""};
    }

    // What the child wrote, or an empty object.
    nlohmann::json child_out() const {
        const std::string text = read_file(root() / "child-out.json");
        auto j = nlohmann::json::parse(text, nullptr, false);
        return j.is_discarded() ? nlohmann::json::object() : j;
    }
};

// A report as JSON, for a child to hand it to its parent.
inline nlohmann::json report_json(const JobReport& r) {
    return {{"text", r.text},
            {"status", r.status ? nlohmann::json(*r.status) : nlohmann::json(nullptr)},
            {"base", r.base ? nlohmann::json(*r.base) : nlohmann::json(nullptr)},
            {"update_available", r.update_available},
            {"from_update_job", r.from_update_job},
            {"check_passed", r.check_passed}};
}

// In a child run: SystemRoot as the parent had it, for the guard's lifetime.
inline void take_parent_system_root(EnvGuard& env) {
    if (auto system_root = env_usable(kChildSystemRootEnv)) env.set("SystemRoot", *system_root);
}

// Writes the child's answer where the parent looks for it.
inline void write_child_out(const nlohmann::json& j) {
    const auto out = env_usable(kChildOutEnv);
    ASSERT_TRUE(out.has_value());
    write_file(u8path(*out), j.dump());
}

// Polls until the condition holds (see wait_until).
inline bool eventually(const std::function<bool()>& cond) { return wait_until(cond); }

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(path_utf8(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vorna::test
