#include "bin/app/job_pump.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/handlers.h"
#include "bin/app/job_control.h"
#include "jobs/threads.h"
#include "store/device_link.h"
#include "store/markers.h"
#include "support/test_env.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

using test::check_report;
using test::closing;
using test::live_stats;
using test::WindowTest;

class JobPump : public WindowTest {
protected:
    void drain() { drain_job_events(app_); }
    // The window busy with a worker job of the given thread (started for real
    // through its starter).
    void busy_with_sign_in() {
        start_sign_in(app_);
        drain();
        ASSERT_TRUE(app_.busy);
    }
};

// ---- JobStarted ----------------------------------------------------------------------

TEST_F(JobPump, JobStartedSetsBusyAndThePhaseByKind) {
    const struct {
        const char* kind;
        const char* phase_before;
        const char* phase;
        const char* status;
    } cases[] = {
        {"check", "", "Checking…", "Ready"},
        {"check", "Already checking…", "Already checking…", "Ready"},
        {"apply", "x", "Installing update…", "Installing update…"},
        {"go-live", "x", "Starting host session…", "Ready"},
        {"sign-in", "x", "Opening sign-in…", "Ready"},
        {"end-session", "x", "Ending session…", "Ready"},
        {"other", "x", "x", "Ready"},
    };
    for (const auto& c : cases) {
        app_.busy = false;
        app_.busy_since.reset();
        app_.phase_text = c.phase_before;
        app_.status_text = "Ready";
        send(JobStarted{c.kind, {}});
        drain();
        EXPECT_TRUE(app_.busy) << c.kind;
        EXPECT_EQ(app_.busy_since, clock_->now()) << c.kind;
        EXPECT_EQ(app_.phase_text, c.phase) << c.kind;
        EXPECT_EQ(app_.status_text, c.status) << c.kind;
    }
}

// ---- JobReport kinds -----------------------------------------------------------------------

TEST_F(JobPump, StatusNoteChangesOnlyTheStatusLine) {
    busy_with_sign_in();
    app_.phase_text = "Opening sign-in…";
    JobReport note = status_note("Sign in with Quorvex in the browser…");
    note.base = "https://elsewhere.test";
    note.from_update_job = true;
    send_from("vorna-sign-in", note);
    drain();
    EXPECT_EQ(app_.status_text, "Sign in with Quorvex in the browser…");
    EXPECT_EQ(app_.phase_text, "Opening sign-in…");
    EXPECT_TRUE(app_.busy);
    EXPECT_TRUE(worker_running.load());
    EXPECT_EQ(app_.base_url, "https://svc.test") << "a note's base is ignored";
}

TEST_F(JobPump, AnOkReportReleasesTheBusyStateAndEmptiesThePhase) {
    busy_with_sign_in();
    send_from("vorna-sign-in", closing("ok", "Signed in"));
    drain();
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(app_.busy_since);
    EXPECT_FALSE(worker_running.load());
    EXPECT_EQ(app_.worker_job, 0u);
    EXPECT_EQ(app_.phase_text, "");
    EXPECT_EQ(app_.status_text, "Signed in");
}

TEST_F(JobPump, ProfileDoneAndEmptyReportsDoNotReleaseTheBusyState) {
    busy_with_sign_in();
    app_.profile_in_flight = true;
    JobReport done = plain_report("profile-done");
    send(done);
    JobReport empty;
    empty.base = "https://ignored.test";
    send(empty);
    drain();
    EXPECT_FALSE(app_.profile_in_flight);
    EXPECT_TRUE(app_.busy);
    EXPECT_TRUE(worker_running.load());
    EXPECT_EQ(app_.base_url, "https://svc.test") << "the base of an empty report is ignored";
}

TEST_F(JobPump, AReportNamesTheBaseAfterTheJobsItStarts) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();
    on_make_reachable(app_);
    drain();
    JobReport r = check_report(true, false, "Host GUI already current (v0.5.63)");
    r.base = "https://answered.test";
    send_from("vorna-update", r);
    drain();
    const auto go_live = jobs_->last("vorna-go-live");
    ASSERT_TRUE(go_live);
    EXPECT_EQ(go_live->inputs.text_of("base"), "https://svc.test") << "given the base held before this report";
    EXPECT_EQ(app_.base_url, "https://answered.test");
}

