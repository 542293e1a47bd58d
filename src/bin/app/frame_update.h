// The window's heartbeat: one call per painted frame (about 30 a second),
// and the toolkit's exit hook.
//
// A frame handles the close request, keeps the logo texture loaded, applies
// the jobs' messages, copies a fresh invite link to the clipboard, uploads
// the avatar its job has decoded (a frame never decodes one), and runs the
// timers and automatic rules that keep hosting alive (automatic version check with its back-off
// after failures, session-status poll, streamer-missing rule, busy
// watchdog, always-reachable automation, pending Make unavailable, profile
// refresh); then the screens' hooks re-seed the background and draw.
//
// Nothing here waits on the network: every network action is a job. The
// blocking work is the stop on window close (the last frame) and small
// local file reads (the stored link, through HostApp's cache).
//
// Threads: main thread only.
#pragma once

#include "bin/app/frame_adapter.h"
#include "bin/app/host_app.h"

namespace vorna {

// One frame, steps 1 to 20 in order; the screens' steps come from `hooks`.
void update_frame(HostApp& app, FrameAdapter& frame, const ScreenHooks& hooks = {});

// Steps 1 to 19 alone, in the same order, without the drawing: what the
// window does in place of a frame while no one can see it, so its timers,
// its jobs' messages and its automatic rules go on as in a drawn frame.
void run_frame_rules(HostApp& app, FrameAdapter& frame, const ScreenHooks& hooks = {});

// The toolkit's exit hook: the stop on window close, unless it already ran.
void on_window_exit(HostApp& app);

}  // namespace vorna
