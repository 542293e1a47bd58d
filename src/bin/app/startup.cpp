// The state half of the start-up construction.
#include "bin/app/startup.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "bin/app/account.h"
#include "bin/app/job_control.h"
#include "jobs/agent_watch.h"
#include "jobs/hosting.h"
#include "jobs/threads.h"
#include "platform/env.h"
#include "platform/system.h"
#include "service/base_resolution.h"
#include "store/device_link.h"
#include "store/host_config.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/paths.h"
#include "store/version.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Starts one of the start-up jobs that report nothing; a failure to start
// it is ignored, the window opens all the same.
void start_quiet_job(HostApp& app, std::string_view thread, void (*body)()) {
    (void)start_window_job(app, thread, JobInputs{}, [body](JobSender) { body(); });
}

}  // namespace

bool first_run_after_heal() {
    if (is_file(setup_marker_path())) return false;
    if (read_link_credentials()) {
        write_setup_marker(false, false, HEAL_ALREADY_LINKED);
        return false;
    }
    const fs::path data = data_dir();
    const fs::path installed = data / "VornaLink.exe";
    if (const auto exe = current_exe_path()) {
        const auto folder = parent_dir(*exe);
        if (same_path(*exe, installed) || (folder && same_path(*folder, data))) {
            write_setup_marker(false, false, HEAL_RUNNING_FROM_INSTALL);
            return false;
        }
    }
    if (is_file(installed)) {
        write_setup_marker(false, false, HEAL_EXISTING_INSTALL);
        return false;
    }
    return true;
}

HostApp new_host_app_state(HeldResource listener, AppSeams seams, const ScreenHooks& hooks) {
    // Host settings and the log switch.
    const HostConfig config = ensure_host_config();
    init_gui_log_switch(config.debug_log);

    // A link stored in an older form (its secret in the clear, its avatar
    // missing) is saved in the current form now, before the first frame:
    // the window's own reads of the link never save.
    (void)load_link_credentials();

    // The record with a new job channel; started now, every automatic
    // rule's timer absent so each is due at once.
    HostApp app(std::move(seams));
    app.config = config;
    app.gui_log_on = gui_log_on();
    if (auto base = env_usable("TARKO_BASE_URL")) {
        app.base_url = *base;
    } else {
        app.base_url = std::string(builtin_service_base());
    }
    app.status_text = "Ready";
    app.phase_text.clear();
    app.first_run = first_run_after_heal();

    // The flag an update left behind: consumed, and this run stays offline.
    std::error_code ec;
    const fs::path suppress = suppress_flag_path();
    if (is_file(suppress)) {
        fs::remove(suppress, ec);
        app.stay_offline = true;
    }
    app.desktop_shortcut = true;
    app.start_menu_shortcut = true;
    app.instance_listener = std::move(listener);

    refresh_account_header(app);

    if (app.stay_offline) {
        log_line("startup: suppress_auto_host after update — no auto Make reachable");
        app.go_live_pending = false;
        app.auto_host_fired = true;
        app.clear_live_session();
        clear_stored_invite(app);
        start_quiet_job(app, THREAD_STOP_AFTER_UPDATE, &kill_leftover_agents);
        app.status_text = "Updated — not hosting. Press Make reachable when you want to go live.";
    }

    if (hooks.seed_background) hooks.seed_background(app, 1280.0f, 720.0f);

    if (try_claim_agent_watch()) {
        (void)start_window_job(app, THREAD_AGENT_WATCH, JobInputs{}, [](JobSender) { agent_watch_loop(); });
    }
    if (!app.signed_in) start_quiet_job(app, THREAD_STOP_UNLINKED, &stop_unlinked_agent);
    if (!app.first_run) start_update_job(app, UpdateMode::AutoCheck);
    if (app.signed_in) start_profile_refresh(app);

    log_line(std::string(APP_NAME) + " GUI start v" + std::string(APP_VERSION));
    return app;
}

}  // namespace vorna
