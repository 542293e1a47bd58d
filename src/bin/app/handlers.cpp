// The screens' handlers and display rules.
#include "bin/app/handlers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "bin/app/job_control.h"
#include "install/uninstall.h"
#include "jobs/bases.h"
#include "jobs/invites.h"
#include "jobs/shortcut_jobs.h"
#include "jobs/threads.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "procs/system_tools.h"
#include "service/base_resolution.h"
#include "store/log.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_install(std::string_view text) { return contains(ascii_lower(text), "install"); }

// The stored link's credentials for an invite or a kick.
struct LinkCredentials {
    std::string base;
    std::string device_id;
    std::string device_secret;
};

LinkCredentials credentials_of(const DeviceLink& link, std::string_view fallback_base) {
    // An empty stored base counts as absent: the window's base then serves.
    return LinkCredentials{request_base(link, strip_trailing_slashes(fallback_base)), link.device_id(),
                           link.device_secret()};
}

// Make unavailable's end-session job runs, or waits for the worker.
bool stopping(const HostApp& app) {
    return app.make_unavailable_pending || app.worker_kind == JOB_KIND_END_SESSION;
}

bool complete(const LinkCredentials& c) { return c.device_id.size() >= 8 && c.device_secret.size() >= 16; }

// The startup shortcut on or off, on its own thread; the card's job logs a
// failure, the settings page's stays silent. A thread that cannot start is
// dropped: the shortcut stays as it was and the setting still counts.
void start_startup_shortcut(HostApp& app, bool on, bool quiet) {
    (void)start_window_job(app, THREAD_STARTUP_LNK, JobInputs{}.flag("on", on).flag("quiet", quiet),
                           [on, quiet](JobSender) {
                               if (quiet) {
                                   run_startup_shortcut_quiet(on);
                               } else {
                                   run_startup_shortcut_job(on);
                               }
                           });
}

void always_reachable_on(HostApp& app) {
    const HostConfig before = app.config;
    const bool pending_before = app.make_unavailable_pending;
    app.config.autostart = true;
    app.config.always_reachable_for_account = true;
    app.make_unavailable_pending = false;
    if (!save_host_settings_status(app)) {
        app.config = before;
        app.make_unavailable_pending = pending_before;
        return;
    }
    start_startup_shortcut(app, true, false);
    if (agent_seen()) {
        app.auto_host_fired = true;
        app.status_text = "Signed in";
        return;
    }
    if (app.version_ok && !app.update_available && app.signed_in) {
        app.auto_host_at = app.now();
        app.auto_host_fired = true;
        on_make_reachable(app);
        // Make reachable started nothing: the automation may try later.
        if (!app.busy && !worker_busy() && !agent_seen()) app.auto_host_fired = false;
        return;
    }
    app.auto_host_fired = false;
}

void always_reachable_off(HostApp& app) {
    app.config.always_reachable_for_account = false;
    if (!save_host_settings_status(app)) {
        app.config.always_reachable_for_account = true;
        return;
    }
    start_startup_shortcut(app, app.config.autostart, false);
    app.auto_host_fired = false;
    if (app.busy || worker_busy()) {
        app.make_unavailable_pending = true;
        app.status_text = "Stopping…";
        return;
    }
    app.make_unavailable_pending = false;
    if (agent_seen() || !is_blank(app.active_code)) {
        app.status_text = "Always reachable off — making unavailable…";
        make_unavailable(app);
        return;
    }
    app.status_text = "Always reachable off";
}

void start_shortcut_job(HostApp& app, std::string_view thread, void (*body)(JobSender)) {
    auto started = start_window_job(app, thread, JobInputs{}, [body](JobSender sender) { body(std::move(sender)); });
    if (!started) app.status_text = "Shortcut failed: " + started.error();
}

}  // namespace

// ---- home card ---------------------------------------------------------------------

HomeChip home_chip(const HostApp& app) {
    if (app.is_session_suspected()) return HomeChip::Reachable;
    return app.signed_in ? HomeChip::SignedIn : HomeChip::SignIn;
}