// ---- version check results ---------------------------------------------------------------

TEST_F(JobPump, PassedCheckResetsOnlyStatusesOfTheUpdateMachinery) {
    const struct {
        bool update;
        bool pending;
        const char* before;
        const char* after;
    } cases[] = {
        {false, false, "Checking…", "Ready"},
        {false, false, "Installing update…", "Ready"},
        {false, false, "Update available", "Ready"},
        {false, false, "This PC is reachable", "This PC is reachable"},
        {false, false, "Ready", "Ready"},
        {true, false, "Ready", "Ready"},
        {true, false, "Checking…", "Ready"},
        {true, false, "Installing update…", "Ready"},
        {true, false, "Signed in", "Signed in"},
    };
    for (const auto& c : cases) {
        app_.status_text = c.before;
        app_.go_live_pending = c.pending;
        app_.last_update_check.reset();
        send(check_report(true, c.update, "text"));
        drain();
        EXPECT_EQ(app_.status_text, c.after) << c.before << " update=" << c.update;
        EXPECT_TRUE(app_.version_ok);
        EXPECT_EQ(app_.update_available, c.update);
        EXPECT_EQ(app_.last_update_check, clock_->now()) << "a passed check stamps the timer";
    }
}

TEST_F(JobPump, FailedCheckLeavesTheStatusAndCancelsAPendingGoLive) {
    app_.status_text = "Checking…";
    app_.go_live_pending = true;
    app_.version_ok = true;
    app_.update_available = false;
    send(check_report(false, false, "Could not reach the service"));
    drain();
    EXPECT_EQ(app_.status_text, "Checking…");
    EXPECT_EQ(app_.phase_text, "Could not reach the service");
    EXPECT_FALSE(app_.version_ok);
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_FALSE(app_.last_update_check) << "a failed check does not stamp the timer";
    EXPECT_TRUE(log_.has("pending go-live cancelled — version check failed"));
    EXPECT_TRUE(log_.has("version check failed — hosting stays locked"));
    EXPECT_TRUE(jobs_->starts().empty()) << "no go-live";

    // A failed check's update flag only ever raises the known update.
    send(check_report(false, true));
    drain();
    EXPECT_TRUE(app_.update_available);
    send(check_report(false, false));
    drain();
    EXPECT_TRUE(app_.update_available);
}

TEST_F(JobPump, UpdateJobStatusesThatTalkAboutUpdatesAreDropped) {
    const struct {
        const char* status;
        bool kept;
    } cases[] = {
        {"Update available", false}, {"UPDATE AVAILABLE", false}, {"up to date", false},
        {"Up To Date", false},       {"Update applied", false},   {"Service unreachable", true},
    };
    for (const auto& c : cases) {
        app_.status_text = "This PC is reachable";
        send(check_report(true, false, "text", c.status));
        drain();
        EXPECT_EQ(app_.status_text, c.kept ? c.status : "This PC is reachable") << c.status;
    }
    // The same texts from another job are taken as they are.
    send(closing("done", "Update available"));
    drain();
    EXPECT_EQ(app_.status_text, "Update available");
}

TEST_F(JobPump, CheckWithoutPendingGoLiveStaysOfflineAfterAnUpdate) {
    test::write_file(suppress_flag_path(), "after-update v0.5.63\n");
    app_.session_hosting = true;
    app_.active_code = "ABC";
    send(check_report(true, false));
    drain();
    EXPECT_TRUE(app_.stay_offline);
    EXPECT_TRUE(app_.auto_host_fired);
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_EQ(app_.active_code, "");
    EXPECT_TRUE(fs::exists(suppress_flag_path())) << "only looked at";
    EXPECT_TRUE(log_.has("apply/check finished without pending go-live — stay offline"));
}

