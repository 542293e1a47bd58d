#include "bin/app/startup.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/frame_update.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "service/base_resolution.h"
#include "store/device_link.h"
#include "store/host_config.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/sealed.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

class Startup : public test::WindowTest {
protected:
    Startup() { env_.set("TARKO_HOST_GUI_LOG", "1"); }

    HostApp start(HeldResource listener = {}) {
        jobs_->clear();
        return new_host_app_state(std::move(listener), AppSeams{clock_, jobs_});
    }
    fs::path marker() const { return data_folder() / "setup.ok"; }
    void install_marker() const { test::write_file(marker(), setup_marker_text(true, true, "")); }
};

TEST_F(Startup, AFreshMachineShowsTheFirstRunScreenAndChecksNothing) {
    auto listener = std::make_shared<int>(1);
    std::weak_ptr<int> held = listener;
    HostApp app = start(listener);
    listener.reset();
    EXPECT_FALSE(held.expired()) << "the state keeps the single-instance lock";
    EXPECT_TRUE(app.first_run);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(app.signed_in);
    EXPECT_EQ(app.status_text, "Ready");
    EXPECT_EQ(app.phase_text, "");
    EXPECT_EQ(app.base_url, builtin_service_base());
    EXPECT_EQ(app.started_at, clock_->now());
    EXPECT_FALSE(app.last_update_check);
    EXPECT_TRUE(app.desktop_shortcut);
    EXPECT_TRUE(app.start_menu_shortcut);
    EXPECT_EQ(jobs_->threads(), (std::vector<std::string>{"vorna-agent-watch", "vorna-stop-unlinked"}));
    EXPECT_FALSE(app.busy);
    EXPECT_TRUE(fs::exists(program_data() / "Quorvex" / "VornaLink" / "host.json")) << "the settings file is made";
    EXPECT_TRUE(log_.has("VornaLink GUI start v0.5.63"));
}

TEST_F(Startup, TheInstallationMarkerIsHealedWhenThePcIsKnown) {
    // setup.ok present: nothing to heal.
    install_marker();
    HostApp a = start();
    EXPECT_FALSE(a.first_run);
    EXPECT_EQ(test::read_file(marker()), setup_marker_text(true, true, ""));
    fs::remove(marker());

    // An installed copy in the data folder.
    test::write_file(data_folder() / "VornaLink.exe", "MZ");
    HostApp b = start();
    EXPECT_FALSE(b.first_run);
    EXPECT_EQ(test::read_file(marker()), setup_marker_text(false, false, "healed=existing_install\n"));
    fs::remove(marker());
    fs::remove(data_folder() / "VornaLink.exe");

    // A stored device link, which wins over the installed copy.
    link_pc();
    test::write_file(data_folder() / "VornaLink.exe", "MZ");
    HostApp c = start();
    EXPECT_FALSE(c.first_run);
    EXPECT_EQ(test::read_file(marker()), setup_marker_text(false, false, "healed=already_linked\n"));
}

TEST_F(Startup, RunningFromTheDataFolderUnderAnotherNameSkipsTheFirstRunScreen) {
    VORNA_POSIX_ONLY("the data folder is made a link to the test program's folder");
    // The data folder is the folder of the running program (the test program).
    fs::create_directories(local_app_data() / "Quorvex");
    fs::create_directory_symlink(test::test_exe_dir(), data_folder());
    const fs::path healed = test::test_exe_dir() / "setup.ok";
    ASSERT_FALSE(fs::exists(healed)) << "left over from an earlier run";
    HostApp app = start();
    const std::string text = test::read_file(healed);
    fs::remove(healed);
    EXPECT_FALSE(app.first_run);
    EXPECT_EQ(text, setup_marker_text(false, false, "healed=running_from_install\n"));
}

TEST_F(Startup, TheLogSwitch) {
    const struct {
        const char* value;  // nullptr: unset
        bool debug_log;
        bool on;
    } cases[] = {
        {"TRUE", false, true}, {"true", false, true}, {"1", false, true},     {"0", true, true},
        {" 1", false, false},  {"yes", false, false}, {nullptr, true, true}, {nullptr, false, false},
    };
    for (const auto& c : cases) {
        if (c.value) {
            env_.set("TARKO_HOST_GUI_LOG", c.value);
        } else {
            env_.unset("TARKO_HOST_GUI_LOG");
        }
        HostConfig config;
        config.debug_log = c.debug_log;
        ASSERT_TRUE(save_host_config(config).ok());
        HostApp app = start();
        EXPECT_EQ(app.gui_log_on, c.on) << (c.value ? c.value : "(unset)") << " debug_log=" << c.debug_log;
        EXPECT_EQ(gui_log_on(), c.on);
        EXPECT_EQ(app.config.debug_log, c.debug_log);
    }
    set_gui_log_enabled(true);
}

TEST_F(Startup, TheBaseUrlComesFromTheEnvironmentAsItIs) {
    env_.set("TARKO_BASE_URL", "http://127.0.0.1:8085/ ");
    EXPECT_EQ(start().base_url, "http://127.0.0.1:8085/ ");
    env_.set_not_unicode("TARKO_BASE_URL", "http://x");
    EXPECT_EQ(start().base_url, builtin_service_base());
}

