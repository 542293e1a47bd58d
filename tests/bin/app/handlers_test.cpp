// The screens' handlers and display rules, without drawing: what each click
// does, what it refuses and which job it starts, and the tables that decide
// what the screens show.
#include "bin/app/handlers.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/job_control.h"
#include "bin/app/job_pump.h"
#include "jobs/threads.h"
#include "store/host_config.h"
#include "store/log.h"
#include "service/base_resolution.h"
#include "support/fake_tools.h"

#include <thread>

namespace vorna {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds (see test::wait_until).
bool eventually(const std::function<bool()>& cond) { return test::wait_until(cond); }

class Handlers : public test::WindowTest {
protected:
    // A usable stored link with the given secret and base (as the Parts'
    // edge cases need; link_pc stores a complete one).
    void store_link(std::string secret, std::optional<std::string> base) {
        DeviceLink link;
        link.set("device_id", "device-0001");
        link.set("device_secret", std::move(secret));
        if (base) link.set("base", *base);
        link.set("username", "Ann");
        ASSERT_TRUE(save_link_and_export(link).ok());
        app_.stored_link.invalidate();
    }
    void hosting(std::string code = "ABC123") {
        app_.signed_in = true;
        app_.session_hosting = true;
        app_.active_code = std::move(code);
    }
    // host.json cannot be written: the policy folder would lie under a file.
    void break_settings_file() {
        test::write_file(root() / "not-a-folder", "x");
        env_.set("ProgramData", (root() / "not-a-folder" / "ProgramData").string());
    }
    HostConfig stored_config() { return load_host_config(); }
};

// ---- home card ---------------------------------------------------------------------

TEST_F(Handlers, HomeChipFollowsTheSessionSuspectedRule) {
    EXPECT_EQ(home_chip(app_), HomeChip::SignIn);
    set_agent_running(true);
    EXPECT_EQ(home_chip(app_), HomeChip::Reachable) << "a running streamer counts even when not linked";
    set_agent_running(false);
    app_.signed_in = true;
    EXPECT_EQ(home_chip(app_), HomeChip::SignedIn);
    app_.active_code = "ABC";
    app_.stay_offline = true;
    EXPECT_EQ(home_chip(app_), HomeChip::SignedIn) << "offline: a held code does not count";
    app_.session_hosting = true;
    EXPECT_EQ(home_chip(app_), HomeChip::Reachable);
    EXPECT_EQ(home_chip_text(HomeChip::SignIn), "Sign in");
    app_.current_viewers = 2;
    app_.total_viewers = 5;
    app_.peak_viewers = 3;
    EXPECT_EQ(counts_line(app_), "Watching 2  ·  Total 5  ·  Peak 3");
}

TEST_F(Handlers, InviteButtonInFlightBeatsCopiedButTheColoursFollowCopied) {
    InviteButton idle = invite_button(app_);
    EXPECT_EQ(idle.label, "Generate link");
    EXPECT_EQ(idle.hover, "Create a new single-use invite (~30 min). Each click is a new link.");
    EXPECT_FALSE(idle.copied_look);
    EXPECT_TRUE(idle.enabled);

    app_.link_copied_until = clock_->now() + 3s;
    InviteButton copied = invite_button(app_);
    EXPECT_EQ(copied.label, "✓  Link copied!");
    EXPECT_EQ(copied.hover, "Single-use invite on clipboard — paste to invite a guest");
    EXPECT_TRUE(copied.copied_look);

    app_.invite_in_flight = true;
    InviteButton both = invite_button(app_);
    EXPECT_EQ(both.label, "Creating invite…");
    EXPECT_EQ(both.hover, "Minting a new single-use invite…");
    EXPECT_TRUE(both.copied_look);
    EXPECT_FALSE(both.enabled);

    app_.invite_in_flight = false;
    clock_->advance(3s);
    EXPECT_FALSE(link_just_copied(app_)) << "the look ends by itself once the instant passes";
    EXPECT_EQ(invite_button(app_).label, "Generate link");
}

TEST_F(Handlers, GenerateLinkRefusesInOrderAndStartsOneInvite) {
    // Not linked while a streamer runs: the button shows, the click refuses.
    set_agent_running(true);
    app_.link_copied_until = clock_->now() + 3s;
    generate_link_clicked(app_);
    EXPECT_EQ(app_.status_text, "Sign in first");
    EXPECT_FALSE(app_.link_copied_until);

    // Signed in, suspected only through the streamer, no code.
    app_.signed_in = true;
    app_.link_copied_until = clock_->now() + 3s;
    generate_link_clicked(app_);
    EXPECT_EQ(app_.status_text, "Make reachable first, then Generate link");
    EXPECT_FALSE(app_.link_copied_until);

    // A code, but no stored link.
    app_.active_code = "ABC123";
    generate_link_clicked(app_);
    EXPECT_EQ(app_.status_text, "Sign in first");

    store_link("0123456789abcde", "https://svc.test");  // 15 bytes
    generate_link_clicked(app_);
    EXPECT_EQ(app_.status_text, "Device link incomplete — sign in again");
    EXPECT_EQ(jobs_->count(THREAD_MINT_INVITE), 0u);
    EXPECT_FALSE(app_.invite_in_flight);

    store_link("0123456789abcdef", "https://stored.test///");
    generate_link_clicked(app_);
    EXPECT_EQ(app_.status_text, "Creating invite…");
    EXPECT_TRUE(app_.invite_in_flight);
    auto start = jobs_->last(THREAD_MINT_INVITE);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->inputs.text_of("base"), "https://stored.test");
    EXPECT_EQ(start->inputs.text_of("device_id"), "device-0001");
    EXPECT_EQ(start->inputs.text_of("device_secret"), "0123456789abcdef");
}