TEST_F(JobPump, ACheckThatKeepsThePcOfflineClearsTheStoredInviteOnAJobThread) {
    link_pc();
    store_session_strings();
    app_.stay_offline = true;
    send(check_report(true, false));
    drain();
    EXPECT_TRUE(app_.stay_offline);
    EXPECT_TRUE(stored_session_strings()) << "the frame saves nothing";
    ASSERT_EQ(jobs_->count("vorna-clear-invite"), 1u);
    EXPECT_EQ(tag_of("vorna-clear-invite").link, link_generation());
    run_jobs("vorna-clear-invite");
    EXPECT_FALSE(stored_session_strings());
    EXPECT_EQ(load_link_credentials()->device_id(), "device-0001") << "the rest of the link stays";

    // With nothing left to clear, nothing starts.
    send(check_report(true, false));
    drain();
    EXPECT_EQ(jobs_->count("vorna-clear-invite"), 1u);
}

TEST_F(JobPump, ASessionStoredBeforeTheClearingJobRunsIsKept) {
    link_pc();
    store_session_strings();
    app_.stay_offline = true;
    send(check_report(true, false));
    drain();
    ASSERT_EQ(jobs_->count("vorna-clear-invite"), 1u);

    // Make reachable at once: the go-live stores its new session first.
    std::optional<DeviceLink> live = load_link_credentials();
    ASSERT_TRUE(live.has_value());
    live->set("active_code", "NEW222");
    live->set("viewer_url", "https://v.test/?code=NEW222");
    ASSERT_TRUE(save_link_and_export(*live).ok());
    run_jobs("vorna-clear-invite");
    const std::optional<DeviceLink> now = load_link_credentials();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->active_code(), "NEW222");
    EXPECT_EQ(now->viewer_url(), "https://v.test/?code=NEW222");
}

TEST_F(JobPump, CheckWithoutPendingGoLiveAndNothingToKeepOfflineChangesNothing) {
    app_.session_hosting = true;
    send(check_report(true, false));
    drain();
    EXPECT_FALSE(app_.stay_offline);
    EXPECT_TRUE(app_.session_hosting);
}

TEST_F(JobPump, PassedCheckWithAnUpdateWhilePendingStartsTheUpdate) {
    app_.go_live_pending = true;
    app_.signed_in = true;
    app_.status_text = "Checking…";
    send(check_report(true, true, "Update available"));
    drain();
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_EQ(jobs_->threads(), std::vector<std::string>{"vorna-update"});
    EXPECT_EQ(jobs_->starts()[0].inputs.text_of("mode"), "2");
    EXPECT_EQ(jobs_->count("vorna-go-live"), 0u) << "the PC does not go live";
    EXPECT_TRUE(app_.stay_offline);
}

TEST_F(JobPump, PassedCheckWhilePendingWithAStreamerSeenSaysAlreadyReachable) {
    app_.go_live_pending = true;
    app_.signed_in = true;
    set_agent_running(true);
    send(check_report(true, false));
    drain();
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_EQ(app_.status_text, "This PC is already reachable");
    EXPECT_TRUE(jobs_->starts().empty());
}

TEST_F(JobPump, GoLiveStartedByTheDrainShowsItsOwnPhaseInAlwaysReachableMode) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();
    app_.config.always_reachable_for_account = true;
    app_.go_live_pending = true;
    send(check_report(true, false));
    drain();
    EXPECT_EQ(app_.status_text, "Starting in the background…");
    EXPECT_EQ(app_.phase_text, "Starting host session…") << "its JobStarted was applied in the same drain";
    EXPECT_TRUE(app_.busy);
}

// ---- session statistics ---------------------------------------------------------------------

TEST_F(JobPump, LiveStatisticsSetTheHostingStateAndTheCounts) {
    app_.peak_viewers = 5;
    app_.streamer_missing_since = clock_->now();
    SessionStats s = live_stats();
    s.current = 3;
    s.total = 2;
    s.peak = 1;
    s.viewers = {ViewerInfo{"u1", "Ann", ""}, ViewerInfo{"u2", "", ""}, ViewerInfo{"u3", "Viewer", ""}};
    send(s);
    drain();
    EXPECT_TRUE(app_.session_hosting);
    EXPECT_FALSE(app_.streamer_missing_since);
    EXPECT_EQ(app_.active_code, "ABC123");
    EXPECT_EQ(app_.viewer_url, "https://v.test/?code=ABC123");
    EXPECT_TRUE(agent_running.load());
    EXPECT_EQ(app_.current_viewers, 3u);
    EXPECT_EQ(app_.total_viewers, 3u);
    EXPECT_EQ(app_.peak_viewers, 5u);
    EXPECT_EQ(app_.viewers.size(), 3u);

    app_.peak_viewers = 0;
    send(s);
    drain();
    EXPECT_EQ(app_.peak_viewers, 3u);

    // Empty values keep the held code and link.
    send(live_stats("", ""));
    drain();
    EXPECT_EQ(app_.active_code, "ABC123");
    EXPECT_EQ(app_.viewer_url, "https://v.test/?code=ABC123");
}

