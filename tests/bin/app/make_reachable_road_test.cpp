// The road of one "Make reachable" click, frame by frame: the version check
// first, then the go-live, the update or the cancellation.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/job_control.h"
#include "jobs/threads.h"
#include "store/markers.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

using test::check_report;
using test::closing;
using test::live_stats;

class MakeReachableRoad : public test::WindowTest {
protected:
    void SetUp() override {
        VORNA_NEEDS_ACCOUNT_HEADER();
        sign_in();
        app_.version_ok = true;  // the start-up check passed
        app_.last_update_check = clock_->now();
        app_.status_text = "Signed in";
    }
    void click() {
        on_make_reachable(app_);
        frame();
    }
};

TEST_F(MakeReachableRoad, CheckThenGoLiveThenHosting) {
    click();
    EXPECT_EQ(app_.status_text, "Checking…");
    EXPECT_EQ(app_.phase_text, "Checking…");
    EXPECT_TRUE(app_.go_live_pending);
    EXPECT_TRUE(app_.busy);
    // Busy frames ask for a repaint after 16 ms, so the window keeps drawing while the check runs.
    EXPECT_EQ(frame_.repaint_delay(), std::chrono::milliseconds(16)) << "busy frames repaint sooner";
    // The click starts exactly one update job and no go-live yet, because go_live_pending holds
    // the go-live until the check reports.
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);

    JobReport passed = check_report(true, false, "Host GUI already current (v0.5.63)", "Up to date");
    passed.base = "https://svc.test";
    send_from("vorna-update", passed);
    after(1s);
    // The check's report released the busy state and went on to the go-live.
    EXPECT_FALSE(app_.go_live_pending);
    ASSERT_EQ(jobs_->count("vorna-go-live"), 1u);
    const auto go_live = jobs_->last("vorna-go-live");
    // The account's config does not set always_reachable_for_account, so the go-live is started
    // with the flag false. The last test shows the other case.
    EXPECT_EQ(go_live->inputs.flag_of("always_reachable"), false);
    EXPECT_EQ(app_.status_text, "Making reachable…");
    EXPECT_EQ(app_.phase_text, "Starting host session…");
    EXPECT_TRUE(app_.busy);
    // worker_job holds the go-live job's identifier, which ties that job's later reports to this
    // click.
    EXPECT_EQ(app_.worker_job, go_live->tag.job);

    send_from("vorna-go-live", live_stats());
    send_from("vorna-go-live", live_stats());
    // The closing report's first text becomes the phase line and its second the status line. The
    // code in brackets, ABC123, is the one expected in active_code.
    send_from("vorna-go-live", closing("Reachable · agent started (ABC123)", "This PC is reachable"));
    after(1s);
    EXPECT_TRUE(app_.session_hosting);
    EXPECT_EQ(app_.active_code, "ABC123");
    EXPECT_TRUE(agent_running.load());
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(worker_running.load());
    EXPECT_EQ(app_.status_text, "This PC is reachable");
    EXPECT_EQ(app_.phase_text, "Reachable · agent started (ABC123)");

    // The viewers are polled at once (the poll timer never ran) with the
    // stored link's credentials, then every 4 s, one poll at a time.
    ASSERT_EQ(jobs_->count("vorna-stats"), 1u);
    const auto poll = jobs_->last("vorna-stats");
    EXPECT_EQ(poll->inputs.text_of("device_id"), "device-0001");
    EXPECT_EQ(poll->inputs.text_of("device_secret"), "secret-0123456789abcdef");
    EXPECT_EQ(poll->inputs.text_of("base"), "https://svc.test");
    // The poll is tagged with the current session generation.
    EXPECT_EQ(poll->tag.session, app_.session_generation);
    // Once the poll has ended, the next one waits out the 4 s interval: after 3 s there is still
    // one poll, and at 4 s a second one starts.
    end_jobs("vorna-stats");  // the poll ended
    after(3s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 1u);
    after(1s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 2u);
}

// An available update stops the go-live. A second update job is started with mode "2", and the app
// is kept offline while it installs.
TEST_F(MakeReachableRoad, TheCheckFindsAnUpdate) {
    click();
    send_from("vorna-update", check_report(true, true, "Update available", "Update available"));
    after(1s);
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_EQ(jobs_->count("vorna-go-live"), 0u);
    ASSERT_EQ(jobs_->count("vorna-update"), 2u);
    EXPECT_EQ(jobs_->last("vorna-update")->inputs.text_of("mode"), "2");
    EXPECT_TRUE(app_.stay_offline);
    EXPECT_EQ(app_.status_text, "Installing update…");
    EXPECT_TRUE(app_.busy);
}

TEST_F(MakeReachableRoad, AFailedCheckCancelsThePendingGoLive) {
    click();
    send_from("vorna-update", check_report(false, false, "Service unreachable: timed out"));
    // A single frame is enough here for the failed report to take effect, with no clock advance.
    frame();
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_EQ(jobs_->count("vorna-go-live"), 0u);
    EXPECT_EQ(app_.status_text, "Checking…") << "a failed check leaves the status line";
    EXPECT_EQ(app_.phase_text, "Service unreachable: timed out");
    EXPECT_TRUE(log_.has("pending go-live cancelled — version check failed"));
    EXPECT_FALSE(app_.version_ok);
}

// The session comes up but the streamer does not. The same failure text goes to both lines,
// hosting is not set, and busy is released.
TEST_F(MakeReachableRoad, TheStreamerFailsToStart) {
    click();
    send_from("vorna-update", check_report(true, false));
    frame();
    const std::string failed = "Session ready but streamer failed · agent start failed: no such file";
    send_from("vorna-go-live", closing(failed, failed));
    frame();
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_FALSE(app_.busy);
    EXPECT_EQ(app_.status_text, failed);
    EXPECT_EQ(app_.phase_text, failed);
}

// With always-reachable set, the go-live runs in its quiet form. The status line shows a
// background notice, the closing report's "ok" phase text is not shown, and the status returns to
// "Signed in".
TEST_F(MakeReachableRoad, AlwaysReachableGoLiveReportsInItsQuietForm) {
    app_.config.always_reachable_for_account = true;
    click();
    send_from("vorna-update", check_report(true, false));
    frame();
    EXPECT_EQ(app_.status_text, "Starting in the background…");
    EXPECT_EQ(jobs_->last("vorna-go-live")->inputs.flag_of("always_reachable"), true);
    send_from("vorna-go-live", live_stats());
    send_from("vorna-go-live", closing("ok", "Signed in"));
    frame();
    EXPECT_EQ(app_.status_text, "Signed in");
    EXPECT_EQ(app_.phase_text, "");
    EXPECT_TRUE(app_.session_hosting);
}

}  // namespace
}  // namespace vorna
