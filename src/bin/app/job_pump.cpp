// The job pump.
#include "bin/app/job_pump.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bin/app/account.h"
#include "bin/app/handlers.h"
#include "bin/app/job_control.h"
#include "bin/app/timers.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "store/device_link.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/paths.h"
#include "store/version.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

// A profile refresh after a job report waits this long after the last one.
constexpr std::chrono::seconds PROFILE_AFTER_REPORT{8};

constexpr Clock::duration FIRST_BACKOFF = 5s;
constexpr Clock::duration LONGEST_BACKOFF = 1800s;

// Whether a message may move the busy state: it comes from the job that
// holds it, or carries no job identifier at all.
bool from_holder(const HostApp& app, const JobTag& tag) { return tag.job == 0 || tag.job == app.worker_job; }

// Whether a message comes from a job started for an older device link (one
// the local unlink has since removed); untagged messages never do.
bool from_older_link(const JobTag& tag) { return tag.link != 0 && tag.link != link_generation(); }

// Whether a message comes from a job started for a live session that has
// been cleared since (Make unavailable, unlink, the streamer-missing rule).
bool from_older_session(const HostApp& app, const JobTag& tag) {
    return tag.session != 0 && tag.session != app.session_generation;
}

void apply_started(HostApp& app, const JobStarted& m) {
    // A job whose start failed after it was announced no longer holds the
    // busy state; its announcement must not take it again.
    if (!from_holder(app, m.tag)) return;
    app.busy = true;
    app.busy_since = app.now();
    if (m.kind == JOB_KIND_CHECK) {
        if (app.phase_text.empty()) app.phase_text = "Checking…";
    } else if (m.kind == JOB_KIND_APPLY) {
        app.phase_text = "Installing update…";
        app.status_text = "Installing update…";
    } else if (m.kind == JOB_KIND_GO_LIVE) {
        app.phase_text = "Starting host session…";
    } else if (m.kind == JOB_KIND_SIGN_IN) {
        app.phase_text = "Opening sign-in…";
    } else if (m.kind == JOB_KIND_END_SESSION) {
        app.phase_text = "Ending session…";
    }
}

// What every report but a status note ends with: the account header, the
// profile refresh and avatar fetch it may call for, and a pending Make
// unavailable once the worker is free.
void report_tail(HostApp& app) {
    const std::string avatar_before = app.avatar_url;
    const std::string name_before = app.display_name;
    const bool was_signed_in = app.signed_in;
    refresh_account_header(app);
    if (was_signed_in && !app.signed_in) {
        // Once more, from the files themselves.
        app.stored_link.invalidate();
        refresh_account_header(app);
    }

    if (app.signed_in && header_needs_profile(app) &&
        elapsed_at_least(app.now(), app.last_profile_refresh, PROFILE_AFTER_REPORT)) {
        app.last_profile_refresh = app.now();
        start_profile_refresh(app);
    }
    if (app.avatar_url != avatar_before || app.display_name != name_before ||
        (app.signed_in && !app.avatar_url.empty())) {
        start_avatar_fetch(app);
    }
    if (app.make_unavailable_pending) {
        if (app.config.always_reachable_for_account) {
            app.make_unavailable_pending = false;
        } else if (!app.busy && !worker_busy()) {
            app.make_unavailable_pending = false;
            log_line("always-reachable off: flushing pending Make unavailable");
            make_unavailable(app);
        }
    }
}

void signed_in_or_ready(HostApp& app) { app.status_text = app.signed_in ? "Signed in" : "Ready"; }

// An install reports once: its report ends it.
void forget_install_job(HostApp& app, const JobTag& tag) {
    if (tag.job == 0) return;
    std::erase(app.install_jobs, tag.job);
}

// The closing report of a check that the settings page started: its outcome
// for the page, standing in for the phase line the report leaves.
void record_settings_check(HostApp& app, const JobReport& r, const std::string& phase) {
    if (app.settings_check_job == 0 || r.tag.job != app.settings_check_job) return;
    app.settings_check_job = 0;
    CheckOutcome outcome;
    outcome.phase = phase;
    if (!r.from_update_job || !r.check_passed) {
        outcome.kind = CheckOutcome::Kind::Failed;
        outcome.text = phase.empty() ? "Could not check for updates" : phase;
    } else if (app.update_available) {
        outcome.kind = CheckOutcome::Kind::NewerBuild;
        outcome.text = "A newer build is available.";
    } else {
        outcome.kind = CheckOutcome::Kind::UpToDate;
        outcome.text = "Up to date (v" + std::string(APP_VERSION) + ")";
    }
    app.check_outcome = std::move(outcome);
    app.reveal_update_line = true;
}