std::string_view home_chip_text(HomeChip chip) {
    switch (chip) {
        case HomeChip::Reachable: return "Reachable";
        case HomeChip::SignedIn: return "Signed in";
        case HomeChip::SignIn: break;
    }
    return "Sign in";
}

std::string counts_line(const HostApp& app) {
    return "Watching " + std::to_string(app.current_viewers) + "  ·  Total " + std::to_string(app.total_viewers) +
           "  ·  Peak " + std::to_string(app.peak_viewers);
}

bool link_just_copied(const HostApp& app) { return app.link_copied_until && app.now() < *app.link_copied_until; }

InviteButton invite_button(const HostApp& app) {
    InviteButton b;
    b.copied_look = link_just_copied(app);
    b.enabled = !app.invite_in_flight;
    if (app.invite_in_flight) {
        b.label = "Creating invite…";
        b.hover = "Minting a new single-use invite…";
    } else if (b.copied_look) {
        b.label = "✓  Link copied!";
        b.hover = "Single-use invite on clipboard — paste to invite a guest";
    } else {
        b.label = "Generate link";
        b.hover = "Create a new single-use invite (~30 min). Each click is a new link.";
    }
    return b;
}

void generate_link_clicked(HostApp& app) {
    if (!app.signed_in) {
        app.status_text = "Sign in first";
        app.link_copied_until.reset();
        return;
    }
    if (!app.is_session_suspected() || is_blank(app.active_code)) {
        app.status_text = "Make reachable first, then Generate link";
        app.link_copied_until.reset();
        return;
    }
    const std::optional<DeviceLink>& link = app.stored_link.load();
    if (!link) {
        app.status_text = "Sign in first";
        return;
    }
    LinkCredentials c = credentials_of(*link, app.base_url);
    if (!complete(c)) {
        app.status_text = "Device link incomplete — sign in again";
        return;
    }
    app.invite_in_flight = true;
    app.status_text = "Creating invite…";
    JobInputs inputs;
    inputs.text("base", c.base).text("device_id", c.device_id).text("device_secret", c.device_secret);
    auto started = start_window_job(app, THREAD_MINT_INVITE, std::move(inputs), [c = std::move(c)](JobSender sender) mutable {
        run_mint_invite(std::move(sender), std::move(c.base), std::move(c.device_id), std::move(c.device_secret));
    });
    if (!started) {
        // No job will report: the button is usable again at once.
        app.invite_in_flight = false;
        app.status_text = "Could not create invite: " + started.error();
    }
}

std::string viewer_name(const ViewerInfo& viewer) { return viewer.username.empty() ? viewer.user_id : viewer.username; }

void kick_viewer_clicked(HostApp& app, std::string_view user_id) {
    const std::string id(trim_white_space(user_id));
    if (id.empty() || viewer_row_held(app, id)) return;
    const std::optional<DeviceLink>& link = app.stored_link.load();
    if (!link) {
        app.status_text = "Not linked — sign in first";
        return;
    }
    LinkCredentials c = credentials_of(*link, app.base_url);
    if (!complete(c)) {
        app.status_text = "Device link incomplete";
        return;
    }
    std::string name = id;
    for (const ViewerInfo& v : app.viewers) {
        if (v.user_id == id) {
            name = viewer_name(v);
            break;
        }
    }
    app.status_text = "Kicking " + name + "…";
    JobInputs inputs;
    inputs.text("base", c.base)
        .text("device_id", c.device_id)
        .text("device_secret", c.device_secret)
        .text("user_id", id)
        .text("name", name);
    auto started = start_window_job(app, THREAD_KICK, std::move(inputs),
                                    [c = std::move(c), id, name](JobSender sender) mutable {
                                        run_kick_viewer(std::move(sender), std::move(c.base), std::move(c.device_id),
                                                        std::move(c.device_secret), std::move(id), std::move(name));
                                    });
    if (!started) {
        app.status_text = "Kick failed: " + started.error();
        return;
    }
    app.held_viewer_rows.push_back(HostApp::HeldViewerRow{id, started->job, std::nullopt});
}

