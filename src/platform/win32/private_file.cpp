// Windows private files: CreateFileW (CREATE_NEW with a protected DACL that
// grants the current user full control, or CREATE_ALWAYS with the folder's
// access list), then WriteFile and FlushFileBuffers. UTF-16 and GetLastError
// stay in this file.
#include "platform/win32/wide.h"

#include <aclapi.h>

#include <vector>

#include "platform/private_file.h"

namespace vorna {
namespace {

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h) : h_(h) {}
    ~ScopedHandle() { close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    // Closes now; false when CloseHandle failed.
    bool close() {
        bool ok = true;
        if (valid()) ok = CloseHandle(h_) != 0;
        h_ = nullptr;
        return ok;
    }

private:
    HANDLE h_;
};

// The TOKEN_USER record of this process, or an empty buffer (GetLastError set).
std::vector<unsigned char> token_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    ScopedHandle token(raw);
    DWORD len = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &len);
    if (len == 0) return {};
    std::vector<unsigned char> buf(len);
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), len, &len)) return {};
    return buf;
}

Error last_file_error() { return make_error(win::error_text(GetLastError())); }

// Writes everything, flushes it to the disk and closes; 0 or the error code.
DWORD write_and_close(ScopedHandle& file, std::string_view rest) {
    DWORD err = 0;
    while (!rest.empty() && !err) {
        const DWORD chunk = rest.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) {
            err = GetLastError();
        } else {
            rest.remove_prefix(written);
        }
    }
    if (!err && !FlushFileBuffers(file.get())) err = GetLastError();
    if (!file.close() && !err) err = GetLastError();
    return err;
}

}  // namespace

Result<void> create_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::vector<unsigned char> user = token_user();
    if (user.empty()) return last_file_error();
    PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;

    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    std::vector<unsigned char> acl_buf(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_buf.data());
    SECURITY_DESCRIPTOR sd;
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return last_file_error();
    }
    SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};

    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_file_error();

    if (const DWORD err = write_and_close(file, bytes)) {
        DeleteFileW(path.c_str());
        return make_error(win::error_text(err));
    }
    return {};
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_file_error();
    if (const DWORD err = write_and_close(file, bytes)) return make_error(win::error_text(err));
    return {};
}

}  // namespace vorna
