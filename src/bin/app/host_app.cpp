// HostApp's construction values and its three rules.
#include "bin/app/host_app.h"

#include "jobs/threads.h"
#include "platform/utf8.h"

namespace vorna {

Instant instant_minus(Instant now, Clock::duration back) {
    if (back <= Clock::duration::zero()) return now;
    if (now.time_since_epoch() < back) return now;
    return now - back;
}

bool is_blank(std::string_view text) {
    // Only exact White_Space sequences are trimmed, so ill-formed bytes and
    // overlong forms of a blank never pass as blank.
    return trim_white_space(text).empty();
}

HostApp::HostApp() : HostApp(Clock::now()) {}

HostApp::HostApp(Instant now) : HostApp(JobSender{}, JobReceiver{}, now) {
    auto [tx, rx] = make_job_channel();
    job_tx = std::move(tx);
    job_rx = std::move(rx);
}

HostApp::HostApp(JobSender tx, JobReceiver rx, Instant now) : job_tx(std::move(tx)), job_rx(std::move(rx)), started_at(now) {
    AppSeams seams = AppSeams::system();
    clock = std::move(seams.clock);
    jobs = std::move(seams.jobs);
}

HostApp::HostApp(AppSeams seams) : HostApp(seams.clock ? seams.clock->now() : Clock::now()) {
    if (seams.clock) clock = std::move(seams.clock);
    if (seams.jobs) jobs = std::move(seams.jobs);
}

bool HostApp::is_session_suspected() const {
    if (session_hosting) return true;
    if (stay_offline) return false;
    return agent_seen() || !is_blank(active_code) || !is_blank(viewer_url);
}

void HostApp::clear_live_session() {
    session_hosting = false;
    streamer_missing_since.reset();
    hosting_probes_from.reset();
    streamer_not_running = false;
    active_code.clear();
    viewer_url.clear();
    viewers.clear();
    held_viewer_rows.clear();
    current_viewers = 0;
    link_copied_until.reset();
    set_agent_running(false);
    ++session_generation;
    // The polls of the forgotten session no longer count.
    end_stats_poll_failures();
}

void HostApp::forget_sign_in_link() {
    sign_in_link.reset();
    sign_in_link_job = 0;
}

void HostApp::end_stats_poll_failures() {
    stats_poll_failures = 0;
    if (!status_before_unreachable) return;
    if (status_text == SERVICE_UNREACHABLE) status_text = std::move(*status_before_unreachable);
    status_before_unreachable.reset();
}

void HostApp::release_busy() {
    busy = false;
    busy_since.reset();
    worker_job = 0;
    worker_kind.clear();
    release_worker();
}

}  // namespace vorna
