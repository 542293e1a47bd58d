// Sealed values: a secret sealed with the system's data protection, kept as
// text. "dpapi:" + Base64 is sealed for the current user (host_link.json);
// "dpapi_m:" + Base64 is sealed for the local machine (device.json).
// Pure functions over their input and the system's sealing; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/seal.h"

namespace vorna {

inline constexpr std::string_view DPAPI_USER_PREFIX = "dpapi:";
inline constexpr std::string_view DPAPI_MACHINE_PREFIX = "dpapi_m:";

// Whether the text is a user-sealed value (begins with "dpapi:", case-sensitive).
inline bool is_dpapi_sealed(std::string_view text) { return text.substr(0, DPAPI_USER_PREFIX.size()) == DPAPI_USER_PREFIX; }

// The device export's test: "dpapi:" or "dpapi_m:".
inline bool is_dpapi_sealed_for_export(std::string_view text) {
    return is_dpapi_sealed(text) || text.substr(0, DPAPI_MACHINE_PREFIX.size()) == DPAPI_MACHINE_PREFIX;
}

// Seals the UTF-8 bytes exactly as given and answers "dpapi:" (User) or
// "dpapi_m:" (Machine) followed by the Base64 of the sealed bytes.
// Error: "CryptProtectData failed". Seals whatever it gets: callers keep an
// already sealed value as it is.
Result<std::string> seal_dpapi_value(std::string_view plain, SealScope scope);

// Unseals a user-scope value. The "dpapi:" prefix is optional (a bare Base64
// text is read the same way); "dpapi_m:" is not recognised. Invalid UTF-8 in
// the unsealed bytes becomes U+FFFD.
// Errors: "bad dpapi blob" (malformed Base64), "CryptUnprotectData failed"
// (nothing to unseal, refused by the system, or empty output).
Result<std::string> unseal_dpapi_value(std::string_view text);

}  // namespace vorna
