// POSIX file system facts: the library's canonical form is realpath's.
#include <system_error>

#include "platform/file_system.h"

namespace vorna {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

}  // namespace vorna
