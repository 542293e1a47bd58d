// The "dpapi:" and "dpapi_m:" text forms over the platform's sealing.
#include "store/sealed.h"

#include "platform/utf8.h"
#include "store/base64.h"

namespace vorna {

Result<std::string> seal_dpapi_value(std::string_view plain, SealScope scope) {
    auto blob = seal_bytes(plain, scope);
    // The system's own reason is not kept; callers report this text.
    if (!blob || blob->empty()) return make_error("CryptProtectData failed");
    std::string out(scope == SealScope::User ? DPAPI_USER_PREFIX : DPAPI_MACHINE_PREFIX);
    out += base64_encode(*blob);
    return out;
}

Result<std::string> unseal_dpapi_value(std::string_view text) {
    if (is_dpapi_sealed(text)) text.remove_prefix(DPAPI_USER_PREFIX.size());
    auto bytes = base64_decode(text);
    if (!bytes) return make_error("bad dpapi blob");
    // An empty blob (nothing but white space, or nothing at all) is never unsealed.
    if (bytes->empty()) return make_error("CryptUnprotectData failed");
    auto plain = unseal_bytes(*bytes, SealScope::User);
    if (!plain || plain->empty()) return make_error("CryptUnprotectData failed");
    return decode_lenient(*plain);
}

}  // namespace vorna
