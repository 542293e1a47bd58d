// The per-frame update and the exit hook.
#include "bin/app/frame_update.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bin/app/account.h"
#include "bin/app/embedded_assets.h"
#include "bin/app/job_control.h"
#include "bin/app/job_pump.h"
#include "bin/app/timers.h"
#include "image/own_image.h"
#include "jobs/agent_watch.h"
#include "jobs/bases.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "procs/agent_control.h"
#include "store/log.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds REPAINT_IDLE{33};
constexpr std::chrono::milliseconds REPAINT_BUSY{16};
constexpr std::chrono::milliseconds REPAINT_AFTER_COPY{100};

constexpr std::chrono::seconds AUTO_CHECK_PERIOD{1800};
constexpr std::chrono::seconds STREAMER_MISSING_LIMIT{90};
constexpr std::chrono::seconds STATS_POLL_PERIOD{4};
constexpr std::chrono::seconds BUSY_WATCHDOG{75};
constexpr std::chrono::seconds AUTO_HOST_REARM{20};
constexpr std::chrono::seconds PROFILE_PERIOD{20};

constexpr float RESEED_DISTANCE = 80.0f;

constexpr std::string_view INSTALLING = "Installing update…";

void begin_shutdown(HostApp& app) {
    app.shutting_down = true;
    app.status_text = "Shutting down VornaLink…";
    stop_on_window_close();
}

void load_logo(HostApp& app, FrameAdapter& frame) {
    if (app.logo_texture) return;
    auto image = decode_image(embedded_logo_png());
    if (!image) return;  // tried again next frame
    app.logo_texture = frame.upload_texture("vornalink-logo", *image);
}

void copy_invite(HostApp& app, FrameAdapter& frame) {
    if (!app.invite_clipboard_url) return;
    std::string url = std::move(*app.invite_clipboard_url);
    app.invite_clipboard_url.reset();
    frame.copy_text(std::move(url));
    log_line("single-use invite copied to clipboard");
    frame.repaint_after(REPAINT_AFTER_COPY);
}

// The avatar job decoded and fitted the image on its own thread; the frame
// only uploads it, or records the failed decode.
void upload_avatar(HostApp& app, FrameAdapter& frame) {
    if (!app.avatar_download) return;
    auto [url, download] = std::move(*app.avatar_download);
    app.avatar_download.reset();
    if (url != app.avatar_url) return;
    if (!download.image || !download.image->valid()) {
        app.avatar_failed_url = url;
        app.avatar_failed_at = app.now();
        log_line("avatar decode failed (" + std::to_string(download.byte_count) + " bytes)");
        return;
    }
    auto texture = frame.upload_texture("vornalink-account-avatar", *download.image);
    if (!texture) {
        // Counted as a failure, so the fetch waits its pause before asking again.
        app.avatar_failed_url = url;
        app.avatar_failed_at = app.now();
        log_line("avatar texture upload failed");
        return;
    }
    app.avatar_texture = std::move(texture);
    app.avatar_texture_url = std::move(url);
    app.avatar_failed_url.clear();
    app.avatar_failed_at.reset();
    log_line("avatar texture loaded");
}

void automatic_version_check(HostApp& app) {
    if (app.first_run || app.busy || worker_busy()) return;
    const Instant now = app.now();
    if (!elapsed_at_least(now, app.last_update_check, AUTO_CHECK_PERIOD)) return;
    if (app.check_retry_at && now < *app.check_retry_at) return;  // backing off after failures
    app.busy = true;
    app.busy_since = now;
    start_update_job(app, UpdateMode::AutoCheck);
}

// While hosting, the agent watch's probes since hosting began: from the
// STREAMER_MISSED_PROBES-th in a row that saw no streamer the home card says
// that viewers cannot join, until a probe sees it again. The watch's own
// count, not agent_running, which the window raises and lowers between
// probes.
void follow_streamer_probes(HostApp& app) {
    const AgentProbes probes = agent_probes();
    if (!app.hosting_probes_from) app.hosting_probes_from = probes.made;
    const std::uint32_t while_hosting = probes.made - *app.hosting_probes_from;
    const bool missing = std::min(probes.missed_in_row, while_hosting) >= STREAMER_MISSED_PROBES;
    if (missing == app.streamer_not_running) return;
    app.streamer_not_running = missing;
    log_line(missing ? "hosting: streamer not seen by " + std::to_string(STREAMER_MISSED_PROBES) +
                           " probes in a row — viewers cannot join"
                     : std::string("hosting: streamer seen again"));
}

