// The window's per-frame rules against their budget, and the automatic
// version check of an offline PC.
//
// 1. update_frame (steps 1 to 18; no screens) on a headless frame while a
//    session is hosted with 3 viewers and jobs are in flight (a user's
//    version check holding the worker, the session-status poll, a profile
//    refresh and an invite), the poll answering every 4 s of fake time:
//    median and maximum time per frame over many frames, printed beside the
//    median and maximum of one empty Dear ImGui frame (a context without a
//    renderer, its font atlas built: NewFrame and Render) measured in the
//    same run. Goal: median at most 0.2 times the empty frame's, and no
//    frame above 2 ms (a frame never waits).
// 2. An offline PC (every version check fails at once) for 60 s of fake time
//    at 30 frames a second: the automatic checks started with the back-off,
//    beside the number the rule without a back-off starts (one per frame).
// 3. The frame that applies a version check which keeps the PC offline while
//    the stored link still holds a session code and viewer link, with an
//    icacls stand-in that takes 50 ms per run: the longest of those frames
//    (and of the frames after it while the clearing job runs on its thread),
//    beside the 16 ms goal and beside the same clearing done on the main
//    thread (a load and a save of the link with the export).
//
// Exits 1 when a goal is missed. The Google Benchmark cases after it time
// the same two frames for a second opinion.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bin/app/frame_adapter.h"
#include "bin/app/frame_update.h"
#include "bin/app/job_control.h"
#include "bin/app/seams.h"
#include "jobs/invites.h"
#include "jobs/threads.h"
#include "platform/env.h"
#include "platform/utf8.h"
#include "store/device_link.h"
#include "store/log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorna::Clock;

constexpr auto FRAME = 33ms;

// Every folder the program touches in a private temporary tree.
class Sandbox {
public:
    Sandbox() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("vorna-bench-frame-" + std::to_string(rd()));
        for (auto sub : {"LocalAppData", "ProgramData", "AppData", "Temp", "seal-user", "seal-machine"}) {
            fs::create_directories(root_ / sub);
        }
        vorna::env_set("LOCALAPPDATA", vorna::path_utf8(root_ / "LocalAppData"));
        vorna::env_set("ProgramData", vorna::path_utf8(root_ / "ProgramData"));
        vorna::env_set("APPDATA", vorna::path_utf8(root_ / "AppData"));
        vorna::env_set("TEMP", vorna::path_utf8(root_ / "Temp"));
        vorna::env_set("VORNA_SEAL_USER_DIR", vorna::path_utf8(root_ / "seal-user"));
        vorna::env_set("VORNA_SEAL_MACHINE_DIR", vorna::path_utf8(root_ / "seal-machine"));
        vorna::env_unset("SystemRoot");
        vorna::set_gui_log_enabled(false);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// A stored link written a while ago, so the frame's cached reads stay settled.
void store_link() {
    vorna::DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", "secret-0123456789abcdef");
    link.set("base", "https://svc.test");
    link.set("username", "Ann");
    link.set("avatar_url", "https://img.test/ann.png");
    link.set("active_code", "ABC123");
    link.set("viewer_url", "https://v.test/?code=ABC123");
    (void)vorna::save_link_and_export(link);
    for (const fs::path& p : vorna::link_file_paths()) {
        std::error_code ec;
        if (fs::exists(p, ec)) fs::last_write_time(p, fs::file_time_type::clock::now() - 60s, ec);
    }
}

vorna::SessionStats three_viewers() {
    vorna::SessionStats s;
    s.code = "ABC123";
    s.viewer_url = "https://v.test/?code=ABC123";
    s.viewers = {{"u1", "Ann", "https://img.test/1.png"}, {"u2", "Bob", ""}, {"u3", "Viewer", ""}};
    s.current = 3;
    s.total = 4;
    s.peak = 3;
    s.live = true;
    return s;
}

// The hosting window of the first measurement.
// A window signed in to an account whose version check and profile refresh
// have just run, so neither is due during the measured frames.
void sign_in(vorna::HostApp& app, vorna::ManualClock& clock) {
    app.base_url = "https://svc.test";
    app.signed_in = true;
    app.display_name = "Ann";
    app.avatar_url = "https://img.test/ann.png";
    app.avatar_texture_url = app.avatar_url;
    app.version_ok = true;
    app.last_update_check = clock.now();
    app.last_profile_refresh = clock.now();
}

struct HostingWindow {
    std::shared_ptr<vorna::ManualClock> clock = std::make_shared<vorna::ManualClock>();
    std::shared_ptr<vorna::RecordingJobStarter> jobs = std::make_shared<vorna::RecordingJobStarter>();
    vorna::HostApp app{vorna::AppSeams{clock, jobs}};
    vorna::HeadlessFrame frame;
    std::size_t polls_answered = 0;

