#include "procs/agent_control.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#include "prelogin/service_folder.h"
#include "procs/embedded.h"
#include "procs/powershell.h"
#include "procs/system_tools.h"
#include "store/files.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kStreamerFile = "VornaAgent.exe";
constexpr std::string_view kLegacyStreamerFile = "TarkoAgent.exe";
constexpr std::string_view kNextStreamerFile = "VornaAgent-next.exe";
constexpr std::string_view kHelperFile = "VornaInputHelper.exe";
constexpr std::string_view kLegacyHelperFile = "TarkoInputHelper.exe";
constexpr std::uint32_t kHelperIoTimeoutMs = 200;
// A reply longer than this without a line feed is taken as a whole line.
constexpr std::size_t kMaxReplyLine = 64 * 1024;

// The streamer is started from its file, so it must be executable where the
// file system keeps such a bit; adds the owner's execute bit when it is missing.
void make_owner_executable(const fs::path& file) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec || !fs::is_regular_file(st)) return;
    if ((st.permissions() & fs::perms::owner_exec) != fs::perms::none) return;
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, ec);
}

// Writes a file's bytes over another, in place; a failure (the target in
// use, the source missing) is ignored. Bytes are copied by hand because the
// library's overwriting copy is unreliable on some platforms.
void copy_over(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return;
    if (write_whole_file(to, bytes.str())) make_owner_executable(to);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_helper_image(std::string_view name) {
    for (std::string_view helper : HELPER_IMAGE_NAMES) {
        if (ascii_iequals(name, helper)) return true;
    }
    return false;
}

// Whether the socket behind the control port belongs to the input helper, so
// that its token is never handed to another program holding the port.
bool control_port_held_by_helper() {
    const std::vector<ProcessId> owners = loopback_listener_pids(INPUT_HELPER_PORT);
    if (owners.empty()) return false;
    for (ProcessId pid : owners) {
        const auto name = image_name_of(pid);
        if (!name || !is_helper_image(*name)) return false;
    }
    return true;
}

// Reads the control channel a line at a time; bytes after a line wait for the next call.
class LineReader {
public:
    explicit LineReader(TcpStream& stream) : stream_(stream) {}

    // The next line with its line feed, the bytes before the end of the
    // stream, or the empty text when the stream ended before any byte. A
    // read error (a time-out too) or a line that is not UTF-8 is an error.
    Result<std::string> read_line() {
        for (;;) {
            const std::size_t lf = pending_.find('\n');
            if (lf != std::string::npos || pending_.size() >= kMaxReplyLine) {
                const std::size_t end = lf != std::string::npos ? lf + 1 : pending_.size();
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end);
                return checked(std::move(line));
            }
            char buf[512];
            auto n = stream_.read_some(buf, sizeof buf);
            if (!n) return make_error(n.error());
            if (*n == 0) return checked(std::exchange(pending_, std::string()));
            pending_.append(buf, *n);
        }
    }

private:
    static Result<std::string> checked(std::string line) {
        if (!is_valid_utf8(line)) return make_error("stream did not contain valid UTF-8");
        return line;
    }

    TcpStream& stream_;
    std::string pending_;
};

std::string hello_line(const std::string& token) {
    return "{\"t\":\"hello\",\"token\":" + nlohmann::json(token).dump() + "}\n";
}

constexpr std::string_view kQuitLine = "{\"t\":\"quit\"}\n";

