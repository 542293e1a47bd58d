// The operations that buttons and automatic rules call on the main thread
// to start the window's worker jobs: the update job in its three modes,
// check for updates, install an update, make the PC reachable (version
// check first), sign in, go live and make the PC unavailable; and the helper
// every other job start of the window goes through.
//
// Each starter checks the busy rules, sets the status and phase lines, takes
// worker_running where it starts a worker job (and records the job as its
// holder, so that only that job's closing report ends the busy state),
// announces the job with JobStarted and starts its named thread through the
// window's job starter, with owned copies of what it needs and a sender
// tagged with the job's identifier, the live-session generation and the
// device-link generation. The outcome comes back through the job pump.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bin/app/host_app.h"
#include "bin/app/seams.h"
#include "install/update_worker.h"
#include "jobs/job_msg.h"
#include "platform/result.h"

namespace vorna {

// A fresh tag for a job started now: the next job identifier, the current
// live-session generation and the current device-link generation.
JobTag next_job_tag(HostApp& app);

// Starts a job of the window through its starter with a fresh tag: `body`
// runs on the new thread with a clone of job_tx carrying that tag. Returns
// the tag, or the starter's error (the body then never runs).
Result<JobTag> start_window_job(HostApp& app, std::string_view thread, JobInputs inputs,
                                std::function<void(JobSender)> body);

// Starts the update job on "vorna-update" with the given sender and base:
// takes worker_running (refusing with the report "Already busy with an update
// job…" when it is held), sends JobStarted "apply" or "check", and starts
// the thread; when the thread cannot start, releases worker_running and
// reports "Could not start update job". Does not touch HostApp. Returns
// whether it took worker_running.
bool start_job(JobStarter& starter, JobSender sender, std::string base, UpdateMode mode);

// start_job with a fresh tag, a clone of job_tx and a copy of base_url; the
// job becomes the holder of the busy state when it took worker_running (an
// install is also remembered in install_jobs), and the settings page's last
// check outcome is forgotten. The form every caller in the window uses
// (start-up, the automatic check, the first-run install and the operations
// below). Does not set busy. Returns whether it took worker_running.
bool start_update_job(HostApp& app, UpdateMode mode);

// Forgets what the settings page shows of the last check it started: when
// another worker job starts (every starter here calls it) and when the page
// closes.
void forget_check_outcome(HostApp& app);

// The Check for update button (and on_make_reachable). Returns whether the
// check now holds the worker (false: "Already checking…").
bool start_version_check(HostApp& app);

// The Install update buttons, on_make_reachable, and the pump after a passed
// check that found an update while go-live was pending. Refused while an
// install runs (INSTALL_STILL_RUNNING in the status line) and while another
// worker job runs.
void request_apply(HostApp& app);

// Whether an install job of this window has not reported yet. Its worker
// slot stays held until it does: the busy watchdog does not free it, since
// one download alone may take longer than the watchdog waits.
bool install_running(const HostApp& app);
inline constexpr std::string_view INSTALL_STILL_RUNNING = "Still installing update…";

// The Make reachable and Re-host buttons, switching Always reachable on, and
// the always-reachable automation.
void on_make_reachable(HostApp& app);

// The Sign in button, on_make_reachable, and the pump's pending go-live when
// not signed in.
void start_sign_in(HostApp& app);

// Only from the job pump: a pending go-live whose check passed with no update.
void start_go_live(HostApp& app);

// The Make unavailable button, switching Always reachable off, and the flush
// of a pending Make unavailable.
void make_unavailable(HostApp& app);

// Clears the stored invite strings (the session code and viewer link of the
// stored device link) on the job thread "vorna-clear-invite", so that no
// frame waits for the link's save and its access-list runs. Nothing starts
// when the stored link holds neither. The job erases them only while the
// link is the one it was started for and the stored strings are still the
// ones this read saw (a go-live may have stored a new session since); a
// thread that cannot start is logged.
void clear_stored_invite(HostApp& app);

// Whether a status text belongs to the update machinery: its ASCII-lower-cased
// form contains "update", "up to date", "outdated", "installing",
// "streamer", "checking for" or "must be up to date", or begins with
// "host gui". The empty text does not.
bool is_update_status(std::string_view text);

}  // namespace vorna
