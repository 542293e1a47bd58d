// Links in the file system, looked at and removed without ever being
// followed, for deletions that must stay inside the folders they start in.
// POSIX: symbolic links. Windows: every reparse point (symbolic links,
// junctions, mount points), which the standard library does not tell apart
// from the folders they point at. Any thread; nothing is kept.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace vorna {

// Whether the path itself (its last component) is a link; false when it
// does not exist.
bool is_link(const std::filesystem::path& p);

// Removes the link itself; what it points at is left alone. A link to a
// folder is removed as an empty folder entry (RemoveDirectoryW on Windows).
// Error: the system's words.
Result<void> remove_link(const std::filesystem::path& p);

}  // namespace vorna