TEST_F(Startup, AnInstalledPcChecksForUpdatesWithoutBeingBusyYet) {
    install_marker();
    HostApp app = start();
    ASSERT_EQ(jobs_->count("vorna-update"), 1u);
    EXPECT_EQ(jobs_->last("vorna-update")->inputs.text_of("mode"), "1");
    EXPECT_FALSE(app.busy) << "set by its announcement on the first frame";
    EXPECT_TRUE(worker_running.load());
    HeadlessFrame frame;
    update_frame(app, frame);
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(app.phase_text, "Checking…");
    EXPECT_EQ(jobs_->count("vorna-update"), 1u) << "the frame does not start a second check";
}

TEST_F(Startup, ALinkedPcRefreshesItsProfileAndStopsNothing) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    link_pc("Ann", "https://img.test/ann.png");
    HostApp app = start();
    EXPECT_TRUE(app.signed_in);
    EXPECT_EQ(app.display_name, "Ann");
    EXPECT_EQ(app.avatar_url, "https://img.test/ann.png");
    EXPECT_EQ(jobs_->threads(), (std::vector<std::string>{"vorna-agent-watch", "vorna-update", "vorna-profile"}));
    EXPECT_TRUE(app.profile_in_flight);
}

TEST_F(Startup, AfterAnUpdateTheWindowStartsOffline) {
    install_marker();
    write_suppress_auto_host();
    HostApp app = start();
    EXPECT_FALSE(fs::exists(suppress_flag_path())) << "consumed";
    EXPECT_TRUE(app.stay_offline);
    EXPECT_TRUE(app.auto_host_fired);
    EXPECT_FALSE(app.go_live_pending);
    EXPECT_EQ(app.status_text, "Updated — not hosting. Press Make reachable when you want to go live.");
    EXPECT_TRUE(log_.has("startup: suppress_auto_host after update — no auto Make reachable"));
    EXPECT_EQ(jobs_->count("vorna-stop-after-update"), 1u);

    // The next start without a new update behaves normally.
    HostApp again = start();
    EXPECT_FALSE(again.stay_offline);
    EXPECT_EQ(again.status_text, "Ready");
    EXPECT_EQ(jobs_->count("vorna-stop-after-update"), 0u);
}

TEST_F(Startup, AfterAnUpdateTheStoredInviteIsClearedOnAJobThread) {
    install_marker();
    link_pc();
    store_session_strings();
    write_suppress_auto_host();
    HostApp app = start();
    EXPECT_TRUE(app.stay_offline);
    EXPECT_TRUE(stored_session_strings()) << "start-up saves nothing";
    ASSERT_EQ(jobs_->count("vorna-clear-invite"), 1u);
    run_jobs("vorna-clear-invite");
    EXPECT_FALSE(stored_session_strings());
}

// The frame's reads never save the link: start-up saves one stored in an
// older form (its secret in the clear, no avatar) before the first frame.
TEST_F(Startup, ALinkStoredInAnOlderFormIsSavedBeforeTheFirstFrame) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "no marker yet");
        if (installed) install_marker();
        test::write_file(data_folder() / "host_link.json",
                         R"({"device_id":"device-0001","device_secret":"secret-0123456789abcdef","user_id":"4194304"})");
        HostApp app = start();
        EXPECT_FALSE(app.first_run);
        const auto stored = nlohmann::json::parse(test::read_file(data_folder() / "host_link.json"));
        EXPECT_TRUE(is_dpapi_sealed(stored.value("device_secret", ""))) << stored.dump();
        EXPECT_EQ(stored.value("avatar_url", ""), default_avatar_url("4194304"));
        fs::remove(marker());
    }
}

TEST_F(Startup, TheAgentWatchStartsOncePerProcess) {
    install_marker();
    HostApp first = start();
    EXPECT_EQ(jobs_->count("vorna-agent-watch"), 1u);
    HostApp second = start();
    EXPECT_EQ(jobs_->count("vorna-agent-watch"), 0u);
}

TEST_F(Startup, StartUpThreadsThatCannotStartAreIgnored) {
    install_marker();
    jobs_->refuse_all(true);
    HostApp app = new_host_app_state({}, AppSeams{clock_, jobs_});
    EXPECT_FALSE(app.first_run);
    EXPECT_EQ(jobs_->refused().size(), 3u);  // agent watch, stop-unlinked, update
    EXPECT_FALSE(worker_running.load());
    // The failed check's report arrives on the first frame and frees the window again.
    HeadlessFrame frame;
    jobs_->refuse_all(false);
    update_frame(app, frame);
    EXPECT_EQ(app.phase_text, "Could not start update job");
}

TEST_F(Startup, TheBackgroundIsSeededFor1280x720) {
    ScreenHooks hooks;
    std::vector<AreaSize> seeded;
    hooks.seed_background = [&](HostApp& app, float w, float h) {
        app.bg_seeded_size = AreaSize{w, h};
        seeded.push_back(AreaSize{w, h});
    };
    HostApp app = new_host_app_state({}, AppSeams{clock_, jobs_}, hooks);
    EXPECT_EQ(seeded, (std::vector<AreaSize>{AreaSize{1280, 720}}));
}

}  // namespace
}  // namespace vorna