TEST_F(JobPump, NotLiveStatisticsEndTheHeldSessionOnlyWhenNothingKeepsIt) {
    app_.session_hosting = true;
    app_.active_code = "ABC";
    app_.viewer_url = "https://v.test/x";
    app_.total_viewers = 7;
    SessionStats ended;
    ended.current = 1;
    ended.viewers = {ViewerInfo{"u9", "Zed", ""}};
    send(ended);
    drain();
    EXPECT_EQ(app_.active_code, "ABC") << "kept while hosting";
    EXPECT_EQ(app_.current_viewers, 1u);
    EXPECT_EQ(app_.viewers, ended.viewers);
    EXPECT_EQ(app_.total_viewers, 7u);

    app_.session_hosting = false;
    set_agent_running(false);
    send(ended);
    drain();
    EXPECT_EQ(app_.active_code, "");
    EXPECT_EQ(app_.viewer_url, "");
    EXPECT_EQ(app_.current_viewers, 0u);
    EXPECT_TRUE(app_.viewers.empty());
}

// ---- kick, invite, avatar ----------------------------------------------------------------------

TEST_F(JobPump, KickResults) {
    app_.viewers = {ViewerInfo{"u1", "Ann", ""}, ViewerInfo{"u2", "Bob", ""}, ViewerInfo{"u1", "Ann", ""}};
    app_.current_viewers = 3;
    send(KickResult{"Kicked Ann", "u1", true, {}});
    drain();
    EXPECT_EQ(app_.viewers.size(), 3u) << "the kicked viewer leaves with the next list, not before";
    EXPECT_TRUE(viewer_row_held(app_, "u1")) << "its rows keep their place, disabled";
    EXPECT_FALSE(viewer_row_held(app_, "u2"));
    EXPECT_EQ(app_.current_viewers, 3u) << "counts wait for the next poll";
    EXPECT_EQ(app_.status_text, "Kicked Ann");
    send(KickResult{"Kick failed", "", false, {}});
    drain();
    EXPECT_EQ(app_.status_text, "Kick failed");
    send(KickResult{"", "u2", false, {}});
    drain();
    EXPECT_EQ(app_.status_text, "Kick failed") << "an empty text leaves the status";
    EXPECT_FALSE(viewer_row_held(app_, "u2")) << "a failed kick holds nobody";
    EXPECT_EQ(app_.viewers.size(), 3u) << "a failed kick removes nobody";

    SessionStats list = live_stats();
    list.viewers = {ViewerInfo{"u2", "Bob", ""}};
    send(list);
    drain();
    EXPECT_EQ(app_.viewers, list.viewers);
    EXPECT_FALSE(viewer_row_held(app_, "u1")) << "the list frees the row";
}

