// Hosting while the service stops answering the 4 s session-status poll:
// the unanswered polls are counted frame by frame on the fake clock, the
// status line says so after three in a row and goes back once the service
// answers again,
// and the hosting state, the streamer flag and the stored link stay.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/job_control.h"
#include "jobs/threads.h"
#include "store/device_link.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

using test::closing;
using test::live_stats;

const std::string kFirstFailure = "session status: the service does not answer";

class ServiceUnreachable : public test::WindowTest {
protected:
    void SetUp() override {
        VORNA_NEEDS_ACCOUNT_HEADER();
        sign_in();
        store_session_strings();
        app_.version_ok = true;
        app_.last_update_check = clock_->now();
        app_.last_profile_refresh = clock_->now();
        app_.avatar_texture_url = app_.avatar_url;  // already loaded: no avatar fetch
        set_agent_running(true);                      // the streamer runs throughout
        send(live_stats());
        app_.status_text = "This PC is reachable";
        frame();
        ASSERT_TRUE(app_.session_hosting);
        answer();  // the first poll, started by that frame
        stored_before_ = load_link_credentials()->fields;
    }

    // The running poll reports, then the next one is due and starts.
    void report(JobMsg msg) {
        ASSERT_EQ(jobs_->count(THREAD_STATS), polls_ + 1) << "one poll runs";
        send_from(THREAD_STATS, std::move(msg));
        end_jobs(THREAD_STATS);
        ++polls_;
        after(4s);
    }
    void fail() { report(SessionStatsFailed{}); }
    void answer(bool live = true) {
        SessionStats s = live ? live_stats() : SessionStats{};
        if (live) s.current = s.total = s.peak = 1;
        report(s);
    }

    // Nothing of the hosting state has moved.
    void expect_still_hosting() {
        EXPECT_TRUE(app_.session_hosting);
        EXPECT_EQ(app_.active_code, "ABC123");
        EXPECT_TRUE(agent_running.load());
        EXPECT_FALSE(app_.streamer_missing_since);
        EXPECT_EQ(jobs_->count(THREAD_END_SESSION), 0u);
        EXPECT_EQ(load_link_credentials()->fields, stored_before_) << "the stored link is left alone";
    }

    std::size_t polls_ = 0;
    nlohmann::json stored_before_;
};

TEST_F(ServiceUnreachable, ThreeFailedPollsInARowSayItUntilOneIsAnswered) {
    fail();
    fail();
    EXPECT_EQ(app_.status_text, "This PC is reachable") << "two failures may be a blip";
    fail();
    EXPECT_EQ(app_.status_text, "Cannot reach the service — viewers may not be able to join");
    expect_still_hosting();
    for (int i = 0; i < 20; ++i) fail();  // 80 s of silence
    EXPECT_EQ(app_.status_text, SERVICE_UNREACHABLE);
    expect_still_hosting();
    EXPECT_EQ(log_.count(kFirstFailure), 1u) << "the first failure is logged, not every poll";

    answer();
    EXPECT_EQ(app_.status_text, "This PC is reachable") << "the line goes back to what it said";
    EXPECT_EQ(app_.current_viewers, 1u);
    expect_still_hosting();
    EXPECT_EQ(log_.count("session status: the service answers again after 23 failed polls"), 1u);
    answer();
    EXPECT_EQ(log_.count(kFirstFailure), 1u);

    // A second outage is a run of its own: logged again, shown after three.
    fail();
    EXPECT_EQ(log_.count(kFirstFailure), 2u);
    fail();
    answer();
    fail();
    fail();
    EXPECT_EQ(app_.status_text, "This PC is reachable") << "failures are counted in a row";
    fail();
    EXPECT_EQ(app_.status_text, SERVICE_UNREACHABLE);
    // A reply that the session is not live answers too; the session rules
    // stay as they are (the hosting state ends by the streamer rule only).
    answer(false);
    EXPECT_EQ(app_.status_text, "This PC is reachable");
    EXPECT_TRUE(app_.session_hosting);

    // So is a refusal (an unknown device, an error under 500): the service
    // is there, and nothing else changes.
    for (int i = 0; i < 3; ++i) fail();
    ASSERT_EQ(app_.status_text, SERVICE_UNREACHABLE);
    report(SessionStatsFailed{true});
    EXPECT_EQ(app_.status_text, "This PC is reachable");
    EXPECT_EQ(log_.count("session status: the service answers again after 3 failed polls"), 2u);
    report(SessionStatsFailed{true});
    report(SessionStatsFailed{true});
    report(SessionStatsFailed{true});
    EXPECT_EQ(app_.status_text, "This PC is reachable") << "refusals never count as no answer";
    expect_still_hosting();
}

TEST_F(ServiceUnreachable, AStatusShownMeanwhileIsKeptAndNotCoveredAgain) {
    for (int i = 0; i < 3; ++i) fail();
    ASSERT_EQ(app_.status_text, SERVICE_UNREACHABLE);
    send(KickResult{"Kick failed (network)", "", false});
    fail();
    fail();
    EXPECT_EQ(app_.status_text, "Kick failed (network)") << "the newer text is not covered every 4 s";
    answer();
    EXPECT_EQ(app_.status_text, "Kick failed (network)") << "nor replaced when the service is back";
}

TEST_F(ServiceUnreachable, EndingTheSessionEndsTheLineAndLateFailuresCountForNothing) {
    for (int i = 0; i < 3; ++i) fail();
    ASSERT_EQ(app_.status_text, SERVICE_UNREACHABLE);
    const JobTag poll = tag_of(THREAD_STATS);
    make_unavailable(app_);
    EXPECT_EQ(app_.status_text, "Making unavailable…");
    EXPECT_EQ(app_.stats_poll_failures, 0u);
    send(SessionStatsFailed{}, poll);  // the poll that ran for the ended session
    send_from(THREAD_END_SESSION, SessionStats{});
    send_from(THREAD_END_SESSION, closing("Session ended", "Unavailable"));
    frame();
    EXPECT_EQ(app_.stats_poll_failures, 0u);
    EXPECT_EQ(app_.status_text, "Unavailable");

    // Cleared by a rule that sets no status of its own: the line goes back.
    app_.status_text = "This PC is reachable";
    send(live_stats());
    frame();
    for (int i = 0; i < 3; ++i) {
        send(SessionStatsFailed{}, JobTag{0, app_.session_generation, 0});
        frame();
    }
    ASSERT_EQ(app_.status_text, SERVICE_UNREACHABLE);
    app_.clear_live_session();
    EXPECT_EQ(app_.status_text, "This PC is reachable");
}

}  // namespace
}  // namespace vorna