    HostingWindow() {
        vorna::worker_running.store(false);
        vorna::set_agent_running(true);
        sign_in(app, *clock);
        app.session_hosting = true;
        app.active_code = "ABC123";
        app.viewer_url = "https://v.test/?code=ABC123";
        app.config.always_reachable_for_account = true;
        app.auto_host_fired = true;
        app.auto_host_at = clock->now();
        // Jobs in flight: a user's version check holds the worker; a profile
        // refresh and an invite run beside it.
        vorna::start_version_check(app);
        app.profile_in_flight = true;
        app.invite_in_flight = true;
        app.job_tx.send(three_viewers());
        one();  // loads the logo, applies the first messages
    }

    void one() {
        // The user checks again whenever the watchdog freed the worker.
        if (!app.busy && !vorna::worker_busy()) vorna::start_version_check(app);
        frame.next_frame();
        vorna::update_frame(app, frame);
        // A started poll answers 4 s later and then ends.
        const auto& starts = jobs->starts();
        for (std::size_t i = polls_answered; i < starts.size(); ++i) {
            if (starts[i].thread != vorna::THREAD_STATS) continue;
            vorna::SessionStats s = three_viewers();
            app.job_tx.tagged(starts[i].tag).send(std::move(s));
            jobs->end(i);
        }
        polls_answered = starts.size();
        clock->advance(FRAME);
    }
};

// A Dear ImGui context without a renderer, its font atlas built.
class EmptyImGui {
public:
    EmptyImGui() {
        ctx_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(800, 620);
        io.DeltaTime = 1.0f / 30.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        one();
    }
    ~EmptyImGui() { ImGui::DestroyContext(ctx_); }
    void one() {
        ImGui::SetCurrentContext(ctx_);
        ImGui::NewFrame();
        ImGui::Render();
    }

private:
    ImGuiContext* ctx_ = nullptr;
};

struct Figures {
    double median_us = 0;
    double max_us = 0;
};

template <class F>
Figures time_frames(int count, F&& one) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        one();
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    return Figures{us[us.size() / 2], us.back()};
}

// Automatic checks started in 60 s at 30 frames a second while every check
// fails before the next frame; `backoff` false forgets the failures before
// each frame, which is the rule without a back-off.
std::size_t offline_checks(bool backoff) {
    auto clock = std::make_shared<vorna::ManualClock>();
    auto jobs = std::make_shared<vorna::RecordingJobStarter>();
    vorna::worker_running.store(false);
    vorna::set_agent_running(false);
    vorna::HostApp app(vorna::AppSeams{clock, jobs});
    app.base_url = "https://unreachable.test";
    vorna::HeadlessFrame frame;
    std::size_t answered = 0;
    const auto end = clock->now() + 60s;
    while (clock->now() < end) {
        if (!backoff) {
            app.check_failures = 0;
            app.check_retry_at.reset();
        }
        frame.next_frame();
        vorna::update_frame(app, frame);
        const auto& starts = jobs->starts();
        for (std::size_t i = answered; i < starts.size(); ++i) {
            if (starts[i].thread != vorna::THREAD_UPDATE) continue;
            vorna::JobReport failed;
            failed.text = "Service unreachable: could not connect";
            failed.from_update_job = true;
            app.job_tx.tagged(starts[i].tag).send(std::move(failed));
            jobs->end(i);
        }
        answered = starts.size();
        clock->advance(FRAME);
    }
    return static_cast<std::size_t>(jobs->count(vorna::THREAD_UPDATE));
}

