#include "procs/system_tools.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/env.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

struct Tool {
    std::string_view name;  // accepted with or without ".exe"
    std::string_view file;  // under the system folder
};

constexpr Tool TOOLS[] = {
    {"cmd", "cmd.exe"},           {"icacls", "icacls.exe"},     {"schtasks", "schtasks.exe"},
    {"taskkill", "taskkill.exe"}, {"tasklist", "tasklist.exe"}, {"powershell", "WindowsPowerShell\\v1.0\\powershell.exe"},
};

// Length of the Unicode White_Space character that starts (or, with at_end,
// ends) the text, or 0.
std::size_t white_space_len(std::string_view s, bool at_end) {
    if (s.empty()) return 0;
    const unsigned char last = static_cast<unsigned char>(at_end ? s.back() : s.front());
    if (last == ' ' || (last >= 0x09 && last <= 0x0D)) return 1;
    static constexpr std::string_view kMultiByte[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (std::string_view ws : kMultiByte) {
        if (at_end ? s.ends_with(ws) : s.starts_with(ws)) return ws.size();
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (std::size_t n = white_space_len(s, false)) s.remove_prefix(n);
    while (std::size_t n = white_space_len(s, true)) s.remove_suffix(n);
    return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

const Tool* find_tool(std::string_view name) {
    for (const Tool& t : TOOLS) {
        if (equals_ascii_ci(name, t.name)) return &t;
        if (name.size() == t.name.size() + 4 && equals_ascii_ci(name.substr(0, t.name.size()), t.name) &&
            equals_ascii_ci(name.substr(t.name.size()), ".exe")) {
            return &t;
        }
    }
    return nullptr;
}

fs::path system_root() {
    EnvValue v = env_get("SystemRoot");
    if (v.usable()) return fs::path(v.value);
    return default_system_root();
}

// root / folder / the sub-path's parts (backslash-separated).
fs::path join_sub_path(const fs::path& root, std::string_view folder, std::string_view sub_path) {
    fs::path p = root / fs::path(folder);
    std::size_t start = 0;
    while (start <= sub_path.size()) {
        std::size_t end = sub_path.find('\\', start);
        if (end == std::string_view::npos) end = sub_path.size();
        if (end > start) p /= u8path(sub_path.substr(start, end - start));
        start = end + 1;
    }
    return p;
}

Result<RunOutput> run_tool(std::string_view tool, std::vector<std::string> args) {
    Command cmd = system_command(tool);
    cmd.args = std::move(args);
    return run_to_completion(cmd);
}

}  // namespace

fs::path system_tool_path(std::string_view sub_path) {
    const fs::path root = system_root();
    for (std::string_view folder : {"System32", "Sysnative"}) {
        fs::path candidate = join_sub_path(root, folder, sub_path);
        if (is_file(candidate)) return candidate;
    }
    return u8path(sub_path);
}

Command system_command(std::string_view name) {
    const std::string_view trimmed = trim(name);
    Command cmd;
    if (const Tool* tool = find_tool(trimmed)) {
        cmd.program = system_tool_path(tool->file);
        cmd.require_absolute = true;
    } else {
        cmd.program = u8path(trimmed);
    }
    cmd.no_window = true;
    return cmd;
}

fs::path explorer_path() { return system_root() / "explorer.exe"; }

Command explorer_command(const fs::path& folder) {
    Command cmd;
    cmd.program = explorer_path();
    cmd.require_absolute = true;
    cmd.no_window = true;
    cmd.args.push_back("/root," + decode_lenient(path_utf8(folder)));
    return cmd;
}

unsigned kill_by_image_names(std::span<const std::string_view> names, unsigned wait_ms) {
    unsigned count = 0;
    for (std::string_view name : names) {
        auto run = run_tool("taskkill", {"/F", "/IM", std::string(name), "/T"});
        if (!run) continue;
        const std::string text = decode_lenient(run->stdout_bytes) + decode_lenient(run->stderr_bytes);
        if (text.find("SUCCESS") != std::string::npos) ++count;
    }
    if (wait_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return count;
}

bool input_helper_running() {
    for (std::string_view name : HELPER_IMAGE_NAMES) {
        auto run = run_tool("tasklist", {"/FI", "IMAGENAME eq " + std::string(name), "/NH"});
        if (!run) continue;
        if (ascii_lowered(decode_lenient(run->stdout_bytes)).find(ascii_lowered(name)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Result<void> open_url(std::string_view url) {
    const std::intptr_t code = shell_open(url, OPEN_URL_VERDICT_WAIT);
    if (code <= 32) return make_error("ShellExecuteW failed (" + std::to_string(code) + ")");
    return {};
}

void open_url_unchecked(std::string_view url) { (void)shell_open(url, std::chrono::milliseconds(0)); }

}  // namespace vorna
