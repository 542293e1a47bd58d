#include "bin/app/frame_update.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "bin/app/handlers.h"
#include "bin/app/job_control.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "store/device_link.h"
#include "store/markers.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

using test::check_report;
using test::closing;
using test::live_stats;

class FrameUpdate : public test::WindowTest {
protected:
    // A window that passed its start-up check and is signed in, without
    // anything fed through the pump (so the header is as set here).
    void settled(bool signed_in = true) {
        app_.signed_in = signed_in;
        app_.display_name = "Ann";
        app_.avatar_url = "https://img.test/ann.png";
        app_.avatar_texture_url = app_.avatar_url;  // already loaded: no avatar fetch
        app_.version_ok = true;
        app_.last_update_check = clock_->now();
        app_.last_profile_refresh = clock_->now();
    }
    void hosting() {
        app_.session_hosting = true;
        app_.active_code = "ABC123";
        app_.viewer_url = "https://v.test/?code=ABC123";
    }
};

// ---- close, repaint, logo -------------------------------------------------------------------

TEST_F(FrameUpdate, CloseRequestRunsTheStopOnce) {
    settled();
    fs::create_directories(data_folder());
    frame_.next_frame();
    frame_.set_close_requested(true);
    update_frame(app_, frame_);
    EXPECT_TRUE(app_.shutting_down);
    EXPECT_EQ(app_.status_text, "Shutting down VornaLink…");
    const std::string record = test::read_file(empty_stop_flag_path());
    EXPECT_EQ(record.rfind("gui-exit v0.5.63 unix=", 0), 0u) << record;
    EXPECT_EQ(frame_.repaint_delay(), std::chrono::milliseconds(33)) << "the frame goes on";

    fs::remove(empty_stop_flag_path());
    app_.status_text = "x";
    update_frame(app_, frame_);
    on_window_exit(app_);
    EXPECT_FALSE(fs::exists(empty_stop_flag_path())) << "the stop ran once";
    EXPECT_EQ(app_.status_text, "x");
}

TEST_F(FrameUpdate, ExitHookRunsTheStopWhenTheFrameDidNot) {
    fs::create_directories(data_folder());
    on_window_exit(app_);
    EXPECT_TRUE(app_.shutting_down);
    EXPECT_EQ(app_.status_text, "Shutting down VornaLink…");
    EXPECT_TRUE(fs::exists(empty_stop_flag_path()));
}

TEST_F(FrameUpdate, RepaintEvery33msAnd16msWhileBusy) {
    settled();
    frame();
    EXPECT_EQ(frame_.repaint_delay(), std::chrono::milliseconds(33));
    app_.busy = true;
    frame();
    EXPECT_EQ(frame_.repaint_delay(), std::chrono::milliseconds(16));
}

TEST_F(FrameUpdate, TheLogoIsUploadedOnceAndRetriedWhenTheUploadFails) {
    settled();
    frame_.fail_uploads(true);
    frame();
    EXPECT_FALSE(app_.logo_texture);
    frame_.fail_uploads(false);
    frame();
    ASSERT_TRUE(app_.logo_texture);
    EXPECT_EQ(app_.logo_texture->width, 128);
    EXPECT_EQ(app_.logo_texture->height, 128);
    ASSERT_EQ(frame_.uploads().size(), 1u);
    EXPECT_EQ(frame_.uploads()[0].name, "vornalink-logo");
    frame();
    EXPECT_TRUE(frame_.uploads().empty()) << "made once";
}