TEST_F(Handlers, GenerateLinkUsesTheWindowsBaseWithoutAStoredOneAndRecoversFromARefusedThread) {
    hosting();
    app_.base_url = "https://window.test/";
    store_link("0123456789abcdef", std::nullopt);
    jobs_->refuse(THREAD_MINT_INVITE);
    generate_link_clicked(app_);
    ASSERT_EQ(jobs_->refused().size(), 1u);
    EXPECT_EQ(jobs_->refused()[0].inputs.text_of("base"), "https://window.test");
    EXPECT_FALSE(app_.invite_in_flight) << "no job will report, so the button is usable again";
    EXPECT_TRUE(app_.status_text.starts_with("Could not create invite: ")) << app_.status_text;
}

// A stored base the job refuses reaches the status line and the log named
// only by its scheme and host, a user part as "***@", and as "(unreadable
// URL)" where no host can be read from it: never with its password, and
// never without its host.
TEST_F(Handlers, ARefusedBaseShowsNoPasswordOnTheStatusLine) {
    const std::string refusal = "Could not create invite: refused service base ";
    const std::string tail = " \u2014 only https or loopback http";
    const struct {
        const char* base;
        const char* shown;
    } cases[] = {
        {"https:/ann:hunter2@svc.example", "(unreadable URL)"},
        {"https:\\\\ann:hunter2@svc.example", "(unreadable URL)"},
        {"ann:hunter2@svc.example", "(unreadable URL)"},
        {"https://ann:hun/ter2@svc.example", "(unreadable URL)"},
        {"https://ann:hunter2@svc.example/u", "https://***@svc.example"},
        {"http://svc.example/u/@ann/avatar", "http://svc.example"},
    };
    hosting();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        store_link("0123456789abcdef", c.base);
        generate_link_clicked(app_);
        run_jobs(THREAD_MINT_INVITE);
        frame();
        EXPECT_EQ(app_.status_text, refusal + c.shown + tail);
        EXPECT_TRUE(log_.has("refused service base " + std::string(c.shown) + tail));
    }
    for (const std::string& line : log_.lines()) EXPECT_EQ(line.find("ter2"), std::string::npos) << line;
}

TEST_F(Handlers, KickRefusalsAndJobs) {
    hosting();
    kick_viewer_clicked(app_, "  ");
    EXPECT_EQ(app_.status_text, "Ready") << "an empty identifier does nothing";
    kick_viewer_clicked(app_, "42");
    EXPECT_EQ(app_.status_text, "Not linked — sign in first");
    store_link("0123456789abcde", "https://svc.test");
    kick_viewer_clicked(app_, "42");
    EXPECT_EQ(app_.status_text, "Device link incomplete");
    EXPECT_EQ(jobs_->count(THREAD_KICK), 0u);

    store_link("0123456789abcdef", "https://svc.test/");
    app_.viewers = {ViewerInfo{"42", "Ann", ""}, ViewerInfo{"43", "", ""}};
    kick_viewer_clicked(app_, " 42 ");
    EXPECT_EQ(app_.status_text, "Kicking Ann…");
    kick_viewer_clicked(app_, "43");
    EXPECT_EQ(app_.status_text, "Kicking 43…") << "a viewer without a name is named as its button shows it";
    kick_viewer_clicked(app_, "99");
    EXPECT_EQ(app_.status_text, "Kicking 99…");
    ASSERT_EQ(jobs_->count(THREAD_KICK), 3u) << "kicks are not serialised";
    const JobStart first = jobs_->starts()[jobs_->starts().size() - 3];
    EXPECT_EQ(first.inputs.text_of("user_id"), "42");
    EXPECT_EQ(first.inputs.text_of("name"), "Ann");
    EXPECT_EQ(first.inputs.text_of("base"), "https://svc.test");
    EXPECT_EQ(viewer_name(ViewerInfo{"7", "", ""}), "7");
}

