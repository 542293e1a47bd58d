#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "platform/env.h"
#include "procs/agent_control.h"
#include "self_run.h"
#include "support/test_env.h"

namespace vorna {
namespace {

constexpr const char* kExitEnv = "VORNA_TEST_DELAYED_EXIT";

// The child's part: start the delayed exit, report that the call returned,
// then wait; only the delayed exit can end this test with exit code 0.
TEST(DelayedExitChild, DISABLED_Run) {
    const auto which = env_usable(kExitEnv);
    if (!which) GTEST_SKIP() << "run by DelayedExit only";
    if (*which == "relaunch") {
        exit_after_relaunch();
    } else {
        exit_after_uninstall();
    }
    std::cout << "call returned" << std::endl;  // before the exit ends the process
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ADD_FAILURE() << "the process was not ended";
}

TEST(DelayedExit, EndsTheWholeProcessWithCodeZero) {
    for (const char* which : {"relaunch", "uninstall"}) {
        test::EnvGuard env;
        env.set(kExitEnv, which);
        auto run = run_to_completion(test::self_command(test::self_program(), "DelayedExitChild.DISABLED_Run"));
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->exit_code, 0) << which << "\n" << run->stdout_bytes << run->stderr_bytes;
        EXPECT_NE(run->stdout_bytes.find("call returned"), std::string::npos) << which;
        EXPECT_EQ(run->stdout_bytes.find("[  PASSED  ]"), std::string::npos) << which;  // ended mid-test
    }
}

}  // namespace
}  // namespace vorna
