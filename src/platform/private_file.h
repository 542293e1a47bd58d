// Writing a file that only the current user may read, for secrets at rest.
// POSIX: an existing file is removed and the new one is created with mode 0600
// before any byte goes in, so no other account can hold it open or read it.
// Windows: the file is created or truncated in place and takes the folder's
// access list; callers restrict it further (icacls) where they must.
// The content reaches the disk before the call returns, so the file may then
// be renamed over an older one.
// Any thread; the error is the system's own text.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vorna {

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vorna