TEST_F(Handlers, HomeStatusLineRepeatsOnlyWhatItsRulesLetThrough) {
    struct Case {
        std::string status;
        bool always;
        bool settings_open;
        bool shown;
    };
    const Case cases[] = {
        {"Kick failed (network)", false, false, true},
        {"Kick failed (network)", true, false, true},
        {"Kick failed (network)", false, true, false},
        {"", false, false, false},
        {"Ready", false, false, false},
        {"Signed in", false, false, false},
        {"SIGNED IN", false, false, false},
        {"Signed in as Ann", false, false, false},
        {"signed in as Ann", false, false, true},
        {"This PC is reachable.", false, false, true},
        {"This PC is reachable.", true, false, false},
        {"Reachable · ok", true, false, false},
        {"You are already hosting", true, false, false},
        {"Always reachable on (x)", true, false, false},
        {"Always reachable off", true, false, false},
        {"Always reachable off", false, false, true},
        {"Streamer stopped — press Make reachable to host again", false, false, true},
        {"Streamer stopped — press Make reachable to host again", true, false, false},
        {"Streamer updated", false, false, false},
        {"Installing update…", false, false, false},
        {"Host GUI outdated", false, false, false},
    };
    for (const Case& c : cases) {
        app_.status_text = c.status;
        app_.config.always_reachable_for_account = c.always;
        app_.settings_open = c.settings_open;
        const auto line = home_status_line(app_);
        EXPECT_EQ(line.has_value(), c.shown) << "'" << c.status << "' always=" << c.always;
        if (line) {
            EXPECT_EQ(*line, c.status);
        }
    }
}

// ---- reachability card --------------------------------------------------------------

// While hosting goes on without a streamer the line says so, whatever the
// status line holds, except under the settings page.
TEST_F(Handlers, HomeStatusLineSaysViewersCannotJoinWhileTheStreamerIsGone) {
    app_.streamer_not_running = true;
    for (const char* status : {"Single-use invite copied · ~30m", "", "Installing update…", "Ready"}) {
        app_.status_text = status;
        EXPECT_EQ(home_status_line(app_), "The streamer is not running — viewers cannot join") << status;
    }
    app_.config.always_reachable_for_account = true;
    EXPECT_EQ(home_status_line(app_), "The streamer is not running — viewers cannot join");
    app_.settings_open = true;
    EXPECT_EQ(home_status_line(app_), std::nullopt);
}

TEST_F(Handlers, CardStatusLineTakesTheFirstRuleThatApplies) {
    struct Case {
        const char* what;
        CardValues v;
        bool signed_in;
        bool go_live_pending;
        std::string phase;
        std::string status;
        std::optional<std::string> line;
    };
    const CardValues none{};
    const CardValues manual{false, true, false, true, false};
    const CardValues always_up{false, true, true, false, false};
    const CardValues always_idle{false, false, true, false, false};
    const CardValues working{true, false, false, false, false};
    const CardValues working_update{true, false, false, false, true};
    const CardValues update{false, false, false, false, true};
    const Case cases[] = {
        {"hosting manually", manual, true, false, "", "", "This PC is reachable."},
        {"hosting manually beats working", CardValues{true, true, false, true, true}, false, true, "", "",
         "This PC is reachable."},
        {"always and suspected", always_up, false, false, "", "", "Always reachable — share a link below."},
        {"always, signed in", always_idle, true, false, "", "", "Always reachable for your account."},
        {"always, not signed in, working", CardValues{true, false, true, false, false}, false, false, "", "",
         "Opening sign-in…"},
        {"installing (phase)", working, true, true, "Installing update…", "", "Installing update…"},
        {"installing (status, any case)", working, false, false, "", "INSTALL now", "Installing update…"},
        {"checking", working, true, true, "", "Checking…", "Checking…"},
        {"starting", working, true, false, "Starting host session…", "", "Starting…"},
        {"opening sign-in", working, false, false, "", "Signing in…", "Opening sign-in…"},
        {"working beats update known", working_update, true, false, "", "", "Starting…"},
        {"update known: no line", update, true, false, "", "", std::nullopt},
        {"signed in", none, true, false, "", "", "Make this PC reachable for viewers."},
        {"otherwise", none, false, false, "", "", "Sign in to link this PC."},
    };
    for (const Case& c : cases) {
        app_.signed_in = c.signed_in;
        app_.go_live_pending = c.go_live_pending;
        app_.phase_text = c.phase;
        app_.status_text = c.status;
        EXPECT_EQ(card_status_line(c.v, app_), c.line) << c.what;
    }
}