// A kicked viewer's row is held from the click: a list asked for before the
// kick's result does not free it, the first one asked for after does; a
// held viewer is not kicked twice, and a failed kick frees its row at once.
TEST_F(JobPump, AKickedViewersRowIsHeldUntilAListAskedForAfterItsResult) {
    sign_in();
    app_.session_hosting = true;
    app_.active_code = "ABC123";
    app_.last_update_check = clock_->now();
    const std::vector<ViewerInfo> both = {ViewerInfo{"u1", "Ann", ""}, ViewerInfo{"u2", "Bob", ""}};
    app_.viewers = both;
    frame();
    ASSERT_EQ(jobs_->count(THREAD_STATS), 1u);
    const JobTag poll_before = tag_of(THREAD_STATS);

    kick_viewer_clicked(app_, "u1");
    ASSERT_EQ(jobs_->count(THREAD_KICK), 1u);
    EXPECT_TRUE(viewer_row_held(app_, "u1"));
    kick_viewer_clicked(app_, "u1");
    EXPECT_EQ(jobs_->count(THREAD_KICK), 1u) << "a held viewer is not kicked again";
    SessionStats list = live_stats();
    list.viewers = both;
    send(list, poll_before);
    drain();
    EXPECT_TRUE(viewer_row_held(app_, "u1")) << "a list while the kick runs frees nothing";

    send_from(THREAD_KICK, KickResult{"Kicked Ann", "u1", true, {}});
    drain();
    send(list, poll_before);
    drain();
    EXPECT_TRUE(viewer_row_held(app_, "u1")) << "a list asked for before the result may still name her";

    end_jobs(THREAD_STATS);
    after(4s);
    ASSERT_EQ(jobs_->count(THREAD_STATS), 2u);
    list.viewers = {both[1]};
    send_from(THREAD_STATS, list);
    drain();
    EXPECT_FALSE(viewer_row_held(app_, "u1"));
    EXPECT_EQ(app_.viewers, list.viewers);

    kick_viewer_clicked(app_, "u2");
    EXPECT_TRUE(viewer_row_held(app_, "u2"));
    send_from(THREAD_KICK, KickResult{"Kick failed (network)", "", false, {}});
    drain();
    EXPECT_FALSE(viewer_row_held(app_, "u2")) << "a failed kick frees its row at once";
    EXPECT_EQ(app_.status_text, "Kick failed (network)");
}

// Whatever list arrives while a kick holds its row, the row keeps its place
// and its viewer: left out of the list, moved within it, or past its end.
// Only a list asked for after the kick's result frees it.
TEST_F(JobPump, AHeldRowKeepsItsPlaceWhateverListArrives) {
    const ViewerInfo ann{"u1", "Ann", ""}, bob{"u2", "Bob", ""}, cem{"u3", "Cem", ""}, dia{"u4", "Dia", ""};
    auto ids = [](const std::vector<ViewerInfo>& list) {
        std::string out;
        for (const ViewerInfo& v : list) out += v.user_id + " ";
        return out;
    };
    const struct {
        const char* what;
        std::vector<ViewerInfo> shown;
        std::vector<std::string> held;
        std::vector<ViewerInfo> list;
        std::string after;
    } cases[] = {
        {"left out", {ann, bob, cem}, {"u2"}, {ann, cem}, "u1 u2 u3 "},
        {"first row left out", {ann, bob}, {"u1"}, {bob}, "u1 u2 "},
        {"moved up: a viewer above left", {ann, bob, cem}, {"u2"}, {bob, cem}, "u3 u2 "},
        {"past the list's end", {ann, bob, cem}, {"u3"}, {ann}, "u1 u3 "},
        {"two held", {ann, bob, cem, dia}, {"u1", "u3"}, {bob, dia}, "u1 u2 u3 u4 "},
        {"a new viewer", {ann, bob}, {"u1"}, {bob, dia}, "u1 u2 u4 "},
        {"nobody held", {ann, bob}, {}, {bob}, "u2 "},
    };
    for (const auto& c : cases) {
        app_.viewers = c.shown;
        app_.held_viewer_rows.clear();
        for (const std::string& id : c.held) app_.held_viewer_rows.push_back({id, 0, std::nullopt});
        SessionStats list = live_stats();
        list.viewers = c.list;
        send(list, JobTag{app_.next_job_id++, app_.session_generation, 0});
        drain();
        EXPECT_EQ(ids(app_.viewers), c.after) << c.what;
        for (const std::string& id : c.held) EXPECT_TRUE(viewer_row_held(app_, id)) << c.what;
    }

    // The kick reports; a list asked for before that keeps the row, the next one frees it.
    app_.viewers = {ann, bob};
    app_.held_viewer_rows = {{"u1", 41, std::nullopt}};
    const JobTag before{app_.next_job_id++, app_.session_generation, 0};
    send(KickResult{"Kicked Ann", "u1", true, JobTag{41, app_.session_generation, 0}});
    SessionStats without_ann = live_stats();
    without_ann.viewers = {bob};
    send(without_ann, before);
    drain();
    EXPECT_EQ(ids(app_.viewers), "u1 u2 ");
    send(without_ann, JobTag{app_.next_job_id++, app_.session_generation, 0});
    drain();
    EXPECT_EQ(ids(app_.viewers), "u2 ");
    EXPECT_FALSE(viewer_row_held(app_, "u1"));
}