TEST_F(FrameUpdate, ScreenHooksRunInTheirSteps) {
    settled();
    std::vector<std::string> calls;
    ScreenHooks hooks;
    hooks.ensure_orb_textures = [&](HostApp& app, FrameAdapter&) {
        calls.push_back(app.logo_texture ? "orbs after logo" : "orbs before logo");
    };
    hooks.seed_background = [&](HostApp& app, float w, float h) {
        app.bg_seeded_size = AreaSize{w, h};
        calls.push_back("seed " + std::to_string(static_cast<int>(w)) + "x" + std::to_string(static_cast<int>(h)));
    };
    hooks.draw = [&](HostApp&, FrameAdapter&) { calls.push_back("draw"); };

    app_.bg_seeded_size = AreaSize{1280, 720};  // start-up's seeding
    frame_.set_screen_size(AreaSize{800, 620});
    update_frame(app_, frame_, hooks);
    EXPECT_EQ(calls, (std::vector<std::string>{"orbs after logo", "seed 800x620", "draw"}));

    // 800 × 620 → 850 × 650 moves about 58 points: kept. → 880 × 680 (100): re-seeded.
    calls.clear();
    frame_.set_screen_size(AreaSize{850, 650});
    update_frame(app_, frame_, hooks);
    EXPECT_EQ(calls, (std::vector<std::string>{"orbs after logo", "draw"}));
    calls.clear();
    frame_.set_screen_size(AreaSize{880, 680});
    update_frame(app_, frame_, hooks);
    EXPECT_EQ(calls[1], "seed 880x680");
    // A tiny window is seeded for at least 320 × 240.
    calls.clear();
    frame_.set_screen_size(AreaSize{100, 50});
    update_frame(app_, frame_, hooks);
    EXPECT_EQ(calls[1], "seed 320x240");
}

TEST_F(FrameUpdate, TheRulesRunWithoutTheDrawingWhileTheWindowIsUnseen) {
    link_pc();
    settled();
    hosting();
    std::vector<std::string> calls;
    ScreenHooks hooks;
    hooks.ensure_orb_textures = [&](HostApp&, FrameAdapter&) { calls.push_back("orbs"); };
    hooks.seed_background = [&](HostApp& app, float w, float h) {
        app.bg_seeded_size = AreaSize{w, h};
        calls.push_back("seed");
    };
    hooks.draw = [&](HostApp&, FrameAdapter&) { calls.push_back("draw"); };
    app_.bg_seeded_size = AreaSize{1280, 720};

    // Rule runs a quarter of a second apart, as the minimised window's.
    for (int i = 0; i < 4 * 9; ++i) {
        frame_.next_frame();
        run_frame_rules(app_, frame_, hooks);
        clock_->advance(250ms);
        end_jobs("vorna-stats");
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "draw"), 0) << "nothing drawn";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "seed"), 1) << "the background follows the window still";
    EXPECT_EQ(jobs_->count("vorna-stats"), 3u) << "the poll at 0, 4 and 8 s, as in drawn frames";
    EXPECT_TRUE(app_.logo_texture);

    // A job's report is applied there too, and the close request is handled.
    send(closing("done", "Finished"));
    frame_.next_frame();
    run_frame_rules(app_, frame_, hooks);
    EXPECT_EQ(app_.phase_text, "done");
    EXPECT_EQ(app_.status_text, "Finished");
    frame_.set_close_requested(true);
    run_frame_rules(app_, frame_, hooks);
    EXPECT_TRUE(app_.shutting_down);
    EXPECT_EQ(app_.status_text, "Shutting down VornaLink…");
}

// ---- invite link and avatar --------------------------------------------------------------------

TEST_F(FrameUpdate, AnInviteLinkIsOnTheClipboardAtTheEndOfTheFrameThatAppliesIt) {
    settled();
    send(InviteResult{"https://v.test/i/abc", "", true, {}});
    frame();
    EXPECT_EQ(frame_.copied_text(), std::optional<std::string>("https://v.test/i/abc"));
    EXPECT_FALSE(app_.invite_clipboard_url);
    EXPECT_TRUE(log_.has("single-use invite copied to clipboard"));
    EXPECT_EQ(frame_.repaint_delay(), std::chrono::milliseconds(33)) << "the 100 ms request does not slow it down";
    frame();
    EXPECT_FALSE(frame_.copied_text());
}

// Distinct pixels, so an upload that is not the job's image shows.
RgbaImage pattern(int w, int h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i) {
        img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 256), 7, 255});
    }
    return img;
}