// A system folder whose icacls takes about 50 ms per run and does nothing
// else; SystemRoot points at it while the object lives.
class SlowIcacls {
public:
    explicit SlowIcacls(const fs::path& root) {
        const fs::path tools = root / "slow-system" / "System32";
        fs::create_directories(tools);
        const fs::path icacls = tools / "icacls.exe";
        std::ofstream(icacls) << "#!/bin/sh\nsleep 0.05\nexit 0\n";
        fs::permissions(icacls, fs::perms::owner_all);
        vorna::env_set("SystemRoot", vorna::path_utf8(root / "slow-system"));
    }
    ~SlowIcacls() { vorna::env_unset("SystemRoot"); }
};

// Runs the invite clearing on a real thread; every other job is only
// recorded (the measurement answers the version check itself, and nothing
// talks to the network).
class ClearingOnly final : public vorna::JobStarter {
public:
    vorna::Result<void> start(const vorna::JobStart& s, std::function<void()> body) override {
        if (s.thread == vorna::THREAD_CLEAR_INVITE) return threads_.start(s, std::move(body));
        if (s.thread == vorna::THREAD_UPDATE) checks.push_back(s.tag);
        return {};
    }
    std::vector<vorna::JobTag> checks;

private:
    vorna::ThreadJobStarter threads_;
};

bool stored_invite() {
    const std::optional<vorna::DeviceLink> link = vorna::load_link_credentials();
    return link && (link->fields.contains("active_code") || link->fields.contains("viewer_url"));
}

struct OfflineCheckFigures {
    double longest_frame_ms = 0;  // the frame that applies the check, and the frames after it
    double main_thread_ms = 0;    // the same clearing on the main thread, the slowest run
    int cleared = 0;              // runs whose clearing job finished
    int runs = 0;
};