bool viewer_row_held(const HostApp& app, std::string_view user_id) {
    const std::string_view id = trim_white_space(user_id);
    return std::any_of(app.held_viewer_rows.begin(), app.held_viewer_rows.end(),
                       [&](const HostApp::HeldViewerRow& row) { return row.user_id == id; });
}

std::optional<std::string> home_status_line(const HostApp& app) {
    if (app.settings_open) return std::nullopt;
    // Hosting goes on while the streamer is gone: nothing else the line
    // could say matters as much.
    if (app.streamer_not_running) return std::string(STREAMER_NOT_RUNNING);
    const std::string& s = app.status_text;
    // The end of such a hosting names the streamer, yet is no update text.
    if (s.empty() || (is_update_status(s) && s != STREAMER_STOPPED)) return std::nullopt;
    if (ascii_lower(s) == "signed in" || s.starts_with("Signed in as ")) return std::nullopt;
    if (app.config.always_reachable_for_account &&
        (contains(s, "reachable") || contains(s, "Reachable") || contains(s, "already hosting") ||
         s.starts_with("Always reachable on"))) {
        return std::nullopt;
    }
    if (s == "Ready") return std::nullopt;
    return s;
}

// ---- reachability card --------------------------------------------------------------

CardValues card_values(const HostApp& app) {
    CardValues v;
    v.working = app.busy || worker_busy();
    v.suspected = app.is_session_suspected();
    v.always = app.config.always_reachable_for_account;
    v.hosting_manually = v.suspected && !v.always;
    v.update_known = app.update_available;
    return v;
}

std::optional<std::string> card_status_line(const CardValues& v, const HostApp& app) {
    if (v.hosting_manually) return "This PC is reachable.";
    if (v.always && v.suspected) return "Always reachable — share a link below.";
    if (v.always && app.signed_in) return "Always reachable for your account.";
    if (app.sign_in_link && !app.signed_in) return std::string(SIGN_IN_BROWSER_FAILED);
    if (v.working && (contains_install(app.phase_text) || contains_install(app.status_text))) {
        return "Installing update…";
    }
    if (v.working && stopping(app)) return "Stopping…";
    if (v.working && app.go_live_pending) return "Checking…";
    if (v.working && app.signed_in) return "Starting…";
    if (v.working) return "Opening sign-in…";
    if (v.update_known) return std::nullopt;
    if (app.signed_in) return "Make this PC reachable for viewers.";
    return "Sign in to link this PC.";
}

void remote_access_clicked(HostApp& app) {
    app.config.allow_remote_control = !app.config.allow_remote_control;
    if (!save_host_settings_status(app)) app.config.allow_remote_control = !app.config.allow_remote_control;
}

std::string_view always_reachable_hover(const HostApp& app) {
    return app.signed_in ? "Stay reachable for your Quorvex account while VornaLink is open." : "Sign in first.";
}

bool always_reachable_enabled(const CardValues& v, const HostApp& app) {
    return app.signed_in && (v.always || !v.working);
}

void always_reachable_clicked(HostApp& app) {
    const CardValues v = card_values(app);
    if (!always_reachable_enabled(v, app)) return;
    if (v.always) {
        always_reachable_off(app);
    } else {
        always_reachable_on(app);
    }
}

