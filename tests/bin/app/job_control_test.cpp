#include "bin/app/job_control.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "jobs/threads.h"
#include "store/device_link.h"
#include "store/markers.h"
#include "store/paths.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

using test::WindowTest;

class JobControl : public WindowTest {};

// ---- start_job -------------------------------------------------------------------

TEST_F(JobControl, StartJobAnnouncesAndStartsTheUpdateThread) {
    for (UpdateMode mode : {UpdateMode::UserCheck, UpdateMode::AutoCheck, UpdateMode::Apply}) {
        test::reset_process_flags();
        jobs_->clear();
        const JobTag tag{41, 2, 3};
        EXPECT_TRUE(start_job(*jobs_, app_.job_tx.tagged(tag), "https://b.test", mode));
        EXPECT_TRUE(worker_running.load());
        ASSERT_EQ(jobs_->threads(), std::vector<std::string>{"vorna-update"});
        const JobStart& s = jobs_->starts()[0];
        EXPECT_EQ(s.inputs.text_of("base"), "https://b.test");
        EXPECT_EQ(s.inputs.text_of("mode"), std::to_string(static_cast<int>(mode)));
        EXPECT_EQ(s.inputs.flag_of("from_update_job"), true);
        EXPECT_EQ(s.tag, tag);
        auto msgs = pending();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(std::get<JobStarted>(msgs[0]).kind, mode == UpdateMode::Apply ? "apply" : "check");
        EXPECT_EQ(vorna::tag_of(msgs[0]), tag);
    }
}

TEST_F(JobControl, StartJobRefusesWhileAWorkerRuns) {
    ASSERT_TRUE(try_take_worker());
    EXPECT_FALSE(start_job(*jobs_, app_.job_tx.clone(), "https://b.test", UpdateMode::AutoCheck));
    EXPECT_TRUE(jobs_->starts().empty());
    auto msgs = pending();
    ASSERT_EQ(msgs.size(), 1u);
    const auto& r = std::get<JobReport>(msgs[0]);
    EXPECT_EQ(r.text, "Already busy with an update job…");
    EXPECT_FALSE(r.status || r.base || r.update_available || r.from_update_job || r.check_passed);
    EXPECT_TRUE(worker_running.load()) << "the running worker keeps it";
}

TEST_F(JobControl, StartJobThatCannotStartItsThreadGivesWorkerRunningBack) {
    jobs_->refuse("vorna-update");
    EXPECT_TRUE(start_job(*jobs_, app_.job_tx.clone(), "https://b.test", UpdateMode::UserCheck));
    EXPECT_FALSE(worker_running.load());
    auto msgs = pending();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(std::get<JobStarted>(msgs[0]).kind, "check") << "the announcement comes first";
    EXPECT_EQ(std::get<JobReport>(msgs[1]).text, "Could not start update job");
}

// ---- start_version_check -----------------------------------------------------------

TEST_F(JobControl, VersionCheckWhileAWorkerRunsOnlySaysSo) {
    ASSERT_TRUE(try_take_worker());
    app_.status_text = "Signed in";
    start_version_check(app_);
    EXPECT_EQ(app_.phase_text, "Already checking…");
    EXPECT_EQ(app_.status_text, "Signed in");
    EXPECT_FALSE(app_.busy);
    EXPECT_TRUE(jobs_->starts().empty());
}

TEST_F(JobControl, VersionCheckTakesTheBusyStateAndReplacesOnlyUpdateStatuses) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "Checking…"},
        {"Update available", "Checking…"},
        {"Host GUI already current (v0.5.63)", "Checking…"},
        {"Signed in", "Signed in"},
        {"This PC is reachable", "This PC is reachable"},
    };
    for (const auto& c : cases) {
        test::reset_process_flags();
        jobs_->clear();
        app_.busy = false;
        app_.status_text = c.before;
        start_version_check(app_);
        EXPECT_EQ(app_.status_text, c.after) << c.before;
        EXPECT_EQ(app_.phase_text, "Checking…");
        EXPECT_TRUE(app_.busy);
        EXPECT_EQ(app_.busy_since, clock_->now());
        ASSERT_EQ(jobs_->count("vorna-update"), 1u);
        EXPECT_EQ(jobs_->starts()[0].inputs.text_of("mode"), "0");
        EXPECT_EQ(app_.worker_job, jobs_->starts()[0].tag.job) << "the check holds the busy state";
    }
}

