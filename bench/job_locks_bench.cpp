// What the window thread feels while jobs wait on a slow service: ten jobs
// (two go-live, three session-status polls, three profile refreshes, two
// invites) run against a development service that answers every request
// after 2 s, while this thread calls load_link_credentials and log_line in a
// loop. The counters give the longest single call of each (and the 99.9th
// percentile), beside the same loop with no job running. Goal: under 5 ms
// with the jobs running. No job holds a lock the loop takes while it waits
// on the network, and a save holds the file lock of the link only for its
// rename; what remains above the idle figures is the scheduler sharing the
// cores with the jobs' own work (client set-up, the 8 MB payload checks,
// tool runs), which a machine busy with other work makes longer.
//
// Everything happens in a private folder tree: the environment points the
// data, policy and host service folders there, and the system folder is a
// private one whose taskkill ends nothing (the go-live jobs' streamers are
// ended by this program itself, by their path), so no process of the
// machine is touched.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devservice/dev_service.h"
#include "jobs/agent_watch.h"
#include "jobs/hosting.h"
#include "jobs/invites.h"
#include "jobs/job_msg.h"
#include "jobs/profile.h"
#include "jobs/threads.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/system.h"
#include "store/device_link.h"
#include "store/log.h"
#include "store/paths.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kServiceDelay = std::chrono::seconds(2);
constexpr double kGoalMs = 5.0;

struct Device {
    std::string id, secret, user_id, base;
};

// The private tree, the development service and a linked device, made once.
class Scene {
public:
    static Scene& get() {
        static Scene s;
        return s;
    }
    ~Scene() {
        end_streamers();
        service_.stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::remove(vorna::gui_log_path(), ec);
    }

    const Device& device() const { return device_; }
    const std::string& base() const { return device_.base; }
    bool ready() const { return ready_; }

    // Ends the streamers the go-live jobs started from the private data folder.
    void end_streamers() {
        const fs::path data = vorna::data_dir();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            std::error_code link_ec;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
            if (link_ec || exe.parent_path() != data) continue;
            const auto pid = static_cast<vorna::ProcessId>(std::stoul(name));
            (void)vorna::terminate_process(pid);
            (void)vorna::wait_process_exit(pid, 3000);
        }
    }

private:
    Scene() : service_(options()) {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("vorna-bench-jobs-" + std::to_string(rd()));
        for (const char* sub : {"LocalAppData", "ProgramData", "AppData", "Temp", "Windows/System32"}) {
            fs::create_directories(root_ / sub);
        }
        vorna::env_set("LOCALAPPDATA", (root_ / "LocalAppData").string());
        vorna::env_set("ProgramData", (root_ / "ProgramData").string());
        vorna::env_set("APPDATA", (root_ / "AppData").string());
        vorna::env_set("TEMP", (root_ / "Temp").string());
        vorna::env_set("USERNAME", "bench");
        vorna::env_set("USERDOMAIN", "BENCHPC");
        // The real icacls stand-in (saves run it, as they do on Windows);
        // taskkill and tasklist that end and find nothing.
        const fs::path sys = root_ / "Windows" / "System32";
        fs::copy_file(vorna::default_system_root() / "System32" / "icacls.exe", sys / "icacls.exe");
        for (const char* tool : {"taskkill.exe", "tasklist.exe"}) {
            std::ofstream(sys / tool) << "#!/bin/sh\necho 'INFO: No tasks are running which match the specified criteria.'\n";
            fs::permissions(sys / tool, fs::perms::owner_all);
        }
        vorna::env_set("SystemRoot", (root_ / "Windows").string());
        // Loopback requests go direct; anything https would go to a proxy
        // port where nothing listens, so nothing leaves the machine.
        for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
            vorna::env_unset(proxy);
        }
        vorna::env_set("HTTPS_PROXY", "http://127.0.0.1:9");
        vorna::env_set("NO_PROXY", "127.0.0.1,localhost");

        auto port = service_.start();
        if (!port) return;
        device_.base = service_.base_url();
        ready_ = link_device();
    }

    static vorna::DevServiceOptions options() {
        vorna::DevServiceOptions o;
        o.response_delay = kServiceDelay;
        // The session of the scene stays live for every run, streamer or not.
        o.clock = [t = std::chrono::steady_clock::now()] { return t; };
        return o;
    }

    // Pairing, confirmation, the device's credentials, the stored link and
    // a live session for the invites.
    bool link_device() {
        httplib::Client cli("127.0.0.1", service_.port());
        cli.set_read_timeout(30);
        const std::string pair = "/api/tarko/public/host-pair/";
        auto start = cli.Post((pair + "start").c_str());
        if (!start || start->status != 200) return false;
        const json s = json::parse(start->body);
        if (!service_.confirm_pairing(s.value("pair_id", ""), "Bench")) return false;
        auto ready = cli.Get((pair + "status?id=" + s.value("pair_id", "")).c_str(),
                             {{"X-Vorna-Pair-Token", s.value("pair_token", "")}});
        if (!ready || ready->status != 200) return false;
        const json r = json::parse(ready->body);
        device_.id = r.value("device_id", "");
        device_.secret = r.value("device_secret", "");
        device_.user_id = r.value("user_id", "");
        vorna::DeviceLink link(json{{"base", device_.base},
                                    {"device_id", device_.id},
                                    {"device_secret", device_.secret},
                                    {"username", "Bench"},
                                    {"user_id", device_.user_id},
                                    {"avatar_url", r.value("avatar_url", "")}});
        if (!vorna::save_link_and_export(link)) return false;
        const json creds{{"device_id", device_.id}, {"device_secret", device_.secret}};
        auto resumed = cli.Post((pair + "resume").c_str(), creds.dump(), "application/json");
        return resumed && resumed->status == 200;
    }

    fs::path root_;
    vorna::DevService service_;
    Device device_;
    bool ready_ = false;
};

