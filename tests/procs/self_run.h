// Runs this test program again as a child: one disabled test, chosen by a
// filter, does the child's part when the environment asks for it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/system.h"

namespace vorna::test {

inline Command self_command(const std::filesystem::path& program, const std::string& filter) {
    Command cmd;
    cmd.program = program;
    cmd.args = {"--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"};
    cmd.std_in = Stdio::Null;
    cmd.std_out = Stdio::Capture;
    cmd.std_err = Stdio::Capture;
    return cmd;
}

inline std::filesystem::path self_program() {
    auto exe = current_exe_path();
    return exe ? *exe : std::filesystem::path();
}

}  // namespace vorna::test