// ---- request_apply -----------------------------------------------------------------------

TEST_F(JobControl, InstallUpdateIsRefusedWhileBusy) {
    app_.busy = true;
    request_apply(app_);
    EXPECT_EQ(app_.phase_text, "Busy — wait a moment…");
    app_.busy = false;
    ASSERT_TRUE(try_take_worker());
    request_apply(app_);
    EXPECT_EQ(app_.phase_text, "Busy — wait a moment…");
    EXPECT_TRUE(jobs_->starts().empty());
    EXPECT_FALSE(fs::exists(suppress_flag_path()));
    EXPECT_FALSE(app_.stay_offline);
}

TEST_F(JobControl, InstallUpdateKeepsThePcOfflineAndStartsTheApply) {
    app_.go_live_pending = true;
    app_.session_hosting = true;
    app_.active_code = "ABC";
    app_.total_viewers = 4;
    set_agent_running(true);

    request_apply(app_);

    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_TRUE(app_.busy);
    EXPECT_TRUE(fs::exists(suppress_flag_path())) << "the relaunched program stays offline";
    EXPECT_TRUE(app_.stay_offline);
    EXPECT_TRUE(app_.auto_host_fired);
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_EQ(app_.active_code, "");
    EXPECT_EQ(app_.total_viewers, 4u);
    EXPECT_FALSE(agent_running.load());
    EXPECT_EQ(app_.status_text, "Installing update…");
    EXPECT_EQ(app_.phase_text, "Installing update…");
    EXPECT_TRUE(log_.has("request_apply: Install update started"));
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    EXPECT_EQ(jobs_->starts()[0].inputs.text_of("mode"), "2");
    EXPECT_EQ(std::get<JobStarted>(pending().at(0)).kind, "apply");
}

TEST_F(JobControl, InstallUpdateClearsTheStoredInviteOnAJobThread) {
    link_pc();
    store_session_strings();
    request_apply(app_);
    EXPECT_TRUE(stored_session_strings()) << "the click saves nothing";
    EXPECT_EQ(jobs_->threads(), (std::vector<std::string>{"vorna-clear-invite", "vorna-update"}));
    run_jobs("vorna-clear-invite");
    EXPECT_FALSE(stored_session_strings());
}

// ---- on_make_reachable --------------------------------------------------------------------

TEST_F(JobControl, MakeReachableRefusesWhileBusy) {
    for (bool worker : {false, true}) {
        test::reset_process_flags();
        app_.busy = !worker;
        if (worker) {
            ASSERT_TRUE(try_take_worker());
        }
        app_.signed_in = true;
        app_.status_text = "Signed in";
        on_make_reachable(app_);
        EXPECT_EQ(app_.status_text, "Busy — wait a moment…");
        EXPECT_FALSE(app_.go_live_pending);
        EXPECT_TRUE(jobs_->starts().empty());
    }
}

TEST_F(JobControl, MakeReachableWhenAlreadyReachable) {
    const struct {
        const char* what;
        bool agent, hosting, stay_offline;
        const char* code;
        const char* link;
        bool already;
    } cases[] = {
        {"streamer seen", true, false, false, "", "", true},
        {"streamer seen while staying offline", true, false, true, "", "", true},
        {"hosting", false, true, true, "", "", true},
        {"code held", false, false, false, "ABC123", "", true},
        {"link held", false, false, false, "", "https://v.test/x", true},
        {"code held while staying offline", false, false, true, "ABC123", "", false},
        {"code of blanks", false, false, false, "  ", "", false},
    };
    for (const auto& c : cases) {
        test::reset_process_flags();
        jobs_->clear();
        app_.busy = false;
        set_agent_running(c.agent);
        app_.session_hosting = c.hosting;
        app_.stay_offline = c.stay_offline;
        app_.active_code = c.code;
        app_.viewer_url = c.link;
        app_.signed_in = true;
        app_.auto_host_fired = false;
        app_.go_live_pending = true;
        app_.status_text = "Signed in";
        on_make_reachable(app_);
        if (c.already) {
            EXPECT_EQ(app_.status_text, "This PC is already reachable") << c.what;
            EXPECT_TRUE(app_.auto_host_fired) << c.what;
            EXPECT_FALSE(app_.go_live_pending) << c.what;
            EXPECT_TRUE(jobs_->starts().empty()) << c.what;
        } else {
            EXPECT_EQ(app_.status_text, "Checking…") << c.what;
            EXPECT_EQ(jobs_->count("vorna-update"), 1u) << c.what;
        }
    }
}

