// VornaAgent.exe, the development streamer. It hosts nothing itself; it does
// what the window program relies on a streamer to do:
//   - takes exactly "--daemon --base URL --claim CLAIM CODE";
//   - writes its process id into agent.pid in the host service folder;
//   - follows allow_remote_control in the policy folder's host.json while it
//     runs, reading the file once a second and noting every change;
//   - lives as long as its session at the service does: it claims the
//     session (POST {base}/streamer/claim) and asks about it every 2 s after
//     (POST {base}/streamer/ask), each with {"code": CODE} as the body and
//     the claim in the X-Vorna-Claim header; it ends by itself when the
//     service answers 410 (the session ended, its device was unlinked, or
//     the service does not know it, as after a restart), and keeps asking
//     while the service does not answer or answers anything else;
//   - otherwise runs until it is ended, by force at any moment: the only
//     files it writes are agent.pid (a temporary file renamed into place)
//     and whole lines appended to service.log, so a kill leaves nothing
//     half-written;
//   - with VORNA_AGENT_EXIT_AFTER=N (whole seconds) in its environment it
//     ends by itself after about N seconds, as a streamer that dies would
//     (for tests of the window's streamer-missing rule).
// The claim is a credential: it is never printed or logged, and it goes to
// the service only in a header, only over https or to a loopback address.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/args.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "store/host_config.h"
#include "store/paths.h"
#include "store/version.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: VornaAgent.exe --daemon --base URL --claim CLAIM CODE";
constexpr auto kPollInterval = std::chrono::seconds(1);
// How often the session is asked about, and how long one ask may take.
constexpr auto kAskInterval = std::chrono::seconds(2);
constexpr std::uint64_t kAskTimeoutMs = 5000;
constexpr const char* kClaimHeader = "X-Vorna-Claim";

struct Session {
    std::string base;
    std::string claim;
    std::string code;
};

std::optional<Session> parse_session(const std::vector<std::string>& args) {
    if (args.size() != 6) return std::nullopt;
    if (args[0] != "--daemon" || args[1] != "--base" || args[3] != "--claim") return std::nullopt;
    Session s{args[2], args[4], args[5]};
    if (s.base.empty() || s.claim.empty() || s.code.empty()) return std::nullopt;
    // A value that looks like an option means the shape was not the one above.
    for (const std::string* v : {&s.base, &s.claim, &s.code}) {
        if (v->rfind("--", 0) == 0) return std::nullopt;
    }
    return s;
}

// Seconds since 1970 with three decimals, as the host service folder's log has them.
std::string unix_stamp() {
    constexpr std::uint64_t kEpochDiff = 116444736000000000ULL;  // 1601 -> 1970 in 100 ns
    const std::uint64_t now = vorna::precise_system_time();
    const std::uint64_t since = now > kEpochDiff ? now - kEpochDiff : 0;
    const std::uint64_t ms = since / 10000;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return buf;
}

// One note: a line on standard error and one appended to service.log, each
// written whole in a single call. Failures lose the note silently. Both
// threads note; the lock keeps their lines apart.
std::mutex note_mu;
void note(const std::string& message) {
    std::lock_guard lock(note_mu);
    std::fprintf(stderr, "VornaAgent: %s\n", message.c_str());
    std::fflush(stderr);

    const fs::path dir = vorna::service_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string line = "[unix=" + unix_stamp() + "] agent: " + message + "\n";
    std::ofstream out(dir / "service.log", std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Writes agent.pid through a temporary file of this process and a rename, so
// a reader (or a kill) never meets a half-written number.
std::optional<std::string> write_agent_pid(vorna::ProcessId pid) {
    const fs::path dir = vorna::service_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "create " + vorna::path_utf8(dir) + ": " + ec.message();

    const std::string text = std::to_string(pid);
    const fs::path target = dir / "agent.pid";
    const fs::path tmp = dir / ("agent.pid." + text + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) return "write " + vorna::path_utf8(tmp) + ": cannot open";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            return "write " + vorna::path_utf8(tmp) + ": write failed";
        }
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(tmp, ec);
        return "rename to " + vorna::path_utf8(target) + ": " + why;
    }
    return std::nullopt;
}

// The lifetime VORNA_AGENT_EXIT_AFTER asks for, in seconds; none when it is
// unset or not a whole number from 1 to 86400.
std::optional<int> exit_after() {
    const auto text = vorna::env_usable("VORNA_AGENT_EXIT_AFTER");
    if (!text || text->empty() || text->size() > 5) return std::nullopt;
    int n = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 86400) return std::nullopt;
    return n;
}

const char* on_off(bool v) { return v ? "true" : "false"; }

// The setting as the window saved it; an unusable or missing file gives the default.
bool allow_remote_control(const fs::path& host_json) {
    return vorna::read_host_config_file(host_json).value_or(vorna::HostConfig{}).allow_remote_control;
}

// ---- the session at the service ---------------------------------------------

// What one claim or ask came back with.
struct Answer {
    enum Kind { Live, Gone, Trouble } kind = Trouble;
    std::string text;  // Gone: the service's reason; Trouble: what went wrong
};

