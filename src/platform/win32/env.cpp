// Win32 environment: GetEnvironmentVariableW; "valid Unicode" means the
// UTF-16 value holds no unpaired surrogate.
#include "platform/win32/wide.h"

#include "platform/env.h"

namespace vorna {
namespace {

std::optional<std::wstring> get_wide(std::string_view name) {
    const std::wstring wname = win::widen(name);
    // Clearing the last error first means a stale ERROR_ENVVAR_NOT_FOUND cannot be mistaken for a
    // missing variable. With a null buffer the call returns the size needed, terminator included.
    // A zero result therefore means the variable is either absent (nullopt) or set to the empty
    // string (empty value).
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    // When the value fits, the second call returns the characters copied without the terminator,
    // which trims the padding. If the value grew between the two calls, `got` is at least `n` and
    // the result becomes empty.
    value.resize(got < n ? got : 0);
    return value;
}

}  // namespace

EnvValue env_get(std::string_view name) {
    auto w = get_wide(name);
    if (!w) return {};
    // A value holding an unpaired surrogate is reported as NotUnicode, with its text left out.
    if (win::has_unpaired_surrogate(*w)) return {EnvState::NotUnicode, {}};
    return {EnvState::Set, win::narrow(*w)};
}

std::optional<std::string> env_usable(std::string_view name) {
    EnvValue v = env_get(name);
    if (!v.usable()) return std::nullopt;
    return std::move(v.value);
}

std::optional<std::string> env_raw(std::string_view name) {
    auto w = get_wide(name);
    if (!w) return std::nullopt;
    return win::narrow(*w);
}

std::optional<std::filesystem::path> env_raw_path(std::string_view name) {
    auto w = get_wide(name);
    if (!w) return std::nullopt;
    return std::filesystem::path(std::move(*w));
}

void env_set(std::string_view name, std::string_view value) {
    SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(value).c_str());
}

void env_unset(std::string_view name) { SetEnvironmentVariableW(win::widen(name).c_str(), nullptr); }

void env_set_not_unicode(std::string_view name, std::string_view prefix) {
    std::wstring value = win::widen(prefix);
    // The lone 0xD800 is an unpaired high surrogate, so env_get later reports this variable as
    // NotUnicode.
    value += static_cast<wchar_t>(0xD800);
    SetEnvironmentVariableW(win::widen(name).c_str(), value.c_str());
}

}  // namespace vorna
