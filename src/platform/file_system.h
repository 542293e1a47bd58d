// Facts about files on disk that the standard library does not give the same
// way on every platform. Any thread; nothing is kept between calls.
#pragma once

#include <filesystem>
#include <optional>

namespace vorna {

// The canonical form of an existing file or folder: its absolute final path,
// links resolved, every name in the letter case the file system keeps, so two
// spellings of one file give the same text. Windows: the file is opened and
// asked for its final path name (the library's canonical form keeps the case
// as typed); the "\\?\" prefix is dropped again. POSIX: realpath. Nothing
// when the path cannot be opened or resolved (typically: it does not exist).
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace vorna