void streamer_missing_rule(HostApp& app) {
    if (!app.session_hosting) {
        app.hosting_probes_from.reset();
        app.streamer_not_running = false;
        return;
    }
    follow_streamer_probes(app);
    if (agent_seen()) {
        app.streamer_missing_since.reset();
        return;
    }
    const Instant now = app.now();
    if (!app.streamer_missing_since) app.streamer_missing_since = now;
    if (!elapsed_at_least(now, *app.streamer_missing_since, STREAMER_MISSING_LIMIT)) return;
    log_line("session_hosting cleared — streamer missing 90s");
    app.clear_live_session();
    if (ascii_lower(app.status_text).find("unavail") == std::string::npos) {
        app.status_text = std::string(STREAMER_STOPPED);
    }
}

void session_status_poll(HostApp& app) {
    if (!app.is_session_suspected() || !app.signed_in) return;
    const Instant now = app.now();
    if (!elapsed_at_least(now, app.last_stats_poll, STATS_POLL_PERIOD)) return;
    // One poll at a time: the next starts once the running one has ended.
    if (!app.stats_poll.expired()) return;
    app.last_stats_poll = now;

    const std::optional<DeviceLink>& link = app.stored_link.load();
    if (!link) return;
    std::string id = link->device_id();
    std::string secret = link->device_secret();
    if (id.size() < 8 || secret.size() < 16) return;
    // An empty stored base counts as absent: the window's base then serves.
    std::string base = request_base(*link, strip_trailing_slashes(app.base_url));

    auto running = std::make_shared<int>(0);
    std::weak_ptr<void> watch = std::shared_ptr<void>(running);
    JobInputs inputs;
    inputs.text("base", base).text("device_id", id).text("device_secret", secret);
    auto started = start_window_job(app, THREAD_STATS, std::move(inputs),
                                    [running = std::move(running), base = std::move(base), id = std::move(id),
                                     secret = std::move(secret)](JobSender sender) mutable {
                                        poll_session_status(std::move(sender), std::move(base), std::move(id),
                                                            std::move(secret));
                                        running.reset();
                                    });
    if (started) app.stats_poll = std::move(watch);
}

void session_strings_from_link(HostApp& app) {
    if (!app.session_hosting || app.stay_offline || !app.signed_in) return;
    if (!app.viewer_url.empty() && !app.active_code.empty()) return;
    const std::optional<DeviceLink>& link = app.stored_link.load();
    if (!link) return;
    if (app.viewer_url.empty()) {
        if (auto v = link->text("viewer_url"); v && !v->empty()) app.viewer_url = *v;
    }
    if (app.active_code.empty()) {
        if (auto c = link->text("active_code"); c && !c->empty()) app.active_code = *c;
    }
}

void busy_watchdog(HostApp& app) {
    if (!app.busy && !worker_busy()) {
        app.busy_since.reset();
        return;
    }
    const Instant now = app.now();
    if (!app.busy_since) app.busy_since = now;
    if (!elapsed_at_least(now, *app.busy_since, BUSY_WATCHDOG)) return;
    if (install_running(app)) {
        // An install keeps its worker: one download alone may take longer
        // than 75 s, and a second install must not start beside it. The
        // status says that it still runs; the watchdog looks again in 75 s.
        log_line("busy watchdog: install still running after 75s — worker kept");
        if (app.status_text == INSTALLING) app.status_text = std::string(INSTALL_STILL_RUNNING);
        app.busy_since = now;
        return;
    }
    log_line("busy force-clear: watchdog 75s");
    app.release_busy();
    // A pending go-live waited for the freed worker's check; that report
    // may never come, and a late one no longer continues it.
    if (app.go_live_pending) {
        app.go_live_pending = false;
        log_line("pending go-live cancelled — watchdog 75s");
    }
    // The busy texts go with the busy state ("Installing update…" too,
    // should an install's texts outlive it).
    static constexpr std::string_view PHASE_WORDS[] = {"Starting", "Stopping",    "Ending",   "Background",
                                                       "sign-in",  "Downloading", "Checking", "Installing update"};
    for (std::string_view w : PHASE_WORDS) {
        if (app.phase_text.find(w) != std::string::npos) {
            app.phase_text.clear();
            break;
        }
    }
    static constexpr std::string_view STATUS_PREFIXES[] = {"Making reachable", "Making unavailable",
                                                           "Starting in the background", "Signing in", "Busy",
                                                           "Installing update"};
    for (std::string_view p : STATUS_PREFIXES) {
        if (app.status_text.starts_with(p)) {
            app.status_text = app.signed_in ? "Signed in" : "Ready";
            break;
        }
    }
}

