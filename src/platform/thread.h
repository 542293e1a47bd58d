// Detached threads with a name and a fixed stack reservation.
//
// Contract: start_thread creates one OS thread that runs `body` and is never
// joined; its handle is released at once. The stack is reserved, not
// committed, at the size asked for (2 MiB unless told otherwise). When the
// system refuses the thread, the caller gets the system's words as the error
// text ("create thread vorna-update: Resource temporarily unavailable") and
// `body` never runs.
//
// Names: the full name is kept in a thread-local text that logs and tests
// read with current_thread_name(). The system copy differs by platform:
// Linux keeps only 15 bytes of a thread name, so pthread_setname_np gets the
// name cut to 15 bytes (at a UTF-8 boundary); Windows gets the whole name
// through SetThreadDescription where the system has it. An empty name
// leaves the thread unnamed.
//
// An exception that escapes `body` ends that thread alone, after a line on
// the standard error stream naming the thread; the process goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/result.h"

namespace vorna {

// The stack every thread of the program gets: 2 MiB, reserved.
inline constexpr std::size_t DEFAULT_THREAD_STACK = std::size_t{2} * 1024 * 1024;

// Linux's limit on a thread name, without the terminating NUL.
inline constexpr std::size_t SYSTEM_THREAD_NAME_MAX = 15;

struct ThreadOptions {
    std::string name;                              // empty: unnamed
    std::size_t stack_size = DEFAULT_THREAD_STACK;  // bytes reserved for the stack
};

// Starts a detached thread running `body`. Safe to call from any thread.
Result<void> start_thread(ThreadOptions options, std::function<void()> body);

// start_thread with a name and the default stack.
Result<void> start_named_thread(std::string name, std::function<void()> body);

// The full name this thread was started with; empty for the main thread,
// unnamed threads and threads not started through start_thread.
const std::string& current_thread_name();

// The name as the operating system holds it for the calling thread
// (pthread_getname_np / GetThreadDescription); empty when unknown.
std::string system_thread_name();

// The stack size the system reserved for the calling thread, when it tells
// (pthread_getattr_np / GetCurrentThreadStackLimits).
std::optional<std::size_t> current_thread_stack_size();

// The first `max` bytes of `name`, shortened further so that no UTF-8
// sequence is cut in two.
inline std::string truncate_thread_name(std::string_view name, std::size_t max = SYSTEM_THREAD_NAME_MAX) {
    if (name.size() <= max) return std::string(name);
    std::size_t cut = max;
    // Step back over continuation bytes so the cut falls before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

// Sleeps the calling thread for `ms` milliseconds.
inline void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace detail {
// Runs a thread's body for the implementation files: an exception that
// escapes it is reported on standard error with the thread's name and ends
// only that thread.
void run_thread_body(const std::string& name, std::function<void()>& body);
}  // namespace detail

}  // namespace vorna
