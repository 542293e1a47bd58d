// The job pump: turns the jobs' messages into the window's state, once per
// frame, before the timers and the drawing.
//
// It is where the busy state ends (only the closing report of the job that
// holds it ends it), where a version check's result decides whether the PC
// goes live, updates or stays offline, where failed automatic checks are
// spaced out, and where the account header is refreshed after every report.
// Statistics of a job started for an older live session are dropped, and so
// is the late report of a check whose worker the watchdog freed. The closing
// report of a check that the settings page started leaves its outcome for
// the page.
// Session-status polls the service did not answer are counted: after a few
// in a row the status line says it cannot be reached, until it answers again.
// A sign-in whose browser did not open leaves its page here for "Copy
// sign-in link" until its pairing ends. A viewer list replaces the held one
// but keeps each kicked viewer's row in its place until a list asked for
// after that kick's result.
//
// Threads: main thread only; never waits (only the channel's non-blocking
// receive).
#pragma once

#include "bin/app/host_app.h"
#include "jobs/job_msg.h"

namespace vorna {

// Applies every message waiting in job_rx, in arrival order, including those
// the handlers' own starters send meanwhile; returns when none waits.
void drain_job_events(HostApp& app);

// Applies one message (what the drain does with each).
void apply_job_msg(HostApp& app, JobMsg msg);

// The pause before the next automatic version check after `failures`
// failed ones in a row: none after the first (the retry comes at once), then
// 5 s, doubling with each further failure, at most 1800 s.
Clock::duration check_backoff(unsigned failures);

}  // namespace vorna