// A path fit for the elevated task's action: absolute and free of anything
// that PowerShell's double-quoted strings or cmd would read as syntax.
bool plain_tool_path(const fs::path& p, std::string& text) {
    if (!p.is_absolute()) return false;
    text = path_utf8_lenient(p);
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view(" \"$`%^&|<>();,=!").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// Whether VornaAgent.exe is a streamer the update installed: it equals the
// verified download the update keeps beside it as VornaAgent-next.exe. Such
// a file is not written back to the carried image.
bool holds_installed_update(const fs::path& dir) {
    const fs::path next = dir / fs::path(kNextStreamerFile);
    if (!is_file(next)) return false;
    const auto installed = sha256_file_hex(dir / fs::path(kStreamerFile));
    if (!installed) return false;
    const auto verified = sha256_file_hex(next);
    return verified && *verified == *installed;
}

[[noreturn]] void end_process_now() {
    std::fflush(nullptr);
    std::_Exit(0);
}

void exit_later(void (*body)()) {
    ThreadOptions options;  // unnamed, default stack
    if (!start_thread(std::move(options), body)) body();  // no thread: wait and end here
}

}  // namespace

Result<std::string> unpack_payloads(std::string_view streamer, std::string_view helper) {
    const fs::path dir = data_dir();
    std::vector<std::string_view> notes;

    const fs::path streamer_path = dir / fs::path(kStreamerFile);
    if (!holds_installed_update(dir)) {
        auto wrote = write_if_changed(streamer_path, streamer);
        if (!wrote) return make_error(wrote.error());
        if (*wrote) notes.push_back("unpacked streamer");
    }
    make_owner_executable(streamer_path);
    copy_over(streamer_path, dir / fs::path(kLegacyStreamerFile));

    const fs::path helper_path = dir / fs::path(kHelperFile);
    auto helper_wrote = write_if_changed(helper_path, helper);
    if (!helper_wrote) {
        log_line("helper extract: " + helper_wrote.error());
    } else {
        if (*helper_wrote) notes.push_back("unpacked input helper");
        make_owner_executable(helper_path);
    }
    copy_over(helper_path, dir / fs::path(kLegacyHelperFile));

    std::string joined;
    for (std::string_view note : notes) {
        if (!joined.empty()) joined += " \xC2\xB7 ";
        joined += note;
    }
    return joined;
}

Result<std::string> unpack_embedded_executables() {
    return unpack_payloads(embedded_streamer_exe(), embedded_input_helper_exe());
}

std::string start_agent(std::string_view base, std::string_view code, std::string_view claim) {
    (void)unpack_embedded_executables();

    const fs::path dir = data_dir();
    std::optional<fs::path> streamer;
    for (std::string_view name : AGENT_EXE_CANDIDATES) {
        fs::path candidate = dir / u8path(name);
        if (is_file(candidate)) {
            streamer = std::move(candidate);
            break;
        }
    }
    if (!streamer) return "VornaAgent.exe missing after unpack";

    kill_by_image_names(AGENT_IMAGE_NAMES, 700);
    set_service_mode(false);
    service_log("service_mode.flag cleared (interactive host path)");
    sleep_ms(400);

    // Hidden like every command of system_command; the program is the file
    // found above itself, so its path never takes a round trip through text
    // and never falls back to a search by bare name.
    Command cmd;
    cmd.program = *streamer;
    cmd.no_window = true;
    cmd.working_dir = dir;
    cmd.args = {"--daemon", "--base", std::string(base), "--claim", std::string(claim), std::string(code)};
    auto started = spawn_detached(cmd);
    if (!started) return "agent start failed: " + started.error();
    return "agent started (" + std::string(code) + ")";
}

bool quit_input_helper() {
    const auto token = find_input_helper_token();
    if (!token) {
        log_line("helper quit: no token file");
        return false;
    }

    auto connected = tcp_connect_loopback(INPUT_HELPER_PORT);
    if (!connected) return true;  // nothing listens: no helper to ask
    TcpStream& stream = *connected;
    (void)stream.set_no_delay();
    (void)stream.set_timeouts(kHelperIoTimeoutMs, kHelperIoTimeoutMs);

    if (!control_port_held_by_helper()) {
        log_line("helper quit auth failed: port held by another program");
        return false;
    }

    if (!stream.write_all(hello_line(*token))) return false;
    LineReader reader(stream);
    auto reply = reader.read_line();
    if (!reply || reply->empty()) return false;

    if (reply->find("\"ok\"") == std::string::npos) {
        log_line("helper quit auth failed: " + std::string(trim_white_space(*reply)));
        return false;
    }
    if (!stream.write_all(kQuitLine)) return false;
    (void)reader.read_line();
    sleep_ms(300);
    log_line("helper quit: requested via TCP");
    return true;
}

