// Windows sealing: CryptProtectData / CryptUnprotectData (DPAPI).
// Only DPAPI calls go here; GetLastError never leaves this file.
#include "platform/win32/wide.h"

#include <dpapi.h>
#include <wincrypt.h>

#include <limits>

#include "platform/seal.h"

namespace vorna {

namespace {

// Owns a buffer the system allocated with LocalAlloc.
struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob.pbData) LocalFree(blob.pbData);
    }
};

DATA_BLOB input_blob(std::string_view bytes) {
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(bytes.size());
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return in;
}

}  // namespace

Result<std::string> seal_bytes(std::string_view plain, SealScope scope) {
    if (plain.size() > std::numeric_limits<DWORD>::max()) return make_error("CryptProtectData: input too large");
    DATA_BLOB in = input_blob(plain);
    DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
    if (scope == SealScope::Machine) flags |= CRYPTPROTECT_LOCAL_MACHINE;
    LocalBlob out;
    // No description, no extra entropy, no prompt structure.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out.blob)) {
        return make_error("CryptProtectData: " + win::error_text(GetLastError()));
    }
    if (out.blob.pbData == nullptr || out.blob.cbData == 0) return make_error("CryptProtectData: empty output");
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

Result<std::string> unseal_bytes(std::string_view blob, SealScope /*scope: recorded in the blob*/) {
    if (blob.empty()) return make_error("CryptUnprotectData: empty blob");
    if (blob.size() > std::numeric_limits<DWORD>::max()) return make_error("CryptUnprotectData: blob too large");
    DATA_BLOB in = input_blob(blob);
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return make_error("CryptUnprotectData: " + win::error_text(GetLastError()));
    }
    if (out.blob.pbData == nullptr || out.blob.cbData == 0) return std::string();
    std::string plain(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    SecureZeroMemory(out.blob.pbData, out.blob.cbData);  // the secret does not outlive our copy
    return plain;
}

std::optional<std::filesystem::path> seal_key_file(SealScope) { return std::nullopt; }

}  // namespace vorna