TEST_F(JobControl, MakeReachableWhenNotLinkedStartsSignInWithoutPendingGoLive) {
    app_.signed_in = false;
    app_.stay_offline = true;
    app_.go_live_pending = true;
    on_make_reachable(app_);
    EXPECT_FALSE(app_.go_live_pending) << "after signing in the user presses Make reachable again";
    EXPECT_TRUE(app_.stay_offline) << "left as it was";
    EXPECT_EQ(jobs_->threads(), std::vector<std::string>{"vorna-sign-in"});
    EXPECT_EQ(app_.status_text, "Signing in…");
}

TEST_F(JobControl, MakeReachableWithAKnownUpdateInstallsIt) {
    app_.signed_in = true;
    app_.version_ok = true;
    app_.update_available = true;
    app_.stay_offline = true;
    on_make_reachable(app_);
    EXPECT_FALSE(app_.go_live_pending) << "the update drops the pending go-live";
    EXPECT_TRUE(app_.stay_offline) << "and keeps the PC offline after the relaunch";
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    EXPECT_EQ(jobs_->starts()[0].inputs.text_of("mode"), "2");
    EXPECT_EQ(app_.status_text, "Installing update…");
}

TEST_F(JobControl, MakeReachableChecksForUpdatesFirst) {
    app_.signed_in = true;
    app_.stay_offline = true;
    app_.phase_text = "old";
    on_make_reachable(app_);
    EXPECT_FALSE(app_.stay_offline);
    EXPECT_TRUE(app_.go_live_pending);
    EXPECT_EQ(app_.status_text, "Checking…");
    EXPECT_EQ(app_.phase_text, "Checking…");
    EXPECT_TRUE(app_.busy);
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    EXPECT_EQ(jobs_->starts()[0].inputs.text_of("mode"), "0");
}

// ---- start_sign_in ---------------------------------------------------------------------------

TEST_F(JobControl, SignInStartsThePairingJob) {
    app_.base_url = "https://b.test///";
    start_sign_in(app_);
    EXPECT_TRUE(app_.busy);
    EXPECT_FALSE(app_.busy_since) << "set when its announcement is applied";
    EXPECT_EQ(app_.status_text, "Signing in…");
    EXPECT_EQ(app_.phase_text, "Opening sign-in…");
    EXPECT_TRUE(worker_running.load());
    const auto start = jobs_->last("vorna-sign-in");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->inputs.text_of("base"), "https://b.test///") << "the job trims the base itself";
    EXPECT_EQ(app_.worker_job, start->tag.job);
    EXPECT_EQ(std::get<JobStarted>(pending().at(0)).kind, "sign-in");
}

TEST_F(JobControl, SignInWhileAWorkerRunsAndWhenItsThreadCannotStart) {
    ASSERT_TRUE(try_take_worker());
    start_sign_in(app_);
    EXPECT_EQ(app_.status_text, "Busy — wait a moment…");
    EXPECT_FALSE(app_.busy);
    test::reset_process_flags();

    jobs_->refuse("vorna-sign-in");
    start_sign_in(app_);
    EXPECT_EQ(app_.status_text, "Could not start sign-in");
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(worker_running.load());
    EXPECT_EQ(app_.worker_job, 0u);
}

// ---- start_go_live ---------------------------------------------------------------------------

TEST_F(JobControl, GoLiveTextsFollowTheAlwaysReachableSetting) {
    for (bool always : {false, true}) {
        test::reset_process_flags();
        jobs_->clear();
        app_.config.always_reachable_for_account = always;
        start_go_live(app_);
        EXPECT_EQ(app_.status_text, always ? "Starting in the background…" : "Making reachable…");
        EXPECT_EQ(app_.phase_text, always ? "Background host…" : "Starting host session…");
        EXPECT_TRUE(app_.busy);
        EXPECT_EQ(app_.busy_since, clock_->now());
        const auto start = jobs_->last("vorna-go-live");
        ASSERT_TRUE(start);
        EXPECT_EQ(start->inputs.text_of("base"), "https://svc.test");
        EXPECT_EQ(start->inputs.flag_of("always_reachable"), always);
    }
}