PrimaryButton primary_button(const CardValues& v, const HostApp& app) {
    PrimaryButton b;
    if (v.hosting_manually) {
        b.kind = PrimaryKind::MakeUnavailable;
        b.label = v.working ? "Working…" : "Make unavailable";
        b.hover = "Stop hosting";
        b.enabled = !v.working;
        b.action = PrimaryAction::MakeUnavailable;
        return b;
    }
    if (v.always && app.signed_in) {
        b.kind = PrimaryKind::AlwaysOn;
        b.label = v.working ? "Working…" : v.suspected ? "Reachable" : "Always on";
        b.hover = "Uncheck Always reachable to stop.";
        b.enabled = false;
        return b;
    }
    b.kind = PrimaryKind::Accent;
    if (app.sign_in_link && !app.signed_in) {
        b.label = "Copy sign-in link";
        b.hover = "Copy the sign-in page's address to open it in a browser";
        b.action = PrimaryAction::CopySignInLink;
        return b;
    }
    b.amber = v.update_known && !v.working;
    b.enabled = !v.working;
    if (v.working) {
        if (contains_install(app.phase_text) || contains_install(app.status_text)) {
            b.label = "Installing…";
            b.hover = "Installing update";
        } else if (app.go_live_pending) {
            b.label = "Checking…";
            b.hover = "Checking for updates before hosting";
        } else if (app.signed_in) {
            b.label = "Working…";
            b.hover = stopping(app) ? "Stopping…" : "Starting…";
        } else {
            b.label = "Signing in…";
            b.hover = "Opening sign-in…";
        }
        return b;
    }
    if (v.update_known) {
        b.label = "Install update";
        b.hover = "Install the latest VornaLink, then you can host";
        b.action = PrimaryAction::InstallUpdate;
    } else if (app.signed_in) {
        b.label = "Make reachable";
        b.hover = "Checks for updates, then starts a session for viewers";
        b.action = PrimaryAction::MakeReachable;
    } else {
        b.label = "Sign in";
        b.hover = "Sign in with Quorvex";
        b.action = PrimaryAction::SignIn;
    }
    return b;
}

void primary_button_clicked(HostApp& app, const PrimaryButton& button, FrameAdapter* frame) {
    if (!button.enabled) return;
    switch (button.action) {
        case PrimaryAction::MakeUnavailable: make_unavailable(app); break;
        case PrimaryAction::InstallUpdate: install_update_clicked(app); break;
        case PrimaryAction::MakeReachable: on_make_reachable(app); break;
        case PrimaryAction::SignIn: start_sign_in(app); break;
        case PrimaryAction::CopySignInLink:
            if (frame != nullptr) copy_sign_in_link_clicked(app, *frame);
            break;
        case PrimaryAction::None: break;
    }
}

void copy_sign_in_link_clicked(HostApp& app, FrameAdapter& frame) {
    if (!app.sign_in_link) return;
    frame.copy_text(*app.sign_in_link);
    app.status_text = "Sign-in link copied — paste it into a browser";
    log_line("sign-in link copied to clipboard");
}

void install_update_clicked(HostApp& app) {
    app.go_live_pending = false;
    app.stay_offline = true;
    request_apply(app);
}

void gear_clicked(HostApp& app) {
    app.settings_open = !app.settings_open;
    if (!app.settings_open) forget_check_outcome(app);
}

// ---- settings page ----------------------------------------------------------------

std::string settings_summary(const HostConfig& config) {
    std::string s = config.allow_remote_control ? "viewers can remote access when connected"
                                                : "view-only when connected (no relaunch needed)";
    if (config.always_reachable_for_account) s += " · always reachable for your account";
    return s;
}

bool save_host_settings_status(HostApp& app) {
    auto saved = save_host_config(app.config);
    if (saved) {
        app.status_text = settings_summary(app.config);
        return true;
    }
    app.status_text = std::string(SETTINGS_NOT_SAVED) + saved.error();
    log_line("settings: save failed: " + saved.error());
    return false;
}

bool settings_save_failed(const HostApp& app) { return app.status_text.starts_with(SETTINGS_NOT_SAVED); }

void autostart_clicked(HostApp& app) {
    app.config.autostart = !app.config.autostart;
    if (!save_host_settings_status(app)) {
        app.config.autostart = !app.config.autostart;
        return;
    }
    start_startup_shortcut(app, app.config.autostart, true);
}

void debug_log_clicked(HostApp& app) {
    const bool was_on = app.gui_log_on;
    const bool was_setting = app.config.debug_log;
    const bool v = !was_on;
    app.gui_log_on = v;
    set_gui_log_enabled(v);
    app.config.debug_log = v;
    if (!save_host_settings_status(app)) {
        app.gui_log_on = was_on;
        set_gui_log_enabled(was_on);
        app.config.debug_log = was_setting;
    }
}