TEST_F(JobPump, InviteResults) {
    app_.invite_in_flight = true;
    app_.link_copied_until = clock_->now();
    send(InviteResult{"", "", false, {}});
    drain();
    EXPECT_FALSE(app_.invite_in_flight);
    EXPECT_FALSE(app_.link_copied_until);
    EXPECT_EQ(app_.status_text, "Could not create invite");
    send(InviteResult{"https://v.test/i/abc", "Server said no", false, {}});
    drain();
    EXPECT_EQ(app_.status_text, "Server said no");
    EXPECT_FALSE(app_.invite_clipboard_url);

    send(InviteResult{"https://v.test/i/abc", "", true, {}});
    drain();
    EXPECT_EQ(app_.invite_clipboard_url, std::optional<std::string>("https://v.test/i/abc"));
    EXPECT_EQ(app_.link_copied_until, clock_->now() + 3s);
    EXPECT_EQ(app_.status_text, "Single-use invite copied · ~30m");
    send(InviteResult{"https://v.test/i/def", "Single-use invite copied · ~2m", true, {}});
    drain();
    EXPECT_EQ(app_.status_text, "Single-use invite copied · ~2m");
}

TEST_F(JobPump, AnInviteForASessionClearedMeanwhileIsDropped) {
    app_.session_hosting = true;
    app_.active_code = "ABC123";
    app_.invite_in_flight = true;
    const JobTag minted_for{7, app_.session_generation, link_generation()};
    make_unavailable(app_);  // clears the live session while the invite is minted
    const std::string stopping = app_.status_text;
    send(InviteResult{"https://v.test/i/old", "", true, {}}, minted_for);
    send(InviteResult{"", "Server said no", false, {}}, minted_for);
    drain();
    EXPECT_FALSE(app_.invite_clipboard_url) << "the old session's link is not copied";
    EXPECT_FALSE(app_.link_copied_until);
    EXPECT_EQ(app_.status_text, stopping);
    EXPECT_FALSE(app_.invite_in_flight) << "the button is usable again";

    // An invite of the session that is live now is applied.
    send(InviteResult{"https://v.test/i/new", "", true, {}}, JobTag{8, app_.session_generation, link_generation()});
    drain();
    EXPECT_EQ(app_.invite_clipboard_url, std::optional<std::string>("https://v.test/i/new"));
}

TEST_F(JobPump, AvatarFetchedForAnotherUrlOnlyClearsItsInFlightMarker) {
    app_.avatar_url = "https://img.test/new.png";
    app_.avatar_fetch_url = "https://img.test/old.png";
    send(AvatarFetched{"https://img.test/old.png", DecodedAvatar{40, RgbaImage{1, 1, {1, 2, 3, 4}}}, {}});
    drain();
    EXPECT_EQ(app_.avatar_fetch_url, "");
    EXPECT_FALSE(app_.avatar_download);
    EXPECT_EQ(app_.avatar_failed_url, "");
}

TEST_F(JobPump, AvatarFetchedFailureAndSuccess) {
    app_.avatar_url = "https://img.test/a.png";
    app_.avatar_fetch_url = "https://img.test/a.png";
    send(AvatarFetched{"https://img.test/a.png", std::nullopt, {}});
    drain();
    EXPECT_EQ(app_.avatar_fetch_url, "");
    EXPECT_EQ(app_.avatar_failed_url, "https://img.test/a.png");
    EXPECT_EQ(app_.avatar_failed_at, clock_->now());
    EXPECT_TRUE(log_.has("avatar fetch failed — retry later"));

    const DecodedAvatar decoded{3, RgbaImage{1, 1, {1, 2, 3, 4}}};
    send(AvatarFetched{"https://img.test/a.png", decoded, {}});
    drain();
    EXPECT_EQ(app_.avatar_failed_url, "");
    EXPECT_FALSE(app_.avatar_failed_at);
    ASSERT_TRUE(app_.avatar_download);
    EXPECT_EQ(app_.avatar_download->first, "https://img.test/a.png");
    EXPECT_EQ(app_.avatar_download->second, decoded);
}

