/*
 * Tests HostApp's starting state, the clock and job-starter seams it takes, how its job channel
 * survives moves and closes on destruction, the is_session_suspected rule, and the two reset
 * methods clear_live_session and release_busy. The worker_running and agent_running flags are
 * shared by the whole process: set_agent_running and try_take_worker raise them, and the fixture
 * lowers them around every test so no test sees another's state. Instants are built as offsets
 * from the clock's origin with at(), so only the default-construction test depends on the real
 * clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "bin/app/host_app.h"
#include "jobs/threads.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

// The flags are process-wide; each test starts and ends with them false.
class HostAppTest : public ::testing::Test {
protected:
    // Resetting in both SetUp and TearDown means a test that fails midway still leaves the flags
    // false for the next test.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        worker_running.store(false);
        agent_running.store(false);
    }
};

// Instant{} is the clock's origin, so at(5h) is five hours after it; tests pick instants without
// reading the real clock.
Instant at(Clock::duration since_origin) { return Instant{} + since_origin; }

// ---- construction --------------------------------------------------------------

TEST_F(HostAppTest, ConstructionValues) {
    // The constructor taking an instant records it as started_at instead of reading the clock.
    const Instant now = at(5h);
    const HostApp app(now);
    EXPECT_EQ(app.status_text, "Ready");
    EXPECT_EQ(app.phase_text, "");
    EXPECT_TRUE(app.particles.empty());
    EXPECT_TRUE(app.orbs.empty());
    EXPECT_EQ(app.base_url, "");
    EXPECT_FALSE(app.logo_texture.has_value());
    // Every slot of the fixed orb texture array starts empty, not just the first.
    for (const auto& t : app.orb_textures) EXPECT_FALSE(t.has_value());
    EXPECT_EQ(app.display_name, "");
    EXPECT_EQ(app.avatar_url, "");
    EXPECT_FALSE(app.avatar_texture.has_value());
    EXPECT_EQ(app.avatar_texture_url, "");
    EXPECT_EQ(app.avatar_fetch_url, "");
    EXPECT_FALSE(app.avatar_download.has_value());
    EXPECT_EQ(app.avatar_failed_url, "");
    EXPECT_EQ(app.active_code, "");
    EXPECT_EQ(app.viewer_url, "");
    EXPECT_TRUE(app.viewers.empty());
    EXPECT_FALSE(app.invite_clipboard_url.has_value());
    EXPECT_FALSE(app.instance_listener);

    EXPECT_EQ(app.started_at, now);
    // The automatic rules have never run: each is due at once.
    EXPECT_FALSE(app.last_update_check.has_value());
    EXPECT_FALSE(app.last_stats_poll.has_value());
    EXPECT_FALSE(app.last_profile_refresh.has_value());
    EXPECT_FALSE(app.auto_host_at.has_value());
    EXPECT_FALSE(app.avatar_failed_at.has_value());
    EXPECT_FALSE(app.streamer_missing_since.has_value());
    EXPECT_FALSE(app.busy_since.has_value());
    EXPECT_FALSE(app.link_copied_until.has_value());
    // The seeded background size starts as zero width and height.
    EXPECT_EQ(app.bg_seeded_size, (AreaSize{0.0f, 0.0f}));

    // A default HostConfig is the expected starting config, and that default has autostart on.
    EXPECT_EQ(app.config, HostConfig{});
    EXPECT_TRUE(app.config.autostart);
    EXPECT_EQ(app.current_viewers, 0u);
    EXPECT_EQ(app.total_viewers, 0u);
    EXPECT_EQ(app.peak_viewers, 0u);

    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.update_available);
    EXPECT_FALSE(app.version_ok);
    EXPECT_FALSE(app.go_live_pending);
    EXPECT_FALSE(app.gui_log_on);
    EXPECT_FALSE(app.shutting_down);
    EXPECT_FALSE(app.settings_open);
    EXPECT_FALSE(app.first_run);
    // The two shortcut choices are the only install options that start true.
    EXPECT_TRUE(app.desktop_shortcut);
    EXPECT_TRUE(app.start_menu_shortcut);
    EXPECT_FALSE(app.uninstall_confirm_open);
    EXPECT_FALSE(app.signed_in);
    EXPECT_FALSE(app.profile_in_flight);
    EXPECT_FALSE(app.session_hosting);
    EXPECT_FALSE(app.auto_host_fired);
    EXPECT_FALSE(app.make_unavailable_pending);
    EXPECT_FALSE(app.stay_offline);
    EXPECT_FALSE(app.invite_in_flight);
}

// Covers offsets from the exact origin up to two days after it, so no timer may be set to now or
// clamped against the origin.
TEST_F(HostAppTest, TimersStartAbsentHoweverLongTheClockHasRun) {
    // Right after the clock's origin (a fresh boot) as much as two days later:
    // no timer is clamped to now, every automatic rule is due at once.
    for (const Clock::duration since_origin : {Clock::duration(0s), Clock::duration(5s), Clock::duration(1799s),
                                               Clock::duration(3599s), Clock::duration(48h)}) {
        const Instant now = at(since_origin);
        const HostApp app(now);
        // Whole seconds are streamed into each failure message so a failing row names its offset.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_origin).count();
        EXPECT_EQ(app.started_at, now) << secs;
        EXPECT_FALSE(app.last_update_check) << secs;
        EXPECT_FALSE(app.last_stats_poll) << secs;
        EXPECT_FALSE(app.last_profile_refresh) << secs;
        EXPECT_FALSE(app.auto_host_at) << secs;
    }
}

TEST_F(HostAppTest, InstantMinus) {
    // Worked cases: 10s minus 3s gives 7s and 10s minus 10s lands exactly on the origin, while 11s
    // would go before the origin, so the instant comes back unchanged rather than clamped to 0s;
    // zero and negative durations also leave it unchanged.
    EXPECT_EQ(instant_minus(at(10s), 3s), at(7s));
    EXPECT_EQ(instant_minus(at(10s), 10s), at(0s));
    EXPECT_EQ(instant_minus(at(10s), 11s), at(10s));
    EXPECT_EQ(instant_minus(at(10s), 0s), at(10s));
    EXPECT_EQ(instant_minus(at(10s), -5s), at(10s));
}

TEST_F(HostAppTest, DefaultConstructionUsesTheClockNow) {
    // Reading the clock before and after construction brackets the instant the default constructor
    // must have taken.
    const Instant before = Clock::now();
    const HostApp app;
    const Instant after = Clock::now();
    EXPECT_GE(app.started_at, before);
    EXPECT_LE(app.started_at, after);
    // With no seams given, now() reads a clock that does not run behind started_at.
    EXPECT_GE(app.now(), app.started_at) << "the steady clock is the default seam";
}

TEST_F(HostAppTest, SeamsGivenAtConstructionAreKept) {
    // A manual clock and a recording job starter replace the real ones; started_at comes from the
    // injected clock, not the real one.
    auto clock = std::make_shared<ManualClock>(at(7h));
    auto jobs = std::make_shared<RecordingJobStarter>();
    HostApp app(AppSeams{clock, jobs});
    EXPECT_EQ(app.started_at, at(7h));
    // Advancing the injected clock by 5s moves app.now() by exactly 5s, so now() reads through the
    // seam each time rather than caching.
    clock->advance(5s);
    EXPECT_EQ(app.now(), at(7h) + 5s);
    // The jobs seam is kept as the same shared pointer, not a copy.
    EXPECT_EQ(app.jobs, jobs);
}

TEST_F(HostAppTest, ClearingTheLiveSessionStartsANewGeneration) {
    HostApp app(at(1h));
    const auto before = app.session_generation;
    // Each clear bumps session_generation by exactly one.
    app.clear_live_session();
    EXPECT_EQ(app.session_generation, before + 1);
}

TEST_F(HostAppTest, BothChannelEndsBelongToOneChannel) {
    HostApp app;
    // A clone of job_tx sends into the app's own job_rx, so both ends belong to one channel.
    JobSender job = app.job_tx.clone();
    ASSERT_TRUE(job.send(JobStarted{"go-live"}));
    auto got = app.job_rx.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<JobStarted>(*got).kind, "go-live");
}

TEST_F(HostAppTest, ConstructorTakesGivenChannelEnds) {
    // A sender cloned before the ends are moved into the app still reaches the app's receiver.
    auto [tx, rx] = make_job_channel();
    JobSender outside = tx.clone();
    HostApp app(std::move(tx), std::move(rx), at(2h));
    ASSERT_TRUE(outside.send(plain_report("ok")));
    auto got = app.job_rx.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<JobReport>(*got).text, "ok");
    EXPECT_EQ(app.started_at, at(2h));
}

TEST_F(HostAppTest, MovingKeepsTheChannel) {
    HostApp app(at(1h));
    JobSender job = app.job_tx.clone();
    ASSERT_TRUE(job.send(JobStarted{"check"}));
    // Messages queued before the move and sent after it both reach the moved-to app, in the order
    // sent.
    HostApp moved = std::move(app);
    ASSERT_TRUE(job.send(JobStarted{"apply"}));
    EXPECT_EQ(std::get<JobStarted>(*moved.job_rx.try_recv()).kind, "check");
    EXPECT_EQ(std::get<JobStarted>(*moved.job_rx.try_recv()).kind, "apply");
}

TEST_F(HostAppTest, DestroyingReleasesTexturesListenerAndChannel) {
    // Each weak_ptr watches one shared object handed to the app, so expiry after the scope shows
    // the app released its share.
    auto logo = std::make_shared<int>(1);
    auto avatar = std::make_shared<int>(2);
    auto orb = std::make_shared<int>(3);
    auto listener = std::make_shared<int>(4);
    std::weak_ptr<int> logo_w = logo, avatar_w = avatar, orb_w = orb, listener_w = listener;
    // Declared outside the scope so the sender outlives the app.
    JobSender job;
    {
        HostApp app;
        app.logo_texture = TextureHandle{11, 64, 64, std::move(logo)};
        app.avatar_texture = TextureHandle{12, 32, 32, std::move(avatar)};
        app.orb_textures[1] = TextureHandle{13, 128, 128, std::move(orb)};
        app.instance_listener = std::move(listener);
        job = app.job_tx.clone();
        EXPECT_TRUE(job.send(plain_report("while open")));
    }
    EXPECT_TRUE(logo_w.expired());
    EXPECT_TRUE(avatar_w.expired());
    EXPECT_TRUE(orb_w.expired());
    EXPECT_TRUE(listener_w.expired()) << "dropping HostApp closes the single-instance listener";
    EXPECT_FALSE(job.send(plain_report("after close"))) << "a job outliving the window sends into nothing";
}

// ---- is_session_suspected ----------------------------------------------------

struct SuspectCase {
    // what labels the row in failure messages; code and link fill active_code and viewer_url.
    const char* what;
    bool hosting;
    bool stay_offline;
    bool agent;
    const char* code;
    const char* link;
    bool suspected;
};

// Inherits HostAppTest so each parameter row also starts and ends with the shared flags false.
class SessionSuspected : public HostAppTest, public ::testing::WithParamInterface<SuspectCase> {};

TEST_P(SessionSuspected, TruthTable) {
    const SuspectCase& c = GetParam();
    HostApp app(at(2h));
    app.session_hosting = c.hosting;
    app.stay_offline = c.stay_offline;
    // agent_running is process-wide; the fixture lowers it again after each row.
    set_agent_running(c.agent);
    app.active_code = c.code;
    app.viewer_url = c.link;
    EXPECT_EQ(app.is_session_suspected(), c.suspected) << c.what;
}

// Reading the rows: hosting alone makes the session suspected even with stay_offline set;
// otherwise a running agent, a held code or a held link each suspects only while stay_offline is
// false; values made only of blanks, in ASCII or the listed Unicode spaces, count as empty, padded
// values do not, and bytes that are not valid UTF-8 are not treated as blank.
INSTANTIATE_TEST_SUITE_P(
    Rule, SessionSuspected,
    ::testing::Values(
        SuspectCase{"nothing", false, false, false, "", "", false},
        SuspectCase{"hosting", true, false, false, "", "", true},
        SuspectCase{"hosting while offline", true, true, false, "", "", true},
        SuspectCase{"hosting with everything", true, true, true, "ABC", "https://v", true},
        SuspectCase{"streamer seen", false, false, true, "", "", true},
        SuspectCase{"streamer seen while offline", false, true, true, "", "", false},
        SuspectCase{"code held", false, false, false, "ABC123", "", true},
        SuspectCase{"code held while offline", false, true, false, "ABC123", "", false},
        SuspectCase{"link held", false, false, false, "", "https://v/x", true},
        SuspectCase{"link held while offline", false, true, false, "", "https://v/x", false},
        SuspectCase{"everything but hosting while offline", false, true, true, "ABC", "https://v", false},
        SuspectCase{"code of blanks", false, false, false, "   ", "", false},
        SuspectCase{"code of tabs and line ends", false, false, false, "\t\r\n \v\f", "", false},
        SuspectCase{"link of blanks", false, false, false, "", "  ", false},
        SuspectCase{"code of no-break spaces", false, false, false, "\xC2\xA0\xE3\x80\x80\xE2\x80\x82", "", false},
        SuspectCase{"code padded with blanks", false, false, false, "  ABC  ", "", true},
        SuspectCase{"link padded with blanks", false, false, false, "", "\thttps://v\n", true},
        SuspectCase{"invalid bytes are not blank", false, false, false, "\xC0\xA0", "", true}));

TEST(IsBlank, Table) {
    // The empty string counts as blank.
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" "));
    EXPECT_TRUE(is_blank("\t\n\v\f\r "));
    EXPECT_TRUE(is_blank("\xC2\x85"));          // U+0085
    EXPECT_TRUE(is_blank("\xE2\x80\xA8"));      // U+2028
    EXPECT_TRUE(is_blank("\xE2\x80\xAF"));      // U+202F
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));     // U+200B zero width space is not White_Space
    EXPECT_FALSE(is_blank(" a "));
    // A lone byte that is not valid UTF-8 is not blank.
    EXPECT_FALSE(is_blank("\xFF"));
}

// ---- clear_live_session --------------------------------------------------------

HostApp live_app(Instant now) {
    // Builds an app mid-session with every field the reset methods might touch set away from its
    // default, so each test can see which were reset and which were left.
    HostApp app(now);
    app.session_hosting = true;
    // The streamer has been missing for 30s at now.
    app.streamer_missing_since = now - 30s;
    app.active_code = "ABC123";
    app.viewer_url = "https://v/ABC123";
    app.viewers = {ViewerInfo{"u1", "Ann", ""}, ViewerInfo{"u2", "Bob", "https://a/b.png"}};
    app.current_viewers = 2;
    app.total_viewers = 4;
    app.peak_viewers = 3;
    app.link_copied_until = now + 3s;
    app.invite_clipboard_url = "https://v/i";
    app.busy = true;
    app.busy_since = now - 1s;
    app.stay_offline = false;
    app.auto_host_fired = false;
    app.status_text = "This PC is reachable";
    app.phase_text = "ok";
    return app;
}

TEST_F(HostAppTest, ClearLiveSessionForgetsTheSessionAndKeepsTotals) {
    const Instant now = at(3h);
    HostApp app = live_app(now);
    set_agent_running(true);
    // Raising worker_running here lets the test show that clear_live_session leaves it alone.
    ASSERT_TRUE(try_take_worker());

    app.clear_live_session();

    EXPECT_FALSE(app.session_hosting);
    EXPECT_FALSE(app.streamer_missing_since.has_value());
    EXPECT_EQ(app.active_code, "");
    EXPECT_EQ(app.viewer_url, "");
    EXPECT_TRUE(app.viewers.empty());
    EXPECT_EQ(app.current_viewers, 0u);
    EXPECT_FALSE(app.link_copied_until.has_value());
    EXPECT_FALSE(agent_running.load()) << "the agent watch raises it again at its next probe";

    // The last session's totals still show.
    EXPECT_EQ(app.total_viewers, 4u);
    // Totals and peak survive so the last session's figures stay on screen.
    EXPECT_EQ(app.peak_viewers, 3u);
    // Nothing else changes: not the offline flags, the busy state, the texts or worker_running.
    EXPECT_FALSE(app.stay_offline);
    EXPECT_FALSE(app.auto_host_fired);
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(app.busy_since, now - 1s);
    EXPECT_TRUE(worker_running.load());
    EXPECT_EQ(app.invite_clipboard_url, std::optional<std::string>("https://v/i"));
    EXPECT_EQ(app.status_text, "This PC is reachable");
    EXPECT_EQ(app.phase_text, "ok");

    // Hosting, code, link and agent are all cleared while stay_offline is false, so no suspect row
    // matches.
    EXPECT_FALSE(app.is_session_suspected());
}

TEST_F(HostAppTest, ClearLiveSessionLeavesStayOfflineAsItWas) {
    HostApp app = live_app(at(3h));
    // Both set true so leaving them unchanged is distinguishable from resetting them to false.
    app.stay_offline = true;
    app.auto_host_fired = true;
    app.clear_live_session();
    EXPECT_TRUE(app.stay_offline);
    EXPECT_TRUE(app.auto_host_fired);
}

// ---- release_busy -----------------------------------------------------------

TEST_F(HostAppTest, ReleaseBusyEndsTheBusyStateAndWorkerRunning) {
    // Starts from a live session with the agent and worker flags raised and a go-live pending, so
    // only busy state and worker_running should change.
    const Instant now = at(3h);
    HostApp app = live_app(now);
    set_agent_running(true);
    ASSERT_TRUE(try_take_worker());
    app.go_live_pending = true;

    app.release_busy();

    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.busy_since.has_value());
    EXPECT_FALSE(worker_running.load());
    // Once worker_running is released, the next try_take_worker succeeds again.
    EXPECT_TRUE(try_take_worker()) << "a new worker job may start";

    // The session and the other flags stay.
    EXPECT_TRUE(agent_running.load());
    // The live session and its codes are left to clear_live_session.
    EXPECT_TRUE(app.session_hosting);
    EXPECT_EQ(app.active_code, "ABC123");
    EXPECT_EQ(app.current_viewers, 2u);
    EXPECT_TRUE(app.go_live_pending);
    EXPECT_EQ(app.status_text, "This PC is reachable");
    EXPECT_EQ(app.phase_text, "ok");
}

TEST_F(HostAppTest, ReleaseBusyWhenNotBusyIsHarmless) {
    // Calling it on a fresh app, where nothing is busy, leaves everything at its starting values.
    HostApp app(at(1h));
    app.release_busy();
    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.busy_since.has_value());
    EXPECT_FALSE(worker_running.load());
}

}  // namespace
}  // namespace vorna
