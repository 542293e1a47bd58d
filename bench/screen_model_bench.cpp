// What the model of the screen for screen readers costs the frame: the
// window's whole frame callback (the frame's rules, the screens drawn into a
// Dear ImGui context without a renderer, the model published to a listening
// adapter) on the hosting screen with 8 viewers, with the model on and off,
// in alternating slices so that a noisy moment of the machine falls on both.
// CPU time per frame (median of the slices) for each, and the model's share
// of the frame. Goal: at most 5 % of the frame callback's CPU time. The last
// line says "goal met" or "goal missed"; the exit code is 1 when missed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bin/app/frame_update.h"
#include "bin/frame.h"
#include "bin/ui/app_frame.h"
#include "bin/ui/headless.h"
#include "bin/ui/screen_model.h"
#include "jobs/threads.h"
#include "platform/env.h"
#include "platform/utf8.h"
#include "store/log.h"
#include "store/markers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every folder the program touches in a private temporary tree.
class Sandbox {
public:
    Sandbox() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("vorna-bench-model-" + std::to_string(rd()));
        for (auto sub : {"LocalAppData", "ProgramData", "AppData", "Temp", "Windows", "seal-user", "seal-machine"}) {
            fs::create_directories(root_ / sub);
        }
        vorna::env_set("LOCALAPPDATA", vorna::path_utf8(root_ / "LocalAppData"));
        vorna::env_set("ProgramData", vorna::path_utf8(root_ / "ProgramData"));
        vorna::env_set("APPDATA", vorna::path_utf8(root_ / "AppData"));
        vorna::env_set("TEMP", vorna::path_utf8(root_ / "Temp"));
        vorna::env_set("SystemRoot", vorna::path_utf8(root_ / "Windows"));
        vorna::env_set("WINDIR", vorna::path_utf8(root_ / "Windows"));
        vorna::env_set("VORNA_SEAL_USER_DIR", vorna::path_utf8(root_ / "seal-user"));
        vorna::env_set("VORNA_SEAL_MACHINE_DIR", vorna::path_utf8(root_ / "seal-machine"));
        vorna::env_unset("TARKO_BASE_URL");
        vorna::set_gui_log_enabled(false);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    fs::path root_;
};

// An adapter with a client listening: what the window publishes goes
// nowhere, but it is built and compared as for a screen reader.
class Listening final : public vorna::a11y::Adapter {
public:
    void publish(vorna::a11y::Update) override { ++published; }
    bool key_event(const vorna::a11y::KeyEvent&) override { return false; }
    bool active() const override { return true; }
    long published = 0;
};

// The window hosting a session with 8 viewers, drawn as the window's frame
// callback draws it.
class HostingScreen {
public:
    HostingScreen() {
        vorna::write_setup_marker(true, true, "");
        vorna::ui::CreationContext creation{ui_.context(), &ui_.textures(), nullptr};
        app_ = std::make_unique<vorna::HostApp>(
            vorna::new_host_app(vorna::HeldResource{}, creation, vorna::AppSeams{clock_, jobs_}));
        ui_.build_fonts();
        vorna::HostApp& app = *app_;
        app.signed_in = true;
        app.display_name = "Ann Example";
        app.avatar_url = "https://img.test/ann.png";
        app.version_ok = true;
        app.last_update_check = clock_->now();
        app.last_profile_refresh = clock_->now();
        app.session_hosting = true;
        app.active_code = "K7Q2XD";
        app.viewer_url = "https://vornalink.example.com/v/K7Q2XD";
        for (int i = 0; i < 8; ++i) {
            app.viewers.push_back(vorna::ViewerInfo{std::to_string(1001 + i), "Viewer " + std::to_string(i), ""});
        }
        app.current_viewers = 8;
        app.total_viewers = 9;
        app.peak_viewers = 8;
        app.status_text = "Kicked Lea";
        vorna::set_agent_running(true);
        for (int i = 0; i < 10; ++i) one();
    }

    void model(bool on) { vorna::ui::set_screen_model_on(ui_.context(), on); }

    // One frame callback: the rules, the screens, the model published.
    void one() {
        ui_.bare_frame([&](vorna::ui::Frame& f) {
            vorna::ui::ToolkitFrame adapted(f);
            vorna::update_frame(*app_, adapted, hooks_);
        });
        vorna::ui::publish_screen_model(ui_.context(), adapter_);
        clock_->advance(33ms);
    }

    long published() const { return adapter_.published; }

private:
    vorna::ui::HeadlessUi ui_{ImVec2(800, 620)};
    std::shared_ptr<vorna::ManualClock> clock_ = std::make_shared<vorna::ManualClock>();
    std::shared_ptr<vorna::RecordingJobStarter> jobs_ = std::make_shared<vorna::RecordingJobStarter>();
    std::unique_ptr<vorna::HostApp> app_;
    vorna::ScreenHooks hooks_ = vorna::screens::screen_hooks();
    Listening adapter_;
};

// CPU time of `frames` frames, in microseconds per frame.
double cpu_us_per_frame(HostingScreen& screen, int frames) {
    const std::clock_t t0 = std::clock();
    for (int i = 0; i < frames; ++i) screen.one();
    const std::clock_t t1 = std::clock();
    return static_cast<double>(t1 - t0) * 1e6 / CLOCKS_PER_SEC / frames;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_HostingFrameModelOn(benchmark::State& state) {
    HostingScreen screen;
    for (auto _ : state) screen.one();
}
BENCHMARK(BM_HostingFrameModelOn);

void BM_HostingFrameModelOff(benchmark::State& state) {
    HostingScreen screen;
    screen.model(false);
    for (auto _ : state) screen.one();
}
BENCHMARK(BM_HostingFrameModelOff);

}  // namespace

int main(int argc, char** argv) {
    Sandbox sandbox;
    constexpr int SLICES = 60;
    constexpr int FRAMES = 100;
    HostingScreen screen;
    std::vector<double> on, off, shares;
    for (int slice = 0; slice < SLICES; ++slice) {
        screen.model(true);
        screen.one();  // the model's first frame after a pause is not steady
        screen.one();
        const long published = screen.published();
        on.push_back(cpu_us_per_frame(screen, FRAMES));
        if (screen.published() != published) {
            std::printf("  (slice %d published %ld updates: the screen changed)\n", slice, screen.published() - published);
        }
        screen.model(false);
        screen.one();
        off.push_back(cpu_us_per_frame(screen, FRAMES));
        shares.push_back((on.back() - off.back()) / on.back());
    }
    const double with_model = median(on);
    const double without = median(off);
    // Of each pair of neighbouring slices, so that the machine's load of
    // the moment cancels out.
    const double share = median(shares);
    std::printf("hosting screen, 8 viewers, frame callback (rules, screens, publishing), CPU per frame,\n");
    std::printf("median of %d slices of %d frames each:\n", SLICES, FRAMES);
    std::printf("  model on  %8.2f us\n", with_model);
    std::printf("  model off %8.2f us\n", without);
    std::printf("  the model's share of the frame: %.2f %% (median of the slices' pairs; goal <= 5 %%)\n",
                share * 100.0);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool met = share <= 0.05;
    std::printf("%s\n", met ? "goal met" : "goal missed");
    return met ? 0 : 1;
}
