// The sign-in confirmed by a real browser: the job opens the pairing page
// (through a recording xdg-open), headless chromium driven by selenium opens
// that page and clicks its confirm button, and the job ends signed in.
#include <gtest/gtest.h>

#include <thread>

#include "jobs/sign_in.h"
#include "loopback/jobs_fixture.h"
#include "platform/env.h"
#include "platform/process.h"
#include "procs/system_tools.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// The first absolute PATH entry holding the program, or nothing.
std::optional<fs::path> on_path(const std::string& name) {
    const auto path = env_raw("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        const std::size_t end = std::min(path->find(':', start), path->size());
        const fs::path dir = path->substr(start, end - start);
        std::error_code ec;
        if (dir.is_absolute() && fs::is_regular_file(dir / name, ec)) return dir / name;
        start = end + 1;
    }
    return std::nullopt;
}

class BrowserSignInTest : public test::JobsTest {};

TEST_F(BrowserSignInTest, ChromiumConfirmsThePairingPage) {
    VORNA_POSIX_ONLY("drives Debian's chromium");
    std::optional<fs::path> chromium = on_path("chromium");
    if (!chromium) chromium = on_path("chromium-browser");
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup-deps installs it)";
    const std::optional<fs::path> driver = on_path("chromedriver");
    ASSERT_TRUE(driver) << "chromium-driver is missing beside chromium";

    install_url_recorder();
    const std::string base = dev().base_url();
    std::thread job([&] { run_sign_in(sender(), base); });

    ASSERT_TRUE(test::eventually([&] { return !opened_urls().empty(); }));
    const std::string page = opened_urls()[0];
    EXPECT_EQ(page.rfind(base + "/pair/", 0), 0u) << page;

    // Debian's selenium belongs to Debian's own python3.
    const fs::path python = fs::exists("/usr/bin/python3") ? fs::path("/usr/bin/python3") : fs::path("python3");
    Command browse = system_command(python.string());
    browse.args = {VORNA_CONFIRM_PAIRING_SCRIPT, page, chromium->string(), driver->string(),
                   (root() / "chromium-profile").string()};
    browse.working_dir = root();
    auto ran = run_to_completion(browse);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_bytes;
    const bool confirmed = ran->stdout_bytes.find("confirmed") != std::string::npos;
    EXPECT_TRUE(confirmed) << ran->stdout_bytes << ran->stderr_bytes;
    if (!confirmed) {
        // End the job's wait at once; the test has failed already.
        (void)dev().confirm_pairing(page.substr(page.rfind('/') + 1), "not by the browser");
    }
    job.join();

    EXPECT_EQ(drain(), (std::vector<JobMsg>{status_note("Sign in with Quorvex in the browser\xE2\x80\xA6"),
                                            test::report("Signed in as DevUser", "Ready", base)}));
    const auto stored = link_file();
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored.value("username", ""), "DevUser");
}

}  // namespace
}  // namespace vorna
