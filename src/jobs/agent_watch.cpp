#include "jobs/agent_watch.h"

#include <chrono>
#include <limits>
#include <thread>

#include "jobs/bases.h"
#include "jobs/threads.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "service/api.h"
#include "store/log.h"
#include "store/paths.h"

namespace vorna {
namespace {

using json = nlohmann::json;

constexpr auto kProbeInterval = std::chrono::seconds(2);

// A count of the reply: a non-negative integer as its low 32 bits; anything
// else (absent, negative, a fraction or exponent, a text) is 0.
std::uint32_t count_of(const json& reply, const char* key) {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_number_unsigned()) return 0;
    return static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xFFFFFFFFull);
}

}  // namespace

bool is_streamer_image_name(std::string_view image_name) {
    const std::string name = ascii_lower(image_name);
    const auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
    if (!has("vornaagent") && !has("tarkoagent") && !has("tarko-agent")) return false;
    return !has("host") && !has("input") && !has("vornalink");
}

bool streamer_in_snapshot(const std::vector<ProcessEntry>& snapshot, const std::filesystem::path& own_folder) {
    for (const ProcessEntry& p : snapshot) {
        if (is_streamer_image_name(p.image_name) && in_own_session(p, own_folder)) return true;
    }
    return false;
}

bool agent_probe() {
    const auto start = std::chrono::steady_clock::now();
    const bool running = streamer_in_snapshot(list_processes(), data_dir());
    const auto took_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    set_agent_running(running);
    record_agent_probe(running);
    if (gui_log_on()) {
        log_line("agent_probe running=" + std::string(running ? "true" : "false") +
                 " took_us=" + std::to_string(took_us));
    }
    return running;
}

void agent_watch_loop() {
    log_line("agent watch thread started");
    for (;;) {
        agent_probe();
        std::this_thread::sleep_for(kProbeInterval);
    }
}

std::optional<SessionStats> parse_session_stats(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto ok = reply.find("ok");
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;

    SessionStats s;
    if (auto people = reply.find("people"); people != reply.end() && people->is_array()) {
        for (const json& person : *people) {
            if (!person.is_object()) continue;
            auto uid = person.find("user_id");
            if (uid == person.end() || !uid->is_string() || uid->get_ref<const std::string&>().empty()) continue;
            ViewerInfo v;
            v.user_id = uid->get<std::string>();
            if (auto name = person.find("username"); name != person.end() && name->is_string()) {
                v.username = name->get<std::string>();
            }
            if (auto avatar = person.find("avatar_url"); avatar != person.end() && avatar->is_string()) {
                v.avatar_url = avatar->get<std::string>();
            }
            s.viewers.push_back(std::move(v));
        }
    }
    if (auto live = reply.find("live"); live != reply.end() && live->is_boolean()) s.live = live->get<bool>();
    if (auto code = reply.find("code"); code != reply.end() && code->is_string()) s.code = code->get<std::string>();
    if (auto url = reply.find("viewer_url"); url != reply.end() && url->is_string()) {
        s.viewer_url = url->get<std::string>();
    }
    s.current = count_of(reply, "current_viewers");
    s.total = count_of(reply, "total_viewers");
    s.peak = count_of(reply, "peak_viewers");
    return s;
}

namespace {

// What one poll got: the statistics of an accepted reply, and whether the
// service answered at all.
struct PollOutcome {
    std::optional<SessionStats> stats;
    bool answered = false;
};

PollOutcome fetch_session_stats(const std::string& base, std::string device_id, std::string device_secret) {
    auto client = make_http_client(TIMEOUT_SESSION_STATUS_S);
    if (!client) return {};
    if (!checked_base(base)) return {};
    auto reply = api_session_status(*client, base, {std::move(device_id), std::move(device_secret)});
    if (!reply) return {};
    // A server error, or a page that is not the service's JSON (a proxy's,
    // a portal's), is no answer from the service.
    if (reply->status >= 500) return {};
    auto body = reply->json();
    if (!body) return {};
    if (!reply->success()) return {std::nullopt, true};
    return {parse_session_stats(*body), true};
}

}  // namespace

void poll_session_status(JobSender sender, std::string base, std::string device_id, std::string device_secret) {
    PollOutcome got = fetch_session_stats(base, std::move(device_id), std::move(device_secret));
    if (got.stats) {
        sender.send(std::move(*got.stats));
    } else {
        sender.send(SessionStatsFailed{got.answered});
    }
}

}  // namespace vorna
