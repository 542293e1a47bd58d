// Start-up: the window's application state built from the stored files, the
// environment and the clock, once per process, before the first frame.
//
// new_host_app_state is the state half of the start-up construction; the
// toolkit half (the brand font face and the visual style) is the window
// layer's, which runs it on the toolkit's creation context and then calls
// this. It reads and writes small local files (host.json, setup.ok, the
// after-update flag, the device link, saved here when it is stored in an
// older form), decides whether the first-run screen
// shows, starts the agent watch once per process and the start-up jobs
// through the seams' starter, and triggers the first version check. It
// cannot fail: every step that goes wrong falls back as its rule says.
//
// Threads: main thread only.
#pragma once

#include "bin/app/frame_adapter.h"
#include "bin/app/host_app.h"
#include "bin/app/seams.h"

namespace vorna {

// The whole state half of the construction; `listener` is the
// single-instance lock, kept unread until HostApp is destroyed.
// hooks.seed_background, when given, seeds the background for 1280 × 720.
HostApp new_host_app_state(HeldResource listener, AppSeams seams, const ScreenHooks& hooks = {});

// The first-run decision: false when setup.ok exists or can be healed (a
// device link loads; the program runs as the installed copy or from the data
// folder; an installed copy exists), writing the marker with the matching
// heal line; true otherwise.
bool first_run_after_heal();

}  // namespace vorna