std::string elevated_helper_kill_script(ProcessId pid) {
    std::string cmd_exe;
    std::string taskkill;
    if (!plain_tool_path(system_tool_path("cmd.exe"), cmd_exe) ||
        !plain_tool_path(system_tool_path("taskkill.exe"), taskkill)) {
        return {};
    }
    // The task's single action: the system folder's cmd.exe runs the system
    // folder's taskkill once per helper name. A loop keeps the action within
    // the 261 characters schtasks accepts for /TR.
    std::string names;
    for (std::string_view name : HELPER_IMAGE_NAMES) {
        if (!names.empty()) names += ' ';
        names += name;
    }
    const std::string action = cmd_exe + " /c for %i in (" + names + ") do " + taskkill + " /F /IM %i /T";
    return "$tn='VornaLinkKillHelper" + std::to_string(pid) +
           "'; schtasks /Delete /TN $tn /F 2>$null | Out-Null; schtasks /Create /TN $tn /TR \"" + action +
           "\" /SC ONCE /ST 00:00 /RL HIGHEST /F | Out-Null; schtasks /Run /TN $tn | Out-Null; "
           "Start-Sleep -Milliseconds 800; schtasks /Delete /TN $tn /F 2>$null | Out-Null";
}

unsigned stop_input_helper() {
    unsigned count = kill_by_image_names(HELPER_IMAGE_NAMES, 250);
    for (int pass = 0; pass < 3 && input_helper_running(); ++pass) {
        (void)quit_input_helper();
        count += kill_by_image_names(HELPER_IMAGE_NAMES, 250);
    }
    if (input_helper_running()) (void)quit_input_helper();
    if (input_helper_running()) {
        const std::string script = elevated_helper_kill_script(current_process_id());
        if (script.empty()) {
            log_line("helper kill: elevated schtasks taskkill skipped \xE2\x80\x94 no usable system folder path");
        } else {
            (void)run_to_completion(powershell_command(script));
            log_line("helper kill: attempted elevated schtasks taskkill");
        }
    }
    return count;
}

void stop_on_window_close() {
    log_line("shutdown: window closed \xE2\x80\x94 stopping host VornaLink processes");
    write_empty_stop_flag(STOP_GUI_EXIT);
    const unsigned agent_groups = kill_by_image_names(AGENT_IMAGE_NAMES, 200);
    const bool helper_quit = quit_input_helper();
    const unsigned helper_kill = stop_input_helper();
    for (int pass = 0; pass < 20 && input_helper_running(); ++pass) {
        if (pass % 4 == 0) (void)quit_input_helper();
        kill_by_image_names(HELPER_IMAGE_NAMES, 0);
        sleep_ms(150);
    }
    const bool helper_left = input_helper_running();
    log_line("shutdown: killed agent_groups=" + std::to_string(agent_groups) +
             " helper_quit=" + (helper_quit ? "true" : "false") + " helper_kill=" + std::to_string(helper_kill) +
             " helper_left=" + (helper_left ? "true" : "false") + " flag=" + path_utf8_lenient(empty_stop_flag_path()));
}

void delayed_exit_thread_main() {
    sleep_ms(250);
    end_process_now();
}

void uninstall_exit_thread_main() {
    sleep_ms(450);
    end_process_now();
}

void exit_after_relaunch() { exit_later(&delayed_exit_thread_main); }

void exit_after_uninstall() { exit_later(&uninstall_exit_thread_main); }

}  // namespace vorna