TEST_F(Handlers, CardValuesAreTakenFromTheFlags) {
    EXPECT_FALSE(card_values(app_).working);
    worker_running.store(true);
    EXPECT_TRUE(card_values(app_).working) << "a worker running counts as working without busy";
    worker_running.store(false);
    app_.config.always_reachable_for_account = true;
    set_agent_running(true);
    const CardValues v = card_values(app_);
    EXPECT_TRUE(v.suspected);
    EXPECT_TRUE(v.always);
    EXPECT_FALSE(v.hosting_manually);
}

TEST_F(Handlers, PrimaryButtonLabelsAndActions) {
    struct Case {
        const char* what;
        CardValues v;
        bool signed_in;
        bool go_live_pending;
        std::string phase;
        PrimaryKind kind;
        std::string label;
        std::string hover;
        bool enabled;
        bool amber;
        PrimaryAction action;
    };
    const Case cases[] = {
        {"hosting", {false, true, false, true, false}, true, false, "", PrimaryKind::MakeUnavailable,
         "Make unavailable", "Stop hosting", true, false, PrimaryAction::MakeUnavailable},
        {"hosting, working", {true, true, false, true, false}, true, false, "", PrimaryKind::MakeUnavailable,
         "Working…", "Stop hosting", false, false, PrimaryAction::MakeUnavailable},
        {"always on", {false, false, true, false, false}, true, false, "", PrimaryKind::AlwaysOn, "Always on",
         "Uncheck Always reachable to stop.", false, false, PrimaryAction::None},
        {"always, reachable", {false, true, true, false, false}, true, false, "", PrimaryKind::AlwaysOn,
         "Reachable", "Uncheck Always reachable to stop.", false, false, PrimaryAction::None},
        {"always, working", {true, true, true, false, false}, true, false, "", PrimaryKind::AlwaysOn, "Working…",
         "Uncheck Always reachable to stop.", false, false, PrimaryAction::None},
        {"installing, not signed in", {true, false, false, false, true}, false, false, "Installing update…",
         PrimaryKind::Accent, "Installing…", "Installing update", false, false, PrimaryAction::None},
        {"checking", {true, false, false, false, false}, true, true, "", PrimaryKind::Accent, "Checking…",
         "Checking for updates before hosting", false, false, PrimaryAction::None},
        {"working", {true, false, false, false, false}, true, false, "", PrimaryKind::Accent, "Working…",
         "Starting…", false, false, PrimaryAction::None},
        {"signing in", {true, false, false, false, false}, false, false, "", PrimaryKind::Accent, "Signing in…",
         "Opening sign-in…", false, false, PrimaryAction::None},
        {"update known", {false, false, false, false, true}, true, false, "", PrimaryKind::Accent, "Install update",
         "Install the latest VornaLink, then you can host", true, true, PrimaryAction::InstallUpdate},
        {"always, not signed in, update", {false, false, true, false, true}, false, false, "", PrimaryKind::Accent,
         "Install update", "Install the latest VornaLink, then you can host", true, true,
         PrimaryAction::InstallUpdate},
        {"make reachable", {}, true, false, "", PrimaryKind::Accent, "Make reachable",
         "Checks for updates, then starts a session for viewers", true, false, PrimaryAction::MakeReachable},
        {"sign in", {}, false, false, "", PrimaryKind::Accent, "Sign in", "Sign in with Quorvex", true, false,
         PrimaryAction::SignIn},
    };
    for (const Case& c : cases) {
        app_.signed_in = c.signed_in;
        app_.go_live_pending = c.go_live_pending;
        app_.phase_text = c.phase;
        const PrimaryButton b = primary_button(c.v, app_);
        EXPECT_EQ(b.kind, c.kind) << c.what;
        EXPECT_EQ(b.label, c.label) << c.what;
        EXPECT_EQ(b.hover, c.hover) << c.what;
        EXPECT_EQ(b.enabled, c.enabled) << c.what;
        EXPECT_EQ(b.amber, c.amber) << c.what;
        EXPECT_EQ(b.action, c.action) << c.what;
    }
}

