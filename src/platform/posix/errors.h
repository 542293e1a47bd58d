// The system's words for an errno value, for the POSIX implementation files
// only.
#pragma once

#include <string>
#include <system_error>

namespace vorna::posix {

inline std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The words with the number, as the layer's errors carry them.
inline std::string os_error_text(int err) {
    return std::error_code(err, std::system_category()).message() + " (os error " + std::to_string(err) + ")";
}

}  // namespace vorna::posix
