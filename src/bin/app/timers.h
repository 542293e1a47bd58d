// How the window's rules read their timers: whole seconds of the monotonic
// clock, a reading earlier than the instant never being "past" it, and an
// absent instant ("never ran") always being past.
#pragma once

#include <chrono>
#include <optional>

#include "bin/app/seams.h"

namespace vorna {

// Whether at least `seconds` whole seconds lie between `since` and `now`:
// the whole-seconds part of the difference is compared. A clock reading
// earlier than `since` is never past it.
inline bool elapsed_at_least(Instant now, Instant since, std::chrono::seconds seconds) {
    if (now < since) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= seconds;
}

// The same for a timer that may never have run: an absent instant is due.
inline bool elapsed_at_least(Instant now, const std::optional<Instant>& since, std::chrono::seconds seconds) {
    return !since || elapsed_at_least(now, *since, seconds);
}

}  // namespace vorna