void apply_check_result(HostApp& app, const JobReport& r) {
    if (r.check_passed) {
        app.update_available = r.update_available;
        app.version_ok = true;
        app.last_update_check = app.now();
        app.check_failures = 0;
        app.check_retry_at.reset();
        const std::string& s = app.status_text;
        bool reset = false;
        if (!app.update_available) {
            reset = is_update_status(s) || s == "Checking…" || s == "Installing update…";
        } else if (!app.go_live_pending) {
            reset = is_update_status(s) || s == "Ready" || s == "Checking…";
        }
        if (reset) signed_in_or_ready(app);
        return;
    }
    app.version_ok = false;
    if (r.update_available) app.update_available = true;
    if (app.go_live_pending) {
        app.go_live_pending = false;
        log_line("pending go-live cancelled — version check failed");
    }
    log_line("version check failed — hosting stays locked");
    // The first failure is retried at once; further ones wait longer each time.
    ++app.check_failures;
    const Clock::duration pause = check_backoff(app.check_failures);
    if (pause == Clock::duration::zero()) {
        app.check_retry_at.reset();
    } else {
        app.check_retry_at = app.now() + pause;
    }
}

void apply_report_status(HostApp& app, const JobReport& r) {
    if (!r.status) return;
    if (r.from_update_job) {
        const std::string lower = ascii_lower(*r.status);
        if (is_update_status(*r.status) || lower == "update available" || lower == "up to date") return;
    }
    app.status_text = *r.status;
}

void continue_after_check(HostApp& app) {
    if (!app.go_live_pending) {
        if (is_file(suppress_flag_path()) || app.stay_offline) {
            app.stay_offline = true;
            app.auto_host_fired = true;
            app.clear_live_session();
            clear_stored_invite(app);
            log_line("apply/check finished without pending go-live — stay offline");
        }
        return;
    }
    app.stay_offline = false;
    if (!app.version_ok) return;
    if (app.update_available) {
        request_apply(app);
        return;
    }
    app.go_live_pending = false;
    if (agent_seen()) {
        app.status_text = "This PC is already reachable";
    } else if (app.signed_in) {
        start_go_live(app);
    } else {
        start_sign_in(app);
    }
}

void apply_report(HostApp& app, const JobReport& r) {
    if (r.text == REPORT_STATUS_NOTE) {
        if (r.status) app.status_text = *r.status;
        return;
    }
    if (r.text == REPORT_PROFILE_DONE) {
        app.profile_in_flight = false;
        report_tail(app);
        return;
    }
    if (r.text.empty() && !r.status && !r.from_update_job) {
        report_tail(app);
        return;
    }
    // A closing report. Only the job that holds the busy state ends it: the
    // report of another job (an unlink finishing during a sign-in, a start
    // that was refused) leaves the running worker alone.
    const bool holder = from_holder(app, r.tag);
    if (holder) app.release_busy();
    forget_install_job(app, r.tag);
    // A job started before the PC was unlinked reports on a link that is
    // gone (a go-live that went reachable, a session it ended): its report
    // ends the busy state and changes nothing else. The update job's
    // results concern the program, not the link, and still count.
    if (!r.from_update_job && from_older_link(r.tag)) return;
    // The phase line a closing report leaves: its text, nothing for "ok".
    const std::string phase = (r.text == "ok") ? std::string() : r.text;
    // The late report of a check whose worker the watchdog freed is stale:
    // the check state, the back-off and a pending go-live belong to the
    // check that holds the worker now (or to the next one), so it is logged
    // and dropped. (The watchdog never frees an install.)
    if (r.from_update_job && !holder) {
        log_line("update job report of a freed worker dropped: " + r.text);
        report_tail(app);
        return;
    }
    app.phase_text = phase;
    if (r.from_update_job) apply_check_result(app, r);
    record_settings_check(app, r, phase);
    apply_report_status(app, r);
    if (r.from_update_job) continue_after_check(app);
    if (r.base) app.base_url = *r.base;
    report_tail(app);
}

