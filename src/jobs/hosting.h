// The jobs that turn the PC into a host and back: make reachable (resume a
// session, store its code and viewer link, start the streamer) on
// "vorna-go-live", end the session on "vorna-end-session", and the two
// start-up stops of leftover streamers.
//
// Threads: each body runs on its own detached job thread with owned inputs
// and reports only through its sender. The device link is read and written
// with the file store's own rules; a save is skipped when the link was
// unlinked since the job started (the sender's tag carries that generation).
#pragma once

#include <string>

#include "jobs/job_msg.h"

namespace vorna {

// Sends at most two SessionStats and always exactly one closing JobReport.
// When the PC was unlinked since the job started (its sender's link
// generation is old), the go-live ends with "Could not make reachable: link
// was unlinked — not saved" and no statistics: before the streamer starts
// when the session's save is refused, or after stopping the streamer again
// when the unlink came while it started.
void run_make_reachable(JobSender sender, std::string base, bool always_reachable);

// Sends one SessionStats (not live, empty) and one closing JobReport "Session ended".
void run_end_session(JobSender sender, std::string base);

// Kills every streamer image name (700 ms wait); sends nothing.
void kill_leftover_agents();

// Logs "startup: not linked — stopping any leftover agent" and runs the stop
// on window close; sends nothing.
void stop_unlinked_agent();

}  // namespace vorna