void settings_done_clicked(HostApp& app) {
    app.settings_open = false;
    app.uninstall_confirm_open = false;
    forget_check_outcome(app);
}

void settings_escape_pressed(HostApp& app) {
    if (app.uninstall_confirm_open) {
        uninstall_cancelled(app);
    } else {
        settings_done_clicked(app);
    }
}

std::string account_row_name(const HostApp& app) { return app.display_name.empty() ? "Linked" : app.display_name; }

void desktop_shortcut_clicked(HostApp& app) { start_shortcut_job(app, THREAD_DESKTOP_LNK, &run_shortcut_job); }

void start_menu_shortcut_clicked(HostApp& app) {
    start_shortcut_job(app, THREAD_STARTMENU_LNK, &run_start_menu_shortcut_job);
}

UpdateButton update_button(const HostApp& app) {
    UpdateButton b;
    b.enabled = !app.busy;
    if (app.update_available) {
        b.label = "Install update";
        b.hover = "Download and install the latest VornaLink";
        b.installs = true;
    } else if (app.busy) {
        b.label = "Checking…";
        b.hover = "Checking for a newer build";
    } else {
        b.label = "Check for update";
        b.hover = "See if a newer VornaLink is available";
    }
    return b;
}

void update_button_clicked(HostApp& app, const UpdateButton& button) {
    if (!button.enabled) return;
    if (button.installs) {
        install_update_clicked(app);
        app.reveal_update_line = true;
    } else if (start_version_check(app)) {
        // Its outcome shows on the page (a check started elsewhere stays silent).
        app.settings_check_job = app.worker_job;
        app.reveal_update_line = true;
    }
}

bool rehost_shown(const HostApp& app) { return app.signed_in; }

bool rehost_enabled(const HostApp& app) { return !app.busy && !agent_seen(); }

void rehost_clicked(HostApp& app) {
    if (rehost_shown(app) && rehost_enabled(app)) on_make_reachable(app);
}

std::optional<PhaseLine> settings_phase_line(const HostApp& app) {
    if (const auto& outcome = app.check_outcome; outcome && outcome->phase == app.phase_text) {
        return PhaseLine{outcome->text, outcome->kind == CheckOutcome::Kind::NewerBuild,
                         outcome->kind == CheckOutcome::Kind::Failed};
    }
    if (!app.phase_text.empty() && !is_update_status(app.phase_text)) return PhaseLine{app.phase_text, false};
    if (app.update_available) return PhaseLine{"A newer build is available.", true};
    return std::nullopt;
}

std::string website_url() { return std::string(builtin_service_base()) + "/"; }

void open_website_clicked() { open_url_unchecked(website_url()); }

std::string app_folder_text() { return decode_lenient(path_utf8(data_dir())); }

void app_folder_clicked() {
    const fs::path folder = data_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    (void)spawn_detached(explorer_command(folder));
}

void uninstall_clicked(HostApp& app) { app.uninstall_confirm_open = true; }

void uninstall_cancelled(HostApp& app) { app.uninstall_confirm_open = false; }

void uninstall_confirmed(HostApp& app, const Uninstaller& uninstall) {
    app.shutting_down = true;
    auto done = uninstall(app.base_url);
    if (done) {
        app.status_text = "Uninstalling…";
        return;
    }
    app.shutting_down = false;
    app.uninstall_confirm_open = false;
    app.status_text = "Uninstall failed: " + done.error();
}

void uninstall_confirmed(HostApp& app) { uninstall_confirmed(app, [](std::string_view base) { return clean_uninstall(base); }); }

// ---- first-run screen ------------------------------------------------------------

std::optional<FirstRunStatus> first_run_status(const HostApp& app) {
    if (app.status_text.starts_with("Setup failed")) return FirstRunStatus{app.status_text, true};
    if (app.status_text.starts_with("Installing")) return FirstRunStatus{app.status_text, false};
    return std::nullopt;
}

}  // namespace vorna