void apply_avatar(HostApp& app, AvatarFetched& m) {
    if (m.url == app.avatar_fetch_url) app.avatar_fetch_url.clear();
    if (m.url != app.avatar_url) return;
    if (!m.download) {
        app.avatar_failed_url = m.url;
        app.avatar_failed_at = app.now();
        log_line("avatar fetch failed — retry later");
        return;
    }
    app.avatar_failed_url.clear();
    app.avatar_failed_at.reset();
    app.avatar_download = std::make_pair(std::move(m.url), std::move(*m.download));
}

// A poll was answered after failed ones: the service answers again.
void service_answered(HostApp& app) {
    if (app.stats_poll_failures == 0) return;
    log_line("session status: the service answers again after " + std::to_string(app.stats_poll_failures) +
             " failed polls");
    app.end_stats_poll_failures();
}

// A viewer list arrived from the job with that tag. It frees the held rows
// whose kick reported before that job started (an untagged list: every row
// whose kick reported). Every other held row keeps its place and its viewer,
// whether the list names that viewer elsewhere or not at all: a poll already
// under way at the click may answer without the kicked viewer, and the row
// below must not move up under the pointer.
void take_viewer_list(HostApp& app, std::vector<ViewerInfo> list, const JobTag& tag) {
    std::erase_if(app.held_viewer_rows, [&](const HostApp::HeldViewerRow& row) {
        return row.freed_from_job && (tag.job == 0 || tag.job >= *row.freed_from_job);
    });
    if (!app.held_viewer_rows.empty()) {
        std::erase_if(list, [&](const ViewerInfo& v) { return viewer_row_held(app, v.user_id); });
        // In the order of their places, so that each lands at its own.
        for (std::size_t i = 0; i < app.viewers.size(); ++i) {
            if (!viewer_row_held(app, app.viewers[i].user_id)) continue;
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(i, list.size())), app.viewers[i]);
        }
    }
    app.viewers = std::move(list);
}

void apply_stats(HostApp& app, SessionStats& m) {
    // Statistics of a session cleared since are stale.
    if (from_older_session(app, m.tag)) return;
    service_answered(app);
    if (m.live) {
        app.session_hosting = true;
        app.streamer_missing_since.reset();
        if (!m.code.empty()) app.active_code = m.code;
        if (!m.viewer_url.empty()) app.viewer_url = m.viewer_url;
        if (!app.active_code.empty() || !app.viewer_url.empty()) set_agent_running(true);
        app.current_viewers = m.current;
        app.total_viewers = std::max(m.total, m.current);
        app.peak_viewers = std::max({app.peak_viewers, m.peak, app.total_viewers});
        take_viewer_list(app, std::move(m.viewers), m.tag);
        return;
    }
    app.current_viewers = m.current;
    take_viewer_list(app, std::move(m.viewers), m.tag);
    if (!app.session_hosting && !agent_seen()) {
        app.active_code.clear();
        app.viewer_url.clear();
        app.current_viewers = 0;
        app.viewers.clear();
        app.held_viewer_rows.clear();
    }
}

// The kicked viewer leaves the list with a list asked for after the kick's
// result, not now: until then the home card keeps the row in its place,
// disabled, so that no other viewer moves up under the pointer that kicked.
// A failed kick frees its rows at once (its text says why); it names no
// viewer, so its job identifies them.
void apply_kick(HostApp& app, const KickResult& m) {
    auto& rows = app.held_viewer_rows;
    auto of_this_kick = [&](const HostApp::HeldViewerRow& row) {
        return (m.tag.job != 0 && row.kick_job == m.tag.job) || (!m.user_id.empty() && row.user_id == m.user_id);
    };
    if (!m.ok) {
        std::erase_if(rows, of_this_kick);
    } else if (!m.user_id.empty()) {
        bool found = false;
        for (HostApp::HeldViewerRow& row : rows) {
            if (!of_this_kick(row)) continue;
            row.freed_from_job = app.next_job_id;
            found = true;
        }
        if (!found) rows.push_back(HostApp::HeldViewerRow{m.user_id, m.tag.job, app.next_job_id});
    }
    if (!m.text.empty()) app.status_text = m.text;
}

