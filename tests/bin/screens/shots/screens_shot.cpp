// Opens the real window with the screens in a named state, built from fake
// seams: a clock that does not move (so the background stands still), a job
// starter that records instead of starting threads, and every folder the
// program reads in a temporary folder of its own.
//
//   vorna_screens_shot --state NAME --screenshot out.png [--frames N]
//       draws N frames (default 6), writes the last one to out.png and the
//       screens' rectangles to out.png.layout as the window's layout file
//       has them ("name x0 y0 x1 y1" per line, the part in view and
//       "clipped" for an item its region shows in part, nothing for one it
//       hides), then closes.
//   vorna_screens_shot --state NAME --seconds S [--clock real]
//       stays open for S seconds, repainting as the window does; with the
//       real clock the background moves (the idle benchmark).
//
// States: first_run, home_unlinked, home_linked, hosting (four viewers),
// hosting_small (the same at the smallest window, 520 x 460, with a long
// status line), hosting_small_end (that with the home card scrolled to its
// end), settings, chip_initials, chip_avatar, chip_greek and chip_cyrillic
// (account names in those scripts), and focus_ring (home_linked after three
// presses of Tab: the keyboard's ring on the primary button).

#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "bin/app/frame_update.h"
#include "bin/app/job_pump.h"
#include "bin/app/startup.h"
#include "bin/frame.h"
#include "bin/ui/app_frame.h"
#include "bin/ui/toolkit.h"
#include "platform/env.h"
#include "platform/random.h"
#include "store/markers.h"

namespace {

namespace fs = std::filesystem;
using namespace vorna;

struct Options {
    std::string state = "home_linked";
    std::optional<std::string> screenshot;
    int frames = 6;
    double seconds = -1;
    bool real_clock = false;
};

constexpr const char* STATES[] = {"first_run",     "home_unlinked",     "home_linked", "hosting",
                                  "hosting_small", "hosting_small_end", "settings",    "chip_initials",
                                  "chip_avatar",   "chip_greek",        "chip_cyrillic", "focus_ring"};

bool known_state(const std::string& s) {
    for (const char* k : STATES) {
        if (s == k) return true;
    }
    return false;
}

// The colour of the avatar the chip_avatar state shows: 64 x 32, opaque.
RgbaImage avatar_image() {
    RgbaImage img;
    img.width = 64;
    img.height = 32;
    img.pixels.resize(64 * 32 * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = 200;
        img.pixels[i + 1] = 60;
        img.pixels[i + 2] = 120;
        img.pixels[i + 3] = 255;
    }
    return img;
}

// A private tree for every folder the program reads and writes.
class Sandbox {
public:
    Sandbox() {
        // A fresh folder with a random name; creating it fails when it exists.
        unsigned char bytes[8] = {};
        std::error_code ec;
        bool made = false;
        for (int attempt = 0; attempt < 16 && !made; ++attempt) {
            if (!random_bytes(bytes, sizeof bytes)) break;
            std::string name = "vorna-shot-";
            for (unsigned char b : bytes) {
                static constexpr char kHex[] = "0123456789abcdef";
                name += kHex[b >> 4];
                name += kHex[b & 15];
            }
            root_ = fs::temp_directory_path() / name;
            made = fs::create_directory(root_, ec);
        }
        if (!made) {
            std::fprintf(stderr, "could not create a temporary folder\n");
            std::exit(1);
        }
        for (const char* name : {"LocalAppData", "ProgramData", "AppData", "Temp", "Profile", "Windows", "seal-user",
                                 "seal-machine"}) {
            fs::create_directories(root_ / name);
        }
        env_set("LOCALAPPDATA", (root_ / "LocalAppData").string());
        env_set("ProgramData", (root_ / "ProgramData").string());
        env_set("APPDATA", (root_ / "AppData").string());
        env_set("TEMP", (root_ / "Temp").string());
        env_set("TMP", (root_ / "Temp").string());
        env_set("USERPROFILE", (root_ / "Profile").string());
        // No Windows tools: nothing this program runs can touch the machine.
        env_set("SystemRoot", (root_ / "Windows").string());
        env_set("WINDIR", (root_ / "Windows").string());
        env_set("VORNA_SEAL_USER_DIR", (root_ / "seal-user").string());
        env_set("VORNA_SEAL_MACHINE_DIR", (root_ / "seal-machine").string());
        env_unset("TARKO_BASE_URL");
        env_unset("TARKO_HOST_GUI_LOG");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    fs::path root_;
};

// The state's fields on top of what start-up built.
void dress(HostApp& app, const std::string& state) {
    // Start-up's version check is recorded, never run: forget it, so the
    // window is idle and no automatic check is due for 1800 s.
    drain_job_events(app);
    app.release_busy();
    app.phase_text.clear();
    app.last_update_check = app.now();
    app.version_ok = true;
    if (state == "first_run" || state == "home_unlinked") return;

    app.signed_in = true;
    app.display_name = state == "chip_initials"   ? "ßara Lind"
                       : state == "chip_greek"    ? "Ελένη Κ."
                       : state == "chip_cyrillic" ? "Иван Петров"
                                                  : "Ann Example";
    app.avatar_url = "https://cdn.discordapp.com/avatars/1/ann.png";
    if (state.starts_with("hosting")) {
        app.session_hosting = true;
        app.active_code = "K7Q2XD";
        app.viewer_url = "https://vornalink.example.com/v/K7Q2XD";
        app.viewers = {ViewerInfo{"1001", "Mia", ""}, ViewerInfo{"1002", "Jonas", ""},
                       ViewerInfo{"1003", "Leonie Hartmann", ""}, ViewerInfo{"1004", "", ""}};
        app.current_viewers = 4;
        app.total_viewers = 6;
        app.peak_viewers = 4;
        app.status_text = state == "hosting"
                              ? "Kicked Lea"
                              : "Installed · Could not schedule App Data relaunch: No such file or directory (os error 2)";
    }
    if (state == "settings") app.settings_open = true;
}

class ShotApp final : public ui::App {
public:
    ShotApp(HostApp app, Options options)
        : app_(std::move(app)), options_(std::move(options)), hooks_(screens::screen_hooks({&layout_, nullptr, nullptr})) {}

