// Process environment with the "usable" distinction.
// A variable is unset, set but not valid Unicode (on Windows: an unpaired
// surrogate; on POSIX: not valid UTF-8), or set (possibly empty). Values are
// handed out as UTF-8. Thread-safe for reads; writes are for start-up and tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

enum class EnvState { Unset, NotUnicode, Set };

struct EnvValue {
    EnvState state = EnvState::Unset;
    std::string value;  // UTF-8; empty unless state == Set

    // Set and valid Unicode; an empty value counts.
    bool usable() const { return state == EnvState::Set; }
    bool is_set() const { return state != EnvState::Unset; }
};

EnvValue env_get(std::string_view name);

// The value when usable, else nothing.
std::optional<std::string> env_usable(std::string_view name);

// The raw value as it is, also when it is not valid Unicode (lossily
// converted), or nothing when unset.
std::optional<std::string> env_raw(std::string_view name);

// The value as a path exactly as the system holds it (Windows: the UTF-16
// text, unpaired surrogates included; POSIX: the bytes), or nothing when unset.
std::optional<std::filesystem::path> env_raw_path(std::string_view name);

// Set or remove a variable of this process (UTF-8 value).
void env_set(std::string_view name, std::string_view value);
void env_unset(std::string_view name);

// Sets a value that is not valid Unicode on this platform: the prefix and an
// unpaired surrogate on Windows, the prefix and a stray byte on POSIX. Tests use
// it to exercise the "not usable" rules.
void env_set_not_unicode(std::string_view name, std::string_view prefix);

}  // namespace vorna