// The avatar job decoded and fitted the image; the frame uploads those
// pixels as they are and decodes nothing.
TEST_F(FrameUpdate, TheAvatarJobsImageIsUploadedAsItIs) {
    settled();
    const struct {
        int w, h;
    } cases[] = {{128, 64}, {43, 128}, {64, 64}};
    for (const auto& c : cases) {
        const std::string url = "https://img.test/" + std::to_string(c.w) + ".png";
        app_.avatar_url = url;
        app_.avatar_failed_url = url;
        app_.avatar_failed_at = clock_->now();
        send(AvatarFetched{url, DecodedAvatar{5000, pattern(c.w, c.h)}, {}});
        frame();
        ASSERT_TRUE(app_.avatar_texture) << c.w << "x" << c.h;
        EXPECT_EQ(app_.avatar_texture->width, c.w);
        EXPECT_EQ(app_.avatar_texture->height, c.h);
        EXPECT_EQ(app_.avatar_texture_url, url);
        EXPECT_EQ(app_.avatar_failed_url, "");
        EXPECT_FALSE(app_.avatar_failed_at);
        EXPECT_FALSE(app_.avatar_download);
        ASSERT_FALSE(frame_.uploads().empty());
        EXPECT_EQ(frame_.uploads().back().name, "vornalink-account-avatar");
        EXPECT_EQ(frame_.uploads().back().pixels, pattern(c.w, c.h).pixels);
    }
    EXPECT_EQ(log_.count("avatar texture loaded"), 3u);
    EXPECT_EQ(frame_.live_textures(), 2) << "the logo and the newest avatar; older avatars are released";
}

TEST_F(FrameUpdate, AStaleOrUndecodedAvatarDownload) {
    settled();
    app_.avatar_download = std::make_pair(std::string("https://img.test/old.png"), DecodedAvatar{90, pattern(8, 8)});
    frame();
    EXPECT_FALSE(app_.avatar_download);
    EXPECT_EQ(app_.avatar_texture_url, "https://img.test/ann.png") << "dropped";
    EXPECT_EQ(log_.lines().size(), 0u) << "without a log line";

    // The job could not decode the 40 bytes it downloaded.
    send(AvatarFetched{app_.avatar_url, DecodedAvatar{40, std::nullopt}, {}});
    frame();
    EXPECT_FALSE(app_.avatar_download);
    EXPECT_EQ(app_.avatar_failed_url, app_.avatar_url);
    EXPECT_EQ(app_.avatar_failed_at, clock_->now());
    EXPECT_TRUE(log_.has("avatar decode failed (40 bytes)"));
    EXPECT_FALSE(log_.has("avatar fetch failed — retry later"));
}

TEST_F(FrameUpdate, AFailedAvatarIsAskedForAgainAfter45Seconds) {
    settled();
    app_.avatar_texture_url.clear();
    app_.avatar_failed_url = app_.avatar_url;
    app_.avatar_failed_at = clock_->now();
    after(44s);
    EXPECT_EQ(jobs_->count("vorna-avatar"), 0u);
    after(1s);
    ASSERT_EQ(jobs_->count("vorna-avatar"), 1u);
    EXPECT_EQ(jobs_->last("vorna-avatar")->inputs.text_of("url"), app_.avatar_url);
    EXPECT_EQ(app_.avatar_fetch_url, app_.avatar_url);
    frame();
    EXPECT_EQ(jobs_->count("vorna-avatar"), 1u) << "not while it runs";
}

// ---- automatic version check ----------------------------------------------------------------

TEST_F(FrameUpdate, TheAutomaticCheckRunsWhenNothingIsBusyAndThenEvery1800s) {
    settled();
    app_.last_update_check.reset();  // never passed
    frame();
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    EXPECT_EQ(jobs_->last("vorna-update")->inputs.text_of("mode"), "1");
    EXPECT_TRUE(app_.busy);
    after(1s);
    EXPECT_EQ(jobs_->count("vorna-update"), 1u) << "not while the first runs";

    send_from("vorna-update", check_report(true, false));
    after(1s);
    EXPECT_EQ(app_.last_update_check, clock_->now());
    EXPECT_EQ(jobs_->count("vorna-update"), 1u);
    after(1799s);
    EXPECT_EQ(jobs_->count("vorna-update"), 1u);
    after(1s);
    EXPECT_EQ(jobs_->count("vorna-update"), 2u);
}