    void update(ui::Frame& frame) override {
        ++frames_;
        ui::ToolkitFrame adapted(frame);
        if (options_.state == "chip_avatar" && !app_.avatar_texture) {
            app_.avatar_texture = adapted.upload_texture("vornalink-account-avatar", avatar_image());
            app_.avatar_texture_url = app_.avatar_url;
        }
        update_frame(app_, adapted, hooks_);
        if (options_.state == "hosting_small_end") scroll_home_card_to_end();
        if (options_.state == "focus_ring") press_tab_three_times();

        const bool last = options_.screenshot ? frames_ >= options_.frames + 1
                                              : options_.seconds >= 0 && frame.time() >= options_.seconds;
        if (options_.screenshot && frames_ == options_.frames) {
            frame.save_screenshot(*options_.screenshot);
            // In the picture's pixels, as the checker reads them.
            const float pixels = ImGui::GetIO().DisplayFramebufferScale.x;
            if (auto written = layout_.write(*options_.screenshot + ".layout", pixels); !written) {
                std::fprintf(stderr, "%s\n", written.error().c_str());
            }
        }
        if (last) {
            // The exit hook's stop on window close is the real program's
            // business, not a picture's.
            app_.shutting_down = true;
            frame.request_close();
            if (!options_.screenshot) std::fprintf(stderr, "frames: %d in %.1f s\n", frames_, frame.time());
        }
    }

private:
    // Tab down in frames 1, 3 and 5, up between: the next frames start
    // with a press each, so frame 6 shows the ring on the third control.
    void press_tab_three_times() const {
        ImGuiIO& io = ImGui::GetIO();
        const int tab = io.KeyMap[ImGuiKey_Tab];
        if (tab >= 0) io.KeysDown[tab] = frames_ <= 5 && frames_ % 2 == 1;
    }

    // As far down as the wheel would take it, from the next frame on.
    static void scroll_home_card_to_end() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::strstr(window->Name, "##home_card") != nullptr) ImGui::SetScrollY(window, window->ScrollMax.y);
        }
    }

    HostApp app_;
    Options options_;
    screens::LayoutLog layout_;
    ScreenHooks hooks_;
    int frames_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--state") == 0 && has_value) {
            options.state = argv[++i];
        } else if (std::strcmp(argv[i], "--screenshot") == 0 && has_value) {
            options.screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--frames") == 0 && has_value) {
            options.frames = std::max(2, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && has_value) {
            options.seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--clock") == 0 && has_value) {
            options.real_clock = std::strcmp(argv[++i], "real") == 0;
        } else {
            std::fprintf(stderr,
                         "usage: %s --state NAME (--screenshot PATH [--frames N] | --seconds S [--clock real])\n",
                         argv[0]);
            return 2;
        }
    }
    if (!known_state(options.state)) {
        std::fprintf(stderr, "unknown state %s\n", options.state.c_str());
        return 2;
    }

    Sandbox sandbox;
    if (options.state != "first_run") write_setup_marker(true, true, "");
    AppSeams seams{options.real_clock ? std::shared_ptr<AppClock>(std::make_shared<SystemClock>())
                                      : std::shared_ptr<AppClock>(std::make_shared<ManualClock>()),
                   std::make_shared<RecordingJobStarter>()};

    ui::WindowOptions window = window_options();
    if (options.state.starts_with("hosting_small")) window.inner_size = window.min_inner_size;
    auto result = ui::run_native(
        "VornaLink", window, [&](ui::CreationContext& ctx) -> std::unique_ptr<ui::App> {
            HostApp app = new_host_app(HeldResource{}, ctx, seams);
            dress(app, options.state);
            return std::make_unique<ShotApp>(std::move(app), options);
        });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