TEST_F(Handlers, PrimaryButtonClicksRunTheirOperations) {
    primary_button_clicked(app_, primary_button(card_values(app_), app_));
    EXPECT_EQ(app_.status_text, "Signing in…");
    EXPECT_EQ(jobs_->count(THREAD_SIGN_IN), 1u);
    app_.release_busy();

    app_.update_available = true;
    app_.signed_in = true;
    primary_button_clicked(app_, primary_button(card_values(app_), app_));
    EXPECT_TRUE(app_.stay_offline);
    EXPECT_FALSE(app_.go_live_pending);
    EXPECT_EQ(app_.status_text, "Installing update…");
    EXPECT_EQ(jobs_->last(THREAD_UPDATE)->inputs.text_of("mode"), "2");

    // A disabled button does nothing, whatever it would do.
    PrimaryButton off = primary_button(card_values(app_), app_);
    EXPECT_FALSE(off.enabled);
    const std::size_t before = jobs_->starts().size();
    off.action = PrimaryAction::SignIn;
    primary_button_clicked(app_, off);
    EXPECT_EQ(jobs_->starts().size(), before);

    gear_clicked(app_);
    EXPECT_TRUE(app_.settings_open);
    gear_clicked(app_);
    EXPECT_FALSE(app_.settings_open);
}

TEST_F(Handlers, AlwaysReachableCanBeSwitchedOffAnyTimeButOnOnlyWhileIdle) {
    struct Case {
        bool signed_in, always, working, enabled;
    };
    for (const Case& c : {Case{false, false, false, false}, Case{false, true, false, false},
                          Case{true, false, false, true}, Case{true, false, true, false},
                          Case{true, true, true, true}, Case{true, true, false, true}}) {
        app_.signed_in = c.signed_in;
        CardValues v;
        v.always = c.always;
        v.working = c.working;
        EXPECT_EQ(always_reachable_enabled(v, app_), c.enabled)
            << c.signed_in << c.always << c.working;
    }
    app_.signed_in = false;
    EXPECT_EQ(always_reachable_hover(app_), "Sign in first.");
    app_.signed_in = true;
    EXPECT_EQ(always_reachable_hover(app_), "Stay reachable for your Quorvex account while VornaLink is open.");

    // A click the row could not have reported changes nothing.
    app_.busy = true;
    always_reachable_clicked(app_);
    EXPECT_FALSE(app_.config.always_reachable_for_account);
    EXPECT_TRUE(jobs_->starts().empty());
}

TEST_F(Handlers, SwitchingAlwaysReachableOnWhileTheStreamerRunsStartsNoSession) {
    app_.signed_in = true;
    app_.config.autostart = false;
    set_agent_running(true);
    always_reachable_clicked(app_);
    EXPECT_TRUE(app_.config.always_reachable_for_account);
    EXPECT_TRUE(app_.config.autostart);
    EXPECT_TRUE(stored_config().always_reachable_for_account);
    EXPECT_TRUE(stored_config().autostart);
    EXPECT_EQ(app_.status_text, "Signed in");
    EXPECT_TRUE(app_.auto_host_fired);
    EXPECT_EQ(jobs_->threads(), (std::vector<std::string>{"vorna-startup-lnk"}));
    EXPECT_EQ(jobs_->last(THREAD_STARTUP_LNK)->inputs.flag_of("on"), true);
    EXPECT_EQ(jobs_->last(THREAD_STARTUP_LNK)->inputs.flag_of("quiet"), false);
}

TEST_F(Handlers, SwitchingAlwaysReachableOnAfterAPassedCheckMakesThePcReachable) {
    app_.signed_in = true;
    app_.version_ok = true;
    always_reachable_clicked(app_);
    EXPECT_TRUE(app_.go_live_pending);
    EXPECT_EQ(app_.status_text, "Checking…");
    EXPECT_EQ(jobs_->count(THREAD_UPDATE), 1u);
    EXPECT_TRUE(app_.auto_host_fired) << "something started";
    EXPECT_EQ(app_.auto_host_at, clock_->now());
}

TEST_F(Handlers, SwitchingAlwaysReachableOnWithoutAPassedCheckLeavesItToTheAutomation) {
    app_.signed_in = true;
    app_.auto_host_fired = true;
    app_.make_unavailable_pending = true;
    always_reachable_clicked(app_);  // the last check failed (version_ok false)
    EXPECT_FALSE(app_.auto_host_fired);
    EXPECT_FALSE(app_.make_unavailable_pending);
    EXPECT_EQ(jobs_->count(THREAD_UPDATE), 0u);
    EXPECT_EQ(app_.status_text, "view-only when connected (no relaunch needed) · always reachable for your account");

    app_.config.always_reachable_for_account = false;
    app_.version_ok = true;
    app_.update_available = true;
    always_reachable_clicked(app_);
    EXPECT_FALSE(app_.auto_host_fired) << "an update is known: nothing starts now";
    EXPECT_EQ(jobs_->count(THREAD_UPDATE), 0u);
}

