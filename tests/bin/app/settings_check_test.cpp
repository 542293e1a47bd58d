// Check for update on the settings page: the check it starts ends with its
// outcome under UPDATES until the page closes or another job starts; the
// checks the program starts by itself stay silent. On the model (fake
// clock, recorded job starts, reports fed in), then against the real
// development service.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/handlers.h"
#include "bin/app/job_control.h"
#include "bin/app/local_unlink.h"
#include "devservice/dev_service.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "service/base_resolution.h"
#include "support/loopback_server.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

using test::check_report;

constexpr const char* UNREACHABLE =
    "Cannot reach VornaLink (tried public + fallbacks). Check internet / https://svc.test — or set TARKO_BASE_URL.";

class SettingsCheck : public test::WindowTest {
protected:
    // Signed in, the start-up check passed, the settings page open.
    void SetUp() override {
        VORNA_NEEDS_ACCOUNT_HEADER();
        sign_in();  // the reports refresh the header from the stored link
        app_.avatar_texture_url = app_.avatar_url;
        app_.version_ok = true;
        app_.last_update_check = clock_->now();
        app_.last_profile_refresh = clock_->now();
        app_.status_text = "Signed in";
        app_.settings_open = true;
    }
    // A click on the UPDATES row's first button, and the frame after it.
    void click_update() {
        update_button_clicked(app_, update_button(app_));
        frame();
    }
    std::string line_text() const {
        const auto line = settings_phase_line(app_);
        return line ? line->text : "(none)";
    }
};

TEST_F(SettingsCheck, EachOutcomeShowsUnderUpdatesUntilThePageCloses) {
    const struct {
        const char* what;
        JobReport report;
        const char* shown;
        bool amber, failed;
        const char* button;
        const char* after_reopening;  // what the page's own phase-line rule shows then
    } cases[] = {
        {"same version", check_report(true, false, "Up to date · v0.5.63 · agent v1 · https://svc.test", "Up to date"),
         "Up to date (v0.5.63)", false, false, "Check for update", "(none)"},
        {"newer build",
         check_report(true, true, "Update available · server v0.5.64 · this app v0.5.63 · https://svc.test",
                      "Update available"),
         "A newer build is available.", true, false, "Install update", "A newer build is available."},
        {"no answer", check_report(false, false, UNREACHABLE, "Could not check for updates"), UNREACHABLE, false, true,
         "Check for update", UNREACHABLE},
    };
    for (const auto& c : cases) {
        app_.update_available = false;
        app_.settings_open = true;
        click_update();
        EXPECT_EQ(line_text(), "Checking…") << c.what;
        EXPECT_EQ(update_button(app_).label, "Checking…") << c.what;

        send_from(THREAD_UPDATE, c.report);
        frame();
        const auto line = settings_phase_line(app_);
        ASSERT_TRUE(line) << c.what;
        EXPECT_EQ(line->text, c.shown) << c.what;
        EXPECT_EQ(line->amber, c.amber) << c.what;
        EXPECT_EQ(line->failed, c.failed) << c.what;
        EXPECT_EQ(update_button(app_).label, c.button) << c.what;
        EXPECT_TRUE(update_button(app_).enabled) << c.what;
        EXPECT_EQ(app_.status_text, "Signed in") << c.what << ": the status line keeps its text";

        // It stays while nothing else happens.
        after(60s);
        after(60s);
        EXPECT_EQ(line_text(), c.shown) << c.what;

        settings_done_clicked(app_);
        gear_clicked(app_);
        ASSERT_TRUE(app_.settings_open);
        EXPECT_EQ(line_text(), c.after_reopening) << c.what;
        EXPECT_FALSE(settings_phase_line(app_) && settings_phase_line(app_)->failed) << c.what;
    }

    // The gear closes the page too.
    app_.update_available = false;
    click_update();
    send_from(THREAD_UPDATE, check_report(true, false, "Up to date · v0.5.63 · https://svc.test", "Up to date"));
    frame();
    ASSERT_EQ(line_text(), "Up to date (v0.5.63)");
    gear_clicked(app_);
    gear_clicked(app_);
    EXPECT_EQ(line_text(), "(none)");
}