TEST_F(FrameUpdate, FailedAutomaticChecksBackOff) {
    settled();
    app_.last_update_check.reset();
    frame();
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    // The first failure is retried in the frame that applies its report.
    send_from("vorna-update", check_report(false, false, "Service unreachable"));
    frame();
    ASSERT_EQ(jobs_->count("vorna-update"), 2u);
    // The second waits 5 s, the third 10 s.
    send_from("vorna-update", check_report(false, false, "Service unreachable"));
    frame();
    EXPECT_EQ(jobs_->count("vorna-update"), 2u);
    after(4s);
    EXPECT_EQ(jobs_->count("vorna-update"), 2u);
    after(1s);
    ASSERT_EQ(jobs_->count("vorna-update"), 3u);
    send_from("vorna-update", check_report(false, false, "Service unreachable"));
    frame();
    after(9s);
    EXPECT_EQ(jobs_->count("vorna-update"), 3u);
    after(1s);
    ASSERT_EQ(jobs_->count("vorna-update"), 4u);
    // A pass resets it: after the next 1800 s a failure is retried at once again.
    send_from("vorna-update", check_report(true, false));
    frame();
    EXPECT_EQ(app_.check_failures, 0u);
    after(1800s);
    ASSERT_EQ(jobs_->count("vorna-update"), 5u);
    send_from("vorna-update", check_report(false, false));
    frame();
    EXPECT_EQ(jobs_->count("vorna-update"), 6u);
}

TEST_F(FrameUpdate, NoAutomaticCheckOnTheFirstRunScreen) {
    settled();
    app_.first_run = true;
    app_.last_update_check.reset();
    frames(3);
    EXPECT_EQ(jobs_->count("vorna-update"), 0u);
}

// ---- streamer-missing rule --------------------------------------------------------------------------

TEST_F(FrameUpdate, HostingEndsAfterTheStreamerWasMissingFor90s) {
    settled(false);
    hosting();
    frame();
    after(89s);
    EXPECT_TRUE(app_.session_hosting);
    after(1s);
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_EQ(app_.active_code, "");
    EXPECT_EQ(app_.status_text, "Streamer stopped — press Make reachable to host again");
    EXPECT_TRUE(log_.has("session_hosting cleared — streamer missing 90s"));
}

TEST_F(FrameUpdate, TheStreamerSeenOnceRestartsThe90sCount) {
    settled(false);
    hosting();
    frame();
    after(89s);
    set_agent_running(true);
    after(2s);
    EXPECT_FALSE(app_.streamer_missing_since);
    set_agent_running(false);
    after(1s);
    after(89s);
    EXPECT_TRUE(app_.session_hosting) << "counted from zero the second time";
    after(1s);
    EXPECT_FALSE(app_.session_hosting);
}

// The agent watch's probes while hosting, as the watch makes them. From the
// third in a row that sees no streamer the home card says that viewers
// cannot join, whatever the status line holds: the window's own raising of
// the flag on live statistics is no probe, and only a probe that sees the
// streamer ends it. The 90 s rule then ends the hosting, and the card says
// so too.
TEST_F(FrameUpdate, ProbesMissingTheStreamerWhileHostingSayViewersCannotJoin) {
    auto probe = [](bool seen) {
        set_agent_running(seen);
        record_agent_probe(seen);
    };
    const std::string invite = "Single-use invite copied · ~30m";
    settled(false);
    for (int i = 0; i < 5; ++i) probe(false);  // before hosting: these do not count
    hosting();
    app_.status_text = invite;
    frame();
    for (int i = 1; i <= 2; ++i) {
        probe(false);
        after(2s);
        EXPECT_EQ(home_status_line(app_), invite) << "probe " << i;
    }
    probe(false);
    after(2s);
    EXPECT_EQ(home_status_line(app_), "The streamer is not running — viewers cannot join");
    EXPECT_EQ(app_.status_text, invite) << "the status line itself is kept";
    EXPECT_TRUE(log_.has("hosting: streamer not seen by 3 probes in a row — viewers cannot join"));

    send(live_stats());
    frame();
    EXPECT_TRUE(agent_running.load()) << "raised by the live statistics";
    EXPECT_TRUE(app_.streamer_not_running) << "no probe saw the streamer";
    probe(true);
    after(2s);
    EXPECT_EQ(home_status_line(app_), invite);
    EXPECT_TRUE(log_.has("hosting: streamer seen again"));

    for (int i = 0; i < 3; ++i) {
        probe(false);
        after(2s);
    }
    EXPECT_EQ(home_status_line(app_), "The streamer is not running — viewers cannot join");
    after(90s);
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_FALSE(app_.streamer_not_running);
    EXPECT_EQ(home_status_line(app_), "Streamer stopped — press Make reachable to host again");

    // A new hosting counts from its own start.
    hosting();
    frame();
    probe(false);
    after(2s);
    EXPECT_FALSE(app_.streamer_not_running) << "one probe of the new hosting";
}

