// Job control: the starters of the update, sign-in, go-live and end-session
// jobs, and the window's one way of starting any job.
#include "bin/app/job_control.h"

#include <array>
#include <optional>
#include <utility>

#include "jobs/hosting.h"
#include "jobs/invites.h"
#include "jobs/sign_in.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "store/device_link.h"
#include "store/log.h"
#include "store/markers.h"

namespace vorna {
namespace {

constexpr const char* BUSY_WAIT = "Busy — wait a moment…";

std::string mode_text(UpdateMode mode) { return std::to_string(static_cast<int>(mode)); }

enum class WorkerStart { Busy, Started, Failed };

// Takes the one worker slot for a job of the window, reports the job's kind
// and starts its thread. Busy when another worker job holds the slot (nothing
// starts); a thread that cannot start gives the slot back.
template <class Body>
WorkerStart start_worker_job(HostApp& app, std::string_view kind, std::string_view thread, JobInputs inputs,
                             Body body) {
    const JobTag tag = next_job_tag(app);
    if (!try_take_worker()) return WorkerStart::Busy;
    forget_check_outcome(app);  // another worker job starts
    JobSender sender = app.job_tx.tagged(tag);
    app.worker_job = tag.job;
    app.worker_kind = std::string(kind);
    sender.send(JobStarted{std::string(kind), {}});
    JobStart start{std::string(thread), std::move(inputs), tag};
    auto run = [sender = std::move(sender), body = std::move(body)]() mutable { body(std::move(sender)); };
    if (!app.jobs->start(start, std::move(run))) {
        release_worker();
        app.worker_job = 0;
        app.worker_kind.clear();
        return WorkerStart::Failed;
    }
    return WorkerStart::Started;
}

}  // namespace

void forget_check_outcome(HostApp& app) {
    app.check_outcome.reset();
    app.settings_check_job = 0;
    app.reveal_update_line = false;
}

JobTag next_job_tag(HostApp& app) { return JobTag{app.next_job_id++, app.session_generation, link_generation()}; }

Result<JobTag> start_window_job(HostApp& app, std::string_view thread, JobInputs inputs,
                                std::function<void(JobSender)> body) {
    const JobTag tag = next_job_tag(app);
    JobSender sender = app.job_tx.tagged(tag);
    JobStart start{std::string(thread), std::move(inputs), tag};
    auto run = [sender = std::move(sender), body = std::move(body)]() mutable { body(std::move(sender)); };
    if (auto started = app.jobs->start(start, std::move(run)); !started) return Error{started.error()};
    return tag;
}

bool start_job(JobStarter& starter, JobSender sender, std::string base, UpdateMode mode) {
    if (!try_take_worker()) {
        sender.send(plain_report("Already busy with an update job…"));
        return false;
    }
    sender.send(JobStarted{std::string(mode == UpdateMode::Apply ? JOB_KIND_APPLY : JOB_KIND_CHECK), {}});

    JobStart start{std::string(THREAD_UPDATE),
                   JobInputs{}.text("base", base).text("mode", mode_text(mode)).flag("from_update_job", true),
                   sender.tag()};
    const JobSender failure_to = sender.clone();
    UpdateJobArgs args{std::move(sender), std::move(base), true, mode};
    auto body = [args = std::move(args)]() mutable { run_update(std::move(args)); };
    if (!starter.start(start, std::move(body))) {
        release_worker();
        failure_to.send(plain_report("Could not start update job"));
    }
    return true;
}

bool start_update_job(HostApp& app, UpdateMode mode) {
    const JobTag tag = next_job_tag(app);
    if (!start_job(*app.jobs, app.job_tx.tagged(tag), app.base_url, mode)) return false;
    forget_check_outcome(app);
    app.worker_job = tag.job;
    app.worker_kind = std::string(mode == UpdateMode::Apply ? JOB_KIND_APPLY : JOB_KIND_CHECK);
    if (mode == UpdateMode::Apply) app.install_jobs.push_back(tag.job);
    return true;
}

void clear_stored_invite(HostApp& app) {
    const std::optional<DeviceLink>& link = app.stored_link.load();
    if (!link || (!link->fields.contains("active_code") && !link->fields.contains("viewer_url"))) return;
    auto started = start_window_job(app, THREAD_CLEAR_INVITE, JobInputs{},
                                    [seen = session_keys_of(*link)](JobSender sender) {
                                        clear_invite(sender.tag().link, seen);
                                    });
    if (!started) log_line("could not clear the stored invite: " + started.error());
}

bool start_version_check(HostApp& app) {
    if (worker_busy()) {
        app.phase_text = "Already checking…";
        return false;
    }
    app.busy = true;
    app.busy_since = app.now();
    app.phase_text = "Checking…";
    if (app.status_text.empty() || is_update_status(app.status_text)) app.status_text = "Checking…";
    return start_update_job(app, UpdateMode::UserCheck);
}

bool install_running(const HostApp& app) { return !app.install_jobs.empty(); }

void request_apply(HostApp& app) {
    if (install_running(app)) {
        app.status_text = std::string(INSTALL_STILL_RUNNING);
        return;
    }
    if (worker_busy() || app.busy) {
        app.phase_text = BUSY_WAIT;
        return;
    }
    app.go_live_pending = false;
    app.busy = true;
    app.busy_since = app.now();
    write_suppress_auto_host();
    app.stay_offline = true;
    app.auto_host_fired = true;
    app.clear_live_session();
    clear_stored_invite(app);
    app.status_text = "Installing update…";
    app.phase_text = "Installing update…";
    log_line("request_apply: Install update started");
    start_update_job(app, UpdateMode::Apply);
}

void on_make_reachable(HostApp& app) {
    if (worker_busy() || app.busy) {
        app.status_text = BUSY_WAIT;
        return;
    }
    const bool session_held = !is_blank(app.active_code) || !is_blank(app.viewer_url);
    if (agent_seen() || app.session_hosting || (!app.stay_offline && session_held)) {
        app.auto_host_fired = true;
        app.go_live_pending = false;
        app.status_text = "This PC is already reachable";
        return;
    }
    if (!app.signed_in) {
        app.go_live_pending = false;
        start_sign_in(app);
        return;
    }
    app.stay_offline = false;
    app.go_live_pending = true;
    if (app.version_ok && app.update_available) {
        request_apply(app);
        return;
    }
    app.status_text = "Checking…";
    app.phase_text.clear();
    start_version_check(app);
}

void start_sign_in(HostApp& app) {
    if (worker_busy()) {
        app.status_text = BUSY_WAIT;
        return;
    }
    app.busy = true;
    app.status_text = "Signing in…";
    app.phase_text = "Opening sign-in…";
    std::string base = app.base_url;
    const auto started = start_worker_job(app, JOB_KIND_SIGN_IN, THREAD_SIGN_IN, JobInputs{}.text("base", base),
                                          [base](JobSender sender) mutable { run_sign_in(std::move(sender), std::move(base)); });
    if (started == WorkerStart::Busy) {
        app.busy = false;
        app.status_text = BUSY_WAIT;
    } else if (started == WorkerStart::Failed) {
        app.busy = false;
        app.status_text = "Could not start sign-in";
    }
}

void start_go_live(HostApp& app) {
    app.busy = true;
    app.busy_since = app.now();
    const bool always = app.config.always_reachable_for_account;
    if (always) {
        app.status_text = "Starting in the background…";
        app.phase_text = "Background host…";
    } else {
        app.status_text = "Making reachable…";
        app.phase_text = "Starting host session…";
    }
    std::string base = app.base_url;
    const auto started = start_worker_job(
        app, JOB_KIND_GO_LIVE, THREAD_GO_LIVE, JobInputs{}.text("base", base).flag("always_reachable", always),
        [base, always](JobSender sender) mutable { run_make_reachable(std::move(sender), std::move(base), always); });
    if (started == WorkerStart::Busy) {
        app.busy = false;
        app.busy_since.reset();
        app.go_live_pending = true;
        app.status_text = BUSY_WAIT;
    } else if (started == WorkerStart::Failed) {
        app.release_busy();
        app.auto_host_fired = false;
        app.go_live_pending = false;
        app.status_text = "Could not start host job";
    }
}

void make_unavailable(HostApp& app) {
    app.clear_live_session();
    if (worker_busy()) {
        app.make_unavailable_pending = true;
        app.status_text = "Stopping…";
        return;
    }
    app.busy = true;
    app.busy_since = app.now();
    app.status_text = "Making unavailable…";
    app.phase_text = "Stopping host…";
    std::string base = app.base_url;
    const auto started = start_worker_job(
        app, JOB_KIND_END_SESSION, THREAD_END_SESSION, JobInputs{}.text("base", base),
        [base](JobSender sender) mutable { run_end_session(std::move(sender), std::move(base)); });
    if (started == WorkerStart::Busy) {
        app.busy = false;
        app.busy_since.reset();
        app.make_unavailable_pending = true;
        app.status_text = "Stopping…";
    } else if (started == WorkerStart::Failed) {
        app.busy = false;
        app.busy_since.reset();
        app.status_text = "Could not stop host";
    }
}

bool is_update_status(std::string_view text) {
    if (text.empty()) return false;
    const std::string lower = ascii_lower(text);
    static constexpr std::array<std::string_view, 7> WORDS = {
        "update", "up to date", "outdated", "installing", "streamer", "checking for", "must be up to date"};
    for (std::string_view w : WORDS) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return lower.starts_with("host gui");
}

}  // namespace vorna
