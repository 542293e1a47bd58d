#include "store/log.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/env.h"
#include "platform/http.h"
#include "platform/system.h"
#include "store/paths.h"

namespace vorna {
namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kSealedRedacted = "dpapi:[redacted]";

// Markers whose following value is masked, in the order they are applied.
constexpr std::string_view kMarkers[] = {
    "--claim ",      "--claim=",       "--token ",       "--token=",      "\"claim\":",   "\"device_secret\":",
    "\"agent_token\":", "\"pair_token\":", "device_secret=", "agent_token=", "pair_token=", "claim=",
};

// Length in bytes of the Unicode White_Space character at i, or 0.
std::size_t white_space_len(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;    // U+1680
    if (c == 0xE2 && b(i + 1) == 0x80) {
        const unsigned t = b(i + 2);
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// End of a value that starts at i: the first white space or one of the stop bytes.
std::size_t value_end(std::string_view s, std::size_t i, std::string_view stops) {
    while (i < s.size() && white_space_len(s, i) == 0 && stops.find(s[i]) == std::string_view::npos) ++i;
    return i;
}

void mask_after(std::string& text, std::string_view marker) {
    std::size_t pos = 0;
    while ((pos = text.find(marker, pos)) != std::string::npos) {
        std::size_t start = pos + marker.size();
        while (std::size_t n = white_space_len(text, start)) start += n;
        if (start < text.size() && text[start] == '"') ++start;
        const std::size_t end = value_end(text, start, "\"&,}");
        if (end - start > 7) {
            text.replace(start, end - start, kRedacted);
            pos = start + kRedacted.size();
        } else {
            pos = end;
        }
    }
}

void mask_sealed(std::string& text) {
    constexpr std::string_view prefix = "dpapi:";
    std::size_t pos = 0;
    while ((pos = text.find(prefix, pos)) != std::string::npos) {
        const std::size_t end = value_end(text, pos + prefix.size(), "\",");
        if (end - pos > prefix.size()) {
            text.replace(pos, end - pos, kSealedRedacted);
            pos += kSealedRedacted.size();
        } else {
            pos = end;
        }
    }
}

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// A URL in the message with a user part ("https://user:pw@svc.example/x")
// is shown as every text of the program shows one: the user part as "***",
// or the whole URL as "(unreadable URL)" where no host can be told from it.
// A URL runs from its scheme to the next white space or double quote; one
// without an '@' is left as it is.
void mask_url_user_parts(std::string& text) {
    std::size_t pos = 0;
    while ((pos = text.find("://", pos)) != std::string::npos) {
        std::size_t start = pos;
        while (start > 0 && is_scheme_char(text[start - 1])) --start;
        while (start < pos && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
        const std::size_t end = value_end(text, pos, "\"");
        const std::string_view url = std::string_view(text).substr(start, end - start);
        if (start == pos || url.find('@') == std::string_view::npos) {
            pos = end;
            continue;
        }
        const std::string shown = url_without_user_info(url);
        text.replace(start, end - start, shown);
        pos = start + shown.size();
    }
}

}  // namespace

std::string mask_secrets(std::string_view input) {
    std::string text(input);
    for (auto marker : kMarkers) mask_after(text, marker);
    mask_sealed(text);
    mask_url_user_parts(text);
    return text;
}

std::string log_timestamp_at(std::uint64_t filetime) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
    if (filetime < kUnixEpoch) return "unix=?";
    const std::uint64_t t = filetime - kUnixEpoch;
    const std::uint64_t secs = t / 10000000ULL;
    const unsigned ms = static_cast<unsigned>((t % 10000000ULL) / 10000ULL);
    char buf[48];
    std::snprintf(buf, sizeof buf, "unix=%llu.%03u", static_cast<unsigned long long>(secs), ms);
    return buf;
}

std::string log_timestamp() { return log_timestamp_at(precise_system_time()); }

namespace {

// Constructed on first use, so a line logged while other files' statics are
// being built still finds it.
std::filesystem::path& log_file_storage() {
    static std::filesystem::path path;
    return path;
}

std::once_flag g_gui_log_file_once;

}  // namespace

const std::filesystem::path& gui_log_file = log_file_storage();

const std::filesystem::path& gui_log_path() {
    std::filesystem::path& path = log_file_storage();
    std::call_once(g_gui_log_file_once, [&path] {
        if (auto dir = exe_dir_opt()) {
            path = *dir / "vorna_host_gui.log";
        } else {
            path = "vorna_host_gui.log";
        }
    });
    return path;
}

bool gui_log_forced_by_env() {
    auto v = env_usable("TARKO_HOST_GUI_LOG");
    if (!v) return false;
    if (*v == "1") return true;
    if (v->size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = (*v)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "true"[i]) return false;
    }
    return true;
}

void init_gui_log_switch(bool debug_log_setting) {
    set_gui_log_enabled(gui_log_forced_by_env() || debug_log_setting);
}

void log_line(std::string_view message) {
    if (!gui_log_on()) return;
    std::string line = "[" + log_timestamp() + "] " + mask_secrets(message) + "\n";
    // Opened anew for every line so nothing is held open; errors are dropped.
    std::ofstream out(gui_log_path(), std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace vorna