// A "Check for update" of a PC that stays offline, `runs` times.
OfflineCheckFigures offline_check_frames(int runs) {
    OfflineCheckFigures out;
    out.runs = runs;
    auto clock = std::make_shared<vorna::ManualClock>();
    auto jobs = std::make_shared<ClearingOnly>();
    vorna::worker_running.store(false);
    vorna::set_agent_running(false);
    vorna::HostApp app(vorna::AppSeams{clock, jobs});
    sign_in(app, *clock);
    app.stay_offline = true;
    app.auto_host_fired = true;
    vorna::HeadlessFrame frame;
    const auto one = [&] {
        frame.next_frame();
        const auto t0 = std::chrono::steady_clock::now();
        vorna::update_frame(app, frame);
        const auto t1 = std::chrono::steady_clock::now();
        clock->advance(FRAME);
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    };
    for (int run = 0; run < runs; ++run) {
        store_link();  // the stored link holds a session code and viewer link
        one();         // settles the window's view of the new link
        vorna::start_version_check(app);
        one();  // applies the check's announcement
        vorna::JobReport passed;
        passed.text = "Host GUI already current (v0.5.63)";
        passed.status = "Up to date";
        passed.from_update_job = true;
        passed.check_passed = true;
        app.job_tx.tagged(jobs->checks.back()).send(std::move(passed));
        out.longest_frame_ms = std::max(out.longest_frame_ms, one());
        // The frames while the clearing runs (at least 10 of them).
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (int n = 0; (n < 10 || stored_invite()) && std::chrono::steady_clock::now() < deadline; ++n) {
            out.longest_frame_ms = std::max(out.longest_frame_ms, one());
            std::this_thread::sleep_for(FRAME);
        }
        if (!stored_invite()) ++out.cleared;

        // The same clearing as the frame did it before it moved to a job.
        store_link();
        const auto t0 = std::chrono::steady_clock::now();
        vorna::clear_invite(vorna::link_generation());
        const auto t1 = std::chrono::steady_clock::now();
        out.main_thread_ms = std::max(out.main_thread_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    vorna::worker_running.store(false);
    return out;
}

void BM_UpdateFrameHosting(benchmark::State& state) {
    HostingWindow window;
    for (auto _ : state) window.one();
}
BENCHMARK(BM_UpdateFrameHosting);

void BM_EmptyImGuiFrame(benchmark::State& state) {
    EmptyImGui imgui;
    for (auto _ : state) imgui.one();
}
BENCHMARK(BM_EmptyImGuiFrame);

}  // namespace

int main(int argc, char** argv) {
    Sandbox sandbox;
    store_link();

    constexpr int kFrames = 20000;
    HostingWindow window;
    EmptyImGui imgui;
    // Warm both up, then measure them alternately in slices, so that a noisy
    // moment of the machine falls on both.
    time_frames(500, [&] { window.one(); });
    time_frames(500, [&] { imgui.one(); });
    Figures ours_f, empty_f;
    {
        std::vector<double> a, b;
        for (int slice = 0; slice < 20; ++slice) {
            for (int i = 0; i < kFrames / 20; ++i) {
                auto t0 = std::chrono::steady_clock::now();
                window.one();
                auto t1 = std::chrono::steady_clock::now();
                a.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            for (int i = 0; i < kFrames / 20; ++i) {
                auto t0 = std::chrono::steady_clock::now();
                imgui.one();
                auto t1 = std::chrono::steady_clock::now();
                b.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ours_f = Figures{a[a.size() / 2], a.back()};
        empty_f = Figures{b[b.size() / 2], b.back()};
    }
    const double ratio = ours_f.median_us / empty_f.median_us;
    const bool median_ok = ratio <= 0.2;
    const bool max_ok = ours_f.max_us <= 2000.0;
    std::printf("update_frame, steps 1-18, hosting 3 viewers, jobs in flight (%d frames):\n", kFrames);
    std::printf("  median %8.2f us   max %8.2f us   polls started %zu\n", ours_f.median_us, ours_f.max_us,
                window.jobs->count(vorna::THREAD_STATS));
    std::printf("empty Dear ImGui frame (NewFrame + Render, font atlas built):\n");
    std::printf("  median %8.2f us   max %8.2f us\n", empty_f.median_us, empty_f.max_us);
    std::printf("median ratio %.3f (goal <= 0.2): %s; max frame (goal <= 2000 us): %s\n", ratio,
                median_ok ? "met" : "MISSED", max_ok ? "met" : "MISSED");

    const std::size_t with_backoff = offline_checks(true);
    const std::size_t without = offline_checks(false);
    std::printf("offline PC, 60 s of fake time at 30 frames/s, every check failing at once:\n");
    std::printf("  automatic checks started: %zu with the back-off, %zu by the rule alone (one per frame)\n",
                with_backoff, without);
    vorna::worker_running.store(false);

    OfflineCheckFigures offline;
    {
        SlowIcacls slow(sandbox.root());
        offline = offline_check_frames(6);
    }
    const bool offline_ok = offline.longest_frame_ms <= 16.0 && offline.cleared == offline.runs;
    std::printf("a check that keeps the PC offline, stored invite to clear, icacls taking 50 ms a run (%d runs):\n",
                offline.runs);
    std::printf("  longest frame %8.2f ms (goal <= 16 ms): %s; invite cleared by its job in %d of %d runs\n",
                offline.longest_frame_ms, offline.longest_frame_ms <= 16.0 ? "met" : "MISSED", offline.cleared,
                offline.runs);
    std::printf("  the same clearing on the main thread: %8.2f ms\n", offline.main_thread_ms);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return (median_ok && max_ok && offline_ok) ? 0 : 1;
}
