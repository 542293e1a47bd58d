// Win32 implementation of platform/private_file.h: CreateFileW and WriteFile.
#include "platform/private_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace vorna {

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(win::error_text(GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            return make_error(win::error_text(e));
        }
        done += written;
    }
    if (!FlushFileBuffers(h)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        return make_error(win::error_text(e));
    }
    if (!CloseHandle(h)) return make_error(win::error_text(GetLastError()));
    return {};
}

}  // namespace vorna
