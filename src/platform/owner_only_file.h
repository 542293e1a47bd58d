// Files that hold credentials: created new, readable and writable by their
// owner only from the moment they exist, so a secret is never written into a
// file another account could open.
//
// POSIX: open with O_CREAT | O_EXCL and mode 0600 (the mode is set again after
// the umask). Windows: CreateFileW CREATE_NEW with a protected access list
// (no inherited entries) that grants full control to the current user alone.
// The content is flushed to the disk before the call returns, so a caller may
// rename the file over an older one (write to a fresh temporary name, then
// rename). Unlike write_private_file, an existing file is never replaced.
// Thread-safe; keeps no state.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vorna {

// Creates `path` (which must not exist yet; its folder must) and writes the
// bytes. On failure nothing is left at the path. The error is the system's text.
Result<void> create_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vorna