TEST_F(FrameUpdate, The90sRuleLeavesAnUnavailableStatus) {
    settled(false);
    hosting();
    app_.status_text = "Making unavailable…";
    frame();
    after(90s);
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_EQ(app_.status_text, "Making unavailable…");
}

// ---- session-status poll and the stored session strings ---------------------------------------------

TEST_F(FrameUpdate, TheSessionPollRunsEvery4sOneAtATime) {
    link_pc("Ann", "https://img.test/ann.png", "https://svc.test//");
    settled();
    hosting();
    frame();
    ASSERT_EQ(jobs_->count("vorna-stats"), 1u);
    EXPECT_EQ(jobs_->last("vorna-stats")->inputs.text_of("base"), "https://svc.test");
    after(4s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 1u) << "the first poll still runs";
    after(2s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 1u);
    end_jobs("vorna-stats");
    frame();
    EXPECT_EQ(jobs_->count("vorna-stats"), 2u) << "due since 2 s, started once the first ended";
    end_jobs("vorna-stats");
    after(3s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 2u);
    after(1s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 3u);
}

TEST_F(FrameUpdate, APollRunningWhenItsSessionIsClearedReportsIntoNothing) {
    link_pc();
    settled();
    hosting();
    frame();
    ASSERT_EQ(jobs_->count("vorna-stats"), 1u);
    const JobTag poll = tag_of("vorna-stats");
    make_unavailable(app_);  // clears the live session
    send(live_stats(), poll);
    frame();
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_EQ(app_.active_code, "");
}

TEST_F(FrameUpdate, NoPollWithoutUsableCredentialsButTheTimerIsRestamped) {
    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", "short");
    ASSERT_TRUE(save_link_and_export(link).ok());
    settled();
    hosting();
    frame();
    EXPECT_EQ(jobs_->count("vorna-stats"), 0u);
    EXPECT_EQ(app_.last_stats_poll, clock_->now());

    // Not signed in, or nothing suspected: no poll either.
    link_pc();
    app_.signed_in = false;
    after(4s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 0u);
    app_.signed_in = true;
    app_.clear_live_session();
    after(4s);
    EXPECT_EQ(jobs_->count("vorna-stats"), 0u);
}

TEST_F(FrameUpdate, AHostingSessionWithoutItsStringsTakesThemFromTheStoredLink) {
    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", "secret-0123456789abcdef");
    link.set("active_code", "XYZ789");
    link.set("viewer_url", "https://v.test/?code=XYZ789");
    ASSERT_TRUE(save_link_and_export(link).ok());
    settled();
    app_.session_hosting = true;
    app_.active_code = "KEEP";
    frame();
    EXPECT_EQ(app_.active_code, "KEEP") << "a held code stays";
    EXPECT_EQ(app_.viewer_url, "https://v.test/?code=XYZ789");

    app_.active_code.clear();
    app_.stay_offline = true;
    frame();
    EXPECT_EQ(app_.active_code, "") << "not while staying offline";
}

// ---- busy watchdog -------------------------------------------------------------------------------

