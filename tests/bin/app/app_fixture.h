// Shared fixture of the window's scenario tests: an isolated environment,
// the window's state built with a clock the test advances and a starter that
// records job starts, a headless frame, messages fed into the job channel,
// and a view of the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/app/frame_adapter.h"
#include "bin/app/host_app.h"
#include "bin/app/seams.h"
#include "jobs/job_msg.h"
#include "support/test_env.h"

namespace vorna::test {

using namespace std::chrono_literals;

// Turns the log on for its lifetime and shows the lines appended meanwhile.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages of the new lines, without their time stamps, oldest first.
    std::vector<std::string> lines() const;
    bool has(std::string_view message) const;
    std::size_t count(std::string_view message) const;

private:
    bool was_on_;
    std::uintmax_t start_ = 0;
};

// Whether the account header is derived from the stored link in this build
// (its body lives with the profile job). Tests that need a signed-in window
// skip until it is.
bool account_header_built();
#define VORNA_NEEDS_ACCOUNT_HEADER() \
    do { \
        if (!::vorna::test::account_header_built()) GTEST_SKIP() << "the account header is not built yet"; \
    } while (0)

// The frame update's process-wide flags, false before and after each test
// (and the agent watch's record of its probes, none).
void reset_process_flags();

class WindowTest : public IsolatedEnv {
protected:
    WindowTest();
    ~WindowTest() override;

    // Stores a usable device link (device id, secret, base and account).
    void link_pc(std::string_view username = "Ann", std::string_view avatar = "https://img.test/ann.png",
                 std::string_view base = "https://svc.test");
    // The window as if that link had been found at start-up.
    void sign_in();
    // Adds a live session's code and viewer link to the stored link, and
    // tells whether the stored link still holds either.
    void store_session_strings();
    bool stored_session_strings() const;

    // Queues a message as the job with that tag would send it.
    void send(JobMsg msg, JobTag tag = {});
    // The tag of the last start of a thread (fails the test when none).
    JobTag tag_of(std::string_view thread) const;
    // Sends through the last started job of a thread.
    void send_from(std::string_view thread, JobMsg msg);
    // Ends every recorded job of a thread without running it (its thread ended).
    void end_jobs(std::string_view thread);
    // Runs the recorded jobs of a thread that have not run, on this thread.
    void run_jobs(std::string_view thread);

    // One frame (steps 1 to 20, no screens) on a fresh headless frame.
    void frame();
    void frames(int n);
    // Advances the clock, then runs one frame.
    void after(Clock::duration d);

    // Messages that arrived since the last drain (without applying them).
    std::vector<JobMsg> pending();

    fs::path data_folder() const { return local_app_data() / "Quorvex" / "VornaLink"; }
    fs::path service_folder() const { return program_data() / "Quorvex" / "VornaHost"; }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingJobStarter> jobs_ = std::make_shared<RecordingJobStarter>();
    HostApp app_{AppSeams{clock_, jobs_}};
    HeadlessFrame frame_;
    LogCapture log_;
};

// A closing report of a worker job with a text and a status.
JobReport closing(std::string text, std::optional<std::string> status = std::nullopt);
// The update job's report of a version check.
JobReport check_report(bool passed, bool update = false, std::string text = "check text",
                       std::optional<std::string> status = std::nullopt);

// Live or ended session statistics.
SessionStats live_stats(std::string code = "ABC123", std::string link = "https://v.test/?code=ABC123");

}  // namespace vorna::test