TEST_F(Handlers, SwitchingAlwaysReachableOffStopsNowOrOnceTheWorkerIsFree) {
    app_.signed_in = true;
    app_.config.always_reachable_for_account = true;
    app_.auto_host_fired = true;
    always_reachable_clicked(app_);
    EXPECT_EQ(app_.status_text, "Always reachable off");
    EXPECT_FALSE(app_.auto_host_fired);
    EXPECT_EQ(jobs_->count(THREAD_END_SESSION), 0u);

    // While a job runs: pending, "Stopping…".
    app_.config.always_reachable_for_account = true;
    app_.busy = true;
    always_reachable_clicked(app_);
    EXPECT_TRUE(app_.make_unavailable_pending);
    EXPECT_EQ(app_.status_text, "Stopping…");
    EXPECT_EQ(jobs_->count(THREAD_END_SESSION), 0u);
    app_.busy = false;

    // A session code held: the PC is made unavailable at once.
    app_.config.always_reachable_for_account = true;
    app_.active_code = "ABC123";
    always_reachable_clicked(app_);
    EXPECT_FALSE(app_.make_unavailable_pending);
    EXPECT_EQ(jobs_->count(THREAD_END_SESSION), 1u);
    EXPECT_EQ(app_.status_text, "Making unavailable…");
    EXPECT_TRUE(app_.active_code.empty());
}

// Make unavailable clears the session at once; while its end-session job
// runs, or waits for another worker job, the card says "Stopping…".
TEST_F(Handlers, TheCardSaysStoppingWhileMakeUnavailableRuns) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    auto card_line = [&] { return card_status_line(card_values(app_), app_); };
    sign_in();  // the reports refresh the header from the stored link
    hosting();
    make_unavailable(app_);
    drain_job_events(app_);
    ASSERT_EQ(jobs_->count(THREAD_END_SESSION), 1u);
    EXPECT_EQ(card_line(), "Stopping…");
    EXPECT_EQ(primary_button(card_values(app_), app_).hover, "Stopping…");
    send_from(THREAD_END_SESSION, test::closing("ok", "Session ended"));
    drain_job_events(app_);
    EXPECT_EQ(card_line(), "Make this PC reachable for viewers.");

    // Always reachable switched off while a check runs: the stop waits for
    // the worker, and the card says so meanwhile.
    app_.config.always_reachable_for_account = true;
    start_version_check(app_);
    drain_job_events(app_);
    always_reachable_clicked(app_);
    ASSERT_TRUE(app_.make_unavailable_pending);
    EXPECT_EQ(card_line(), "Stopping…");
    send_from(THREAD_UPDATE, test::check_report(true));
    drain_job_events(app_);
    ASSERT_EQ(jobs_->count(THREAD_END_SESSION), 2u) << "the pending Make unavailable ran";
    EXPECT_EQ(card_line(), "Stopping…");
    send_from(THREAD_END_SESSION, test::closing("ok"));
    drain_job_events(app_);

    // Other jobs still start.
    start_go_live(app_);
    EXPECT_EQ(card_line(), "Starting…");
    EXPECT_EQ(primary_button(card_values(app_), app_).hover, "Starting…");
}

TEST_F(Handlers, TheStartupShortcutFollowsBothSwitches) {
    app_.signed_in = true;
    app_.config.autostart = false;
    always_reachable_clicked(app_);  // on: autostart on, shortcut made
    always_reachable_clicked(app_);  // off: autostart stays on, shortcut kept
    EXPECT_TRUE(app_.config.autostart);
    autostart_clicked(app_);         // autostart off (quiet job)
    always_reachable_clicked(app_);  // on again: autostart on
    autostart_clicked(app_);         // autostart off
    always_reachable_clicked(app_);  // off: the shortcut is removed
    std::vector<std::pair<bool, bool>> flags;  // (on, quiet) of each startup job
    for (const JobStart& s : jobs_->starts()) {
        if (s.thread == THREAD_STARTUP_LNK) flags.emplace_back(*s.inputs.flag_of("on"), *s.inputs.flag_of("quiet"));
    }
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{
                         {true, false}, {true, false}, {false, true}, {true, false}, {false, true}, {false, false}}));
}