TEST_F(FrameUpdate, TheWatchdogFreesABusyStateAfter75s) {
    const struct {
        const char* phase;
        const char* status;
        bool signed_in;
        const char* phase_after;
        const char* status_after;
    } cases[] = {
        {"Starting host session…", "Making reachable…", true, "", "Signed in"},
        {"Starting host session…", "Making reachable…", false, "", "Ready"},
        {"Stopping host…", "Making unavailable…", true, "", "Signed in"},
        {"Ending session…", "Starting in the background…", true, "", "Signed in"},
        {"Background host…", "Signing in…", false, "", "Ready"},
        {"Opening sign-in…", "Busy — wait a moment…", true, "", "Signed in"},
        {"Downloading…", "Installing update…", true, "", "Signed in"},
        {"Checking…", "Checking…", true, "", "Checking…"},
        {"Installing update…", "Signed in as Ann", true, "", "Signed in as Ann"},
        {"Installing update…", "Installing update…", false, "", "Ready"},
        {"starting", "making reachable…", true, "starting", "making reachable…"},
    };
    for (const auto& c : cases) {
        test::reset_process_flags();
        settled(c.signed_in);
        start_sign_in(app_);
        frame();  // its announcement starts the busy clock
        app_.phase_text = c.phase;
        app_.status_text = c.status;
        after(74s);
        EXPECT_TRUE(app_.busy) << c.phase;
        after(1s);
        EXPECT_FALSE(app_.busy) << c.phase;
        EXPECT_FALSE(worker_running.load()) << c.phase;
        EXPECT_FALSE(app_.busy_since);
        EXPECT_EQ(app_.phase_text, c.phase_after) << c.phase;
        EXPECT_EQ(app_.status_text, c.status_after) << c.status;
    }
    EXPECT_EQ(log_.count("busy force-clear: watchdog 75s"), std::size(cases));
}

TEST_F(FrameUpdate, TheWatchdogStartsCountingOnABusyFrameWithoutAStart) {
    settled();
    ASSERT_TRUE(try_take_worker());  // a worker without busy_since
    frame();
    EXPECT_EQ(app_.busy_since, clock_->now());
    release_worker();
    frame();
    EXPECT_FALSE(app_.busy_since) << "unset on every frame that is not busy";
}

TEST_F(FrameUpdate, AHungGoLiveCheckFreedByTheWatchdogNoLongerHoldsAlwaysReachable) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();
    settled();
    app_.config.always_reachable_for_account = true;
    frame();
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    ASSERT_TRUE(app_.go_live_pending);
    const JobTag hung = tag_of("vorna-update");
    frame();  // applies its announcement, which starts the busy clock

    // The check never reports: the watchdog frees its worker and drops the
    // pending go-live, so the automation tries again at once.
    after(75s);
    EXPECT_TRUE(log_.has("busy force-clear: watchdog 75s"));
    EXPECT_EQ(log_.count("always-reachable: auto Make reachable"), 2u);
    ASSERT_EQ(jobs_->count("vorna-update"), 2u) << "a new check for the new attempt";
    EXPECT_TRUE(app_.go_live_pending);

    // The hung check reports late: it is stale and does not go live, and the
    // new attempt's pending go-live waits for its own check.
    send(check_report(true, false), hung);
    frame();
    EXPECT_EQ(jobs_->count("vorna-go-live"), 0u);
    EXPECT_TRUE(app_.go_live_pending);
    EXPECT_TRUE(app_.busy) << "the new check still holds the worker";
    send_from("vorna-update", check_report(true, false));
    frame();
    EXPECT_EQ(jobs_->count("vorna-go-live"), 1u);
    EXPECT_FALSE(app_.go_live_pending);
}

// A check that hung past the watchdog is the one likely to fail when it
// finally reports: whatever it says, the new attempt's check decides.
TEST_F(FrameUpdate, AHungCheckReportingAfterTheWatchdogLeavesTheNewAttemptToItsOwnCheck) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();
    settled();
    const struct {
        const char* what;
        JobReport late;
    } cases[] = {
        {"fails", check_report(false, false, "Could not reach the service")},
        {"fails and knows an update", check_report(false, true, "Version check failed")},
        {"passes with an update", check_report(true, true, "Update available")},
    };
    std::size_t round = 0;
    for (const auto& c : cases) {
        ++round;
        on_make_reachable(app_);
        frame();
        const JobTag hung = tag_of("vorna-update");
        after(75s);  // the watchdog frees it and drops its pending go-live
        ASSERT_FALSE(app_.busy) << c.what;

        // Make reachable again: a new check holds the worker when the hung one reports.
        on_make_reachable(app_);
        frame();
        ASSERT_TRUE(app_.go_live_pending) << c.what;
        send(c.late, hung);
        frame();
        EXPECT_TRUE(app_.go_live_pending) << c.what;
        EXPECT_TRUE(app_.busy) << c.what << ": the new check still holds the worker";
        EXPECT_EQ(app_.phase_text, "Checking…") << c.what;
        EXPECT_TRUE(app_.version_ok) << c.what;
        EXPECT_FALSE(app_.update_available) << c.what;
        EXPECT_EQ(app_.check_failures, 0u) << c.what;
        EXPECT_FALSE(app_.check_retry_at) << c.what;
        EXPECT_EQ(log_.count("update job report of a freed worker dropped: " + c.late.text), 1u) << c.what;

        // The new check passes: the PC goes live.
        send_from("vorna-update", check_report(true, false));
        frame();
        EXPECT_EQ(jobs_->count("vorna-go-live"), round) << c.what;
        EXPECT_FALSE(app_.go_live_pending) << c.what;
        send_from("vorna-go-live", closing("ok"));
        frame();
    }
    EXPECT_FALSE(log_.has("pending go-live cancelled — version check failed"));
    EXPECT_FALSE(log_.has("version check failed — hosting stays locked"));
    EXPECT_EQ(jobs_->count("vorna-update"), 2 * std::size(cases)) << "no update was applied";
}