// The text of an answer's "error" member, when its body is a JSON object with one.
std::string error_text(const std::string& body) {
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
        if (auto it = j.find("error"); it != j.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

class SessionWatch {
public:
    explicit SessionWatch(Session s) : session_(std::move(s)) {
        while (!session_.base.empty() && session_.base.back() == '/') session_.base.pop_back();
    }

    // Claims the session, then asks about it every 2 s until the service
    // says it is gone or stop() is called. Runs on a thread of its own.
    void run() {
        vorna::HttpClientOptions options;
        options.user_agent = "VornaAgent/" + std::string(vorna::APP_VERSION);
        options.timeout_ms = kAskTimeoutMs;
        auto client = vorna::create_http_client(options);
        if (!client) {
            note("cannot ask the service about the session: " + client.error());
            return;
        }
        if (!vorna::https_or_loopback_url(session_.base)) {
            note("the claim goes only to an https or loopback service, not to " +
                 vorna::url_without_user_info(session_.base) +
                 ": the session is not asked about");
            return;
        }
        bool claimed = false;
        bool in_trouble = false;
        for (;;) {
            const Answer a = ask(*client, claimed ? "ask" : "claim");
            if (a.kind == Answer::Gone) {
                note("session " + session_.code + " is gone at the service (" + a.text + "): ending");
                std::lock_guard lock(mu_);
                gone_ = true;
                cv_.notify_all();
                return;
            }
            if (a.kind == Answer::Live) {
                if (!claimed) note("claimed session " + session_.code + " at the service");
                else if (in_trouble) note("the service answers again: session " + session_.code + " is live");
                claimed = true;
                in_trouble = false;
            } else if (!in_trouble) {
                note("no usable answer about session " + session_.code + " from the service (" + a.text +
                     "): asking again every 2 s");
                in_trouble = true;
            }
            std::unique_lock lock(mu_);
            if (cv_.wait_for(lock, kAskInterval, [this] { return stop_; })) return;
        }
    }

    // Waits up to `d` for the service to say the session is gone; true when it did.
    bool wait_gone(std::chrono::steady_clock::duration d) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, d, [this] { return gone_; });
    }

    void stop() {
        std::lock_guard lock(mu_);
        stop_ = true;
        cv_.notify_all();
    }

private:
    Answer ask(vorna::HttpClient& client, const char* route) {
        vorna::HttpRequest req;
        req.method = "POST";
        req.url = session_.base + "/streamer/" + route;
        req.headers = {{"Content-Type", "application/json"}, {kClaimHeader, session_.claim}};
        req.body = nlohmann::json{{"code", session_.code}}.dump();
        req.redirects = vorna::RedirectScope::SameOrigin;  // the claim goes nowhere else
        req.max_body_bytes = 64 * 1024;
        auto r = client.request(req);
        if (!r) return {Answer::Trouble, r.error()};
        const std::string why = error_text(r->body);
        if (r->status == 410) return {Answer::Gone, why.empty() ? "HTTP 410" : why};
        if (r->status == 200 && !r->body_error) {
            const nlohmann::json j = nlohmann::json::parse(r->body, nullptr, false);
            if (j.is_object()) {
                if (auto live = j.find("live"); live != j.end() && *live == true) return {Answer::Live, {}};
            }
        }
        return {Answer::Trouble, "HTTP " + std::to_string(r->status) + (why.empty() ? "" : ": " + why)};
    }

    Session session_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool gone_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Session> session = parse_session(vorna::program_arguments(argc, argv));
    if (!session) {
        std::fprintf(stderr, "VornaAgent: unexpected command line\n%s\n", kUsage);
        return 2;
    }

    const vorna::ProcessId pid = vorna::current_process_id();
    note("hosting session " + session->code + " at " + vorna::url_without_user_info(session->base) + " (pid " +
         std::to_string(pid) + ", claim hidden)");
    if (auto err = write_agent_pid(pid)) {
        note("agent.pid not written: " + *err);
    }

    // The policy folder is computed once: it follows the environment this
    // process was started with, which does not change under it.
    const fs::path host_json = vorna::policy_dir() / "host.json";
    bool allowed = allow_remote_control(host_json);
    note(std::string("allow_remote_control=") + on_off(allowed) + " (" + vorna::path_utf8(host_json) + ")");

    SessionWatch watch(*session);
    std::thread watcher([&watch] { watch.run(); });
    // Ends the watch (an ask under way finishes first, within its time-out).
    auto end_watch = [&] {
        watch.stop();
        watcher.join();
    };

    const std::optional<int> lifetime = exit_after();
    if (lifetime) note("will exit after " + std::to_string(*lifetime) + " s (VORNA_AGENT_EXIT_AFTER)");
    for (int second = 1;; ++second) {
        if (watch.wait_gone(kPollInterval)) {
            end_watch();
            return 0;
        }
        if (lifetime && second >= *lifetime) {
            note("exiting as asked (VORNA_AGENT_EXIT_AFTER)");
            end_watch();
            return 0;
        }
        const bool now = allow_remote_control(host_json);
        if (now != allowed) {
            note(std::string("allow_remote_control changed to ") + on_off(now));
            allowed = now;
        }
    }
}
