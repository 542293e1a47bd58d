// Win32 file system facts: CreateFileW and GetFinalPathNameByHandleW. UTF-16
// and GetLastError stay in this file.
#include "platform/win32/wide.h"

#include <string>

#include "platform/file_system.h"

namespace vorna {
namespace {

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h) : h_(h) {}
    ~ScopedHandle() {
        if (valid()) CloseHandle(h_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// "\\?\C:\x" as "C:\x" and "\\?\UNC\server\share\x" as "\\server\share\x";
// other verbatim forms (a volume GUID path) stay as they are.
std::wstring without_verbatim_prefix(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.size() >= 6 && path.rfind(L"\\\\?\\", 0) == 0 && path[5] == L':') return path.substr(4);
    return path;
}

}  // namespace

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    // No access rights are needed to ask for the name; folders open only with
    // backup semantics.
    ScopedHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return std::nullopt;
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(without_verbatim_prefix(std::move(name)));
        }
        name.assign(n + 1, L'\0');  // too small: n is the size needed, with the terminator
    }
    return std::nullopt;
}

}  // namespace vorna
