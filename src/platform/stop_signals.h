// The system's requests to stop this process, turned into a call the program
// can answer in an orderly way (a window closes as if its close button had
// been pressed, so its stop on window close runs).
//
// POSIX: SIGINT, SIGTERM and SIGHUP are blocked in the calling thread, which
// must be the main thread before any other thread starts (threads inherit
// the mask; child processes start with an empty one), and a detached thread
// waits for them and calls `on_stop` for each. Windows: nothing; a window
// program has no console, and the system's close of the window reaches it
// as the window's own close request.
//
// Call once per process.
#pragma once

#include <functional>

namespace vorna {

void watch_stop_signals(std::function<void()> on_stop);

}  // namespace vorna