void always_reachable_rearm(HostApp& app) {
    if (!app.config.always_reachable_for_account || !app.auto_host_fired) return;
    if (agent_seen() || app.busy || worker_busy() || app.make_unavailable_pending) return;
    if (!elapsed_at_least(app.now(), app.auto_host_at, AUTO_HOST_REARM)) return;
    log_line("always-reachable: agent not running — will re-host");
    app.auto_host_fired = false;
}

void always_reachable_fire(HostApp& app) {
    if (!app.config.always_reachable_for_account || !app.signed_in || !app.version_ok || app.update_available) return;
    if (agent_seen() || app.busy || app.first_run || worker_busy() || app.auto_host_fired) return;
    if (app.make_unavailable_pending || app.stay_offline || app.go_live_pending) return;
    app.auto_host_fired = true;
    app.auto_host_at = app.now();
    log_line("always-reachable: auto Make reachable");
    on_make_reachable(app);
}

void pending_make_unavailable(HostApp& app) {
    if (!app.make_unavailable_pending) return;
    if (app.config.always_reachable_for_account) {
        app.make_unavailable_pending = false;
        return;
    }
    if (app.busy || worker_busy()) return;
    app.make_unavailable_pending = false;
    log_line("always-reachable off: flushing pending Make unavailable");
    make_unavailable(app);
}

void profile_timer(HostApp& app) {
    if (app.first_run || !app.signed_in || !header_needs_profile(app)) return;
    const Instant now = app.now();
    if (!elapsed_at_least(now, app.last_profile_refresh, PROFILE_PERIOD)) return;
    app.last_profile_refresh = now;
    start_profile_refresh(app);
}

void background_size(HostApp& app, FrameAdapter& frame, const ScreenHooks& hooks) {
    const AreaSize size = frame.screen_size();
    const float dw = size.width - app.bg_seeded_size.width;
    const float dh = size.height - app.bg_seeded_size.height;
    if (std::sqrt(dw * dw + dh * dh) <= RESEED_DISTANCE) return;
    if (hooks.seed_background) hooks.seed_background(app, std::max(size.width, 320.0f), std::max(size.height, 240.0f));
}

}  // namespace

void update_frame(HostApp& app, FrameAdapter& frame, const ScreenHooks& hooks) {
    run_frame_rules(app, frame, hooks);
    if (hooks.draw) hooks.draw(app, frame);  // 20
}

void run_frame_rules(HostApp& app, FrameAdapter& frame, const ScreenHooks& hooks) {
    if (frame.close_requested() && !app.shutting_down) begin_shutdown(app);  // 1
    frame.repaint_after(REPAINT_IDLE);                                        // 2
    load_logo(app, frame);                                                    // 3
    if (hooks.ensure_orb_textures) hooks.ensure_orb_textures(app, frame);     // 4
    drain_job_events(app);                                                    // 5
    copy_invite(app, frame);                                                  // 6
    upload_avatar(app, frame);                                                // 7
    start_avatar_fetch(app);                                                  // 8
    automatic_version_check(app);                                             // 9
    if (app.busy) frame.repaint_after(REPAINT_BUSY);                          // 10
    streamer_missing_rule(app);                                               // 11
    session_status_poll(app);                                                 // 12
    session_strings_from_link(app);                                           // 13
    busy_watchdog(app);                                                       // 14
    always_reachable_rearm(app);                                              // 15
    always_reachable_fire(app);                                               // 16
    pending_make_unavailable(app);                                            // 17
    profile_timer(app);                                                       // 18
    background_size(app, frame, hooks);                                       // 19
}

void on_window_exit(HostApp& app) {
    if (!app.shutting_down) begin_shutdown(app);
}

}  // namespace vorna