// Starts the ten jobs on named job threads; `remaining` counts down as each ends.
void start_jobs(const vorna::JobSender& tx, std::atomic<int>& remaining) {
    const Scene& scene = Scene::get();
    const Device d = scene.device();
    auto start = [&](std::string_view name, std::function<void()> body) {
        remaining.fetch_add(1);
        auto started = vorna::start_job_thread(name, [body = std::move(body), &remaining] {
            body();
            remaining.fetch_sub(1);
        });
        if (!started) remaining.fetch_sub(1);
    };
    for (int i = 0; i < 2; ++i) {
        start(vorna::THREAD_GO_LIVE, [tx, d] { vorna::run_make_reachable(tx.clone(), d.base, false); });
    }
    for (int i = 0; i < 3; ++i) {
        start(vorna::THREAD_STATS, [tx, d] { vorna::poll_session_status(tx.clone(), d.base, d.id, d.secret); });
        start(vorna::THREAD_PROFILE,
              [tx, d] { vorna::refresh_profile(tx.clone(), d.user_id, d.base, d.id, d.secret, ""); });
    }
    for (int i = 0; i < 2; ++i) {
        start(vorna::THREAD_MINT_INVITE, [tx, d] { vorna::run_mint_invite(tx.clone(), d.base, d.id, d.secret); });
    }
}

// The single calls of one loop, in milliseconds.
struct Calls {
    std::vector<double> load_ms;
    std::vector<double> log_ms;
    bool linked = true;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One round: a link load and a log line, each timed alone.
void round(Calls& out) {
    auto t = Clock::now();
    const bool linked = vorna::load_link_credentials().has_value();
    out.load_ms.push_back(ms_since(t));
    t = Clock::now();
    vorna::log_line("bench: frame reads the link while jobs wait");
    out.log_ms.push_back(ms_since(t));
    out.linked = out.linked && linked;
}

struct Figures {
    double max = 0;
    double p999 = 0;  // 99.9th percentile
    std::size_t over_goal = 0;
};

Figures figures(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.max = v.back();
    f.p999 = v[std::min(v.size() - 1, v.size() * 999 / 1000)];
    f.over_goal = static_cast<std::size_t>(v.end() - std::upper_bound(v.begin(), v.end(), kGoalMs));
    return f;
}

void report(benchmark::State& state, const Calls& calls, const char* what) {
    const Figures load = figures(calls.load_ms);
    const Figures log = figures(calls.log_ms);
    state.counters["max_load_ms"] = load.max;
    state.counters["max_log_ms"] = log.max;
    state.counters["p999_load_ms"] = load.p999;
    state.counters["rounds"] = static_cast<double>(calls.load_ms.size());
    if (!calls.linked) state.SkipWithError("the link did not load in every round");
    std::fprintf(stderr,
                 "job_locks: %s: longest link load %.3f ms (99.9%% %.3f ms, %zu over %.0f ms), longest log line "
                 "%.3f ms (99.9%% %.3f ms, %zu over), %zu rounds\n",
                 what, load.max, load.p999, load.over_goal, kGoalMs, log.max, log.p999, log.over_goal,
                 calls.load_ms.size());
}

void BM_LinkLoadAndLogWhileJobsWait(benchmark::State& state) {
    Scene& scene = Scene::get();
    if (!scene.ready()) {
        state.SkipWithError("development service set-up failed");
        return;
    }
    vorna::set_gui_log_enabled(true);
    auto [tx, rx] = vorna::make_job_channel();
    Calls calls;
    for (auto _ : state) {
        std::atomic<int> remaining{0};
        start_jobs(tx, remaining);
        while (remaining.load() > 0) {
            round(calls);
            while (rx.try_recv()) {
            }
        }
    }
    vorna::set_gui_log_enabled(false);
    scene.end_streamers();
    report(state, calls, "ten jobs waiting on the service");
}
BENCHMARK(BM_LinkLoadAndLogWhileJobsWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same loop, as long as a slow request, with no job running.
void BM_LinkLoadAndLogIdle(benchmark::State& state) {
    Scene& scene = Scene::get();
    if (!scene.ready()) {
        state.SkipWithError("development service set-up failed");
        return;
    }
    vorna::set_gui_log_enabled(true);
    Calls calls;
    for (auto _ : state) {
        const auto until = Clock::now() + kServiceDelay;
        while (Clock::now() < until) round(calls);
    }
    vorna::set_gui_log_enabled(false);
    report(state, calls, "no job running");
}
BENCHMARK(BM_LinkLoadAndLogIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