TEST_F(FrameUpdate, TheWatchdogDropsAPendingGoLiveOfAManualMakeReachable) {
    settled();
    on_make_reachable(app_);
    frame();
    ASSERT_TRUE(app_.go_live_pending);
    after(75s);
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_FALSE(app_.busy);
}

// An install may take longer than the watchdog waits (one download alone
// up to 180 s): the watchdog keeps its worker, so nothing offers or starts a
// second install beside it, and the status says that it still runs. Its
// report, however late, ends it as usual: the update counts as applied and
// Make reachable checks, not installs again.
TEST_F(FrameUpdate, TheWatchdogKeepsTheWorkerOfAnInstallThatHasNotReported) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();
    settled();
    app_.update_available = true;
    const Instant started = clock_->now();
    install_update_clicked(app_);
    frame();
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    for (const auto at : {76s, 200s}) {
        SCOPED_TRACE(std::to_string(at.count()) + " s into the install");
        clock_->set(started + at);
        frame();
        EXPECT_TRUE(app_.busy);
        EXPECT_TRUE(worker_running.load());
        const CardValues card = card_values(app_);
        const PrimaryButton primary = primary_button(card, app_);
        EXPECT_EQ(primary.label, "Installing…");
        EXPECT_FALSE(primary.enabled);
        EXPECT_EQ(card_status_line(card, app_), "Installing update…");
        const UpdateButton page = update_button(app_);
        EXPECT_FALSE(page.installs && page.enabled) << "the settings page offers no install either";

        // Presses that were on their way start nothing.
        primary_button_clicked(app_, primary);
        on_make_reachable(app_);
        install_update_clicked(app_);
        frame();
        EXPECT_EQ(jobs_->count("vorna-update"), 1u) << "one update job only";
        EXPECT_EQ(app_.status_text, "Still installing update…");
    }
    EXPECT_EQ(log_.count("request_apply: Install update started"), 1u);
    EXPECT_EQ(log_.count("busy watchdog: install still running after 75s — worker kept"), 2u);
    EXPECT_FALSE(log_.has("busy force-clear: watchdog 75s"));

    send_from("vorna-update", check_report(true, false, "Streamer updated (stopped — not hosting)", "Update applied"));
    frame();
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(worker_running.load());
    EXPECT_FALSE(app_.update_available);
    EXPECT_EQ(app_.status_text, "Signed in");
    on_make_reachable(app_);
    frame();
    ASSERT_EQ(jobs_->count("vorna-update"), 2u);
    EXPECT_EQ(jobs_->last("vorna-update")->inputs.text_of("mode"), "0") << "a check, not a second install";
}

// ---- always reachable ------------------------------------------------------------------------------

