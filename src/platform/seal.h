// Sealing of small secrets for one user or for the whole machine.
// Windows: CryptProtectData / CryptUnprotectData (the system keeps the keys and
// records the scope inside its own blob). POSIX stand-in: AES-256-GCM with a
// 256-bit key per scope in a key file of mode 0600, created on the first seal.
// Callable from any thread; nothing is cached between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorna {

// User: only the current user can unseal. Machine: any account on this machine.
enum class SealScope { User, Machine };

// Seals the bytes exactly as given (an empty input gives a non-empty blob).
// The blob is opaque binary. Errors name the failing step.
Result<std::string> seal_bytes(std::string_view plain, SealScope scope);

// Gives back the bytes of a blob made by seal_bytes; a tampered, truncated or
// foreign blob fails. POSIX: the blob must be of the given scope. Windows: the
// system takes the scope from the blob and the argument is not consulted.
Result<std::string> unseal_bytes(std::string_view blob, SealScope scope);

// The key file used for the scope, or nothing where the system keeps the keys
// (Windows) or no folder can be determined. The file need not exist yet.
// POSIX folders: User: $VORNA_SEAL_USER_DIR, else $XDG_CONFIG_HOME/quorvex-vornalink,
// else $HOME/.config/quorvex-vornalink. Machine: $VORNA_SEAL_MACHINE_DIR, else
// the build's machine-wide folder (default /var/lib/quorvex-vornalink).
std::optional<std::filesystem::path> seal_key_file(SealScope scope);

}  // namespace vorna