// ---- the tail ---------------------------------------------------------------------------------

TEST_F(JobPump, EveryReportRefreshesTheAccountHeader) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    link_pc("  ", "");
    send(closing("Session ended", "Session ended"));
    drain();
    EXPECT_TRUE(app_.signed_in);
    EXPECT_EQ(app_.display_name, "Account") << "a blank username";
    EXPECT_NE(app_.avatar_url, "") << "the user id's default avatar";
    // Name "Account" calls for a profile refresh (8 s since the last one have passed: never).
    EXPECT_EQ(jobs_->count("vorna-profile"), 1u);
    EXPECT_EQ(app_.last_profile_refresh, clock_->now());
    EXPECT_TRUE(app_.profile_in_flight);
    EXPECT_EQ(jobs_->count("vorna-avatar"), 1u);
}

TEST_F(JobPump, AfterAReportTheProfileRefreshWaitsEightSeconds) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    link_pc("host", "https://img.test/a.png");
    app_.last_profile_refresh = clock_->now() - 7s;
    send(closing("x"));
    drain();
    EXPECT_EQ(jobs_->count("vorna-profile"), 0u);
    clock_->advance(1s);
    send(closing("x"));
    drain();
    EXPECT_EQ(jobs_->count("vorna-profile"), 1u);
    const auto start = jobs_->last("vorna-profile");
    EXPECT_EQ(start->inputs.text_of("device_id"), "device-0001");
    EXPECT_EQ(start->inputs.text_of("base"), "https://svc.test");
    EXPECT_EQ(start->inputs.text_of("user_id"), "4194304");
}

TEST_F(JobPump, APendingMakeUnavailableIsFlushedByTheReportThatFreesTheWorker) {
    busy_with_sign_in();
    app_.make_unavailable_pending = true;
    send_from("vorna-sign-in", closing("Sign-in timed out — click Sign in again", "Sign-in timed out — click Sign in again"));
    drain();
    EXPECT_FALSE(app_.make_unavailable_pending);
    EXPECT_TRUE(log_.has("always-reachable off: flushing pending Make unavailable"));
    EXPECT_EQ(jobs_->count("vorna-end-session"), 1u);
    EXPECT_EQ(app_.phase_text, "Ending session…");

    // Always reachable switched on again meanwhile: nothing is stopped.
    test::reset_process_flags();
    app_.busy = false;
    app_.make_unavailable_pending = true;
    app_.config.always_reachable_for_account = true;
    send(closing("x"));
    drain();
    EXPECT_FALSE(app_.make_unavailable_pending);
    EXPECT_EQ(jobs_->count("vorna-end-session"), 1u);
}

// ---- busy belongs to the job that holds it -------------------------------------------------------

TEST_F(JobPump, AnotherJobsClosingReportLeavesTheRunningWorkerBusy) {
    busy_with_sign_in();
    // An unlink finishing while the sign-in runs: its report closes a job, but not the sign-in.
    JobReport unlinked;
    unlinked.status = "This PC unlinked — no longer reachable";
    send(unlinked, JobTag{999, app_.session_generation, link_generation()});
    drain();
    EXPECT_EQ(app_.status_text, "This PC unlinked — no longer reachable");
    EXPECT_TRUE(app_.busy);
    EXPECT_TRUE(worker_running.load());
    // So no second worker starts beside the running one.
    app_.signed_in = true;
    on_make_reachable(app_);
    EXPECT_EQ(app_.status_text, "Busy — wait a moment…");
    EXPECT_EQ(jobs_->count("vorna-update"), 0u);

    // The sign-in's own report ends it.
    send_from("vorna-sign-in", closing("Signed in as Ann", "Ready"));
    drain();
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(worker_running.load());
}

TEST_F(JobPump, ARefusedUpdateStartDoesNotEndTheRunningWorker) {
    busy_with_sign_in();
    start_update_job(app_, UpdateMode::AutoCheck);  // refused: the sign-in holds the worker
    drain();
    EXPECT_EQ(app_.phase_text, "Already busy with an update job…");
    EXPECT_TRUE(app_.busy);
    EXPECT_TRUE(worker_running.load());
}

