#include "store/paths.h"

#include <cctype>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/utf8.h"

namespace vorna {
namespace {

constexpr const char* kMaker = "Quorvex";
constexpr const char* kProduct = "VornaLink";
constexpr const char* kLegacyProduct = "Tarko";
constexpr const char* kService = "VornaHost";
constexpr const char* kFallbackData = "VornaLink-data";

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_drive_at(std::string_view s, std::size_t i) {
    return s.size() >= i + 2 && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z')) && s[i + 1] == ':';
}

// One component of a Windows path; prefixes keep their kind so that a
// verbatim prefix never equals a plain one.
struct Component {
    enum Kind { Prefix, Root, CurDir, Normal } kind;
    std::string text;
    bool operator==(const Component&) const = default;
};

// Length of the text up to the next separator (or the end), from i.
std::size_t run_to_sep(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && !is_sep(s[j])) ++j;
    return j - i;
}

// Splits off a prefix: \\?\UNC\server\share, \\?\C:, \\?\name, \\.\name,
// \\server\share or C:. Drive letters are stored upper-case.
std::size_t parse_prefix(std::string_view s, Component* out) {
    auto take_two = [&](std::size_t start, std::string head) {
        std::size_t a = run_to_sep(s, start);
        std::string server(s.substr(start, a));
        std::size_t i = start + a;
        std::string share;
        if (i < s.size()) {
            ++i;
            std::size_t b = run_to_sep(s, i);
            share = std::string(s.substr(i, b));
            i += b;
        }
        *out = {Component::Prefix, head + server + "\\" + share};
        return i;
    };
    if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && s[2] == '?' && s[3] == '\\') {
        std::string_view rest = s.substr(4);
        if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && rest[3] == '\\') {
            return take_two(8, "\\\\?\\UNC\\");
        }
        if (is_drive_at(s, 4) && (s.size() == 6 || s[6] == '\\')) {
            *out = {Component::Prefix, std::string("\\\\?\\") + static_cast<char>(std::toupper(s[4])) + ":"};
            return 6;
        }
        std::size_t n = 0;
        while (4 + n < s.size() && s[4 + n] != '\\') ++n;
        *out = {Component::Prefix, "\\\\?\\" + std::string(s.substr(4, n))};
        return 4 + n;
    }
    if (s.size() >= 4 && is_sep(s[0]) && is_sep(s[1]) && s[2] == '.' && is_sep(s[3])) {
        std::size_t n = run_to_sep(s, 4);
        *out = {Component::Prefix, "\\\\.\\" + std::string(s.substr(4, n))};
        return 4 + n;
    }
    if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) {
        return take_two(2, "\\\\");
    }
    if (is_drive_at(s, 0)) {
        *out = {Component::Prefix, std::string(1, static_cast<char>(std::toupper(s[0]))) + ":"};
        return 2;
    }
    return 0;
}

std::vector<Component> components(std::string_view s) {
    std::vector<Component> out;
    Component prefix{Component::Prefix, {}};
    std::size_t i = parse_prefix(s, &prefix);
    const bool has_prefix = i > 0;
    if (has_prefix) out.push_back(prefix);
    if (i < s.size() && is_sep(s[i])) {
        out.push_back({Component::Root, {}});
        while (i < s.size() && is_sep(s[i])) ++i;
    }
    bool first = out.empty();
    while (i < s.size()) {
        std::size_t n = run_to_sep(s, i);
        std::string_view part = s.substr(i, n);
        i += n;
        while (i < s.size() && is_sep(s[i])) ++i;
        if (part.empty()) continue;
        if (part == ".") {
            if (first) out.push_back({Component::CurDir, "."});
            first = false;
            continue;
        }
        first = false;
        out.push_back({Component::Normal, std::string(part)});
    }
    return out;
}

std::optional<fs::path> program_data_usable() {
    if (auto v = env_usable("ProgramData")) return u8path(*v);
    return std::nullopt;
}

}  // namespace

bool is_file(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::optional<fs::path> parent_dir(const fs::path& p) {
    if (p.empty()) return std::nullopt;
    fs::path::string_type s = p.native();
    // Trailing separators do not make a component of their own.
    const std::size_t root_len = p.root_path().native().size();
    while (s.size() > root_len && (s.back() == '/' || s.back() == fs::path::preferred_separator)) s.pop_back();
    fs::path q(s);
    if (!q.has_relative_path()) return std::nullopt;
    return q.parent_path();
}

std::optional<fs::path> exe_dir_opt() {
    auto exe = current_exe_path();
    if (!exe) return std::nullopt;
    return parent_dir(*exe);
}

fs::path find_install_dir() {
    if (auto dir = exe_dir_opt()) {
        for (auto name : {"VornaAgent.exe", "TarkoAgent.exe", "VornaLink.exe", "VornaHost.exe", "TarkoHost.exe"}) {
            if (is_file(*dir / name)) return *dir;
        }
    }
    if (auto pd = program_data_usable()) {
        for (auto product : {kProduct, kLegacyProduct}) {
            fs::path dir = *pd / kMaker / product;
            for (auto name : {"VornaAgent.exe", "TarkoAgent.exe", "VornaLink.exe"}) {
                if (is_file(dir / name)) return dir;
            }
        }
    }
    return ".";
}

fs::path data_dir() {
    if (auto local = env_usable("LOCALAPPDATA")) return u8path(*local) / kMaker / kProduct;
    if (auto dir = exe_dir_opt()) return *dir / kFallbackData;
    return find_install_dir();
}

fs::path policy_dir() {
    if (auto pd = program_data_usable()) return *pd / kMaker / kProduct;
    if (auto dir = exe_dir_opt()) return *dir;
    return ".";
}

std::optional<fs::path> legacy_policy_dir() {
    if (auto pd = program_data_usable()) return *pd / kMaker / kLegacyProduct;
    return std::nullopt;
}

fs::path service_dir() {
    // Taken as the system holds it: a narrowing to UTF-8 would turn an
    // unpaired surrogate into U+FFFD and name another folder.
    fs::path base = default_program_data();
    if (auto raw = env_raw_path("ProgramData")) base = std::move(*raw);
    return base / kMaker / kService;
}

fs::path device_json_path() { return service_dir() / "device.json"; }

bool same_path(const fs::path& a, const fs::path& b) {
    // Canonical forms come from the file system, so on Windows two spellings
    // of one file in other letter case give the same text.
    const auto ca = canonical_path(a);
    const auto cb = canonical_path(b);
    if (ca && cb) return paths_equal(*ca, *cb);
    return paths_equal(a, b);
}

bool paths_equal(const fs::path& a, const fs::path& b) {
    return components(path_utf8_lossless(a)) == components(path_utf8_lossless(b));
}

}  // namespace vorna
