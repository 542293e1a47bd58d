// Windows links: every reparse point counts; a folder link is removed with
// RemoveDirectoryW, which takes away the link and never touches its target.
#include "platform/win32/wide.h"

#include "platform/links.h"

namespace vorna {

bool is_link(const std::filesystem::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Result<void> remove_link(const std::filesystem::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return make_error(win::error_text(GetLastError()));
    const BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
    if (!ok) return make_error(win::error_text(GetLastError()));
    return {};
}

}  // namespace vorna
