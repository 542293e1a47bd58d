/*
 * Handles the files in the host service folder that this program shares with the streamer and the
 * background host service. service_log stamps each line and appends it under a process-wide mutex,
 * calling ensure_service_dir first, so the folder is created and hardened by the first line
 * logged. stop_agent combines agent_was_adopted, read_agent_pid and an image-name check to decide
 * whether to terminate before clearing the bookkeeping. find_agent_exe and exe_dir locate the
 * streamer, and set_service_mode uses them to choose where its flag files go.
 */
#include "prelogin/service_folder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/system.h"
#include "platform/utf8.h"
#include "prelogin/device_export.h"
#include "procs/system_tools.h"
#include "service/text_rules.h"
#include "store/files.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// service_log_lock: one line at a time, folder creation and append included.
std::mutex service_log_lock;

// Probed in this order by find_agent_exe, the current name before the legacy one.
constexpr std::string_view kAgentExe = "VornaAgent.exe";
constexpr std::string_view kLegacyAgentExe = "TarkoAgent.exe";

// Gives nothing when the file cannot be opened, the read goes bad or the content is not UTF-8; an
// empty file gives an empty text.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = ss.str();
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Whether the image name is one of the streamer's (file names ignore case on Windows).
bool is_agent_image(std::string_view image) {
    return std::any_of(AGENT_IMAGE_NAMES.begin(), AGENT_IMAGE_NAMES.end(),
                       [&](std::string_view name) { return equals_ascii_ci(image, name); });
}

}  // namespace

// For example, filetime = kUnixEpoch + 12345678 gives t = 12345678, which is 1 second and 234 ms,
// so the line starts "[unix=1.234] ". Times at or before 1970 clamp to 0.
std::string service_log_line(std::string_view message, std::uint64_t filetime) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
    const std::uint64_t t = filetime > kUnixEpoch ? filetime - kUnixEpoch : 0;
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[unix=%llu.%03u] ", static_cast<unsigned long long>(t / 10000000ULL),
                  static_cast<unsigned>((t % 10000000ULL) / 10000ULL));
    std::string line = stamp;
    line += message;
    line += '\n';
    return line;
}

// The lock covers folder creation, the standard-error copy and the append, so lines from this
// process never interleave. The standard-error copy carries a fixed prefix instead of the time
// stamp.
void service_log(std::string_view message) {
    std::lock_guard<std::mutex> lock(service_log_lock);
    const fs::path dir = ensure_service_dir().dir;
    const std::string line = service_log_line(message, precise_system_time());

    std::string copy = "vorna-host-service: ";
    copy += message;
    copy += '\n';
    std::fwrite(copy.data(), 1, copy.size(), stderr);
    std::fflush(stderr);

    // One write of the whole line, so appends of other processes never split it.
    std::ofstream out;
    // Turning buffering off before open makes the single write below reach the file in one call.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(dir / "service.log", std::ios::binary | std::ios::app);
    // A file that cannot be opened drops only the log copy; standard error already has the line.
    if (!out) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Collects up to three folders: the service folder, the running executable's folder and the
// streamer's folder, where an empty parent means ".".
void set_service_mode(bool on) {
    std::vector<fs::path> dirs;
    dirs.push_back(ensure_service_dir().dir);
    if (auto dir = exe_dir_opt(); dir && !dir->empty()) dirs.push_back(*dir);
    if (auto dir = parent_dir(find_agent_exe())) dirs.push_back(dir->empty() ? fs::path(".") : *dir);

    // Sorting brings identical paths together, so unique, which only drops neighbours, can remove
    // them.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return paths_equal(a, b); }),
               dirs.end());

    for (const fs::path& dir : dirs) {
        const fs::path flag = dir / "service_mode.flag";
        if (on) {
            (void)write_whole_file(flag, "1\n");
        } else {
            remove_quietly(flag);
        }
    }
}

// Trims, drops one leading '+', then accepts only digits, failing as soon as the value passes
// 0xFFFFFFFF. " +1234 " gives 1234, while "12a" and "4294967296" give nothing.
std::optional<ProcessId> read_agent_pid() {
    const auto text = read_text(service_dir() / "agent.pid");
    if (!text) return std::nullopt;
    std::string_view s = trim_white_space(*text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    return static_cast<ProcessId>(value);
}

// A missing or unreadable file means not adopted.
bool agent_was_adopted() {
    const auto text = read_text(service_dir() / "agent.spawn_kind");
    return text && equals_ascii_ci(trim_white_space(*text), "adopted");
}

void stop_agent() {
    const fs::path dir = service_dir();
    const fs::path pid_file = dir / "agent.pid";
    const fs::path kind_file = dir / "agent.spawn_kind";

    // An adopted streamer is never terminated; only its bookkeeping files are removed.
    if (agent_was_adopted()) {
        service_log("stop_agent: adopted streamer \xE2\x80\x94 leave process running, clear pid bookkeeping");
        remove_quietly(pid_file);
        remove_quietly(kind_file);
        return;
    }

    const auto pid = read_agent_pid();
    if (!pid) {
        remove_quietly(kind_file);
        return;
    }

    // A pid the system has handed to another program since is left alone.
    if (*pid != 0 && process_alive(*pid)) {
        const auto image = image_name_of(*pid);
        // Terminates only when the image name is a streamer's, then waits a bounded time for it to
        // exit.
        if (image && is_agent_image(*image)) {
            service_log("stopping agent pid=" + std::to_string(*pid));
            (void)terminate_process(*pid);
            wait_process_exit(*pid, 3000);
        }
    }

    // Both files are removed whether or not a process was stopped.
    remove_quietly(pid_file);
    remove_quietly(kind_file);
}

void remove_last_claim() { remove_quietly(service_dir() / "last_claim.json"); }

void remove_agent_auth() { remove_quietly(service_dir() / "agent_auth.json"); }

fs::path exe_dir() {
    auto dir = exe_dir_opt();
    if (!dir || dir->empty()) return ".";
    return *dir;
}

// Search order is three names beside exe_dir(), then the running executable's folder and its
// parent's VornaLink folder, current name before legacy. The final fallback may not exist.
fs::path find_agent_exe() {
    const fs::path dir = exe_dir();
    for (std::string_view name : {kAgentExe, kLegacyAgentExe, std::string_view("tarko-agent.exe")}) {
        fs::path p = dir / u8path(name);
        if (is_file(p)) return p;
    }
    if (auto exe = current_exe_path()) {
        if (auto parent = parent_dir(*exe); parent && !parent->empty()) {
            const auto grand = parent_dir(*parent);
            std::vector<fs::path> probes;
            probes.push_back(*parent / u8path(kAgentExe));
            if (grand) probes.push_back(*grand / "VornaLink" / u8path(kAgentExe));
            probes.push_back(*parent / u8path(kLegacyAgentExe));
            if (grand) probes.push_back(*grand / "VornaLink" / u8path(kLegacyAgentExe));
            for (const fs::path& p : probes) {
                if (is_file(p)) return p;
            }
        }
    }
    return dir / u8path(kAgentExe);
}

}  // namespace vorna