void apply_invite(HostApp& app, const InviteResult& m) {
    app.invite_in_flight = false;
    // An invite minted for a live session that has been cleared since is
    // stale, as its statistics are: its link is not copied and the status
    // line stays.
    if (from_older_session(app, m.tag)) return;
    if (!m.ok || m.url.empty()) {
        app.link_copied_until.reset();
        app.status_text = m.text.empty() ? "Could not create invite" : m.text;
        return;
    }
    app.invite_clipboard_url = m.url;
    app.link_copied_until = app.now() + 3s;
    app.status_text = m.text.empty() ? "Single-use invite copied · ~30m" : m.text;
}

// A failed session-status poll. The hosting state, the streamer and the
// stored link stay as they are; after a few in a row without an answer the
// status line says that viewers may not get through, until the service
// answers again (a refusal is an answer too). Only the first failure of a
// run is logged, not every poll.
void apply_stats_failed(HostApp& app, const SessionStatsFailed& m) {
    if (from_older_session(app, m.tag)) return;
    if (m.service_answered) {
        service_answered(app);
        return;
    }
    ++app.stats_poll_failures;
    if (app.stats_poll_failures == 1) log_line("session status: the service does not answer");
    if (app.stats_poll_failures >= UNREACHABLE_AFTER_FAILED_POLLS && !app.status_before_unreachable) {
        app.status_before_unreachable = app.status_text;
        app.status_text = std::string(SERVICE_UNREACHABLE);
    }
}

// The page of a sign-in whose browser did not open, held for "Copy sign-in
// link" while its pairing waits.
void apply_sign_in_page(HostApp& app, SignInPage& m) {
    // A sign-in started before an unlink, or one the PC no longer needs.
    if (from_older_link(m.tag) || app.signed_in) return;
    app.sign_in_link = std::move(m.url);
    app.sign_in_link_job = m.tag.job;
    // The status line no longer sends the user to a browser that did not open.
    app.status_text = std::string(SIGN_IN_BROWSER_FAILED);
}

// The held sign-in page goes when its pairing ends (the job's closing
// report, whatever it says) or a new sign-in starts.
void forget_ended_sign_in(HostApp& app, const JobMsg& msg) {
    if (!app.sign_in_link) return;
    if (const auto* started = std::get_if<JobStarted>(&msg)) {
        if (started->kind == JOB_KIND_SIGN_IN) app.forget_sign_in_link();
    } else if (const auto* r = std::get_if<JobReport>(&msg)) {
        if (is_closing_report(*r) && r->tag.job == app.sign_in_link_job) app.forget_sign_in_link();
    }
}

}  // namespace

Clock::duration check_backoff(unsigned failures) {
    if (failures <= 1) return Clock::duration::zero();
    Clock::duration pause = FIRST_BACKOFF;
    for (unsigned n = 2; n < failures && pause < LONGEST_BACKOFF; ++n) pause *= 2;
    return std::min(pause, LONGEST_BACKOFF);
}

void apply_job_msg(HostApp& app, JobMsg msg) {
    forget_ended_sign_in(app, msg);
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, JobStarted>) {
                apply_started(app, m);
            } else if constexpr (std::is_same_v<M, JobReport>) {
                apply_report(app, m);
            } else if constexpr (std::is_same_v<M, AvatarFetched>) {
                apply_avatar(app, m);
            } else if constexpr (std::is_same_v<M, SessionStats>) {
                apply_stats(app, m);
            } else if constexpr (std::is_same_v<M, KickResult>) {
                apply_kick(app, m);
            } else if constexpr (std::is_same_v<M, InviteResult>) {
                apply_invite(app, m);
            } else if constexpr (std::is_same_v<M, SignInPage>) {
                apply_sign_in_page(app, m);
            } else {
                static_assert(std::is_same_v<M, SessionStatsFailed>);
                apply_stats_failed(app, m);
            }
        },
        msg);
}

void drain_job_events(HostApp& app) {
    while (auto msg = app.job_rx.try_recv()) apply_job_msg(app, std::move(*msg));
}

}  // namespace vorna