TEST_F(Handlers, AFailedSaveIsReportedAndTheSwitchGoesBack) {
    app_.signed_in = true;
    break_settings_file();

    app_.config.allow_remote_control = true;
    remote_access_clicked(app_);
    EXPECT_TRUE(app_.config.allow_remote_control) << "back to its stored value";
    EXPECT_TRUE(settings_save_failed(app_)) << app_.status_text;
    EXPECT_TRUE(app_.status_text.starts_with("Settings not saved: ")) << app_.status_text;
    EXPECT_TRUE(log_.has(std::string("settings: save failed: ") + app_.status_text.substr(20)));

    app_.status_text = "Ready";
    always_reachable_clicked(app_);
    EXPECT_FALSE(app_.config.always_reachable_for_account);
    EXPECT_TRUE(app_.config.autostart);
    EXPECT_TRUE(settings_save_failed(app_));
    EXPECT_TRUE(jobs_->starts().empty()) << "neither the shortcut nor a session starts";

    app_.config.autostart = false;
    autostart_clicked(app_);
    EXPECT_FALSE(app_.config.autostart);
    EXPECT_TRUE(jobs_->starts().empty());

    app_.gui_log_on = false;
    set_gui_log_enabled(false);
    debug_log_clicked(app_);
    EXPECT_FALSE(app_.gui_log_on);
    EXPECT_FALSE(gui_log_on()) << "logging stays as the stored setting says";
    EXPECT_FALSE(app_.config.debug_log);
    set_gui_log_enabled(true);

    app_.config.always_reachable_for_account = true;
    always_reachable_clicked(app_);  // off fails: stays on
    EXPECT_TRUE(app_.config.always_reachable_for_account);
    EXPECT_TRUE(jobs_->starts().empty());
}

TEST_F(Handlers, TheSettingsSummaryIsJoinedWithAMiddleDot) {
    HostConfig c;
    c.allow_remote_control = true;
    c.always_reachable_for_account = false;
    EXPECT_EQ(settings_summary(c), "viewers can remote access when connected");
    c.allow_remote_control = false;
    c.always_reachable_for_account = true;
    EXPECT_EQ(settings_summary(c), "view-only when connected (no relaunch needed) · always reachable for your account");

    // Toggling remote access off with Always reachable on.
    app_.config.allow_remote_control = true;
    app_.config.always_reachable_for_account = true;
    remote_access_clicked(app_);
    EXPECT_FALSE(stored_config().allow_remote_control);
    EXPECT_EQ(app_.status_text, "view-only when connected (no relaunch needed) · always reachable for your account");
}

TEST_F(Handlers, DebugLogSwitchesTheLogAtOnceAndIsSaved) {
    app_.gui_log_on = true;  // forced on by the environment at start-up
    app_.config.debug_log = false;
    debug_log_clicked(app_);
    EXPECT_FALSE(app_.gui_log_on);
    EXPECT_FALSE(gui_log_on());
    EXPECT_FALSE(stored_config().debug_log);
    debug_log_clicked(app_);
    EXPECT_TRUE(app_.gui_log_on);
    EXPECT_TRUE(gui_log_on());
    EXPECT_TRUE(stored_config().debug_log);
}

// ---- settings page ----------------------------------------------------------------

TEST_F(Handlers, UpdateButtonAndReHost) {
    struct Case {
        bool update, busy;
        std::string label;
        bool enabled, installs;
    };
    for (const Case& c : {Case{false, false, "Check for update", true, false}, Case{false, true, "Checking…", false, false},
                          Case{true, true, "Install update", false, true}, Case{true, false, "Install update", true, true}}) {
        app_.update_available = c.update;
        app_.busy = c.busy;
        const UpdateButton b = update_button(app_);
        EXPECT_EQ(b.label, c.label);
        EXPECT_EQ(b.enabled, c.enabled) << c.label;
        EXPECT_EQ(b.installs, c.installs) << c.label;
    }
    app_.update_available = false;
    app_.busy = false;
    worker_running.store(true);
    update_button_clicked(app_, update_button(app_));
    EXPECT_EQ(app_.phase_text, "Already checking…") << "the worker is not consulted for the look, only by the check";
    worker_running.store(false);
    update_button_clicked(app_, update_button(app_));
    EXPECT_EQ(jobs_->last(THREAD_UPDATE)->inputs.text_of("mode"), "0");

    app_.release_busy();
    EXPECT_FALSE(rehost_shown(app_));
    app_.signed_in = true;
    EXPECT_TRUE(rehost_shown(app_));
    EXPECT_TRUE(rehost_enabled(app_));
    set_agent_running(true);
    EXPECT_FALSE(rehost_enabled(app_)) << "a streamer is seen, whatever the hosting flags say";
    set_agent_running(false);
    app_.busy = true;
    EXPECT_FALSE(rehost_enabled(app_));
    app_.busy = false;
    rehost_clicked(app_);
    EXPECT_TRUE(app_.go_live_pending);
}