TEST_F(FrameUpdate, AlwaysReachableFiresAndRetriesEvery20s) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();  // the job reports below refresh the header from the stored link
    settled();
    app_.config.always_reachable_for_account = true;
    frame();
    EXPECT_TRUE(app_.auto_host_fired);
    EXPECT_EQ(app_.auto_host_at, clock_->now());
    EXPECT_TRUE(log_.has("always-reachable: auto Make reachable"));
    ASSERT_EQ(jobs_->count("vorna-update"), 1u) << "Make reachable checks first";
    EXPECT_TRUE(app_.go_live_pending);

    // The attempt ends without a streamer.
    send_from("vorna-update", check_report(false, false));
    frame();
    after(19s);
    EXPECT_EQ(log_.count("always-reachable: auto Make reachable"), 1u);
    after(1s);
    EXPECT_TRUE(log_.has("always-reachable: agent not running — will re-host"));
    EXPECT_EQ(log_.count("always-reachable: auto Make reachable"), 1u) << "the failed check left version_ok false";

    // With the version checked again, the re-armed automation fires in the same frame.
    app_.version_ok = true;
    app_.auto_host_fired = true;
    after(20s);
    EXPECT_EQ(log_.count("always-reachable: agent not running — will re-host"), 2u);
    EXPECT_EQ(log_.count("always-reachable: auto Make reachable"), 2u);
}

TEST_F(FrameUpdate, AlwaysReachableNeverFiresWhileStayingOffline) {
    settled();
    app_.config.always_reachable_for_account = true;
    app_.stay_offline = true;
    app_.auto_host_fired = true;
    for (int i = 0; i < 10; ++i) after(60s);
    EXPECT_FALSE(log_.has("always-reachable: auto Make reachable"));
    EXPECT_TRUE(jobs_->starts().empty());
}

TEST_F(FrameUpdate, AlwaysReachableWaitsForEachOfItsConditions) {
    const auto blocked = [&](const char* what, const std::function<void()>& change) {
        test::reset_process_flags();
        jobs_->clear();
        settled();
        app_.config.always_reachable_for_account = true;
        app_.auto_host_fired = false;
        app_.update_available = false;
        app_.busy = false;
        app_.first_run = false;
        app_.make_unavailable_pending = false;
        app_.go_live_pending = false;
        change();
        frame();
        EXPECT_FALSE(log_.has("always-reachable: auto Make reachable")) << what;
        EXPECT_FALSE(app_.auto_host_fired) << what;
    };
    blocked("not signed in", [&] { app_.signed_in = false; });
    blocked("version not checked", [&] { app_.version_ok = false; });
    blocked("update known", [&] { app_.update_available = true; });
    blocked("streamer seen", [&] { set_agent_running(true); });
    blocked("first run", [&] { app_.first_run = true; });
    blocked("go-live pending", [&] { app_.go_live_pending = true; });
}

TEST_F(FrameUpdate, APendingMakeUnavailableRunsOnceTheWorkerIsFree) {
    settled();
    ASSERT_TRUE(try_take_worker());
    app_.make_unavailable_pending = true;
    frame();
    EXPECT_TRUE(app_.make_unavailable_pending) << "while a job is busy it stays pending";
    release_worker();
    frame();
    EXPECT_FALSE(app_.make_unavailable_pending);
    EXPECT_TRUE(log_.has("always-reachable off: flushing pending Make unavailable"));
    EXPECT_EQ(jobs_->count("vorna-end-session"), 1u);
}

// ---- profile refresh ----------------------------------------------------------------------------------

TEST_F(FrameUpdate, TheProfileRefreshRunsEvery20sWhileTheHeaderLacksSomething) {
    link_pc();
    const struct {
        const char* name;
        const char* avatar;
        bool refresh;
    } cases[] = {
        {"Ann", "https://img.test/a.png", false}, {"", "https://img.test/a.png", true},
        {"Ann", "", true},                        {"host", "https://img.test/a.png", true},
        {"HOST", "https://img.test/a.png", true}, {"Host", "https://img.test/a.png", true},
        {"Account", "https://img.test/a.png", true}, {"account", "https://img.test/a.png", false},
    };
    for (const auto& c : cases) {
        jobs_->clear();
        settled();
        app_.display_name = c.name;
        app_.avatar_url = c.avatar;
        app_.avatar_texture_url = c.avatar;
        app_.profile_in_flight = false;
        after(19s);
        EXPECT_EQ(jobs_->count("vorna-profile"), 0u) << c.name;
        after(1s);
        EXPECT_EQ(jobs_->count("vorna-profile"), c.refresh ? 1u : 0u) << c.name << " / " << c.avatar;
        if (c.refresh) {
            EXPECT_EQ(app_.last_profile_refresh, clock_->now());
        }
    }
}

}  // namespace
}  // namespace vorna