TEST_F(SettingsCheck, AThreadThatCannotStartIsTheCheckFailure) {
    jobs_->refuse(THREAD_UPDATE);
    click_update();
    const auto line = settings_phase_line(app_);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "Could not start update job");
    EXPECT_TRUE(line->failed);
    EXPECT_FALSE(app_.busy);
}

TEST_F(SettingsCheck, TheOutcomeGoesWhenAnotherJobStartsOrWritesThePhaseLine) {
    const JobReport current = check_report(true, false, "Up to date · v0.5.63 · https://svc.test", "Up to date");
    auto shown = [&] {
        click_update();
        send_from(THREAD_UPDATE, current);
        frame();
        return line_text() == "Up to date (v0.5.63)";
    };

    // The automatic check 1800 s after the last one: it leaves the phase line
    // as it was, and its own result stays silent.
    ASSERT_TRUE(shown());
    after(1800s);
    ASSERT_EQ(jobs_->count(THREAD_UPDATE), 2u);
    EXPECT_EQ(line_text(), "(none)");
    send_from(THREAD_UPDATE, current);
    frame();
    EXPECT_EQ(line_text(), "(none)");

    // Re-host: Make reachable's check, then the go-live, with no outcome.
    ASSERT_TRUE(shown());
    rehost_clicked(app_);
    frame();
    EXPECT_EQ(line_text(), "Checking…");
    send_from(THREAD_UPDATE, current);
    frame();
    EXPECT_EQ(jobs_->count(THREAD_GO_LIVE), 1u);
    EXPECT_EQ(line_text(), "Starting host session…");
    app_.release_busy();

    // A click that the page closes before the check reports.
    click_update();
    settings_done_clicked(app_);
    gear_clicked(app_);
    send_from(THREAD_UPDATE, current);
    frame();
    EXPECT_EQ(line_text(), "(none)");

    // The unlink writes the phase line: that shows in its place.
    ASSERT_TRUE(shown());
    unlink_this_pc_clicked(app_);
    EXPECT_EQ(line_text(), "Sign in again to link this PC");
}

// The real update job against the development service, which publishes
// this program's version, then a newer one, and is then gone.
class SettingsCheckDevService : public SettingsCheck {
protected:
    SettingsCheckDevService() {
        for (auto name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                          "NO_PROXY", "no_proxy", "VORNA_BASE_URL", "QUORVEX_VORNA_URL", "VORNA_DEV_FALLBACK"}) {
            env_.unset(name);
        }
        set_dev_fallback_enabled(false);
        // The built-in https base goes to this proxy, which refuses the
        // tunnel: no check leaves the machine.
        dead_proxy_.server().set_error_handler([](const httplib::Request&, httplib::Response& res) { res.status = 403; });
        EXPECT_TRUE(dead_proxy_.start());
        env_.set("HTTPS_PROXY", dead_proxy_.base());
    }

    // A click on Check for update, the update job run to its end, and the frame that applies its report.
    void check_against(const std::string& base) {
        app_.base_url = base;
        click_update();
        run_jobs(THREAD_UPDATE);
        frame();
    }

    test::LoopbackServer dead_proxy_;
};

TEST_F(SettingsCheckDevService, SameVersionNothingThenANewerOne) {
    std::string gone;
    {
        DevServiceOptions options;  // publishes this program's version
        DevService service(options);
        ASSERT_TRUE(service.start());
        check_against(service.base_url());
        EXPECT_EQ(line_text(), "Up to date (v0.5.63)");
        EXPECT_FALSE(app_.update_available);
        gone = service.base_url();
    }

    check_against(gone);
    const auto failed = settings_phase_line(app_);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->failed);
    EXPECT_TRUE(failed->text.starts_with("Cannot reach VornaLink")) << failed->text;
    EXPECT_EQ(update_button(app_).label, "Check for update");

    DevServiceOptions options;
    options.version = "0.5.64";
    DevService service(options);
    ASSERT_TRUE(service.start());
    check_against(service.base_url());
    const auto newer = settings_phase_line(app_);
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->text, "A newer build is available.");
    EXPECT_TRUE(newer->amber);
    EXPECT_TRUE(app_.update_available);
    EXPECT_EQ(update_button(app_).label, "Install update");
    EXPECT_EQ(app_.status_text, "Signed in");
}

}  // namespace
}  // namespace vorna