TEST_F(Handlers, SettingsPhaseLine) {
    EXPECT_FALSE(settings_phase_line(app_));
    app_.phase_text = "Update check failed: timeout";
    EXPECT_FALSE(settings_phase_line(app_)) << "update-related";
    app_.update_available = true;
    ASSERT_TRUE(settings_phase_line(app_));
    EXPECT_EQ(settings_phase_line(app_)->text, "A newer build is available.");
    EXPECT_TRUE(settings_phase_line(app_)->amber);
    app_.phase_text = "Sign in again to link this PC";
    EXPECT_EQ(settings_phase_line(app_)->text, "Sign in again to link this PC");
    EXPECT_FALSE(settings_phase_line(app_)->amber);
}

TEST_F(Handlers, AccountRowDoneAndShortcutButtons) {
    EXPECT_EQ(account_row_name(app_), "Linked");
    app_.display_name = "Ann";
    EXPECT_EQ(account_row_name(app_), "Ann");

    app_.settings_open = true;
    uninstall_clicked(app_);
    EXPECT_TRUE(app_.uninstall_confirm_open);
    settings_done_clicked(app_);
    EXPECT_FALSE(app_.settings_open);
    EXPECT_FALSE(app_.uninstall_confirm_open) << "the next opening shows the button again";

    desktop_shortcut_clicked(app_);
    start_menu_shortcut_clicked(app_);
    EXPECT_EQ(jobs_->threads(), (std::vector<std::string>{"vorna-desktop-lnk", "vorna-startmenu-lnk"}));
    jobs_->refuse(THREAD_DESKTOP_LNK);
    desktop_shortcut_clicked(app_);
    EXPECT_TRUE(app_.status_text.starts_with("Shortcut failed: create thread vorna-desktop-lnk")) << app_.status_text;
}

TEST_F(Handlers, UninstallSetsShuttingDownAndClearsItOnError) {
    app_.uninstall_confirm_open = true;
    app_.base_url = "https://window.test";
    std::string given;
    bool shutting_during = false;
    uninstall_confirmed(app_, [&](std::string_view base) -> Result<void> {
        given = std::string(base);
        shutting_during = app_.shutting_down;
        return make_error("write uninstall script: denied");
    });
    EXPECT_EQ(given, "https://window.test");
    EXPECT_TRUE(shutting_during) << "set before the uninstall runs";
    EXPECT_FALSE(app_.shutting_down);
    EXPECT_FALSE(app_.uninstall_confirm_open);
    EXPECT_EQ(app_.status_text, "Uninstall failed: write uninstall script: denied");

    app_.uninstall_confirm_open = true;
    uninstall_confirmed(app_, [](std::string_view) -> Result<void> { return {}; });
    EXPECT_TRUE(app_.shutting_down);
    EXPECT_EQ(app_.status_text, "Uninstalling…");
    uninstall_cancelled(app_);
    EXPECT_FALSE(app_.uninstall_confirm_open);
}

TEST_F(Handlers, AppFolderIsCreatedAndOpenedByExplorerFromTheWindowsFolder) {
    VORNA_POSIX_ONLY("the recording fake is a shell script");
    env_.set("SystemRoot", (root() / "Windows").string());
    const test::FakeTool explorer = test::write_fake_program(root() / "Windows" / "explorer.exe");
    EXPECT_EQ(app_folder_text(), data_folder().string());
    app_folder_clicked();
    EXPECT_TRUE(fs::is_directory(data_folder()));
    ASSERT_TRUE(eventually([&] { return !explorer.runs().empty(); }));
    EXPECT_EQ(explorer.runs(), (std::vector<std::vector<std::string>>{{"/root," + data_folder().string()}}));
    EXPECT_EQ(website_url(), std::string(builtin_service_base()) + "/");
}

TEST_F(Handlers, FirstRunStatusShowsOnlySetupTexts) {
    EXPECT_FALSE(first_run_status(app_)) << "\"Ready\" is not shown";
    app_.status_text = "Setup failed: mkdir: denied";
    ASSERT_TRUE(first_run_status(app_));
    EXPECT_TRUE(first_run_status(app_)->failed);
    app_.status_text = "Installing… reopening from App Data";
    ASSERT_TRUE(first_run_status(app_));
    EXPECT_FALSE(first_run_status(app_)->failed);
    app_.status_text = "Installed";
    EXPECT_FALSE(first_run_status(app_));
}

}  // namespace
}  // namespace vorna