TEST_F(JobControl, GoLiveWaitsWhenTheWorkerIsTakenAndFailsCleanly) {
    ASSERT_TRUE(try_take_worker());
    start_go_live(app_);
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(app_.busy_since);
    EXPECT_TRUE(app_.go_live_pending) << "the go-live waits for the next chance";
    EXPECT_EQ(app_.status_text, "Busy — wait a moment…");
    test::reset_process_flags();

    jobs_->refuse("vorna-go-live");
    app_.auto_host_fired = true;
    start_go_live(app_);
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(worker_running.load());
    EXPECT_FALSE(app_.auto_host_fired);
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_EQ(app_.status_text, "Could not start host job");
}

// ---- make_unavailable --------------------------------------------------------------------------

TEST_F(JobControl, MakeUnavailableClearsTheSessionAndStartsTheEndSession) {
    app_.session_hosting = true;
    app_.active_code = "ABC";
    app_.viewers = {ViewerInfo{"u1", "Ann", ""}};
    app_.current_viewers = 1;
    make_unavailable(app_);
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_TRUE(app_.viewers.empty());
    EXPECT_EQ(app_.status_text, "Making unavailable…");
    EXPECT_EQ(app_.phase_text, "Stopping host…");
    EXPECT_TRUE(app_.busy);
    const auto start = jobs_->last("vorna-end-session");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->inputs.text_of("base"), "https://svc.test");
    EXPECT_EQ(start->tag.session, app_.session_generation) << "started for the session after the clearing";
    EXPECT_EQ(std::get<JobStarted>(pending().at(0)).kind, "end-session");
}

TEST_F(JobControl, MakeUnavailableWhileAWorkerRunsIsPendingButClearsAtOnce) {
    ASSERT_TRUE(try_take_worker());
    app_.session_hosting = true;
    app_.active_code = "ABC";
    app_.viewers = {ViewerInfo{"u1", "Ann", ""}};
    make_unavailable(app_);
    EXPECT_TRUE(app_.make_unavailable_pending);
    EXPECT_EQ(app_.status_text, "Stopping…");
    EXPECT_EQ(app_.active_code, "");
    EXPECT_TRUE(app_.viewers.empty());
    EXPECT_TRUE(jobs_->starts().empty());
    test::reset_process_flags();

    jobs_->refuse("vorna-end-session");
    app_.make_unavailable_pending = false;
    make_unavailable(app_);
    EXPECT_EQ(app_.status_text, "Could not stop host");
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(app_.busy_since);
    EXPECT_FALSE(worker_running.load());
}

// ---- tags ----------------------------------------------------------------------------------------

TEST_F(JobControl, EveryStartCarriesItsOwnIdAndTheGenerations) {
    app_.signed_in = true;
    start_version_check(app_);
    test::reset_process_flags();
    app_.busy = false;
    advance_link_generation();
    app_.clear_live_session();
    start_sign_in(app_);
    ASSERT_EQ(jobs_->starts().size(), 2u);
    const JobTag a = jobs_->starts()[0].tag;
    const JobTag b = jobs_->starts()[1].tag;
    EXPECT_NE(a.job, 0u);
    EXPECT_NE(a.job, b.job);
    EXPECT_EQ(b.link, link_generation());
    EXPECT_EQ(b.link, a.link + 1);
    EXPECT_EQ(b.session, a.session + 1);
}

// ---- is_update_status ------------------------------------------------------------------------------

TEST(IsUpdateStatus, Table) {
    const struct {
        const char* text;
        bool update;
    } cases[] = {
        {"", false},
        {"Ready", false},
        {"Signed in", false},
        {"Update available", true},
        {"UPDATE APPLIED", true},
        {"Up to date", true},
        {"Host is outdated", true},
        {"Installing update…", true},
        {"Streamer stopped — press Make reachable to host again", true},
        {"Checking for updates", true},
        {"Checking…", false},
        {"The host must be up to date", true},
        {"host gui", true},
        {"HOST GUI already current (v0.5.63)", true},
        {"the host gui", false},
        {"This PC is reachable", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_update_status(c.text), c.update) << c.text;
}

}  // namespace
}  // namespace vorna
