// The single-instance lock: a TCP listener bound exclusively to
// 127.0.0.1:27184 in non-blocking mode. Whoever holds the bound port is the
// running window; nothing ever connects to it or accepts on it. The port is
// one for all users of the machine. Dropping the held resource closes the
// socket and frees the port for the next instance.
//
// Threads: main thread (the entry point and the first-run install).
#pragma once

#include <cstdint>

#include "bin/app/host_app.h"
#include "platform/result.h"

namespace vorna {

inline constexpr std::uint16_t INSTANCE_LOCK_PORT = 27184;

// Binds the lock; fails (with the system's words, which callers do not show)
// when the port is taken, in practice by a running instance. A failure to
// switch the listener to non-blocking mode is ignored.
Result<HeldResource> single_instance_lock();

// The same on another loopback port (tests).
Result<HeldResource> single_instance_lock_on(std::uint16_t port);

inline constexpr const char* ALREADY_RUNNING_CAPTION = "VornaLink";
inline constexpr const char* ALREADY_RUNNING_TEXT =
    "VornaLink is already running.\n\nCheck the taskbar / other desktop for the existing window.";

// The message for a second start: a modal information box with no owner,
// caption "VornaLink"; returns when the user has closed it.
void show_already_running();

}  // namespace vorna
