// POSIX environment: getenv/setenv; "valid Unicode" means valid UTF-8.
#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/utf8.h"

namespace vorna {

EnvValue env_get(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return {};
    std::string_view text(v);
    if (!is_valid_utf8(text)) return {EnvState::NotUnicode, {}};
    return {EnvState::Set, std::string(text)};
}

std::optional<std::string> env_usable(std::string_view name) {
    EnvValue v = env_get(name);
    if (!v.usable()) return std::nullopt;
    return std::move(v.value);
}

std::optional<std::string> env_raw(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> env_raw_path(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::filesystem::path(std::string(v));
}

void env_set(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void env_unset(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

void env_set_not_unicode(std::string_view name, std::string_view prefix) {
    env_set(name, std::string(prefix) + "\xFF");
}

}  // namespace vorna