TEST_F(JobPump, TheAnnouncementOfAJobThatCouldNotStartDoesNotMakeTheWindowBusy) {
    jobs_->refuse("vorna-sign-in");
    start_sign_in(app_);
    EXPECT_EQ(app_.status_text, "Could not start sign-in");
    drain();  // its JobStarted "sign-in" was sent before the thread failed
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(app_.busy_since);
    EXPECT_EQ(app_.phase_text, "Opening sign-in…") << "left from the starter, not the announcement";
}

TEST_F(JobPump, TheHoldersReportAfterTheWatchdogChangesNoNewWorker) {
    busy_with_sign_in();
    const JobTag old = tag_of("vorna-sign-in");
    app_.release_busy();  // the 75 s watchdog
    start_version_check(app_);
    drain();
    ASSERT_TRUE(app_.busy);
    send(closing("Sign-in timed out — click Sign in again", "Sign-in timed out — click Sign in again"), old);
    drain();
    EXPECT_TRUE(app_.busy) << "the check still runs";
    EXPECT_TRUE(worker_running.load());
    EXPECT_EQ(app_.status_text, "Sign-in timed out — click Sign in again") << "the late report is applied as usual";
}

TEST_F(JobPump, ALateCheckReportOfAFreedWorkerIsDroppedEvenWithNoOtherWorker) {
    app_.version_ok = true;
    app_.status_text = "Signed in";
    start_version_check(app_);
    drain();
    const JobTag late = tag_of("vorna-update");
    app_.release_busy();  // the 75 s watchdog
    app_.phase_text.clear();
    const std::string base = app_.base_url;

    JobReport failed = check_report(false, true, "Could not reach the service", "Service unreachable");
    failed.base = "https://other.test";
    send(failed, late);
    drain();
    EXPECT_TRUE(app_.version_ok);
    EXPECT_FALSE(app_.update_available);
    EXPECT_EQ(app_.check_failures, 0u);
    EXPECT_FALSE(app_.check_retry_at);
    EXPECT_EQ(app_.phase_text, "");
    EXPECT_EQ(app_.status_text, "Signed in");
    EXPECT_EQ(app_.base_url, base);
    EXPECT_TRUE(log_.has("update job report of a freed worker dropped: Could not reach the service"));
    EXPECT_FALSE(log_.has("version check failed — hosting stays locked"));
}

// A late check is no install: what it found belongs to the next check.
TEST_F(JobPump, ALateCheckReportLeavesAKnownUpdateToTheNextCheck) {
    app_.version_ok = true;
    app_.update_available = true;
    start_version_check(app_);
    drain();
    const JobTag check = tag_of("vorna-update");
    app_.release_busy();  // the 75 s watchdog
    send(check_report(true, false, "Up to date", "Up to date"), check);
    drain();
    EXPECT_TRUE(app_.update_available);
}

// ---- statistics of an older session ----------------------------------------------------------------

TEST_F(JobPump, StatisticsForAClearedSessionAreDropped) {
    const JobTag before{5, app_.session_generation, 1};
    app_.clear_live_session();  // Make unavailable, unlink, the 90 s rule
    send(live_stats(), before);
    drain();
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_EQ(app_.active_code, "");
    EXPECT_FALSE(agent_running.load());

    send(live_stats(), JobTag{6, app_.session_generation, 1});
    drain();
    EXPECT_TRUE(app_.session_hosting);
}

// ---- back-off ----------------------------------------------------------------------------------------

TEST(CheckBackoff, FirstRetryAtOnceThenFiveSecondsDoublingUpToHalfAnHour) {
    EXPECT_EQ(check_backoff(0), Clock::duration::zero());
    EXPECT_EQ(check_backoff(1), Clock::duration::zero());
    EXPECT_EQ(check_backoff(2), Clock::duration(5s));
    EXPECT_EQ(check_backoff(3), Clock::duration(10s));
    EXPECT_EQ(check_backoff(4), Clock::duration(20s));
    EXPECT_EQ(check_backoff(10), Clock::duration(1280s));
    EXPECT_EQ(check_backoff(11), Clock::duration(1800s));
    EXPECT_EQ(check_backoff(1000), Clock::duration(1800s));
}

}  // namespace
}  // namespace vorna
