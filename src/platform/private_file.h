// Files that hold secrets at rest. The content reaches the disk before either
// call returns, so the file may then be renamed over an older one. Any thread;
// the error is the system's own text.
//
// write_private_file: replaces the file. POSIX: an existing file is removed and
// the new one created with mode 0600 before any byte goes in, so no other
// account can hold it open or read it. Windows: created or truncated in place
// with the folder's access list; callers restrict it further (icacls) where
// they must (the host service, running as SYSTEM, reads device.json).
//
// create_owner_only_file: the path must not exist yet (its folder must); never
// replaces a file. POSIX: O_CREAT | O_EXCL with mode 0600. Windows: CREATE_NEW
// with a protected access list granting full control to the current user
// alone. On failure nothing is left at the path.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vorna {

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

Result<void> create_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vorna
